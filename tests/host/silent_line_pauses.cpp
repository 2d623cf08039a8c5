// Linked only into test builds of the service libraries for tests of terminals that fall silent:
// pauses run a hundred times faster (as in fast_pauses.cpp), and a wait on the line that nothing
// answers within a short real moment passes its whole time at once. So a protocol's time-outs of
// seconds, repeated by its tries and polls, end in a fraction of a second each, while a terminal
// that does answer is still read as it answers. Never installed or shipped.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace {

class SilentLineClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override {
        if (ms >= 10) std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
        else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        m_now += ms;
    }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        const int moment = timeoutMs < 0 ? kMomentMs : std::min(timeoutMs, kMomentMs);
        const auto start = std::chrono::steady_clock::now();
        int n = 0;
        do {
            n = ::poll(fds, static_cast<nfds_t>(count), moment);
        } while (n < 0 && errno == EINTR);
        if (n != 0) {
            const auto waited = std::chrono::steady_clock::now() - start;
            m_now += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
            return n;
        }
        m_now += static_cast<std::uint64_t>(timeoutMs < 0 ? moment : timeoutMs);
        return 0;
    }

private:
    // Long enough for a simulator on the same machine to answer even under the sanitizers.
    static constexpr int kMomentMs = 400;
    std::atomic<std::uint64_t> m_now{1000};
};

struct SilentLineWhileLoaded {
    SilentLineWhileLoaded() { dl::platform::SetClock(&clock); }
    ~SilentLineWhileLoaded() { dl::platform::SetClock(nullptr); }
    SilentLineClock clock;
};

SilentLineWhileLoaded g_silentLine;

}  // namespace
