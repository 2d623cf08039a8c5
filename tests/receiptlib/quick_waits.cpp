// Linked only into the test build of libquorra: from the moment the library is loaded, its pauses last
// a twentieth of what its clock reports, and its waits for the printer (answer time-outs, the
// power-status thread's rounds) a twentieth too but at least half a second. A wait still blocks in poll
// on its descriptors, so a printer's answer ends it at once; only the time a silent printer costs
// shrinks. Not "at once": the simulated printer runs on a thread of its own and must still get the
// time to answer, also on a busy machine.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace {

constexpr unsigned kFactor = 20;
// A wait for the printer lasts at least this long for real (or its whole length when shorter), so that
// a printer simulated on a busy machine still answers within it.
constexpr int kLeastWaitMs = 500;

class QuickWaitClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override {
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        return static_cast<std::uint64_t>(real) + m_skipped.load();
    }
    void SleepMs(unsigned ms) override {
        const unsigned real = ms / kFactor;
        std::this_thread::sleep_for(std::chrono::milliseconds(real));
        m_skipped += ms - real;
    }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        int real = -1;
        if (timeoutMs >= 0) real = std::min(timeoutMs, std::max(timeoutMs / static_cast<int>(kFactor), kLeastWaitMs));
        const int n = ::poll(fds, static_cast<nfds_t>(count), real);
        if (n == 0 && timeoutMs > real) m_skipped += static_cast<std::uint64_t>(timeoutMs - real);
        return n < 0 ? 0 : n;
    }
    bool BlocksInPoll() const override { return true; }

private:
    std::atomic<std::uint64_t> m_skipped{0};
};

struct QuickWaitsWhileLoaded {
    QuickWaitsWhileLoaded() { dl::platform::SetClock(&clock); }
    ~QuickWaitsWhileLoaded() { dl::platform::SetClock(nullptr); }
    QuickWaitClock clock;
};

QuickWaitsWhileLoaded g_quickWaits;

}  // namespace
