// COstrelSocket: the one TCP socket object of a service library. Its connect and receive events
// only set flags; the TCP link (COstrelEth) polls them. The events are gathered by PumpEvents on the
// thread that works with the socket, so no window messages are needed.
#pragma once

#include <string>

#include "core/link_hooks.h"
#include "platform/net.h"

class COstrelSocket : public CLinkHooks {
public:
    // Binds the socket to the host window (the message is always 0; the number is not kept),
    // clears the user-break flag. Returns 1.
    int Init(void* window, unsigned message, int number);

    // Pauses seconds; a user break ends the pause within one 10 ms round and sets the last error
    // to -7.
    void Delay(double seconds);

    // Event handlers: a finished connect (0 or its error) and arrived data.
    void OnConnect(int error);
    void OnReceive(int error);
    // Looks for events that happened since the last look and hands them to the handlers.
    void PumpEvents();

    // The last error while connected, else the connect error.
    int GetError() const { return m_bConnected ? m_nLastError : m_nConnectError; }
    static std::string GetErrorText(int code);

    int LastError() const { return m_nLastError; }
    void SetLastError(int code) { m_nLastError = code; }
    void ClearConnectError() { m_nConnectError = 0; }

    dl::platform::TcpClient& Client() { return m_client; }

    bool m_bDataArrived = false;
    bool m_bConnected = false;

private:
    dl::platform::TcpClient m_client;
    int m_nLastError = 0;
    int m_nConnectError = 0;
};
