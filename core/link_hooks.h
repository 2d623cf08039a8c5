// The control surface that the serial link and the TCP socket share with the job model: the host
// window binding, the progress callback with its notice record, the user-break flag that
// FPrnBreakJob sets and every wait tests, and a pause that a break ends early.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>

#include "fprn_records.h"
#include "platform/event.h"

// The last progress notice of one link object. The text handed to the host's callback points into
// it and stays valid until the next notice of the same object.
struct FPrnProgressRecord {
    int nCode;
    char szText[256];
    int nPercent;
    int nError;
};

class CLinkHooks {
public:
    CLinkHooks() = default;
    CLinkHooks(const CLinkHooks&) = delete;
    CLinkHooks& operator=(const CLinkHooks&) = delete;

    // User break: set by the host's thread, read by every wait on the worker thread.
    // The break also signals an event that every wait polls beside its device, so it ends at once.
    // Flag and event change together: a readable event with a clear flag would wake every wait
    // at once for nothing.
    void Break() {
        std::lock_guard<std::mutex> lock(m_breakMutex);
        m_bBreak.store(true, std::memory_order_release);
        m_breakEvent.Signal();
    }
    void ResetBreak() {
        std::lock_guard<std::mutex> lock(m_breakMutex);
        m_bBreak.store(false, std::memory_order_release);
        m_breakEvent.Clear();
    }
    // Readable while a break is pending.
    int BreakFd() const { return m_breakEvent.Fd(); }
    // Gives up the rest of the time slice, then returns the flag.
    bool IsBreak() const;
    const std::atomic<bool>& BreakFlag() const { return m_bBreak; }

    void SetProgressFn(FPrnProgressFn fn) { m_pfnProgress.store(fn, std::memory_order_release); }
    FPrnProgressFn ProgressFn() const { return m_pfnProgress.load(std::memory_order_acquire); }

    // Fills the notice record (text cut to 255 characters) and calls the progress callback, if any.
    void Notify(int code, std::string_view text, int percent, int error);
    const FPrnProgressRecord& ProgressRecord() const { return m_progress; }

    void* NotifyWindow() const { return m_hWnd; }
    unsigned NotifyMessage() const { return m_nMsg; }

protected:
    // Stores the notify window and message and clears the user-break flag.
    void BindWindow(void* window, unsigned message);
    // Pauses seconds; false when a user break ended the pause.
    bool PauseUnlessBroken(double seconds) const;

private:
    void* m_hWnd = nullptr;
    unsigned m_nMsg = 0;
    std::atomic<bool> m_bBreak{false};
    dl::platform::WakeEvent m_breakEvent;
    std::mutex m_breakMutex;
    std::atomic<FPrnProgressFn> m_pfnProgress{nullptr};
    FPrnProgressRecord m_progress{};
};
