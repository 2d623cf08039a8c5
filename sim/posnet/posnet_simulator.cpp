// The simulated printer as a whole: its model, what a command frame leads to, the rate slots a sale
// line may use, and what a test can look at and set.
#include "sim/posnet/posnet_simulator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/posnet/posnet_models.h"

namespace sim {

using namespace posnet;

namespace {

// Rates are doubles, so the unused marker is matched within 0.001 rather than by exact equality.
bool IsUnused(double rate) { return std::fabs(rate - PosnetSimulator::kVatUnused) < 0.001; }

}  // namespace

// Throws for a model number KnownModel rejects. Otherwise it loads that model's rules and default
// rates and starts the daily totals as eight zeros.
PosnetSimulator::PosnetSimulator(int model) : m_model(model) {
    if (!KnownModel(model)) throw std::invalid_argument("Posnet model must be 1-23");
    m_rules = &RulesOf(model);
    m_vatRates = DefaultRates(*m_rules);
    m_dailyTotals.assign(8, 0);
}

// Returns the refusal reason, or empty when accepted. Queries go straight to Query, so they are
// neither blocked by readiness nor given canned replies. Every other mnemonic is refused when the
// printer is not Ready, and anything not listed here falls to ServiceCommand.
std::string PosnetSimulator::Execute(const PosnetFrame& frame, Bytes& out) {
    const std::string& m = frame.mnemonic;
    std::string reason;
    if (IsQuery(m)) return Query(frame, out);
    if (!Ready()) return "printer not ready (off-line, out of paper or mechanism error)";
    if (m == "$h") reason = BeginReceipt(frame);
    else if (m == "$l") reason = SaleLine(frame);
    else if (m == "$d") reason = DCommand(frame);
    else if (m == "$e") reason = EndReceipt(frame);
    else if (m == "$x") reason = CloseDiscount(frame);
    else if (m == "$y") reason = ClosePayments(frame);
    else if (m == "$c") reason = SetClockCommand(frame);
    else if (m == "#b") reason = NameCheckCommand(frame);
    else if (m == "$z") reason = TaxNumberCommand(frame);
    else if (m == "$r") reason = PrintOptionCommand(frame);
    else if (m == "$w") reason = PrintoutCommand(frame);
    else reason = ServiceCommand(frame);
    // A canned reply set by SetQueryReply is appended to out only after an accepted command, never
    // after a refusal.
    if (reason.empty()) {
        const auto canned = m_cannedReplies.find(m);
        if (canned != m_cannedReplies.end()) Answer(out, ReplyFrame(canned->second));
    }
    return reason;
}

// 'A'–'F' map to slots 0–5 and the model's seventh letter to 6; anything else gives -1. For
// example, 'C' gives 2.
int PosnetSimulator::RateSlot(char letter) const {
    if (letter >= 'A' && letter <= 'F') return letter - 'A';
    if (letter == m_rules->seventhLetter) return 6;
    return -1;
}

int PosnetSimulator::LineSlot(const PosnetSaleLine& line) const {
    const bool style16 = m_rules->newer && m_rules->newer->style16;
    // On style16 models a described line uses 'G' for slot 6 and treats 'Z' as no slot. Every
    // other case goes through RateSlot.
    if (line.described && style16) return line.rate == 'G' ? 6 : line.rate == 'Z' ? -1 : RateSlot(line.rate);
    return RateSlot(line.rate);
}

// The slots the host can select from the status reply (see the header).
bool PosnetSimulator::SlotInUse(int slot) const {
    // On fixedTail models, slots 4, 5 and anything above 6 count as in use and slot 6 does not,
    // regardless of the rates.
    if (m_rules->fixedTail && slot >= 4) return slot != 6;
    const auto at = static_cast<std::size_t>(slot);
    const NewerRules* newer = m_rules->newer;
    if (newer && newer->marks != NewerRules::Marks::Keep) {
        // For these models a slot past the rate list is in use only if it is slot 6 and the model
        // marks the seventh as exempt.
        if (at >= m_vatRates.size()) return slot == 6 && newer->seventhExempt;
        const double rate = m_vatRates[at];
        const bool notInUse =
            std::fabs(rate - 101.0) < 0.001 || (newer->marks == NewerRules::Marks::Marks9999 && IsUnused(rate));
        return !notInUse;
    }
    // With fixedEF, slots E and F are in use even if their rates carry the unused marker.
    if (newer && newer->fixedEF && (slot == 4 || slot == 5)) return true;
    if (at < m_vatRates.size()) return !IsUnused(m_vatRates[at]);
    // In the default case, a slot past the rate list is in use only if it is slot 6.
    return slot == 6;
}

int PosnetSimulator::Model() const { return m_model; }

// Each accessor takes m_mutex and returns a value copy, so callers never hold references into
// simulator state.
std::vector<PosnetFrame> PosnetSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames.All();
}

void PosnetSimulator::ClearFrames() {
    std::lock_guard lock(m_mutex);
    m_frames.Clear();
}

std::uint64_t PosnetSimulator::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_frames.Count();
}

std::vector<PosnetFrame> PosnetSimulator::FramesSince(std::uint64_t& cursor) const {
    std::lock_guard lock(m_mutex);
    return m_frames.Since(cursor);
}

bool PosnetSimulator::LastCommandAccepted() const {
    std::lock_guard lock(m_mutex);
    return m_lastAccepted;
}

bool PosnetSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receiptOpen;
}

int PosnetSimulator::ReceiptsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsClosed;
}

int PosnetSimulator::ReceiptsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsCancelled;
}

std::vector<std::string> PosnetSimulator::ReceiptLines() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    // Only each line's data text is collected; the other sale line fields are left out.
    for (const PosnetSaleLine& l : m_receipt.lines) lines.push_back(l.data);
    return lines;
}

PosnetReceipt PosnetSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

PosnetPrintout PosnetSimulator::LastPrintout() const {
    std::lock_guard lock(m_mutex);
    return m_printout;
}

int PosnetSimulator::PrintOption() const {
    std::lock_guard lock(m_mutex);
    return m_printOption;
}

void PosnetSimulator::Refuse(const std::string& mnemonic) {
    std::lock_guard lock(m_mutex);
    // m_refused is a set, so refusing the same mnemonic twice has no extra effect, and one
    // Unrefuse clears it.
    m_refused.insert(mnemonic);
}

void PosnetSimulator::Unrefuse(const std::string& mnemonic) {
    std::lock_guard lock(m_mutex);
    m_refused.erase(mnemonic);
}

// Unlike the other setters, SetSilent and Line do not take m_mutex.
void PosnetSimulator::SetSilent(bool silent) { m_line.SetSilent(silent); }

LineFaults& PosnetSimulator::Line() { return m_line; }

void PosnetSimulator::SetBrokenReply(BrokenReply kind) {
    std::lock_guard lock(m_mutex);
    m_broken = kind;
}

void PosnetSimulator::SetPaperOut(bool on) {
    std::lock_guard lock(m_mutex);
    m_paperOut = on;
}

void PosnetSimulator::SetMechanismError(bool on) {
    std::lock_guard lock(m_mutex);
    m_mechanismError = on;
}

void PosnetSimulator::SetOffline(bool on) {
    std::lock_guard lock(m_mutex);
    m_offline = on;
}

void PosnetSimulator::SetEnqAnswer(std::optional<std::uint8_t> byte) {
    std::lock_guard lock(m_mutex);
    m_enqAnswer = byte;
}

void PosnetSimulator::SetDleAnswer(std::optional<std::uint8_t> byte) {
    std::lock_guard lock(m_mutex);
    m_dleAnswer = byte;
}

void PosnetSimulator::SetQueryReply(const std::string& mnemonic, std::optional<std::string> body) {
    std::lock_guard lock(m_mutex);
    // An empty optional removes the canned reply for that mnemonic.
    if (body) m_cannedReplies[mnemonic] = std::move(*body);
    else m_cannedReplies.erase(mnemonic);
}

void PosnetSimulator::SetVatRates(const std::vector<double>& rates) {
    std::lock_guard lock(m_mutex);
    // Up to 8, more than any model lists: a longer list is a fault on purpose (see the header).
    const std::size_t count = std::min<std::size_t>(rates.size(), 8);
    m_vatRates.clear();
    for (std::size_t i = 0; i < count; ++i)
        m_vatRates.push_back(std::isnan(rates[i]) ? 0.0 : std::clamp(rates[i], -999.99, 999.99));
}

std::vector<double> PosnetSimulator::VatRates() const {
    std::lock_guard lock(m_mutex);
    return m_vatRates;
}

void PosnetSimulator::SetClock(const PosnetClock& clock) {
    std::lock_guard lock(m_mutex);
    m_clock = clock;
}

PosnetClock PosnetSimulator::Clock() const {
    std::lock_guard lock(m_mutex);
    // Returns Now() rather than the m_clock value stored by SetClock.
    return Now();
}

void PosnetSimulator::SetStrictAmounts(bool on) {
    std::lock_guard lock(m_mutex);
    m_strictAmounts = on;
}

std::vector<std::int64_t> PosnetSimulator::DailyTotals() const {
    std::lock_guard lock(m_mutex);
    return m_dailyTotals;
}

}  // namespace sim
