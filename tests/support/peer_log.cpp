#include "tests/support/peer_log.h"

#include <chrono>

void PeerLog::SetResponder(Responder responder) {
    std::unique_lock lock(m_mutex);
    m_responder = std::move(responder);
    // Feeds run one after the other, so the feeds started so far have all returned once as many are
    // done. A responder that replaces itself is the feed running: it cannot wait for its own return.
    const std::uint64_t started = m_feedsStarted;
    if (m_feedsDone < started && m_feeder == std::this_thread::get_id()) return;
    m_cv.wait(lock, [&] { return m_feedsDone >= started; });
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
        ++m_feedsStarted;
        m_feeder = std::this_thread::get_id();
    }
    // A waiter sees the bytes arrive only once the responder has taken them: a test that waits for
    // bytes then also finds them in whatever its responder keeps.
    Bytes answer = responder ? responder(arrived) : Bytes{};
    // Whatever the responder holds goes before the feed counts as done: a test that cleared it may
    // then destroy what it captured.
    responder = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_taken += arrived.size();
        ++m_feedsDone;
        m_feeder = std::thread::id();
    }
    m_cv.notify_all();
    return answer;
}
