// The simulated terminal's line: bytes into frames, a readable frame into an answer, the faults its
// answers can show, and serving on a loopback address and a pseudo-terminal. What the messages do
// to the terminal's state is in eservice_terminal.cpp.
#include "sim/eservice/eservice_simulator.h"

#include <arpa/inet.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "sim/served_device.h"

namespace sim {

namespace {

// The three control bytes of a frame. STX opens it, ETX closes it, and FS follows the two type
// digits and separates one field from the next.
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kFs = 0x1C;

std::string Hex(std::uint8_t b) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

const char* LineName(EServiceLine line) {
    switch (line) {
        case EServiceLine::kTcp: return "tcp";
        case EServiceLine::kPty: return "pty";
        case EServiceLine::kDirect: break;
    }
    return "direct";
}

// The check byte a frame should end with: the XOR of every byte after the STX through the ETX.
std::uint8_t FrameCheck(const Bytes& frame) {
    std::uint8_t check = 0;
    // Starts at index 1 to skip the STX and stops before the last byte, so the ETX is included and
    // the check byte is not. Example: for STX '0' '1' FS ETX c the result is 0x30^0x31^0x1C^0x03 =
    // 0x1E. A frame shorter than three bytes gives 0.
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) check ^= frame[i];
    return check;
}

// Why a pseudo-terminal's settings are not 115200 8N1 ("" when they are, or cannot be read).
std::string LineSettingsNote(int fd) {
    termios t{};
    // A negative handle or unreadable settings give no note, so in those cases nothing is reported
    // about the line.
    if (fd < 0 || tcgetattr(fd, &t) != 0) return {};
    std::string wrong;
    // Each mismatch adds a word with a leading space, so the note reads, for example, "line not
    // set to 115200 8N1: speed parity".
    if (cfgetospeed(&t) != B115200 || cfgetispeed(&t) != B115200) wrong += " speed";
    if ((t.c_cflag & CSIZE) != CS8) wrong += " data bits";
    if (t.c_cflag & PARENB) wrong += " parity";
    if (t.c_cflag & CSTOPB) wrong += " stop bits";
    return wrong.empty() ? std::string() : "line not set to 115200 8N1:" + wrong;
}

}  // namespace

// XORs every byte given, with none skipped, unlike FrameCheck. An empty input gives 0.
std::uint8_t EServiceCheck(const Bytes& bytes) {
    std::uint8_t check = 0;
    for (const std::uint8_t b : bytes) check ^= b;
    return check;
}

Bytes EServiceFramed(int type, const std::vector<std::string>& fields) {
    // Only the last two decimal digits of the type are written: 7 becomes "07" and 123 becomes
    // "23". Example: type 20 with fields {"A","B"} gives STX '2' '0' FS 'A' FS 'B' ETX check.
    Bytes frame{kStx, static_cast<std::uint8_t>('0' + type / 10 % 10), static_cast<std::uint8_t>('0' + type % 10), kFs};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The FS goes only between fields. An empty field still gets its separator, and no fields
        // at all leaves just the FS after the type.
        if (i) frame.push_back(kFs);
        frame.insert(frame.end(), fields[i].begin(), fields[i].end());
    }
    frame.push_back(kEtx);
    frame.push_back(0);  // the check byte's place, so that FrameCheck covers the ETX
    frame.back() = FrameCheck(frame);
    return frame;
}

// Builds the report line from the line name, then the type and bracketed fields or the unreadable
// size, then the result code, the state when it is not negative, and the note. "(answer lost)"
// marks an answered frame whose recorded answer came out empty, as after the silence fault.
std::string DescribeFrame(const EServiceFrame& frame) {
    std::string line = std::string(LineName(frame.line)) + " ";
    if (frame.type < 0) {
        line += "unreadable frame (" + std::to_string(frame.raw.size()) + " bytes)";
    } else {
        char type[16];
        std::snprintf(type, sizeof type, "%02d", frame.type);
        line += type;
        for (const std::string& field : frame.fields) line += " [" + field + "]";
    }
    if (frame.answered) line += " -> " + frame.resultCode;
    if (frame.state >= 0) line += " state " + std::to_string(frame.state);
    if (!frame.note.empty()) line += " (" + frame.note + ")";
    if (frame.answered && frame.answer.empty()) line += " (answer lost)";
    return line;
}

// The state of one line. lex is Idle while waiting for STX, Frame while gathering up to ETX, Check
// while expecting the check byte, and Overlong or OverlongCheck while skipping the rest of a
// dropped frame. frame holds the bytes gathered so far.
struct EServiceSimulator::LineState {
    explicit LineState(EServiceLine line) : id(line) {}
    enum class Lex { Idle, Frame, Check, Overlong, OverlongCheck };
    const EServiceLine id;
    Lex lex = Lex::Idle;
    Bytes frame;
    Bytes piece;  // the rest of an answer sent in pieces
};

// One serving line: the terminal seen as a stream device of that line.
struct EServiceSimulator::Served : StreamDevice {
    Served(EServiceSimulator& terminal, EServiceLine on) : sim(terminal), line(on) {}
    // Stops the device in the destructor body, before any member is destroyed, because the device
    // was started with a reference to this object.
    ~Served() override { device.Stop(); }
    Bytes Feed(const Bytes& in) override { return sim.FeedOn(line, in, LineSettingsNote(slave.Get())); }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetOn(line); }
    std::optional<std::chrono::milliseconds> QuietGap() override { return sim.GapDue(line); }
    Bytes Quiet() override { return sim.TakePiece(line); }
    // FramesSince moves the cursor past every new frame. Frames of other lines are skipped here,
    // but they are still passed over and are not reported later.
    std::vector<std::string> TakeReport() override {
        std::vector<std::string> lines;
        for (const EServiceFrame& frame : sim.FramesSince(cursor))
            if (frame.line == line) lines.push_back(DescribeFrame(frame));
        return lines;
    }

    EServiceSimulator& sim;
    EServiceLine line;
    UniqueFd slave;  // a second handle on the pseudo-terminal's slave, to read its line settings
    std::uint64_t cursor = 0;
    ServedDevice device;
};

// State for all three lines is made up front because FeedOn, ResetOn, GapDue and TakePiece look
// lines up with at(), which throws for a line that has no state.
EServiceSimulator::EServiceSimulator() {
    for (const EServiceLine line : {EServiceLine::kDirect, EServiceLine::kTcp, EServiceLine::kPty})
        m_lines[line] = std::make_unique<LineState>(line);
}

EServiceSimulator::~EServiceSimulator() { Stop(); }

void EServiceSimulator::SetPauseHook(DelayWait hook) { m_pauseHook = std::move(hook); }

void EServiceSimulator::SetReport(PrintLine report) {
    std::lock_guard lock(m_reportMutex);
    m_report = std::move(report);
}

// On any failure, error is filled by the failing call and nothing is added to m_served. A second
// successful call adds another tcp line, and TcpPort reports only the first one.
bool EServiceSimulator::StartTcp(std::string& error, const std::string& address, int port) {
    auto listener = ListenLoopback(port, error, address);
    if (!listener) return false;
    auto served = std::make_unique<Served>(*this, EServiceLine::kTcp);
    // Starting the cursor at the present count keeps frames recorded before serving out of this
    // line's report.
    served->cursor = FrameCount();
    // Reads m_report under its own mutex at each call, so a later SetReport takes effect and
    // reports never overlap with SetReport.
    const PrintLine print = [this](const std::string& line) {
        std::lock_guard lock(m_reportMutex);
        if (m_report) m_report(line);
    };
    if (!served->device.Start(std::move(*listener), *served, error, m_pauseHook, print)) return false;
    m_served.push_back(std::move(served));
    return true;
}

bool EServiceSimulator::StartPty(std::string& error) {
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this, EServiceLine::kPty);
    // A duplicate of the slave handle is kept so LineSettingsNote can still read the settings
    // after the pty itself has been moved into the device.
    served->slave.Reset(dup(pty->slave.Get()));
    served->cursor = FrameCount();
    const PrintLine print = [this](const std::string& line) {
        std::lock_guard lock(m_reportMutex);
        if (m_report) m_report(line);
    };
    if (!served->device.Start(std::move(*pty), *served, error, m_pauseHook, print)) return false;
    m_served.push_back(std::move(served));
    return true;
}

// Destroying each Served stops its device.
void EServiceSimulator::Stop() { m_served.clear(); }

// Returns 0 when no tcp line is being served.
int EServiceSimulator::TcpPort() const {
    for (const auto& served : m_served)
        if (served->line == EServiceLine::kTcp) return served->device.TcpPort();
    return 0;
}

std::string EServiceSimulator::PtyPath() const {
    for (const auto& served : m_served)
        if (served->line == EServiceLine::kPty) return served->device.PtyPath();
    return {};
}

Bytes EServiceSimulator::Feed(const Bytes& in) { return FeedOn(EServiceLine::kDirect, in); }

void EServiceSimulator::ResetLine() { ResetOn(EServiceLine::kDirect); }

std::optional<std::chrono::milliseconds> EServiceSimulator::QuietGapDue() { return GapDue(EServiceLine::kDirect); }

Bytes EServiceSimulator::QuietGapPassed() { return TakePiece(EServiceLine::kDirect); }

// Answers to several frames in one input come back together. The notify happens after the lock is
// released so that WaitForFrames rechecks the count.
Bytes EServiceSimulator::FeedOn(EServiceLine on, const Bytes& in, const std::string& lineNote) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        LineState& line = *m_lines.at(on);
        // The rest of an earlier answer goes out before anything newer.
        out = std::exchange(line.piece, {});
        for (const std::uint8_t b : in) Take(line, b, out, lineNote);
    }
    m_changed.notify_all();
    return out;
}

// Drops the partial frame and any pending piece. Recorded frames and the stray count are kept.
void EServiceSimulator::ResetOn(EServiceLine on) {
    std::lock_guard lock(m_mutex);
    LineState& line = *m_lines.at(on);
    line.lex = LineState::Lex::Idle;
    line.frame.clear();
    line.piece.clear();
}

std::optional<std::chrono::milliseconds> EServiceSimulator::GapDue(EServiceLine on) {
    std::lock_guard lock(m_mutex);
    // A gap is asked for only while a piece is waiting.
    if (m_lines.at(on)->piece.empty()) return std::nullopt;
    return kPieceGap;
}

Bytes EServiceSimulator::TakePiece(EServiceLine on) {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_lines.at(on)->piece, {});
}

void EServiceSimulator::Drop(LineState& line, const std::string& why) {
    EServiceFrame frame;
    frame.line = line.id;
    frame.raw = std::move(line.frame);
    frame.note = why;
    // Clears line.frame explicitly, because after a move its contents are only valid, not
    // guaranteed to be empty.
    line.frame.clear();
    Record(std::move(frame));
}

void EServiceSimulator::Take(LineState& line, std::uint8_t byte, Bytes& out, const std::string& lineNote) {
    using Lex = LineState::Lex;
    // Idle counts every non-STX byte as stray. Frame gathers bytes until ETX. Check takes any next
    // byte as the check byte and ends the frame.
    switch (line.lex) {
        case Lex::Idle:
            if (byte == kStx) {
                line.frame = {kStx};
                line.lex = Lex::Frame;
            } else {
                ++m_stray;
            }
            return;
        case Lex::Frame:
            if (byte == kStx) {
                // The partial frame is recorded as dropped, and this STX opens the next frame. lex
                // stays at Frame.
                Drop(line, "STX inside the frame: a new frame starts");
                line.frame = {kStx};
                return;
            }
            line.frame.push_back(byte);
            if (byte == kEtx) {
                line.lex = Lex::Check;
            } else if (line.frame.size() > kMaxFrame) {
                Drop(line, "longer than " + std::to_string(kMaxFrame) + " bytes before its ETX");
                line.lex = Lex::Overlong;
            }
            return;
        case Lex::Check:
            line.frame.push_back(byte);
            line.lex = Lex::Idle;
            EndFrame(line, out, lineNote);
            return;
        case Lex::Overlong:
            // The rest of a frame already dropped, through its ETX and check byte; an STX starts anew.
            if (byte == kStx) {
                line.frame = {kStx};
                line.lex = Lex::Frame;
            } else if (byte == kEtx) {
                line.lex = Lex::OverlongCheck;
            }
            return;
        // The byte after the ETX of a dropped frame is swallowed as its check byte, whatever it
        // is, even an STX.
        case Lex::OverlongCheck: line.lex = Lex::Idle; return;
    }
}

void EServiceSimulator::EndFrame(LineState& line, Bytes& out, const std::string& lineNote) {
    EServiceFrame frame;
    frame.line = line.id;
    frame.raw = std::move(line.frame);
    line.frame.clear();
    // raw holds at least STX, ETX and the check byte. The body can be empty, and that fails the
    // type test below.
    const Bytes& raw = frame.raw;
    const std::uint8_t expected = FrameCheck(raw);
    frame.checkOk = raw.back() == expected;
    // The body: between the STX and the ETX.
    const Bytes body(raw.begin() + 1, raw.end() - 2);
    auto digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    // Only the first failing test is noted, in this order: line settings, check byte, type header,
    // field bytes. A frame with a note is recorded unanswered.
    if (!lineNote.empty()) {
        frame.note = lineNote;
    } else if (!frame.checkOk) {
        frame.note = "check " + Hex(raw.back()) + ", expected " + Hex(expected);
    } else if (body.size() < 3 || !digit(body[0]) || !digit(body[1]) || body[2] != kFs) {
        frame.note = "no type of two decimal digits and FS";
    } else if (std::any_of(body.begin() + 3, body.end(),
                           [](std::uint8_t b) { return (b < 0x20 && b != kFs) || b >= 0x7F; })) {
        frame.note = "control or 8-bit bytes among the fields";
    }
    if (!frame.note.empty()) {
        Record(std::move(frame));
        return;
    }
    // Example: body "07" FS gives type 7.
    frame.type = (body[0] - '0') * 10 + (body[1] - '0');
    std::string field;
    // Splitting on FS always yields at least one field. "20" FS "a" FS gives {"a", ""}, and a
    // header alone gives {""}.
    for (std::size_t i = 3; i < body.size(); ++i) {
        if (body[i] == kFs) {
            frame.fields.push_back(std::move(field));
            field.clear();
        } else {
            field += static_cast<char>(body[i]);
        }
    }
    frame.fields.push_back(std::move(field));

    const std::vector<std::string> answerFields = Execute(frame);
    frame.answered = true;
    // front() requires Execute to return at least one field. That first field is taken as the
    // result code.
    frame.resultCode = answerFields.front();
    std::size_t split = 0;
    const Bytes spoiled = Spoil(frame.type, EServiceFramed(frame.type, answerFields), split);
    // tail is the number of bytes after the split point. Example: a 12-byte spoiled answer split
    // at 5 has a tail of 7. If the line faults pass all 12 bytes, 5 go out now and 7 are held as
    // the piece.
    const std::size_t tail = split ? spoiled.size() - split : 0;
    Bytes passed = m_line.Pass(spoiled);
    // The whole passed answer is recorded, including any piece held back.
    frame.answer = passed;
    if (tail && passed.size() > tail) {
        line.piece.assign(passed.end() - static_cast<std::ptrdiff_t>(tail), passed.end());
        passed.resize(passed.size() - tail);
    }
    out.insert(out.end(), passed.begin(), passed.end());
    Record(std::move(frame));
}

// Uses the first matching entry in the order added, and kAnyType matches every type. A positive
// after lets that many answers through unchanged first. times then counts down, and the entry is
// removed at zero unless it is kAlways.
Bytes EServiceSimulator::Spoil(int type, Bytes answer, std::size_t& split) {
    split = 0;
    const auto it = std::find_if(m_broken.begin(), m_broken.end(),
                                 [type](const Broken& b) { return b.type == kAnyType || b.type == type; });
    if (it == m_broken.end()) return answer;
    if (it->after > 0) {
        --it->after;
        return answer;
    }
    // The entry is copied before erase, because erasing invalidates it.
    const Broken broken = *it;
    if (it->times != kAlways && --it->times <= 0) m_broken.erase(it);
    // The answer is STX ... ETX check.
    auto recheck = [&answer] { answer.back() = FrameCheck(answer); };
    switch (broken.fault) {
        // Flipping the low bit of the check byte guarantees a mismatch.
        case EServiceFault::kWrongCheck: answer.back() ^= 0x01; break;
        case EServiceFault::kWrongType: {
            // A nonzero argument picks the wrong type. Otherwise type 20 becomes 21 and any other
            // type becomes 20.
            const int other = broken.argument ? broken.argument : (type == 20 ? 21 : 20);
            answer[1] = static_cast<std::uint8_t>('0' + other / 10 % 10);
            answer[2] = static_cast<std::uint8_t>('0' + other % 10);
            recheck();
            break;
        }
        case EServiceFault::kPieces: {
            // A positive argument is the length of the first piece, and otherwise all but the last
            // byte goes first. The cap leaves at least one byte for the tail. Example: a 10-byte
            // answer with argument 50 splits at 9.
            const std::size_t first =
                broken.argument > 0 ? static_cast<std::size_t>(broken.argument) : answer.size() - 1;
            split = std::min(first, answer.size() - 1);
            break;
        }
        case EServiceFault::kSilence: return {};
        case EServiceFault::kOverlong:
            // kMaxFrame+16 spaces go before the ETX so the body is past the limit, and the check
            // byte is recomputed to stay valid.
            answer.insert(answer.end() - 2, kMaxFrame + 16, static_cast<std::uint8_t>(' '));
            recheck();
            break;
        // Erases the ETX, so the check byte follows the fields directly.
        case EServiceFault::kNoEnd: answer.erase(answer.end() - 2); break;
        case EServiceFault::kRepeated: {
            // The split falls at the end of the first copy, so the duplicate is held back as the
            // piece.
            split = answer.size();
            const Bytes copy = answer;
            answer.insert(answer.end(), copy.begin(), copy.end());
            break;
        }
    }
    return answer;
}

// Called from Drop and EndFrame while FeedOn holds m_mutex.
void EServiceSimulator::Record(EServiceFrame&& frame) { m_frames.Add(std::move(frame)); }

std::vector<EServiceFrame> EServiceSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames.All();
}

std::vector<EServiceFrame> EServiceSimulator::FramesSince(std::uint64_t& cursor) const {
    std::lock_guard lock(m_mutex);
    return m_frames.Since(cursor);
}

std::uint64_t EServiceSimulator::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_frames.Count();
}

void EServiceSimulator::ClearFrames() {
    std::lock_guard lock(m_mutex);
    m_frames.Clear();
}

// Has one entry per recorded frame, including dropped or rejected frames whose type was never
// read.
std::vector<int> EServiceSimulator::Types() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> types;
    for (const EServiceFrame& frame : m_frames) types.push_back(frame.type);
    return types;
}

bool EServiceSimulator::WaitForFrames(std::uint64_t count, std::chrono::milliseconds guard) const {
    std::unique_lock lock(m_mutex);
    // True once the recorded count reaches count before guard runs out. FeedOn's notify wakes the
    // wait.
    return m_changed.wait_for(lock, guard, [&] { return m_frames.Count() >= count; });
}

// Counts bytes seen outside a frame on all lines together.
std::uint64_t EServiceSimulator::StrayBytes() const {
    std::lock_guard lock(m_mutex);
    return m_stray;
}

// The same faults object that each Served returns from Faults, so it applies to every line.
LineFaults& EServiceSimulator::Line() { return m_line; }

void EServiceSimulator::FailMessage(int type, const std::string& code, int times, int after) {
    std::lock_guard lock(m_mutex);
    // Any earlier failure for this type is replaced. A times of 0 only removes it.
    std::erase_if(m_failures, [type](const Failure& f) { return f.type == type; });
    if (times != 0) m_failures.push_back(Failure{type, code, times, after});
}

void EServiceSimulator::BreakAnswer(EServiceFault fault, int type, int times, int argument, int after) {
    std::lock_guard lock(m_mutex);
    // Entries are added, never replaced, so an earlier matching entry is used first. A times of 0
    // adds nothing.
    if (times != 0) m_broken.push_back(Broken{fault, type, times, argument, after});
}

void EServiceSimulator::ClearFaults() {
    {
        std::lock_guard lock(m_mutex);
        m_failures.clear();
        m_broken.clear();
    }
    // The line faults are cleared after m_mutex is released.
    m_line.Clear();
}

}  // namespace sim
