#include "tests/support/peer_log.h"

#include <chrono>

void PeerLog::SetResponder(Responder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

Bytes PeerLog::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool PeerLog::WaitReceived(std::size_t n) const {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_received.size() >= n; });
}

Bytes PeerLog::Arrived(const Bytes& arrived) {
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        responder = m_responder;
    }
    // The responder takes the bytes before a waiter sees them arrive: a test that waits for bytes
    // then finds them in whatever its responder keeps.
    Bytes answer = responder ? responder(arrived) : Bytes{};
    {
        std::lock_guard lock(m_mutex);
        m_received.insert(m_received.end(), arrived.begin(), arrived.end());
    }
    m_cv.notify_all();
    return answer;
}
