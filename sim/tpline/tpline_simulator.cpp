// The simulated TP-Line printer as a whole: what a test can look at and set, and serving it on a
// pseudo-terminal of its own.
#include "sim/tpline/tpline_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/serial_tap.h"
#include "sim/served_device.h"
#include "sim/tpline/tpline_internal.h"

namespace sim {

// ---- serving on a pseudo-terminal ----

struct TpLineSimulator::Served : StreamDevice {
    // Adapts the simulator to the StreamDevice interface that ServedDevice drives; each hook
    // forwards to the simulator it holds by reference.
    explicit Served(TpLineSimulator& simulator) : sim(simulator) {}
    Bytes Feed(const Bytes& in) override { return sim.Feed(in); }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetLine(); }
    // Always an empty list.
    std::vector<std::string> TakeReport() override { return {}; }
    std::optional<std::chrono::milliseconds> QuietGap() override { return sim.QuietGapDue(); }
    Bytes Quiet() override { return sim.QuietGapPassed(); }

    TpLineSimulator& sim;
    std::unique_ptr<dl::platform::SerialTap> tap;
    UniqueFd master;  // second handles on the pseudo-terminal, for ReleaseHeld
    UniqueFd slave;
    ServedDevice line;  // last: stops serving before the rest goes
};

TpLineSimulator::TpLineSimulator() : RecordedFrames(kFrameHistory) {}

// Stops the serving thread first, since Served holds a reference to this simulator and would
// otherwise keep calling into it.
TpLineSimulator::~TpLineSimulator() { StopServing(); }

bool TpLineSimulator::StartOnPty(std::string& error, DelayWait wait) {
    if (m_served) {
        error = "already serving";
        return false;
    }
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this);
    served->tap = std::make_unique<dl::platform::SerialTap>(pty->path);
    // The pty is moved into the server below, so these duplicates are the only handles this object
    // keeps; a failed duplicate leaves an invalid handle, which ReleaseHeld checks before use.
    served->master.Reset(fcntl(pty->master.Get(), F_DUPFD_CLOEXEC, 0));
    served->slave.Reset(fcntl(pty->slave.Get(), F_DUPFD_CLOEXEC, 0));
    // On failure, served is destroyed here, closing the tap and both duplicates, and m_served
    // stays empty so a later start can try again.
    if (!served->line.Start(std::move(*pty), *served, error, wait)) return false;
    m_served = std::move(served);
    return true;
}

void TpLineSimulator::StopServing() {
    if (!m_served) return;
    // Stops the thread explicitly before the members go, although destroying line last would also
    // stop it.
    m_served->line.Stop();
    m_served.reset();
}

Bytes TpLineSimulator::ReleaseHeld() {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        m_heldForRelease = false;
        // Clears the hold and takes the held bytes under the lock, passing them through the line
        // faults so that, say, a silent line still swallows them; the lock is released before any
        // waiting on the terminal.
        out = m_line.Pass(std::exchange(m_held, {}));
    }
    // Not serving: the caller of Feed delivers what is returned.
    if (!m_served || !m_served->master.Valid()) return out;
    // The master is non-blocking: wait for room (a few bytes always fit at once in practice).
    std::size_t done = 0;
    // Partial writes advance done (5 bytes written as 3, then 2); EAGAIN, EINTR or a zero write
    // waits up to a second for room. Another error or a timeout stops with the rest unsent, but
    // out is still returned whole.
    while (done < out.size()) {
        const ssize_t n = write(m_served->master.Get(), out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p{m_served->master.Get(), POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) break;
    }
    // The kernel hands a master's bytes to the slave a moment later: return once the host's side can
    // read them (the host is waiting in its pause, so nobody takes them meanwhile; the limit only
    // guards against a hang).
    if (!out.empty() && m_served->slave.Valid()) {
        pollfd p{m_served->slave.Get(), POLLIN, 0};
        // Retries only on EINTR; readiness or the one-second timeout ends the wait.
        while (poll(&p, 1, 1000) < 0 && errno == EINTR) {}
    }
    return out;
}

// Empty when not serving.
std::string TpLineSimulator::PtyPath() const { return m_served ? m_served->line.PtyPath() : std::string(); }

// False once the server thread has ended, even while m_served still exists.
bool TpLineSimulator::Serving() const { return m_served && m_served->line.Running(); }

std::vector<std::string> TpLineSimulator::HostLineEvents() const {
    return m_served ? m_served->tap->Events() : std::vector<std::string>{};
}

// ---- what a test looks at ----

Bytes TpLineSimulator::Commands() const {
    std::lock_guard lock(m_mutex);
    Bytes commands;
    // Stray and broken frames are skipped, and only the frames still kept in the history count.
    for (const TpLineFrame& f : m_frames)
        if (f.kind == TpLineFrame::Kind::Command) commands.push_back(f.command);
    return commands;
}

bool TpLineSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receiptOpen;
}

TpLineReceipt TpLineSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

TpLineTally TpLineSimulator::Tally() const {
    std::lock_guard lock(m_mutex);
    return m_tally;
}

TpLineSettings TpLineSimulator::Settings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

std::vector<TpLineName> TpLineSimulator::Names() const {
    std::lock_guard lock(m_mutex);
    return m_names;
}

std::vector<std::pair<std::uint8_t, Bytes>> TpLineSimulator::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

// ---- settings and faults ----

TpLineClock TpLineSimulator::Clock() const {
    std::lock_guard lock(m_mutex);
    return m_clock;
}

void TpLineSimulator::SetClock(const TpLineClock& clock) {
    std::lock_guard lock(m_mutex);
    TpLineClock c = clock;
    c.year = std::clamp(c.year, 2000, 2099);
    c.month = std::clamp(c.month, 1, 12);
    // The day is clamped after the month and year, so it is bounded by the days of the already
    // clamped month (month 13 first becomes 12).
    c.day = std::clamp(c.day, 1, tpline::DaysIn(c.month, c.year));
    c.hour = std::clamp(c.hour, 0, 23);
    c.minute = std::clamp(c.minute, 0, 59);
    c.second = std::clamp(c.second, 0, 59);
    m_clock = c;
}

TpLineInfo TpLineSimulator::Info() const {
    std::lock_guard lock(m_mutex);
    return m_info;
}

void TpLineSimulator::SetInfo(const TpLineInfo& info) {
    std::lock_guard lock(m_mutex);
    m_info = info;
    // Bounded to the four and two digits their answers carry.
    m_info.qNumber = std::clamp(m_info.qNumber, 0, 9999);
    m_info.fNumber = std::clamp(m_info.fNumber, 0, 99);
}

void TpLineSimulator::SetVatRecord(int record, const std::array<int, 6>& rates) {
    std::lock_guard lock(m_mutex);
    m_vatRecord = std::clamp(record, 0, 99);
    // Any negative rate becomes -1 (not in use) and a rate above 99 becomes 99: {23, 8, 120, -5,
    // ...} is kept as {23, 8, 99, -1, ...}. The rates are stored even for record 0, where
    // RatesInEffect ignores them.
    for (std::size_t i = 0; i < rates.size(); ++i) m_rates[i] = rates[i] < 0 ? -1 : std::min(rates[i], 99);
}

int TpLineSimulator::VatRecord() const {
    std::lock_guard lock(m_mutex);
    return m_vatRecord;
}

std::array<int, 6> TpLineSimulator::VatRates() const {
    std::lock_guard lock(m_mutex);
    return RatesInEffect();
}

// Takes no lock: callers must already hold m_mutex.
std::array<int, 6> TpLineSimulator::RatesInEffect() const {
    if (m_vatRecord == 0) return {22, 7, 0, -1, -1, -1};
    return m_rates;
}

// Returns the line faults without locking.
LineFaults& TpLineSimulator::Line() { return m_line; }

void TpLineSimulator::AddFault(std::uint8_t command, const TpLineFault& fault) {
    std::lock_guard lock(m_mutex);
    TpLineFault f = fault;
    // A negative count becomes one strike, since 0 means a standing fault.
    if (f.times < 0) f.times = 1;
    if (f.after < 0) f.after = 0;
    m_faults.push_back({command, f});
}

void TpLineSimulator::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void TpLineSimulator::Refuse(std::uint8_t command, std::uint8_t status) {
    TpLineFault f;
    f.kind = TpLineFault::Kind::Refuse;
    f.status = status;
    // 0 makes it standing until cleared.
    f.times = 0;
    AddFault(command, f);
}

void TpLineSimulator::Unrefuse(std::uint8_t command) {
    std::lock_guard lock(m_mutex);
    // Removes only standing refusals for this byte; counted Refuse faults added through AddFault
    // stay.
    std::erase_if(m_faults, [&](const Fault& f) {
        return f.command == command && f.fault.kind == TpLineFault::Kind::Refuse && f.fault.times == 0;
    });
}

}  // namespace sim
