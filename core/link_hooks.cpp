/*
 * Implements the break test, progress notices and window binding that the serial link and socket
 * share.
 */
#include "core/link_hooks.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

bool CLinkHooks::IsBreak() const {
    dl::platform::YieldSlice();
    return m_bBreak.load(std::memory_order_acquire);
}

void CLinkHooks::Notify(int code, std::string_view text, int percent, int error) {
    m_progress.nCode = code;
    const std::size_t n = std::min(text.size(), sizeof m_progress.szText - 1);
    std::memcpy(m_progress.szText, text.data(), n);
    m_progress.szText[n] = '\0';
    m_progress.nPercent = percent;
    m_progress.nError = error;
    // The callback gets the record's own NUL-terminated copy, not the caller's view.
    if (FPrnProgressFn fn = ProgressFn()) fn(code, m_progress.szText, percent, error);
}

void CLinkHooks::BindWindow(void* window, unsigned message) {
    m_hWnd = window;
    m_nMsg = message;
    // Clearing here keeps a break from an earlier job from ending the next job's waits.
    ResetBreak();
}

bool CLinkHooks::PauseUnlessBroken(double seconds) const {
    return dl::platform::SleepUnlessBroken(seconds, m_bBreak, m_breakEvent.Fd());
}
