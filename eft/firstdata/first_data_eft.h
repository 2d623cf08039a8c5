// CFirstData_EFT: the First Data terminal protocol (type 903), over TCP to the host's address and
// port or a serial port at 19200 8N1. Every message is an ASCII body |code|field|...| whose first
// field is a seven-digit message code. On TCP each body goes behind its length as two bytes, high
// byte first, and nothing is acknowledged; on the serial line each body is framed STX body ETX LRC
// (the XOR of the body and the ETX) and answered ACK, NAK (send again) or, by the terminal, DLE EOT
// (refused). The POS sends DLE EOT after reading the reply to an identification or report request.
//
// Requests and replies: identification 2841111/2840000 (the terminal's status and a reference),
// transaction 2811011 (no reply: the terminal then speaks by itself while the POS polls: texts and
// questions 2820010, card prompt 2820110, host connection 2830110, result 2810000), the answer to a
// question 2821000, report 2881111/2880100.
#pragma once

#include <cstdint>
#include <string>

#include "core/chr_arr.h"
#include "eft/frame/eft_protocol.h"

// FirstDataMessageCode
namespace FirstDataMessageCode {
inline constexpr const char* kIdentify = "2841111";
inline constexpr const char* kIdentity = "2840000";
inline constexpr const char* kTransaction = "2811011";
inline constexpr const char* kResult = "2810000";
inline constexpr const char* kText = "2820010";
inline constexpr const char* kAnswer = "2821000";
inline constexpr const char* kCardPrompt = "2820110";
inline constexpr const char* kHostConnection = "2830110";
inline constexpr const char* kNotAccepted = "2830010";
inline constexpr const char* kReport = "2881111";
inline constexpr const char* kReportDone = "2880100";
}  // namespace FirstDataMessageCode

class CFirstData_EFT : public CEftProtocol {
public:
    static constexpr int kBaud = 19200;
    static constexpr unsigned char kStx = 0x02;
    static constexpr unsigned char kEtx = 0x03;
    static constexpr unsigned char kEot = 0x04;
    static constexpr unsigned char kAck = 0x06;
    static constexpr unsigned char kDle = 0x10;
    static constexpr unsigned char kNak = 0x15;
    static constexpr int kMaxFrame = 1024;
    static constexpr int kTimeout = 5;  // seconds, every read, write and drain
    static constexpr int kSends = 3;    // tries of one serial frame
    // Polling reads nothing while fewer bytes than the smallest message wait.
    static constexpr int kPollMinimum = 11;
    // The wait for the terminal's next message during a transaction.
    static constexpr long long kAnswerWindow = 120;
    static constexpr const char* kModel = "FirstData iCT220 EFT Terminal";

    // ---- link ----
    int OpenTcp(std::uint32_t address, int tcpPort) override;
    int OpenSerial(int port, int secondValue) override;
    int Close();
    int CloseConnection() override { return Close(); }

    // ---- bodies and frames ----
    // The frame of a body on the link in use: the length in front (TCP), or STX body ETX LRC.
    CChrArr Frame(const CChrArr& body) const;
    static CChrArr TcpFrame(const CChrArr& body);
    static CChrArr SerialFrame(const CChrArr& body);
    // Takes the next field off the front of text (up to the next '|', which goes too); with no '|'
    // left the whole rest is the field.
    static CChrArr NextField(CChrArr& text);
    // Two upper-case hexadecimal digits per byte.
    static std::string HexText(const std::string& bytes);
    // Field 9 of the identification request: the four tagged values.
    static std::string IdentificationValues();
    static CChrArr IdentificationBody();
    // The body of a transaction request; false (nothing to send) for an amount that is not finite or
    // whose grosz do not fit in 63 bits.
    static bool TransactionBody(double amount, double cashBack, CChrArr& body);
    static CChrArr AnswerBody(int answerNumber, const std::string& data);
    // Whole grosz as the terminal takes them: integer part of złoty × 100 + 0.1, at least 12 digits.
    static bool GroszDigits(double zloty, std::string& digits);

    int SendMessage(const CChrArr& body);
    int ReceiveMessage(CChrArr& body);
    // One body when at least kPollMinimum bytes wait; the code is its first field. A user break
    // fails at once with -7 and reads nothing; too little waiting fails with -5.
    int PollMessage(CChrArr& code, CChrArr& body);

    // ---- messages ----
    int QueryStatus(int& status, CChrArr& reference);
    int RequestTransaction(double amount, double cashBack);
    int AnswerQuestion(int answerNumber, const std::string& data);
    int Report();

    // ---- texts ----
    std::string ErrorText(int code) override;
    static std::string ResultText(int code);
    static std::string StateText(int state);

    // ---- the steps of the transaction flow ----
    int CheckReady() override;
    int StartTransaction(EftTransactionState& record) override;
    int CheckProgress(EftTransactionState& record) override;
    int YieldPrinter() override { return 1; }
    void EndTransaction() override { FinishTransaction(); }
    int FinishTransaction();
    // What a poll brings to the record: polled 1 with the message's code and the body after its
    // code, or 0 with the poll's error in m_nError. CheckProgress's second half.
    int TakeProgress(EftTransactionState& record, int polled, const CChrArr& code, CChrArr fields);

    // ---- the service's operations ----
    int QueryIdentity(std::string& model, int& number) override;
    int RunReport() override;
    int TerminalCheck(const std::string& text40, const std::string& text16) override;

    bool m_bTransactionStarted = false;
    bool m_bApproved = false;
    bool m_bResultReceived = false;
    double m_dAmount = 0.0;    // złoty, never negative
    double m_dCashBack = 0.0;  // złoty

    // How the transaction is getting on between polls.
    ProgressTracker m_Tracker;

private:
    int Write(const CChrArr& bytes);
    CChrArr ReadCount(int count);
    CChrArr ReadFrame(int maxLength);
    unsigned char ReadByte();
    int SendControl(unsigned char b);
    int SendEndOfTransmission();
    void ClearResults();
    // A refused frame: 999999 unless the read itself left a code.
    int Refused();
    // A failed step: state 170, error number 170, the declined text; returns 0.
    static int FailureEnd(EftTransactionState& record);
};
