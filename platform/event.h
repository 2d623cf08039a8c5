// A waitable event, set by one thread and waited for by another.
#pragma once

#include <condition_variable>
#include <mutex>

namespace dl::platform {

class Event {
public:
    // A manual-reset event stays set until Reset; an auto-reset event releases one waiter and clears.
    explicit Event(bool manualReset = true, bool initiallySet = false) : m_manual(manualReset), m_set(initiallySet) {}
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

// An event a thread can wait for in poll beside other descriptors: Signal makes Fd readable until
// Clear. Used for the user break, so that a wait on a device ends at once when the break comes.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Signal();
    void Clear();
    int Fd() const { return m_fd; }  // -1 when the system had no descriptor to give (poll skips it)

private:
    int m_fd;
};

}  // namespace dl::platform
