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
    return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_taken >= n; });
}

Bytes PeerLog::Arrived(const Bytes& arrived) {
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        m_received.insert(m_received.end(), arrived.begin(), arrived.end());
        responder = m_responder;
    }
    // A waiter sees the bytes arrive only once the responder has taken them: a test that waits for
    // bytes then also finds them in whatever its responder keeps.
    Bytes answer = responder ? responder(arrived) : Bytes{};
    {
        std::lock_guard lock(m_mutex);
        m_taken += arrived.size();
    }
    m_cv.notify_all();
    return answer;
}
