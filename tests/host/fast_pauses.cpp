// Linked only into the test build of libnorrat: from the moment the library is loaded, its pauses
// (the waits of ten milliseconds and more: the 3 s before a receipt closes, the 1 s after a status
// read, the card payment's message pauses and polls) run a hundred times faster than the clock they
// report. Short steps (a read polling its line) keep real time, so time-outs on the line still
// last at least as long as they say. A hundred, not "at once": a loop that waits for the user's
// break (the card polls, limited to ten minutes) still gives the test seconds to send it.
//
// A test that needs the pauses nearer to real time sets DL_TEST_PAUSE_DIVISOR (2-100) before it loads
// the library: ten, for example, when a pause is what a real peer on the other side of another
// library gets to answer in (the multi-application terminal's one second for its first report).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"

namespace {

class FastPauseClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override {
        if (ms >= 10) std::this_thread::sleep_for(std::chrono::microseconds(std::uint64_t{ms} * 1000 / m_divisor));
        else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        m_now += ms;
    }

private:
    static unsigned Divisor() {
        const char* given = std::getenv("DL_TEST_PAUSE_DIVISOR");
        const long divisor = given && *given ? std::strtol(given, nullptr, 10) : 100;
        return divisor >= 2 && divisor <= 100 ? static_cast<unsigned>(divisor) : 100;
    }

    const unsigned m_divisor = Divisor();
    std::atomic<std::uint64_t> m_now{1000};
};

struct FastPausesWhileLoaded {
    FastPausesWhileLoaded() { dl::platform::SetClock(&clock); }
    ~FastPausesWhileLoaded() { dl::platform::SetClock(nullptr); }
    FastPauseClock clock;
};

FastPausesWhileLoaded g_fastPauses;

}  // namespace
