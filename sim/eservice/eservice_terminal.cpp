// What the simulated terminal does with a readable request: the strict reading of its fields, the
// states it walks through, the results and reports it gives, and its scripts.
#include <algorithm>
#include <cstdio>

#include "sim/eservice/eservice_simulator.h"

namespace sim {

namespace {

// Message types the terminal understands; Execute answers any other type with kUnknownFunction.
constexpr int kStatus = 20;
constexpr int kRequest = 21;
constexpr int kResult = 22;
constexpr int kEndReport = 25;

// Terminal states that the code itself checks for or reports; other states come only from scripts.
constexpr int kIdle = 0;
constexpr int kResultReady = 6;
constexpr int kReportData = 13;

// Result codes of the terminal (hexadecimal texts).
const std::string kDone = "0";
// Result codes as sent in the answer's first field. kNoData is what Result gives when no result is
// waiting at all.
const std::string kUnknownFunction = "2";
const std::string kWrongArguments = "3";
const std::string kWrongRegister = "6";
const std::string kWrongOrder = "7";
const std::string kNoData = "8";

// Upper-case hexadecimal with no leading zeros, e.g. 13 gives "D" and 0 gives "0"; a negative
// value wraps through unsigned.
std::string HexText(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

// An amount in grosz as the request carries it: 1-10 decimal digits, no leading zero, not zero.
std::optional<std::int64_t> Amount(const std::string& text) {
    // Ten digits at most keeps the value within 9999999999, so it cannot overflow int64; e.g.
    // "1250" gives 1250, while "0125", "0" and "12a" give nothing.
    if (text.empty() || text.size() > 10 || text[0] == '0') return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Reported while a result waits or report data is held; Advance never touches them, so they last
// until Result or EndReport changes that state.
const EServiceStatus kResultStatus{kResultReady};
const EServiceStatus kReportStatus{kReportData};

}  // namespace

// Queued steps take priority, then a waiting result, then held report data, then the resting
// status; so after a sale the script's steps are reported first and state 6 appears only once the
// queue is empty.
const EServiceStatus& EServiceSimulator::Current() const {
    if (!m_ahead.empty()) return m_ahead.front();
    if (m_pending) return kResultStatus;
    if (m_endRounds > 0) return kReportStatus;
    return m_resting;
}

// A step with repeat 0 or less never leaves the queue, so it hides any waiting result or report
// data until the queue is cleared; a step with repeat 2 answers two status requests and is then
// popped.
void EServiceSimulator::Advance() {
    if (m_ahead.empty() || m_ahead.front().repeat <= 0) return;
    if (--m_ahead.front().repeat == 0) m_ahead.pop_front();
}

std::vector<std::string> EServiceSimulator::Execute(EServiceFrame& frame) {
    const std::vector<std::string>& f = frame.fields;
    auto refuse = [&frame](const std::string& code, const std::string& why) {
        frame.note = why;
        return std::vector<std::string>{code};
    };
    if (frame.type != kStatus && frame.type != kRequest && frame.type != kResult && frame.type != kEndReport)
        return refuse(kUnknownFunction, "unknown message type");
    // A readable frame is expected to carry at least one field here.
    if (f.front() != "1") return refuse(kWrongRegister, "cash register number is not \"1\"");
    if (frame.type == kRequest) {
        if (f.size() != 3) return refuse(kWrongArguments, "the request takes three fields");
        if (f[1] == "1" || f[1] == "6") {
            if (!Amount(f[2])) return refuse(kWrongArguments, "amount is not 1-10 digits without a leading zero");
        } else if (f[1] == "31") {
            if (!f[2].empty()) return refuse(kWrongArguments, "the report request takes an empty argument");
        } else {
            return refuse(kUnknownFunction, "unknown operation");
        }
    } else if (f.size() != 1) {
        return refuse(kWrongArguments, "the message takes one field");
    }
    // Scripted failures are looked up only after the request passed every check, so malformed
    // requests neither trigger nor use them up. The first matching entry wins; e.g. after 1, times
    // 2 lets one request through, fails the next two, then erases the entry.
    const auto failure = std::find_if(m_failures.begin(), m_failures.end(), [&frame](const Failure& x) {
        return x.type == kAnyType || x.type == frame.type;
    });
    if (failure != m_failures.end() && failure->after > 0) {
        --failure->after;
    } else if (failure != m_failures.end()) {
        const std::string code = failure->code;
        if (failure->times != kAlways && --failure->times <= 0) m_failures.erase(failure);
        return refuse(code, "failed as scripted");
    }
    switch (frame.type) {
        case kStatus: return Status(frame);
        case kRequest: return Request(frame);
        case kResult: return Result(frame);
        // Only type 25 can reach here, since unknown types were refused above.
        default: return EndReport(frame);
    }
}

std::vector<std::string> EServiceSimulator::Status(EServiceFrame& frame) {
    // Copied, not referenced, because Advance may pop the step that Current returned.
    const EServiceStatus status = Current();
    Advance();
    frame.state = status.state;
    // The list field is the prompt style followed by three empty sub-fields, e.g. style 1 and
    // prompt "PIN" give "1,,,,PIN".
    return {kDone, HexText(status.state), status.text, HexText(status.promptStyle) + ",,,," + status.prompt};
}

std::vector<std::string> EServiceSimulator::Request(EServiceFrame& frame) {
    // Current must be idle, so queued steps, a waiting result or held report data all refuse a new
    // request with "7".
    if (Current().state != kIdle) {
        frame.note = "terminal not idle";
        return {kWrongOrder};
    }
    const std::string& operation = frame.fields[1];
    if (operation == "31") {
        ++m_reports;
        m_ahead.assign(m_reportScript.rounds.begin(), m_reportScript.rounds.end());
        // At least one end-of-report round is kept, so state 13 always follows the report rounds.
        m_endRounds = std::max(1, m_reportScript.endRounds);
        return {kDone};
    }
    EServiceTransaction transaction;
    transaction.refund = operation == "6";
    // Execute already accepted this amount, so Amount yields a value here.
    transaction.grosz = *Amount(frame.fields[2]);
    m_pendingIndex = m_transactions.size();
    m_transactions.push_back(transaction);
    m_pending = m_transactionScript.result;
    m_pendingGrosz = transaction.grosz;
    // Replaces any queued steps; once they are used up, Current reports state 6 because m_pending
    // is set.
    m_ahead.assign(m_transactionScript.steps.begin(), m_transactionScript.steps.end());
    return {kDone};
}

std::vector<std::string> EServiceSimulator::Result(EServiceFrame& frame) {
    // With nothing pending the answer is "8"; with a result pending behind queued steps it is "7".
    if (!m_pending) {
        frame.note = "no result waiting";
        return {kNoData};
    }
    if (Current().state != kResultReady) {
        frame.note = "the transaction is still in progress";
        return {kWrongOrder};
    }
    const EServiceResult result = *m_pending;
    std::string list;
    if (result.list) {
        list = *result.list;
    } else if (result.subFields > 0) {
        std::vector<std::string> sub(30);
        sub[0] = result.authorisation;
        // A running reference is drawn only when none is scripted; e.g. subFields 12 keeps
        // sub-fields 0 to 11, joined with commas.
        sub[8] = result.reference ? *result.reference : std::to_string(++m_reference);
        sub[11] = result.amount ? *result.amount : std::to_string(m_pendingGrosz);
        sub[29] = result.secondAmount;
        sub.resize(std::min<std::size_t>(result.subFields, sub.size()));
        for (std::size_t i = 0; i < sub.size(); ++i) list += (i ? "," : "") + sub[i];
    }
    std::string text = result.text;
    if (text.empty())
        text = result.resultCode == "0"   ? "APPROVED"
               : result.resultCode == "1" ? "DECLINED"
               : result.resultCode == "7" ? "ABORTED"
                                          : "ERROR";
    // Empty after HoldResult, so a result held directly is recorded against no transaction.
    if (m_pendingIndex && *m_pendingIndex < m_transactions.size())
        m_transactions[*m_pendingIndex].resultCode = result.resultCode;
    m_pending.reset();
    m_pendingIndex.reset();
    m_ahead.assign(m_transactionScript.afterResult.begin(), m_transactionScript.afterResult.end());
    return {kDone, "0", result.resultCode, text, list};
}

std::vector<std::string> EServiceSimulator::EndReport(EServiceFrame& frame) {
    // The state check alone is not enough, because a queued step may itself report state 13 while
    // no report data is held.
    if (Current().state != kReportData || m_endRounds <= 0) {
        frame.note = "no report data held";
        return {kWrongOrder};
    }
    ++m_reportEnds;
    // When the count reaches zero, Current falls through to the queue or the resting status.
    --m_endRounds;
    return {kDone};
}

std::vector<EServiceTransaction> EServiceSimulator::Transactions() const {
    std::lock_guard lock(m_mutex);
    return m_transactions;
}

int EServiceSimulator::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

int EServiceSimulator::ReportEnds() const {
    std::lock_guard lock(m_mutex);
    return m_reportEnds;
}

// Reports what the next status request would show without advancing the queue.
int EServiceSimulator::State() const {
    std::lock_guard lock(m_mutex);
    return Current().state;
}

void EServiceSimulator::SetTransactionScript(const EServiceTransactionScript& script) {
    std::lock_guard lock(m_mutex);
    m_transactionScript = script;
}

void EServiceSimulator::SetReportScript(const EServiceReportScript& script) {
    std::lock_guard lock(m_mutex);
    m_reportScript = script;
}

// A waiting result or held report data survives this call and still outranks the new resting
// status.
void EServiceSimulator::SetResting(const EServiceStatus& status) {
    std::lock_guard lock(m_mutex);
    m_resting = status;
    m_ahead.clear();
}

void EServiceSimulator::QueueStatus(const std::vector<EServiceStatus>& steps) {
    std::lock_guard lock(m_mutex);
    m_ahead.insert(m_ahead.end(), steps.begin(), steps.end());
}

void EServiceSimulator::HoldResult(const EServiceResult& result, std::int64_t grosz) {
    std::lock_guard lock(m_mutex);
    m_pending = result;
    m_pendingGrosz = grosz;
    m_pendingIndex.reset();
    // Clearing the queue makes state 6 visible at the very next status request.
    m_ahead.clear();
}

void EServiceSimulator::HoldReportData(int endRounds) {
    std::lock_guard lock(m_mutex);
    // Negative counts become 0, which holds no report data at all.
    m_endRounds = std::max(0, endRounds);
    m_ahead.clear();
}

}  // namespace sim
