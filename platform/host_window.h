// The stand-in for a message sent to a window of the host program (a library that pumps its host's
// messages while it waits sends one and waits until it is handled). Linux hosts have no such window:
// the message goes to the hook a test or an embedding program installed, and nowhere otherwise.
#pragma once

#include <cstdint>
#include <functional>

namespace dl::platform {

using HostWindowHook = std::function<void(std::uintptr_t window, unsigned message, std::uintptr_t wParam,
                                          std::intptr_t lParam)>;

// Delivers the message and returns when the hook returned (at once without a hook).
void SendHostWindowMessage(std::uintptr_t window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
// Installs the hook (empty: none). Not for use while messages are sent.
void SetHostWindowHook(HostWindowHook hook);

}  // namespace dl::platform
