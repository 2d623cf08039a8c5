// A printer of the Elzab protocol played from a script of exchanges, for tests that check the bytes
// a host sends exactly (no core inside: host tests use it too).
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/peer_log.h"

namespace elzab_test {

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

}  // namespace elzab_test
