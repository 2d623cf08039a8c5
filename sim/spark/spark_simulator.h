// A Spark fiscal printer, simulated for tests and for the demo. It decodes the host's bytes with its
// own code (frames, check bytes, fields, its own letter table), so that a misreading in the driver
// cannot hide in a shared helper. Feed is transport-free; Start serves the printer on a
// pseudo-terminal of its own, the way the host meets a real one on a serial port, and records what
// the host asked of the line (HostLineEvents). Its answers pass through its LineFaults (Line()):
// silence, garbage, a slow line, a dropped one; what only this protocol can get wrong is set here.
//
// The code is split by concern: the bytes, the frames, the dialogue and the faults (spark_line.cpp),
// what the commands do and how their fields are read (spark_commands.cpp), state, accessors and
// serving (spark_simulator.cpp) and the letters (spark_letters.cpp).
//
// How the simulated printer behaves (where the protocol leaves it open):
// - A command frame is STX, the command byte, the data, a terminator and a check byte (the XOR of
//   the command byte, the data and the terminator). The terminator must be ETB for a 'C' frame whose
//   data starts with '0' and ETX for every other frame. A frame with a wrong check or terminator, with
//   no command byte, or with more than kMaxData data bytes is answered NAK and not carried out: a
//   fault of the line, which the host may mend by sending again. An STX inside a frame drops what came
//   so far (recorded as broken, not answered) and starts a new frame.
// - A frame read whole is answered ACK when carried out. A command the printer does not take (an
//   unknown command byte, a field out of shape, one the state does not allow, or any command but 'S'
//   while the printer is not ready) is refused: the printer answers ENQ, waits for the host's ACK and
//   then sends its status frame, in which the refused bit is set. Anything else in place of that ACK
//   ends the wait (noted on what came instead) and is taken as it comes.
// - ENQ outside a frame asks for the status: STX, two status bytes, ETX and a check byte (the XOR of
//   the two bytes and the ETX). The first byte is 0x40 with bit 0 set while a receipt is open, bit 1
//   once its lines are ended ('4'), bit 2 when the last command was not carried out and bit 3 while a
//   batch of article names is open; the second is '@' (0x40) when the printer is ready and 'A' (0x41)
//   when it is not (SetReady).
// - 'S' with the data "1" is answered, instead of ACK, by a reply frame of 70 data bytes; the printer
//   then waits for the host's ACK (a missing one is noted on what came instead). Positions (1-based):
//   26-30 the receipt number, five digits, one more with each receipt closed (held at 99999); 46-56
//   the unique number, 11 characters; 58-61 the time HHMM; 65-70 the date DDMMYY; blanks at 57 and
//   62-64, and '0' in every other position, to which the simulator gives no meaning.
// - Fields have the widths the protocol gives them, exactly: numbers are plain decimal digits with
//   leading zeros; a longer number does not fit its field and the command is refused (but for the
//   100 % of 'p'). Texts are padded with blanks to their width; a text byte below 0x20 or 0x7F is
//   refused. Bytes from 0x80 up are taken as they come (the 18 Spark letters are shown as Polish
//   letters, others as "\xNN").
// - Rate slots: the slot byte 0x21-0x26 is slot 1-6, a blank is slot 7. Slots 5 and 6 are not in use
//   (the fixed rate table leaves them out) and refused, as is any other byte.
// - The receipt: a sale line (command byte = slot byte; price 8 digits in hundredths, quantity 8
//   digits in thousandths above 0, "01", the name 28 bytes not all blank) opens it when none is open.
//   Its value is price x quantity rounded half up to the grosz. '4' (no data) ends its lines: it needs
//   an open receipt (one line at least) whose lines are not ended yet. '2' (form byte '6', '7' or
//   '8', amount 9 digits) needs the lines ended; the receipt closes once the payments cover its total,
//   a smaller payment leaves it open for the next one. At most kMaxReceiptLines lines fit one receipt.
// - '7' (no data) cancels the open receipt; without one it is taken and does nothing (the host sends
//   it after every failure, also before any line). '0' (no data) opens the drawer, also inside a
//   receipt. 'S' and ENQ are answered at any time.
// - Article names: 'C' with "0" or "1", the slot byte and the name (28 bytes, not all blank) adds one
//   name to the batch; "0" keeps the batch open, "1" ends it. A batch holds at most kMaxBatchNames
//   names. Any other command ends an open batch unfinished (recorded so) and is then taken as usual;
//   a new 'C' while one is open continues it.
// - Cash: '9' with "1" (in) or "0" (out), the form byte '8' and an amount of 9 digits above 0 is
//   taken and waits for 't' with the very same data, which carries the movement out and records it.
//   A 't' that does not follow an accepted '9' with the same data is refused; any other command drops
//   the waiting '9'.
// - Reports: 'I' with the two bytes 0xE0 'Z' is the daily report (it clears the day's totals); 'D'
//   and 'x' (no data) are two further reports. None inside a receipt, nor are 'C', '9' and 't'.
// - 'a', 'b', 'e' and 'r' (no data) are service commands whose effect is not known here: taken at any
//   time and recorded. So are the further commands with the shapes the protocol gives them ('p' a
//   sign and 4 digits, or "10000" for 100 %; 'c' 'L' or 'U' and a 20-byte text; '5' 5 or 3 digits;
//   '6'; 'P' "C" 2 + 5 digits + 16, "D" 2 digits + 14, "H" one byte + 50 or "I" + 50; 'z' "z"; 'o' 2 +
//   5 digits; '@' a 20-byte text): recorded, without effect on the receipt.
// - A silent printer (a silent line) still carries out what it receives but sends nothing back, as
//   with a broken return line.
// - Money is kept in hundredths, quantities in thousandths; running totals stop at the largest value
//   instead of wrapping.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/frame_history.h"
#include "sim/line_faults.h"
#include "sim/line_server.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// One thing the printer received: a command frame, a lone control byte, or stray bytes.
struct SparkFrame {
    enum class Kind {
        Command,  // a command frame read whole (check and terminator right or not)
        Enq,      // ENQ outside a frame: a status query
        Ack,      // ACK outside a frame
        Stray,    // other bytes outside a frame
        Broken,   // a frame cut short by STX or by the line being opened again
    };
    Kind kind = Kind::Command;
    std::uint8_t command = 0;     // Command: the command byte
    std::string data;             // Command: the bytes between the command byte and the terminator
    std::uint8_t terminator = 0;  // Command: ETX or ETB
    bool checkOk = false;         // Command: the check byte matched
    Bytes raw;                    // everything received for it
    bool accepted = false;        // Command: carried out; Enq: answered; Ack: it acknowledged something
    std::string note;             // why it was refused or what else befell it ("" when nothing)
    Bytes answer;                 // what the printer answered to it, before the line's faults
};

struct SparkSaleLine {
    int slot = 1;               // 1-7
    std::int64_t price = 0;     // hundredths
    std::int64_t quantity = 0;  // thousandths
    std::string name;           // the 28 bytes as received (Spark letters), blanks kept
    std::int64_t value = 0;     // hundredths
    std::string data;           // the frame's data as received
};

struct SparkPayment {
    char form = '8';  // the form byte: '6', '7' or '8'
    std::int64_t amount = 0;
};

// The receipt in progress, or the last one.
struct SparkReceipt {
    enum class End { None, Open, Closed, Cancelled };  // None: no receipt yet
    End end = End::None;
    bool linesEnded = false;  // '4' came
    std::vector<SparkSaleLine> lines;
    std::int64_t total = 0;  // hundredths, the sum of the line values
    std::vector<SparkPayment> payments;
    std::int64_t Paid() const;
};

struct SparkName {
    int slot = 1;       // 1-7
    std::string name;   // the 28 bytes as received
    bool last = false;  // sent with "1"
};

// One batch of article names ('C' frames).
struct SparkNameBatch {
    std::vector<SparkName> names;
    bool finished = false;  // its last name came with "1"
};

struct SparkCashMove {
    bool in = true;           // "1" in, "0" out
    char form = '8';          // the form byte
    std::int64_t amount = 0;  // hundredths
};

// A command without a receipt of its own that was carried out: reports, service commands and the
// further commands ('I', 'D', 'x', 'a', 'b', 'e', 'r', 'p', 'c', '5', '6', 'P', 'z', 'o', '@').
struct SparkCommand {
    char command = 0;
    std::string data;
};

struct SparkClock {
    int year = 2026;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
};

// What the printer does with a command instead of its normal answer.
struct SparkFault {
    enum class Kind {
        Nak,      // NAK; the command is not carried out
        Enq,      // refused: ENQ, and the status frame after the host's ACK
        Byte,     // this byte alone; the command is not carried out
        Silence,  // no answer at all; the command is not carried out
        Echo,     // the frame goes back as received, then the answer; the command is carried out
        Late,     // carried out, but the answer is held back and goes out in front of the next answer
    };
    Kind kind = Kind::Nak;
    std::uint8_t byte = 0x3F;  // Byte: the answer
    int times = 1;             // the number of commands it strikes; kAlways: until cleared
};

// How a reply frame (the status frame or the 'S' reply) goes out broken.
enum class SparkReplyFault {
    BadCheck,  // the check byte is wrong
    NoStx,     // the frame starts without STX (the data, ETX, check)
    NoEtx,     // no ETX: the data and the check, nothing ends it
    Short,     // one data byte fewer
    Long,      // one data byte more
};

class SparkSimulator : public RecordedFrames<SparkFrame> {
public:
    SparkSimulator();
    ~SparkSimulator();  // stops serving
    SparkSimulator(const SparkSimulator&) = delete;
    SparkSimulator& operator=(const SparkSimulator&) = delete;

    // The host's bytes in, the printer's answer out (possibly empty). A partial frame is kept until
    // the rest arrives. Thread-safe.
    Bytes Feed(const Bytes& in);
    // The port was opened again: a partial frame and a wait for ACK are forgotten; the receipt stays.
    void ResetLine();

    // Serving on a pseudo-terminal of its own, on a thread, until Stop (or the destructor). wait
    // replaces the real wait of a reply delay (see line_server.h), so that tests never sleep. false
    // with the reason in error.
    bool Start(std::string& error, DelayWait wait = {});
    void Stop();
    bool Serving() const;         // false also once a dropped line ended the serving
    std::string PtyPath() const;  // the host opens this as its serial port ("" when not serving)
    // What ports of this process opened at PtyPath() asked of the line, in order: "line 9600,E,8,1",
    // "DTR on", "RTS on", ... (empty when not serving).
    std::vector<std::string> HostLineEvents() const;
    // Lines about what the printer received while serving (as devsim prints them); none by default.
    void SetReport(PrintLine report);

    // Recorded traffic: the last kFrameHistory entries, numbered from 0 in the order received, the
    // numbering going on across ClearFrames.
    // (Frames, ClearFrames, FrameCount, FramesSince and WaitForFrames come with RecordedFrames.)
    static constexpr std::size_t kFrameHistory = 10000;
    static constexpr std::size_t kMaxData = 128;
    // The command bytes of the kept command frames, in order (a sale line in slot 2 shows as '"').
    std::string Commands() const;

    // The receipt and the rest of the printer's state.
    bool ReceiptOpen() const;
    SparkReceipt LastReceipt() const;
    int ReceiptsClosed() const;
    int ReceiptsCancelled() const;
    int DrawerOpenings() const;
    std::vector<SparkNameBatch> NameBatches() const;
    std::vector<SparkCashMove> CashMoves() const;
    std::vector<SparkCommand> OtherCommands() const;
    int DailyReports() const;
    // The day's totals of the closed receipts by slot 1-7 (hundredths); 'I' clears them.
    std::array<std::int64_t, 7> DailyTotals() const;

    // Settings.
    void SetReady(bool ready);                      // the second status byte: '@' ready, 'A' not
    void SetUniqueNumber(const std::string& text);  // 'S' positions 46-56 (cut or blank-padded to 11)
    void SetClock(const SparkClock& clock);         // 'S' time and date: the machine's local time until set
    void SetReceiptNumber(int number);              // the number 'S' reports; each closed receipt adds one

    // Misbehaviour.
    LineFaults& Line();
    void SetSilent(bool silent);  // Line().SetSilent
    static constexpr int kAlways = -1;
    static constexpr char kAnyCommand = '\0';
    // The fault strikes the next commands with this command byte (kAnyCommand: any), in the order the
    // faults were added.
    void AddFault(char command, const SparkFault& fault);
    // Shorthands: NAK once or always; refuse (ENQ) every such command until Unrefuse.
    void NakOnce(char command = kAnyCommand);
    void NakAlways(char command = kAnyCommand);
    void Refuse(char command);
    void Unrefuse(char command);
    // The next `times` status frames (which = kStatusReply) or 'S' replies (which = 'S') go out broken.
    static constexpr char kStatusReply = '\x05';
    void BreakReply(char which, SparkReplyFault fault, int times = 1);
    // The status bytes every status frame carries instead of the printer's own (std::nullopt: its own).
    void SetStatusBytes(std::optional<std::pair<std::uint8_t, std::uint8_t>> bytes);
    // These bytes go out once, right after the next answer (they wait in the host's input).
    void AppendAfterNextAnswer(const Bytes& bytes);
    // Back to a healthy printer and line (settings and state stay).
    void ClearFaults();

    static constexpr std::size_t kMaxReceiptLines = 1000;
    static constexpr std::size_t kMaxBatchNames = 100;

private:
    enum class Lex { Idle, Command, Data, Check };
    enum class Awaiting { Nothing, StatusAck, InfoAck };
    struct Fault {
        char command;
        SparkFault fault;
    };
    struct Broken {
        char which;
        SparkReplyFault fault;
        int times;
    };
    struct Served;

    void Take(std::uint8_t byte, Bytes& out);
    void EndFrame(Bytes& out);
    void FlushStray();
    void CutFrame(const char* why);
    void Record(SparkFrame&& frame);
    // Ends a wait for ACK that something else than ACK met.
    void EndAwaiting(const char* what);
    // The answer to a frame goes out (held back when late, with a held-back answer in front).
    void Emit(SparkFrame& frame, Bytes answer, bool late, Bytes& out);
    std::optional<SparkFault> TakeFault(std::uint8_t command);
    std::optional<SparkReplyFault> TakeBroken(char which);
    Bytes StatusFrame();
    Bytes ReplyFrame(const std::string& data, char which);
    std::pair<std::uint8_t, std::uint8_t> StatusBytes() const;

    // Carries a readable command out: "" when done, else why it is refused. reply: a reply frame that
    // goes out instead of ACK ('S').
    std::string Execute(const SparkFrame& frame, Bytes& reply);
    std::string SaleLine(const SparkFrame& frame);
    std::string EndLines(const SparkFrame& frame);
    std::string Pay(const SparkFrame& frame);
    std::string Cancel(const SparkFrame& frame);
    std::string Name(const SparkFrame& frame);
    std::string Cash(const SparkFrame& frame);
    std::string Info(const SparkFrame& frame, Bytes& reply);
    std::string Other(const SparkFrame& frame);
    std::string InfoData() const;
    SparkClock Now() const;
    void CloseReceipt();

    // Line.
    Lex m_lex = Lex::Idle;
    Bytes m_frame;  // STX and the bytes so far
    std::uint8_t m_command = 0;
    std::string m_data;
    std::uint8_t m_terminator = 0;
    bool m_overlong = false;
    Bytes m_stray;
    Awaiting m_awaiting = Awaiting::Nothing;
    std::string m_pendingNote;  // for the next entry recorded: it ended a wait for ACK
    bool m_lastRefused = false;

    // Printer state.
    bool m_ready = true;
    bool m_receiptOpen = false;
    SparkReceipt m_receipt;
    int m_receiptsClosed = 0;
    int m_receiptsCancelled = 0;
    int m_receiptNumber = 0;
    int m_drawer = 0;
    std::vector<SparkNameBatch> m_batches;
    bool m_batchOpen = false;
    std::optional<std::string> m_pendingCash;  // the data of an accepted '9' waiting for 't'
    std::vector<SparkCashMove> m_cash;
    std::vector<SparkCommand> m_others;
    int m_dailyReports = 0;
    std::array<std::int64_t, 7> m_dailyTotals{};
    std::string m_unique = "ABC12345678";
    std::optional<SparkClock> m_clock;

    // Misbehaviour.
    LineFaults m_line;
    std::vector<Fault> m_faults;
    std::vector<Broken> m_broken;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> m_statusBytes;
    Bytes m_after;
    Bytes m_late;

    // Serving.
    std::unique_ptr<Served> m_served;
    std::mutex m_reportMutex;
    PrintLine m_report;
};

// The check byte: the XOR of every byte.
std::uint8_t SparkCheck(std::string_view bytes);

// One line describing a frame for people: its kind, command, data (letters as UTF-8), the answer and
// whether it was carried out.
std::string DescribeFrame(const SparkFrame& frame);

// Letters. The printer receives its own letter table; SparkToUtf8 shows its 18 Polish letters as
// UTF-8, other bytes above 0x7F and control bytes as "\xNN". Utf8ToSpark writes test input readably:
// Polish letters become Spark bytes, ASCII stays, anything else becomes '?'.
std::string SparkToUtf8(std::string_view text);
std::string Utf8ToSpark(std::string_view text);

}  // namespace sim
