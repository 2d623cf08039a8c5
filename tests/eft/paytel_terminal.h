// A PayTel or ITCARD terminal played by the test, with its own small framing and coding written from
// the protocol's description (never the driver's): frames STX payload ETX LRC, payloads of fields
// each ended by FS, and the stand-in coder's published coding (each byte XOR 0x5A as two upper-case
// hexadecimal digits).
//
// Every complete frame the host writes is kept and answered with the next scripted reply, if any;
// single bytes between frames (the host's ACK and NAK) are kept apart. A reply is written from the
// peer's own thread before the host can wait for it; once the script is used up the clock's steps
// may pass at once, so that the host's wait for an answer that never comes takes no time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/peer_log.h"
#include "tests/support/test_clock.h"

namespace paytel_test {

inline constexpr char kStx = 0x02, kEtx = 0x03, kAck = 0x06, kNak = 0x15, kEsc = 0x1B, kFs = 0x1C;

// Fields each ended by FS, and the empty last field.
inline std::string Payload(std::initializer_list<std::string> fields) {
    std::string p;
    for (const std::string& f : fields) p += f + kFs;
    return p + kFs;
}

inline std::string Frame(const std::string& payload) {
    std::string f(1, kStx);
    unsigned char lrc = 0;
    for (char c : payload + kEtx) {
        f += c;
        lrc ^= static_cast<unsigned char>(c);
    }
    return f + static_cast<char>(lrc);
}

inline std::string Encode(const std::string& plain) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string coded;
    for (char c : plain) {
        const unsigned char b = static_cast<unsigned char>(c) ^ 0x5A;
        coded += kHex[b >> 4];
        coded += kHex[b & 0x0F];
    }
    return coded;
}

inline std::string Decode(const std::string& coded) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string plain;
    for (std::size_t i = 0; i + 1 < coded.size(); i += 2)
        plain += static_cast<char>(((value(coded[i]) << 4) | value(coded[i + 1])) ^ 0x5A);
    return plain;
}

// The payload of a host frame (STX ... ETX LRC), decoded when it begins with ESC.
inline std::string PlainPayload(const std::string& frame) {
    if (frame.size() < 3) return "";
    std::string payload = frame.substr(1, frame.size() - 3);
    if (!payload.empty() && payload[0] == kEsc) payload = Decode(payload.substr(1));
    return payload;
}

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Terminal {
public:
    using Send = std::function<void(const Bytes&)>;

    // Where replies go: the peer's Send. (This and the clock below are set under the lock: the peer's
    // thread reads them in Feed while the test sets them.)
    void Wire(Send send) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_send = std::move(send);
    }
    // Once the script is used up, the host's waits pass at once on this clock.
    void SilentWhenDone(TestClock* clock) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clock = clock;
    }
    // The reply to the next host frame (raw bytes: ACK, NAK, frames, anything).
    void Reply(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.push_back(bytes);
    }

    // Forgets the script, what arrived and the clock; keeps the wiring.
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.clear();
        m_replies.clear();
        m_frames.clear();
        m_controls.clear();
        m_clock = nullptr;
    }

    std::vector<std::string> Frames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<std::string> PlainPayloads() const {
        std::vector<std::string> out;
        for (const std::string& f : Frames()) out.push_back(PlainPayload(f));
        return out;
    }
    std::string Controls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_controls;
    }
    // Waits (at most 10 s) until the host's frames have reached the terminal: a call that ends on a
    // time-out returns before the peer's thread has taken its last frame.
    bool WaitFrames(std::size_t n) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_frames.size() >= n; });
    }
    // Every byte the host wrote: its frames and the single bytes.
    std::size_t BytesFromHost() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t n = m_controls.size() + m_pending.size();
        for (const std::string& f : m_frames) n += f.size();
        return n;
    }

    Bytes Feed(const Bytes& in) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.insert(m_pending.end(), in.begin(), in.end());
        while (!m_pending.empty()) {
            if (m_pending[0] != kStx) {
                m_controls += m_pending[0];
                m_pending.erase(m_pending.begin());
                continue;
            }
            const auto etx = std::find(m_pending.begin(), m_pending.end(), kEtx);
            if (etx == m_pending.end() || etx + 1 == m_pending.end()) break;
            m_frames.emplace_back(m_pending.begin(), etx + 2);
            m_changed.notify_all();
            m_pending.erase(m_pending.begin(), etx + 2);
            if (!m_replies.empty()) {
                if (m_send) m_send(B(m_replies.front()));
                m_replies.pop_front();
            }
            if (m_replies.empty() && m_clock) m_clock->SetInstantSteps(true);
        }
        return {};
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_pending;
    std::deque<std::string> m_replies;
    std::vector<std::string> m_frames;
    std::string m_controls;
    Send m_send;
    TestClock* m_clock = nullptr;
};

}  // namespace paytel_test
