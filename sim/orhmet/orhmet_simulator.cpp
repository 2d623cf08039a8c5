// The simulated Orhmet printer as a whole: what a test can look at and set, and serving it on a
// pseudo-terminal of its own.
#include "sim/orhmet/orhmet_simulator.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/serial_tap.h"
#include "sim/served_device.h"
#include "sim/orhmet/orhmet_internal.h"

namespace sim {

// ---- serving on a pseudo-terminal ----

struct OrhmetSimulator::Served : StreamDevice {
    // Adapts the simulator to the stream server: bytes go to Feed, and line faults come from the
    // simulator's own LineFaults, so Line() settings take effect while serving.
    explicit Served(OrhmetSimulator& simulator) : sim(simulator) {}
    Bytes Feed(const Bytes& in) override { return sim.Feed(in); }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetLine(); }
    // The printer has no report to hand over, so this always returns an empty list.
    std::vector<std::string> TakeReport() override { return {}; }

    OrhmetSimulator& sim;
    std::unique_ptr<dl::platform::SerialTap> tap;
    ServedDevice line;  // last: stops serving before the rest goes
};

// The frame history keeps at most kFrameHistory frames.
OrhmetSimulator::OrhmetSimulator() : RecordedFrames(kFrameHistory) {}

OrhmetSimulator::~OrhmetSimulator() { StopServing(); }

// Only one pty can be served at a time. If opening or starting fails, the half-built Served is
// destroyed and m_served stays empty.
bool OrhmetSimulator::StartOnPty(std::string& error, DelayWait wait) {
    if (m_served) {
        error = "already serving";
        return false;
    }
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this);
    // The tap is created before serving starts, so the host's first line settings are already
    // recorded.
    served->tap = std::make_unique<dl::platform::SerialTap>(pty->path);
    if (!served->line.Start(std::move(*pty), *served, error, wait)) return false;
    m_served = std::move(served);
    return true;
}

void OrhmetSimulator::StopServing() {
    if (!m_served) return;
    // The serving thread is stopped before the tap and the adapter go away.
    m_served->line.Stop();
    m_served.reset();
}

std::string OrhmetSimulator::PtyPath() const { return m_served ? m_served->line.PtyPath() : std::string(); }

bool OrhmetSimulator::Serving() const { return m_served && m_served->line.Running(); }

std::vector<std::string> OrhmetSimulator::HostLineEvents() const {
    // Empty when not serving.
    return m_served ? m_served->tap->Events() : std::vector<std::string>{};
}

// ---- what a test looks at ----

std::vector<std::string> OrhmetSimulator::Commands() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> codes;
    for (const OrhmetFrame& f : m_frames)
        if (f.kind == OrhmetFrame::Kind::Command) codes.push_back(f.code);
    return codes;
}

bool OrhmetSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receiptOpen;
}

OrhmetReceipt OrhmetSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

int OrhmetSimulator::ReceiptsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsClosed;
}

int OrhmetSimulator::ReceiptsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsCancelled;
}

int OrhmetSimulator::DailyReports() const {
    std::lock_guard lock(m_mutex);
    return m_dailyReports;
}

std::array<std::int64_t, 7> OrhmetSimulator::DailyTotals() const {
    std::lock_guard lock(m_mutex);
    return m_dailyTotals;
}

std::string OrhmetSimulator::AwaitingData() const {
    std::lock_guard lock(m_mutex);
    return m_awaiting;
}

// ---- settings and faults ----

void OrhmetSimulator::SetVatRates(const std::array<double, 6>& rates) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // NaN counts as 0 and other values are clamped to 0-99.99, then stored as rounded
        // hundredths: 7.5 gives 750 and 150 gives 9999.
        const double r = std::isnan(rates[i]) ? 0.0 : std::clamp(rates[i], 0.0, 99.99);
        m_rates[i] = static_cast<int>(std::lround(r * 100));
    }
}

std::array<double, 6> OrhmetSimulator::VatRates() const {
    std::lock_guard lock(m_mutex);
    std::array<double, 6> rates{};
    for (std::size_t i = 0; i < rates.size(); ++i) rates[i] = m_rates[i] / 100.0;
    return rates;
}

void OrhmetSimulator::SetVatAnswerLength(std::size_t length) {
    std::lock_guard lock(m_mutex);
    // Lengths beyond kMaxFrame are cut to kMaxFrame.
    m_vatAnswerLength = std::min(length, kMaxFrame);
}

LineFaults& OrhmetSimulator::Line() { return m_line; }

void OrhmetSimulator::AddFault(const std::string& code, const OrhmetFault& fault) {
    std::lock_guard lock(m_mutex);
    OrhmetFault f = fault;
    // A refusal's answer is forced to two bytes, padded with '1' or cut: "E" becomes "E1" and
    // "E12" becomes "E1". A negative times counts as one strike.
    if (f.kind == OrhmetFault::Kind::Refuse && f.answer.size() != 2) f.answer.resize(2, '1');
    if (f.times < 0) f.times = 1;
    m_faults.push_back({code, f});
}

void OrhmetSimulator::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void OrhmetSimulator::Refuse(const std::string& code, OrhmetStage stage, const std::string& answer) {
    OrhmetFault f;
    f.kind = OrhmetFault::Kind::Refuse;
    f.stage = stage;
    f.answer = answer;
    // Times 0 makes the refusal standing, so it strikes every command with this code until
    // removed.
    f.times = 0;
    AddFault(code, f);
}

void OrhmetSimulator::Unrefuse(const std::string& code) {
    std::lock_guard lock(m_mutex);
    // Only standing refusals of this code are removed; counted ones and other fault kinds stay.
    std::erase_if(m_faults, [&](const Fault& f) {
        return f.code == code && f.fault.kind == OrhmetFault::Kind::Refuse && f.fault.times == 0;
    });
}

}  // namespace sim
