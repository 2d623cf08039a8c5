// CTerminalEvents: the state of the terminal-event server. The library starts no such server, so
// the state stays as it was at load (not listening, no error, no pending event) and the two
// exports answer from it at once.
#pragma once

#include <atomic>

class CTerminalEvents {
public:
    // Stores 0 in event and returns ELAVON_EVENT_SERVER_DOWN.
    int WaitTerminalEvent(int& event) const;
    // Stores the listening flag and returns the event error.
    int GetServerState(int& listening) const;

private:
    std::atomic<unsigned char> m_bListening{0};
    std::atomic<unsigned char> m_nError{0};
    std::atomic<int> m_nPendingEvent{0};
};
