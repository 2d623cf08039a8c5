// An Orhmet fiscal printer, simulated for tests and for the demo. It is independent of the driver: it
// splits and decodes the host's bytes with its own code (and its own Mazovia letters), so that a
// misreading in the driver cannot hide in a shared helper. It is transport-free at heart (Feed takes
// the host's bytes and returns the printer's answer, as the devsim program moves them) and can also
// serve itself on a pseudo-terminal (StartOnPty), where it reads back what the host asked of the line.
// Its answers pass through its LineFaults (Line()): silence, stray bytes, a slow line, a dropped one;
// what only this protocol can get wrong is scripted per command (AddFault).
//
// The code is split by concern: the stream, its frames and the dialogue (orhmet_line.cpp), what the
// commands do and how their fields are read (orhmet_commands.cpp), state, accessors and the
// pseudo-terminal (orhmet_simulator.cpp) and the letters (orhmet_letters.cpp).
//
// How the simulated printer behaves (where the host side leaves it open):
// - A frame is STX (0x02), the bytes, ETX (0x03); there is no check byte and no sequence number. Bytes
//   outside a frame are recorded as stray and otherwise ignored. An STX inside a frame drops the
//   partial frame (recorded as broken) and starts a new one; so does a frame longer than kMaxFrame
//   bytes, whose bytes are dropped up to its ETX.
// - The dialogue: a command frame holds exactly two bytes, letters or digits. The printer answers "I1"
//   when it takes the command; a command with data ("P2", "P3") then waits for one data frame, and the
//   printer answers "D1" once the command is carried out. A command without data is carried out at
//   once and answered "I1" and "D1" together; "D3" sends its data frame between them, "PA" after
//   "D1". A refusal is a two-byte frame in place of "I1" or "D1": "E1" unless a fault names another.
// - While a data frame is awaited, a two-byte frame is taken as a new command (the host gave up on the
//   one that waited: no data frame of this printer is two bytes long); any other frame is the data.
//   A frame that is no command while none waits for data is refused with "E1" (it is no command).
// - An unknown command is refused at once. So is a command the state does not allow: "P1" while a
//   receipt is open; "P2" and "PA" without an open receipt or after "PA"; "PA" before any line; "P3"
//   before "PA"; "Z1" while a receipt is open. "L4" cancels an open receipt and, with none open, is
//   taken and does nothing (the host sends it after every failure, also when "P1" failed). "D3" is
//   answered at any time.
// - A sale line ("P2") is exactly 40 bytes: the name (18 bytes, no byte below 0x20, not all blanks),
//   the rate letter ("A"-"F" or "Z"; every slot is in use), the price (9 bytes, right-aligned with
//   leading blanks, digits, '.', two decimals, above 0), the quantity (9 bytes, left-aligned with
//   trailing blanks, digits with no decimals or with '.' and three, above 0) and the discount (3 bytes,
//   right-aligned digits, tenths of a percent, 0-999). A field out of shape refuses the line with
//   "E1" in place of "D1"; the receipt stays open. At most kMaxReceiptLines lines fit a receipt.
// - The line's value is price x quantity rounded half up to the grosz, less its discount (also
//   rounded half up). The receipt's total is the sum of the values.
// - "PA" ends the lines and answers, after "D1", a 10-byte data frame: the total with two decimals,
//   right-aligned with blanks ("     12.50"); a total too wide for it is held at 9999999.99.
// - "P3" pays and closes the receipt: exactly 19 bytes, the payment letter ("G" cash, "K" card, "C"
//   cheque) and two amounts of 9 bytes each, right-aligned with leading blanks, two decimals, 0 or
//   more. The printer keeps both amounts as the host states them: nothing relates them to the total.
// - "D3" answers the rates of slots A-F, four digits each: the rate in hundredths of a percent
//   ("2300" for 23 %), 24 bytes; with SetVatAnswerLength(28) a seventh group "0000" follows for Z.
// - "Z1" is the daily report: it clears the day's totals and counts the reports.
// - Money is kept in hundredths, quantities in thousandths; running totals stop at the largest value
//   instead of wrapping.
// - A silent printer (a silent line) still carries out what it receives but sends nothing back, as
//   with a broken return line.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/frame_history.h"
#include "sim/line_faults.h"
#include "sim/line_server.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// One frame (or stretch of stray bytes) the printer received.
struct OrhmetFrame {
    enum class Kind {
        Command,  // a two-byte command frame
        Data,     // the data frame of the command that waited for it
        Stray,    // bytes outside a frame
        Broken,   // a frame cut short by an STX, or one too long
    };
    Kind kind = Kind::Command;
    std::string code;       // Command: its two bytes; Data: the command it belongs to; else ""
    std::string data;       // the bytes between STX and ETX (Stray: the bytes themselves)
    Bytes raw;              // everything received for it, STX and ETX included
    bool accepted = false;  // the printer took it: a command acknowledged, data carried out
    std::string note;       // why it was refused or what else befell it ("" when nothing)
    Bytes answer;           // what the printer answered to it, before the line's faults
};

// One accepted sale line ("P2").
struct OrhmetSaleLine {
    std::string name;           // the 18 bytes as received (Mazovia), blanks kept
    char rate = 'A';            // 'A'-'F' or 'Z'
    std::int64_t price = 0;     // hundredths
    std::int64_t quantity = 0;  // thousandths
    int quantityDecimals = 0;   // 0 or 3, as sent
    int discount = 0;           // tenths of a percent
    std::int64_t value = 0;     // hundredths, after the discount
    std::string data;           // the whole data frame as received
};

struct OrhmetReceipt {
    enum class End { None, Open, Closed, Cancelled };  // None: no receipt yet
    End end = End::None;
    std::vector<OrhmetSaleLine> lines;
    bool linesEnded = false;        // "PA" was carried out
    std::int64_t total = 0;         // hundredths, the sum of the line values
    char paymentForm = 0;           // 'G', 'K' or 'C' once paid
    std::int64_t paid = 0;          // the first amount of "P3", hundredths
    std::int64_t secondAmount = 0;  // the second amount of "P3", hundredths
    std::string paymentData;        // the data frame of "P3" as received
};

// Where a fault strikes: the answer to the command frame ("I1") or the completion ("D1").
enum class OrhmetStage { Ack, Done };

// A fault scripted for one command code.
struct OrhmetFault {
    enum class Kind {
        // The two bytes of answer in place of "I1" (the command is not carried out, no data is
        // awaited) or of "D1" (the data is taken, the command is not carried out).
        Refuse,
        // The answer is left out: at Ack the printer says nothing to the command at all (it is not
        // carried out); at Done the command is carried out but "D1" never comes (nor what follows it).
        Withhold,
        // The "I1" or "D1" frame goes out broken (see Broken); the printer goes on as if it was whole.
        Broken,
    };
    enum class Broken {
        NoEtx,  // STX, the two bytes, then 'x' in place of ETX
        Short,  // STX ETX: nothing between
        NoStx,  // the two bytes and ETX, no STX
    };
    Kind kind = Kind::Refuse;
    OrhmetStage stage = OrhmetStage::Ack;
    std::string answer = "E1";  // Refuse: two bytes
    Broken broken = Broken::NoEtx;
    int times = 1;  // the number of commands with this code it strikes; 0: until cleared
};

class OrhmetSimulator : public RecordedFrames<OrhmetFrame> {
public:
    OrhmetSimulator();
    ~OrhmetSimulator();
    OrhmetSimulator(const OrhmetSimulator&) = delete;
    OrhmetSimulator& operator=(const OrhmetSimulator&) = delete;

    // The host's bytes in, the printer's answer out (possibly empty). A partial frame is kept until the
    // rest arrives. Thread-safe.
    Bytes Feed(const Bytes& in);
    // A new connection (the port opened again): a partial frame and a command waiting for its data are
    // forgotten; the receipt stays as it is.
    void ResetLine();

    // Serving on a pseudo-terminal of its own from a thread of its own (at most one at a time); false
    // with the reason in error. wait replaces the real wait for a reply delay (see line_server.h), so
    // that tests never sleep. The host opens PtyPath() as its serial port. While serving, what a port
    // of this process opened at that path asks of the line is recorded (HostLineEvents).
    bool StartOnPty(std::string& error, DelayWait wait = {});
    std::string PtyPath() const;
    // Ends serving (also done by the destructor); the pseudo-terminal goes away.
    void StopServing();
    // Whether the serving thread still serves (a dropped line ends it).
    bool Serving() const;
    // What ports of this process opened at PtyPath() asked of the line, in order: "line 9600,N,8,1"
    // (with " rts/cts", " xon/xoff" for a flow control), "DTR off", "RTS off" (empty when not serving).
    std::vector<std::string> HostLineEvents() const;

    // The history keeps the last kFrameHistory frames; they are numbered from 0 in the order received,
    // the numbering going on across ClearFrames.
    // (Frames, ClearFrames, FrameCount, FramesSince and WaitForFrames come with RecordedFrames.)
    static constexpr std::size_t kFrameHistory = 10000;
    // The codes of the kept command frames, in order, e.g. {"D3", "P1", "P2", "PA", "P3"}.
    std::vector<std::string> Commands() const;

    // The receipt in progress or the last one.
    bool ReceiptOpen() const;
    OrhmetReceipt LastReceipt() const;
    int ReceiptsClosed() const;
    int ReceiptsCancelled() const;
    int DailyReports() const;
    // The day's totals of the closed receipts (hundredths) by slot A-F, Z; "Z1" clears them.
    std::array<std::int64_t, 7> DailyTotals() const;
    // The command that waits for its data frame ("" when none).
    std::string AwaitingData() const;

    // Settings. Rates of slots A-F in percent, kept within 0-99.99 (default 23, 8, 5, 0, 0, 0).
    void SetVatRates(const std::array<double, 6>& rates);
    std::array<double, 6> VatRates() const;
    // The length of the "D3" data: 24 (the default) or 28; any other length from 0 to kMaxFrame, for a
    // reply the host must refuse, sends the 28 bytes cut or padded with '0'.
    void SetVatAnswerLength(std::size_t length);

    // Misbehaviour on request. The line's own faults (silence, stray bytes, delay, drop) are set on
    // Line(); what only this protocol can get wrong is scripted per command code here. Faults of one
    // code strike in the order they were added, one per command (a standing one, times 0, stays first
    // until cleared).
    LineFaults& Line();
    void AddFault(const std::string& code, const OrhmetFault& fault);
    void ClearFaults();
    // Shorthands: every command with this code is refused with answer at stage, until Unrefuse.
    void Refuse(const std::string& code, OrhmetStage stage = OrhmetStage::Ack, const std::string& answer = "E1");
    void Unrefuse(const std::string& code);

    static constexpr std::size_t kMaxFrame = 256;
    static constexpr std::size_t kMaxReceiptLines = 1000;

private:
    struct Fault {
        std::string code;
        OrhmetFault fault;
    };
    struct Served;

    void Take(std::uint8_t byte, Bytes& out);
    void EndFrame(Bytes& out);
    void FlushStray();
    void Record(OrhmetFrame&& frame);
    void OnCommand(OrhmetFrame& frame, Bytes& out);
    void OnData(OrhmetFrame& frame, Bytes& out);
    // The fault that strikes this command at this stage, if any (consumed when counted).
    std::optional<OrhmetFault> TakeFault(const std::string& code, OrhmetStage stage);
    // Appends the two-byte answer as a frame, or as the fault has it.
    void Answer(Bytes& out, const std::string& twoBytes, const std::optional<OrhmetFault>& fault) const;

    // Each returns "" when the command may be carried out (or was), else why it is refused.
    std::string Allowed(const std::string& code) const;
    // before: a data frame that goes out ahead of "D1"; after: one that follows it.
    std::string Execute(const std::string& code, const std::string& data, Bytes& before, Bytes& after);
    std::string SaleLine(const std::string& data);
    std::string Payment(const std::string& data);
    std::string VatData() const;
    std::string TotalData() const;

    // Line state.
    bool m_inFrame = false;
    Bytes m_frame;  // STX and the bytes so far
    bool m_overlong = false;
    Bytes m_stray;
    std::string m_awaiting;  // the command waiting for its data frame

    // Printer state.
    bool m_receiptOpen = false;
    OrhmetReceipt m_receipt;
    int m_receiptsClosed = 0;
    int m_receiptsCancelled = 0;
    int m_dailyReports = 0;
    std::array<std::int64_t, 7> m_dailyTotals{};
    std::array<int, 6> m_rates{2300, 800, 500, 0, 0, 0};  // hundredths of a percent
    std::size_t m_vatAnswerLength = 24;

    // Misbehaviour.
    LineFaults m_line;
    std::vector<Fault> m_faults;

    std::unique_ptr<Served> m_served;
};

namespace orhmet {
// Letters. The printer receives Mazovia; these show a field for assertions and the demo. Only the 18
// Polish letters are converted; other bytes above 0x7F and control bytes show as "\xNN".
std::string MazoviaToUtf8(std::string_view text);
// For writing test input readably: Polish letters of UTF-8 become Mazovia, ASCII stays, anything else
// becomes '?'.
std::string Utf8ToMazovia(std::string_view text);
}  // namespace orhmet

// One line describing a frame for people: its kind, code, data (letters as UTF-8), the answer and
// whether it was accepted.
std::string DescribeFrame(const OrhmetFrame& frame);

}  // namespace sim
