// CMcxSystems_EFT: the eService terminal protocol, over TCP (port 3000) or a serial port at 115200
// 8N1. Every request is one frame STX, two-digit type, FS, FS-separated fields, ETX, and an XOR
// check byte over everything after STX; every request gets exactly one answer of the same shape,
// whose first field repeats the type and whose second is the result code ("0" done, else the
// terminal's error code in hexadecimal). No acknowledgements, no retransmission.
//
// Messages: 20 status, 21 sale, refund or report request, 22 transaction result, 25 end of report.
// The steps the common transaction flow calls map the terminal's states onto the flow's.
#pragma once

#include <cstdint>
#include <string>

#include "core/chr_arr.h"
#include "eft/frame/eft_protocol.h"

// McxMessageType
enum McxMessageType { MCX_MSG_STATUS = 20, MCX_MSG_REQUEST = 21, MCX_MSG_RESULT = 22, MCX_MSG_END_REPORT = 25 };

// McxTerminalState: the states of the status answer that the service tells apart.
enum McxTerminalState {
    MCX_STATE_IDLE = 0,
    MCX_STATE_CARD = 1,
    MCX_STATE_PIN = 2,
    MCX_STATE_EMV_APPLICATION = 3,
    MCX_STATE_HOST = 4,
    MCX_STATE_SIGNATURE = 5,
    MCX_STATE_RESULT_READY = 6,
    MCX_STATE_REMOVE_CARD = 7,
    MCX_STATE_BUSY = 8,
    MCX_STATE_PROCESSING = 9,
    MCX_STATE_COPY = 10,
    MCX_STATE_AUTHORISATION_CODE = 11,
    MCX_STATE_CASHIER_DECISION = 12,
    MCX_STATE_REPORT_DATA = 13,
    MCX_STATE_CURRENCY = 14,
    MCX_STATE_CASH_BACK_AMOUNT = 15,
    MCX_STATE_CARD_CHECKED = 16,
    MCX_STATE_DECLINED = 128,
    MCX_STATE_RECONCILIATION = 129
};

// What the status answer says besides the state.
struct McxStatusInfo {
    int nPromptStyle = 0;  // list sub-field 0, hexadecimal
    CChrArr prompt;        // list sub-field 4: the terminal's prompt text
};

class CMcxSystems_EFT : public CEftProtocol {
public:
    static constexpr int kTcpPort = 3000;
    static constexpr int kBaud = 115200;
    static constexpr unsigned char kStx = 0x02;
    static constexpr unsigned char kEtx = 0x03;
    static constexpr unsigned char kFs = 0x1C;
    static constexpr int kMaxFrame = 1024;
    static constexpr int kTimeout = 5;  // seconds, every read and write

    // ---- links ----
    int OpenTcp(std::uint32_t address, int tcpPort) override;
    int OpenSerial(int port, int secondValue) override;
    int Close();
    int CloseConnection() override { return Close(); }

    // ---- frames ----
    // The request frame of a type and its fields (already joined with FS).
    static CChrArr BuildFrame(int type, const CChrArr& fields);
    // Takes the next field up to the separator off the front of text; an exhausted text gives an
    // empty field.
    static CChrArr NextField(CChrArr& text, unsigned char separator);
    // The amount as the terminal takes it: whole grosz, digits only; false when it cannot be sent
    // (negative, not finite, or beyond the largest the terminal is sent).
    static bool AmountDigits(double amount, CChrArr& digits);
    static constexpr double kMaxAmount = 21474836.47;

    int SendMessage(int type, const CChrArr& fields);
    // The answer between STX and ETX (type, FS, fields); 0 for a frame that is short, lacks STX or
    // ETX, or fails its check byte.
    int ReceiveMessage(CChrArr& answer);

    // ---- messages ----
    int QueryStatus(int& state, McxStatusInfo& info);
    int RequestTransaction(double amount, double cashBack);
    int RequestSale(double amount);
    int RequestRefund(double amount);
    int RequestReport();
    int ReadResult(CChrArr& resultCode);
    int EndReport();
    // One status query for the terminal check: 1 when answered, whatever the state.
    int CheckStatus();

    // ---- texts ----
    std::string ErrorText(int code) override;
    static std::string ResultText(int code);
    static std::string StateText(int state);

    // ---- the steps of the transaction flow ----
    int CheckReady() override;
    int StartTransaction(EftTransactionState& record) override;
    int CheckProgress(EftTransactionState& record) override;
    int YieldPrinter() override { return 1; }
    // The step result the flow acts on when a message failed with this error code.
    static int StepResultOf(int errorCode);

    // ---- the service's operations ----
    int QueryIdentity(std::string& model, int& number) override;
    int RunReport() override;
    int TerminalCheck(const std::string& text40, const std::string& text16) override;

    bool m_bTransactionStarted = false;
    bool m_bResultRead = false;

private:
    int Write(const CChrArr& bytes);
    CChrArr ReadFrame(int maxLength);
    CChrArr ReadCount(int count);
    // Sends the request and takes the answer's type and result code: 1 for result code "0"; 0 on a
    // failed exchange, a wrong type, or another result code (its value in resultCode).
    int Exchange(int type, const CChrArr& fields, CChrArr& rest, CChrArr& resultCode);
    // Exchange with the result code's value as the error code, and 999999 for a failure that left
    // none.
    int Ask(int type, const CChrArr& fields, CChrArr& rest);
    int RequestWithAmount(const char* operation, double amount);
    // A failed message: the step result, state 170, error number 170 and the result text.
    void FailStep(EftTransactionState& record);
    // The message a prompt state shows: the state text, the prompt, or both.
    static std::string PromptMessage(int state, const McxStatusInfo& info);
};
