/*
 * Connect and receive events only set flags and error fields here, which the polling link then
 * reads. PumpEvents polls the TCP client once and routes a finished connect, a connect error and
 * readable data to OnConnect and OnReceive. Delay turns a broken pause into a user-break error,
 * and GetErrorText maps error codes to fixed texts.
 */
#include "core/ostrel_socket.h"

#include "core/cp1250_literal.h"

using namespace dl::literals;

// The number argument is ignored, and the result is always 1.
int COstrelSocket::Init(void* window, unsigned message, int /*number*/) {
    BindWindow(window, message);
    return 1;
}

void COstrelSocket::Delay(double seconds) {
    // A false result from PauseUnlessBroken is taken as a user break.
    if (!PauseUnlessBroken(seconds)) m_nLastError = LINK_USER_BREAK;
}

void COstrelSocket::OnConnect(int error) {
    if (error == 0) {
        m_bConnected = true;
    } else {
        // The error is kept twice: GetError reports m_nConnectError while unconnected, and
        // LastError returns m_nLastError.
        m_nConnectError = error;
        m_nLastError = error;
        m_bConnected = false;
    }
}

void COstrelSocket::OnReceive(int error) {
    m_bDataArrived = true;
    // The data flag is set even on error, and a 0 never clears an earlier error.
    if (error != 0) m_nLastError = error;
}

void COstrelSocket::PumpEvents() {
    // Each event flag is checked on its own, so one poll can deliver a connect and data, with the
    // connect handled first.
    const auto ev = m_client.Poll(0);
    if (ev.connected) OnConnect(0);
    if (ev.connectError) OnConnect(ev.connectError);
    if (ev.readable) OnReceive(0);
}

std::string COstrelSocket::GetErrorText(int code) {
    switch (code) {
        case 10014: return "The lpSockAddrLen argument is incorrect.";
        case 10022: return "The socket is already bound to an address.";
        case 10024: return "No more file descriptors are available.";
        case 10038: return "The descriptor is a file, not a socket.";
        case 10039: return "A destination address is required.";
        case 10047: return "Addresses in the specified family cannot be used with this socket.";
        case 10048: return "The specified address is already in use.";
        case 10049: return "The specified address is not available from the local machine.";
        case 10051: return "The network cannot be reached from this host at this time.";
        case 10055: return "No buffer space is available. The socket cannot be connected.";
        case 10056: return "The socket is already connected.";
        case 10057: return "The socket is not connected.";
        case 10060: return "The attempt to connect timed out without establishing a connection.";
        case 10061: return std::string("Połączenie sieciowe zostało odrzucone."_w1250);
        // A code without its own text gets a generic text followed by the number; for example,
        // 10050 ends in "10050".
        default: return std::string("Nieokreślony błąd : "_w1250) + std::to_string(code);
    }
}
