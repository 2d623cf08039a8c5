#include "cardterm/terminal_events.h"

#include "brisko.h"

int CTerminalEvents::WaitTerminalEvent(int& event) const {
    // Not listening, nothing to wait for: there is no pending event to hand out.
    event = m_bListening.load() ? m_nPendingEvent.load() : 0;
    return ELAVON_EVENT_SERVER_DOWN;
}

int CTerminalEvents::GetServerState(int& listening) const {
    listening = m_bListening.load();
    return m_nError.load();
}
