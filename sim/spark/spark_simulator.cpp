// The simulated Spark printer as a whole: serving it on a pseudo-terminal of its own, what a test can
// look at and set, and describing a frame for people.
#include "sim/spark/spark_simulator.h"

#include <cstdio>
#include <utility>

#include "platform/serial_tap.h"
#include "sim/served_device.h"
#include "sim/spark/spark_internal.h"

namespace sim {

using namespace spark;

// ---- serving on a pseudo-terminal ----

struct SparkSimulator::Served : StreamDevice {
    // Adapts the simulator to the stream interface that ServedDevice drives: bytes, line faults
    // and line resets go straight to the simulator, and reports are built from its recorded
    // frames.
    explicit Served(SparkSimulator& printer) : sim(printer) {}
    Bytes Feed(const Bytes& in) override { return sim.Feed(in); }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetLine(); }
    // Describes each frame recorded from cursor on, one line per frame, in the order received.
    std::vector<std::string> TakeReport() override {
        std::vector<std::string> lines;
        for (const SparkFrame& frame : sim.FramesSince(cursor)) lines.push_back(DescribeFrame(frame));
        return lines;
    }

    SparkSimulator& sim;
    // The frame number the report starts from; Start sets it to the count at that moment, so
    // frames recorded before serving are not reported.
    std::uint64_t cursor = 0;
    std::unique_ptr<dl::platform::SerialTap> tap;
    ServedDevice line;  // last: stops serving before the rest goes
};

// The history keeps the last kFrameHistory frames, so older ones drop out of Frames and Commands.
SparkSimulator::SparkSimulator() : RecordedFrames(kFrameHistory) {}

// Stopping first ends the serving thread, so no further Feed or ResetLine reaches a simulator
// being destroyed.
SparkSimulator::~SparkSimulator() { Stop(); }

// Only one serving at a time. The new Served is stored only once its line has started, so on
// failure it is destroyed with its tap, and the simulator stays not serving with the reason in
// error.
bool SparkSimulator::Start(std::string& error, DelayWait wait) {
    if (m_served) {
        error = "already serving";
        return false;
    }
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this);
    served->cursor = FrameCount();
    // The tap watches the same pseudo-terminal path and collects what the host sets on the line,
    // which HostLineEvents returns.
    served->tap = std::make_unique<dl::platform::SerialTap>(pty->path);
    // Report lines go through m_reportMutex because SetReport may replace m_report while the
    // serving thread prints; with no report set, lines are dropped.
    const PrintLine print = [this](const std::string& line) {
        std::lock_guard lock(m_reportMutex);
        if (m_report) m_report(line);
    };
    if (!served->line.Start(std::move(*pty), *served, error, wait, print)) return false;
    m_served = std::move(served);
    return true;
}

// The line is stopped before Served is released, so the thread no longer uses the tap or the
// cursor when they go.
void SparkSimulator::Stop() {
    if (!m_served) return;
    m_served->line.Stop();
    m_served.reset();
}

// m_served stays set after a dropped line ends the serving, so the line's own state decides.
bool SparkSimulator::Serving() const { return m_served && m_served->line.Running(); }

// An empty path means not serving.
std::string SparkSimulator::PtyPath() const { return m_served ? m_served->line.PtyPath() : std::string(); }

std::vector<std::string> SparkSimulator::HostLineEvents() const {
    return m_served ? m_served->tap->Events() : std::vector<std::string>{};
}

void SparkSimulator::SetReport(PrintLine report) {
    std::lock_guard lock(m_reportMutex);
    m_report = std::move(report);
}

// ---- what a test looks at ----

void SparkSimulator::Record(SparkFrame&& frame) {
    // A note left by an ended wait for ACK goes in front of the frame's own note, for example
    // "pending; check bad", and is used only once.
    if (!m_pendingNote.empty()) {
        frame.note = frame.note.empty() ? m_pendingNote : m_pendingNote + "; " + frame.note;
        m_pendingNote.clear();
    }
    m_frames.Add(std::move(frame));
}

// A sale line shows as its slot byte, so slot 7 appears as a blank.
std::string SparkSimulator::Commands() const {
    std::lock_guard lock(m_mutex);
    std::string commands;
    for (const SparkFrame& f : m_frames)
        if (f.kind == SparkFrame::Kind::Command) commands += static_cast<char>(f.command);
    return commands;
}

bool SparkSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receiptOpen;
}

SparkReceipt SparkSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

int SparkSimulator::ReceiptsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsClosed;
}

int SparkSimulator::ReceiptsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsCancelled;
}

int SparkSimulator::DrawerOpenings() const {
    std::lock_guard lock(m_mutex);
    return m_drawer;
}

std::vector<SparkNameBatch> SparkSimulator::NameBatches() const {
    std::lock_guard lock(m_mutex);
    return m_batches;
}

std::vector<SparkCashMove> SparkSimulator::CashMoves() const {
    std::lock_guard lock(m_mutex);
    return m_cash;
}

std::vector<SparkCommand> SparkSimulator::OtherCommands() const {
    std::lock_guard lock(m_mutex);
    return m_others;
}

int SparkSimulator::DailyReports() const {
    std::lock_guard lock(m_mutex);
    return m_dailyReports;
}

std::array<std::int64_t, 7> SparkSimulator::DailyTotals() const {
    std::lock_guard lock(m_mutex);
    return m_dailyTotals;
}

// ---- settings and faults ----

void SparkSimulator::SetReady(bool ready) {
    std::lock_guard lock(m_mutex);
    m_ready = ready;
}

void SparkSimulator::SetUniqueNumber(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_unique = text;
}

void SparkSimulator::SetClock(const SparkClock& clock) {
    std::lock_guard lock(m_mutex);
    m_clock = clock;
}

void SparkSimulator::SetReceiptNumber(int number) {
    std::lock_guard lock(m_mutex);
    // Clamped to the five digits of the 'S' reply: -3 becomes 0 and 123456 becomes 99999.
    m_receiptNumber = number < 0 ? 0 : number > 99999 ? 99999 : number;
}

LineFaults& SparkSimulator::Line() { return m_line; }

void SparkSimulator::SetSilent(bool silent) { m_line.SetSilent(silent); }

// A fault that strikes zero commands would do nothing and is not kept; kAlways (-1) stays until
// cleared.
void SparkSimulator::AddFault(char command, const SparkFault& fault) {
    std::lock_guard lock(m_mutex);
    if (fault.times != 0) m_faults.push_back(Fault{command, fault});
}

void SparkSimulator::NakOnce(char command) { AddFault(command, SparkFault{SparkFault::Kind::Nak, 0, 1}); }

void SparkSimulator::NakAlways(char command) { AddFault(command, SparkFault{SparkFault::Kind::Nak, 0, kAlways}); }

void SparkSimulator::Refuse(char command) { AddFault(command, SparkFault{SparkFault::Kind::Enq, 0, kAlways}); }

// Removes only the lasting ENQ faults for this command, which Refuse adds; NakAlways faults and
// counted ENQ faults stay.
void SparkSimulator::Unrefuse(char command) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_faults, [&](const Fault& f) {
        return f.command == command && f.fault.kind == SparkFault::Kind::Enq && f.fault.times == kAlways;
    });
}

void SparkSimulator::BreakReply(char which, SparkReplyFault fault, int times) {
    std::lock_guard lock(m_mutex);
    // As with AddFault, zero times adds nothing.
    if (times != 0) m_broken.push_back(Broken{which, fault, times});
}

void SparkSimulator::SetStatusBytes(std::optional<std::pair<std::uint8_t, std::uint8_t>> bytes) {
    std::lock_guard lock(m_mutex);
    m_statusBytes = bytes;
}

void SparkSimulator::AppendAfterNextAnswer(const Bytes& bytes) {
    std::lock_guard lock(m_mutex);
    m_after.insert(m_after.end(), bytes.begin(), bytes.end());
}

void SparkSimulator::ClearFaults() {
    // The line's faults are cleared before m_mutex is taken; a held-back late answer (m_late) and
    // pending appended bytes are dropped too.
    m_line.Clear();
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_broken.clear();
    m_statusBytes.reset();
    m_after.clear();
    m_late.clear();
}

// ---- describing ----

namespace {

// Two-digit upper-case hex separated by single blanks: {0x02, 0x41} gives "02 41". text holds a
// blank, two digits and the terminating NUL.
std::string HexBytes(const Bytes& bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%s%02X", out.empty() ? "" : " ", b);
        out += text;
    }
    return out;
}

// A lone ACK, NAK or ENQ is named; any other answer, such as a status frame, is shown as hex.
std::string AnswerText(const Bytes& answer) {
    if (answer.empty()) return "nothing";
    if (answer.size() == 1 && answer[0] == kAck) return "ACK";
    if (answer.size() == 1 && answer[0] == kNak) return "NAK";
    if (answer.size() == 1 && answer[0] == kEnq) return "ENQ";
    return HexBytes(answer);
}

}  // namespace

std::string DescribeFrame(const SparkFrame& frame) {
    std::string out;
    switch (frame.kind) {
        case SparkFrame::Kind::Enq: out = "ENQ"; break;
        case SparkFrame::Kind::Ack: out = "ACK"; break;
        case SparkFrame::Kind::Stray: out = "stray " + HexBytes(frame.raw); break;
        case SparkFrame::Kind::Broken: out = "broken " + HexBytes(frame.raw); break;
        case SparkFrame::Kind::Command: {
            const std::uint8_t c = frame.command;
            // The slot byte maps as in the protocol: 0x21-0x26 give slots 1-6 and the blank 0x20
            // gives slot 7. Other printable bytes are quoted, and the rest are shown as hex.
            if (c >= 0x20 && c <= 0x26) out = "sale slot " + std::to_string(c == 0x20 ? 7 : c - 0x20);
            else if (c > 0x20 && c < 0x7F) out = std::string("'") + static_cast<char>(c) + "'";
            else out = HexBytes({c});
            out += " " + SparkToUtf8(frame.data);
            // Only ETB is marked; ETX, the usual terminator, is left unmarked.
            out += frame.terminator == kEtb ? " ETB" : "";
            out += frame.checkOk ? " check ok" : " check bad";
            break;
        }
    }
    // Stray and broken bytes are never answered, so they get no arrow.
    if (frame.kind != SparkFrame::Kind::Stray && frame.kind != SparkFrame::Kind::Broken)
        out += " -> " + AnswerText(frame.answer);
    if (!frame.note.empty()) out += "  (" + frame.note + ")";
    return out;
}

}  // namespace sim
