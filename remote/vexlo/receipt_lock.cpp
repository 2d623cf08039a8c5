/*
 * Writes the receipt lock's flags and time through a guard. None of these methods checks m_held,
 * so callers test the guard before calling them.
 */
#include "remote/vexlo/receipt_lock.h"

#include "platform/clock.h"

namespace dl::vexlo {

// Milliseconds divided by 1000 truncate: 1999 ms gives 1 second.
std::int64_t ReceiptLock::NowSeconds() { return static_cast<std::int64_t>(platform::CurrentClock().NowMs() / 1000); }

void ReceiptLock::Guard::Take() {
    m_lock.m_lockTime = NowSeconds();
    m_lock.m_closed = false;
    m_lock.m_open = true;
}

void ReceiptLock::Guard::Release() {
    m_lock.m_open = false;
    m_lock.m_closed = false;
}

void ReceiptLock::Guard::Complete() {
    m_lock.m_closed = true;
    m_lock.m_open = true;
}

void ReceiptLock::Guard::Refresh() { m_lock.m_lockTime = NowSeconds(); }

void ReceiptLock::Guard::Reset() {
    Release();
    Refresh();
}

}  // namespace dl::vexlo
