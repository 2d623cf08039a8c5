// A PayTel or ITCARD payment terminal, simulated for tests and for the demo, with its own small
// reading of the messages (no service code) and its own implementation of the coding library's
// published coding. Start serves it on a pseudo-terminal or on port 5002 (PayTel) or 5555 (ITCARD) of
// a loopback address; Feed drives it directly.
//
// The line: frames STX payload ETX LRC (XOR of payload and ETX), each answered ACK or NAK by the
// receiver. A payload is fields each ended by FS: a sequence number (six upper-case hexadecimal
// digits), a two-letter type, the type's fields, and an empty last field. A PayTel payload may travel
// coded: ESC and the text of the published coding (each byte XOR 0x5A as two upper-case hex digits).
//
// How the simulated terminal behaves:
// - The POS's frames are read strictly; every breach is kept in Violations(): a wrong LRC (answered
//   NAK), a frame without STX or ETX, a payload not of fields, a sequence number that is not six
//   upper-case hex digits or (in a request) not the one after the last, an answer (T2, K0) not
//   carrying the number asked, identification fields other than the POS's, an S1 whose fields are not
//   those of a sale or an ITCARD refund, a PayTel S1 sent plain, B3 keys other than the published
//   derivation gives, a frame or byte where the terminal waits for the POS's ACK of its own frame.
//   A breach is acknowledged (the frame was well framed) but not acted on.
// - T1 is answered T2 with the scripted identifier (coded queries only once paired, unless told so).
//   S1 starts the transaction script: the terminal then speaks by itself, one message after the
//   POS's ACK of the one before; after a T1, K3 or K4 of its own it waits for the POS's answer. M1
//   is acknowledged (or not, when scripted), P1 ends the transaction. B1 is answered B2 with the
//   scripted code, key text and code; a right B3 is answered B4 with the scripted code.
// - Faults spoil the next message(s) the terminal sends or the way it acknowledges the POS's; the
//   line's faults (Line(): silence, a dropped connection) apply to everything it sends.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/line_faults.h"
#include "sim/line_server.h"
#include "sim/served_device.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// One thing the terminal received or sent.
struct PayTelFrame {
    bool fromPos = true;
    std::string what;                 // "frame", "ACK", "NAK", "stray", "refused"
    bool coded = false;               // the payload came coded (ESC)
    std::vector<std::string> fields;  // the decoded payload's fields (the empty last one dropped)
    std::string note;
};

// One message the terminal sends by itself during a transaction.
struct PayTelStep {
    std::vector<std::string> fields;  // from the type on (the sequence number is put in front)
    bool foreignSequence = false;     // carries another number than the S1's
    bool coded = false;               // goes coded (PayTel)

    static PayTelStep Progress(int state, const std::string& text);    // I1
    static PayTelStep HostWait(int seconds, const std::string& text);  // L1
    static PayTelStep Query();                                         // T1
    static PayTelStep Result(int code, const std::string& text = {});  // S2
    static PayTelStep Interaction(const std::string& text);            // K3
    static PayTelStep Question(const std::string& question);           // K4
};

enum class PayTelFault {
    kNak,            // the POS's next frames are answered NAK
    kNoAck,          // the POS's next frames are not answered at all
    kStrayByte,      // a stray byte goes in front of the terminal's next message
    kWrongLrc,       // the terminal's next frame carries a wrong LRC
    kMalformed,      // the terminal's next frame lacks its STX
    kForeignNumber,  // the terminal's next frame carries another sequence number
    kPieces,         // the terminal's next frame goes out in two writes
};

class PayTelSimulator : public StreamDevice {
public:
    explicit PayTelSimulator(bool itcard = false);
    ~PayTelSimulator() override;

    static constexpr int kPayTelPort = 5002;
    static constexpr int kItcardPort = 5555;

    // StreamDevice.
    Bytes Feed(const Bytes& in) override;
    LineFaults* Faults() override { return &m_line; }
    void LineReset() override;
    std::vector<std::string> TakeReport() override;
    std::optional<std::chrono::milliseconds> QuietGap() override;
    Bytes Quiet() override;

    bool StartTcp(std::string& error, const std::string& address, int port = -1);
    bool StartPty(std::string& error);
    void Stop();
    std::string PtyPath() const { return m_served.PtyPath(); }
    int TcpPort() const { return m_served.TcpPort(); }

    bool Itcard() const { return m_itcard; }
    std::vector<PayTelFrame> Frames() const;
    // The conversation: "P:" POS, "T:" terminal; a frame's type (with "*" when coded), ACK, NAK.
    std::vector<std::string> Wire() const;
    void ClearWire();
    std::vector<std::string> Violations() const;
    // The decoded S1 requests accepted, their fields from the type on.
    std::vector<std::vector<std::string>> Transactions() const;
    // The K0 answers (their answer field), the M1 report codes, the P1 count.
    std::vector<std::string> Answers() const;
    std::vector<std::string> Reports() const;
    int Cancels() const;
    bool Paired() const;
    // No frame of the terminal waits for the POS's ACK.
    bool Settled() const;

    // Scripting.
    void SetIdentifier(const std::string& tid);
    void SetPaired(bool paired);
    // Coded queries answered although not paired.
    void SetCodedWithoutPairing(bool yes);
    void SetPairing(int b2Code, const std::string& keyText, const std::string& code, int b4Code);
    void SetScript(const std::vector<PayTelStep>& steps);
    void SetReportAcknowledged(bool yes);

    LineFaults& Line() { return m_line; }
    void Fault(PayTelFault fault, int times = 1);
    void ClearFaults();

private:
    void TakeFrame(const Bytes& raw, Bytes& out);
    void Execute(const std::vector<std::string>& f, bool coded, Bytes& out);
    void SendMessage(const std::vector<std::string>& fields, bool coded, Bytes& out, bool awaitsAnswer);
    void NextStep(Bytes& out);
    bool TakeFault(PayTelFault fault);
    void Answer(std::uint8_t control, Bytes& out);
    void NoteNumber(const Bytes& raw);
    void UseNumber();
    void Violation(const std::string& what);
    void Record(PayTelFrame frame);

    mutable std::mutex m_mutex;
    const bool m_itcard;
    Bytes m_pending;
    std::vector<PayTelFrame> m_frames;
    std::size_t m_reported = 0;
    std::vector<std::string> m_wire;
    std::vector<std::string> m_violations;
    std::vector<std::vector<std::string>> m_transactions;
    std::vector<std::string> m_answers;
    std::vector<std::string> m_reports;
    int m_cancels = 0;

    std::string m_identifier = "TID00001";
    bool m_paired = false;
    bool m_codedWithoutPairing = false;
    int m_b2Code = 0;
    std::string m_keyText = "KEYTEXT-0001";
    std::string m_code = "123456";
    int m_b4Code = 0;
    bool m_reportAck = true;
    std::vector<PayTelStep> m_script;

    int m_lastSequence = -1;     // the POS's last request number
    std::string m_lastType;      // and its type
    bool m_lastRefused = false;  // the last request was refused unread
    int m_pendingNumber = -1;    // of the frame being read
    std::string m_pendingType;
    std::string m_transactionNumber;  // the S1's
    std::deque<PayTelStep> m_ahead;
    bool m_running = false;
    bool m_awaitingAck = false;    // a frame of ours waits for the POS's ACK
    std::string m_awaitingAnswer;  // the type of answer we wait for ("T2", "K0"), with its number
    std::string m_awaitingNumber;
    bool m_pairingKeysSent = false;
    Bytes m_lastSent;  // for a NAK
    Bytes m_rest;      // the second piece of a frame sent in pieces
    std::map<PayTelFault, int> m_faults;
    LineFaults m_line;
    UniqueFd m_slave;  // the pseudo-terminal's slave side, to read the host's line settings
    ServedDevice m_served;
};

// The published coding of the stand-in coder, and its key derivation.
std::string PayTelEncode(const std::string& plain);
bool PayTelDecode(const std::string& coded, std::string& plain);
void PayTelKeys(const std::string& keyText, const std::string& code, std::string& key1, std::string& key2);
Bytes PayTelFrameBytes(const std::string& payload);
std::string PayTelPayload(const std::vector<std::string>& fields);

}  // namespace sim
