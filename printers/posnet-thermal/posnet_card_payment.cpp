// Card payment at a Posnet thermal printer through the outside terminal program "Celto S1"
// (libbrisko's PosTerminal_ exports). The terminal program uses the fiscal printer for its own
// printouts, so the printer link is released for the transaction, the printer is handed over when
// the program asks for it, and the link is opened again at the end.
#include <cstdio>
#include <cstring>
#include <string>

#include "brisko.h"
#include "core/cp1250_literal.h"
#include "platform/automation/automation.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "printers/posnet-thermal/posnet_thermal.h"

using namespace dl::literals;

namespace {

constexpr auto& kStarting = "Uruchomianie terminala płatniczego"_w1250;
constexpr auto& kExchanging = "Wymiana danych z terminalem płatniczym"_w1250;
constexpr auto& kCommunicationError = "Błąd komunikacji z terminalem - skontaktuj się z serwisem."_w1250;
constexpr auto& kWaitingForTerminal = "Oczekiwanie na gotowość terminala płatniczego"_w1250;
constexpr auto& kBusySuffix = " - poczekaj na jej zakończenie."_w1250;
constexpr auto& kBusyQuestion =
    "Terminal jest zajęty wykonywaniem innej operacji.\nCzy chcesz anulować transakcje ?"_w1250;
constexpr auto& kCallServiceSuffix = " - skontaktuj się z serwisem."_w1250;
constexpr auto& kTerminalError = "Terminal płatniczy zgłasza błąd - skontaktuj się z serwisem."_w1250;
constexpr auto& kNotReadyInTime =
    "Terminal płatniczy nie zgłosił gotowość w wyznaczonym czasie - skontaktuj się z serwisem."_w1250;
constexpr auto& kErrorNumber = "Błąd nr "_w1250;

constexpr int kCardFailed = 9999;         // a failure of the terminal side, or a receipt close refused
constexpr int kStartProgressLimit = 150;  // start attempts go on while the progress is at most this
constexpr int kGiveUpAttempts = 15;       // more attempts than this: the terminal never got ready
// A transaction that does not reach the state a polling loop waits for within this time is given
// up, so that a terminal program stuck in one state cannot hold the job for ever.
constexpr std::uint64_t kPollingLimitMs = 600 * 1000;

std::string Text(std::string_view text) { return std::string(text); }

}  // namespace

// One card transaction: the record, the texts shown, the trace and the link to restore.
class CPosnetCardRun {
public:
    CPosnetCardRun(CPosnetThermal& printer, bool traced)
        : m_printer(printer),
          m_bTraced(traced),
          m_bTcp(printer.m_bUseTcp),
          m_nPort(printer.m_nPort),
          m_nModel(printer.m_nModel),
          m_nTcpPort(printer.m_nTcpPort) {}

    int Sale(double amount) {
        int result = Start(amount) ? SalePolling() : 0;
        PosTerminal_Close();
        Trace("PosTerminal_Close");
        if (m_bTraced) m_printer.CloseTraceLog();
        if (result != 1) result = 0;
        ReopenLinkKeepingError(result);
        return result;
    }

    int CloseReceipt(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer) {
        const int result = Start(totals.dPayment1) ? ClosePolling(totals, footer) : EndSteps();
        ReopenLinkKeepingError(result);
        if (result == 1 && !m_bPrinterWanted && !m_bReceiptClosed) {
            if (m_printer.ReceiptDiscount(totals, footer) == 1) m_bReceiptClosed = true;
            else m_nCloseError = m_printer.m_nError;
        }
        if (result == 1 && !m_bReceiptClosed) {
            // The customer has paid: the result stays 1, but the operator and the host must learn
            // that the receipt did not close.
            const int code = m_nCloseError != 0 ? m_nCloseError : kCardFailed;
            m_printer.m_nError = code;
            m_printer.NotifyHost(FPRN_PROGRESS_DEVICE_ERROR, CPosnetThermal::ErrorText(code), 0, code);
        }
        return result;
    }

private:
    // ---- shared start phase ----

    // true when the terminal program accepted the start.
    bool Start(double amount) {
        m_printer.m_nError = 0;
        m_printer.Close();
        dl::platform::InitializeAutomation();
        Show(kStarting);
        if (m_bTraced) {
            m_printer.OpenTraceLog();
            Trace("PosTerminal_Init");
        }
        if (PosTerminal_Init() != 1) {
            Show(kCommunicationError);
            return false;
        }
        Show(kExchanging);
        m_t.dAmount = amount;

        int attempts = 0;
        int progress = 0;
        bool communicationFailure = false;
        for (;;) {
            ++attempts;
            progress += 10;
            if (PosTerminal_StartTransaction(&m_t) == 1) {
                Trace("PosTerminal_StartTransaction OK");
                return true;
            }
            const int code = m_t.nStepResult;
            std::string text;
            bool retry = false;
            switch (code) {
                case EFT_STEP_WAITING_FOR_PROGRAM:
                    text = Text(kWaitingForTerminal);
                    if (text != m_strLast) {
                        Show(text, progress % 100);
                        Trace(Message());
                    }
                    if (!Wait(1.0)) return false;
                    retry = true;
                    break;
                case EFT_STEP_BUSY:
                    text = Message() + Text(kBusySuffix);
                    Show(text);
                    if (AskCancelWhileBusy()) break;
                    if (!Wait(3.0)) return false;
                    retry = true;
                    break;
                case EFT_STEP_BAD_PARAMETER_101:
                case EFT_STEP_BAD_PARAMETER_102:
                case EFT_STEP_BAD_PARAMETER_103:
                case EFT_STEP_BAD_PARAMETER_201:
                case EFT_STEP_NOT_INITIALISED: text = Message() + Text(kCallServiceSuffix); break;
                case EFT_STEP_COMMUNICATION_ERROR:
                    text = Text(kCommunicationError);
                    communicationFailure = true;
                    break;
                default: text = Text(kTerminalError); break;
            }
            if (retry) {
                if (progress <= kStartProgressLimit) continue;
                break;
            }
            Show(text);  // the error path
            if (!Wait(5.0)) return false;
            break;
        }
        // Give up.
        if (attempts > kGiveUpAttempts) {
            Show(kNotReadyInTime);
            Wait(2.0);
        }
        if (communicationFailure) {
            Show(kCommunicationError);
            PauseAfterMessage();
        }
        return false;
    }

    // Yes to "cancel the transaction?" while the terminal is busy.
    bool AskCancelWhileBusy() {
        dl::platform::MessageBoxRequest box;
        box.text = Text(kBusyQuestion);
        box.icon = dl::platform::kIconQuestion;
        box.buttons = dl::platform::kButtonsYesNo;
        box.defaultAnswer = dl::platform::kAnswerNo;
        return dl::platform::ShowMessageBox(box) == dl::platform::kAnswerYes;
    }

    // ---- card sale ----

    int SalePolling() {
        StartLoop();
        for (bool first = true;; first = false) {
            if (!first && !PollWait()) return 0;
            if (!Poll()) {
                Show(Message());
                return 0;
            }
            const int state = m_t.nTerminalState;
            if (state == EFT_STATE_APPROVED) {
                m_bPrinterWanted = WantsPrinter();
                if (m_bPrinterWanted) {
                    Trace("PosTerminal_YieldPrinter");
                    if (PosTerminal_YieldPrinter() != 1) return 0;
                }
                return SaleCompletion();
            }
            if (state == EFT_STATE_DECLINED || state == EFT_STATE_FAILED) {
                if (state == EFT_STATE_DECLINED) m_bPrinterWanted = WantsPrinter();
                ShowFailure();
                SaleRelease();
                return 0;
            }
        }
    }

    // After an approval: until the terminal program reports the transaction completed.
    int SaleCompletion() {
        StartLoop();
        for (bool first = true;; first = false) {
            if (!first && !PollWait()) return 0;
            if (!Poll()) {
                Trace(Message());
                Show(Message());
                PauseAfterMessage();
                return 0;
            }
            const int state = m_t.nTerminalState;
            if (state == EFT_STATE_COMPLETED) return 1;
            if (state == EFT_STATE_FAILED) {
                ShowFailure();
                PauseAfterMessage();
                return 0;
            }
        }
    }

    // After a refusal: the printer goes to the terminal program for its printout, if it wants it.
    void SaleRelease() {
        if (m_bPrinterWanted) {
            Trace("PosTerminal_YieldPrinter");
            if (PosTerminal_YieldPrinter() != 1) return;
        }
        StartLoop();
        for (bool first = true;; first = false) {
            if (!first && !PollWait()) return;
            if (!Poll()) {
                Trace(Message());
                Show(Message());
                PauseAfterMessage();
                return;
            }
            const int state = m_t.nTerminalState;
            if (state == EFT_STATE_COMPLETED) {
                PosTerminal_Minimize();
                return;
            }
            if (state == EFT_STATE_FAILED) {
                ShowFailure();
                Wait(1.0);
                Show(m_strFailure);
                Wait(1.0);
                PosTerminal_Minimize();
                return;
            }
        }
    }

    // ---- receipt close paid by card ----

    int ClosePolling(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer) {
        StartLoop();
        for (bool first = true;; first = false) {
            if (!first && !PollWait()) return EndSteps();
            if (!Poll()) {
                Show(Message());
                return EndSteps();
            }
            const int state = m_t.nTerminalState;
            if (state == EFT_STATE_APPROVED) {
                m_bPrinterWanted = WantsPrinter();
                if (m_bPrinterWanted) {
                    // The receipt is closed before the terminal program prints its confirmation.
                    ReopenLink();
                    if (m_printer.PaymentForms(totals, footer) == 1) m_bReceiptClosed = true;
                    else m_nCloseError = m_printer.m_nError;
                    m_printer.Close();
                    if (PosTerminal_YieldPrinter() != 1) return EndSteps();
                }
                return CloseCompletion();
            }
            if (state == EFT_STATE_DECLINED) {
                ShowFailure();
                m_bPrinterWanted = WantsPrinter();
                if (m_bPrinterWanted) {
                    ReopenLink();
                    if (m_printer.CancelTransaction() == 1) m_bReceiptClosed = true;
                    m_printer.Close();
                }
                return CloseRelease();
            }
            if (state == EFT_STATE_FAILED) {
                ShowFailure();
                return CloseRelease();
            }
        }
    }

    int CloseCompletion() {
        StartLoop();
        for (bool first = true;; first = false) {
            if (!first && !PollWait()) return EndSteps();
            if (!Poll()) {
                Show(Message());
                PauseAfterMessage();
                return EndSteps();
            }
            const int state = m_t.nTerminalState;
            if (state == EFT_STATE_COMPLETED) {
                PosTerminal_Close();
                return 1;
            }
            if (state == EFT_STATE_FAILED) {
                ShowFailure();
                PauseAfterMessage();
                PosTerminal_Close();
                return 0;
            }
        }
    }

    int CloseRelease() {
        if (m_bPrinterWanted && PosTerminal_YieldPrinter() != 1) {
            PosTerminal_Close();
            return 0;
        }
        StartLoop();
        for (bool first = true;; first = false) {
            if (!first && !PollWait()) return EndSteps();
            if (!Poll()) {
                Show(Message());
                PauseAfterMessage();
                PosTerminal_Close();
                return 0;
            }
            const int state = m_t.nTerminalState;
            if (state == EFT_STATE_COMPLETED) {
                PosTerminal_Minimize();
                return EndSteps();
            }
            if (state == EFT_STATE_FAILED) {
                ShowFailure();
                Wait(1.0);
                Show(m_strFailure);
                Wait(1.0);
                Show(m_strFailure);
                Wait(1.0);
                PosTerminal_Minimize();
                return EndSteps();
            }
        }
    }

    int EndSteps() {
        PosTerminal_Close();
        return 0;
    }

    // ---- end ----

    // A failure without a code of its own becomes 9999; then the printer link is opened again as
    // it was (its own result does not change the job's error).
    void ReopenLinkKeepingError(int result) {
        if (result != 1 && m_printer.m_nError == 0) m_printer.m_nError = kCardFailed;
        const int error = m_printer.m_nError;
        ReopenLink();
        m_printer.m_nError = error;
    }

    void ReopenLink() {
        if (m_bTcp) m_printer.OpenTcp(static_cast<std::uint32_t>(m_nPort), m_nTcpPort, m_nModel);
        else m_printer.Open(m_nPort, m_nModel);
    }

    // ---- polling ----

    void StartLoop() { m_nLoopStart = dl::platform::CurrentClock().NowMs(); }

    // The 0.1 s between two polls; false when the user broke off or the loop has waited too long.
    bool PollWait() {
        if (dl::platform::CurrentClock().NowMs() - m_nLoopStart >= kPollingLimitMs) {
            Show(kNotReadyInTime);
            return false;
        }
        return Wait(0.1);
    }

    // One status poll: false when the status could not be read.
    bool Poll() {
        if (PosTerminal_GetStatus(&m_t) != 1) return false;
        const int state = m_t.nTerminalState;
        if (state != m_nLastState) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%06d", state);
            Trace(digits, 'R');
            m_nLastState = state;
        }
        if (state != EFT_STATE_FAILED) {
            const std::string message = Message();
            if (message != m_strLast) {
                Show(message);
                Trace(message);
            }
        }
        return true;
    }

    // "Błąd nr <error number in hexadecimal>:<message>", shown, and traced when it is new.
    void ShowFailure() {
        char number[16];
        std::snprintf(number, sizeof number, "%X", static_cast<unsigned>(int{m_t.nErrorNumber}));
        m_strFailure = Text(kErrorNumber) + number + ":" + Message();
        if (m_strFailure != m_strLast) Trace(m_strFailure);
        Show(m_strFailure);
    }

    bool WantsPrinter() const { return (int{m_t.nFlags} & EFT_FLAG_WANTS_PRINTER) != 0; }

    std::string Message() const { return std::string(m_t.szMessage, strnlen(m_t.szMessage, sizeof m_t.szMessage)); }

    // ---- notices, waits, trace ----

    void Show(std::string_view text, int percent = 0) {
        m_printer.NotifyHost(FPRN_PROGRESS_PERCENT, text, percent, 0);
        m_strLast = std::string(text);
    }

    // The pause that lets the operator read a final message: 2 s, then 1 s more.
    void PauseAfterMessage() {
        if (Wait(2.0)) Wait(1.0);
    }

    // A pause on the printer's link clock; false (with -7) when the user broke off.
    bool Wait(double seconds) {
        m_printer.Pause(seconds);
        if (!m_printer.UserBroke()) return true;
        m_printer.m_nError = LINK_USER_BREAK;
        return false;
    }

    void Trace(std::string_view text, char direction = 'W') {
        if (m_bTraced) m_printer.TraceBytes(MakeChrArr(std::string(text)), direction);
    }

    CPosnetThermal& m_printer;
    const bool m_bTraced;
    const bool m_bTcp;
    const int m_nPort;
    const int m_nModel;
    const int m_nTcpPort;
    PosTerminalTransaction m_t{};
    std::string m_strLast;     // the last text shown
    std::string m_strFailure;  // the failure text of states 150 and 170
    int m_nLastState = -1;
    std::uint64_t m_nLoopStart = 0;
    bool m_bPrinterWanted = false;
    bool m_bReceiptClosed = false;
    int m_nCloseError = 0;
};

int CPosnetThermal::PayByCard(int kind, const FPrnNoFiscRequest& request) {
    if (kind != 0) {
        m_nError = 0;  // a refund is not carried out
        return 0;
    }
    return RunCardTransaction(request);
}

int CPosnetThermal::RunCardTransaction(const FPrnNoFiscRequest& request) {
    return CPosnetCardRun(*this, true).Sale(request.dAmount);
}

int CPosnetThermal::CloseWithCardPayment(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer) {
    return CPosnetCardRun(*this, false).CloseReceipt(totals, footer);
}
