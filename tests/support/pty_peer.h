// A device on a pseudo-terminal for tests of the serial link and of drivers. The link reaches it as
// COM port n through FPRN_COM<n>. It records every byte the link writes and can answer from a
// responder, stay silent, answer slowly (the responder sleeps), send garbage, have its port held by
// another process, or hang up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/peer_log.h"

Bytes ToBytes(const std::string& s);

class PtyPeer {
public:
    using Responder = PeerLog::Responder;

    explicit PtyPeer(int comPort);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& Path() const { return m_path; }
    int ComPort() const { return m_comPort; }

    void Send(const Bytes& data);
    void Send(const std::string& data) { Send(ToBytes(data)); }
    void SetResponder(Responder responder) { m_log.SetResponder(std::move(responder)); }
    // Everything the link has written so far.
    Bytes Received() const { return m_log.Received(); }
    // Waits (up to 10 s) until at least n bytes have arrived.
    bool WaitReceived(std::size_t n) const { return m_log.WaitReceived(n); }
    // Closes the device side: the link sees the line gone.
    void HangUp();
    // Another process opens the port and locks it, as a second program would.
    void HoldFromAnotherProcess();
    void Release();

private:
    void ReaderLoop();

    int m_comPort;
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    PeerLog m_log;
    pid_t m_holder = -1;
    int m_holderPipe = -1;
    std::thread m_reader;
};
