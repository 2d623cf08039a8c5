#include "platform/debug_output.h"

#include <mutex>
#include <utility>

namespace dl::platform {
namespace {
// Made when the library is loaded, so that they outlive every function-local static of the library:
// a link thread that an unload stops in such a static's destructor may still pass a text.
std::mutex g_mutex;
DebugOutputHook g_hook;
DebugOutputHook& Hook() { return g_hook; }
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
