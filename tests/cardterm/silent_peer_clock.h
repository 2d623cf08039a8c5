// A clock for tests against a PED that stays silent. A wait gives the peer a short real moment to
// answer (a peer that answers does so at once on loopback); when nothing came, the whole time the
// wait asked for passes on this clock at once. So a time-out of ten minutes ends in a fraction of a
// second while an answer that does come is still read, and the time-outs are counted exactly.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/clock.h"

class SilentPeerClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override { m_now += ms; }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        const int n =
            ::poll(fds, static_cast<nfds_t>(count), timeoutMs < 0 ? kMomentMs : std::min(timeoutMs, kMomentMs));
        if (n > 0) return n;
        if (timeoutMs > 0) m_now += static_cast<std::uint64_t>(timeoutMs);
        return 0;
    }
    // The time the waits asked for and did not get an answer in.
    std::uint64_t WaitedMs() const { return m_now.load() - kStart; }

    static constexpr int kMomentMs = 200;

private:
    static constexpr std::uint64_t kStart = 1000;
    std::atomic<std::uint64_t> m_now{kStart};
};

// Installs a silent-peer clock for the lifetime of the object.
class ScopedSilentPeerClock {
public:
    ScopedSilentPeerClock() { dl::platform::SetClock(&m_clock); }
    ~ScopedSilentPeerClock() { dl::platform::SetClock(nullptr); }
    ScopedSilentPeerClock(const ScopedSilentPeerClock&) = delete;
    ScopedSilentPeerClock& operator=(const ScopedSilentPeerClock&) = delete;
    std::uint64_t WaitedMs() const { return m_clock.WaitedMs(); }

private:
    SilentPeerClock m_clock;
};
