// What a simulated device peer shares whatever its transport: the record of every byte the host
// sent, and the responder that answers them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class PeerLog {
public:
    // Called with the bytes that arrived since the last call; what it returns is sent back.
    using Responder = std::function<Bytes(const Bytes& arrived)>;

    void SetResponder(Responder responder);
    Bytes Received() const;
    // Waits (up to 10 s) until at least n bytes have arrived and the responder has taken them.
    bool WaitReceived(std::size_t n) const;
    // Records bytes that arrived; returns the responder's answer (empty without one).
    Bytes Arrived(const Bytes& arrived);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    Bytes m_received;
    std::size_t m_taken = 0;  // bytes the responder has been given (and returned from)
    Responder m_responder;
};

// Puts a device behind a peer (a pseudo-terminal or a TCP socket): what arrives is fed to it, what
// it returns is sent back. The device must outlive the peer's use of it, or the responder be
// cleared first.
template <class Peer, class Device>
void ServeWith(Peer& peer, Device& device) {
    peer.SetResponder([&device](const Bytes& in) { return device.Feed(in); });
}
