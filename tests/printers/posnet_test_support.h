// Helpers of the Posnet thermal tests: a hand-scripted printer that answers on a pseudo-terminal
// or a loopback socket, the protocol object opened on a pseudo-terminal with that printer behind
// it, and byte string conversions. Pauses pass at once on the shared test clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/chr_arr.h"
#include "printers/posnet-thermal/posnet_thermal.h"
#include "tests/support/link_fixture.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_clock.h"

namespace posnet_test {

inline std::string Text(const CChrArr& s) {
    return std::string(reinterpret_cast<const char*>(s.GetData()), static_cast<std::size_t>(s.GetLength()));
}

inline CChrArr Chr(const std::string& s) {
    CChrArr c;
    c.SetSize(static_cast<int>(s.size()));
    for (std::size_t i = 0; i < s.size(); ++i) c.GetData()[i] = static_cast<unsigned char>(s[i]);
    return c;
}

// The frame as the printer must see it, with the check worked out here.
inline std::string Framed(const std::string& body, bool withCheck = true) {
    std::string out = "\x1bP" + body;
    if (withCheck) {
        unsigned check = 0xFF;
        for (unsigned char c : body) check ^= c;
        static const char kHex[] = "0123456789ABCDEF";
        out += kHex[check >> 4];
        out += kHex[check & 0x0F];
    }
    return out + "\x1b\\";
}

// A printer played from a script. It splits what arrives into frames (ESC 'P' .. ESC '\') and
// single bytes, answers ENQ and DLE with the next scripted status byte (or the standing one; 0
// means silence), and answers each frame with the next scripted reply, if any.
class ScriptedPrinter {
public:
    void SetEnq(unsigned char b) {
        std::lock_guard lock(m_mutex);
        m_enq = b;
    }
    void SetDle(unsigned char b) {
        std::lock_guard lock(m_mutex);
        m_dle = b;
    }
    void QueueEnq(std::vector<unsigned char> answers) {
        std::lock_guard lock(m_mutex);
        m_enqQueue.insert(m_enqQueue.end(), answers.begin(), answers.end());
    }
    void QueueDle(std::vector<unsigned char> answers) {
        std::lock_guard lock(m_mutex);
        m_dleQueue.insert(m_dleQueue.end(), answers.begin(), answers.end());
    }
    // Raw bytes sent back after the next frame(s), one entry per frame.
    void QueueReply(const std::string& raw) {
        std::lock_guard lock(m_mutex);
        m_replies.push_back(raw);
    }
    // Sent back after every frame once the queue is empty ("" = nothing).
    void SetStandingReply(const std::string& raw) {
        std::lock_guard lock(m_mutex);
        m_standingReply = raw;
    }

    Bytes Feed(const Bytes& in) {
        std::lock_guard lock(m_mutex);
        Bytes out;
        for (std::uint8_t b : in) {
            m_events.push_back(static_cast<char>(b));
            if (m_inFrame) {
                m_frame += static_cast<char>(b);
                if (m_frame.size() >= 4 && m_frame[m_frame.size() - 2] == '\x1b' && b == '\\') {
                    m_frames.push_back(m_frame);
                    m_inFrame = false;
                    std::string reply = m_standingReply;
                    if (!m_replies.empty()) {
                        reply = m_replies.front();
                        m_replies.pop_front();
                    }
                    out.insert(out.end(), reply.begin(), reply.end());
                }
                continue;
            }
            if (b == 0x1B) {
                m_inFrame = true;
                m_frame.assign(1, '\x1b');
            } else if (b == 0x05) {
                ++m_enqCount;
                Answer(m_enqQueue, m_enq, out);
            } else if (b == 0x10) {
                ++m_dleCount;
                Answer(m_dleQueue, m_dle, out);
            }
        }
        return out;
    }

    // Every frame received, whole.
    std::vector<std::string> Frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    std::string LastFrame() const {
        std::lock_guard lock(m_mutex);
        return m_frames.empty() ? std::string() : m_frames.back();
    }
    // Every byte received, in order.
    std::string Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The received traffic with each frame shown as 'F', each ENQ as 'E', DLE as 'D', CAN as 'C'.
    std::string Sequence() const {
        std::lock_guard lock(m_mutex);
        std::string seq;
        bool inFrame = false;
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            const char c = m_events[i];
            if (inFrame) {
                if (c == '\\' && m_events[i - 1] == '\x1b') inFrame = false;
                continue;
            }
            if (c == '\x1b') {
                inFrame = true;
                seq += 'F';
            } else if (c == 0x05) {
                seq += 'E';
            } else if (c == 0x10) {
                seq += 'D';
            } else if (c == 0x18) {
                seq += 'C';
            } else {
                seq += '?';
            }
        }
        return seq;
    }
    // Wait (up to 10 s) until n frames (bytes) have arrived.
    bool WaitFrames(std::size_t n) const {
        return WaitFor([&] { return m_frames.size() >= n; });
    }
    bool WaitEvents(std::size_t n) const {
        return WaitFor([&] { return m_events.size() >= n; });
    }
    int EnqCount() const {
        std::lock_guard lock(m_mutex);
        return m_enqCount;
    }
    int DleCount() const {
        std::lock_guard lock(m_mutex);
        return m_dleCount;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
        m_events.clear();
        m_enqCount = m_dleCount = 0;
    }

private:
    template <typename Ready>
    bool WaitFor(Ready ready) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (ready()) return true;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static void Answer(std::deque<unsigned char>& queue, unsigned char standing, Bytes& out) {
        unsigned char b = standing;
        if (!queue.empty()) {
            b = queue.front();
            queue.pop_front();
        }
        if (b != 0) out.push_back(b);
    }

    mutable std::mutex m_mutex;
    unsigned char m_enq = 0x65;  // accepted
    unsigned char m_dle = 0x74;  // on-line, paper, no mechanism error
    std::deque<unsigned char> m_enqQueue;
    std::deque<unsigned char> m_dleQueue;
    std::deque<std::string> m_replies;
    std::string m_standingReply;
    bool m_inFrame = false;
    std::string m_frame;
    std::vector<std::string> m_frames;
    std::string m_events;
    int m_enqCount = 0;
    int m_dleCount = 0;
};

// A Posnet protocol object (CPosnetThermal or one derived from it) on a pseudo-terminal with the
// scripted printer behind it, opened as model 20; the notices for the host are recorded.
template <class Protocol>
class ScriptedProtocolTest : public ::testing::Test {
protected:
    explicit ScriptedProtocolTest(int comPort) : link(comPort) {}
    void SetUp() override {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
        link.Wire(posnet);
        ASSERT_EQ(posnet.Open(link.ComPort(), 20), 1);
    }
    // Takes the open port over as another model, with nothing received yet.
    void Model(int model) {
        ASSERT_EQ(posnet.Attach(link.ComPort(), model), 1);
        printer.Clear();
    }

    ScriptedPrinter printer;  // outlives the peer that feeds it
    LinkOnPty link;
    PtyPeer& peer = link.peer;
    COstrel& serial = link.serial;
    Protocol posnet;
    ProgressRecorder notices;
};

using ScriptedPosnetTest = ScriptedProtocolTest<CPosnetThermal>;

}  // namespace posnet_test
