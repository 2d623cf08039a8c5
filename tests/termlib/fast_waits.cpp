// Linked only into the test build of libjunomat: from the moment the library is loaded, its waits run
// fifty times faster than the clock they report, so that a terminal that stays silent costs a test a
// fiftieth of the session's time-out, while a terminal that answers still answers in real time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace {

class FastWaitClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override {
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 20));
        m_now += ms;
    }

private:
    std::atomic<std::uint64_t> m_now{1000};
};

// Installed at load and never destroyed, so that the unload's waits, which run after exit() ran the
// destructors, are fast too; the clock goes with the library.
union FastClockHolder {
    constexpr FastClockHolder() : clock() {}
    ~FastClockHolder() {}
    FastWaitClock clock;
};
constinit FastClockHolder g_fastClock;

struct FastWaitsWhileLoaded {
    FastWaitsWhileLoaded() { dl::platform::SetClock(&g_fastClock.clock); }
};
FastWaitsWhileLoaded g_fastWaits;

}  // namespace
