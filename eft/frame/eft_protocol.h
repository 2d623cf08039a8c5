// CEftProtocol: the base of every payment-terminal protocol object. It keeps what the services
// read back after a transaction (four result texts), the working folder and the configured
// terminal text, and runs the terminal transaction flow every protocol shares: start attempts,
// the outcome, completion and closing waits, with the operator texts shown as progress code 5 and
// every pause on the attached serial link (a user break ends it at once).
//
// A protocol supplies the steps of the flow (StartTransaction, CheckProgress, YieldPrinter,
// CheckReady) and the operations the service slots call (connection, status, report, check).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ostrel_ecr.h"
#include "eft/frame/eft_transaction_state.h"

class CEftProtocol : public COstrelFPrn {
public:
    // A terminal's answers may carry card numbers: this link's dumps mask them.
    CEftProtocol() { m_bMaskCardNumbers = true; }

    // ---- the steps of the transaction flow ----
    // Starts the transaction on the terminal: 1 started; else 0 with the record's step result and
    // message filled in.
    virtual int StartTransaction(EftTransactionState& record) = 0;
    // Reads how the transaction is getting on into the record's state, error number, message and
    // flags: 1 read; else 0 with the message filled in.
    virtual int CheckProgress(EftTransactionState& record) = 0;
    // The printer hand-over the terminal may ask for (flag bit 0).
    virtual int YieldPrinter() { return 1; }
    // Whether the protocol has a readiness check, run before the first start attempt (1 ready).
    virtual bool HasReadinessCheck() const { return true; }
    virtual int CheckReady() { return 1; }
    // A protocol whose start returns only when the terminal has answered learns no state by asking:
    // the flow derives it (140 when the start left 160, else 150; 160 and 170 before the later asks).
    virtual bool DerivesState() const { return false; }
    // A pause after the amounts are put into the record, before the first start attempt.
    virtual double PauseBeforeStart() const { return 0.0; }
    // A closing step run at every end of the flow, success or failure.
    virtual void EndTransaction() {}

    // ---- the operations of the service slots ----
    // The text of an error code of this protocol.
    virtual std::string ErrorText(int code) = 0;
    // Connections: 1 open, else 0 with m_nError. A protocol that lacks a kind keeps the default.
    virtual int OpenTcp(std::uint32_t address, int tcpPort);
    virtual int OpenHost(const std::string& host, int tcpPort);
    virtual int OpenSerial(int port, int secondValue);
    virtual int CloseConnection() = 0;
    // The terminal's identification or state for ReadStatus: 1 with the model text and the number
    // the status record takes, else 0.
    virtual int QueryIdentity(std::string& model, int& number) = 0;
    // The settlement or end-of-day report.
    virtual int RunReport() = 0;
    // Kind 10 (the terminal check) and kind 11 (no operation) with the request's two texts.
    virtual int TerminalCheck(const std::string& text40, const std::string& text16) = 0;
    virtual int NoOperation(const std::string& text40, const std::string& text16);

    // The flow for a sale (amount > 0), a refund (amount < 0) or a sale with cash-back: 1 when the
    // terminal completed the transaction after approving it; else 0 with m_nError (999999 when no
    // other code was recorded).
    int Transaction(double amount, double cashBack);

    // ---- what the terminal links share ----
    // XOR of every byte (0 for none): the check byte of the STX … ETX frames.
    static unsigned char ComputeLrc(const CChrArr& bytes);
    // STX, the payload, ETX, then the check byte over the payload and ETX.
    static CChrArr StxEtxFrame(const CChrArr& payload);
    // The serial line at baud, 8N1, its queues emptied, then the trace log: 1, or 0 with the link's
    // code in m_nError.
    int OpenSerialTraced(int port, int baud);
    // Before a frame goes out: the output drained (else 0 with the link's code in m_nError), then
    // whatever waits in the input dropped after a 0.1 s pause, for it answers nothing sent now. 1.
    int ClearTheWay(int timeout);
    // The text up to the separator, taken off the front of the text (the whole text without one).
    static CChrArr TakeField(CChrArr& text, unsigned char separator);

    // An operator text (progress code 5, error 0).
    void Show(std::string_view text, int percent = 0);
    // "Błąd nr <error number in upper-case hexadecimal>:<message>".
    static std::string ErrorLine(const EftTransactionState& record);
    // Copies a text into the record's message, cut to fit.
    static void SetMessage(EftTransactionState& record, std::string_view text);

    // How a polled transaction is getting on between polls: the state and text a quiet poll repeats,
    // and the deadline past which a quiet terminal ends the transaction.
    struct ProgressTracker {
        int nLastState = 0;
        std::string strLastText;
        long long nDeadline = 0;  // whole seconds on the platform clock
    };
    // Whole seconds on the platform clock.
    static long long NowSeconds();
    // The terminal took the request: the record shows the start (state 10, step result 0, its text),
    // the tracker keeps it, and the terminal has `window` seconds from now to say more.
    static void MarkStarted(EftTransactionState& record, ProgressTracker& tracker, long long window);

    // Result texts of the last transaction.
    std::string m_strAuthorisation;
    std::string m_strReference;
    std::string m_strFirstAmount;
    std::string m_strSecondAmount;
    std::string m_strFolder;      // the service's working folder
    std::string m_strTerminalId;  // the configuration's 64-character text

private:
    int StartPhase(EftTransactionState& record);
    int OutcomePhase(EftTransactionState& record);
    int CompletionWait(EftTransactionState& record);
    int ClosingWait(EftTransactionState& record);
    // The busy question; true when the operator answers Yes (cancel).
    static bool AskCancelWhileBusy();
    // The waiting text, unless it is the last text shown.
    void ShowWaiting(int percent);

    std::string m_strShown;  // the last text shown in this transaction
};
