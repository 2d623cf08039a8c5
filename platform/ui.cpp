#include "platform/ui.h"

#include <cstdio>
#include <mutex>

namespace dl::platform {
namespace {

// Built on first use: a handler installed while the process or a library is being loaded (by a
// static object elsewhere) must not be wiped out by this file's own statics starting up later.
struct Handlers {
    std::mutex mutex;
    MessageBoxHandler handler;
};
Handlers& TheHandlers() {
    static Handlers handlers;
    return handlers;
}

int DefaultHandler(const MessageBoxRequest& r) {
    std::fprintf(stderr, "[message box] %s: %s -> %d\n", r.caption.c_str(), r.text.c_str(), r.defaultAnswer);
    return r.defaultAnswer;
}

}  // namespace

int ShowMessageBox(const MessageBoxRequest& request) {
    MessageBoxHandler handler;
    {
        Handlers& h = TheHandlers();
        std::lock_guard lock(h.mutex);
        handler = h.handler;
    }
    return handler ? handler(request) : DefaultHandler(request);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    Handlers& h = TheHandlers();
    std::lock_guard lock(h.mutex);
    MessageBoxHandler previous = std::move(h.handler);
    h.handler = std::move(handler);
    return previous;
}

}  // namespace dl::platform
