// Linked only into the test build of libnorrat: from the moment the library is loaded, its pauses
// (the waits of ten milliseconds and more: the 3 s before a receipt closes, the 1 s after a status
// read, the card payment's message pauses and polls) run a hundred times faster than the clock they
// report. Short steps (a read polling its line) keep real time, so time-outs on the line still
// last at least as long as they say. A hundred, not "at once": a loop that waits for the user's
// break (the card polls, limited to ten minutes) still gives the test seconds to send it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace {

class FastPauseClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override {
        if (ms >= 10) std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
        else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        m_now += ms;
    }

private:
    std::atomic<std::uint64_t> m_now{1000};
};

struct FastPausesWhileLoaded {
    FastPausesWhileLoaded() { dl::platform::SetClock(&clock); }
    ~FastPausesWhileLoaded() { dl::platform::SetClock(nullptr); }
    FastPauseClock clock;
};

FastPausesWhileLoaded g_fastPauses;

}  // namespace
