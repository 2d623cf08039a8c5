// A First Data payment terminal (iCT220 class), simulated for tests and for the demo, with its own
// small reading of the terminal's messages (no service code). StartTcp serves it on a loopback
// address and port, StartPty on a pseudo-terminal; Feed drives it directly without a line.
//
// The messages, both ways: an ASCII body |code|field|...| whose first field is a seven-digit code.
// On TCP each body goes behind its length as two bytes, high byte first, and nothing is
// acknowledged. On the serial line (19200 8N1) each body is framed STX body ETX LRC, where the LRC is
// the XOR of the body and the ETX; the receiver answers ACK, or NAK for a wrong LRC (the terminal
// then sends the frame again, up to three times); the terminal answers DLE EOT instead of ACK to
// refuse a message; the POS sends DLE EOT after it read the reply to an identification or report.
//
// How the simulated terminal behaves (where the protocol leaves it open):
// - The POS's messages are read strictly and every breach is kept in Violations(): a frame whose LRC
//   is wrong is answered NAK; a frame without STX or ETX, a body not enclosed in '|', a TCP length of
//   2 or less, an unknown code, or a known code with other fields than the POS must send (the
//   identification request with its fixed values, the transaction request with types 00, 09 and 20
//   and its field count, the answer to a question, the report request) is recorded and not answered.
//   On the serial line the terminal wants an ACK for each of its frames and, after its reply to an
//   identification or a report, DLE EOT; a frame or byte that comes instead is a violation (unless
//   the terminal spoiled its own frame on purpose). Bytes outside frames other than these are stray.
//   A message of the terminal's own can cross the POS's next send, so two frames may come instead
//   of an ACK. 2841111 instead of the ACK of an unasked message: the POS, done with the
//   transaction, dropped that message as stale input before its closing identification. The POS's
//   own frame again instead of the ACK of the reply to it: the message came just after the POS
//   looked for stale input, the POS read its first bytes where it waits for the ACK and, as it may,
//   sent its frame again. The terminal acknowledges and answers the repeat as any frame, but no
//   longer insists on the ACK of that answer: the POS is out of step and may give up after its
//   third send.
// - 2841111 is answered 2840000 with the status ("0" free, "1" or "2" busy) and the reference of the
//   next scripted identity (the resting one when none is queued; the reference defaults to a running
//   number). It also ends a transaction still running: the POS has given up on it.
// - 2811011 on a free terminal starts the transaction script. The terminal then speaks by itself,
//   one message at a time, while the POS polls: on the serial line each after the ACK of the one
//   before, on TCP after a gap (kMessageGap, through the pause hook). A question (kind 1) waits for
//   the POS's 2821000 answer before the script goes on. A terminal frame the POS answers NAK ends the
//   transaction: the terminal gives it up. A script that ends without a result leaves
//   the terminal silent. 2811011 on a busy terminal is a violation (the POS asks first).
// - 2881111 is answered with the report reply (2880100 unless scripted otherwise).
// - Faults of the terminal's own (FirstDataFault) spoil the next message(s) it sends or the way it
//   acknowledges the POS's; the line's faults (Line(): silence, delay, a dropped connection) apply to
//   everything it sends, the unasked messages included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame_history.h"
#include "sim/line_faults.h"
#include "sim/line_server.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// The line a frame came on; the direct lines are Feed's, one of each framing.
enum class FirstDataLine { kDirectSerial, kDirectTcp, kTcp, kPty };

// One thing the terminal received.
struct FirstDataFrame {
    FirstDataLine line = FirstDataLine::kDirectSerial;
    Bytes raw;                        // as received
    std::string what;                 // "message", "ACK", "NAK", "DLE EOT", "stray", "refused"
    std::vector<std::string> fields;  // a message's fields, field 1 (index 0) the code
    std::string note;                 // why it was refused or not answered
};

// What one identification reply says.
struct FirstDataIdentity {
    std::string status = "0";
    std::optional<std::string> reference;  // empty: a running number
};

// One message the terminal sends by itself during a transaction.
struct FirstDataStep {
    std::string body;        // the whole body, |code|...|
    bool question = false;   // waits for the POS's answer

    static FirstDataStep Text(const std::string& text, int kind = 0);  // 2820010 (kind 1: a question)
    static FirstDataStep MobileQuestion();                             // the mobile-payment question
    static FirstDataStep CardPrompt();                                 // 2820110
    static FirstDataStep HostConnection(const std::string& seconds);   // 2830110
    static FirstDataStep Result(const std::string& resultCode);        // 2810000
    static FirstDataStep NotAccepted();                                // 2830010
    static FirstDataStep Raw(const std::string& body);
};

struct FirstDataScript {
    // Default: a prompt, the host connection, the authorisation text, approved.
    std::vector<FirstDataStep> steps{FirstDataStep::Text("PROSZE WLOZYC KARTE"), FirstDataStep::HostConnection("60"),
                                     FirstDataStep::Text("ZGODA KOD AUT: 123456"), FirstDataStep::Result("0000")};
};

// One transaction request the terminal accepted.
struct FirstDataTransaction {
    std::string type;  // "00", "09", "20"
    std::string amount;
    std::string cashBack;
};

enum class FirstDataFault {
    kNak,          // the POS's next frames are answered NAK
    kRefuse,       // the POS's next frame is answered DLE EOT
    kStrayByte,    // a stray byte goes in front of the terminal's next message
    kWrongLrc,     // the terminal's next frame carries a wrong LRC (serial)
    kNoStx,        // the terminal's next frame lacks its STX (serial)
    kNotEnclosed,  // the terminal's next body does not end with '|'
    kShortLength,  // the terminal's next TCP message says a length of 2
    kSixCharCode,  // the terminal's next message carries a six-character code
    kPieces,       // the terminal's next message goes out in two writes
};

class FirstDataSimulator {
public:
    FirstDataSimulator();
    ~FirstDataSimulator();
    FirstDataSimulator(const FirstDataSimulator&) = delete;
    FirstDataSimulator& operator=(const FirstDataSimulator&) = delete;

    static constexpr std::size_t kMaxFrame = 1024;
    static constexpr std::size_t kFrameHistory = 10000;
    static constexpr std::chrono::milliseconds kMessageGap{200};

    // The POS's bytes in on a direct line, what the terminal sends at once out.
    Bytes Feed(const Bytes& in, FirstDataLine line = FirstDataLine::kDirectSerial);
    // What the terminal sends by itself on a direct line (the next piece or unasked message), empty
    // when it has nothing to say now.
    Bytes Unasked(FirstDataLine line = FirstDataLine::kDirectSerial);
    // When the terminal will next speak by itself on a line (std::nullopt: not now).
    std::optional<std::chrono::milliseconds> QuietGapDue(FirstDataLine line) { return GapDue(line); }
    // A new connection or the port opened again: a partial frame is forgotten, and so is the
    // transaction that ran on the line.
    void ResetLine(FirstDataLine line) { ResetOn(line); }

    // How the serving lines wait (the gap between unasked messages). Set before starting.
    void SetPauseHook(DelayWait hook);
    bool StartTcp(std::string& error, const std::string& address = "127.0.0.1", int port = 0);
    bool StartPty(std::string& error);
    void Stop();
    int TcpPort() const;
    std::string PtyPath() const;
    void SetReport(PrintLine report);

    // What the terminal received, and the conversation as "P:" (POS) and "T:" (terminal) entries:
    // a message's code, or ACK, NAK, DLE EOT.
    std::vector<FirstDataFrame> Frames() const;
    std::uint64_t FrameCount() const;
    std::vector<FirstDataFrame> FramesSince(std::uint64_t& cursor) const;
    bool WaitForFrames(std::uint64_t count, std::chrono::milliseconds guard) const;
    std::vector<std::string> Wire() const;
    void ClearWire();
    // The POS's breaches of the protocol.
    std::vector<std::string> Violations() const;
    std::vector<FirstDataTransaction> Transactions() const;
    // The answers the POS gave to questions (their bodies).
    std::vector<std::string> Answers() const;
    int Reports() const;
    bool TransactionRunning() const;
    // No line waits for the POS's ACK or DLE EOT of a frame the terminal sent whole.
    bool Settled() const;

    // Scripting.
    void SetResting(const FirstDataIdentity& identity);
    void QueueIdentities(const std::vector<FirstDataIdentity>& identities);
    void SetScript(const FirstDataScript& script);
    // The reply to the report request (a whole body).
    void SetReportReply(const std::string& body);

    // Misbehaviour.
    LineFaults& Line();
    // The next `times` occasions of the fault, after `after` that go their normal way (the POS's frames
    // for kNak and kRefuse, the terminal's messages for the others).
    void Fault(FirstDataFault fault, int times = 1, int after = 0);
    void ClearFaults();

private:
    struct LineState;
    struct Served;

    Bytes FeedOn(FirstDataLine line, const Bytes& in, const std::string& lineNote = {});
    std::optional<std::chrono::milliseconds> GapDue(FirstDataLine line);
    Bytes TakeUnasked(FirstDataLine line);
    void ResetOn(FirstDataLine line);

    void TakeSerial(LineState& line, std::uint8_t b, Bytes& out, const std::string& lineNote);
    void TakeTcp(LineState& line, std::uint8_t b, Bytes& out);
    void TakeBody(LineState& line, const Bytes& raw, const Bytes& body, Bytes& out);
    void Control(LineState& line, const std::string& what, std::uint8_t b);
    // The answer to a readable message; empty fields: not answered.
    std::string Execute(LineState& line, FirstDataFrame& frame);
    bool CheckIdentify(const std::vector<std::string>& f, std::string& why) const;
    bool CheckTransaction(const std::vector<std::string>& f, std::string& why) const;
    bool CheckAnswer(const std::vector<std::string>& f, std::string& why) const;
    // A body as it goes out on the line, with the faults for the terminal's messages applied.
    Bytes Send(LineState& line, const std::string& body, bool awaitEot, std::size_t& split);
    bool TakeFault(FirstDataFault fault);
    void Record(FirstDataFrame&& frame);
    void Violation(const std::string& what);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<FirstDataLine, std::unique_ptr<LineState>> m_lines;
    FrameHistory<FirstDataFrame> m_frames{kFrameHistory};
    std::vector<std::string> m_wire;
    std::vector<std::string> m_violations;
    std::vector<FirstDataTransaction> m_transactions;
    std::vector<std::string> m_answers;
    int m_reports = 0;
    std::uint64_t m_reference = 0;

    FirstDataIdentity m_resting;
    std::deque<FirstDataIdentity> m_identities;
    FirstDataScript m_script;
    std::string m_reportReply = "|2880100|";

    // The transaction running: the steps still to go, and whether the last one asked a question.
    bool m_running = false;
    FirstDataLine m_runningLine = FirstDataLine::kDirectSerial;
    std::string m_lastStatus;  // of the last identification reply
    std::deque<FirstDataStep> m_ahead;
    bool m_awaitingAnswer = false;

    struct Armed {
        int times;
        int after;
    };
    std::map<FirstDataFault, Armed> m_faults;
    LineFaults m_line;

    DelayWait m_pauseHook;
    std::vector<std::unique_ptr<Served>> m_served;
    std::mutex m_reportMutex;
    PrintLine m_report;
};

// The LRC of a serial frame: the XOR of the bytes.
std::uint8_t FirstDataLrc(const Bytes& bytes);
// A body framed for the serial line or for TCP.
Bytes FirstDataSerialFrame(const std::string& body);
Bytes FirstDataTcpFrame(const std::string& body);
std::string DescribeFrame(const FirstDataFrame& frame);

}  // namespace sim
