// CPayTel_EFT: the protocol of the PayTel (variant 5, type 904) and ITCARD (variant 6, type 905)
// payment terminals, over TCP or a serial port at 8N1 (PayTel 19200 baud, ITCARD 115200).
//
// Frame, both ways: STX, payload, ETX, LRC (XOR of the payload and ETX). Every frame is answered
// ACK or NAK; a sender tries three times. A payload is a run of fields each ended by FS: a sequence
// number (six upper-case hexadecimal digits), a two-letter message type, then the type's fields;
// the payloads we build end with one empty field. PayTel sale requests (and status queries when the
// caller asks) travel coded: ESC and the text the operator's coding library makes of the payload;
// PayTel payloads that arrive beginning with ESC are decoded by the same library. ITCARD codes
// nothing.
//
// The coding library (libTQXPayTel.so, three functions bound by name) is loaded once per process by
// LoadCoder and never freed. Without it ITCARD works fully and PayTel works plain: a request that must
// be coded fails with 999999 and writes nothing; a coded payload that arrives is acknowledged and
// its receive fails with 999999. No unbound function is ever called.
//
// Pairing (PayTel): B1 with our identification, B2 with the terminal's key text and code, B3 with
// the two keys the coding library derives from them, B4 with the terminal's verdict. The key
// material stays in memory: while pairing runs, nothing of the exchange reaches the traffic dumps or
// the trace log.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/chr_arr.h"
#include "eft/frame/eft_protocol.h"

// PayTelVariant
enum PayTelVariant { PAYTEL_VARIANT_PAYTEL = 5, PAYTEL_VARIANT_ITCARD = 6 };

class CPayTel_EFT : public CEftProtocol {
public:
    static constexpr int kPayTelTcpPort = 5002;
    static constexpr int kItcardTcpPort = 5555;
    static constexpr int kPayTelBaud = 19200;
    static constexpr int kItcardBaud = 115200;

    static constexpr unsigned char kStx = 0x02;
    static constexpr unsigned char kEtx = 0x03;
    static constexpr unsigned char kAck = 0x06;
    static constexpr unsigned char kNak = 0x15;
    static constexpr unsigned char kEsc = 0x1B;
    static constexpr unsigned char kFs = 0x1C;

    static constexpr int kMinFrame = 6;       // STX, three payload bytes, ETX, LRC
    static constexpr int kMaxFrame = 1024;    // a received frame up to and including ETX
    static constexpr int kTimeout = 5;        // seconds, every read and write
    static constexpr int kSendAttempts = 3;   // a frame is written at most this often
    static constexpr int kLastSequence = 99;  // the counter runs 1 .. 99, 0, 1 ...
    static constexpr int kSettlementReport = 20;

    // The coding library's buffers: coded and plain texts, the two derived keys; and the longest
    // key text and code handed to it.
    static constexpr int kCoderBuffer = 2048;
    static constexpr int kKeyAnswerBuffer = 516;
    static constexpr int kCodeAnswerBuffer = 8;
    static constexpr int kKeyTextLimit = 512;
    static constexpr int kCodeLimit = 6;
    static constexpr const char* kCoderFile = "libTQXPayTel.so";

    // ---- links ----
    // Each open sets the variant; OpenTcp and OpenSerial of the base keep the variant last chosen.
    int OpenTcp(std::uint32_t address, int tcpPort, int variant);
    int OpenTcpByName(const std::string& host, int tcpPort, int variant);
    int OpenSerial(int port, int secondValue, int variant);
    int OpenTcp(std::uint32_t address, int tcpPort) override { return OpenTcp(address, tcpPort, m_nVariant); }
    int OpenHost(const std::string& host, int tcpPort) override { return OpenTcpByName(host, tcpPort, m_nVariant); }
    int OpenSerial(int port, int secondValue) override { return OpenSerial(port, secondValue, m_nVariant); }
    int Close();
    int CloseConnection() override { return Close(); }

    // Loads the coding library when no handle is held yet (none found: 1, the coder stays unbound),
    // then binds its three functions while they are unbound (one missing: 0). Process-wide: the
    // library is never freed and serves every later open.
    int LoadCoder();
    // Whether the three functions are bound in this process.
    static bool CoderBound();

    bool IsPayTel() const { return m_nVariant != PAYTEL_VARIANT_ITCARD; }

    // ---- frames ----
    // STX, payload, ETX, LRC.
    static CChrArr BuildFrame(const CChrArr& payload);
    // XOR of every byte; 0 for none.
    static unsigned char ComputeLrc(const CChrArr& bytes);
    // 1 once the terminal acknowledged the frame; else 0 with the last link error, 999999 when the
    // terminal answered but never with ACK or the frame is too short to send.
    int SendFrame(const CChrArr& payload);
    // One frame read and acknowledged: 1 with its payload (a PayTel payload decoded). A malformed
    // frame is dropped unanswered, a wrong LRC answered NAK.
    int ReceiveFrame(CChrArr& payload);
    // ESC and the coded payload; empty when the coder is not bound or cannot code the payload.
    CChrArr EncodePayload(const CChrArr& payload);
    // The plain payload of one beginning with ESC (others unchanged); empty when the coder is not
    // bound.
    CChrArr DecodePayload(const CChrArr& payload);

    // ---- link primitives (every one keeps the link's error code) ----
    int WriteBytes(const CChrArr& bytes);
    CChrArr ReadBytes(int count);
    CChrArr ReadToEtx(int maxLength);
    unsigned char ReadByte();
    int SendControl(unsigned char b) { return WriteBytes(CChrArr(b, 1)); }
    static bool IsAck(unsigned char b) { return b == kAck; }
    static bool IsNak(unsigned char b) { return b == kNak; }

    // ---- payloads ----
    // Takes the field before the next FS off the front of the text; an exhausted text gives empty
    // fields.
    static CChrArr NextField(CChrArr& text);
    // The field at a 1-based position (1 the sequence number, 2 the type); empty past the end.
    static CChrArr FieldAt(const CChrArr& payload, int position);
    // The leading digits of a field in base 10 or 16; 0 when there are none, INT_MAX when too many.
    static int LeadingNumber(const CChrArr& field, int base);
    // A result code: its leading decimal digits; -1 when it has none (a field missing or cut short
    // is never taken for 0, success).
    static int ResultCode(const CChrArr& field);
    // The counter as six upper-case hexadecimal digits.
    static CChrArr SequenceText(int counter);
    // The counter moved on for a new request; its text.
    CChrArr NextSequence();
    bool SequenceMatches(const CChrArr& payload) const;
    // The payload of these fields, each ended by FS, and one empty field.
    static CChrArr BuildPayload(std::initializer_list<CChrArr> fields);
    // An amount field: whole grosz, at least twelve digits; false when the amount is negative, not
    // finite, or its grosz do not fit in 63 bits.
    static bool AmountField(double amount, CChrArr& field);
    // The terminal's 0xB1 is the letter ą (0xB9) of Windows-1250; every other byte stays.
    static CChrArr ConvertTerminalText(const CChrArr& text);

    // ---- messages ----
    int QueryStatus(int& busy, CChrArr& identifier, bool coded);
    int AnswerStatusQuery(const CChrArr& payload);
    int AnswerPendingQuery();
    int SendTransaction(double amount, double cashBack);
    int SendSale(double amount, double cashBack);
    int SendRefund(double amount);
    int ReceiveMessage(CChrArr& type, CChrArr& payload);
    int ParseResult(const CChrArr& payload, int& resultCode, CChrArr& message);
    int ParseProgress(const CChrArr& payload, int& state, CChrArr& message);
    int ParseHostWait(const CChrArr& payload, int& seconds, CChrArr& message);
    int ParseInteraction(const CChrArr& payload, int& first, int& second, CChrArr& message);
    int ParseQuestion(const CChrArr& payload, int& first, CChrArr& secondText, CChrArr& thirdText, CChrArr& question);
    int AnswerInteraction(const CChrArr& payload);
    int AnswerQuestion(const CChrArr& payload, const CChrArr& answer);
    // The M1 report request: SendFrame's result and code (a request never acknowledged is no report).
    int RequestReport(int code);
    int Settlement() { return RequestReport(kSettlementReport); }
    // The P1 cancel: always 1.
    int SendCancel();

    // ---- pairing ----
    int Pair();
    int SendPairingRequest();
    int ReceivePairingKeys();
    void DeriveKeys();
    int SendPairingConfirmation();
    int ReceivePairingResult();

    // ---- texts ----
    std::string ErrorText(int code) override;
    static std::string ResultText(int code);
    static std::string StateText(int state);

    // ---- the steps of the transaction flow and the service's operations ----
    // The readiness check: the three flags cleared, a plain status query, a pending query answered.
    int CheckReady() override { return CheckReady(m_nVariant); }
    int CheckReady(int variant);
    // Status, pending query, the S1; the reference becomes the terminal's identifier.
    int StartTransaction(EftTransactionState& record) override;
    // One poll of the terminal (ITCARD: CheckProgressItcard).
    int CheckProgress(EftTransactionState& record) override;
    int CheckProgressItcard(EftTransactionState& record);
    // What one poll makes of the terminal's message (received: ReceiveMessage's result, with the
    // protocol's code when it failed): the record's state, error number, text and step result.
    int TakeProgress(EftTransactionState& record, int received, const CChrArr& type, const CChrArr& payload);
    int QueryIdentity(std::string& model, int& number) override;
    int RunReport() override { return Settlement(); }
    int TerminalCheck(const std::string& text40, const std::string& text16) override;
    int CheckTerminal();

    // The tracker of the running transaction.
    struct PayTelTracker : ProgressTracker {
        int nVariant = PAYTEL_VARIANT_PAYTEL;
    };
    PayTelTracker m_Tracker;
    // The terminal identifier of the last successful status query's T2.
    CChrArr m_TerminalIdentifier;
    // Silence after the last accepted message ends the transaction after this many seconds.
    static constexpr long long kAnswerWindow = 120;
    static constexpr int kErrorNumberFailed = 170;
    static constexpr int kStateWaitingForCard = 20;
    static constexpr int kStateHost = 100;

    int m_nVariant = PAYTEL_VARIANT_PAYTEL;
    bool m_bTransactionSent = false;
    bool m_bApproved = false;
    bool m_bResultReceived = false;
    int m_nSequence = 0;
    double m_dAmount = 0.0;
    double m_dCashBack = 0.0;
    CChrArr m_PairingKeyText;
    CChrArr m_PairingCode;
    CChrArr m_DerivedKey1;
    CChrArr m_DerivedKey2;

private:
    // A trace line, except while pairing.
    void Trace(const CChrArr& data);
    void ClearResultTexts();
    // Sends the payload, coded when asked: a payload that cannot be coded fails with 999999 and
    // nothing is written.
    int SendPayload(const CChrArr& payload, bool coded);
    // A failure that recorded no code reads 999999.
    int Fail();

    bool m_bPairing = false;
};
