/*
 * Simulates a payment terminal for a POS under test: bytes arrive per line, serial lines go
 * through a byte-by-byte STX/ETX/LRC lexer and TCP lines through a two-byte length prefix, and
 * each complete body reaches TakeBody. TakeBody checks the acknowledgement state, applies the
 * acknowledgement faults, asks Execute for a reply and frames it through Send, which applies the
 * message faults and the line's faults. A started transaction copies the script into m_ahead, and
 * GapDue and TakeUnasked then release one step at a time when no ACK or answer is pending. All
 * protocol state sits behind m_mutex, and Served adapts each served line to the StreamDevice
 * callbacks. Frames, the wire log and violations are kept for tests to read.
 */
#include "sim/firstdata/firstdata_simulator.h"

#include <arpa/inet.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "sim/served_device.h"

namespace sim {

namespace {

// Control bytes of the serial framing; kStray is the byte that the kStrayByte fault puts in front
// of a terminal message.
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kStray = 0x55;

// Both TCP lines use the length prefix with no acknowledgements; the other two lines go through
// the serial lexer.
bool IsTcp(FirstDataLine line) { return line == FirstDataLine::kTcp || line == FirstDataLine::kDirectTcp; }

// kDirectSerial falls through to the final return, so every enumerator, and any out-of-range
// value, yields a name.
const char* LineName(FirstDataLine line) {
    switch (line) {
        case FirstDataLine::kTcp: return "tcp";
        case FirstDataLine::kPty: return "pty";
        case FirstDataLine::kDirectTcp: return "direct-tcp";
        case FirstDataLine::kDirectSerial: break;
    }
    return "direct-serial";
}

// Five characters hold "0x", two upper-case digits and the terminating NUL, e.g. 0x02 gives
// "0x02".
std::string Hex(std::uint8_t b) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

// Each byte becomes two upper-case hex digits, high nibble first, so the result is twice the
// input's length; "A" (0x41) gives "41".
std::string HexOf(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

// Zero-padded to at least four upper-case hex digits, e.g. 20 gives "0014" and 200 gives "00C8".
std::string Hex4(std::size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%04zX", n);
    return text;
}

// What the identification request's field 9 must be.
std::string ExpectedIdentification() {
    // Each item adds its tag, its value's length as four hex digits, then the value in hex; a
    // six-character value adds its tag, "0006" and twelve hex digits.
    const std::pair<const char*, std::string> items[] = {
        {"1C10", "Korvana Stelvo Depot"}, {"1C11", "8.60.8"}, {"1C12", "2021/05/27 15:38:00"}, {"1C19", "4.60.1"}};
    std::string values;
    for (const auto& [tag, value] : items) values += tag + Hex4(value.size()) + HexOf(value);
    return values;
}

// An empty string fails, and only ASCII '0' to '9' count as digits.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first and last bytes are skipped, since TakeBody has already checked that they are '|';
// empty fields are kept, so "|a||b|" gives "a", "" and "b", and "|||" gives two empty fields.
std::vector<std::string> SplitBody(const std::string& body) {
    // |a|b|c| -> a, b, c
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = 1; i + 1 < body.size(); ++i) {
        if (body[i] == '|') {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field += body[i];
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

// Returns the text between the first '|' and the next one, or everything after index 0 when there
// is no second '|'; "|2880100|" gives "2880100".
std::string CodeOf(const std::string& body) {
    const std::size_t end = body.find('|', 1);
    return body.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Why a pseudo-terminal's settings are not 19200 8N1 ("" when they are, or cannot be read).
std::string LineSettingsNote(int fd) {
    termios t{};
    // A negative descriptor or a failed tcgetattr gives an empty note, so such frames are accepted
    // as usual.
    if (fd < 0 || tcgetattr(fd, &t) != 0) return {};
    std::string wrong;
    if (cfgetospeed(&t) != B19200 || cfgetispeed(&t) != B19200) wrong += " speed";
    if ((t.c_cflag & CSIZE) != CS8) wrong += " data bits";
    if (t.c_cflag & PARENB) wrong += " parity";
    if (t.c_cflag & CSTOPB) wrong += " stop bits";
    // Each wrong setting is named, e.g. parity enabled at the right speed gives "line not set to
    // 19200 8N1: parity".
    return wrong.empty() ? std::string() : "line not set to 19200 8N1:" + wrong;
}

}  // namespace

// An empty input gives 0, and the order of the bytes does not change the result.
std::uint8_t FirstDataLrc(const Bytes& bytes) {
    std::uint8_t lrc = 0;
    for (const std::uint8_t b : bytes) lrc ^= b;
    return lrc;
}

// Layout is STX, body, ETX, LRC, so the frame is three bytes longer than the body; the LRC covers
// the body and the ETX, which are frame bytes 1 through size-2.
Bytes FirstDataSerialFrame(const std::string& body) {
    Bytes frame(body.size() + 3);
    frame[0] = kStx;
    std::copy(body.begin(), body.end(), frame.begin() + 1);
    frame[body.size() + 1] = kEtx;
    frame[body.size() + 2] = FirstDataLrc(Bytes(frame.begin() + 1, frame.end() - 1));
    return frame;
}

// The prefix counts the body only, high byte first; a 300-byte body gets 0x01 0x2C.
Bytes FirstDataTcpFrame(const std::string& body) {
    Bytes frame(body.size() + 2);
    frame[0] = static_cast<std::uint8_t>(body.size() >> 8 & 0xFF);
    frame[1] = static_cast<std::uint8_t>(body.size() & 0xFF);
    std::copy(body.begin(), body.end(), frame.begin() + 2);
    return frame;
}

std::string DescribeFrame(const FirstDataFrame& frame) {
    // Gives, e.g., "pty message [2840000] [0]" followed by the note in parentheses when one is
    // set.
    std::string line = std::string(LineName(frame.line)) + " " + frame.what;
    for (const std::string& field : frame.fields) line += " [" + field + "]";
    if (!frame.note.empty()) line += " (" + frame.note + ")";
    return line;
}

FirstDataStep FirstDataStep::Text(const std::string& text, int kind) {
    // Layout: code, empty field, text, empty field, kind, empty field; Text("X", 1) gives
    // "|2820010||X||1||", and only kind 1 marks a question.
    return {"|2820010||" + text + "||" + std::to_string(kind) + "||", kind == 1};
}
FirstDataStep FirstDataStep::MobileQuestion() { return Text("Czy uzyc platnosci mobilnej?", 1); }
FirstDataStep FirstDataStep::CardPrompt() { return {"|2820110|", false}; }
FirstDataStep FirstDataStep::HostConnection(const std::string& seconds) { return {"|2830110|" + seconds + "|", false}; }
FirstDataStep FirstDataStep::Result(const std::string& resultCode) {
    return {"|2810000|||" + resultCode + "|||", false};
}
FirstDataStep FirstDataStep::NotAccepted() { return {"|2830010|", false}; }
FirstDataStep FirstDataStep::Raw(const std::string& body) { return {body, false}; }

// One state per line, all four created by the constructor and only touched with m_mutex held.
struct FirstDataSimulator::LineState {
    explicit LineState(FirstDataLine line) : id(line), tcp(IsTcp(line)) {}
    // Serial only: Idle between frames, Frame from STX to ETX, Lrc for the checksum byte after
    // ETX, Dle for the byte after a lone DLE.
    enum class Lex { Idle, Frame, Lrc, Dle };
    const FirstDataLine id;
    const bool tcp;
    Lex lex = Lex::Idle;
    Bytes frame;  // serial: STX through ETX so far; TCP: the length bytes, then the body
    // What the terminal waits for after its own frame (serial).
    bool awaitAck = false;
    // Set by the ACK of a frame whose eotNext was set, cleared by the DLE EOT.
    bool awaitEot = false;
    bool eotNext = false;  // DLE EOT is due once the ACK came
    bool spoiled = false;  // spoiled on purpose, or the POS is out of step: a missing ACK is no breach
    Bytes answered;        // the POS's frame that the terminal's last frame replies to (serial)
    Bytes piece;           // the rest of a message sent in two writes
};

// Adapts one served line (TCP or pty) to the device callbacks, each one forwarding to the
// simulator under this line's id; the destructor stops the device before any member is destroyed.
struct FirstDataSimulator::Served : StreamDevice {
    Served(FirstDataSimulator& terminal, FirstDataLine on) : sim(terminal), line(on) {}
    ~Served() override { device.Stop(); }
    Bytes Feed(const Bytes& in) override {
        // Only the pty line reads its slave's termios on each feed, and a non-empty note makes
        // TakeSerial refuse every frame it completes.
        return sim.FeedOn(line, in, line == FirstDataLine::kPty ? LineSettingsNote(slave.Get()) : std::string());
    }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetOn(line); }
    std::optional<std::chrono::milliseconds> QuietGap() override { return sim.GapDue(line); }
    Bytes Quiet() override { return sim.TakeUnasked(line); }
    // Takes m_mutex itself and hands m_frames this line's cursor by reference, keeping only frames
    // from this line.
    std::vector<std::string> TakeReport() override {
        std::vector<std::string> lines;
        std::lock_guard lock(sim.m_mutex);
        for (const FirstDataFrame& frame : sim.m_frames.Since(cursor))
            if (frame.line == line) lines.push_back(DescribeFrame(frame));
        return lines;
    }

    FirstDataSimulator& sim;
    FirstDataLine line;
    // A duplicate of the pty's slave descriptor, kept so LineSettingsNote can still read the
    // settings after the pty itself moves into the device.
    UniqueFd slave;
    // Set to the frame count when the line starts, so frames recorded earlier are left out of its
    // reports.
    std::uint64_t cursor = 0;
    ServedDevice device;
};

FirstDataSimulator::FirstDataSimulator() {
    // Every line gets its state up front, and the m_lines.at calls elsewhere count on it.
    for (const FirstDataLine line :
         {FirstDataLine::kDirectSerial, FirstDataLine::kDirectTcp, FirstDataLine::kTcp, FirstDataLine::kPty})
        m_lines[line] = std::make_unique<LineState>(line);
}

// Stopping first destroys each Served, and so its device, while the simulator's members still
// exist.
FirstDataSimulator::~FirstDataSimulator() { Stop(); }

void FirstDataSimulator::SetPauseHook(DelayWait hook) { m_pauseHook = std::move(hook); }

void FirstDataSimulator::SetReport(PrintLine report) {
    std::lock_guard lock(m_reportMutex);
    m_report = std::move(report);
}

bool FirstDataSimulator::StartTcp(std::string& error, const std::string& address, int port) {
    auto listener = ListenLoopback(port, error, address);
    if (!listener) return false;
    auto served = std::make_unique<Served>(*this, FirstDataLine::kTcp);
    served->cursor = FrameCount();
    // Takes m_reportMutex on each line, so SetReport can swap the printer while devices run.
    const PrintLine print = [this](const std::string& line) {
        std::lock_guard lock(m_reportMutex);
        if (m_report) m_report(line);
    };
    // On failure the Served is discarded and nothing is added to m_served.
    if (!served->device.Start(std::move(*listener), *served, error, m_pauseHook, print)) return false;
    m_served.push_back(std::move(served));
    return true;
}

bool FirstDataSimulator::StartPty(std::string& error) {
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this, FirstDataLine::kPty);
    // The duplicate is needed because the pty, slave included, is moved into the device below.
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

// Clearing destroys each Served, whose destructor stops its device.
void FirstDataSimulator::Stop() { m_served.clear(); }

int FirstDataSimulator::TcpPort() const {
    // Gives the first TCP line's port, or 0 when no TCP line is served.
    for (const auto& served : m_served)
        if (served->line == FirstDataLine::kTcp) return served->device.TcpPort();
    return 0;
}

std::string FirstDataSimulator::PtyPath() const {
    for (const auto& served : m_served)
        if (served->line == FirstDataLine::kPty) return served->device.PtyPath();
    return {};
}

// ---- what the tests see ----

std::vector<FirstDataFrame> FirstDataSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames.All();
}

std::uint64_t FirstDataSimulator::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_frames.Count();
}

std::vector<FirstDataFrame> FirstDataSimulator::FramesSince(std::uint64_t& cursor) const {
    std::lock_guard lock(m_mutex);
    return m_frames.Since(cursor);
}

bool FirstDataSimulator::WaitForFrames(std::uint64_t count, std::chrono::milliseconds guard) const {
    std::unique_lock lock(m_mutex);
    // False when guard runs out first; FeedOn and TakeUnasked notify after each call.
    return m_changed.wait_for(lock, guard, [&] { return m_frames.Count() >= count; });
}

std::vector<std::string> FirstDataSimulator::Wire() const {
    std::lock_guard lock(m_mutex);
    return m_wire;
}

void FirstDataSimulator::ClearWire() {
    std::lock_guard lock(m_mutex);
    m_wire.clear();
}

std::vector<std::string> FirstDataSimulator::Violations() const {
    std::lock_guard lock(m_mutex);
    return m_violations;
}

std::vector<FirstDataTransaction> FirstDataSimulator::Transactions() const {
    std::lock_guard lock(m_mutex);
    return m_transactions;
}

std::vector<std::string> FirstDataSimulator::Answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}

int FirstDataSimulator::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

bool FirstDataSimulator::TransactionRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool FirstDataSimulator::Settled() const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, line] : m_lines)
        if (!line->spoiled && (line->awaitAck || line->awaitEot || line->eotNext)) return false;
    return true;
}

// ---- scripting ----

void FirstDataSimulator::SetResting(const FirstDataIdentity& identity) {
    std::lock_guard lock(m_mutex);
    m_resting = identity;
    // Clears the queue too, so from now on the resting identity answers until new ones are queued.
    m_identities.clear();
}

void FirstDataSimulator::QueueIdentities(const std::vector<FirstDataIdentity>& identities) {
    std::lock_guard lock(m_mutex);
    // Appended in order; each identification reply takes the front one.
    m_identities.insert(m_identities.end(), identities.begin(), identities.end());
}

void FirstDataSimulator::SetScript(const FirstDataScript& script) {
    std::lock_guard lock(m_mutex);
    m_script = script;
}

void FirstDataSimulator::SetReportReply(const std::string& body) {
    std::lock_guard lock(m_mutex);
    m_reportReply = body;
}

LineFaults& FirstDataSimulator::Line() { return m_line; }

void FirstDataSimulator::Fault(FirstDataFault fault, int times, int after) {
    std::lock_guard lock(m_mutex);
    // Arming again replaces the earlier counts; Fault(kNak, 2, 1) lets one occasion pass, then
    // takes the next two.
    m_faults[fault] = Armed{times, after};
}

void FirstDataSimulator::ClearFaults() {
    {
        // Only the fault map needs m_mutex; the line faults are cleared after the lock is
        // released.
        std::lock_guard lock(m_mutex);
        m_faults.clear();
    }
    m_line.Clear();
}

// Called with m_mutex held, and each call uses up one occasion; with {times 2, after 1} the calls
// give false, true, true, then false for good.
bool FirstDataSimulator::TakeFault(FirstDataFault fault) {
    const auto it = m_faults.find(fault);
    if (it == m_faults.end() || it->second.times <= 0) return false;
    if (it->second.after > 0) {
        --it->second.after;
        return false;
    }
    --it->second.times;
    return true;
}

// Record and Violation expect the caller to hold m_mutex.
void FirstDataSimulator::Record(FirstDataFrame&& frame) { m_frames.Add(std::move(frame)); }

void FirstDataSimulator::Violation(const std::string& what) { m_violations.push_back(what); }

// ---- the line ----

Bytes FirstDataSimulator::Feed(const Bytes& in, FirstDataLine line) { return FeedOn(line, in); }

Bytes FirstDataSimulator::Unasked(FirstDataLine line) {
    // Each of the two calls takes the lock on its own, and the gap's length is not used here.
    if (!GapDue(line)) return {};
    return TakeUnasked(line);
}

Bytes FirstDataSimulator::FeedOn(FirstDataLine on, const Bytes& in, const std::string& lineNote) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        // Bytes go through the lexer one at a time under a single lock, and out collects the ACKs,
        // NAKs and replies they cause.
        LineState& line = *m_lines.at(on);
        for (const std::uint8_t b : in) {
            if (line.tcp) TakeTcp(line, b, out);
            else TakeSerial(line, b, out, lineNote);
        }
    }
    // Waiters are woken after the lock is released, so WaitForFrames sees the new frames at once.
    m_changed.notify_all();
    return out;
}

void FirstDataSimulator::ResetOn(FirstDataLine on) {
    std::lock_guard lock(m_mutex);
    LineState& line = *m_lines.at(on);
    line.lex = LineState::Lex::Idle;
    line.frame.clear();
    line.piece.clear();
    line.answered.clear();
    // Clears the partial frame, the pending second half and the acknowledgement state, so the next
    // byte starts a fresh frame.
    line.awaitAck = line.awaitEot = line.eotNext = line.spoiled = false;
    // A new connection: whatever transaction ran on the old one is over.
    m_running = false;
    m_ahead.clear();
    m_awaitingAnswer = false;
}

void FirstDataSimulator::TakeSerial(LineState& line, std::uint8_t b, Bytes& out, const std::string& lineNote) {
    using Lex = LineState::Lex;
    switch (line.lex) {
        case Lex::Idle:
            // In Idle an STX opens a frame, ACK and NAK are single-byte controls, a DLE waits for
            // its partner, and any other byte is recorded as stray and dropped.
            if (b == kStx) {
                line.frame = {kStx};
                line.lex = Lex::Frame;
            } else if (b == kAck) {
                Control(line, "ACK", b);
            } else if (b == kNak) {
                Control(line, "NAK", b);
            } else if (b == kDle) {
                line.lex = Lex::Dle;
            } else {
                FirstDataFrame frame{line.id, {b}, "stray", {}, "a byte outside frames"};
                Record(std::move(frame));
                Violation("stray byte " + Hex(b));
            }
            return;
        case Lex::Dle:
            line.lex = Lex::Idle;
            // The byte after a DLE is not read again, so DLE STX loses the STX and the rest of
            // that frame comes in as stray bytes.
            if (b == kEot) {
                Control(line, "DLE EOT", b);
            } else {
                Record(FirstDataFrame{line.id, {kDle, b}, "stray", {}, "DLE without EOT"});
                Violation("DLE followed by " + Hex(b));
            }
            return;
        case Lex::Frame:
            // The partial frame is recorded as refused and a new one starts from this STX, so a
            // frame sent again after a lost ETX is still read.
            if (b == kStx) {
                Record(FirstDataFrame{line.id, line.frame, "refused", {}, "STX inside the frame"});
                Violation("STX inside a frame");
                line.frame = {kStx};
                return;
            }
            line.frame.push_back(b);
            if (b == kEtx) {
                line.lex = Lex::Lrc;
            } else if (line.frame.size() > kMaxFrame) {
                Record(FirstDataFrame{line.id, line.frame, "refused", {}, "too long"});
                Violation("a frame longer than " + std::to_string(kMaxFrame) + " bytes");
                line.frame.clear();
                line.lex = Lex::Idle;
            }
            return;
        case Lex::Lrc: {
            line.lex = Lex::Idle;
            Bytes raw = std::exchange(line.frame, {});
            raw.push_back(b);
            // For raw 02 7C 31 7C 03 xx, checked is 7C 31 7C 03 and body is 7C 31 7C.
            const Bytes checked(raw.begin() + 1, raw.end() - 1);
            const Bytes body(raw.begin() + 1, raw.end() - 2);
            // A mis-set pty is checked before the LRC, so its frames get neither NAK nor ACK and
            // never reach TakeBody.
            if (!lineNote.empty()) {
                Record(FirstDataFrame{line.id, raw, "refused", {}, lineNote});
                Violation(lineNote);
                return;
            }
            if (FirstDataLrc(checked) != b) {
                Record(FirstDataFrame{line.id, raw, "refused", {},
                                      "LRC " + Hex(b) + ", expected " + Hex(FirstDataLrc(checked))});
                Violation("a frame with a wrong LRC");
                // The wire log gets "T:NAK" even on a silent line, so Wire() shows what the
                // terminal meant to send.
                if (!m_line.Silent()) out.push_back(kNak);
                m_wire.push_back("T:NAK");
                return;
            }
            TakeBody(line, raw, body, out);
            return;
        }
    }
}

void FirstDataSimulator::TakeTcp(LineState& line, std::uint8_t b, Bytes& out) {
    line.frame.push_back(b);
    if (line.frame.size() < 2) return;
    // n counts the body only; it is known as soon as the two prefix bytes are in.
    const std::size_t n = static_cast<std::size_t>(line.frame[0]) * 256 + line.frame[1];
    // A body needs at least three bytes ('|', one character, '|'), so a length of 2 or less is
    // refused right after the prefix, and the next byte starts a new prefix.
    if (n <= 2) {
        Record(FirstDataFrame{line.id, std::exchange(line.frame, {}), "refused", {},
                              "length " + std::to_string(n)});
        Violation("a TCP length of " + std::to_string(n));
        return;
    }
    // Waits for all n+2 bytes; 00 05 needs five more bytes after the prefix.
    if (line.frame.size() < n + 2) return;
    Bytes raw = std::exchange(line.frame, {});
    const Bytes body(raw.begin() + 2, raw.end());
    TakeBody(line, raw, body, out);
}

void FirstDataSimulator::Control(LineState& line, const std::string& what, std::uint8_t b) {
    Bytes raw{b};
    // DLE EOT is kept as both of its bytes; ACK and NAK are kept as one byte.
    if (what == "DLE EOT") raw = {kDle, kEot};
    Record(FirstDataFrame{line.id, raw, what, {}, {}});
    m_wire.push_back("P:" + what);
    // Each control is recorded and logged even when nothing awaits it; an ACK that was awaited
    // starts the wait for DLE EOT when the frame wanted one.
    if (what == "ACK") {
        if (!line.awaitAck) {
            Violation("an ACK for nothing");
            return;
        }
        line.awaitAck = false;
        line.awaitEot = line.eotNext;
        line.eotNext = false;
    } else if (what == "NAK") {
        if (!line.awaitAck) {
            Violation("a NAK for nothing");
            return;
        }
        // The terminal gives the message up, and the transaction with it.
        line.awaitAck = line.awaitEot = line.eotNext = false;
        m_running = false;
        m_ahead.clear();
        m_awaitingAnswer = false;
    } else {
        // A DLE EOT counts only after the ACK has turned eotNext into awaitEot.
        if (!line.awaitEot) {
            Violation("a DLE EOT for nothing");
            return;
        }
        line.awaitEot = false;
    }
}

void FirstDataSimulator::TakeBody(LineState& line, const Bytes& raw, const Bytes& bytes, Bytes& out) {
    const std::string body(bytes.begin(), bytes.end());
    FirstDataFrame frame{line.id, raw, "message", {}, {}};
    // A refused body gets no ACK and no reply and is left out of the wire log, so the POS can only
    // time out.
    if (body.size() < 3 || body.front() != '|' || body.back() != '|') {
        frame.what = "refused";
        frame.note = "body not enclosed in '|'";
        Violation("a body not enclosed in '|'");
        Record(std::move(frame));
        return;
    }
    frame.fields = SplitBody(body);
    // fields.front() is the code, logged before any fault so that Wire() shows the POS's message
    // even when it is answered NAK.
    m_wire.push_back("P:" + frame.fields.front());
    // The POS had to acknowledge the terminal's last frame (and end a reply with DLE EOT) first,
    // unless that frame was a message of the terminal's own that crossed the POS's next send: the
    // POS, done with the transaction, dropped it as stale input before its closing identification,
    // or it took the message's first bytes for the terminal's ACK of its frame and sends that frame
    // again, as it may. Then it is out of step, and the reply to its repeat may go unread as well.
    const bool repeat = line.awaitAck && !line.answered.empty() && raw == line.answered;
    const bool dropped = line.awaitAck && line.answered.empty() && frame.fields.front() == "2841111";
    // Any leftover expectation is dropped here, so an ACK that arrives after this message counts
    // as an ACK for nothing.
    if (line.awaitAck || line.awaitEot) {
        if (!line.spoiled && !repeat && !dropped)
            Violation(std::string(line.awaitAck ? "no ACK" : "no DLE EOT") + " before " + frame.fields.front());
        line.awaitAck = line.awaitEot = line.eotNext = line.spoiled = false;
    }
    // A repeat is only ever matched against the POS frame that the terminal's latest reply
    // answered.
    line.answered.clear();
    // TCP skips acknowledgements and the acknowledgement faults.
    if (!line.tcp) {
        // kNak is tried before kRefuse, so with both armed only the NAK is taken for this frame;
        // neither lets the message run, so the transaction state stays as it was.
        if (TakeFault(FirstDataFault::kNak)) {
            if (!m_line.Silent()) out.push_back(kNak);
            m_wire.push_back("T:NAK");
            frame.note = "answered NAK (fault)";
            Record(std::move(frame));
            return;
        }
        if (TakeFault(FirstDataFault::kRefuse)) {
            if (!m_line.Silent()) out.insert(out.end(), {kDle, kEot});
            m_wire.push_back("T:DLE EOT");
            frame.note = "refused with DLE EOT (fault)";
            Record(std::move(frame));
            return;
        }
        // A silent line swallows the acknowledgement too.
        if (!m_line.Silent()) out.push_back(kAck);
        m_wire.push_back("T:ACK");
    }
    // Execute runs before Record so its note ends up in the recorded frame; an empty reply leaves
    // awaitAck false.
    const std::string reply = Execute(line, frame);
    Record(std::move(frame));
    if (reply.empty()) return;
    // With kPieces Send sets split, the first part goes out now and the rest waits in piece for
    // TakeUnasked after kMessageGap; a 20-byte frame goes out as 10 and 10 bytes.
    std::size_t split = 0;
    Bytes sent = Send(line, reply, !line.tcp, split);
    if (split > 0 && split < sent.size()) {
        line.piece.assign(sent.begin() + static_cast<std::ptrdiff_t>(split), sent.end());
        sent.resize(split);
    }
    // awaitAck is only set for a serial frame the line passed; raw is kept so that a repeat can be
    // recognised, and spoiled stays set once a repeat has been seen.
    if (line.awaitAck) {
        line.answered = raw;
        line.spoiled = line.spoiled || repeat;
    }
    out.insert(out.end(), sent.begin(), sent.end());
}

bool FirstDataSimulator::CheckIdentify(const std::vector<std::string>& f, std::string& why) const {
    const std::string values = ExpectedIdentification();
    // Only the first failing check is reported; the fields must be the code, "0", four empty
    // fields, "0", field 9's length as four upper-case hex digits, then field 9 itself.
    if (f.size() != 9) why = "identification with " + std::to_string(f.size()) + " fields";
    else if (f[1] != "0" || !f[2].empty() || !f[3].empty() || !f[4].empty() || !f[5].empty() || f[6] != "0")
        why = "identification with other fixed fields";
    else if (f[7] != Hex4(f[8].size())) why = "identification length " + f[7] + " for " + std::to_string(f[8].size());
    else if (f[8] != values) why = "identification values " + f[8];
    return why.empty();
}

bool FirstDataSimulator::CheckTransaction(const std::vector<std::string>& f, std::string& why) const {
    // Needs 11 fields, type 00, 09 or 20, and an amount of at least 12 digits; only type 09 may
    // carry a cash-back, and fields 5 to 11 stay empty.
    if (f.size() != 11) {
        why = "transaction request with " + std::to_string(f.size()) + " fields";
    } else if (f[1] != "00" && f[1] != "09" && f[1] != "20") {
        why = "transaction type " + f[1];
    } else if (!AllDigits(f[2]) || f[2].size() < 12) {
        why = "amount " + f[2];
    } else if (f[1] == "09" ? (!AllDigits(f[3]) || f[3].size() < 12 || f[3].size() > f[2].size() ||
                               (f[3].size() == f[2].size() && f[3] >= f[2]))
                            : !f[3].empty()) {
        why = "cash-back field " + f[3];
    } else if (std::any_of(f.begin() + 4, f.end(), [](const std::string& s) { return !s.empty(); })) {
        why = "fields 5-11 not empty";
    }
    return why.empty();
}

bool FirstDataSimulator::CheckAnswer(const std::vector<std::string>& f, std::string& why) const {
    // Needs the code, a two-digit number and a three-digit length matching field 4, e.g.
    // |2821000|01|003|abc|; stoul only runs once the digits are checked.
    if (f.size() != 4) why = "answer with " + std::to_string(f.size()) + " fields";
    else if (f[1].size() != 2 || !AllDigits(f[1])) why = "answer number " + f[1];
    else if (f[2].size() != 3 || !AllDigits(f[2]) || std::stoul(f[2]) != f[3].size()) why = "answer length " + f[2];
    return why.empty();
}

std::string FirstDataSimulator::Execute(LineState& line, FirstDataFrame& frame) {
    const std::vector<std::string>& f = frame.fields;
    const std::string& code = f.front();
    std::string why;
    // An identification ends a running transaction and takes the next identity, whose status then
    // decides whether a transaction request is accepted.
    if (code == "2841111") {
        if (!CheckIdentify(f, why)) {
            frame.note = why;
            Violation(why);
            return {};
        }
        if (m_running) frame.note = "ends the transaction running";
        m_running = false;
        m_ahead.clear();
        m_awaitingAnswer = false;
        FirstDataIdentity identity = m_resting;
        if (!m_identities.empty()) {
            identity = m_identities.front();
            m_identities.pop_front();
        }
        m_lastStatus = identity.status;
        char number[16];
        // The counter rises on every identification, even when the identity carries its own
        // reference; the first running number is "REF000001".
        std::snprintf(number, sizeof number, "REF%06llu", static_cast<unsigned long long>(++m_reference));
        // The body is "|2840000|", the status, two empty fields, the reference; on serial TakeBody
        // sends it wanting DLE EOT.
        return "|2840000|" + identity.status + "|||" + identity.reference.value_or(number) + "|";
    }
    if (code == "2811011") {
        if (!CheckTransaction(f, why)) {
            frame.note = why;
            Violation(why);
            return {};
        }
        // m_lastStatus starts empty, so a transaction request before any identification is
        // refused.
        if (m_lastStatus != "0" || m_running) {
            frame.note = "terminal not free";
            Violation("a transaction request to a terminal that is not free");
            return {};
        }
        m_transactions.push_back(FirstDataTransaction{f[1], f[2], f[3]});
        m_running = true;
        m_runningLine = line.id;
        // The script is copied when the transaction starts, so SetScript afterwards only changes
        // the next one; no reply is sent, and the steps go out through TakeUnasked.
        m_ahead.assign(m_script.steps.begin(), m_script.steps.end());
        m_awaitingAnswer = false;
        return {};
    }
    if (code == "2821000") {
        if (!CheckAnswer(f, why)) {
            frame.note = why;
            Violation(why);
            return {};
        }
        // Answers are only taken while a question is pending; with no steps left, the answer ends
        // the transaction.
        if (!m_awaitingAnswer) {
            frame.note = "no question asked";
            Violation("an answer to no question");
            return {};
        }
        m_answers.push_back("|" + f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|");
        m_awaitingAnswer = false;
        if (m_ahead.empty()) m_running = false;
        return {};
    }
    if (code == "2881111") {
        // Must be exactly "|2881111|"; on serial its reply, like the identification reply, is sent
        // wanting DLE EOT.
        if (f.size() != 1) {
            frame.note = "report request with fields";
            Violation(frame.note);
            return {};
        }
        ++m_reports;
        return m_reportReply;
    }
    frame.note = "unknown code";
    Violation("unknown code " + code);
    return {};
}

Bytes FirstDataSimulator::Send(LineState& line, const std::string& reply, bool awaitEot, std::size_t& split) {
    split = 0;
    std::string body = reply;
    bool spoiled = false;
    // Faults are applied in a fixed order; kSixCharCode removes index 7, the code's last digit, so
    // "|2840000|..." becomes "|284000|...".
    if (TakeFault(FirstDataFault::kSixCharCode) && body.size() > 8) {
        body.erase(7, 1);
        spoiled = true;
    }
    if (TakeFault(FirstDataFault::kNotEnclosed)) {
        // The last character, normally the closing '|', becomes a space.
        body.back() = ' ';
        spoiled = true;
    }
    Bytes frame = line.tcp ? FirstDataTcpFrame(body) : FirstDataSerialFrame(body);
    // The prefix claims 2 while the whole body still follows it.
    if (line.tcp && TakeFault(FirstDataFault::kShortLength)) {
        frame[0] = 0;
        frame[1] = 2;
        spoiled = true;
    }
    if (!line.tcp && TakeFault(FirstDataFault::kWrongLrc)) {
        // Flips the low bit of the LRC; kNoStx then drops the first byte, and kStrayByte puts 0x55
        // in front of whatever is left.
        frame.back() ^= 0x01;
        spoiled = true;
    }
    if (!line.tcp && TakeFault(FirstDataFault::kNoStx)) {
        frame.erase(frame.begin());
        spoiled = true;
    }
    if (TakeFault(FirstDataFault::kStrayByte)) {
        frame.insert(frame.begin(), kStray);
        spoiled = true;
    }
    if (TakeFault(FirstDataFault::kPieces)) split = frame.size() / 2;
    // The wire log gets the code from the unspoiled reply, before the line faults apply.
    m_wire.push_back("T:" + CodeOf(reply));
    Bytes passed = m_line.Pass(frame);
    // A frame the line swallowed is acknowledged by nobody.
    if (!line.tcp && !passed.empty()) {
        line.awaitAck = true;
        line.eotNext = awaitEot;
        line.awaitEot = false;
        line.spoiled = spoiled;
    }
    return passed;
}

std::optional<std::chrono::milliseconds> FirstDataSimulator::GapDue(FirstDataLine on) {
    std::lock_guard lock(m_mutex);
    const LineState& line = *m_lines.at(on);
    // A pending second half comes first and is due after kMessageGap whatever the transaction
    // state.
    if (!line.piece.empty()) return kMessageGap;
    // Otherwise only the transaction's own line, with no question open and steps left, speaks by
    // itself; on serial it also waits for the ACK, and DLE EOT where due, of its last frame.
    if (!m_running || m_runningLine != on || m_awaitingAnswer || m_ahead.empty()) return std::nullopt;
    if (line.awaitAck || line.awaitEot) return std::nullopt;
    return kMessageGap;
}

Bytes FirstDataSimulator::TakeUnasked(FirstDataLine on) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        LineState& line = *m_lines.at(on);
        // The pending second half goes out first, so a split message is finished before the next
        // step.
        if (!line.piece.empty()) {
            out = std::exchange(line.piece, {});
        } else if (m_running && m_runningLine == on && !m_awaitingAnswer && !m_ahead.empty() && !line.awaitAck &&
                   !line.awaitEot) {
            const FirstDataStep step = m_ahead.front();
            m_ahead.pop_front();
            // A question keeps the transaction running until its answer, even after the last step
            // has gone out.
            m_awaitingAnswer = step.question;
            // Cleared so that a POS frame arriving now is not taken as a repeat, and a 2841111 in
            // place of this frame's ACK counts as dropped.
            line.answered.clear();
            if (m_ahead.empty() && !m_awaitingAnswer) m_running = false;
            std::size_t split = 0;
            // Unasked messages never want DLE EOT, and the line faults apply to them as to any
            // reply.
            out = Send(line, step.body, false, split);
            if (split > 0 && split < out.size()) {
                line.piece.assign(out.begin() + static_cast<std::ptrdiff_t>(split), out.end());
                out.resize(split);
            }
        }
    }
    // Wakes WaitForFrames after the lock is released, as FeedOn does.
    m_changed.notify_all();
    return out;
}

}  // namespace sim
