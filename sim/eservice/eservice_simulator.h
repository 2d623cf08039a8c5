// An eService payment terminal (iCT220 class), simulated for tests and for the demo. It reads and
// writes the terminal's frames with its own small code, so that a misreading in the service cannot
// hide in a shared helper. Feed is transport-free; StartTcp serves the terminal on a loopback address
// (port 3000 unless told otherwise) and StartPty on a pseudo-terminal; both lines may serve at once
// and reach the same terminal. Its answers pass through its LineFaults (Line()): silence, garbage, a
// slow line, a dropped one; what only this protocol can get wrong is set with BreakAnswer.
//
// The frame, both ways: STX, two decimal digits of the message type, FS, text fields separated by FS,
// ETX, and a check byte (the XOR of every byte from the type through the ETX).
//
// How the simulated terminal behaves (where the protocol leaves it open):
// - The host's requests are read strictly. A frame whose check byte is wrong, whose body is shorter
//   than a type and an FS, whose type is not two decimal digits, that holds control bytes among its
//   fields (STX, another byte below 0x20 other than FS, or 0x7F and above) or that grows past
//   kMaxFrame bytes before its ETX is recorded with the reason and never answered (a terminal cannot
//   know what such bytes asked for). An STX inside a frame starts a new frame: the bytes before it are
//   recorded as a broken frame. Bytes outside frames are counted as stray bytes.
// - A readable request is always answered with one frame of the same type, its first field the
//   result code: "0" done, else the code in hexadecimal. A type the terminal does not know gets "2"
//   (function code unknown). The first field of every request is the cash register number and must be
//   "1" (else "6"). Field counts and contents are exact (else "3", wrong function arguments): the
//   status (20), result (22) and end-of-report (25) requests carry that one field only; the request
//   21 carries "1", the operation and its argument: "1" sale and "6" refund with an amount in grosz
//   (1-10 decimal digits, no leading zero, not zero), "31" report with an empty argument. Another
//   operation gets "2".
// - Requests that do not fit the terminal's state get "7" (wrong order of calls) and change nothing:
//   a sale, refund or report on a terminal that is not idle (state 0); a result request before the
//   terminal reached state 6 with a result waiting; an end of report outside state 13.
// - A status answer is "20" FS code FS state (upper-case hexadecimal, no leading zeros) FS a status
//   text FS the list: prompt style (hexadecimal), three empty sub-fields, the prompt text. A result
//   answer is "22" FS code FS "0" FS the transaction result code ("0" approved, "1" declined, "7"
//   aborted) FS a result text FS 30 sub-fields: 0 the authorisation code, 8 the reference, 11 the
//   amount in grosz, 29 the second amount (0 unless scripted); the others are empty. Answers to 21 and
//   25, and every answer whose code is not "0", carry the type and the code only.
// - States: the terminal rests in one status (idle by default). A status script may put steps in front
//   of the resting status; each status request takes the next step (a step may answer several, or
//   every one from then on). An accepted sale or refund runs the transaction script: its steps
//   (default: 1 card, 2 PIN, 4 authorisation host), then state 6 with the result waiting until a
//   result request reads it; then the script's after-result steps and idle. An accepted report request runs the report script: its rounds (default: one step in state
//   9), then state 13 (report data held) until the script's count of end-of-report requests came
//   (default 1), then idle. A result left waiting (state 6) or report data held (state 13) can also be
//   set directly, as the terminal might be found at the start of a job.
// - A request refused by FailMessage gets the scripted code and is not carried out. A broken answer
//   (BreakAnswer) is still carried out: only what goes out on the line is spoiled. Silence swallows the
//   answer; pieces send it in two writes with a pause between (kPieceGap, through the pause hook); a
//   repeated answer sends a copy after that pause.
// - On the pseudo-terminal the line must be set to 115200 baud, 8 data bits, no parity and one stop
//   bit; a frame that arrives on a line set otherwise is recorded and not answered (a real terminal
//   would see garbage). (Linux keeps a pseudo-terminal at 8 bits without parity whatever the host
//   asks, so in practice the speed and the stop bits are what can be caught.)
// - Texts (status texts, prompts, result texts) go out as bytes exactly as scripted: the terminal
//   converts nothing.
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

// The line a frame came on.
enum class EServiceLine { kDirect, kTcp, kPty };

// One frame the terminal received, with what it did about it.
struct EServiceFrame {
    EServiceLine line = EServiceLine::kDirect;
    Bytes raw;                        // as received, STX through the check byte (what came of it)
    int type = -1;                    // the message type, -1 when not readable
    std::vector<std::string> fields;  // the fields after the type
    bool checkOk = false;
    bool answered = false;   // an answer was built for it (it may have been lost on the line)
    std::string resultCode;  // the answer's result code ("" when not answered)
    int state = -1;          // the state a status answer reported
    std::string note;        // why it was not answered or was refused
    Bytes answer;            // the answer as it went out (after faults; empty when none)
};

// What one status request reports.
struct EServiceStatus {
    int state = 0;            // the terminal state (0 idle, 1 card, 2 PIN, ... 6 result, 13 report data)
    int promptStyle = 0;      // list sub-field 0
    std::string prompt;       // list sub-field 4: the operator text, sent as it is
    std::string text = "OK";  // the status text field
    int repeat = 1;           // how many status requests this step answers (0 or less: all from then on)
};

// How a transaction ends.
struct EServiceResult {
    std::string resultCode = "0";  // field 4: "0" approved, "1" declined, "7" aborted
    std::string text;              // field 5 (empty: a text of the terminal's own)
    std::string authorisation = "A12345";
    std::optional<std::string> reference;  // sub-field 8 (empty: a running number)
    std::optional<std::string> amount;     // sub-field 11 (empty: the request's amount in grosz)
    std::string secondAmount = "0";        // sub-field 29
    std::size_t subFields = 30;            // the list is cut after this many sub-fields (0: empty field)
    std::optional<std::string> list;       // field 6 as it is, instead of the sub-fields
};

struct EServiceTransactionScript {
    std::vector<EServiceStatus> steps{{1}, {2}, {4}};
    EServiceResult result;
    std::vector<EServiceStatus> afterResult;  // status steps after the result was read, before idle
};

struct EServiceReportScript {
    std::vector<EServiceStatus> rounds{{9}};
    int endRounds = 1;  // end-of-report requests that state 13 takes before idle
};

// One sale or refund the terminal accepted.
struct EServiceTransaction {
    bool refund = false;
    std::int64_t grosz = 0;
    std::string resultCode;  // the transaction result given ("" until read)
};

enum class EServiceFault {
    kWrongCheck,  // the check byte is off by one bit
    kWrongType,   // the answer carries another type (argument: the type; 0: 21 for 20, else 20)
    kPieces,      // two writes (argument: bytes in the first; 0: all but the check byte)
    kSilence,     // no answer
    kOverlong,    // the last field is padded with blanks so that the frame runs past 1024 bytes before its ETX
    kNoEnd,       // the ETX is left out (the check byte stays)
    kRepeated,    // a copy of the answer follows after the gap, as a late answer to nothing the host asked
};

class EServiceSimulator {
public:
    EServiceSimulator();
    ~EServiceSimulator();
    EServiceSimulator(const EServiceSimulator&) = delete;
    EServiceSimulator& operator=(const EServiceSimulator&) = delete;

    static constexpr int kPort = 3000;
    static constexpr std::size_t kMaxFrame = 1024;
    static constexpr std::size_t kFrameHistory = 10000;
    static constexpr std::chrono::milliseconds kPieceGap{50};
    static constexpr int kAlways = -1;
    static constexpr int kAnyType = -1;

    // The host's bytes in, the terminal's answer out (possibly empty). Thread-safe.
    Bytes Feed(const Bytes& in);
    // A new connection or the port opened again: a partial frame and an answer piece not yet sent
    // on the direct line are forgotten.
    void ResetLine();
    // The rest of an answer sent in pieces, after the gap (the direct line; devsim serves through it).
    std::optional<std::chrono::milliseconds> QuietGapDue();
    Bytes QuietGapPassed();

    // How the serving lines wait (a reply delay, the gap between pieces). Set before starting.
    void SetPauseHook(DelayWait hook);
    // Serves on address:port (127.0.0.x); false with the reason in error.
    bool StartTcp(std::string& error, const std::string& address = "127.0.0.1", int port = kPort);
    // Serves on a pseudo-terminal of its own; false with the reason in error.
    bool StartPty(std::string& error);
    void Stop();
    int TcpPort() const;
    std::string PtyPath() const;
    // A line about each frame as it is received (devsim prints them).
    void SetReport(PrintLine report);

    // What the terminal received.
    std::vector<EServiceFrame> Frames() const;
    std::vector<EServiceFrame> FramesSince(std::uint64_t& cursor) const;
    std::uint64_t FrameCount() const;
    void ClearFrames();
    // The types of the kept frames in order (-1 for unreadable ones).
    std::vector<int> Types() const;
    // Waits until count frames were received in all, at most guard; false when they did not come.
    bool WaitForFrames(std::uint64_t count, std::chrono::milliseconds guard) const;
    std::uint64_t StrayBytes() const;
    std::vector<EServiceTransaction> Transactions() const;
    int Reports() const;     // report requests accepted
    int ReportEnds() const;  // end-of-report requests accepted
    int State() const;       // the state the next status request would report

    // Scripting.
    void SetTransactionScript(const EServiceTransactionScript& script);
    void SetReportScript(const EServiceReportScript& script);
    // The status the terminal rests in (steps queued in front are dropped).
    void SetResting(const EServiceStatus& status);
    // Steps the next status requests take before the resting status.
    void QueueStatus(const std::vector<EServiceStatus>& steps);
    // A result waiting (state 6) for a transaction the terminal ran on its own.
    void HoldResult(const EServiceResult& result, std::int64_t grosz = 0);
    // Report data held (state 13) until endRounds end-of-report requests came.
    void HoldReportData(int endRounds = 1);

    // Misbehaviour.
    LineFaults& Line();
    // After `after` more requests of the type (kAnyType: any) went their normal way, the next `times`
    // (kAlways: all) get this result code and are not carried out; times 0 removes it.
    void FailMessage(int type, const std::string& code, int times = 1, int after = 0);
    // After `after` more answers to requests of the type went out whole, the next `times` are spoiled
    // this way.
    void BreakAnswer(EServiceFault fault, int type = kAnyType, int times = 1, int argument = 0, int after = 0);
    void ClearFaults();

private:
    struct LineState;
    struct Served;

    // lineNote: why the line's settings are wrong ("" when right).
    Bytes FeedOn(EServiceLine line, const Bytes& in, const std::string& lineNote = {});
    void ResetOn(EServiceLine line);
    std::optional<std::chrono::milliseconds> GapDue(EServiceLine line);
    Bytes TakePiece(EServiceLine line);

    void Take(LineState& line, std::uint8_t byte, Bytes& out, const std::string& lineNote);
    void EndFrame(LineState& line, Bytes& out, const std::string& lineNote);
    void Drop(LineState& line, const std::string& why);
    void Record(EServiceFrame&& frame);
    // Carries out a readable request; returns the answer's fields after the type.
    std::vector<std::string> Execute(EServiceFrame& frame);
    std::vector<std::string> Status(EServiceFrame& frame);
    std::vector<std::string> Request(EServiceFrame& frame);
    std::vector<std::string> Result(EServiceFrame& frame);
    std::vector<std::string> EndReport(EServiceFrame& frame);
    const EServiceStatus& Current() const;
    void Advance();
    Bytes Spoil(int type, Bytes answer, std::size_t& split);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<EServiceLine, std::unique_ptr<LineState>> m_lines;
    FrameHistory<EServiceFrame> m_frames{kFrameHistory};
    std::uint64_t m_stray = 0;

    EServiceTransactionScript m_transactionScript;
    EServiceReportScript m_reportScript;
    EServiceStatus m_resting;
    std::deque<EServiceStatus> m_ahead;
    std::optional<EServiceResult> m_pending;  // the result waiting in state 6
    std::int64_t m_pendingGrosz = 0;
    std::optional<std::size_t> m_pendingIndex;  // in m_transactions
    int m_endRounds = 0;                        // while holding report data
    std::vector<EServiceTransaction> m_transactions;
    int m_reports = 0;
    int m_reportEnds = 0;
    std::uint64_t m_reference = 0;

    struct Failure {
        int type;
        std::string code;
        int times;
        int after;
    };
    std::vector<Failure> m_failures;
    struct Broken {
        EServiceFault fault;
        int type;
        int times;
        int argument;
        int after;
    };
    std::vector<Broken> m_broken;
    LineFaults m_line;

    DelayWait m_pauseHook;
    std::vector<std::unique_ptr<Served>> m_served;
    std::mutex m_reportMutex;
    PrintLine m_report;
};

// The check byte: XOR of the bytes.
std::uint8_t EServiceCheck(const Bytes& bytes);
// A whole frame: STX, the type as two digits, FS, the fields joined with FS, ETX, the check byte.
Bytes EServiceFramed(int type, const std::vector<std::string>& fields);
std::string DescribeFrame(const EServiceFrame& frame);

}  // namespace sim
