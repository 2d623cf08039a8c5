// A device on a loopback TCP socket for tests of the TCP link and of networked drivers. It accepts
// one connection at a time, records what arrives, and can answer from a responder, send in pieces,
// stay silent, reset or close the connection. A port with no peer (for refused connections) comes
// from FreeLoopbackPort.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/pty_peer.h"

class TcpPeer {
public:
    using Responder = PeerLog::Responder;

    TcpPeer();
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    std::uint16_t Port() const { return m_port; }
    static constexpr std::uint32_t kLoopback = 0x7F000001;

    void SetResponder(Responder responder) { m_log.SetResponder(std::move(responder)); }
    // Sends on the current connection (waits up to 10 s for one).
    void Send(const Bytes& data);
    Bytes Received() const { return m_log.Received(); }
    bool WaitReceived(std::size_t n) const { return m_log.WaitReceived(n); }
    bool WaitConnected() const;
    // Ends the current connection: with a reset, or an orderly close.
    void Reset();
    void CloseConnection();

    // A loopback port on which nothing listens.
    static std::uint16_t FreeLoopbackPort();

private:
    void AcceptLoop();
    // Asks the accept thread, the one owner of the connection's socket, to close it, and waits until
    // it has (or closes it at once when called from that thread, a responder ending its connection).
    void EndConnection(bool reset);
    void CloseLocked();
    void SendLocked(int conn, const Bytes& data);

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    int m_conn = -1;
    bool m_ending = false;  // m_conn is to be closed by the accept thread
    std::thread::id m_acceptThread;
    PeerLog m_log;
    std::thread m_thread;
};
