// The receipt lock: lets one workstation at a time run a fiscal receipt on the shared printer. A
// receipt started through the server sets the open flag, its completion the closed flag; the server
// counts as locked while a receipt is open and not completed. The lock time (whole seconds on the
// clock in use) is when the receipt was started or its last line printed; its age decides when
// another workstation may take the printer over. Any thread reads the flags and the time; they change
// only under the guard, a try-lock held for the short updates alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace dl::vexlo {

class ReceiptLock {
public:
    // Seconds on the clock in use.
    static std::int64_t NowSeconds();

    bool Open() const { return m_open.load(); }
    bool Closed() const { return m_closed.load(); }
    bool Locked() const { return m_open.load() && !m_closed.load(); }
    std::int64_t LockTime() const { return m_lockTime.load(); }
    // Now minus the lock time, in whole seconds.
    std::int64_t Age() const { return NowSeconds() - m_lockTime.load(); }
    // What is left of limitSeconds: lock time + limit - now.
    std::int64_t Remaining(std::int64_t limitSeconds) const { return m_lockTime.load() + limitSeconds - NowSeconds(); }

    // The guard, taken at once or not at all.
    class Guard {
    public:
        explicit Guard(ReceiptLock& lock) : m_lock(lock), m_held(lock.m_guard.try_lock()) {}
        ~Guard() {
            if (m_held) m_lock.m_guard.unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        explicit operator bool() const { return m_held; }

        // Open flag set, closed flag clear, lock time now.
        void Take();
        // Both flags clear.
        void Release();
        // Open and closed: the receipt was completed.
        void Complete();
        // The lock time becomes now.
        void Refresh();
        // Both flags clear and the lock time now (the state of a server that has just started).
        void Reset();

    private:
        ReceiptLock& m_lock;
        bool m_held;
    };

    // The receipt counter: every receipt call since the log was first shown. Returns the new value.
    int CountReceiptCall() { return ++m_counter; }
    void ResetCounter() { m_counter = 0; }

private:
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_closed{false};
    std::atomic<std::int64_t> m_lockTime{0};
    std::atomic<int> m_counter{0};
    std::mutex m_guard;
};

}  // namespace dl::vexlo
