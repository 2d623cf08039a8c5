#include "platform/debug_output.h"

#include <mutex>
#include <utility>

namespace dl::platform {
namespace {
std::mutex g_mutex;
DebugOutputHook& Hook() {
    static DebugOutputHook hook;
    return hook;
}
}  // namespace

void DebugOutput(const std::string& text) {
    DebugOutputHook hook;
    {
        std::lock_guard lock(g_mutex);
        hook = Hook();
    }
    if (hook) hook(text);
}

void SetDebugOutputHook(DebugOutputHook hook) {
    std::lock_guard lock(g_mutex);
    Hook() = std::move(hook);
}

}  // namespace dl::platform
