// The line of the simulated Spark printer: the byte stream into frames, lone control bytes and stray
// bytes; the answer to each (ACK, NAK, the refusal's ENQ and status frame, the 'S' reply); the waits
// for the host's ACK; and the faults scripted for a command or a reply frame.
#include <string>
#include <utility>

#include "sim/spark/spark_internal.h"
#include "sim/spark/spark_simulator.h"

namespace sim {

using namespace spark;

namespace {

// Example: 0x05 gives "0x05".
std::string HexByte(std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0x0F];
}

}  // namespace

// XOR of every byte; an empty view gives 0. EndFrame applies it to the command byte, data and
// terminator, and ReplyFrame to the body and ETX; STX is never included.
std::uint8_t SparkCheck(std::string_view bytes) {
    std::uint8_t check = 0;
    for (const char c : bytes) check ^= static_cast<std::uint8_t>(c);
    return check;
}

// All bytes of one call are parsed under m_mutex. Stray bytes left at the end of the chunk are
// recorded as one entry, so a stray run never spans two calls. Waiters on m_recorded are woken
// after the lock is released, and the answers go out through m_line.Pass.
Bytes SparkSimulator::Feed(const Bytes& in) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        for (const std::uint8_t b : in) Take(b, out);
        FlushStray();
    }
    m_recorded.notify_all();
    return m_line.Pass(std::move(out));
}

void SparkSimulator::ResetLine() {
    {
        std::lock_guard lock(m_mutex);
        // Reopening the line records a partial frame as broken, flushes strays and ends any wait
        // for an ACK with a note.
        if (m_lex != Lex::Idle) CutFrame("cut short: the line was opened again");
        FlushStray();
        if (m_awaiting != Awaiting::Nothing) EndAwaiting("the line was opened again");
    }
    m_recorded.notify_all();
}

// Works as a lexer: Idle goes to Command on STX, Command goes to Data after the command byte, Data
// goes to Check after ETX or ETB, and Check goes back to Idle after one check byte, whatever its
// value.
void SparkSimulator::Take(std::uint8_t byte, Bytes& out) {
    switch (m_lex) {
        case Lex::Idle:
            if (byte == kStx) {
                FlushStray();
                if (m_awaiting != Awaiting::Nothing) EndAwaiting("a new frame came instead of ACK");
                m_frame.assign(1, kStx);
                m_data.clear();
                m_command = 0;
                m_terminator = 0;
                m_overlong = false;
                m_lex = Lex::Command;
            } else if (byte == kEnq) {
                FlushStray();
                if (m_awaiting != Awaiting::Nothing) EndAwaiting("ENQ came instead of ACK");
                SparkFrame f;
                f.kind = SparkFrame::Kind::Enq;
                f.raw = {byte};
                f.accepted = true;
                // ENQ asks for the status, which is answered with the status frame; no ACK is
                // awaited after it.
                Emit(f, StatusFrame(), false, out);
                Record(std::move(f));
            } else if (byte == kAck) {
                FlushStray();
                SparkFrame f;
                f.kind = SparkFrame::Kind::Ack;
                f.raw = {byte};
                // An ACK matters only after a refusal or an 'S' reply; after a refusal it is
                // answered with the status frame.
                if (m_awaiting == Awaiting::StatusAck) {
                    f.accepted = true;
                    f.note = "acknowledges the refusal";
                    m_awaiting = Awaiting::Nothing;
                    Emit(f, StatusFrame(), false, out);
                } else if (m_awaiting == Awaiting::InfoAck) {
                    f.accepted = true;
                    f.note = "acknowledges the 'S' reply";
                    m_awaiting = Awaiting::Nothing;
                } else {
                    f.note = "nothing to acknowledge";
                }
                Record(std::move(f));
            } else {
                // Other bytes outside a frame collect until the next STX, ENQ or ACK, or until the
                // end of the Feed call.
                m_stray.push_back(byte);
            }
            return;
        case Lex::Command:
            m_frame.push_back(byte);
            // An STX in place of the command byte records the earlier partial frame as broken,
            // without the new STX, which then starts a new frame.
            if (byte == kStx) {
                m_frame.pop_back();
                CutFrame("cut short by STX");
                m_frame.assign(1, kStx);
                m_lex = Lex::Command;
            } else if (byte == kEtx || byte == kEtb) {
                m_terminator = byte;
                m_lex = Lex::Check;
            } else {
                m_command = byte;
                m_lex = Lex::Data;
            }
            return;
        case Lex::Data:
            if (byte == kStx) {
                CutFrame("cut short by STX");
                m_frame.assign(1, kStx);
                m_data.clear();
                m_command = 0;
                m_overlong = false;
                m_lex = Lex::Command;
                return;
            }
            m_frame.push_back(byte);
            if (byte == kEtx || byte == kEtb) {
                m_terminator = byte;
                m_lex = Lex::Check;
            } else if (m_data.size() < kMaxData) {
                m_data.push_back(static_cast<char>(byte));
            } else {
                m_overlong = true;
            }
            return;
        case Lex::Check:
            m_frame.push_back(byte);
            m_lex = Lex::Idle;
            EndFrame(out);
            return;
    }
}

// m_overlong is not cleared here; the next STX resets it.
void SparkSimulator::CutFrame(const char* why) {
    SparkFrame f;
    f.kind = SparkFrame::Kind::Broken;
    f.raw = std::move(m_frame);
    f.command = m_command;
    f.data = m_data;
    f.note = why;
    m_frame.clear();
    m_data.clear();
    m_lex = Lex::Idle;
    Record(std::move(f));
}

void SparkSimulator::FlushStray() {
    if (m_stray.empty()) return;
    SparkFrame f;
    f.kind = SparkFrame::Kind::Stray;
    f.raw = std::move(m_stray);
    f.data.assign(f.raw.begin(), f.raw.end());
    m_stray.clear();
    Record(std::move(f));
}

void SparkSimulator::EndAwaiting(const char* what) {
    // Noted on the next entry recorded: the one that came instead of the ACK.
    m_pendingNote =
        std::string(m_awaiting == Awaiting::StatusAck ? "no ACK for the refusal: " : "no ACK for the 'S' reply: ") +
        what;
    m_awaiting = Awaiting::Nothing;
}

// Faults are tested in order and the first one found gets a NAK. Scripted faults are taken only
// for frames that pass these tests.
void SparkSimulator::EndFrame(Bytes& out) {
    SparkFrame f;
    f.kind = SparkFrame::Kind::Command;
    f.raw = std::move(m_frame);
    m_frame.clear();
    f.command = m_command;
    f.data = std::move(m_data);
    m_data.clear();
    f.terminator = m_terminator;
    const std::uint8_t received = f.raw.back();
    // The check covers the command byte, the data and the terminator: everything between STX and it.
    const std::uint8_t expected =
        SparkCheck(std::string_view(reinterpret_cast<const char*>(f.raw.data()) + 1, f.raw.size() - 2));
    f.checkOk = received == expected;
    // A 'C' whose first data byte is '0' announces more names and must end with ETB; every other
    // frame must end with ETX.
    const bool wantEtb = f.command == 'C' && !f.data.empty() && f.data[0] == '0';

    std::string fault;
    // A frame of 3 bytes holds only STX, the terminator and the check.
    if (f.raw.size() < 4) fault = "no command byte";
    else if (m_overlong) fault = "more than " + std::to_string(kMaxData) + " data bytes";
    else if (!f.checkOk) fault = "check " + HexByte(received) + ", expected " + HexByte(expected);
    else if (wantEtb && f.terminator != kEtb) fault = "ends with ETX where more names follow (ETB)";
    else if (!wantEtb && f.terminator != kEtx) fault = "ends with ETB, not ETX";
    // This reset is needed for the next frame because Take resets the flag only at an STX in Idle
    // or Data.
    m_overlong = false;
    if (!fault.empty()) {
        f.note = fault;
        // This sets status bit 0x04 until the next command is accepted.
        m_lastRefused = true;
        Emit(f, {kNak}, false, out);
        Record(std::move(f));
        return;
    }

    // This uses up one scripted entry even when it is Echo or Late.
    const std::optional<SparkFault> scripted = TakeFault(f.command);
    if (scripted && scripted->kind != SparkFault::Kind::Echo && scripted->kind != SparkFault::Kind::Late) {
        m_lastRefused = true;
        switch (scripted->kind) {
            case SparkFault::Kind::Nak:
                f.note = "NAK on request";
                Emit(f, {kNak}, false, out);
                break;
            case SparkFault::Kind::Enq:
                f.note = "refused on request";
                Emit(f, {kEnq}, false, out);
                m_awaiting = Awaiting::StatusAck;
                break;
            case SparkFault::Kind::Byte:
                f.note = "answered another byte on request";
                Emit(f, {scripted->byte}, false, out);
                break;
            // Any other kind records the frame with no answer sent.
            default: f.note = "not answered on request"; break;
        }
        Record(std::move(f));
        return;
    }

    Bytes reply;
    // While not ready, every command except 'S' is refused.
    std::string why = m_ready || f.command == 'S' ? Execute(f, reply) : "the printer is not ready";
    Bytes answer;
    // For Echo, the frame's own bytes go out ahead of the real answer.
    if (scripted && scripted->kind == SparkFault::Kind::Echo) answer = f.raw;
    if (why.empty()) {
        f.accepted = true;
        m_lastRefused = false;
        if (reply.empty()) {
            answer.push_back(kAck);
        } else {
            answer.insert(answer.end(), reply.begin(), reply.end());
            // The host must ACK the reply; a new frame or an ENQ ends the wait with a note.
            m_awaiting = Awaiting::InfoAck;
        }
    } else {
        f.note = why;
        m_lastRefused = true;
        answer.push_back(kEnq);
        // A refusal is answered with ENQ; the host's ACK then gets the status frame.
        m_awaiting = Awaiting::StatusAck;
    }
    Emit(f, std::move(answer), scripted && scripted->kind == SparkFault::Kind::Late, out);
    Record(std::move(f));
}

void SparkSimulator::Emit(SparkFrame& frame, Bytes answer, bool late, Bytes& out) {
    frame.answer = answer;
    if (late) {
        m_late.insert(m_late.end(), answer.begin(), answer.end());
        if (frame.note.empty()) frame.note = "answer held back on request";
        return;
    }
    if (answer.empty()) return;
    out.insert(out.end(), m_late.begin(), m_late.end());
    m_late.clear();
    out.insert(out.end(), answer.begin(), answer.end());
    out.insert(out.end(), m_after.begin(), m_after.end());
    m_after.clear();
}

// Takes the first entry in list order whose command matches or is kAnyCommand. Its times counts
// down and the entry is removed at 0, except for kAlways entries, which stay. The copy is taken
// before the count drops.
std::optional<SparkFault> SparkSimulator::TakeFault(std::uint8_t command) {
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->command != kAnyCommand && static_cast<std::uint8_t>(it->command) != command) continue;
        const SparkFault fault = it->fault;
        if (it->fault.times != kAlways && --it->fault.times <= 0) m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Works like TakeFault for reply frames, keyed by the reply kind character.
std::optional<SparkReplyFault> SparkSimulator::TakeBroken(char which) {
    for (auto it = m_broken.begin(); it != m_broken.end(); ++it) {
        if (it->which != which) continue;
        const SparkReplyFault fault = it->fault;
        if (it->times != kAlways && --it->times <= 0) m_broken.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Example: an open receipt with its lines ended after a refusal gives 0x40|0x01|0x02|0x04 = 0x47.
// The second byte is 0x40 when ready and 0x41 when not.
std::pair<std::uint8_t, std::uint8_t> SparkSimulator::StatusBytes() const {
    if (m_statusBytes) return *m_statusBytes;
    std::uint8_t first = 0x40;
    if (m_receiptOpen) first |= 0x01;
    if (m_receiptOpen && m_receipt.linesEnded) first |= 0x02;
    if (m_lastRefused) first |= 0x04;
    if (m_batchOpen) first |= 0x08;
    return {first, m_ready ? std::uint8_t{0x40} : std::uint8_t{0x41}};
}

Bytes SparkSimulator::StatusFrame() {
    const auto [first, second] = StatusBytes();
    return ReplyFrame(std::string{static_cast<char>(first), static_cast<char>(second)}, kStatusReply);
}

// Builds STX, body, ETX and check. A scripted fault can drop the last data byte, add a '0', spoil
// the check, or leave out STX or ETX.
Bytes SparkSimulator::ReplyFrame(const std::string& data, char which) {
    std::string body = data;
    const std::optional<SparkReplyFault> fault = TakeBroken(which);
    if (fault == SparkReplyFault::Short && !body.empty()) body.pop_back();
    if (fault == SparkReplyFault::Long) body.push_back('0');
    // The check is computed before NoEtx is applied, so a frame without ETX still carries a check
    // that covers ETX.
    std::uint8_t check = SparkCheck(body + static_cast<char>(kEtx));
    if (fault == SparkReplyFault::BadCheck) check ^= 0x5A;
    std::string frame;
    if (fault != SparkReplyFault::NoStx) frame += static_cast<char>(kStx);
    frame += body;
    if (fault != SparkReplyFault::NoEtx) frame += static_cast<char>(kEtx);
    frame += static_cast<char>(check);
    return Bytes(frame.begin(), frame.end());
}

}  // namespace sim
