/*
 * Speaks the First Data terminal protocol for the service. It builds pipe-delimited message bodies
 * and wraps them for TCP in a two-byte length prefix, or for serial in an STX/ETX frame followed
 * by a check byte. On serial, each sent frame waits for ACK, NAK or DLE EOT, and each received
 * frame is acknowledged; TCP relies on the connection alone. Identification and report are single
 * exchanges: send, read one answer, and on serial close with DLE EOT. A transaction is started by
 * StartTransaction and then driven by repeated CheckProgress calls, which poll for text,
 * card-prompt, host and result messages and keep the last shown state in m_Tracker;
 * FinishTransaction ends it.
 */
#include "eft/firstdata/first_data_eft.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/cp1250_literal.h"
#include "eft/frame/eft_texts.h"
#include "platform/clock.h"

using namespace dl::literals;
namespace code = FirstDataMessageCode;

namespace {

constexpr auto& kDeclined = "Transakcja odrzucona (odmowa lub błąd)"_w1250;
constexpr auto& kCompleted = "Transakcja zakończona poprawnie"_w1250;
constexpr auto& kSellerDecision = "Oczekiwanie na decyzję sprzedawcy (operatora terminala)."_w1250;
// The approval text starts with this prefix; only its first kApprovalPrefixLength characters are
// compared in TakeProgress.
constexpr const char* kApprovalPrefix = "ZGODA KOD AUT:";
constexpr std::size_t kApprovalPrefixLength = 14;
// The authorisation code follows the prefix and one more character.
constexpr std::size_t kAuthorisationFrom = 15;
// A kind 1 text that equals this question exactly is answered automatically with kMobileAnswer, so
// the operator does not have to.
constexpr const char* kMobileQuestion = "Czy uzyc platnosci mobilnej?";

// Error number written into the record for any failed message, poll timeout past the deadline, or
// unrecognised result code.
constexpr int kErrorNumberFailed = 170;
constexpr int kStateWaitingForCard = 20;
constexpr int kStateHost = 100;
constexpr int kStateBusy = 2;

// The terminal's answer of a kind 1 question the POS answers itself.
constexpr int kMobileAnswerNumber = 1;
constexpr const char* kMobileAnswer = "1";

// The values the identification request tells the terminal about the POS.
struct Identification {
    const char* tag;
    const char* value;
};
// Tag and value pairs sent in every identification request; IdentificationValues encodes each
// value as its byte length plus its bytes in hexadecimal.
constexpr Identification kIdentification[] = {
    {"1C10", "Korvana Stelvo Depot"}, {"1C11", "8.60.8"}, {"1C12", "2021/05/27 15:38:00"}, {"1C19", "4.60.1"}};

// At least four upper-case hexadecimal digits, zero-padded: 20 gives "0014", 300 gives "012C";
// values above 0xFFFF give more than four digits.
std::string Hex4(std::size_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04zX", value);
    return text;
}

std::string Text(const CChrArr& bytes) { return MakeCString(bytes); }

}  // namespace

// ---- link ----

int CFirstData_EFT::OpenTcp(std::uint32_t address, int tcpPort) {
    m_nError = 0;
    m_bUseTcp = true;
    // The TCP address is kept in m_nPort, the field used for the link's identity elsewhere in the
    // class.
    m_nPort = static_cast<int>(address);
    OpenTraceLog();
    return OpenTcpLink(address, tcpPort);
}

int CFirstData_EFT::OpenSerial(int port, int) { return OpenSerialTraced(port, kBaud); }

int CFirstData_EFT::Close() {
    // The trace log and link are closed in opposite orders for the two links; every path reports
    // success.
    if (m_bUseTcp) {
        CloseTraceLog();
        CloseLink();
    } else {
        CloseLink();
        CloseTraceLog();
    }
    return 1;
}

// ---- bodies and frames ----

CChrArr CFirstData_EFT::TcpFrame(const CChrArr& body) {
    // Big-endian two-byte length ahead of the body: a 300-byte body gets the prefix 0x01 0x2C.
    const int n = body.GetLength();
    CChrArr frame(static_cast<unsigned char>(n >> 8 & 0xFF), 1);
    frame += static_cast<unsigned char>(n & 0xFF);
    frame += body;
    return frame;
}

CChrArr CFirstData_EFT::SerialFrame(const CChrArr& body) { return StxEtxFrame(body); }

CChrArr CFirstData_EFT::Frame(const CChrArr& body) const { return m_bUseTcp ? TcpFrame(body) : SerialFrame(body); }

CChrArr CFirstData_EFT::NextField(CChrArr& text) { return TakeField(text, '|'); }

std::string CFirstData_EFT::HexText(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Each byte becomes two upper-case hex digits, high nibble first: "ab" gives "6162", so the
    // result is twice the input length.
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

std::string CFirstData_EFT::IdentificationValues() {
    std::string values;
    // Each entry is tag, byte length of the value in four hex digits, then the value in hex; a
    // two-byte value "ab" after tag "1C10" gives "1C1000026162".
    for (const Identification& item : kIdentification) {
        const std::string value = item.value;
        values += item.tag;
        values += Hex4(value.size());
        values += HexText(value);
    }
    return values;
}

CChrArr CFirstData_EFT::IdentificationBody() {
    const std::string values = IdentificationValues();
    // The length field counts the characters of the hex-encoded values string, not the original
    // value bytes.
    return MakeChrArr(std::string("|") + code::kIdentify + "|0|||||0|" + Hex4(values.size()) + "|" + values + "|");
}

bool CFirstData_EFT::GroszDigits(double zloty, std::string& digits) {
    digits.clear();
    if (!std::isfinite(zloty) || zloty < 0.0) return false;
    // The 0.1 grosz added before flooring absorbs binary rounding: 12.34 * 100 may come out just
    // under 1234, and the floor still gives 1234.
    const double grosz = std::floor(zloty * 100.0 + 0.1);
    // 2^63: the first whole number that no longer fits.
    if (!(grosz < 9223372036854775808.0)) return false;
    digits = std::to_string(static_cast<std::uint64_t>(grosz));
    // Shorter results are zero-padded to 12 digits, "1234" becomes "000000001234"; longer ones are
    // sent as they are.
    if (digits.size() < 12) digits.insert(0, 12 - digits.size(), '0');
    return true;
}

bool CFirstData_EFT::TransactionBody(double amount, double cashBack, CChrArr& body) {
    body.RemoveAll();
    std::string type;
    std::string field3;
    std::string field4;
    int emptyFields = 8;
    if (!std::isfinite(amount) || !std::isfinite(cashBack)) return false;
    // A negative amount is a refund of its absolute value; cash-back is ignored in that case.
    if (amount < 0.0) {
        type = "20";
        if (!GroszDigits(-amount, field3)) return false;
    } else if (cashBack > 0.0) {
        type = "09";
        if (!GroszDigits(amount + cashBack, field3) || !GroszDigits(cashBack, field4)) return false;
        emptyFields = 7;
    } else {
        type = "00";
        if (!GroszDigits(amount, field3)) return false;
    }
    std::string text = std::string("|") + code::kTransaction + "|" + type + "|" + field3 + "|";
    if (type == "09") text += field4 + "|";
    // The extra separators leave the remaining fields empty; cash-back has one field fewer because
    // field 4 is already filled.
    text.append(static_cast<std::size_t>(emptyFields), '|');
    body = MakeChrArr(text);
    return true;
}

CChrArr CFirstData_EFT::AnswerBody(int answerNumber, const std::string& data) {
    char numbers[32];
    // Answer number and data length are cut to two and three digits. Answer 1 with data "1" gives
    // "|code|01|001|1|".
    std::snprintf(numbers, sizeof numbers, "|%02d|%03zu|", answerNumber % 100, data.size() % 1000);
    return MakeChrArr(std::string("|") + code::kAnswer + numbers + data + "|");
}

// ---- link primitives ----

int CFirstData_EFT::Write(const CChrArr& bytes) {
    TraceBytes(bytes, 'L');
    // Every write and read on the link passes through TraceBytes first, so the trace log holds the
    // raw bytes in both directions.
    return LinkSend(bytes, kTimeout, 10);
}

CChrArr CFirstData_EFT::ReadCount(int count) {
    CChrArr read = LinkRead(count, kTimeout);
    TraceBytes(read, 'L');
    return read;
}

CChrArr CFirstData_EFT::ReadFrame(int maxLength) {
    CChrArr read = LinkReadUntil(kEtx, maxLength, kTimeout);
    TraceBytes(read, 'L');
    return read;
}

unsigned char CFirstData_EFT::ReadByte() {
    const CChrArr read = ReadCount(1);
    // A missing byte, for instance on timeout, reads as 0, which matches none of the control bytes
    // SendMessage expects.
    return read.GetLength() == 1 ? read.GetAt(0) : 0;
}

int CFirstData_EFT::SendControl(unsigned char b) { return Write(CChrArr(b, 1)); }

int CFirstData_EFT::SendEndOfTransmission() {
    CChrArr bytes(kDle, 1);
    bytes += kEot;
    return Write(bytes);
}

// Keeps any error code set earlier, such as a timeout or user break, and only falls back to the
// generic error when none was set.
int CFirstData_EFT::Refused() {
    if (m_nError == 0) m_nError = FPRN_GENERIC_ERROR;
    return 0;
}

// ---- messages on the link ----

int CFirstData_EFT::SendMessage(const CChrArr& body) {
    // A late message of an earlier exchange must never be taken for this one's answer.
    if (ClearTheWay(kTimeout) != 1) return 0;
    m_nError = 0;
    const CChrArr frame = Frame(body);
    // A frame shorter than six bytes cannot hold even an empty message in either framing, so
    // nothing is sent.
    if (frame.GetLength() < 6) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    // On TCP the terminal sends no acknowledgement, so one successful write completes the send.
    if (m_bUseTcp) return Write(frame);
    // Serial sends are repeated up to kSends times; a user break ends the loop at once without
    // sending again.
    for (int send = 1; send <= kSends; ++send) {
        if (UserBroke()) {
            m_nError = LINK_USER_BREAK;
            return 0;
        }
        // A failed write is retried after one second unless the failure was a user break.
        if (Write(frame) != 1) {
            if (m_nError == LINK_USER_BREAK) return 0;
            Pause(1.0);
            continue;
        }
        // ACK accepts the frame. NAK waits a second before resending. DLE followed by EOT is a
        // refusal. Any other byte, including 0 from a timeout, triggers an immediate resend.
        const unsigned char answer = ReadByte();
        if (answer == kAck) {
            m_nError = 0;
            return 1;
        }
        if (m_nError == LINK_USER_BREAK) return 0;
        if (answer == kNak) {
            Pause(1.0);
        } else if (answer == kDle && ReadByte() == kEot) {
            // The terminal refuses the message.
            m_nError = FPRN_GENERIC_ERROR;
            return 0;
        }
    }
    // Three sends without an acknowledgement.
    return Refused();
}

int CFirstData_EFT::ReceiveMessage(CChrArr& body) {
    body.RemoveAll();
    m_nError = 0;
    if (m_bUseTcp) {
        const CChrArr length = ReadCount(2);
        // The TCP answer starts with a two-byte big-endian length; bodies of two bytes or fewer
        // cannot hold a message between pipes.
        if (length.GetLength() != 2) return Refused();
        const int n = length.GetAt(0) * 256 + length.GetAt(1);
        if (n <= 2) return Refused();
        const CChrArr read = ReadCount(n);
        // The whole body must arrive and must begin and end with a pipe, otherwise the answer is
        // dropped.
        if (read.GetLength() != n || read.GetAt(0) != '|' || read.GetAt(n - 1) != '|') return Refused();
        body = read;
        return 1;
    }
    const CChrArr frame = ReadFrame(kMaxFrame);
    const int n = frame.GetLength();
    // Serial frames are read up to ETX, so a frame must start with STX and end with ETX to be
    // complete.
    if (n < 6 || frame.GetAt(0) != kStx || frame.GetAt(n - 1) != kEtx) return Refused();
    const CChrArr lrc = ReadCount(1);
    if (lrc.GetLength() != 1) return Refused();
    // The check byte covers everything after STX, including ETX.
    const CChrArr checked = frame.Mid(1);
    // A mismatching check byte is answered with NAK so the terminal can resend; the answer is
    // still reported as failed here.
    if (lrc.GetAt(0) != ComputeLrc(checked)) {
        SendControl(kNak);
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    // Drops the trailing ETX, leaving the pipe-delimited body.
    const CChrArr read = checked.Left(checked.GetLength() - 1);
    const int length = read.GetLength();
    if (length < 3 || read.GetAt(0) != '|' || read.GetAt(length - 1) != '|') return Refused();
    // The answer counts as received only after ACK has gone out; if the ACK cannot be written, the
    // body is discarded.
    if (SendControl(kAck) != 1) return Refused();
    body = read;
    return 1;
}

int CFirstData_EFT::PollMessage(CChrArr& messageCode, CChrArr& body) {
    messageCode.RemoveAll();
    body.RemoveAll();
    if (UserBroke()) {
        m_nError = LINK_USER_BREAK;
        return 0;
    }
    m_nError = 0;
    // A TCP connection the terminal closed brings nothing more: no wait for it to come back.
    const bool lost = m_bUseTcp && (!m_pSocket || !m_pSocket->m_bConnected);
    // Checks for pending bytes first so polling never blocks. When the TCP connection is gone,
    // only bytes already buffered in m_RxBuffer count; too few are reported as LINK_TIMEOUT.
    if ((lost ? m_RxBuffer.GetLength() : LinkInputCount()) < kPollMinimum) {
        m_nError = LINK_TIMEOUT;
        return 0;
    }
    if (ReceiveMessage(body) != 1) return 0;
    // Skips the leading pipe so the first field is the message code, which must be exactly seven
    // characters.
    CChrArr rest = body.Mid(1);
    messageCode = NextField(rest);
    if (messageCode.GetLength() != 7) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    return 1;
}

// ---- messages ----

void CFirstData_EFT::ClearResults() {
    m_strAuthorisation.clear();
    m_strReference.clear();
    m_strFirstAmount.clear();
    m_strSecondAmount.clear();
}

int CFirstData_EFT::QueryStatus(int& status, CChrArr& reference) {
    status = 0;
    reference.RemoveAll();
    m_nError = 0;
    // During a running transaction the stored authorisation, reference and amounts are kept, so
    // the identification sent by FinishTransaction does not erase them.
    if (!m_bTransactionStarted) ClearResults();
    if (SendMessage(IdentificationBody()) != 1) return 0;
    CChrArr body;
    const int received = ReceiveMessage(body);
    // On serial, a received answer is closed with DLE EOT. The error code is restored afterwards
    // so that a failure of this send does not change the result.
    if (received == 1 && !m_bUseTcp) {
        // The exchange is over for the terminal; what comes of this does not change its outcome.
        const int error = m_nError;
        SendEndOfTransmission();
        m_nError = error;
    }
    if (received != 1) return 0;
    CChrArr fields = body.Mid(1);
    const CChrArr messageCode = NextField(fields);
    const CChrArr state = NextField(fields);
    // Fields 3 and 4 are skipped; the reference is the fifth field.
    NextField(fields);
    NextField(fields);
    const CChrArr ref = NextField(fields);
    // Only the identity message code with state "0", "1" or "2" is accepted; status becomes that
    // digit.
    if (!(messageCode == code::kIdentity) || !(state == "0" || state == "1" || state == "2")) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    status = state.GetAt(0) - '0';
    reference = ref;
    m_nError = 0;
    return 1;
}

int CFirstData_EFT::RequestTransaction(double amount, double cashBack) {
    // The absolute amount and the cash-back, zero unless this is a sale with cash-back, are kept
    // so a result message can report them.
    m_dAmount = amount;
    m_dCashBack = 0.0;
    if (amount < 0.0) {
        m_dAmount = -amount;
    } else if (cashBack > 0.0) {
        m_dCashBack = cashBack;
    }
    ClearResults();
    CChrArr body;
    if (!TransactionBody(amount, cashBack, body)) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    return SendMessage(body);
}

int CFirstData_EFT::AnswerQuestion(int answerNumber, const std::string& data) {
    return SendMessage(AnswerBody(answerNumber, data));
}

int CFirstData_EFT::Report() {
    m_nError = 0;
    // The report request is the report code alone between pipes; success needs the report-done
    // code as the answer's first field.
    if (SendMessage(MakeChrArr(std::string("|") + code::kReport + "|")) != 1) return 0;
    CChrArr body;
    const int received = ReceiveMessage(body);
    if (received == 1 && !m_bUseTcp) {
        const int error = m_nError;
        SendEndOfTransmission();
        m_nError = error;
    }
    if (received != 1) return 0;
    CChrArr fields = body.Mid(1);
    if (!(NextField(fields) == code::kReportDone)) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    m_nError = 0;
    return 1;
}

// ---- texts ----

std::string CFirstData_EFT::ErrorText(int code) { return EftTerminalErrorText(code); }
std::string CFirstData_EFT::ResultText(int code) { return EftTransactionResultText(code); }
std::string CFirstData_EFT::StateText(int state) { return EftTerminalStateText(state); }

// ---- the steps of the transaction flow ----

int CFirstData_EFT::FailureEnd(EftTransactionState& record) {
    // Common failure outcome: communication step result, failed state, error number 170 and the
    // declined text.
    record.nStepResult = EFT_STEP_COMMUNICATION;
    record.nState = EFT_STATE_FAILED;
    record.nErrorNumber = kErrorNumberFailed;
    SetMessage(record, kDeclined);
    return 0;
}

// Clears the flags and tracker left by any earlier transaction before checking the terminal with
// one identification exchange.
int CFirstData_EFT::CheckReady() {
    m_bTransactionStarted = false;
    m_bApproved = false;
    m_bResultReceived = false;
    m_Tracker = ProgressTracker{};
    int status = 0;
    CChrArr reference;
    return QueryStatus(status, reference);
}

int CFirstData_EFT::StartTransaction(EftTransactionState& record) {
    record.nState = 0;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    m_Tracker.nLastState = 0;
    m_Tracker.strLastText.clear();
    int status = 0;
    CChrArr reference;
    if (QueryStatus(status, reference) != 1) {
        // A generic protocol failure maps to the communication step result; any other error code,
        // such as a timeout or user break, maps to step result 3.
        record.nStepResult = m_nError == FPRN_GENERIC_ERROR ? EFT_STEP_COMMUNICATION : 3;
        record.nState = EFT_STATE_FAILED;
        record.nErrorNumber = kErrorNumberFailed;
        SetMessage(record, ResultText(m_nError));
        return 0;
    }
    // A status other than 0 means the terminal is not idle, so the transaction is reported busy
    // and not requested.
    if (status != 0) {
        record.nState = kStateBusy;
        record.nStepResult = EFT_STEP_BUSY;
        record.nErrorNumber = EFT_STEP_BUSY;
        SetMessage(record, StateText(EFT_STATE_STARTED));
        return 0;
    }
    if (RequestTransaction(record.dAmount, record.dCashBack) != 1) {
        record.nState = EFT_STATE_FAILED;
        record.nErrorNumber = kErrorNumberFailed;
        SetMessage(record, kDeclined);
        return 0;
    }
    // Set only after the request was accepted, so CheckProgress fails at once for a transaction
    // that never started.
    m_bTransactionStarted = true;
    m_strReference = Text(reference);
    MarkStarted(record, m_Tracker, kAnswerWindow);
    return 1;
}

int CFirstData_EFT::CheckProgress(EftTransactionState& record) {
    // Failure is the default; TakeProgress overwrites it when a message or an earlier result
    // allows.
    record.nState = EFT_STATE_FAILED;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    if (!m_bTransactionStarted) return FailureEnd(record);
    CChrArr messageCode;
    CChrArr body;
    const int polled = PollMessage(messageCode, body);
    CChrArr fields;
    if (polled == 1) {
        fields = body.Mid(1);
        // The message code was already checked by PollMessage, so it is skipped here, leaving
        // fields to start at field 2.
        NextField(fields);  // the code
    }
    return TakeProgress(record, polled, messageCode, fields);
}

int CFirstData_EFT::TakeProgress(EftTransactionState& record, int polled, const CChrArr& messageCode,
                                 CChrArr fields) {
    record.nState = EFT_STATE_FAILED;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    if (polled != 1) {
        // Once a result has arrived, a later poll with no message ends the transaction: approved
        // becomes completed and returns 1; otherwise it is declined with error number 1.
        if (m_bResultReceived) {
            // The result arrived earlier; nothing more is needed of the terminal, and what the
            // poll found (nothing, a refused frame, a break) is no error of the transaction.
            m_nError = 0;
            if (m_bApproved) {
                record.nStepResult = EFT_STEP_STARTED;
                record.nState = EFT_STATE_COMPLETED;
                record.nErrorNumber = 0;
                SetMessage(record, kCompleted);
            } else {
                record.nState = EFT_STATE_FAILED;
                record.nErrorNumber = 1;
                SetMessage(record, kDeclined);
            }
            m_Tracker.nLastState = record.nState;
            m_Tracker.strLastText.clear();
            return 1;
        }
        // A poll that found too few bytes is not an error until m_Tracker.nDeadline passes. Until
        // then the last state and text are repeated; afterwards the step fails with error number
        // 170.
        if (m_nError == LINK_TIMEOUT) {
            if (NowSeconds() <= m_Tracker.nDeadline) {
                // Silence within the window: the transaction goes on as it stood.
                m_nError = 0;
                record.nStepResult = EFT_STEP_STARTED;
                record.nErrorNumber = 0;
                record.nState = m_Tracker.nLastState;
                SetMessage(record, m_Tracker.strLastText);
                return 1;
            }
            record.nErrorNumber = kErrorNumberFailed;
            SetMessage(record, kDeclined);
            return 0;
        }
        return FailureEnd(record);
    }

    record.nStepResult = EFT_STEP_STARTED;
    // Every message received pushes the deadline kAnswerWindow seconds ahead.
    m_Tracker.nDeadline = NowSeconds() + kAnswerWindow;
    std::string text;
    if (messageCode == code::kText) {
        record.nErrorNumber = 0;
        record.nState = kStateWaitingForCard;
        NextField(fields);  // field 2
        // Text messages carry the shown text in field 3 and its kind in field 5; an empty text
        // shows the waiting-for-card state text.
        const CChrArr shown = NextField(fields);
        NextField(fields);  // field 4
        const CChrArr kind = NextField(fields);
        if (shown.IsEmpty()) {
            text = StateText(kStateWaitingForCard);
        } else {
            text = Text(shown);
            if (kind == "0" && text.compare(0, kApprovalPrefixLength, kApprovalPrefix) == 0) {
                // The authorisation code starts one character after the prefix: "ZGODA KOD AUT:
                // 123456" gives "123456". Text no longer than kAuthorisationFrom gives an empty
                // code.
                m_strAuthorisation = text.size() > kAuthorisationFrom ? text.substr(kAuthorisationFrom) : std::string();
            } else if (kind == "1" && text == kMobileQuestion) {
                text = std::string(kSellerDecision);
                // The seller-decision text stays shown only if the automatic answer could not be
                // sent.
                if (AnswerQuestion(kMobileAnswerNumber, kMobileAnswer) == 1) text = StateText(kStateWaitingForCard);
            }
        }
    } else if (messageCode == code::kCardPrompt) {
        record.nErrorNumber = 0;
        record.nState = kStateWaitingForCard;
    } else if (messageCode == code::kResult) {
        m_bResultReceived = true;
        // The amounts recorded for the result are the ones kept by RequestTransaction, formatted
        // to two decimals.
        m_strFirstAmount = MakeCString(FormatDouble(m_dAmount, 14, 2));
        m_strSecondAmount = MakeCString(FormatDouble(m_dCashBack, 14, 2));
        NextField(fields);
        NextField(fields);
        const CChrArr result = NextField(fields);
        // The result code is the fourth field of the message. "0000" approves, "1000" declines
        // with no error number, and any other code fails with 170.
        if (result == "0000") {
            record.nState = EFT_STATE_APPROVED;
            record.nErrorNumber = 0;
            text = StateText(EFT_STATE_COMPLETED);
            m_bApproved = true;
        } else if (result == "1000") {
            record.nState = EFT_STATE_DECLINED;
            record.nErrorNumber = 0;
            text = std::string(kDeclined);
        } else {
            record.nState = EFT_STATE_FAILED;
            record.nErrorNumber = kErrorNumberFailed;
            text = std::string(kDeclined);
        }
    } else if (messageCode == code::kHostConnection) {
        record.nErrorNumber = 0;
        record.nState = kStateHost;
        text = StateText(kStateHost);
        // The terminal's own figure, however large, read as a saturating number.
        const long long seconds = ParseInteger(NextField(fields), 10, 1);
        // The terminal's own wait is used when it is longer than kAnswerWindow, so a slow host
        // connection does not time out early.
        m_Tracker.nDeadline = NowSeconds() + std::max(seconds, kAnswerWindow);
    } else {
        // An unknown message code fails the transaction with a generic error.
        m_nError = FPRN_GENERIC_ERROR;
        return FailureEnd(record);
    }
    SetMessage(record, text);
    m_Tracker.nLastState = record.nState;
    // The remembered text is cut to fit the record's message field, so a later timeout can repeat
    // it unchanged.
    m_Tracker.strLastText = text.substr(0, kEftMessageSize - 1);
    return 1;
}

int CFirstData_EFT::FinishTransaction() {
    // The terminal expects one more identification on the serial line; after a user break nothing
    // more goes out. The transaction's own code stays.
    if (m_bUseTcp || UserBroke()) return 1;
    const int error = m_nError;
    int status = 0;
    CChrArr reference;
    QueryStatus(status, reference);
    m_nError = error;
    return 1;
}

// ---- the service's operations ----

int CFirstData_EFT::QueryIdentity(std::string& model, int& number) {
    int status = 0;
    CChrArr reference;
    if (QueryStatus(status, reference) != 1) return Refused();
    model = kModel;
    // The number reports 1 only when the terminal answered as idle (state 0); any other accepted
    // state gives 0.
    number = status == 0 ? 1 : 0;
    return 1;
}

int CFirstData_EFT::RunReport() { return Report() == 1 ? 1 : Refused(); }

// The two texts are not used; the check is a single identification exchange.
int CFirstData_EFT::TerminalCheck(const std::string&, const std::string&) {
    int status = 0;
    CChrArr reference;
    if (QueryStatus(status, reference) != 1) return Refused();
    return 1;
}
