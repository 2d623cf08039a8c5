// The line of the simulated Orhmet printer: splitting the stream into frames and stray bytes, the
// dialogue of a command (acknowledgement, data frame, completion) and the faults scripted for it.
#include <utility>

#include "sim/orhmet/orhmet_internal.h"
#include "sim/orhmet/orhmet_simulator.h"

namespace sim {

using namespace orhmet;

namespace {

// A command code is two such bytes, each an uppercase letter or a digit.
bool IsCommandByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Commands whose data comes in a frame of its own after the acknowledgement.
bool TakesData(const std::string& code) { return code == "P2" || code == "P3"; }

}  // namespace

// All bytes of one call are taken under m_mutex, and stray bytes left at the end are recorded
// before the lock is dropped. A waiter woken by m_recorded therefore sees every frame of this
// chunk. The answers of all its frames are joined in out and passed through m_line before they are
// returned.
Bytes OrhmetSimulator::Feed(const Bytes& in) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        for (const std::uint8_t b : in) Take(b, out);
        FlushStray();
    }
    m_recorded.notify_all();
    return m_line.Pass(std::move(out));
}

// A frame still open is kept as Broken, and a command waiting for its data is forgotten. The first
// data frame after the line opens again is then not taken as the data of an earlier P2 or P3.
void OrhmetSimulator::ResetLine() {
    {
        std::lock_guard lock(m_mutex);
        if (m_inFrame) {
            OrhmetFrame f;
            f.kind = OrhmetFrame::Kind::Broken;
            f.raw = m_frame;
            f.data.assign(m_frame.begin() + 1, m_frame.end());
            f.note = "cut short: the line was opened again";
            Record(std::move(f));
        }
        FlushStray();
        m_inFrame = false;
        m_frame.clear();
        m_overlong = false;
        m_awaiting.clear();
    }
    m_recorded.notify_all();
}

// Handles one byte at a time. Outside a frame every byte but STX collects as stray, and STX
// records those first so they show ahead of the frame. Inside a frame, STX starts it over and ETX
// ends it.
void OrhmetSimulator::Take(std::uint8_t byte, Bytes& out) {
    if (!m_inFrame) {
        if (byte != kStx) {
            m_stray.push_back(byte);
            return;
        }
        FlushStray();
        m_inFrame = true;
        m_overlong = false;
        m_frame.assign(1, kStx);
        return;
    }
    if (byte == kStx) {
        // The host started over: what came so far is no frame.
        OrhmetFrame f;
        f.kind = OrhmetFrame::Kind::Broken;
        f.raw = m_frame;
        f.data.assign(m_frame.begin() + 1, m_frame.end());
        f.note = "cut short by STX";
        Record(std::move(f));
        m_overlong = false;
        m_frame.assign(1, kStx);
        return;
    }
    if (byte == kEtx) {
        m_frame.push_back(byte);
        EndFrame(out);
        m_inFrame = false;
        m_frame.clear();
        return;
    }
    // Bytes beyond the limit are counted out, not kept.
    if (m_frame.size() > kMaxFrame) {
        // m_frame holds STX plus at most kMaxFrame body bytes. Later bytes only set m_overlong,
        // which makes the frame data that is refused when ETX comes.
        m_overlong = true;
        return;
    }
    m_frame.push_back(byte);
}

void OrhmetSimulator::FlushStray() {
    if (m_stray.empty()) return;
    OrhmetFrame f;
    f.kind = OrhmetFrame::Kind::Stray;
    f.raw = std::move(m_stray);
    f.data.assign(f.raw.begin(), f.raw.end());
    f.note = "outside a frame: ignored";
    // The moved-from vector is cleared so the next stray bytes start a record of their own.
    m_stray.clear();
    Record(std::move(f));
}

// The body is the frame without STX and ETX. A body of exactly two bytes within the limit is a
// command; any other length, empty included, is data. f.answer is the slice of out this frame
// added, so each record shows only its own answers even when a chunk holds several frames.
void OrhmetSimulator::EndFrame(Bytes& out) {
    OrhmetFrame f;
    f.raw = m_frame;
    f.data.assign(m_frame.begin() + 1, m_frame.end() - 1);
    if (m_overlong) f.note = "longer than " + std::to_string(kMaxFrame) + " bytes; ";
    const std::size_t before = out.size();
    if (f.data.size() == 2 && !m_overlong) {
        // A command that comes while P2 or P3 still waits for data clears that wait and notes it.
        if (!m_awaiting.empty()) f.note = "the data of " + std::exchange(m_awaiting, {}) + " never came; ";
        f.kind = OrhmetFrame::Kind::Command;
        OnCommand(f, out);
    } else {
        f.kind = OrhmetFrame::Kind::Data;
        OnData(f, out);
    }
    f.answer.assign(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    Record(std::move(f));
}

// Steps in order: code check, acknowledgement fault, state check, then I1. P2 and P3 then wait for
// their data frame; other commands go on with the completion fault, Execute, D1 and any trailing
// frame. Example: PA answers STX I1 ETX, STX D1 ETX, then the framed total.
void OrhmetSimulator::OnCommand(OrhmetFrame& f, Bytes& out) {
    f.code = f.data;
    if (!IsCommandByte(f.code[0]) || !IsCommandByte(f.code[1])) {
        f.note += "no command: two letters or digits expected";
        Answer(out, "E1", std::nullopt);
        return;
    }
    const std::optional<OrhmetFault> ack = TakeFault(f.code, OrhmetStage::Ack);
    if (ack && ack->kind == OrhmetFault::Kind::Refuse) {
        f.note += "refused on request";
        Answer(out, ack->answer, std::nullopt);
        return;
    }
    if (ack && ack->kind == OrhmetFault::Kind::Withhold) {
        f.note += "left unanswered on request";
        return;
    }
    const std::string reason = Allowed(f.code);
    if (!reason.empty()) {
        f.note += reason;
        Answer(out, "E1", std::nullopt);
        return;
    }
    f.accepted = true;
    // Refuse and Withhold returned above, so an acknowledgement fault that reaches here breaks the
    // I1 frame.
    Answer(out, "I1", ack);
    if (ack) f.note += "acknowledgement broken on request; ";
    if (TakesData(f.code)) {
        m_awaiting = f.code;
        return;
    }
    const std::optional<OrhmetFault> done = TakeFault(f.code, OrhmetStage::Done);
    if (done && done->kind == OrhmetFault::Kind::Refuse) {
        f.note += "not carried out: refused on request";
        Answer(out, done->answer, std::nullopt);
        return;
    }
    Bytes before;
    Bytes after;
    const std::string failed = Execute(f.code, {}, before, after);
    // The before frame goes out even when Execute fails, ahead of E1.
    out.insert(out.end(), before.begin(), before.end());
    if (!failed.empty()) {
        f.note += "not carried out: " + failed;
        Answer(out, "E1", std::nullopt);
        return;
    }
    if (done && done->kind == OrhmetFault::Kind::Withhold) {
        f.note += "completion left out on request";
        return;
    }
    if (done) f.note += "completion broken on request";
    Answer(out, "D1", done);
    out.insert(out.end(), after.begin(), after.end());
}

void OrhmetSimulator::OnData(OrhmetFrame& f, Bytes& out) {
    f.code = std::exchange(m_awaiting, {});
    if (f.code.empty()) {
        f.note += "no command waits for data";
        Answer(out, "E1", std::nullopt);
        return;
    }
    const std::optional<OrhmetFault> done = TakeFault(f.code, OrhmetStage::Done);
    if (done && done->kind == OrhmetFault::Kind::Refuse) {
        f.note += "not carried out: refused on request";
        Answer(out, done->answer, std::nullopt);
        return;
    }
    Bytes before;
    Bytes after;
    // An overlong data frame is refused without running the command, since its body lost the bytes
    // beyond kMaxFrame.
    const std::string failed =
        m_overlong ? std::string("the data is too long") : Execute(f.code, f.data, before, after);
    if (!failed.empty()) {
        f.note += failed;
        Answer(out, "E1", std::nullopt);
        return;
    }
    f.accepted = true;
    out.insert(out.end(), before.begin(), before.end());
    if (done && done->kind == OrhmetFault::Kind::Withhold) {
        f.note += "completion left out on request";
        return;
    }
    if (done) f.note += "completion broken on request";
    Answer(out, "D1", done);
    out.insert(out.end(), after.begin(), after.end());
}

// For I1 the frame is normally STX 'I' '1' ETX. NoEtx sends STX 'I' '1' 'x', Short sends STX ETX,
// and NoStx sends 'I' '1' ETX; a fault of another kind leaves the frame whole.
void OrhmetSimulator::Answer(Bytes& out, const std::string& twoBytes, const std::optional<OrhmetFault>& fault) const {
    Bytes frame = Framed(twoBytes);
    if (fault && fault->kind == OrhmetFault::Kind::Broken) {
        switch (fault->broken) {
            case OrhmetFault::Broken::NoEtx: frame.back() = 'x'; break;
            case OrhmetFault::Broken::Short: frame = {kStx, kEtx}; break;
            case OrhmetFault::Broken::NoStx: frame.erase(frame.begin()); break;
        }
    }
    out.insert(out.end(), frame.begin(), frame.end());
}

// Returns the first fault for this code and stage. A positive times counts down and the fault is
// removed at zero, while times of zero or less keeps it firing on every match. The copy is taken
// before erase, which invalidates the iterator.
std::optional<OrhmetFault> OrhmetSimulator::TakeFault(const std::string& code, OrhmetStage stage) {
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->code != code || it->fault.stage != stage) continue;
        const OrhmetFault fault = it->fault;
        if (it->fault.times > 0 && --it->fault.times == 0) m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

void OrhmetSimulator::Record(OrhmetFrame&& frame) { m_frames.Add(std::move(frame)); }

}  // namespace sim
