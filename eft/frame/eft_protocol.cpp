/*
 * Runs the card transaction flow that every protocol shares, plus small helpers the protocols use
 * for framing, fields and operator texts. Transaction runs the phases in order. StartPhase retries
 * the protocol's StartTransaction. OutcomePhase polls CheckProgress until the terminal approves,
 * declines or fails, and then CompletionWait or ClosingWait polls until the end state. The record
 * is the only channel between the flow and a protocol: the protocol fills in its step result,
 * state, error number, message and flags, and the flow reads them. Show keeps the last text in
 * m_strShown so the waiting text is not posted twice.
 */
#include "eft/frame/eft_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/cp1250_literal.h"
#include "eft/frame/eft_texts.h"
#include "platform/clock.h"
#include "platform/ui.h"

using namespace dl::literals;

namespace {

constexpr auto& kStarting = "Uruchomianie terminala płatniczego"_w1250;
constexpr auto& kExchanging = "Wymiana danych z terminalem płatniczym"_w1250;
constexpr auto& kWaiting = "Oczekiwanie na gotowość terminala płatniczego"_w1250;
constexpr auto& kCommunicationError =
    "Błąd komunikacji z terminalem. Upewnij się, że na terminalu nie jest wykonywana inna operacja"_w1250;
constexpr auto& kBusySuffix = " - poczekaj na jej zakończenie."_w1250;
constexpr auto& kBusyQuestion =
    "Terminal jest zajęty wykonywaniem innej operacji.\nCzy chcesz anulować transakcje ?"_w1250;
constexpr auto& kOtherOperationSuffix = ". Upewnij się, że na terminalu nie jest wykonywana inna operacja"_w1250;
constexpr auto& kTerminalError =
    "Terminal płatniczy zgłasza błąd. Upewnij się, że na terminalu nie jest wykonywana inna operacja"_w1250;
constexpr auto& kNotReadyInTime =
    "Terminal płatniczy nie zgłosił gotowość w wyznaczonym czasie. Upewnij się, że na terminalu nie jest "
    "wykonywana inna operacja"_w1250;
constexpr auto& kErrorNumber = "Błąd nr "_w1250;

// Start attempts n = 1, 2, ... go on while 10 n stays within this: sixteen attempts at most.
constexpr int kLastAttemptPercent = 150;
// With 150 this is 16: attempt 16 reaches 160 %, which is past the limit, so the loop stops there.
constexpr int kMostAttempts = kLastAttemptPercent / 10 + 1;

// strnlen bounds the read, so a message that fills the whole array without a terminator still
// gives a string of at most that size.
std::string MessageOf(const EftTransactionState& record) {
    return std::string(record.szMessage, strnlen(record.szMessage, sizeof record.szMessage));
}

}  // namespace

// The default connections do nothing and return 0 with m_nError 0, so CEftService::Finish records
// no code for a connection kind the protocol lacks.
int CEftProtocol::OpenTcp(std::uint32_t, int) {
    m_nError = 0;
    return 0;
}

int CEftProtocol::OpenHost(const std::string&, int) {
    m_nError = 0;
    return 0;
}

int CEftProtocol::OpenSerial(int, int) {
    m_nError = 0;
    return 0;
}

unsigned char CEftProtocol::ComputeLrc(const CChrArr& bytes) {
    unsigned char lrc = 0;
    for (int i = 0; i < bytes.GetLength(); ++i) lrc ^= bytes.GetAt(i);
    return lrc;
}

// The check byte covers the payload and ETX but not STX, so ETX is appended before ComputeLrc
// runs.
CChrArr CEftProtocol::StxEtxFrame(const CChrArr& payload) {
    constexpr unsigned char kStx = 0x02;
    constexpr unsigned char kEtx = 0x03;
    CChrArr checked = payload;
    checked += kEtx;
    CChrArr frame(kStx, 1);
    frame += checked;
    frame += ComputeLrc(checked);
    return frame;
}

// The trace log opens only when both serial steps returned 1.
int CEftProtocol::OpenSerialTraced(int port, int baud) {
    m_nError = 0;
    m_nPort = port;
    if (OpenSerialLink(port, baud, 8, 'N', 1) != 1) return 0;
    if (ClearSerialQueues(port) != 1) return 0;
    OpenTraceLog();
    return 1;
}

int CEftProtocol::NoOperation(const std::string&, const std::string&) { return 1; }

void CEftProtocol::Show(std::string_view text, int percent) {
    m_strShown.assign(text);
    COstrelECR::Notify(FPRN_PROGRESS_PERCENT, text, percent, 0);
}

void CEftProtocol::ShowWaiting(int percent) {
    if (m_strShown != std::string_view(kWaiting)) Show(kWaiting, percent);
}

// The error number is printed in upper-case hexadecimal: 170 becomes "AA", which gives "Błąd nr
// AA:" followed by the record's message.
std::string CEftProtocol::ErrorLine(const EftTransactionState& record) {
    char number[16];
    std::snprintf(number, sizeof number, "%X", static_cast<unsigned>(record.nErrorNumber));
    return std::string(kErrorNumber) + number + ":" + MessageOf(record);
}

// The copy stops one byte short of the array so the terminator always fits; a longer text is cut
// rather than rejected.
void CEftProtocol::SetMessage(EftTransactionState& record, std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof record.szMessage - 1);
    std::memcpy(record.szMessage, text.data(), n);
    record.szMessage[n] = '\0';
}

// A non-zero drain result is the link's error and ends the step before the input is touched.
int CEftProtocol::ClearTheWay(int timeout) {
    if (const int drained = LinkFlush(timeout); drained != 0) {
        m_nError = drained;
        return 0;
    }
    if (LinkInputCount() > 0) {
        Pause(0.1);
        LinkClearInput();
    }
    return 1;
}

// "ab|cd" yields "ab" and leaves "cd"; "ab" yields "ab" and leaves the text empty.
CChrArr CEftProtocol::TakeField(CChrArr& text, unsigned char separator) {
    const int at = text.Find(separator);
    if (at < 0) {
        CChrArr field = text;
        text.RemoveAll();
        return field;
    }
    CChrArr field = text.Left(at);
    text = text.Mid(at + 1);
    return field;
}

// The milliseconds are divided by 1000 with the remainder dropped, so 1999 ms counts as 1 s.
long long CEftProtocol::NowSeconds() { return static_cast<long long>(dl::platform::CurrentClock().NowMs() / 1000); }

// Example: at 1000 s with a window of 120, the deadline is 1120 s.
void CEftProtocol::MarkStarted(EftTransactionState& record, ProgressTracker& tracker, long long window) {
    tracker.nDeadline = NowSeconds() + window;
    record.nStepResult = EFT_STEP_STARTED;
    record.nState = EFT_STATE_STARTED;
    record.nErrorNumber = 0;
    SetMessage(record, EftTerminalStateText(EFT_STATE_STARTED));
    tracker.nLastState = EFT_STATE_STARTED;
    tracker.strLastText = record.szMessage;
}

bool CEftProtocol::AskCancelWhileBusy() {
    dl::platform::MessageBoxRequest box;
    box.text = std::string(kBusyQuestion);
    box.icon = dl::platform::kIconQuestion;
    box.buttons = dl::platform::kButtonsYesNo;
    box.defaultAnswer = dl::platform::kAnswerNo;
    return dl::platform::ShowMessageBox(box) == dl::platform::kAnswerYes;
}

// EndTransaction runs whether or not the phases succeeded.
int CEftProtocol::Transaction(double amount, double cashBack) {
    m_nError = 0;
    m_strShown.clear();
    EftTransactionState record{};
    record.dAmount = amount;
    record.dCashBack = cashBack;
    int result = StartPhase(record);
    if (result == 1) result = OutcomePhase(record);
    EndTransaction();
    if (result != 1) {
        result = 0;
        // Every failure ends as 0 with a non-zero m_nError, so the service always has a code to
        // report.
        if (m_nError == 0) m_nError = FPRN_GENERIC_ERROR;
    }
    return result;
}

int CEftProtocol::StartPhase(EftTransactionState& record) {
    const double amount = record.dAmount;
    const double cashBack = record.dCashBack;
    // Wipes what an earlier step left in the record. The amounts are saved first and put back only
    // after the readiness check.
    record = EftTransactionState{};
    Show(kStarting);
    Pause(0.1);
    if (HasReadinessCheck() && CheckReady() != 1) {
        Show(kCommunicationError);
        return 0;
    }
    Show(kExchanging);
    Pause(0.1);
    record.dAmount = amount;
    record.dCashBack = cashBack;
    if (const double pause = PauseBeforeStart(); pause > 0) Pause(pause);

    bool communicationError = false;
    int attempts = 0;
    // Percent is 10 n, so the loop runs at most 16 times while the terminal keeps answering not
    // ready or busy.
    for (int n = 1;; ++n) {
        const int percent = 10 * n;
        attempts = n;
        if (StartTransaction(record) == 1) return 1;
        const int step = record.nStepResult;
        if (step == EFT_STEP_NOT_READY) {
            // The bar wraps every ten attempts: attempt 12 is 120 %, shown as 20.
            ShowWaiting(percent % 100);
            Pause(0.1);
            if (percent > kLastAttemptPercent) break;
        } else if (step == EFT_STEP_BUSY) {
            const std::string busy = MessageOf(record) + std::string(kBusySuffix);
            Show(busy);
            // Yes stops the attempts; No waits a second and tries again.
            if (AskCancelWhileBusy()) {
                Show(busy);
                Pause(1.0);
                break;
            }
            Pause(1.0);
            if (percent > kLastAttemptPercent) break;
        } else if (step == EFT_STEP_NOT_INITIALISED || IsEftParameterError(step)) {
            Show(MessageOf(record) + std::string(kOtherOperationSuffix));
            Pause(1.0);
            break;
        } else if (step == EFT_STEP_COMMUNICATION) {
            communicationError = true;
            break;
        } else {
            Show(kTerminalError);
            Pause(1.0);
            break;
        }
    }
    // True whenever the loop ended on its sixteenth attempt, whichever branch broke it.
    if (attempts == kMostAttempts) {
        Show(kNotReadyInTime);
        Pause(1.0);
    }
    if (communicationError) {
        const std::string message = MessageOf(record);
        // The fixed communication text is used only when the protocol left no message.
        Show(message.empty() ? std::string(kCommunicationError) : message);
        Pause(2.0);
        Pause(1.0);
        Pause(1.0);
    }
    return 0;
}

int CEftProtocol::OutcomePhase(EftTransactionState& record) {
    m_strShown.clear();
    for (;;) {
        if (DerivesState()) {
            // A deriving protocol is not asked: a completed start becomes approved, and any other
            // state becomes declined.
            record.nState = record.nState == EFT_STATE_COMPLETED ? EFT_STATE_APPROVED : EFT_STATE_DECLINED;
        } else if (CheckProgress(record) != 1) {
            Show(MessageOf(record));
            return 0;
        }
        const int state = record.nState;
        // States other than approved, declined and failed only show their message and poll again
        // after 0.1 s.
        if (state != EFT_STATE_APPROVED && state != EFT_STATE_FAILED) Show(MessageOf(record));
        if (state == EFT_STATE_APPROVED) {
            // The printer hand-over runs only when flag bit 0 is set; a failed hand-over ends the
            // flow.
            if ((record.nFlags & kEftFlagYieldPrinter) && YieldPrinter() != 1) return 0;
            m_strShown.clear();
            return CompletionWait(record);
        }
        if (state == EFT_STATE_DECLINED || state == EFT_STATE_FAILED) {
            Show(ErrorLine(record));
            if ((record.nFlags & kEftFlagYieldPrinter) && YieldPrinter() != 1) return 0;
            m_strShown.clear();
            // A declined or failed transaction still waits for the terminal to close, but
            // ClosingWait returns 0 in every case.
            return ClosingWait(record);
        }
        Pause(0.1);
    }
}

int CEftProtocol::CompletionWait(EftTransactionState& record) {
    for (;;) {
        // CheckProgress still runs after this and can overwrite the derived state.
        if (DerivesState()) {
            record.nState = EFT_STATE_COMPLETED;
            record.nFlags = 0;
        }
        if (CheckProgress(record) != 1) {
            Show(MessageOf(record));
            Pause(1.0);
            return 0;
        }
        const int state = record.nState;
        if (state != EFT_STATE_COMPLETED && state != EFT_STATE_FAILED) Show(MessageOf(record));
        if (state == EFT_STATE_COMPLETED) return 1;
        if (state == EFT_STATE_FAILED) {
            Show(ErrorLine(record));
            Pause(1.0);
            return 0;
        }
        Pause(0.1);
    }
}

// Polls until the terminal reports failed or completed; both return 0, because the transaction was
// not approved.
int CEftProtocol::ClosingWait(EftTransactionState& record) {
    for (;;) {
        if (DerivesState()) {
            record.nState = EFT_STATE_FAILED;
            record.nFlags = 0;
        }
        if (CheckProgress(record) != 1) {
            Show(MessageOf(record));
            Pause(1.0);
            return 0;
        }
        const int state = record.nState;
        if (state != EFT_STATE_FAILED) Show(MessageOf(record));
        if (state == EFT_STATE_COMPLETED) return 0;
        if (state == EFT_STATE_FAILED) {
            const std::string line = ErrorLine(record);
            Show(line);
            Pause(1.0);
            Show(line);
            Pause(0.1);
            return 0;
        }
        Pause(0.1);
    }
}
