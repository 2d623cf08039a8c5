/*
 * Adapts the Elavon PED's library calls to the common EFT protocol. Every operation makes a fresh
 * CElavonClient from the kept address and the serial link's break descriptor, makes one blocking
 * call, and leaves a failed call's code in m_nError; CallCode renames a failure that happens
 * during a user break to LINK_USER_BREAK. Transactions and state queries are tried up to kTries
 * times. NextRequestId advances m_nCounter before each transaction or settlement,
 * GetLastTransactionData resynchronises it from the PED, and a failed query or settlement sets it
 * to 99 so the next identifier is 0. StartTransaction decides the whole outcome, and CheckProgress
 * only confirms that the PED still answers.
 */
#include "eft/elavon/elavon_eft.h"

#include <cstdio>
#include <cstdlib>

#include "core/cp1250_literal.h"

using namespace dl::literals;

namespace {

// ElavonResultCode values the service acts on.
constexpr int kBadRequestFormat = 3;
// StartTransaction picks this code out and shows the software-update message instead of the code's
// own text.
constexpr int kNoReceivedData = 10;
constexpr int kLastResultCode = 20;

constexpr auto& kCompleted = "Transakcja zakończona poprawnie"_w1250;
constexpr auto& kBusy = "Terminal jest zajęty wykonywaniem innej operacji"_w1250;
constexpr auto& kOutOfPaper = "Terminal zgłasza brak papieru"_w1250;
constexpr auto& kUndeterminedState = "Stan terminal nieokreślony"_w1250;
constexpr auto& kUpdateSoftware =
    "Sprawdź w serwisie firmy Elavon, czy nie należy zaktualizować wersję oprogramowania na terminalu."_w1250;

// Separates the library's result codes 1-20 from 0 and from the negative link codes.
// StartTransaction reports a code in this range as EFT_STEP_NOT_INITIALISED and any other code as
// EFT_STEP_COMMUNICATION; for example, 3 set by Connect or by a rejected amount is in range.
bool IsResultCode(int code) { return code >= 1 && code <= kLastResultCode; }

// A decimal text of one or two digits, nothing else; -1 otherwise.
int TwoDigits(const std::string& text) {
    // Examples: "7" and "07" give 7, while "", "100", "-1" and " 5" all give -1, because a sign or
    // a space fails the digit test.
    if (text.empty() || text.size() > 2) return -1;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Twelve digits of grosz as złoty, "%14.2f"; a text that holds no number reads as 0.
std::string AmountText(const std::string& grosz) {
    // strtoll reads the leading decimal digits and stops at the first other character, so
    // "000000012345" gives 12345 grosz, printed as 123.45 right-aligned in 14 characters, and
    // "abc" prints as 0.00.
    const long long value = std::strtoll(grosz.c_str(), nullptr, 10);
    char text[40];
    std::snprintf(text, sizeof text, "%14.2f", static_cast<double>(value) / 100.0);
    return text;
}

}  // namespace

// ---- the operations ----

CElavonClient CElavon_EFT::Client() const { return CElavonClient(m_nAddress, false, m_pSerial ? m_pSerial->BreakFd() : -1); }

// A success (0) stays 0 even when the break is set, so a call that finished is never reported as
// broken off.
int CElavon_EFT::CallCode(int code) const { return code != 0 && UserBroke() ? LINK_USER_BREAK : code; }

int CElavon_EFT::Connect(std::uint32_t address) {
    m_nError = 0;
    // The address is cleared first, so a rejected or empty address leaves none for later calls
    // rather than an earlier one.
    m_nAddress = 0;
    if (address == 0) return 0;
    m_nPort = static_cast<int>(address);
    if (!CElavonClient::IsTerminalAddress(address)) {
        m_nError = kBadRequestFormat;
        return 0;
    }
    m_nAddress = address;
    return 1;
}

int CElavon_EFT::Close() {
    m_nError = 0;  // every call of libbrisko closes its own connection
    return 1;
}

int CElavon_EFT::NextRequestId() {
    // Example: 98 becomes 99, 99 wraps to 0, and a negative counter also restarts at 0.
    m_nCounter = m_nCounter >= kLastRequestId || m_nCounter < 0 ? 0 : m_nCounter + 1;
    return m_nCounter;
}

int CElavon_EFT::DoTransaction(double amount, double cashBack, int& status) {
    m_nError = 0;
    // The result texts are cleared first so that a failed transaction shows none left over from an
    // earlier one.
    m_strAuthorisation.clear();
    m_strReference.clear();
    m_strFirstAmount.clear();
    m_strSecondAmount.clear();
    CElavonClient::Request request;
    // The identifier is taken before the amounts are checked, so a rejected amount still moves the
    // counter on.
    if (!CElavonClient::BuildRequest(NextRequestId(), amount, cashBack, request)) {
        // An amount the record cannot carry is never sent.
        m_nError = kBadRequestFormat;
        return 0;
    }
    // Every try sends the same request, its identifier included: a PED that took the first one
    // knows the repeat for what it is.
    CElavonClient::TransactionAnswer answer;
    int code = 0;
    // A user break ends the loop at once. Every other failure, including the last one, is followed
    // by a kRetryPause wait.
    for (int n = 1; n <= kTries; ++n) {
        code = CallCode(Client().DoTransaction(request, answer));
        if (code == 0 || code == LINK_USER_BREAK) break;
        Pause(kRetryPause);
        if (UserBroke()) break;  // no more card requests once the operator broke off
    }
    if (code != 0) {
        m_nError = code;
        return 0;
    }
    // "00" becomes 0, meaning authorised. An empty or malformed status gives -1, which
    // StartTransaction treats as a failed transaction.
    status = StatusNumber(answer.status);
    m_strAuthorisation = answer.authorisation;
    m_strReference = answer.reference;
    m_strFirstAmount = AmountText(answer.firstAmount);
    m_strSecondAmount = AmountText(answer.secondAmount);
    return 1;
}

int CElavon_EFT::GetPedState(int& state) {
    m_nError = 0;
    int code = 0;
    // Same retry scheme as DoTransaction. The caller's state is written only on success, so after
    // a failure it keeps its old value.
    for (int n = 1; n <= kTries; ++n) {
        unsigned char byte = 0;
        code = CallCode(Client().GetPedState(byte));
        if (code == 0) {
            state = byte;
            return 1;
        }
        if (code == LINK_USER_BREAK) break;
        Pause(kRetryPause);
        if (UserBroke()) break;
    }
    m_nError = code;
    return 0;
}

int CElavon_EFT::GetLastTransactionData() {
    m_nError = 0;
    std::string requestId;
    if (const int code = CallCode(Client().GetLastRequestId(requestId)); code != 0) {
        m_nError = code;
        m_nCounter = kLastRequestId;
        return 0;
    }
    // An identifier that is not two digits cannot be followed: start again from "00".
    const int last = TwoDigits(requestId);
    // Example: "42" sets the counter to 42, so the next request is 43. "7a" or "123" read as -1
    // and set it to 99, so the next request is 0.
    m_nCounter = last < 0 ? kLastRequestId : last;
    return 1;
}

int CElavon_EFT::Settlement() {
    // The counter moves before the call, so the identifier is spent whether or not the settlement
    // succeeds.
    const int requestId = NextRequestId();
    m_nError = 0;
    if (const int code = CallCode(Client().DoSettlement(requestId)); code != 0) {
        m_nError = code;
        m_nCounter = kLastRequestId;
        return 0;
    }
    return 1;
}

// ---- texts ----

std::string CElavon_EFT::ErrorText(int code) {
    if (code < 0) return GetErrorText(code);
    switch (code) {
        case 1: return std::string("Brak połączenia z terminalem"_w1250);
        case 2: return "Unable to Send to the Terminal";
        case 3: return "Bad Request Format";
        case 4: return "Bad Request Size";
        case 5: return "Reception Timeout";
        case 6: return "Reception Error";
        case 7: return "Bad Response Format";
        case 8: return "Bad Response Size";
        case 9: return "PED Not Authenticated";
        case 10: return "No Received Data";
        case 11: return "Failure To Start Server";
        case 12: return "Server Already Started";
        case 13: return "Failure to Stop Server";
        case 14: return "Server Already Stopped";
        case 15: return "Error to Find Winsock Library (Only for Windows platforms)";
        case 16: return "Error Socket Creation";
        case 17: return "Error Binding Socket";
        case 18: return "Error Listening Socket";
        case 19: return "Error to Accept Connection";
        case 20: return "Event Server Is Down";
        default: return std::string("Nieokreślony błąd"_w1250);
    }
}

// Statuses 0 to 14 have texts. The -1 from StatusNumber and any higher number fall to the default.
std::string CElavon_EFT::StatusText(int status) {
    switch (status) {
        case 0: return "Autoryzowany";
        case 1: return "Brak autoryzacji";
        case 2: return std::string("Transakcja została odrzucona przed lub w trakcie wprowadzania karty"_w1250);
        case 3: return "Brak autoryzacji - transakcja zaaprobowana, ale odmowa karty";
        case 4: return std::string("Unable to process – Voice referral declined due tono referral number"_w1250);
        case 5: return "Unable to connect";
        case 6: return "Void e.g. power fail, signature rejection";
        case 7: return std::string("Unieważnienie"_w1250);
        case 8: return "Invalid password";
        case 9: return "Przekroczono limit transakcji";
        case 10: return "Connection failure";
        case 11: return std::string("Upłynął czas oczekiwania"_w1250);
        case 12: return "Invoice not found";
        case 13: return "CashBack exceed maximum limit";
        case 14: return "CashBack not allowed";
        default: return std::string("Status transakcji nieokreślony"_w1250);
    }
}

int CElavon_EFT::StatusNumber(const std::string& text) { return TwoDigits(text); }

// ---- the steps of the transaction flow ----

int CElavon_EFT::StartTransaction(EftTransactionState& record) {
    // The record starts as failed, so every early return below leaves it failed.
    record.nState = EFT_STATE_FAILED;
    int state = 0;
    if (GetPedState(state) != 1) {
        SetMessage(record, ErrorText(m_nError));
        record.nStepResult = IsResultCode(m_nError) ? EFT_STEP_NOT_INITIALISED : EFT_STEP_COMMUNICATION;
        return 0;
    }
    if (state != kPedIdle) {
        // States 2 to 19 count as busy. 20, and anything outside 1-20 such as 0 or 25, is reported
        // as a communication step with its own message.
        if (state > kPedIdle && state <= kPedLastBusy) {
            record.nStepResult = EFT_STEP_BUSY;
            SetMessage(record, kBusy);
        } else {
            record.nStepResult = EFT_STEP_COMMUNICATION;
            SetMessage(record, state == kPedOutOfPaper ? std::string_view(kOutOfPaper) : kUndeterminedState);
        }
        return 0;
    }
    int status = 0;
    if (DoTransaction(record.dAmount, record.dCashBack, status) != 1) {
        const int code = m_nError;
        if (code == kNoReceivedData) {
            // The PED closed the connection without answering: the operator is sent to Elavon's service.
            record.nStepResult = EFT_STEP_COMMUNICATION;
            SetMessage(record, kUpdateSoftware);
        } else {
            record.nStepResult = IsResultCode(code) ? EFT_STEP_NOT_INITIALISED : EFT_STEP_COMMUNICATION;
            SetMessage(record, ErrorText(code));
        }
        return 0;
    }
    // The step counts as started whenever the PED answered, whatever it decided; the decision goes
    // into nState.
    record.nStepResult = EFT_STEP_STARTED;
    if (status == 0) {
        record.nState = EFT_STATE_COMPLETED;
        record.nErrorNumber = 0;
        SetMessage(record, kCompleted);
    } else {
        // Example: status 5 sets nErrorNumber to 5 and shows "Unable to connect". An unreadable
        // status of -1 shows the undetermined-status text.
        record.nState = EFT_STATE_FAILED;
        record.nErrorNumber = status;
        SetMessage(record, StatusText(status));
    }
    return 1;
}

int CElavon_EFT::CheckProgress(EftTransactionState& record) {
    int state = 0;
    // The last-transaction query runs only after the state query succeeds. The record's state
    // stays as the start set it.
    if (GetPedState(state) == 1 && GetLastTransactionData() == 1) return 1;
    // The flow shows the message of a failed ask: it must say why, not what the start said.
    SetMessage(record, ErrorText(m_nError));
    return 0;
}

// ---- the service's operations ----

int CElavon_EFT::OpenTcp(std::uint32_t address, int) { return Connect(address); }

int CElavon_EFT::OpenSerial(int port, int) {
    // Port 0 returns 0 with m_nError cleared, so this failure carries no code.
    if (port != 0) return Connect(kFixedAddress);
    m_nError = 0;
    return 0;
}

int CElavon_EFT::QueryIdentity(std::string& model, int& number) {
    int state = 0;
    if (GetPedState(state) != 1) return 0;
    model = kModel;
    number = state;
    return 1;
}

int CElavon_EFT::TerminalCheck(const std::string&, const std::string&) {
    int state = 0;
    return GetPedState(state);
}
