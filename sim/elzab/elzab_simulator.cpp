// The simulated Elzab printer as a whole: its family and rates, its status bytes, what a test can
// look at and set, and serving it on a pseudo-terminal of its own.
#include "sim/elzab/elzab_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/serial_tap.h"
#include "sim/served_device.h"
#include "sim/elzab/elzab_internal.h"

namespace sim {

using namespace elzab;

namespace {

// The accepted models are 0, 1, 3, 5, 6, 7 and 8.
bool KnownModel(int model) { return model == 0 || model == 1 || ElzabSimulator::IsMeraModel(model); }
bool KnownFamily(int family) { return family == 2 || family == 17 || family == 44; }

// A speed missing from the table maps to 0, so HostLine reports baud 0 for it.
int BaudOf(speed_t speed) {
    struct Row {
        speed_t speed;
        int baud;
    };
    static constexpr Row kRows[] = {{B1200, 1200},   {B2400, 2400},     {B4800, 4800},
                                    {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                                    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
    for (const Row& r : kRows)
        if (r.speed == speed) return r.baud;
    return 0;
}

// The server's waits (a reply delay, the quiet gap of 'L') on the process's clock, in the rounds of
// its pauses, looking at stopFd between rounds: real time in devsim, none under a test's clock.
bool WaitOnClock(std::chrono::milliseconds delay, int stopFd) {
    // The deadline is fixed once at the start; a negative delay counts as zero. Each round first
    // polls stopFd without waiting. Any result other than 0, an error from poll included, ends the
    // wait with false. Sleeps last at most 10 ms. Example: for 25 ms it sleeps 10, 10 and 5, then
    // returns true.
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    const std::uint64_t until = clock.NowMs() + static_cast<std::uint64_t>(std::max<std::int64_t>(delay.count(), 0));
    for (;;) {
        pollfd stop{stopFd, POLLIN, 0};
        if (::poll(&stop, 1, 0) != 0) return false;
        const std::uint64_t now = clock.NowMs();
        if (now >= until) return true;
        clock.SleepMs(static_cast<unsigned>(std::min<std::uint64_t>(until - now, 10)));
    }
}

}  // namespace

// Packaging lines are left out. Example: a sale line of 1000, a '-' line of 200 and a ' ' 'R'
// discount of 50 give 750.
std::int64_t ElzabReceipt::LinesTotal() const {
    std::int64_t sum = 0;
    for (const ElzabSaleLine& l : lines) sum += l.Signed();
    for (const ElzabDiscount& d : discounts) sum += d.Signed();
    return sum;
}

// ---- serving on a pseudo-terminal ----

struct ElzabSimulator::Served : StreamDevice {
    // The adapter hands the serving thread's calls straight to the simulator. It keeps no state of
    // its own beyond the handles below.
    explicit Served(ElzabSimulator& simulator) : sim(simulator) {}
    Bytes Feed(const Bytes& in) override { return sim.Feed(in); }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetLine(); }
    std::vector<std::string> TakeReport() override { return {}; }
    std::optional<std::chrono::milliseconds> QuietGap() override { return sim.QuietGapDue(); }
    Bytes Quiet() override { return sim.QuietGapPassed(); }

    ElzabSimulator& sim;
    UniqueFd slave;  // our own copy, for reading the line the host set
    std::unique_ptr<dl::platform::SerialTap> tap;
    ServedDevice line;  // last: stops serving before the rest goes
};

// A second start is refused. If any step fails, the partly built Served is destroyed and m_served
// stays empty. Without a wait hook, WaitOnClock is used.
bool ElzabSimulator::StartOnPty(std::string& error, DelayWait wait) {
    if (m_served) {
        error = "already serving";
        return false;
    }
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this);
    // The slave descriptor is duplicated before the pseudo-terminal is moved into line.Start,
    // which is why this step comes first. HostLine later reads the host's settings from this copy.
    served->slave.Reset(fcntl(pty->slave.Get(), F_DUPFD_CLOEXEC, 0));
    served->tap = std::make_unique<dl::platform::SerialTap>(pty->path);
    if (!served->line.Start(std::move(*pty), *served, error, wait ? std::move(wait) : DelayWait(WaitOnClock)))
        return false;
    m_served = std::move(served);
    return true;
}

// The model check comes before any socket is opened. The same one-server rule as StartOnPty
// applies.
bool ElzabSimulator::StartOnTcp(std::string& error, int port, std::uint32_t address, DelayWait wait) {
    if (m_served) {
        error = "already serving";
        return false;
    }
    if (!ServesTcp(m_model)) {
        error = "model " + std::to_string(m_model) + " has no network port";
        return false;
    }
    auto listener = ListenLoopback(port, error, address);
    if (!listener) return false;
    auto served = std::make_unique<Served>(*this);
    if (!served->line.Start(std::move(*listener), *served, error, wait ? std::move(wait) : DelayWait(WaitOnClock)))
        return false;
    m_served = std::move(served);
    return true;
}

int ElzabSimulator::TcpPort() const { return m_served ? m_served->line.TcpPort() : 0; }

// The serving thread is stopped before Served is destroyed, because that thread calls back into
// this simulator through Served.
void ElzabSimulator::StopServing() {
    if (!m_served) return;
    m_served->line.Stop();
    m_served.reset();
}

std::string ElzabSimulator::PtyPath() const { return m_served ? m_served->line.PtyPath() : std::string(); }

bool ElzabSimulator::Serving() const { return m_served && m_served->line.Running(); }

// Only StartOnPty sets slave, so this returns std::nullopt while serving over TCP. The baud comes
// from the output speed.
std::optional<ElzabHostLine> ElzabSimulator::HostLine() const {
    if (!m_served || !m_served->slave.Valid()) return std::nullopt;
    termios t{};
    if (tcgetattr(m_served->slave.Get(), &t) != 0) return std::nullopt;
    ElzabHostLine line;
    line.baud = BaudOf(cfgetospeed(&t));
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    line.rtsCts = (t.c_cflag & CRTSCTS) != 0;
    return line;
}

std::vector<dl::platform::SerialLine> ElzabSimulator::HostLineRequests() const {
    return m_served && m_served->tap ? m_served->tap->Lines() : std::vector<dl::platform::SerialLine>{};
}

void ElzabSimulator::SetHostCts(bool present) {
    // The first modem input follows present; the second is always passed as true.
    if (m_served && m_served->tap) m_served->tap->SetInputs(dl::platform::ModemInputs{present, true});
}

// ---- the printer ----

ElzabSimulator::ElzabSimulator(int model, int family)
    : RecordedFrames(kFrameHistory), m_model(model), m_family(family) {
    // The model and family are checked before the command table is chosen; an invalid value throws
    // and no object is built.
    if (!KnownModel(model)) throw std::invalid_argument("Elzab model must be 0, 1 or 3");
    if (!KnownFamily(family)) throw std::invalid_argument("Elzab family must be 2, 17 or 44");
    // Model 3 counts as a Mera model, so it gets the larger table.
    m_table = IsMeraModel(model) ? &MeraCommands() : &Fp600Commands();
}

// Model 4 is not a Mera model; model 3 is.
bool ElzabSimulator::IsMeraModel(int model) { return model == 3 || (model >= 5 && model <= 8); }
bool ElzabSimulator::IsNetworkedModel(int model) { return model == 7 || model == 8; }
bool ElzabSimulator::ServesTcp(int model) { return model >= 6 && model <= 8; }

// Serving stops before the members go, because the serving thread would otherwise still reach Feed
// on this object.
ElzabSimulator::~ElzabSimulator() { StopServing(); }

// There is no lock here: m_model is set only by the constructor.
int ElzabSimulator::Model() const { return m_model; }

int ElzabSimulator::Family() const {
    std::lock_guard lock(m_mutex);
    return m_family;
}

void ElzabSimulator::SetFamily(int family) {
    // An invalid family throws before the lock is taken, and the family stays as it was.
    if (!KnownFamily(family)) throw std::invalid_argument("Elzab family must be 2, 17 or 44");
    std::lock_guard lock(m_mutex);
    m_family = family;
}

// Only the frames the history still keeps are listed.
Bytes ElzabSimulator::Commands() const {
    std::lock_guard lock(m_mutex);
    Bytes out;
    for (const ElzabFrame& f : m_frames)
        if (!f.stray) out.push_back(f.command);
    return out;
}

bool ElzabSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receiptOpen;
}

ElzabReceipt ElzabSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

int ElzabSimulator::ReceiptsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsClosed;
}

int ElzabSimulator::ReceiptsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsCancelled;
}

std::vector<ElzabReport> ElzabSimulator::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<ElzabPrintout> ElzabSimulator::Printouts() const {
    std::lock_guard lock(m_mutex);
    return m_printouts;
}

std::vector<ElzabNameEntry> ElzabSimulator::LastNameCheck() const {
    std::lock_guard lock(m_mutex);
    return m_nameCheck;
}

int ElzabSimulator::DrawerOpenings() const {
    std::lock_guard lock(m_mutex);
    return m_drawer;
}

int ElzabSimulator::LinesFed() const {
    std::lock_guard lock(m_mutex);
    return m_fed;
}

std::string ElzabSimulator::Register() const {
    std::lock_guard lock(m_mutex);
    return m_register;
}

std::string ElzabSimulator::Cashier() const {
    std::lock_guard lock(m_mutex);
    return m_cashier;
}

char ElzabSimulator::RoundingPlace() const {
    std::lock_guard lock(m_mutex);
    return m_rounding;
}

bool ElzabSimulator::RefusalPending() const {
    std::lock_guard lock(m_mutex);
    return m_refusalPending;
}

std::array<std::string, 3> ElzabSimulator::HeaderLines() const {
    std::lock_guard lock(m_mutex);
    return m_header;
}

std::array<std::uint8_t, 3> ElzabSimulator::ConfigBlock() const {
    std::lock_guard lock(m_mutex);
    return m_config;
}

void ElzabSimulator::SetConfigBlock(const std::array<std::uint8_t, 3>& block) {
    std::lock_guard lock(m_mutex);
    m_config = block;
}

// All six slots are reset to unused first, so slots that get no rate end up unused, and rates past
// the sixth are ignored. NaN and negative rates also leave their slot unused.
void ElzabSimulator::SetVatRates(const std::vector<double>& rates) {
    std::lock_guard lock(m_mutex);
    m_vat.fill(-1);
    for (std::size_t i = 0; i < std::min<std::size_t>(rates.size(), m_vat.size()); ++i) {
        const double r = rates[i];
        if (std::isnan(r) || r < 0) continue;
        // Within what a reply can carry (0xD1 marks with the high bits); family 2 reads whole percents.
        const double most = IsMeraModel(m_model) ? 100.0 : 600.0;
        // Rates are capped at 100 percent for Mera models and 600 otherwise, then rounded to
        // hundredths. Family 2 then drops the fraction: 7.5 becomes 750, then 700.
        int hundredths = static_cast<int>(std::lround(std::min(r, most) * 100));
        if (m_family == 2) hundredths -= hundredths % 100;
        m_vat[i] = hundredths;
    }
}

// The result always has six entries; an unused slot shows as -1.0.
std::vector<double> ElzabSimulator::VatRates() const {
    std::lock_guard lock(m_mutex);
    std::vector<double> out;
    for (const int v : m_vat) out.push_back(v < 0 ? -1.0 : v / 100.0);
    return out;
}

std::array<double, 8> ElzabSimulator::HostRates() const {
    std::lock_guard lock(m_mutex);
    return HostRatesLocked();
}

std::array<double, 8> ElzabSimulator::MeraHostRates() const {
    std::lock_guard lock(m_mutex);
    return HostRatesLocked(true);
}

// Only models 5 and up read the Mera view here. Model 3 gets its family's rates, even though
// IsMeraModel counts it.
std::array<double, 8> ElzabSimulator::HostRatesLocked() const { return HostRatesLocked(m_model >= 5); }

// In the Mera view, slot 7 is exempt, slot 8 is unused, and slots 1..6 come from the table.
// Otherwise family 2 reads four slots in whole percent, through integer division (2350 gives
// 23.0). The other families read six slots in hundredths.
std::array<double, 8> ElzabSimulator::HostRatesLocked(bool mera) const {
    std::array<double, 8> rates;
    rates.fill(-3.0);
    rates[6] = -1.0;
    if (mera) {
        // As 0xD1 gives them.
        for (std::size_t i = 0; i < 6; ++i)
            if (m_vat[i] >= 0) rates[i] = m_vat[i] / 100.0;
        return rates;
    }
    const std::size_t read = m_family == 2 ? 4 : 6;
    for (std::size_t i = 0; i < read; ++i) {
        if (m_vat[i] < 0) continue;
        rates[i] = m_family == 2 ? m_vat[i] / 100 : m_vat[i] / 100.0;
    }
    // Family 44 overrides slots 5 to 7 whatever the table holds: slot 5 is exempt, slot 6 is 0
    // percent and slot 7 is unused.
    if (m_family == 44) {
        rates[4] = -1.0;
        rates[5] = 0.0;
        rates[6] = -3.0;
    }
    return rates;
}

void ElzabSimulator::SetModelCode(std::optional<std::uint8_t> code) {
    std::lock_guard lock(m_mutex);
    m_modelCode = code;
}

// Example: "AB" becomes "AB" followed by nine blanks; input longer than 11 bytes is cut.
void ElzabSimulator::SetUniqueNumber(const std::string& eleven) {
    std::lock_guard lock(m_mutex);
    m_unique = eleven.substr(0, 11);
    m_unique.resize(11, ' ');
}

void ElzabSimulator::SetCounter(int value) {
    std::lock_guard lock(m_mutex);
    m_counter = std::clamp(value, 0, 65535);
}

int ElzabSimulator::Counter() const {
    std::lock_guard lock(m_mutex);
    return m_counter;
}

// Setting the clock drops every shift that '6' has added so far.
void ElzabSimulator::SetClock(const ElzabClock& clock) {
    std::lock_guard lock(m_mutex);
    m_clock = clock;
    m_clockShift = 0;
}

ElzabClock ElzabSimulator::Clock() const {
    std::lock_guard lock(m_mutex);
    return Now();
}

// timegm normalizes the fields, so a shift can roll over into the next day or month. Example: a
// clock set to 31.01 23:50 with a shift of 15 minutes reads 01.02 00:05.
ElzabClock ElzabSimulator::Now() const {
    std::tm base{};
    if (m_clock) {
        base.tm_year = m_clock->year - 1900;
        base.tm_mon = m_clock->month - 1;
        base.tm_mday = m_clock->day;
        base.tm_hour = m_clock->hour;
        base.tm_min = m_clock->minute;
    } else {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &base);
        base.tm_sec = 0;
        base.tm_isdst = 0;
    }
    // Naive time: shifted as if it were UTC, so that no daylight-saving step gets in.
    const std::time_t shifted = timegm(&base) + static_cast<std::time_t>(m_clockShift) * 60;
    std::tm t{};
    gmtime_r(&shifted, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min};
}

void ElzabSimulator::SetStrictAmounts(bool on) {
    std::lock_guard lock(m_mutex);
    m_strict = on;
}

// An n outside 0..3 is ignored without an error.
void ElzabSimulator::SetStatusBits(int n, std::uint8_t bits, bool on) {
    if (n < 0 || n > 3) return;
    std::lock_guard lock(m_mutex);
    auto& byte = m_statusBits[static_cast<std::size_t>(n)];
    byte = on ? static_cast<std::uint8_t>(byte | bits) : static_cast<std::uint8_t>(byte & ~bits);
}

std::uint8_t ElzabSimulator::StatusByte(int n) const {
    std::lock_guard lock(m_mutex);
    return StatusByteLocked(n);
}

// The requested bits are combined with bits derived from the state. Clearing a bit through
// SetStatusBits cannot hide a state bit: with the paper out, byte 2 still shows 0x02.
std::uint8_t ElzabSimulator::StatusByteLocked(int n) const {
    if (n < 0 || n > 3) return 0;
    std::uint8_t byte = m_statusBits[static_cast<std::size_t>(n)];
    if (n == 1) {
        if (m_reportMissing) byte |= kByte1ReportMissing;
        if (m_displayMissing) byte |= kByte1DisplayMissing;
    } else if (n == 2) {
        if (m_paperOut) byte |= kByte2PaperOut;
        if (m_cancelShown) byte |= kByte2ReceiptCancelled;
        if (m_refusalPending) byte |= kByte2RefusalPending;
    }
    return byte;
}

void ElzabSimulator::SetPaperOut(bool on) {
    std::lock_guard lock(m_mutex);
    m_paperOut = on;
}

void ElzabSimulator::SetDisplayMissing(bool on) {
    std::lock_guard lock(m_mutex);
    m_displayMissing = on;
}

void ElzabSimulator::SetDailyReportMissing(bool on) {
    std::lock_guard lock(m_mutex);
    m_reportMissing = on;
}

LineFaults& ElzabSimulator::Line() { return m_line; }

// A count of zero or less drops any counted refusal still pending for the command; a Refuse
// already in force stays.
void ElzabSimulator::RefuseNext(std::uint8_t command, int times) {
    std::lock_guard lock(m_mutex);
    if (times > 0) m_refuseNext[command] = times;
    else m_refuseNext.erase(command);
}

void ElzabSimulator::Refuse(std::uint8_t command) {
    std::lock_guard lock(m_mutex);
    m_refused[command] = true;
}

// Both the lasting refusal and any counted one are removed.
void ElzabSimulator::Unrefuse(std::uint8_t command) {
    std::lock_guard lock(m_mutex);
    m_refused.erase(command);
    m_refuseNext.erase(command);
}

// A second call for the same command replaces the earlier keep.
void ElzabSimulator::CutNextAnswer(std::uint8_t command, std::size_t keep) {
    std::lock_guard lock(m_mutex);
    m_cut[command] = keep;
}

// Successive calls add to one another; the bytes gather in order until the next answer.
void ElzabSimulator::AppendToNextAnswer(const Bytes& bytes) {
    std::lock_guard lock(m_mutex);
    m_append.insert(m_append.end(), bytes.begin(), bytes.end());
}

// ---- showing a frame ----

std::string DescribeFrame(const ElzabFrame& frame) {
    // The bytes are written as uppercase hex pairs separated by spaces, with none in front: {0x1B,
    // 0x21} becomes "1B 21".
    auto hex = [](const Bytes& bytes) {
        std::string out;
        char h[4];
        for (const std::uint8_t b : bytes) {
            std::snprintf(h, sizeof h, out.empty() ? "%02X" : " %02X", b);
            out += h;
        }
        return out;
    };
    std::string out;
    if (frame.stray) {
        out = "stray " + hex(frame.raw);
    } else {
        char head[8];
        // Printable ASCII is shown quoted; anything else, the space included, is shown in hex.
        if (frame.command >= 0x21 && frame.command < 0x7F) std::snprintf(head, sizeof head, "'%c'", frame.command);
        else std::snprintf(head, sizeof head, "0x%02X", frame.command);
        out = std::string(head) + " " + frame.name;
        if (!frame.args.empty()) out += " \"" + Cp852ToUtf8(std::string(frame.args.begin(), frame.args.end())) + "\"";
        if (!frame.answer.empty()) out += " -> " + hex(frame.answer);
    }
    // Stray frames end with " ok" or the refusal note too.
    out += frame.accepted ? " ok" : " refused: " + frame.note;
    return out;
}

}  // namespace sim
