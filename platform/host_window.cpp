#include "platform/host_window.h"

#include <utility>

namespace dl::platform {
namespace {
// Made when the library is loaded (see debug_output.cpp).
HostWindowHook g_hook;
HostWindowHook& Hook() { return g_hook; }
}  // namespace

void SendHostWindowMessage(std::uintptr_t window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (const HostWindowHook& hook = Hook()) hook(window, message, wParam, lParam);
}

void SetHostWindowHook(HostWindowHook hook) { Hook() = std::move(hook); }

}  // namespace dl::platform
