// What a simulated device peer shares whatever its transport: the record of every byte the host
// sent, and the responder that answers them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class PeerLog {
public:
    // Called with the bytes that arrived since the last call; what it returns is sent back.
    using Responder = std::function<Bytes(const Bytes& arrived)>;

    // Replaces the responder; once it returns, no feed runs the old one any more: a feed that had
    // taken it is waited for (unless the caller is that feed, a responder replacing itself), so the
    // device it fed may be destroyed or replaced right after.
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
    // Feeds that took a responder, and feeds that returned from it; one thread feeds at a time.
    std::uint64_t m_feedsStarted = 0;
    std::uint64_t m_feedsDone = 0;
    std::thread::id m_feeder;  // the thread of the feed running, when one is
};

// Puts a device behind a peer (a pseudo-terminal or a TCP socket): what arrives is fed to it, what
// it returns is sent back. The device must outlive the peer's use of it, or the responder be
// cleared first (which waits for a feed already running).
template <class Peer, class Device>
void ServeWith(Peer& peer, Device& device) {
    peer.SetResponder([&device](const Bytes& in) { return device.Feed(in); });
}
