// The link objects a device protocol runs on, wired to a peer the test plays the device on: a
// pseudo-terminal the serial link reaches as COM port n, or a loopback TCP socket. The peer is
// built first, so it outlives the links, and a protocol object declared after the fixture is gone
// before either.
#pragma once

#include <cstdint>

#include "core/ostrel.h"
#include "core/ostrel_socket.h"
#include "tests/support/pty_peer.h"
#include "tests/support/tcp_peer.h"

// What both kinds hold: the peer, and the serial link (pauses and host notices run on it also over
// TCP).
template <class Peer>
class LinkToPeer {
public:
    template <class... Args>
    explicit LinkToPeer(Args... args) : peer(args...) {}

    // Puts a device (anything with Feed) behind the peer.
    template <class Device>
    void Serve(Device& device) {
        ServeWith(peer, device);
    }

    Peer peer;
    COstrel serial;
};

class LinkOnPty : public LinkToPeer<PtyPeer> {
public:
    explicit LinkOnPty(int comPort) : LinkToPeer(comPort) {}

    // Hands the serial link to a protocol object.
    template <class Protocol>
    void Wire(Protocol& protocol) {
        protocol.m_pSerial = &serial;
    }
    int ComPort() const { return peer.ComPort(); }
};

class LinkOnTcp : public LinkToPeer<TcpPeer> {
public:
    // Hands both links to a protocol object: the socket carries the bytes.
    template <class Protocol>
    void Wire(Protocol& protocol) {
        protocol.m_pSerial = &serial;
        protocol.m_pSocket = &socket;
    }
    // Hands only the socket to a TCP link of its own.
    template <class Link>
    void WireSocket(Link& link) {
        link.m_pSocket = &socket;
    }
    std::uint16_t Port() const { return peer.Port(); }
    static constexpr std::uint32_t kAddress = TcpPeer::kLoopback;

    COstrelSocket socket;
};
