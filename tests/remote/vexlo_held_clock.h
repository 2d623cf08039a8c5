// A clock for the server's waits. Its time moves only when a test advances it or code sleeps on it
// (a sleep passes at once). A wait in Poll blocks for real until its descriptor is ready while
// something can still come; once the test's quiet() tells that nothing will (the device thread has
// nothing left and no export is held), the wait's whole time passes at once instead, also when the
// wait had begun before. So a device call
// waits for the device thread's real answer, and a callback that never comes costs no real time.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace vexlo_test {

class HeldClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override { m_now += ms; }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        if (Quiet()) return PassAtOnce(fds, count, timeoutMs);
        {
            std::lock_guard lock(m_mutex);
            ++m_blocked;
            m_changed.notify_all();
        }
        // Something will come: blocked until it does, looking again every few milliseconds whether
        // the test now tells that nothing will (a held export being entered, say). The limit is a
        // safety net for a broken build, not a measurement.
        int n = 0;
        bool passed = false;
        for (int waited = 0; waited < kSafetyNetMs; waited += kLookMs) {
            n = ::poll(fds, static_cast<nfds_t>(count), kLookMs);
            if (n != 0) break;
            if (Quiet()) {
                n = PassAtOnce(fds, count, timeoutMs);
                passed = true;
                break;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            --m_blocked;
        }
        if (n == 0 && !passed && timeoutMs > 0) m_now += static_cast<std::uint64_t>(timeoutMs);
        return n < 0 ? 0 : n;
    }
    bool BlocksInPoll() const override { return true; }

    void Advance(std::uint64_t ms) { m_now += ms; }
    void SetQuiet(std::function<bool()> quiet) {
        std::lock_guard lock(m_mutex);
        m_quiet = std::move(quiet);
    }
    // Returns once some thread is blocked in Poll waiting for something to come.
    void WaitForBlockedPoll() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_blocked > 0; });
    }

    static constexpr int kSafetyNetMs = 60000;
    static constexpr int kLookMs = 2;

private:
    bool Quiet() {
        std::function<bool()> quiet;
        {
            std::lock_guard lock(m_mutex);
            quiet = m_quiet;
        }
        return quiet && quiet();
    }
    // Nothing will come: whatever is ready now, else the wait's whole time at once.
    int PassAtOnce(pollfd* fds, std::size_t count, int timeoutMs) {
        const int n = ::poll(fds, static_cast<nfds_t>(count), 0);
        if (n == 0 && timeoutMs > 0) m_now += static_cast<std::uint64_t>(timeoutMs);
        return n < 0 ? 0 : n;
    }

    std::atomic<std::uint64_t> m_now{1'000'000};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<bool()> m_quiet;
    int m_blocked = 0;
};

// Installs a clock for the lifetime of the object.
class ScopedClock {
public:
    explicit ScopedClock(dl::platform::Clock& clock) : m_previous(&dl::platform::CurrentClock()) {
        dl::platform::SetClock(&clock);
    }
    ~ScopedClock() { dl::platform::SetClock(m_previous); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    dl::platform::Clock* m_previous;
};

}  // namespace vexlo_test
