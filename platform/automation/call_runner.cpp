/*
 * Runs each provider call on a new helper thread while the caller waits on a shared rendezvous for
 * at most the time-out. The time-out is the value set by SetTimeout, else the environment value,
 * else 30 s. A helper that comes back late is detached, and the library is pinned so that its code
 * is still mapped when that helper returns.
 */
#include "platform/automation/call_runner.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/automation/automation.h"
#include "platform/automation/automation_error.h"
#include "platform/dynlib.h"

namespace dl::platform {
namespace {

// 0: not set, take the default.
std::atomic<long long> g_timeoutMs{0};

std::chrono::milliseconds DefaultTimeout() {
    // Read once per process, so later changes to the variable have no effect. A non-digit, a value
    // that passes 86 400 000 before its last digit, or "0" yields the default.
    static const std::chrono::milliseconds fromEnvironment = [] {
        const char* text = std::getenv(kAutomationTimeoutVariable);
        if (!text || !*text) return kDefaultAutomationTimeout;
        long long ms = 0;
        for (const char* p = text; *p; ++p) {
            if (*p < '0' || *p > '9' || ms > 86'400'000) return kDefaultAutomationTimeout;
            ms = ms * 10 + (*p - '0');
        }
        return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultAutomationTimeout;
    }();
    return fromEnvironment;
}

// A helper thread left behind returns into this library's code; keep the library mapped.
void PinThisLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { KeepLibraryLoaded(reinterpret_cast<const void*>(&PinThisLibrary)); });
}

struct Rendezvous {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

}  // namespace

std::chrono::milliseconds CallRunner::Timeout() {
    const long long ms = g_timeoutMs.load(std::memory_order_relaxed);
    return ms > 0 ? std::chrono::milliseconds(ms) : DefaultTimeout();
}

void CallRunner::SetTimeout(std::chrono::milliseconds timeout) {
    g_timeoutMs.store(timeout.count() > 0 ? timeout.count() : 0, std::memory_order_relaxed);
}

bool CallRunner::Run(std::function<void()> work) {
    const auto timeout = Timeout();
    // Shared ownership lets the rendezvous outlive this frame when the helper is detached, so the
    // helper's late notify does not touch freed memory.
    auto rendezvous = std::make_shared<Rendezvous>();
    std::thread helper;
    try {
        helper = std::thread([rendezvous, work = std::move(work)]() mutable {
            work();
            work = nullptr;  // what the call held goes before the caller is told it is done
            {
                std::lock_guard<std::mutex> lock(rendezvous->mutex);
                rendezvous->finished = true;
            }
            rendezvous->done.notify_all();
        });
    } catch (const std::system_error&) {
        throw AutomationError(kAutoOutOfResources, "no thread for the automation call");
    }
    bool inTime = false;
    {
        std::unique_lock<std::mutex> lock(rendezvous->mutex);
        // The predicate covers spurious wake-ups and a helper that finishes before the wait
        // begins.
        inTime = rendezvous->done.wait_for(lock, timeout, [&] { return rendezvous->finished; });
    }
    if (inTime) {
        helper.join();
        return true;
    }
    PinThisLibrary();
    helper.detach();
    return false;
}

}  // namespace dl::platform
