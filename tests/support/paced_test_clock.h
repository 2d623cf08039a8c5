// A test clock for a driver whose own thread talks to a peer while the test's thread waits on the same
// clock. Time moves only on the driver's threads (every thread but the one that made the clock), and
// only while nothing is under way between driver and peer (the settled test the test gives): a pause
// or a quiet wait step of the driver then passes at once; while bytes are on their way the driver's
// wait steps block for real without moving the time. The test's thread never moves the time itself:
// its pauses and wait steps block until the driver's thread has moved it far enough. The driver's
// thread moves it only while the test's thread waits, and stops at the time that thread asked for
// until it is back in its next wait (a loop that pumps every 10 ms gets its every round, however far
// a pause of the driver goes; what the test queues reaches the driver at a fixed time). So a round of the
// driver can never end early because the test's thread paused, nor because the peer was slow: the
// sequence of events does not depend on how fast the machine is.
//
// Guards (against a hang, never part of a test's timing): a test thread whose time has not moved for
// a second of real time moves it itself (no driver thread runs), and a driver that has seen no
// settled line for half a second of real time lets the time run (the peer hung up with bytes unread).
#pragma once

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock.h"

class PacedTestClock final : public dl::platform::Clock {
public:
    using Settled = std::function<bool()>;

    explicit PacedTestClock(Settled settled)
        : m_settled(std::move(settled)),
          m_testThread(std::this_thread::get_id()),
          m_previous(&dl::platform::CurrentClock()) {
        dl::platform::SetClock(this);
    }
    ~PacedTestClock() override { dl::platform::SetClock(m_previous); }
    PacedTestClock(const PacedTestClock&) = delete;
    PacedTestClock& operator=(const PacedTestClock&) = delete;

    std::uint64_t NowMs() override { return m_now.load(); }

    void SleepMs(unsigned ms) override {
        if (OnTestThread()) {
            WaitUntil(m_now.load() + ms);
            return;
        }
        // A pause of the driver, too, starts only once what it wrote has reached the peer: else the
        // peer would take (and stamp) the bytes somewhere in the pause, as its thread happens to run.
        while (!SettledOrGivenUp()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Advance(ms);
    }

    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        const int n = ::poll(fds, static_cast<nfds_t>(count), 0);
        if (n != 0 || timeoutMs == 0) return n < 0 && errno == EINTR ? 0 : n;
        if (OnTestThread()) {
            WaitUntil(m_now.load() + 1);
            return 0;
        }
        if (SettledOrGivenUp()) {
            Advance(1);
            return 0;
        }
        // Bytes under way: wait for them for real, the time standing still.
        const int ready = ::poll(fds, static_cast<nfds_t>(count), 1);
        return ready < 0 ? 0 : ready;
    }

    // Replaces the settled test (for a test that moves to another peer).
    void SetSettled(Settled settled) {
        std::lock_guard lock(m_mutex);
        m_settled = std::move(settled);
    }

private:
    using Real = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kTestThreadGuard{1000};
    static constexpr std::chrono::milliseconds kUnsettledGuard{500};
    static constexpr std::chrono::milliseconds kHandOverGuard{150};

    bool OnTestThread() const { return std::this_thread::get_id() == m_testThread; }

    // Moves the time on, but only while the test thread waits on the clock: it stops at the time the
    // test thread asked for and lets that thread run up to its next wait. A test thread that is not
    // back within kHandOverGuard of real time went on to something that does not wait on the clock
    // (joining the driver's thread): the time then runs free until it waits again.
    void Advance(unsigned ms) {
        std::unique_lock lock(m_mutex);
        std::uint64_t remaining = ms;
        while (remaining > 0) {
            if (!m_waiting && !m_freeRun && !m_moved.wait_for(lock, kHandOverGuard, [&] { return m_waiting; }))
                m_freeRun = true;
            const std::uint64_t now = m_now.load();
            if (m_freeRun || m_target >= now + remaining) {
                m_now = now + remaining;
                break;
            }
            const std::uint64_t step = m_target > now ? m_target - now : 0;
            m_now = now + step;
            remaining -= step;
            const std::uint64_t handedOver = m_waits;
            m_moved.notify_all();
            if (!m_moved.wait_for(lock, kHandOverGuard, [&] { return m_waits != handedOver; })) m_freeRun = true;
        }
        m_moved.notify_all();
    }

    void WaitUntil(std::uint64_t target) {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_freeRun = false;
        m_target = target;
        ++m_waits;
        m_moved.notify_all();
        while (m_now.load() < target) {
            const std::uint64_t before = m_now.load();
            if (!m_moved.wait_for(lock, kTestThreadGuard, [&] { return m_now.load() != before; })) m_now = target;
        }
        m_waiting = false;
    }

    bool SettledOrGivenUp() {
        Settled settled;
        {
            std::lock_guard lock(m_mutex);
            settled = m_settled;
        }
        const bool settledNow = !settled || settled();
        std::lock_guard lock(m_mutex);
        if (settledNow) {
            m_unsettledSince.reset();
            return true;
        }
        const auto now = Real::now();
        if (!m_unsettledSince) m_unsettledSince = now;
        return now - *m_unsettledSince > kUnsettledGuard;
    }

    std::mutex m_mutex;
    std::condition_variable m_moved;
    std::atomic<std::uint64_t> m_now{1000};
    bool m_waiting = false;    // the test thread waits for the time m_target
    std::uint64_t m_target = 0;
    std::uint64_t m_waits = 0;  // waits the test thread began
    bool m_freeRun = false;     // the test thread went off the clock
    Settled m_settled;
    const std::thread::id m_testThread;
    dl::platform::Clock* m_previous;
    std::optional<Real::time_point> m_unsettledSince;
};
