// The clock of every test. Pause rounds (sleeps of 10 ms and more: the rounds of COstrel::Delay and
// of SleepUnlessBroken) pass at once and are added up, so a pause of seconds is checked to the
// millisecond without anyone waiting. The link's short steps (its 1 ms waits for a peer) either pass
// at once too, so that a silent peer's time-outs take no time, or take real time, so that a peer's
// answers arrive as they would. Time moves only through sleeps and steps, which makes the sums exact.
#pragma once

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

class TestClock final : public dl::platform::Clock {
public:
    // kPolledSteps: real steps that block in poll on what the wait is for, so that a byte arriving
    // during a step ends it at once (each step still counts its millisecond), as on the steady clock;
    // a plain real step sees it only at the next step, and a wait that ends on the step's time-out
    // would miss a byte that came during its last step.
    enum Steps { kInstantSteps, kRealSteps, kPolledSteps };

    explicit TestClock(Steps steps = kInstantSteps)
        : m_instantSteps(steps == kInstantSteps), m_polledSteps(steps == kPolledSteps) {}

    std::uint64_t NowMs() override { return m_now.load(); }
    // A sleep that passes at once does not give up the processor either: on a busy machine each
    // yield can cost a whole time slice, and a silent peer's time-outs take thousands of steps.
    void SleepMs(unsigned ms) override {
        if (ms >= kPauseRoundMs) {
            const std::uint64_t counted = std::uint64_t{ms} * m_scale.load();
            const std::thread::id only = m_onlyThread.load();
            if (only == std::thread::id{} || only == std::this_thread::get_id()) m_paused += counted;
            m_slept += counted;
            m_now += counted;
            return;
        }
        if (!m_instantSteps.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        m_slept += ms;
        m_now += ms;
    }

    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        if (!m_polledSteps || m_instantSteps.load()) return Clock::Poll(fds, count, timeoutMs);
        int n = ::poll(fds, static_cast<nfds_t>(count), 0);
        if (n == 0 && timeoutMs != 0) {
            n = ::poll(fds, static_cast<nfds_t>(count), 1);
            m_slept += 1;
            m_now += 1;
        }
        return n < 0 && errno == EINTR ? 0 : n;
    }

    // Everything slept, pauses and steps.
    std::uint64_t SleptMs() const { return m_slept.load(); }
    // The pause rounds alone.
    std::uint64_t PausedMs() const { return m_paused.load(); }
    void ResetPaused() { m_paused = 0; }
    // From now on only the calling thread's pauses are added up: a background job of the driver
    // (a keep-alive) pauses on the same clock and would blur the sum of the job under test.
    void CountPausesOfThisThreadOnly() { m_onlyThread = std::this_thread::get_id(); }
    // Steps pass at once (for a peer that will answer nothing) or take real time.
    void SetInstantSteps(bool on) { m_instantSteps = on; }
    // Every pause round counts scale times its length, so that a wait of minutes needs few rounds.
    void SetScale(unsigned scale) { m_scale = scale; }

    static constexpr unsigned kPauseRoundMs = 10;

private:
    std::atomic<std::uint64_t> m_now{1000};
    std::atomic<std::uint64_t> m_slept{0};
    std::atomic<std::uint64_t> m_paused{0};
    std::atomic<unsigned> m_scale{1};
    std::atomic<bool> m_instantSteps;
    const bool m_polledSteps;
    std::atomic<std::thread::id> m_onlyThread{};
};

// Installs a test clock for the lifetime of the object, then gives back the clock it found.
class ScopedTestClock {
public:
    explicit ScopedTestClock(TestClock::Steps steps = TestClock::kInstantSteps)
        : m_clock(steps), m_previous(&dl::platform::CurrentClock()) {
        dl::platform::SetClock(&m_clock);
    }
    ~ScopedTestClock() { dl::platform::SetClock(m_previous); }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;

    TestClock& clock() { return m_clock; }
    std::uint64_t SleptMs() const { return m_clock.SleptMs(); }
    std::uint64_t PausedMs() const { return m_clock.PausedMs(); }
    void ResetPaused() { m_clock.ResetPaused(); }
    void CountPausesOfThisThreadOnly() { m_clock.CountPausesOfThisThreadOnly(); }
    void SetInstantSteps(bool on) { m_clock.SetInstantSteps(on); }
    void SetScale(unsigned scale) { m_clock.SetScale(scale); }

private:
    TestClock m_clock;
    dl::platform::Clock* m_previous;
};

// Pauses pass at once while the link's steps take real time: for tests against a peer that answers.
class ScopedInstantPauses : public ScopedTestClock {
public:
    ScopedInstantPauses() : ScopedTestClock(TestClock::kRealSteps) {}
};
