// A waitable event, set by one thread and waited for by another.
#pragma once

#include <condition_variable>
#include <mutex>

namespace dl::platform {

class Event {
public:
    // A manual-reset event stays set until Reset; an auto-reset event releases one waiter and clears.
    explicit Event(bool manualReset = true, bool initiallySet = false)
        : m_manual(manualReset), m_set(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits at most timeoutMs (negative: without limit); true when the event was set.
    bool Wait(long timeoutMs = -1);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manual;
    bool m_set;
};

}  // namespace dl::platform
