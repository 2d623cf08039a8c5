#include "platform/ui.h"

#include <cstdio>
#include <mutex>

namespace dl::platform {
namespace {

std::mutex g_mutex;
MessageBoxHandler g_handler;

int DefaultHandler(const MessageBoxRequest& r) {
    std::fprintf(stderr, "[message box] %s: %s -> %d\n", r.caption.c_str(), r.text.c_str(), r.defaultAnswer);
    return r.defaultAnswer;
}

}  // namespace

int ShowMessageBox(const MessageBoxRequest& request) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    return handler ? handler(request) : DefaultHandler(request);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(g_mutex);
    MessageBoxHandler previous = std::move(g_handler);
    g_handler = std::move(handler);
    return previous;
}

}  // namespace dl::platform
