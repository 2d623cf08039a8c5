// Helpers of the Elzab tests: a printer played from a script of exchanges on a pseudo-terminal, and
// CFp600 opened on it. Pauses pass at once on the shared test clock.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/chr_arr.h"
#include "printers/elzab/fp600.h"
#include "tests/support/link_fixture.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_clock.h"

namespace elzab_test {

inline std::string Text(const CChrArr& s) {
    return std::string(reinterpret_cast<const char*>(s.GetData()), static_cast<std::size_t>(s.GetLength()));
}

inline CChrArr Chr(const std::string& s) {
    CChrArr c;
    c.SetSize(static_cast<int>(s.size()));
    for (std::size_t i = 0; i < s.size(); ++i) c.GetData()[i] = static_cast<unsigned char>(s[i]);
    return c;
}

// Little-endian bytes of a value, as the printer expects them.
inline std::string Le(unsigned long value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// One exchange of a script: what the host must send (exactly, after the previous exchange), and
// what goes back once it has.
struct Exchange {
    std::string expect;
    std::string reply;
};
using Script = std::vector<Exchange>;

// Everything the host must send in a script, in order.
inline std::string Sent(const Script& script) {
    std::string all;
    for (const Exchange& e : script) all += e.expect;
    return all;
}

// A printer played from a script. The protocol has no frames, so the printer does not split the
// stream itself: it waits until the next exchange's bytes have arrived, answers them, and goes on.
// Bytes that differ from the script stop it (it answers nothing more).
class ScriptedElzab {
public:
    void Play(const Script& script) {
        std::lock_guard lock(m_mutex);
        m_steps.assign(script.begin(), script.end());
        m_pending.clear();
        m_mismatch = false;
    }

    Bytes Feed(const Bytes& in) {
        std::lock_guard lock(m_mutex);
        m_pending.append(in.begin(), in.end());
        Bytes out;
        while (!m_mismatch && !m_steps.empty() && m_pending.size() >= m_steps.front().expect.size()) {
            const Exchange& step = m_steps.front();
            if (m_pending.compare(0, step.expect.size(), step.expect) != 0) {
                m_mismatch = true;
                break;
            }
            m_pending.erase(0, step.expect.size());
            out.insert(out.end(), step.reply.begin(), step.reply.end());
            m_steps.pop_front();
        }
        return out;
    }

    // Whether the whole script was played and nothing else arrived.
    bool Finished() const {
        std::lock_guard lock(m_mutex);
        return !m_mismatch && m_steps.empty() && m_pending.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Exchange> m_steps;
    std::string m_pending;
    bool m_mismatch = false;
};

// CFp600 on a pseudo-terminal with the scripted printer behind it, opened as model 0.
class ScriptedElzabTest : public ::testing::Test {
protected:
    explicit ScriptedElzabTest(int comPort) : link(comPort) {}
    void SetUp() override {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
        link.Wire(fp);
        ASSERT_EQ(fp.Open(link.ComPort(), 0), 1);
    }
    void TearDown() override { peer.SetResponder(nullptr); }

    // Takes the open port over as another model.
    void Model(int model) { ASSERT_EQ(fp.Attach(link.ComPort(), model), 1); }

    // Everything the host sent since the test began, once at least `bytes` have arrived.
    std::string Received(std::size_t bytes) {
        EXPECT_TRUE(peer.WaitReceived(bytes));
        const Bytes got = peer.Received();
        return std::string(got.begin(), got.end());
    }

    ScopedInstantPauses clock;
    ScriptedElzab printer;  // outlives the peer that feeds it
    LinkOnPty link;
    PtyPeer& peer = link.peer;
    COstrel& serial = link.serial;
    CFp600 fp;
    ProgressRecorder notices;
};

}  // namespace elzab_test
