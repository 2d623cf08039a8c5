// A clock for tests: sleeping advances virtual time at once, so waits of seconds pass instantly.
#pragma once

#include <atomic>
#include <thread>

#include "platform/clock.h"

class VirtualClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override {
        m_now += ms;
        m_slept += ms;
        std::this_thread::yield();
    }
    std::uint64_t SleptMs() const { return m_slept.load(); }

private:
    std::atomic<std::uint64_t> m_now{1000};
    std::atomic<std::uint64_t> m_slept{0};
};

// Installs a virtual clock for the lifetime of the object.
class ScopedVirtualClock {
public:
    ScopedVirtualClock() { dl::platform::SetClock(&m_clock); }
    ~ScopedVirtualClock() { dl::platform::SetClock(nullptr); }
    VirtualClock& clock() { return m_clock; }

private:
    VirtualClock m_clock;
};
