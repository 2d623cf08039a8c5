// The simulated printer's line: bytes into frames, a readable frame into an answer, the faults its
// answers can show, what a test can look at, and serving on a pseudo-terminal.
#include "sim/shamal/shamal_simulator.h"

#include <unistd.h>

#include <cctype>
#include <utility>

#include "sim/served_device.h"

namespace sim {

namespace {

// The frame's start and end markers are ESC 'P' and ESC '\'; the lexer keys on this byte in every
// state.
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCr = 0x0D;
constexpr char kHex[] = "0123456789ABCDEF";

// An upper-case hexadecimal digit's value, -1 for anything else.
int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits, high first: HexPair('4', 'A') is 4 * 16 + 10 = 74; -1 if either digit fails, which
// callers use to tell "unreadable" from any real byte value.
int HexPair(std::uint8_t high, std::uint8_t low) {
    const int h = HexDigit(high);
    const int l = HexDigit(low);
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

// Masks to the low byte, so HexText(74) is "4A" and HexText(256) is "00"; always two upper-case
// digits.
std::string HexText(int value) { return {kHex[(value >> 4) & 0x0F], kHex[value & 0x0F]}; }

std::string Upper(const std::string& code) {
    std::string out = code;
    // Goes through unsigned char so that code page 852 bytes above 0x7F are not passed to toupper
    // as negative values.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Builds a whole outgoing frame around a body of code, sequence, CR and data; with goodCheck false
// the check is XORed with a constant, so it can never equal the right one.
Bytes Framed(const std::string& body, bool goodCheck = true) {
    std::uint8_t check = ShamalCheck(body);
    if (!goodCheck) check ^= 0x5A;
    const std::string text = "\x1bP" + body + HexText(check) + "\x1b\\";
    return Bytes(text.begin(), text.end());
}

}  // namespace

// Starts from 0xFF and XORs each byte: the empty body gives 0xFF, "A" (0x41) gives 0xBE. The
// caller passes the body without the two check digits.
std::uint8_t ShamalCheck(std::string_view body) {
    std::uint8_t check = 0xFF;
    for (const char c : body) check ^= static_cast<std::uint8_t>(c);
    return check;
}

std::int64_t ShamalReceipt::LinesTotal() const {
    std::int64_t total = 0;
    // Voided lines count negatively: a 1000 line and a voided 300 line total 700.
    for (const ShamalSaleLine& line : lines) total += line.voided ? -line.value : line.value;
    return total;
}

// Serving on a pseudo-terminal: the line server moves the bytes, this hands them to the printer.
struct ShamalSimulator::Served : StreamDevice {
    explicit Served(ShamalSimulator& printer) : sim(printer) {}
    // The serving thread calls this, so Feed's own locking is what protects the printer state from
    // the test thread.
    Bytes Feed(const Bytes& in) override { return sim.Feed(in); }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetLine(); }
    std::vector<std::string> TakeReport() override {
        std::vector<std::string> lines;
        // FramesSince advances cursor, so each report call prints only frames recorded since the
        // previous one.
        for (const ShamalFrame& frame : sim.FramesSince(cursor))
            lines.push_back(DescribeFrame(frame) + (frame.note.empty() ? "" : "  <- " + frame.note));
        return lines;
    }

    ShamalSimulator& sim;
    std::uint64_t cursor = 0;
    ServedDevice line;  // last: stops serving before the rest goes
};

ShamalSimulator::ShamalSimulator(bool anySequenceAfterReopen) : m_anySequenceAfterReopen(anySequenceAfterReopen) {}

ShamalSimulator::~ShamalSimulator() { Stop(); }

bool ShamalSimulator::Start(std::string& error, DelayWait wait) {
    if (m_served) {
        error = "already serving";
        return false;
    }
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this);
    // Starting the cursor at the current count keeps frames fed before serving out of the report.
    served->cursor = FrameCount();
    // Reads m_report under its own mutex, so SetReport may replace it while the serving thread
    // prints.
    const PrintLine print = [this](const std::string& line) {
        std::lock_guard lock(m_reportMutex);
        if (m_report) m_report(line);
    };
    // On failure served is destroyed here and m_served stays null, so Serving() remains false and
    // Start may be tried again.
    if (!served->line.Start(std::move(*pty), *served, error, wait, print)) return false;
    m_served = std::move(served);
    return true;
}

void ShamalSimulator::Stop() {
    if (!m_served) return;
    // The line is stopped before the Served object goes, so no serving thread is left calling into
    // a destroyed device.
    m_served->line.Stop();
    m_served.reset();
}

bool ShamalSimulator::Serving() const { return m_served != nullptr; }

std::string ShamalSimulator::PtyPath() const { return m_served ? m_served->line.PtyPath() : std::string(); }

void ShamalSimulator::SetReport(PrintLine report) {
    std::lock_guard lock(m_reportMutex);
    m_report = std::move(report);
}

Bytes ShamalSimulator::Feed(const Bytes& in) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        // Each byte advances the lexer; every frame completed in this call appends its answer to
        // out, so one call may return several answers or none.
        for (const std::uint8_t b : in) Take(b, out);
    }
    // Line faults are applied to the combined output after the lock is released.
    return m_line.Pass(std::move(out));
}

void ShamalSimulator::ResetLine() {
    std::lock_guard lock(m_mutex);
    m_lex = Lex::Idle;
    m_frame.clear();
    // Without the flag the next frame must still follow the last sequence number, as with a host
    // that keeps its numbering across a reopen.
    if (m_anySequenceAfterReopen) m_lastSequence.reset();
}

void ShamalSimulator::Take(std::uint8_t byte, Bytes& out) {
    switch (m_lex) {
        case Lex::Idle:
            // Until an ESC arrives every byte is stray; only ESC 'P' opens a frame.
            if (byte == kEsc) m_lex = Lex::Escape;
            else ++m_stray;
            return;
        case Lex::Escape:
            if (byte == 'P') {
                m_frame = {kEsc, 'P'};
                m_lex = Lex::Frame;
            } else if (byte == kEsc) {
                ++m_stray;
            } else {
                // Both the ESC and the byte after it are counted as stray.
                m_stray += 2;
                m_lex = Lex::Idle;
            }
            return;
        case Lex::Frame:
            m_frame.push_back(byte);
            if (byte == kEsc) {
                m_lex = Lex::FrameEscape;
            } else if (m_frame.size() > kMaxFrame) {
                Broke("longer than the printer takes");
                m_lex = Lex::Idle;
            }
            return;
        case Lex::FrameEscape:
            if (byte == '\\') {
                m_frame.push_back(byte);
                m_lex = Lex::Idle;
                EndFrame(out);
                return;
            }
            // Drops the ESC just pushed, so the recorded raw bytes end before it.
            m_frame.pop_back();
            Broke("ESC inside the frame");
            // ESC 'P' inside a frame breaks the old one and immediately starts a new frame with
            // the same two bytes.
            if (byte == 'P') {
                m_frame = {kEsc, 'P'};
                m_lex = Lex::Frame;
            } else {
                m_lex = byte == kEsc ? Lex::Escape : Lex::Idle;
            }
            return;
    }
}

void ShamalSimulator::Broke(const char* why) {
    ShamalFrame frame;
    // m_frame is cleared after the move so the next frame starts from an empty buffer whatever the
    // moved-from state was.
    frame.raw = std::move(m_frame);
    frame.note = why;
    m_frame.clear();
    Record(std::move(frame));
}

void ShamalSimulator::EndFrame(Bytes& out) {
    ShamalFrame f;
    f.raw = std::move(m_frame);
    m_frame.clear();
    // raw holds at least ESC 'P' ESC '\', so trimming two bytes at each end never crosses.
    const std::string body(f.raw.begin() + 2, f.raw.end() - 2);  // without ESC 'P' and ESC '\'
    // Seven bytes is the least that holds a two-byte code, two sequence digits, CR and two check
    // digits; such a frame keeps an empty code and sequence -1.
    if (body.size() < 7) {
        f.note = "too short for a code, a sequence number, CR and a check";
        Record(std::move(f));
        return;
    }
    const std::size_t n = body.size();
    f.code = body.substr(0, 2);
    const int check = HexPair(static_cast<std::uint8_t>(body[n - 2]), static_cast<std::uint8_t>(body[n - 1]));
    const std::uint8_t expected = ShamalCheck(std::string_view(body).substr(0, n - 2));
    f.checkOk = check == expected;
    f.sequence = HexPair(static_cast<std::uint8_t>(body[2]), static_cast<std::uint8_t>(body[3]));
    const bool crAfterSequence = body[4] == static_cast<char>(kCr);
    // Data sits between the CR at index 4 and the two check digits, so its length is n - 7.
    f.data = body.substr(5, n - 7);
    // Splits at each CR: "AB\rC\r" gives "AB" and "C" with no empty trailing field, "\r" gives one
    // empty field, and empty data gives none.
    for (std::size_t at = 0; at < f.data.size();) {
        const std::size_t cr = f.data.find('\r', at);
        if (cr == std::string::npos) {
            f.fields.push_back(f.data.substr(at));
            break;
        }
        f.fields.push_back(f.data.substr(at, cr - at));
        at = cr + 1;
    }

    const std::optional<int> previous = m_lastSequence;
    // Set before any refusal is decided, so a frame with a bad check or out of sequence still
    // fixes the number the next one must follow; an unreadable number leaves the old one.
    if (f.sequence >= 0) m_lastSequence = f.sequence;
    // Only the first failing test gives the note; e.g. after 0xFF the expected sequence is (255 +
    // 1) % 256 = 0.
    if (check < 0) f.note = "check is not two upper-case hexadecimal digits";
    else if (!f.checkOk) f.note = "check " + HexText(check) + ", expected " + HexText(expected);
    else if (f.sequence < 0) f.note = "sequence number is not two upper-case hexadecimal digits";
    else if (!crAfterSequence) f.note = "no CR after the sequence number";
    else if (previous && f.sequence != (*previous + 1) % 256)
        f.note = "sequence " + HexText(f.sequence) + " after " + HexText(*previous);
    if (!f.note.empty()) {
        Record(std::move(f));
        return;
    }

    std::vector<std::string> fields;
    std::string why;
    int error = 0;
    // Empty data passes both tests; a missing final CR is reported before any control byte.
    if (!f.data.empty() && f.data.back() != '\r') {
        error = 208;
        why = "the data does not end with CR";
    } else if (std::any_of(f.data.begin(), f.data.end(),
                           [](char c) { return static_cast<std::uint8_t>(c) < 0x20 && c != '\r'; })) {
        error = 206;
        why = "a byte below 0x20 in a field";
    } else if (auto fault = m_fail.find(f.code); fault != m_fail.end()) {
        error = fault->second.number;
        why = "error " + std::to_string(error) + " on request";
        if (fault->second.times != kAlways && --fault->second.times <= 0) m_fail.erase(fault);
    } else {
        error = Execute(f, fields, why);
    }
    // A refused answer carries only the error number and CR, whatever Execute put in fields.
    if (error != 0) fields.clear();
    f.error = error;
    f.note = why;
    f.answered = true;

    std::string data = std::to_string(error) + "\r";
    // Canned data replaces the fields only on success and is appended as given, without an added
    // CR.
    if (const auto canned = m_replyData.find(f.code); error == 0 && canned != m_replyData.end()) {
        data += canned->second;
    } else {
        for (const std::string& field : fields) data += field + "\r";
    }
    const std::string seq = HexText(f.sequence);
    const std::string code = Upper(f.code);
    // f.reply is the healthy answer, recorded even when a fault spoils or withholds what actually
    // goes out.
    f.reply = Framed(code + seq + "\r" + data);

    Bytes answer;
    const std::optional<ReplyFault> fault = TakeBroken(f.code);
    if (!fault) {
        answer = f.reply;
    } else {
        switch (*fault) {
            case ReplyFault::BadCheck: answer = Framed(code + seq + "\r" + data, false); break;
            // The wrong sequence wraps the same way: a request numbered FF is answered 00.
            case ReplyFault::BadSequence: answer = Framed(code + HexText((f.sequence + 1) % 256) + "\r" + data); break;
            case ReplyFault::BadStart:
                answer = f.reply;
                answer[1] = 'Q';
                break;
            case ReplyFault::NoEscape:
                answer = {kEsc, 'P'};
                answer.insert(answer.end(), 600, 'x');
                break;
            case ReplyFault::BadEnd:
                answer = f.reply;
                answer.back() = '/';
                break;
            case ReplyFault::NoCr: answer = Framed(code + seq + data); break;
            case ReplyFault::Short: {
                const std::string text = "\x1bP" + code + "\x1b\\";
                answer.assign(text.begin(), text.end());
                break;
            }
            case ReplyFault::WrongCode: answer = Framed(f.code + seq + "\r" + data); break;
            case ReplyFault::Missing: break;
            // The held reply leaves answer empty, so nothing goes out now and any bytes queued for
            // after the next reply keep waiting too.
            case ReplyFault::Late: m_late = f.reply; break;
        }
    }
    if (!answer.empty()) {
        // A held reply is placed in front of the next answer that actually goes out; a Missing
        // fault leaves it waiting.
        if (!m_late.empty() && !(fault && *fault == ReplyFault::Late)) {
            answer.insert(answer.begin(), m_late.begin(), m_late.end());
            m_late.clear();
        }
        answer.insert(answer.end(), m_after.begin(), m_after.end());
        m_after.clear();
        out.insert(out.end(), answer.begin(), answer.end());
    }
    Record(std::move(f));
}

std::optional<ShamalSimulator::ReplyFault> ShamalSimulator::TakeBroken(const std::string& code) {
    // Entries are tried in the order they were added; an empty code matches any command.
    for (auto it = m_broken.begin(); it != m_broken.end(); ++it) {
        if (!it->code.empty() && it->code != code) continue;
        const ReplyFault fault = it->fault;
        // The function returns right after the erase, so the invalidated iterator is never
        // advanced.
        if (it->times != kAlways && --it->times <= 0) m_broken.erase(it);
        return fault;
    }
    return std::nullopt;
}

void ShamalSimulator::Record(ShamalFrame&& frame) { m_frames.Add(std::move(frame)); }

std::vector<ShamalFrame> ShamalSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames.All();
}

void ShamalSimulator::ClearFrames() {
    std::lock_guard lock(m_mutex);
    m_frames.Clear();
}

std::uint64_t ShamalSimulator::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_frames.Count();
}

std::vector<ShamalFrame> ShamalSimulator::FramesSince(std::uint64_t& cursor) const {
    std::lock_guard lock(m_mutex);
    return m_frames.Since(cursor);
}

std::vector<std::string> ShamalSimulator::Codes() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> codes;
    // Short frames contribute an empty code, so the list has one entry per kept frame.
    for (const ShamalFrame& f : m_frames) codes.push_back(f.code);
    return codes;
}

std::uint64_t ShamalSimulator::StrayBytes() const {
    std::lock_guard lock(m_mutex);
    return m_stray;
}

bool ShamalSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receiptOpen;
}

int ShamalSimulator::ReceiptsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsClosed;
}

int ShamalSimulator::ReceiptsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsCancelled;
}

ShamalReceipt ShamalSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

std::vector<ShamalReport> ShamalSimulator::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<ShamalCashMove> ShamalSimulator::CashMoves() const {
    std::lock_guard lock(m_mutex);
    return m_cash;
}

std::optional<std::string> ShamalSimulator::Cashier() const {
    std::lock_guard lock(m_mutex);
    return m_cashier;
}

int ShamalSimulator::DrawerOpenings() const {
    std::lock_guard lock(m_mutex);
    return m_drawer;
}

bool ShamalSimulator::NameCheckOpen() const {
    std::lock_guard lock(m_mutex);
    return m_nameCheck;
}

std::vector<std::pair<std::string, int>> ShamalSimulator::CheckedNames() const {
    std::lock_guard lock(m_mutex);
    return m_checkedNames;
}

void ShamalSimulator::SetVatRates(const std::array<double, 7>& rates) {
    std::lock_guard lock(m_mutex);
    m_rates = rates;
}

std::array<double, 7> ShamalSimulator::VatRates() const {
    std::lock_guard lock(m_mutex);
    return m_rates;
}

void ShamalSimulator::SetModel(const std::string& first, const std::string& second) {
    std::lock_guard lock(m_mutex);
    m_model[0] = first;
    m_model[1] = second;
}

void ShamalSimulator::SetUniqueNumber(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_unique = text;
}

void ShamalSimulator::SetClock(const ShamalClock& clock) {
    std::lock_guard lock(m_mutex);
    m_clock = clock;
}

LineFaults& ShamalSimulator::Line() { return m_line; }

void ShamalSimulator::SetSilent(bool silent) { m_line.SetSilent(silent); }

void ShamalSimulator::FailCommand(const std::string& code, int number, int times) {
    // Any times other than kAlways and 0 is used at least once: a value below 1 is still removed
    // after one use.
    std::lock_guard lock(m_mutex);
    if (times == 0) m_fail.erase(code);
    else m_fail[code] = Fault{number, times};
}

void ShamalSimulator::BreakReply(ReplyFault fault, const std::string& code, int times) {
    std::lock_guard lock(m_mutex);
    // times 0 adds nothing and does not remove a fault already set.
    if (times != 0) m_broken.push_back(Broken{fault, code, times});
}

void ShamalSimulator::AppendAfterNextReply(const Bytes& bytes) {
    std::lock_guard lock(m_mutex);
    // Bytes from several calls accumulate and all go out after the same answer.
    m_after.insert(m_after.end(), bytes.begin(), bytes.end());
}

void ShamalSimulator::SetReplyData(const std::string& code, std::optional<std::string> data) {
    std::lock_guard lock(m_mutex);
    if (data) m_replyData[code] = *data;
    else m_replyData.erase(code);
}

void ShamalSimulator::ClearFaults() {
    m_line.Clear();
    std::lock_guard lock(m_mutex);
    m_fail.clear();
    m_broken.clear();
    m_after.clear();
    m_late.clear();
    m_replyData.clear();
}

std::string DescribeFrame(const ShamalFrame& frame) {
    // Example: code "%c", sequence 5, fields "A" and "1", answered 0, gives "%c #05 A⏎1⏎ check ok
    // -> 0".
    std::string out = frame.code.empty() ? std::string("(no code)") : Cp852ToUtf8(frame.code);
    out += frame.sequence >= 0 ? " #" + HexText(frame.sequence) : std::string(" #??");
    out += " ";
    for (const std::string& field : frame.fields) out += Cp852ToUtf8(field) + "\u23CE";
    out += frame.checkOk ? " check ok" : " check bad";
    if (frame.answered) out += " -> " + std::to_string(frame.error);
    else out += " -> no answer";
    return out;
}

}  // namespace sim
