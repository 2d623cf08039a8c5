// The simulated printer's line: bytes into frames, a readable frame into an answer, the faults its
// answers can show, what a test can look at, and serving on a pseudo-terminal.
#include "sim/giga/giga_simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace sim {

namespace {

constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEsc = 0xDB;
constexpr std::uint8_t kEscEnd = 0xDC;
constexpr std::uint8_t kEscEsc = 0xDD;
constexpr std::uint8_t kPing = 'A';

// "0xNN" is 4 characters, so with its terminator it fits in 5.
std::string Hex(std::uint8_t b) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

// The next sequence number after n: 99 is followed by 1, never 0.
int NextSequence(int n) {
    // 99 wraps to 0, which becomes 1; 5 gives 6.
    const int next = (n + 1) % 100;
    return next == 0 ? 1 : next;
}

// Reads a body as a request: command, sequence, data and check. "" when it reads, else the reason
// (the sequence rule is checked by the caller).
std::string ReadBody(const Bytes& body, GigaFrame& f) {
    f.command = -1;
    f.sequence = body.empty() ? -1 : body[0];
    f.data.clear();
    f.checkOk = false;
    if (body.size() < 6) return "shorter than a sequence number, two markers, a command and a check";
    // checkOk is found before the markers are read, and data is filled before the check is judged.
    // A frame refused for its check still shows its command and data.
    f.checkOk = GigaCheck(body.data(), body.size() - 1) == body.back();
    if (body[1] != 0xAA || body[2] != 0x55) return "markers " + Hex(body[1]) + " " + Hex(body[2]);
    if (body[3] < '0' || body[3] > '9' || body[4] < '0' || body[4] > '9') return "command is not two decimal digits";
    f.command = (body[3] - '0') * 10 + (body[4] - '0');
    f.data.assign(body.begin() + 5, body.end() - 1);
    if (!f.checkOk) return "check " + Hex(body.back()) + ", expected " + Hex(GigaCheck(body.data(), body.size() - 1));
    return {};
}

// A reply body without its check: sequence, markers, "O" "0" or "E" "1", data.
Bytes PlainBody(int sequence, bool ok, const std::string& data) {
    Bytes body;
    body.reserve(6 + data.size());
    // Only the low byte of sequence is sent.
    body.push_back(static_cast<std::uint8_t>(sequence));
    body.push_back(0xAA);
    body.push_back(0x55);
    body.push_back(static_cast<std::uint8_t>(ok ? 'O' : 'E'));
    body.push_back(static_cast<std::uint8_t>(ok ? '0' : '1'));
    for (const char c : data) body.push_back(static_cast<std::uint8_t>(c));
    return body;
}

}  // namespace

// The check is the bitwise complement of the 8-bit wrapping sum: bytes 0x01 and 0x02 sum to 0x03,
// giving 0xFC.
std::uint8_t GigaCheck(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return static_cast<std::uint8_t>(~sum);
}

Bytes GigaFramed(const Bytes& body) {
    // Because of escaping, the result holds kEnd only as its first and last byte.
    Bytes out{kEnd};
    for (const std::uint8_t b : body) {
        if (b == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (b == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kEnd);
    return out;
}

// Adapter that ServePty drives: it forwards bytes and line controls to the simulator, and its two
// cursors make each TakeReport return only frames and pings not yet reported.
struct GigaSimulator::Served : StreamDevice {
    explicit Served(GigaSimulator& printer) : sim(printer) {}
    // Joins the thread before pty and stop are destroyed, since the thread uses both.
    ~Served() override { Halt(); }
    Bytes Feed(const Bytes& in) override { return sim.Feed(in); }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetLine(); }
    std::vector<std::string> TakeReport() override {
        std::vector<std::string> lines;
        for (const GigaFrame& frame : sim.FramesSince(cursor)) lines.push_back(DescribeFrame(frame));
        for (const GigaPing& ping : sim.PingsSince(pingCursor)) lines.push_back(DescribePing(ping));
        return lines;
    }
    void Halt() {
        if (!thread.joinable()) return;
        const std::uint64_t one = 1;
        // Writes the 8-byte eventfd counter to signal the stop descriptor handed to ServePty, then
        // waits for the thread to end.
        [[maybe_unused]] const ssize_t n = write(stop.Get(), &one, sizeof one);
        thread.join();
    }

    GigaSimulator& sim;
    Pty pty;
    std::string path;
    UniqueFd stop;
    std::thread thread;
    std::uint64_t cursor = 0;
    std::uint64_t pingCursor = 0;
};

GigaSimulator::GigaSimulator(bool farex) : m_farex(farex) {}

GigaSimulator::~GigaSimulator() { Stop(); }

bool GigaSimulator::Start(std::string& error, DelayWait wait) {
    // Only one server at a time; a second Start fails until Stop.
    if (m_served) {
        error = "already serving";
        return false;
    }
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this);
    // If eventfd fails, served is dropped before its thread starts, so Halt in its destructor
    // returns at once.
    served->stop.Reset(eventfd(0, EFD_CLOEXEC));
    if (!served->stop.Valid()) {
        error = "eventfd failed";
        return false;
    }
    served->path = pty->path;
    served->pty = std::move(*pty);
    // Reporting starts at the current frame count, so frames recorded before serving are not
    // reported.
    served->cursor = FrameCount();
    Served* s = served.get();
    // The raw pointer stays valid because m_served owns the Served until Stop has joined this
    // thread.
    s->thread = std::thread([s, wait = std::move(wait)] {
        const PrintLine print = [s](const std::string& line) {
            // m_reportMutex lets SetReport swap the callback while the thread prints.
            std::lock_guard lock(s->sim.m_reportMutex);
            if (s->sim.m_report) s->sim.m_report(line);
        };
        ServePty(s->pty, *s, s->stop.Get(), print, false, wait);
    });
    m_served = std::move(served);
    return true;
}

void GigaSimulator::Stop() {
    if (!m_served) return;
    // Halt must join the thread before reset frees the Served it uses.
    m_served->Halt();
    m_served.reset();
}

bool GigaSimulator::Serving() const { return m_served != nullptr; }

std::string GigaSimulator::PtyPath() const { return m_served ? m_served->path : std::string(); }

void GigaSimulator::SetReport(PrintLine report) {
    std::lock_guard lock(m_reportMutex);
    m_report = std::move(report);
}

// Bytes are lexed under m_mutex. The answer bytes then go through m_line's faults after the lock
// is released.
Bytes GigaSimulator::Feed(const Bytes& in) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        for (const std::uint8_t b : in) Take(b, out);
    }
    return m_line.Pass(std::move(out));
}

// Forgetting the last sequence lets the next frame carry any number from 1 to 99.
void GigaSimulator::ResetLine() {
    std::lock_guard lock(m_mutex);
    m_lex = Lex::Idle;
    m_frame.clear();
    m_lastSequence.reset();
    m_late.clear();  // an answer held back for the closed connection
}

void GigaSimulator::ExpectAnySequence() {
    std::lock_guard lock(m_mutex);
    m_lastSequence.reset();
}

// A test time source set by SetTimeSource replaces the platform clock.
std::uint64_t GigaSimulator::Now() const { return m_now ? m_now() : dl::platform::CurrentClock().NowMs(); }

// Runs with m_mutex already held by Take or EndFrame. An answer held back as Late marks the
// keep-alive as inside an exchange.
void GigaSimulator::Ping(bool inside) { m_pings.push_back(GigaPing{Now(), inside}); }

void GigaSimulator::Take(std::uint8_t byte, Bytes& out) {
    // When idle, only kEnd opens a frame, the keep-alive byte records a ping, and every other byte
    // is counted as stray.
    if (m_lex == Lex::Idle) {
        if (byte == kEnd) {
            m_frame = {kEnd};
            m_lex = Lex::Frame;
        } else if (byte == kPing) {
            Ping(!m_late.empty());
        } else {
            ++m_stray;
        }
        return;
    }
    // A size of 1 means only the opening delimiter is held. A second kEnd restarts the frame
    // instead of closing an empty one, so back-to-back delimiters between frames yield no empty
    // frame.
    if (byte == kEnd && m_frame.size() == 1) return;  // a closing delimiter followed by an opening one
    m_frame.push_back(byte);
    if (byte == kEnd) {
        m_lex = Lex::Idle;
        EndFrame(out);
    } else if (m_frame.size() > kMaxFrame) {
        GigaFrame f;
        f.raw = std::move(m_frame);
        f.note = "longer than the printer takes";
        m_frame.clear();
        m_lex = Lex::Idle;
        Record(std::move(f));
    }
}

void GigaSimulator::EndFrame(Bytes& out) {
    GigaFrame f;
    f.raw = std::move(m_frame);
    m_frame.clear();
    // Indexes 1 to size−2 skip both delimiters. raw[i + 1] always exists, because the closing kEnd
    // sits at the end; an escape right before it meets kEnd and is refused.
    for (std::size_t i = 1; i + 1 < f.raw.size(); ++i) {
        const std::uint8_t b = f.raw[i];
        if (b != kEsc) {
            f.body.push_back(b);
            continue;
        }
        const std::uint8_t next = f.raw[i + 1];
        if (next == kEscEnd || next == kEscEsc) {
            f.body.push_back(next == kEscEnd ? kEnd : kEsc);
            ++i;
            continue;
        }
        f.note = "0xDB followed by " + Hex(next);
        Record(std::move(f));
        return;
    }
    f.note = ReadBody(f.body, f);
    if (!f.note.empty()) {
        // A keep-alive byte that fell into the frame: the frame reads without it.
        for (std::size_t i = 0; i < f.body.size(); ++i) {
            if (f.body[i] != kPing) continue;
            Bytes without = f.body;
            without.erase(without.begin() + static_cast<long>(i));
            GigaFrame probe;
            if (ReadBody(without, probe).empty()) {
                f.note = "keep-alive byte inside the frame";
                Ping(true);
                break;
            }
        }
        Record(std::move(f));
        return;
    }
    // The last sequence is taken even when this frame is refused, so after 5 then 9, the number 10
    // is accepted next.
    const std::optional<int> previous = m_lastSequence;
    m_lastSequence = f.sequence;
    if (f.sequence < 1 || f.sequence > 99) {
        f.note = "sequence " + std::to_string(f.sequence) + " outside 1-99";
    } else if (previous && f.sequence != NextSequence(*previous)) {
        f.note = "sequence " + std::to_string(f.sequence) + " after " + std::to_string(*previous);
    }
    if (!f.note.empty()) {
        Record(std::move(f));
        return;
    }

    std::string data;
    std::string why;
    bool ok = false;
    // With a count of 2 the command is refused twice and then runs normally; kAlways is never
    // counted down.
    if (auto fault = m_fail.find(f.command); fault != m_fail.end()) {
        why = "refused on request";
        if (fault->second != kAlways && --fault->second <= 0) m_fail.erase(fault);
    } else {
        ok = Execute(f, data, why);
    }
    // A refusal carries no data, and canned data replaces only the data of accepted replies.
    if (!ok) data.clear();
    if (const auto canned = m_replyData.find(f.command); ok && canned != m_replyData.end()) data = canned->second;
    f.accepted = ok;
    f.answered = true;
    f.note = why;
    // f.reply always holds the correct answer, even when a broken one is sent, so tests can
    // compare the two.
    f.reply = BuildReply(f.sequence, ok, data);

    Bytes answer;
    const std::optional<ReplyFault> fault = TakeBroken(f.command);
    if (!fault) {
        answer = f.reply;
    } else {
        // The body is rebuilt and sealed with a fresh check, so each altered answer except Short,
        // NoStart and BadEscape carries a check that matches its changed content.
        Bytes body = PlainBody(f.sequence, ok, data);
        const auto seal = [&body] {
            body.push_back(GigaCheck(body.data(), body.size()));
            return GigaFramed(body);
        };
        switch (*fault) {
            case ReplyFault::EscapedBytes:
                // A sequence byte of kEsc makes GigaFramed escape it into two bytes.
                body[0] = kEsc;
                answer = seal();
                break;
            case ReplyFault::BadMarkers:
                body[1] = 0xAB;
                answer = seal();
                break;
            case ReplyFault::Refused:
                body[3] = 'E';
                body[4] = '1';
                answer = seal();
                break;
            case ReplyFault::NoStart:
                answer = seal();
                answer.erase(answer.begin());
                break;
            case ReplyFault::BadEscape:
                answer = seal();
                // Inserts kEsc followed by 0x00, an escape pair that is not defined, after the
                // fourth framed byte.
                answer.insert(answer.begin() + 4, {kEsc, 0x00});
                break;
            // Sends only sequence, markers and the first status byte, with no check.
            case ReplyFault::Short: answer = GigaFramed(Bytes(body.begin(), body.begin() + 4)); break;
            case ReplyFault::Missing: break;
            // Nothing is sent now; the correct reply is held and goes out ahead of the next
            // answer.
            case ReplyFault::Late: m_late = f.reply; break;
        }
    }
    if (!answer.empty()) {
        // Missing sends nothing and does not flush the held answer; a second Late replaces it.
        if (!m_late.empty() && !(fault && *fault == ReplyFault::Late)) {
            answer.insert(answer.begin(), m_late.begin(), m_late.end());
            m_late.clear();
        }
        out.insert(out.end(), answer.begin(), answer.end());
    }
    Record(std::move(f));
}

Bytes GigaSimulator::BuildReply(int sequence, bool ok, const std::string& data) const {
    Bytes body = PlainBody(sequence, ok, data);
    body.push_back(GigaCheck(body.data(), body.size()));
    return GigaFramed(body);
}

// Uses the first entry, in the order added, whose command matches or is negative (any command).
// The function returns right after erase, so the erased iterator is never used again.
std::optional<GigaSimulator::ReplyFault> GigaSimulator::TakeBroken(int command) {
    for (auto it = m_broken.begin(); it != m_broken.end(); ++it) {
        if (it->command >= 0 && it->command != command) continue;
        const ReplyFault fault = it->fault;
        if (it->times != kAlways && --it->times <= 0) m_broken.erase(it);
        return fault;
    }
    return std::nullopt;
}

void GigaSimulator::Record(GigaFrame&& frame) {
    m_frames.push_back(std::move(frame));
    // Frames beyond kFrameHistory drop the oldest; m_firstFrame keeps the numbering going.
    if (m_frames.size() > kFrameHistory) {
        m_frames.pop_front();
        ++m_firstFrame;
    }
}

std::vector<GigaFrame> GigaSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return {m_frames.begin(), m_frames.end()};
}

void GigaSimulator::ClearFrames() {
    std::lock_guard lock(m_mutex);
    m_firstFrame += m_frames.size();
    m_frames.clear();
}

std::uint64_t GigaSimulator::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_firstFrame + m_frames.size();
}

std::vector<GigaFrame> GigaSimulator::FramesSince(std::uint64_t& cursor) const {
    std::lock_guard lock(m_mutex);
    // A cursor that points at dropped frames starts at the oldest kept frame; the cursor always
    // moves to the count.
    const std::uint64_t from = std::max(cursor, m_firstFrame);
    cursor = m_firstFrame + m_frames.size();
    if (from >= cursor) return {};
    return {m_frames.begin() + static_cast<long>(from - m_firstFrame), m_frames.end()};
}

std::vector<int> GigaSimulator::Commands() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> out;
    for (const GigaFrame& f : m_frames) out.push_back(f.command);
    return out;
}

std::uint64_t GigaSimulator::StrayBytes() const {
    std::lock_guard lock(m_mutex);
    return m_stray;
}

std::vector<GigaPing> GigaSimulator::Pings() const {
    std::lock_guard lock(m_mutex);
    return m_pings;
}

std::vector<GigaPing> GigaSimulator::PingsSince(std::uint64_t& cursor) const {
    std::lock_guard lock(m_mutex);
    // The ping list is never trimmed; a cursor past its end just yields nothing.
    const std::uint64_t from = std::min<std::uint64_t>(cursor, m_pings.size());
    cursor = m_pings.size();
    return {m_pings.begin() + static_cast<long>(from), m_pings.end()};
}

bool GigaSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receiptOpen;
}

int GigaSimulator::ReceiptsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsClosed;
}

int GigaSimulator::ReceiptsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsCancelled;
}

GigaReceipt GigaSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

std::int64_t GigaSimulator::RunningTotal() const {
    std::lock_guard lock(m_mutex);
    return m_receipt.total;
}

std::vector<GigaCommandSeen> GigaSimulator::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<GigaCommandSeen> GigaSimulator::CashMoves() const {
    std::lock_guard lock(m_mutex);
    return m_cash;
}

std::vector<GigaCommandSeen> GigaSimulator::Programs() const {
    std::lock_guard lock(m_mutex);
    return m_programs;
}

std::vector<std::string> GigaSimulator::HeaderTexts() const {
    std::lock_guard lock(m_mutex);
    return m_headers;
}

int GigaSimulator::DrawerOpenings() const {
    std::lock_guard lock(m_mutex);
    return m_drawer;
}

int GigaSimulator::Subtotals() const {
    std::lock_guard lock(m_mutex);
    return m_subtotals;
}

void GigaSimulator::SetVatRates(const std::array<double, 9>& rates) {
    std::lock_guard lock(m_mutex);
    m_rates = rates;
}

void GigaSimulator::SetPrinterState(int state) {
    std::lock_guard lock(m_mutex);
    // Clamped to one digit, because query 47 replies with a single character.
    m_state = std::clamp(state, 0, 9);
}

void GigaSimulator::SetStatusNumber(int number) {
    std::lock_guard lock(m_mutex);
    // Clamped to the two digits that the clock-query reply gives it.
    m_statusNumber = std::clamp(number, 0, 99);
}

void GigaSimulator::SetDayTakings(std::int64_t grosze) {
    std::lock_guard lock(m_mutex);
    // Negative takings are stored as 0.
    m_takings = std::max<std::int64_t>(grosze, 0);
}

void GigaSimulator::SetClock(const Clock& clock) {
    std::lock_guard lock(m_mutex);
    m_clock = clock;
}

void GigaSimulator::SetTimeSource(std::function<std::uint64_t()> now) {
    std::lock_guard lock(m_mutex);
    m_now = std::move(now);
}

LineFaults& GigaSimulator::Line() { return m_line; }

void GigaSimulator::SetSilent(bool silent) { m_line.SetSilent(silent); }

void GigaSimulator::FailCommand(int command, int times) {
    std::lock_guard lock(m_mutex);
    // A count of 0 removes the refusal; any other count replaces the previous one.
    if (times == 0) m_fail.erase(command);
    else m_fail[command] = times;
}

void GigaSimulator::BreakReply(ReplyFault fault, int command, int times) {
    std::lock_guard lock(m_mutex);
    // Each call adds an entry, even for a command that already has one; a count of 0 adds nothing.
    if (times != 0) m_broken.push_back(Broken{fault, command, times});
}

void GigaSimulator::SetReplyData(int command, std::optional<std::string> data) {
    std::lock_guard lock(m_mutex);
    if (data) m_replyData[command] = *data;
    else m_replyData.erase(command);
}

void GigaSimulator::ClearFaults() {
    // m_line is cleared before m_mutex is taken; Feed also uses m_line outside that lock.
    m_line.Clear();
    std::lock_guard lock(m_mutex);
    m_fail.clear();
    m_broken.clear();
    m_late.clear();
    m_replyData.clear();
}

std::string DescribeFrame(const GigaFrame& frame) {
    std::string out = frame.command >= 0 ? "cmd " + std::to_string(frame.command) : std::string("cmd ??");
    out += frame.sequence >= 0 ? " #" + std::to_string(frame.sequence) : std::string(" #??");
    out += " [";
    for (const char c : frame.data) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0x20 && b < 0x7F) out += c;
        else out += "\\x" + Hex(b).substr(2);
    }
    out += "]";
    out += frame.checkOk ? " check ok" : " check bad";
    if (frame.answered) out += frame.accepted ? " -> O0" : " -> E1";
    else out += " -> no answer";
    if (!frame.note.empty()) out += "  <- " + frame.note;
    return out;
}

std::string DescribePing(const GigaPing& ping) {
    // The tag marks a keep-alive that arrived while an answer was held back as Late, or that was
    // found inside a frame.
    return "keep-alive \"A\" at " + std::to_string(ping.ms) + " ms" +
           (ping.insideExchange ? "  <- inside an exchange" : "");
}

}  // namespace sim
