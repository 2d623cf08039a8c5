// A device on a loopback TCP socket for tests of the TCP link and of networked drivers. It accepts
// one connection at a time, records what arrives, and can answer from a responder, send in pieces,
// stay silent, reset or close the connection. A port with no peer (for refused connections) comes
// from FreeLoopbackPort.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/pty_peer.h"

class TcpPeer {
public:
    using Responder = std::function<Bytes(const Bytes& arrived)>;

    TcpPeer();
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    std::uint16_t Port() const { return m_port; }
    static constexpr std::uint32_t kLoopback = 0x7F000001;

    void SetResponder(Responder responder);
    // Sends on the current connection (waits up to 10 s for one).
    void Send(const Bytes& data);
    Bytes Received() const;
    bool WaitReceived(std::size_t n) const;
    bool WaitConnected() const;
    // Ends the current connection: with a reset, or an orderly close.
    void Reset();
    void CloseConnection();

    // A loopback port on which nothing listens.
    static std::uint16_t FreeLoopbackPort();

private:
    void AcceptLoop();

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    int m_conn = -1;
    Bytes m_received;
    Responder m_responder;
    std::thread m_thread;
};
