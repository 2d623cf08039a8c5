/*
 * Supplies the default steady clock, the process-wide pointer through which a test installs
 * another clock, and the two break-aware sleeps. Both sleeps fetch CurrentClock() once at entry
 * and measure elapsed time with its NowMs, so a clock installed during a wait is not seen by that
 * wait.
 */
#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

namespace dl::platform {
namespace {

class SteadyClock final : public Clock {
public:
    std::uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        const int n = ::poll(fds, static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
        // A signal that interrupts poll is reported as 0 ready descriptors, the same as a timeout;
        // callers loop to their own deadline anyway.
        return n < 0 && errno == EINTR ? 0 : n;
    }
    bool BlocksInPoll() const override { return true; }
};

// Never destroyed: a library's unload still waits on it after exit() ran the destructors.
union SteadyHolder {
    // The constexpr constructor lets constinit build the clock before any dynamic initialisation,
    // and the empty destructor never destroys the member, so the clock stays usable after exit()
    // has run static destructors.
    constexpr SteadyHolder() : clock() {}
    ~SteadyHolder() {}
    SteadyClock clock;
};
constinit SteadyHolder g_steady;
std::atomic<Clock*> g_clock{&g_steady.clock};

}  // namespace

int Clock::Poll(pollfd* fds, std::size_t count, int timeoutMs) {
    const int n = ::poll(fds, static_cast<nfds_t>(count), 0);
    // Ready descriptors, an error, or a zero timeout return at once; otherwise a single 1 ms sleep
    // stands in for the wait.
    if (n != 0 || timeoutMs == 0) return n < 0 && errno == EINTR ? 0 : n;
    SleepMs(1);
    return 0;
}

Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_steady.clock, std::memory_order_release); }

void YieldSlice() { std::this_thread::yield(); }

bool SleepUnlessBroken(double seconds, const std::atomic<bool>& breakFlag) {
    Clock& clock = CurrentClock();
    const double wanted = seconds * 1000.0;
    const std::uint64_t start = clock.NowMs();
    // Example: 0.025 s gives wanted 25, so a clock that sleeps exactly runs three 10 ms rounds;
    // the flag is checked only after a round, never before the first.
    while (static_cast<double>(clock.NowMs() - start) < wanted) {
        clock.SleepMs(10);
        if (breakFlag.load(std::memory_order_acquire)) return false;
    }
    return true;
}

bool SleepUnlessBroken(double seconds, const std::atomic<bool>& breakFlag, int wakeFd) {
    Clock& clock = CurrentClock();
    if (!clock.BlocksInPoll() || wakeFd < 0) return SleepUnlessBroken(seconds, breakFlag);
    const double wanted = seconds * 1000.0;
    const std::uint64_t start = clock.NowMs();
    for (;;) {
        const double left = wanted - static_cast<double>(clock.NowMs() - start);
        if (left <= 0) return true;
        if (breakFlag.load(std::memory_order_acquire)) return false;
        pollfd fd{wakeFd, POLLIN, 0};
        // The timeout is rounded up and capped at 2e9 ms so that it fits an int; an early return
        // is followed by a recomputed remainder.
        clock.Poll(&fd, 1, static_cast<int>(std::min(std::ceil(left), 2.0e9)));
        if (breakFlag.load(std::memory_order_acquire)) return false;
    }
}

}  // namespace dl::platform
