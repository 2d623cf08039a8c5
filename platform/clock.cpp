#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace dl::platform {
namespace {

class SteadyClock final : public Clock {
public:
    std::uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SteadyClock g_steady;
std::atomic<Clock*> g_clock{&g_steady};

}  // namespace

Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_steady, std::memory_order_release); }

void YieldSlice() { std::this_thread::yield(); }

bool SleepUnlessBroken(double seconds, const std::atomic<bool>& breakFlag) {
    Clock& clock = CurrentClock();
    const double wanted = seconds * 1000.0;
    const std::uint64_t start = clock.NowMs();
    while (static_cast<double>(clock.NowMs() - start) < wanted) {
        clock.SleepMs(10);
        if (breakFlag.load(std::memory_order_acquire)) return false;
    }
    return true;
}

}  // namespace dl::platform
