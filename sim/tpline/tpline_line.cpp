// The line of the simulated TP-Line printer: splitting the stream into frames and stray bytes, the
// acknowledgement and data answer of a command, and the faults scripted for them.
#include <utility>

#include "sim/tpline/tpline_internal.h"
#include "sim/tpline/tpline_simulator.h"

namespace sim {

using namespace tpline;

namespace tpline {

// Adds each byte to its index and keeps the low 8 bits. For 0x1B 0x43 0x30 this is
// (27+0)+(67+1)+(48+2) = 145 = 0x91.
std::uint8_t Checksum(const Bytes& bytes) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) sum += bytes[i] + static_cast<unsigned>(i);
    return static_cast<std::uint8_t>(sum & 0xFF);
}

Bytes Checked(Bytes answer) {
    const std::uint8_t check = Checksum(answer);
    answer.push_back(check);
    return answer;
}

namespace {

// The data length of a command whose data has a fixed length; std::nullopt for one whose length
// depends on its data, and for an unknown command (told apart by KnownCommand).
std::optional<std::size_t> FixedDataLength(std::uint8_t command) {
    switch (command) {
        case '0':
        case '7':
        case '5':
        case '6':
        case '8':
        case 0x13:
        case 0x83:
        case 0x81:
        case 0x80:
        case '@':
        case 'C':
        case 'D':
        case 'E':
        case 'S':
        case 'P':
        case 'X':
        case 'R':
        case 'Q':
        case 'e':
        case 'U':
        case 'T':
        case 'f': return 0;
        case '2':
        case '4': return 2;
        case '3': return 5;
        case 0x06: return 5;
        // Form texts come before the 5-byte amount, at the offsets Pay reads.
        case 0x07: return 16 + 5;
        case 0x08: return 10 + 21 + 5;
        case 'h':
        case 'i': return 5 + 24 + 24;
        case 'B':
        case 'F': return 4;
        case 'A': return 6;
        case 0x11: return 3;
        case 0x10: return 4;
        case 0x16: return 2;
        case 0x17: return 1;
        case 0x14: return 1;
        case 'Y': return 1;
        default: return std::nullopt;
    }
}

constexpr std::size_t kHead = 3;  // ESC, 'C', the command byte

// A frame whose length follows from a name length byte at data offset at, with fixed bytes before it.
FrameLength NamedLength(const Bytes& frame, std::size_t at) {
    // Returns More until the name length byte arrives. The total is then the head, the fixed
    // bytes, the length byte, the name and the check byte; for '9' (at 7) with a 4-byte name that
    // is 3+7+1+4+1 = 16.
    FrameLength length;
    if (frame.size() <= kHead + at) return length;
    const int name = NameLength(frame[kHead + at]);
    if (name < 0) {
        length.kind = FrameLength::Kind::Bad;
        length.why = "the name length byte is no BCD byte";
        return length;
    }
    length.kind = FrameLength::Kind::Whole;
    length.total = kHead + at + 1 + static_cast<std::size_t>(name) + 1;
    return length;
}

}  // namespace

// Returns More until the command byte is in. A fixed-length command is then Whole at once, e.g.
// '2' needs 3+2+1 = 6 bytes.
FrameLength LengthOf(const Bytes& frame) {
    FrameLength length;
    if (frame.size() < kHead) return length;
    const std::uint8_t command = frame[2];
    if (const auto fixed = FixedDataLength(command)) {
        length.kind = FrameLength::Kind::Whole;
        length.total = kHead + *fixed + 1;
        return length;
    }
    switch (command) {
        case '1': return NamedLength(frame, 12);
        case '9': return NamedLength(frame, 7);
        case 't':
            if (frame.size() <= kHead) return length;
            // Steps 1 and 3 carry the step byte and two zero bytes, 3+3+1 = 7 in all. Step 2 has
            // its name length byte at data offset 2.
            if (frame[kHead] == 0x01 || frame[kHead] == 0x03) {
                length.kind = FrameLength::Kind::Whole;
                length.total = kHead + 3 + 1;
                return length;
            }
            if (frame[kHead] == 0x02) return NamedLength(frame, 2);
            length.kind = FrameLength::Kind::Bad;
            length.why = "a name transfer step other than 1, 2 or 3";
            return length;
        default: length.kind = FrameLength::Kind::Unknown; return length;
    }
}

std::optional<std::size_t> DataAnswerLength(std::uint8_t command) {
    switch (command) {
        case 'S': return 8;
        case 'P':
        case 'X':
        case 'R': return 2;
        case 'Q': return 4;
        case 'e':
        case 'T':
        case 'Y': return 11;
        case 'U': return 14;
        case 'f': return 7;
        default: return std::nullopt;
    }
}

}  // namespace tpline

namespace {

// The answer as a fault damages it (the fault's stage already matched).
Bytes Damaged(const Bytes& answer, const TpLineFault& fault) {
    // body is the answer without its check byte. Kinds that rebuild it recompute the check, so
    // only the intended flaw shows. Delaying kinds fall to the default and pass the answer
    // unchanged.
    if (answer.empty()) return answer;
    Bytes body(answer.begin(), answer.end() - 1);
    switch (fault.kind) {
        case TpLineFault::Kind::Silent: return {};
        case TpLineFault::Kind::Nak: return {kNak};
        case TpLineFault::Kind::Enq: return {kEnq};
        case TpLineFault::Kind::Garbage: return fault.bytes;
        case TpLineFault::Kind::WrongCheck: {
            Bytes out = answer;
            ++out.back();
            return out;
        }
        // Flips the low bit of the echoed command byte, so '0' (0x30) comes back as 0x31.
        case TpLineFault::Kind::WrongEcho: body[0] ^= 0x01; return Checked(body);
        case TpLineFault::Kind::WrongLength:
            // Shortening stops at one body byte, so the echo byte always stays.
            if (fault.lengthDelta < 0 && body.size() > 1) body.pop_back();
            else if (fault.lengthDelta > 0) body.push_back(0x00);
            return Checked(body);
        default: return answer;
    }
}

const char* FaultName(TpLineFault::Kind kind) {
    switch (kind) {
        case TpLineFault::Kind::Refuse: return "refused";
        case TpLineFault::Kind::NotReady: return "not ready";
        case TpLineFault::Kind::Silent: return "silent";
        case TpLineFault::Kind::Nak: return "NAK";
        case TpLineFault::Kind::Enq: return "ENQ";
        case TpLineFault::Kind::Garbage: return "garbage";
        case TpLineFault::Kind::WrongCheck: return "wrong check byte";
        case TpLineFault::Kind::WrongEcho: return "wrong echo";
        case TpLineFault::Kind::WrongLength: return "wrong length";
        case TpLineFault::Kind::Late: return "late";
        case TpLineFault::Kind::Held: return "held";
    }
    return "?";
}

// Late and Held send the answer later rather than changing its bytes.
bool Delays(TpLineFault::Kind kind) { return kind == TpLineFault::Kind::Late || kind == TpLineFault::Kind::Held; }

void AddNote(std::string& note, const std::string& more) {
    if (!note.empty()) note += "; ";
    note += more;
}

}  // namespace

// All bytes are taken under the lock. Stray bytes left at the end of the call become one recorded
// entry. Waiters on m_recorded are woken only after the lock is released.
Bytes TpLineSimulator::Feed(const Bytes& in) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        // The host spoke before a held answer went out: it gave up waiting for it.
        if (!in.empty()) m_held.clear();
        for (const std::uint8_t b : in) Take(b, out);
        FlushStray();
        // Through the line's faults before the frames show, so that a fault changed once a frame was
        // seen does not reach that frame's answer.
        out = m_line.Pass(std::move(out));
    }
    m_recorded.notify_all();
    return out;
}

void TpLineSimulator::ResetLine() {
    {
        std::lock_guard lock(m_mutex);
        // A frame left half read is recorded as broken. Skipping also stops, so the next bytes are
        // read fresh.
        if (!m_frame.empty()) Broken("cut short: the line was opened again");
        FlushStray();
        m_skipping = false;
        m_held.clear();
    }
    m_recorded.notify_all();
}

std::optional<std::chrono::milliseconds> TpLineSimulator::QuietGapDue() const {
    std::lock_guard lock(m_mutex);
    // Only a Late answer has a quiet-gap delay; a Held one waits for release and never comes out
    // here.
    if (m_held.empty() || m_heldForRelease) return std::nullopt;
    return m_heldDelay;
}

Bytes TpLineSimulator::QuietGapPassed() {
    std::lock_guard lock(m_mutex);
    if (m_heldForRelease) return {};
    // The held bytes pass the line's faults only now, when they are finally sent.
    return m_line.Pass(std::exchange(m_held, {}));
}

bool TpLineSimulator::Holding() const {
    std::lock_guard lock(m_mutex);
    return !m_held.empty();
}

// Outside a frame, bytes other than ESC gather as stray, and ESC followed by 'C' opens a frame.
// After a broken frame, the bytes up to the next ESC gather as stray and are noted as after a
// broken frame.
void TpLineSimulator::Take(std::uint8_t byte, Bytes& out) {
    if (m_frame.empty()) {
        if (byte == kEsc) m_frame.push_back(byte);
        else m_stray.push_back(byte);
        return;
    }
    if (m_frame.size() == 1) {
        if (byte == kFrameC) {
            FlushStray();
            m_skipping = false;
            m_frame.push_back(byte);
            return;
        }
        // ESC without 'C' opens no frame.
        m_frame.clear();
        m_stray.push_back(kEsc);
        // The byte after a lone ESC is taken again as a fresh byte, so ESC ESC 'C' still opens a
        // frame.
        Take(byte, out);
        return;
    }
    m_frame.push_back(byte);
    const FrameLength length = LengthOf(m_frame);
    switch (length.kind) {
        case FrameLength::Kind::More: return;
        case FrameLength::Kind::Whole:
            // Reading goes on until the frame reaches the total that LengthOf gives.
            if (m_frame.size() == length.total) EndFrame(out);
            return;
        case FrameLength::Kind::Unknown:
            // The frame is dropped, and skipping makes the bytes up to the next ESC be recorded as
            // stray after a broken frame.
            Broken("unknown command: ignored, with what follows up to the next ESC");
            m_skipping = true;
            return;
        case FrameLength::Kind::Bad:
            Broken(std::string(length.why) + ": ignored, with what follows up to the next ESC");
            m_skipping = true;
            return;
    }
}

void TpLineSimulator::Broken(const std::string& note) {
    TpLineFrame f;
    f.kind = TpLineFrame::Kind::Broken;
    f.raw = std::exchange(m_frame, {});
    // The command and any data are kept only once the command byte has arrived.
    if (f.raw.size() > 2) {
        f.command = f.raw[2];
        f.data.assign(f.raw.begin() + 3, f.raw.end());
    }
    f.note = note;
    Record(std::move(f));
}

void TpLineSimulator::FlushStray() {
    if (m_stray.empty()) return;
    TpLineFrame f;
    f.kind = TpLineFrame::Kind::Stray;
    f.raw = std::exchange(m_stray, {});
    f.data = f.raw;
    f.note = m_skipping ? "after a broken frame: ignored" : "outside a frame: ignored";
    Record(std::move(f));
}

void TpLineSimulator::Record(TpLineFrame&& frame) { m_frames.Add(std::move(frame)); }

void TpLineSimulator::EndFrame(Bytes& out) {
    TpLineFrame f;
    f.raw = std::exchange(m_frame, {});
    f.command = f.raw[2];
    f.data.assign(f.raw.begin() + 3, f.raw.end() - 1);
    const Bytes body(f.raw.begin(), f.raw.end() - 1);
    f.checkOk = Checksum(body) == f.raw.back();
    // A frame with a wrong check byte gets no answer at all.
    if (!f.checkOk) {
        f.note = "wrong check byte: ignored";
        Record(std::move(f));
        return;
    }
    const std::uint8_t command = f.command;
    const std::optional<TpLineFault> ackFault = TakeFault(command, TpLineStage::Ack);
    if (ackFault) {
        using K = TpLineFault::Kind;
        switch (ackFault->kind) {
            case K::Refuse:
            case K::NotReady: {
                // Refuse and NotReady answer with a status and do not carry out the command.
                f.status = ackFault->kind == K::Refuse ? ackFault->status : kNotReady;
                // A Refuse fault with status 0 falls back to kRefused, so the answer still shows a
                // refusal.
                if (f.status == 0) f.status = kRefused;
                f.answer = Checked({command, f.status});
                out.insert(out.end(), f.answer.begin(), f.answer.end());
                f.note = std::string("fault: ") + FaultName(ackFault->kind);
                Record(std::move(f));
                return;
            }
            case K::Silent:
            case K::Nak:
            case K::Enq: {
                // Silent, Nak and Enq send a damaged acknowledgement, and the command is not
                // carried out.
                const Bytes ack = Checked({command, 0});
                const Bytes sent = Damaged(ack, *ackFault);
                out.insert(out.end(), sent.begin(), sent.end());
                f.note = std::string("fault: ") + FaultName(ackFault->kind) + ", not carried out";
                Record(std::move(f));
                return;
            }
            default: break;
        }
    }
    Bytes data;
    const std::string why = Execute(command, f.data, data);
    f.accepted = why.empty();
    f.status = f.accepted ? 0 : kRefused;
    f.note = why;
    const Bytes ack = Checked({command, f.status});
    Bytes answer;
    // Only an accepted query gets a data answer after the acknowledgement; a refused one gets the
    // acknowledgement alone.
    if (f.accepted && DataAnswerLength(command)) answer = Checked(data);
    // f.answer records the undamaged answer, even when faults change what goes out.
    f.answer = ack;
    f.answer.insert(f.answer.end(), answer.begin(), answer.end());

    Bytes ackOut = ack;
    if (ackFault) {
        AddNote(f.note, std::string("fault: ") + FaultName(ackFault->kind));
        if (!Delays(ackFault->kind)) ackOut = Damaged(ack, *ackFault);
    }
    std::optional<TpLineFault> dataFault;
    // A data fault is drawn only when there is data. Its after countdown therefore counts only
    // accepted queries.
    if (!answer.empty()) dataFault = TakeFault(command, TpLineStage::Data);
    Bytes dataOut = answer;
    if (dataFault) {
        AddNote(f.note, std::string("fault in the data: ") + FaultName(dataFault->kind));
        if (!Delays(dataFault->kind)) dataOut = Damaged(answer, *dataFault);
    }
    // A delayed acknowledgement holds the data back with it. Otherwise the acknowledgement goes
    // out now, and only the data may be held.
    if (ackFault && Delays(ackFault->kind)) {
        m_held = ackOut;
        m_held.insert(m_held.end(), dataOut.begin(), dataOut.end());
        m_heldDelay = ackFault->delay;
        m_heldForRelease = ackFault->kind == TpLineFault::Kind::Held;
    } else {
        out.insert(out.end(), ackOut.begin(), ackOut.end());
        if (dataFault && Delays(dataFault->kind)) {
            m_held = dataOut;
            m_heldDelay = dataFault->delay;
            m_heldForRelease = dataFault->kind == TpLineFault::Kind::Held;
        } else {
            out.insert(out.end(), dataOut.begin(), dataOut.end());
        }
    }
    Record(std::move(f));
}

// Among faults for this command and stage, each one with after above 0 counts down by one. The
// first one already at 0 strikes and loses one of its times, and it is removed when that reaches
// 0; times 0 never runs out. For example, after 2 and times 1 strikes the third matching frame and
// is then removed.
std::optional<TpLineFault> TpLineSimulator::TakeFault(std::uint8_t command, TpLineStage stage) {
    std::optional<TpLineFault> struck;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (it->command != command || it->fault.stage != stage) {
            ++it;
            continue;
        }
        // Every waiting fault counts this command, also when an earlier one strikes it.
        if (it->fault.after > 0) {
            --it->fault.after;
            ++it;
            continue;
        }
        if (struck) {
            ++it;
            continue;
        }
        struck = it->fault;
        if (it->fault.times > 0 && --it->fault.times == 0) it = m_faults.erase(it);
        else ++it;
    }
    return struck;
}

}  // namespace sim
