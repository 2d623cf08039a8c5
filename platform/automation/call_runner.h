// CallRunner: runs one provider call on a helper thread and waits for it at most the call
// time-out, so that an outside program that stops answering cannot hold the caller forever.
#pragma once

#include <chrono>
#include <functional>

namespace dl::platform {

class CallRunner {
public:
    // Runs work and returns true when it finished in time. Otherwise returns false and leaves the
    // work running: it must own everything it touches (capture shared state by value) and clean
    // up after itself. This library then stays loaded until the process ends, since the helper
    // thread will come back into its code. Throws AutomationError when no thread can be started.
    static bool Run(std::function<void()> work);

    static std::chrono::milliseconds Timeout();
    static void SetTimeout(std::chrono::milliseconds timeout);
};

}  // namespace dl::platform
