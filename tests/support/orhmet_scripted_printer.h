// A hand-scripted Orhmet printer for the driver's tests and benchmark: it answers the frame
// dialogue of each command and can be told to answer one command otherwise. It knows only the
// dialogue, not the receipt: the simulator is the printer that checks what it is sent.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orhmet_test {

inline std::string Frame(const std::string& body) { return "\x02" + body + "\x03"; }

// 23.00, 8.00, 5.00, 0.00 in slots 1-4, then two groups the driver does not read.
inline const std::string kRates24 = "230008000500000000000000";

// An Orhmet printer played from a script. It splits what arrives into STX..ETX frames and answers
// each command frame with "I1" (or the scripted acknowledgement), takes the data frame of "P2" and
// "P3", and reports "D1" (or the scripted completion). "D3" sends its rates between "I1" and "D1";
// "PA" a frame of 10 bytes after "D1".
class ScriptedOrhmet {
public:
    // What the printer sends instead of the acknowledgement (or the completion) of a command.
    void Acknowledge(const std::string& code, const std::string& raw) {
        std::lock_guard lock(m_mutex);
        m_ack[code] = raw;
    }
    // Back to the plain answers.
    void Forget(const std::string& code) {
        std::lock_guard lock(m_mutex);
        m_ack.erase(code);
        m_done.erase(code);
    }
    void Complete(const std::string& code, const std::string& raw) {
        std::lock_guard lock(m_mutex);
        m_done[code] = raw;
    }
    void SetRates(const std::string& data) {
        std::lock_guard lock(m_mutex);
        m_rates = data;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
    }
    std::vector<std::string> Frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

    std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (std::uint8_t b : in) {
            if (b == 0x02) {
                m_frame.clear();
                m_inFrame = true;
                continue;
            }
            if (!m_inFrame) continue;
            if (b != 0x03) {
                m_frame += static_cast<char>(b);
                continue;
            }
            m_inFrame = false;
            m_frames.push_back(m_frame);
            out += Answer(m_frame);
        }
        return std::vector<std::uint8_t>(out.begin(), out.end());
    }

private:
    std::string Answer(const std::string& frame) {
        if (!m_pending.empty()) {  // the data frame of the command before
            const std::string code = m_pending;
            m_pending.clear();
            return Done(code);
        }
        const auto ack = m_ack.find(frame);
        if (ack != m_ack.end()) return ack->second;
        std::string out = Frame("I1");
        if (frame == "P2" || frame == "P3") {
            m_pending = frame;
            return out;
        }
        if (frame == "D3") out += Frame(m_rates);
        out += Done(frame);
        if (frame == "PA") out += Frame("0000012345");
        return out;
    }
    std::string Done(const std::string& code) {
        const auto done = m_done.find(code);
        return done != m_done.end() ? done->second : Frame("D1");
    }

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_ack;
    std::map<std::string, std::string> m_done;
    std::string m_rates = kRates24;
    std::string m_pending;
    std::string m_frame;
    bool m_inFrame = false;
    std::vector<std::string> m_frames;
};

}  // namespace orhmet_test
