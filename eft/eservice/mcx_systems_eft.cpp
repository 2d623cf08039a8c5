/*
 * Drives an eService terminal with framed messages. BuildFrame puts a two-digit type, a separator
 * and the fields inside StxEtxFrame, and ReceiveMessage accepts one STX-ETX frame followed by its
 * LRC byte. Exchange clears stale input, sends, and checks that the answer echoes the type and
 * carries result code "0"; Ask turns any failure into a code in m_nError. A transaction runs
 * CheckReady, then StartTransaction, which sends a sale or refund only to an idle terminal, then
 * repeated CheckProgress calls. CheckProgress reads the result when it is ready and sets
 * m_bResultRead, so that a later idle state counts as completed.
 */
#include "eft/eservice/mcx_systems_eft.h"

#include <cmath>

#include "core/cp1250_literal.h"
#include "eft/frame/eft_texts.h"

using namespace dl::literals;

namespace {

constexpr auto& kCompleted = "Transakcja zakończona poprawnie"_w1250;
constexpr auto& kDeclined = "Transakcja odrzucona (odmowa lub błąd)"_w1250;
constexpr auto& kUndetermined = "Status transakcji nieokreślony"_w1250;
constexpr auto& kAborted = "Operacja przerwana przez użytkownika"_w1250;

// ReadResult walks this many comma-separated sub-fields of the result list and keeps only the four
// indexed below.
constexpr int kResultSubFields = 30;
// The result list's sub-fields the service keeps.
constexpr int kSubAuthorisation = 0;
constexpr int kSubReference = 8;
constexpr int kSubFirstAmount = 11;
constexpr int kSubSecondAmount = 29;
// The status list's sub-fields.
constexpr int kSubPromptStyle = 0;
constexpr int kSubPrompt = 4;
// The error number of a failed step or of a result that is no approval or decline ("Błąd nr AA").
constexpr int kErrorNumberFailed = 170;

std::string Text(const CChrArr& bytes) { return MakeCString(bytes); }

// Grosz as złoty in "%14.2f".
std::string AmountText(const CChrArr& grosz) {
    // Example: "12345" reads as 12345 grosz and prints as 123.45, right-aligned in 14 characters.
    return MakeCString(FormatDouble(ParseInteger(grosz, 10, 1) / 100.0, 14, 2));
}

bool IsCode(const CChrArr& field, const char* code) { return field == code; }

}  // namespace

// ---- links ----

int CMcxSystems_EFT::OpenTcp(std::uint32_t address, int tcpPort) {
    // m_nError is cleared first, so a code left by an earlier operation is not reported for this
    // open.
    m_nError = 0;
    OpenTraceLog();
    return OpenTcpLink(address, tcpPort);
}

int CMcxSystems_EFT::OpenSerial(int port, int) { return OpenSerialTraced(port, kBaud); }

int CMcxSystems_EFT::Close() {
    CloseTraceLog();
    CloseLink();
    return 1;
}

// ---- frames ----

CChrArr CMcxSystems_EFT::BuildFrame(int type, const CChrArr& fields) {
    // Example: type 7 gives the body "07", then the separator, then the fields.
    CChrArr body = FormatUnsigned(static_cast<unsigned>(type), 10, 2, '0');
    body += kFs;
    body += fields;
    return StxEtxFrame(body);
}

// The callers rely on each call taking the next field from text, so repeated calls walk the fields
// in order.
CChrArr CMcxSystems_EFT::NextField(CChrArr& text, unsigned char separator) { return TakeField(text, separator); }

bool CMcxSystems_EFT::AmountDigits(double amount, CChrArr& digits) {
    digits.RemoveAll();
    // Rejects NaN and infinity, negatives and anything above kMaxAmount. Refunds arrive here
    // already made positive by RequestTransaction.
    if (!std::isfinite(amount) || amount < 0.0 || amount > kMaxAmount) return false;
    // The added 0.1 grosz absorbs binary error: 12.34 * 100 can come out as 1233.9999..., which
    // floors to 1234 only with the addition.
    const double grosz = std::floor(amount * 100.0 + 0.1);
    // Written as plain decimal digits with no fixed width, so 12.34 becomes "1234".
    digits = FormatUnsigned(static_cast<unsigned>(grosz), 10, 0, '0');
    return true;
}

int CMcxSystems_EFT::Write(const CChrArr& bytes) {
    TraceBytes(bytes, 'L');
    return LinkSend(bytes, kTimeout, 10);
}

CChrArr CMcxSystems_EFT::ReadFrame(int maxLength) {
    CChrArr read = LinkReadUntil(kEtx, maxLength, kTimeout);
    TraceBytes(read, 'L');
    return read;
}

CChrArr CMcxSystems_EFT::ReadCount(int count) {
    CChrArr read = LinkRead(count, kTimeout);
    TraceBytes(read, 'L');
    return read;
}

int CMcxSystems_EFT::SendMessage(int type, const CChrArr& fields) {
    // A late answer of an earlier exchange must never be taken for this one's.
    if (ClearTheWay(kTimeout) != 1) return 0;
    // m_nError is reset only once the way is clear, so a failed clearing returns 0 without
    // touching it.
    m_nError = 0;
    return Write(BuildFrame(type, fields));
}

int CMcxSystems_EFT::ReceiveMessage(CChrArr& answer) {
    answer.RemoveAll();
    const CChrArr frame = ReadFrame(kMaxFrame);
    const int n = frame.GetLength();
    // Six bytes is the least a frame can hold: STX, two type digits, a separator, one result-code
    // character and ETX. Anything shorter, or not bounded by STX and ETX, is refused.
    if (n < 6 || frame.GetAt(0) != kStx || frame.GetAt(n - 1) != kEtx) return 0;
    const CChrArr lrc = ReadCount(1);
    if (lrc.GetLength() != 1) return 0;
    const CChrArr body = frame.Mid(1);
    // The LRC is checked over everything after STX, ETX included. The answer handed back drops
    // both STX and ETX.
    if (lrc.GetAt(0) != ComputeLrc(body)) return 0;
    answer = body.Left(body.GetLength() - 1);
    return 1;
}

int CMcxSystems_EFT::Exchange(int type, const CChrArr& fields, CChrArr& rest, CChrArr& resultCode) {
    m_nError = 0;
    rest.RemoveAll();
    resultCode.RemoveAll();
    if (SendMessage(type, fields) != 1) return 0;
    CChrArr answer;
    if (ReceiveMessage(answer) != 1) return 0;
    const CChrArr answerType = NextField(answer, kFs);
    // An answer whose type differs from the request's is refused with resultCode left empty, so
    // Ask cannot take a terminal code from it.
    if (!(answerType == FormatUnsigned(static_cast<unsigned>(type), 10, 2, '0'))) return 0;
    resultCode = NextField(answer, kFs);
    rest = answer;
    // A non-zero result code returns 0, but the code and the remaining fields are still handed
    // back.
    return IsCode(resultCode, "0") ? 1 : 0;
}

int CMcxSystems_EFT::Ask(int type, const CChrArr& fields, CChrArr& rest) {
    CChrArr resultCode;
    if (Exchange(type, fields, rest, resultCode) == 1) return 1;
    if (!resultCode.IsEmpty()) {
        // The terminal's code, in hexadecimal; a text that reads as no positive number leaves none.
        const int code = ParseInteger(resultCode, 16, 1);
        m_nError = code > 0 ? code : 0;
    }
    // A failure that has no code of its own, such as a malformed frame, is still reported as
    // non-zero.
    if (m_nError == 0) m_nError = FPRN_GENERIC_ERROR;
    return 0;
}

// ---- messages ----

int CMcxSystems_EFT::QueryStatus(int& state, McxStatusInfo& info) {
    state = 0;
    // Both outputs are reset first, so a failed query leaves no values from an earlier one.
    info = McxStatusInfo{};
    CChrArr rest;
    if (Ask(MCX_MSG_STATUS, "1", rest) != 1) return 0;
    // The state is hexadecimal: "80" reads as 128, which StateText names.
    state = ParseInteger(NextField(rest, kFs), 16, 1);
    NextField(rest, kFs);  // a status text, not used
    CChrArr list = NextField(rest, kFs);
    // Sub-fields 0 to 4 are taken in order. Only the prompt style (0) and the prompt (4) are kept,
    // and an empty prompt leaves the reset value.
    for (int i = 0; i <= kSubPrompt; ++i) {
        const CChrArr sub = NextField(list, ',');
        if (i == kSubPromptStyle) info.nPromptStyle = ParseInteger(sub, 16, 1);
        if (i == kSubPrompt && !sub.IsEmpty()) info.prompt = sub;
    }
    return 1;
}

int CMcxSystems_EFT::RequestTransaction(double amount, double) {
    // The cash-back amount is the terminal's own business: it asks the cardholder for it.
    if (amount < 0.0) return RequestRefund(-amount);
    // An amount of zero counts as a sale, which AmountDigits accepts.
    return RequestSale(amount);
}

int CMcxSystems_EFT::RequestWithAmount(const char* operation, double amount) {
    // Only the authorisation and the reference are cleared here; the amount texts stay until
    // ReadResult replaces them.
    m_strAuthorisation.clear();
    m_strReference.clear();
    CChrArr digits;
    if (!AmountDigits(amount, digits)) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    // Example: a sale of 12.34 sends the fields "1", separator, "1", separator, "1234".
    CChrArr fields("1");
    fields += kFs;
    fields += operation;
    fields += kFs;
    fields += digits;
    CChrArr rest;
    return Ask(MCX_MSG_REQUEST, fields, rest);
}

int CMcxSystems_EFT::RequestSale(double amount) { return RequestWithAmount("1", amount); }
int CMcxSystems_EFT::RequestRefund(double amount) { return RequestWithAmount("6", amount); }

int CMcxSystems_EFT::RequestReport() {
    CChrArr fields("1");
    fields += kFs;
    // The report request has the shape of a sale, with operation "31" and an empty amount after
    // the last separator.
    fields += "31";
    fields += kFs;
    CChrArr rest;
    return Ask(MCX_MSG_REQUEST, fields, rest);
}

int CMcxSystems_EFT::ReadResult(CChrArr& resultCode) {
    resultCode.RemoveAll();
    CChrArr rest;
    // Ask succeeding only means the message was accepted. The transaction's own outcome is the
    // answer's second field, handed back in resultCode.
    if (Ask(MCX_MSG_RESULT, "1", rest) != 1) return 0;
    NextField(rest, kFs);
    resultCode = NextField(rest, kFs);
    NextField(rest, kFs);  // a result text, not used
    CChrArr list = NextField(rest, kFs);
    // An answer without a result list keeps the texts of the previous result.
    if (list.IsEmpty()) return 1;
    // Sub-fields 0, 8, 11 and 29 replace the stored texts. All the other indexes are read only to
    // step past them.
    for (int i = 0; i < kResultSubFields; ++i) {
        const CChrArr sub = NextField(list, ',');
        switch (i) {
            case kSubAuthorisation: m_strAuthorisation = Text(sub); break;
            case kSubReference: m_strReference = Text(sub); break;
            case kSubFirstAmount: m_strFirstAmount = AmountText(sub); break;
            case kSubSecondAmount: m_strSecondAmount = AmountText(sub); break;
            default: break;
        }
    }
    return 1;
}

int CMcxSystems_EFT::EndReport() {
    // The terminal's refusal is not kept as an error code: only a failed exchange leaves one.
    CChrArr rest;
    CChrArr resultCode;
    return Exchange(MCX_MSG_END_REPORT, "1", rest, resultCode);
}

int CMcxSystems_EFT::CheckStatus() {
    int state = 0;
    McxStatusInfo info;
    return QueryStatus(state, info);
}

// ---- texts ----

std::string CMcxSystems_EFT::ErrorText(int code) { return EftTerminalErrorText(code); }

std::string CMcxSystems_EFT::ResultText(int code) { return EftTransactionResultText(code); }

// The known states are 0 to 16, 128 and 129. Any other state falls back to the
// undetermined-transaction text.
std::string CMcxSystems_EFT::StateText(int state) {
    switch (state) {
        case 0: return "Idle Ready for new transaction";
        case 1: return std::string("Oczekiwanie na dane karty płatniczej"_w1250);
        case 2: return "Oczekiwanie na wprowadzenie kodu PIN";
        case 3: return " WaitEMVApp Waiting for EMV application choice";
        case 4: return std::string("Łączenie z hostem autoryzacyjnym"_w1250);
        case 5: return "Sprawdzanie podpisu klienta";
        case 6: return std::string("Oczekiwanie na zakończenie przetwarzania transakcji"_w1250);
        case 7: return std::string("Oczekiwanie na usunięcie karty procesorowej z czytnika"_w1250);
        case 8: return std::string("Terminal zajęty"_w1250);
        case 9: return " Transakcja w trakcie przetwarzania";
        case 10: return " WaitCopy Waiting for acceptance to print ticket copy";
        case 11: return "Oczekiwanie na wprowadzenie kodu autoryzacji";
        case 12: return std::string("Transakcja w trakcie - oczekiwanie na decyzję kasjera"_w1250);
        case 13: return "Transakcja w trakcie - pobieranie danych raportu";
        case 14: return " DCCCurrency Selecting currency by cardholder";
        case 15: return " CashBackAmount Waiting for enter the cash back amount";
        case 16:
            return " CheckCardCompleted Sequence number of last transaction for checked card completed. Terminal is "
                   "waiting until card will be removed.";
        case 128: return std::string("Transakcja odrzucona - błąd ogólny"_w1250);
        case 129: return " Reconciliation needed Transaction executing is not possible until successful reconciliation";
        default: return std::string(kUndetermined);
    }
}

// ---- the steps of the transaction flow ----

int CMcxSystems_EFT::StepResultOf(int errorCode) {
    // Error codes 1, 2 and 7 pick their own step results. Every other code, including
    // FPRN_GENERIC_ERROR, counts as a communication failure.
    switch (errorCode) {
        case 1: return EFT_STEP_NOT_READY;
        case 2: return 3;
        case 7: return EFT_STEP_BUSY;
        default: return EFT_STEP_COMMUNICATION;
    }
}

void CMcxSystems_EFT::FailStep(EftTransactionState& record) {
    record.nStepResult = StepResultOf(m_nError);
    record.nState = EFT_STATE_FAILED;
    // Every failed step shows the same error number, with the text for m_nError.
    record.nErrorNumber = kErrorNumberFailed;
    SetMessage(record, ResultText(m_nError));
}

std::string CMcxSystems_EFT::PromptMessage(int state, const McxStatusInfo& info) {
    // Example: with prompt "X", style 0 shows only "X". Any other style shows the state text, then
    // " - X". With no prompt, only the state text is shown.
    if (info.prompt.IsEmpty()) return StateText(state);
    if (info.nPromptStyle == 0) return Text(info.prompt);
    return StateText(state) + " - " + Text(info.prompt);
}

int CMcxSystems_EFT::CheckReady() {
    // Resetting the flags stops the previous transaction's approval from completing the next one.
    m_bTransactionStarted = false;
    m_bResultRead = false;
    return CheckStatus();
}

int CMcxSystems_EFT::StartTransaction(EftTransactionState& record) {
    // The record stays failed on every path that returns 0.
    record.nState = EFT_STATE_FAILED;
    int state = 0;
    McxStatusInfo info;
    if (QueryStatus(state, info) != 1) {
        FailStep(record);
        return 0;
    }
    // Only an idle terminal is sent the request. Any other state returns 0, with nState set from
    // the terminal's phase and a communication step result unless a case below sets another.
    if (state == MCX_STATE_IDLE) {
        if (RequestTransaction(record.dAmount, record.dCashBack) != 1) {
            FailStep(record);
            return 0;
        }
        m_bTransactionStarted = true;
        record.nStepResult = EFT_STEP_STARTED;
        record.nState = EFT_STATE_STARTED;
        record.nErrorNumber = 0;
        SetMessage(record, StateText(MCX_STATE_PROCESSING));
        return 1;
    }
    record.nStepResult = EFT_STEP_COMMUNICATION;
    switch (state) {
        case MCX_STATE_CARD:
        case MCX_STATE_EMV_APPLICATION:
        case MCX_STATE_REMOVE_CARD:
        case MCX_STATE_CASHIER_DECISION:
        case MCX_STATE_CURRENCY:
        case MCX_STATE_CARD_CHECKED: record.nState = 20; break;
        case MCX_STATE_PIN: record.nState = 90; break;
        case MCX_STATE_HOST: record.nState = 100; break;
        case MCX_STATE_SIGNATURE: record.nState = 120; break;
        case MCX_STATE_RESULT_READY: {
            record.nState = 2;
            record.nStepResult = EFT_STEP_BUSY;
            CChrArr dropped;
            ReadResult(dropped);  // a result nobody waits for any more
            break;
        }
        case MCX_STATE_BUSY:
            record.nState = 2;
            record.nStepResult = EFT_STEP_BUSY;
            break;
        case MCX_STATE_PROCESSING: record.nState = EFT_STATE_STARTED; break;
        case MCX_STATE_COPY: record.nState = EFT_STATE_COPY; break;
        case MCX_STATE_AUTHORISATION_CODE: record.nState = 40; break;
        case MCX_STATE_CASH_BACK_AMOUNT: record.nState = 60; break;
        case MCX_STATE_REPORT_DATA:
            // The terminal still holds a report: end it, and start again once the terminal is idle.
            record.nStepResult = EFT_STEP_BUSY;
            record.nState = 2;
            SetMessage(record, StateText(MCX_STATE_REPORT_DATA));
            // Each round ends the report and asks for the state again. Idle reports
            // EFT_STEP_NOT_READY, a failed exchange marks the step failed, report data goes round
            // again, and any other state ends the loop keeping the busy result.
            for (;;) {
                if (EndReport() != 1 || QueryStatus(state, info) != 1) {
                    record.nStepResult = EFT_STEP_COMMUNICATION;
                    record.nState = EFT_STATE_FAILED;
                    break;
                }
                if (state == MCX_STATE_IDLE) {
                    record.nStepResult = EFT_STEP_NOT_READY;
                    break;
                }
                if (state != MCX_STATE_REPORT_DATA) break;
            }
            break;
        default: record.nState = EFT_STATE_FAILED; break;
    }
    return 0;
}

int CMcxSystems_EFT::CheckProgress(EftTransactionState& record) {
    // These defaults hold for every state the switch leaves alone. Once the status query answers,
    // the method returns 1 whatever the terminal's state.
    record.nState = EFT_STATE_FAILED;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    int state = 0;
    McxStatusInfo info;
    if (QueryStatus(state, info) != 1) {
        FailStep(record);
        return 0;
    }
    switch (state) {
        case MCX_STATE_IDLE:
            // Only an approved result sets m_bResultRead. So idle after an approval completes the
            // transaction, and idle without one is shown as declined with error number 1.
            if (m_bResultRead) {
                record.nState = EFT_STATE_COMPLETED;
                record.nErrorNumber = 0;
                SetMessage(record, kCompleted);
            } else {
                record.nState = EFT_STATE_FAILED;
                record.nErrorNumber = 1;
                SetMessage(record, kDeclined);
            }
            break;
        case MCX_STATE_CARD:
        case MCX_STATE_HOST:
            record.nState = state == MCX_STATE_CARD ? 20 : 100;
            SetMessage(record, StateText(state));
            break;
        case MCX_STATE_PIN: record.nState = 90; break;
        case MCX_STATE_EMV_APPLICATION:
        case MCX_STATE_REMOVE_CARD:
        case MCX_STATE_CURRENCY:
        case MCX_STATE_CARD_CHECKED: record.nState = 20; break;
        case MCX_STATE_SIGNATURE: {
            record.nState = 120;
            std::string message = StateText(state);
            if (!info.prompt.IsEmpty()) message += " - " + Text(info.prompt);
            SetMessage(record, message);
            break;
        }
        case MCX_STATE_RESULT_READY: {
            // The defaults stand for any result code other than "0", "1" and "7". A "7" only
            // changes the message and keeps the failed state.
            record.nState = EFT_STATE_FAILED;
            record.nErrorNumber = kErrorNumberFailed;
            SetMessage(record, kUndetermined);
            CChrArr resultCode;
            if (ReadResult(resultCode) != 1) {
                SetMessage(record, ResultText(m_nError));
            } else if (IsCode(resultCode, "0")) {
                // Approval is not yet completion: the transaction completes at a later poll that
                // finds the terminal idle or holding report data.
                record.nState = EFT_STATE_APPROVED;
                record.nErrorNumber = 0;
                SetMessage(record, StateText(state));
                m_bResultRead = true;
            } else if (IsCode(resultCode, "1")) {
                record.nState = EFT_STATE_DECLINED;
                record.nErrorNumber = 0;
                SetMessage(record, StateText(state));
            } else if (IsCode(resultCode, "7")) {
                SetMessage(record, kAborted);
            }
            break;
        }
        case MCX_STATE_BUSY: record.nState = 2; break;
        case MCX_STATE_PROCESSING:
            record.nState = EFT_STATE_STARTED;
            record.nErrorNumber = 0;
            SetMessage(record, info.prompt.IsEmpty() ? StateText(state) : Text(info.prompt));
            break;
        case MCX_STATE_COPY:
            record.nState = EFT_STATE_COPY;
            SetMessage(record, info.prompt.IsEmpty() ? StateText(state) : Text(info.prompt));
            break;
        case MCX_STATE_AUTHORISATION_CODE: record.nState = 40; break;
        case MCX_STATE_CASHIER_DECISION:
        case MCX_STATE_CASH_BACK_AMOUNT:
            record.nState = state == MCX_STATE_CASHIER_DECISION ? 20 : 60;
            record.nErrorNumber = 0;
            SetMessage(record, PromptMessage(state, info));
            break;
        case MCX_STATE_REPORT_DATA:
            // Report data after an approved result also counts as completion; without one, the
            // record stays failed.
            if (m_bResultRead) {
                record.nState = EFT_STATE_COMPLETED;
                record.nErrorNumber = 0;
                SetMessage(record, kCompleted);
            }
            break;
        default: record.nState = EFT_STATE_FAILED; break;
    }
    return 1;
}

// ---- the service's operations ----

int CMcxSystems_EFT::QueryIdentity(std::string& model, int& number) {
    int state = 0;
    McxStatusInfo info;
    if (QueryStatus(state, info) != 1) return 0;
    model = "eService iCT220 EFT Terminal";
    // number is 1 for an idle terminal and 0 for any other state.
    number = state == MCX_STATE_IDLE ? 1 : 0;
    return 1;
}

int CMcxSystems_EFT::TerminalCheck(const std::string&, const std::string&) { return CheckStatus(); }

int CMcxSystems_EFT::RunReport() {
    int state = 0;
    McxStatusInfo info;
    int result = 0;
    // A terminal that is not idle first gives up any pending result and is asked once more. The
    // report is requested only from an idle terminal.
    if (QueryStatus(state, info) == 1) {
        bool idle = state == MCX_STATE_IDLE;
        if (!idle) {
            CChrArr dropped;
            ReadResult(dropped);  // a pending transaction result goes first
            idle = QueryStatus(state, info) == 1 && state == MCX_STATE_IDLE;
        }
        if (idle) result = RequestReport();
        if (result == 1) {
            // Waits up to ten rounds, one second apart. A failed query, report data, idle or a
            // ready result (read and dropped) ends the wait; otherwise Show receives 0, 10, ... 90
            // for rounds 1 to 10.
            for (int round = 1; round <= 10; ++round) {
                Pause(1.0);
                if (QueryStatus(state, info) != 1) break;
                if (state == MCX_STATE_REPORT_DATA || state == MCX_STATE_IDLE) break;
                if (state == MCX_STATE_RESULT_READY) {
                    CChrArr dropped;
                    ReadResult(dropped);
                    break;
                }
                Show("Wymiana danych z terminalem płatniczym"_w1250, 10 * (round - 1));
            }
        }
    }
    // The terminal keeps a finished report until it is told to end it. A refused report keeps the
    // terminal's code through these closing queries.
    const int code = m_nError;
    // Held reports are ended until the terminal reports another state or an exchange fails.
    while (QueryStatus(state, info) == 1 && state == MCX_STATE_REPORT_DATA) {
        if (EndReport() != 1) break;
    }
    if (result != 1 && code != 0) m_nError = code;
    return result;
}
