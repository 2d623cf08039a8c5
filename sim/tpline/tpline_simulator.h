// A TP-Line fiscal printer, simulated for tests and for the demo. It is independent of the driver: it
// splits and decodes the host's bytes with its own code (its own checksum, BCD reader and Mazovia
// letters), so that a misreading in the driver cannot hide in a shared helper. It is transport-free at
// heart (Feed takes the host's bytes and returns the printer's answer, as the devsim program moves
// them) and can also serve itself on a pseudo-terminal (StartOnPty), where it reads back what the host
// asked of the line. Its answers pass through its LineFaults (Line()): silence, stray bytes, a slow
// line, a dropped one; what only this protocol can get wrong is scripted per command (AddFault).
//
// The code is split by concern: the stream, its frames, the answers and the faults (tpline_line.cpp),
// what the commands do and how their fields are read (tpline_commands.cpp), state, accessors and the
// pseudo-terminal (tpline_simulator.cpp) and the letters (tpline_letters.cpp).
//
// How the simulated printer behaves (where the host side leaves it open):
// - A frame is ESC 'C', the command byte, its data and a check byte: the sum of every byte before it
//   plus its position (ESC at 0), modulo 256. The data's length follows from the command (and, for
//   '1', '9' and 't', from the name's length byte), so a frame ends when its last byte came; there is
//   no terminator. Bytes outside a frame are recorded as stray and ignored.
// - A frame whose check byte is wrong is recorded and ignored: nothing is carried out or answered (the
//   host tries again). So is a frame with an unknown command byte (its data cannot be told from what
//   follows: the bytes up to the next ESC are stray) and one whose name length byte is no BCD byte.
// - Every other frame is answered by the acknowledgement [command, status] and its check byte; status 0
//   means taken and carried out. A refusal carries status 0x01 (or what a fault names) and changes
//   nothing. A query sends its data answer (command byte, data, check byte) right after a status 0.
// - Fields are strict: every BCD byte has two digits 0-9; amounts are ten digits in five bytes, above 0
//   (a percentage four digits in two, 0.01-99.99); the byte after the rate slot and the byte after
//   the time are 0x00; the slot byte is 0 (the exempt slot 7) or 1-6 with a rate in use in the current
//   rate record; a name is 1-99 bytes none below 0x20; a text field is filled to its width with bytes
//   of 0x20 or above. A field out of shape refuses the command.
// - The receipt: '0' opens it (refused while one is open). '1' sells a line: the value is price x
//   quantity rounded half up to the grosz, at most 99999999.99. '7' has no data: it voids the last sale
//   line still standing (refused when there is none; its value leaves the total). '3' (an amount), '2'
//   (a percentage off) and '4' (a percentage on) right after a sale line adjust that line, once;
//   after '5' (subtotal, refused without a line) they adjust the whole receipt, once. Discounts that
//   would take a line or the receipt below 0 are refused. After '5' or a payment no line is sold.
// - Payments: 0x06 (cash), 0x07 (form 4) and 0x08 (form 3) add up; once they reach the total the
//   receipt is closed (cash beyond the total is change; a form other than cash beyond the rest due is
//   refused). '6' closes it with the rest due taken as cash. Neither is taken before a line was sold.
// - '8' cancels an open receipt (refused with none); 0x13 abandons an open receipt and is taken (doing
//   nothing) with none open, since the host sends it after any failure.
// - While a receipt is open the printer refuses what it cannot do in one: reports ('@', 'A', 'B', 'C',
//   'D', 'E', 'F'), cash in and out ('h', 'i'), the clock (0x10, 0x11), the settings 0x14, 0x16, 0x17
//   and the article names ('t'). Queries, the drawer (0x83) and 0x80, 0x81 are taken at any time.
// - '9' sells one piece at the price given, as '1' does (its line has quantity 1.000); 't' 0x01 begins an article
//   name list, 0x02 adds a name (1-40 bytes) with its slot, 0x03 ends it and the list replaces the
//   printer's names; 0x02 or 0x03 outside a transfer is refused.
// - 0x80 and 0x81 are counted and do nothing else. 0x14 (one byte 0 or 1), 0x16 (four digits in two
//   BCD bytes, high pair first) and 0x17 (one BCD byte 1-99) are kept as settings.
// - The clock does not run by itself: 0x10 (day, month, year, weekday 1 Monday - 7 Sunday, checked
//   against the date, which must exist) and 0x11 (hour 0-23, minute 0-59, then 0x00) set it; 'S'
//   answers day, month, year, weekday, hour, minute, second.
// - Reports: '@' is the daily report (it clears the day's total and receipt count); 'A' takes two real
//   dates (day, month, year each) with the first not after the second; 'B' and 'F' take two numbers
//   1-9999 (low pair first) with the first not above the second; 'C', 'D', 'E' take nothing. Each is
//   counted.
// - Rates: 'X' answers the rate record number (0-99). 'Y' names that record (one BCD byte; another
//   number is refused) and answers its six rates as whole percents in BCD, 0xFF for a slot not in
//   use. Record 0 stands for the rates 22, 7 and 0 % in slots 1-3 (slots 4-6 not in use).
// - The other queries answer what TpLineInfo holds: 'P', 'R' one raw byte; 'Q' a raw byte and a
//   four-digit number; 'f' a BCD byte and two raw bytes; 'T' the tax number (10 bytes); 'U' the unique
//   number (10 bytes) and the fiscalisation date; 'e' the receipts closed since the daily report and
//   the daily reports made (four digits each, high pair first) and the time of the last receipt.
//   Unnamed bytes of an answer are 0.
// - Money is kept in hundredths, quantities in thousandths, percentages in hundredths of a percent.
// - A silent printer (a silent line) still carries out what it receives but sends nothing back, as
//   with a broken return line.
// - An answer held back (a Late or Held fault) is dropped when the host sends anything first: the host
//   gave up on it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
struct TpLineFrame {
    enum class Kind {
        Command,  // a whole frame with a known command byte
        Stray,    // bytes outside a frame
        Broken,   // an unknown command, a name length that is no BCD byte, a frame cut short
    };
    Kind kind = Kind::Command;
    std::uint8_t command = 0;  // the command byte (Stray: 0)
    Bytes data;                // the data bytes, without ESC 'C', the command and the check byte
    Bytes raw;                 // everything received for it
    bool checkOk = false;      // the check byte was right
    bool accepted = false;     // answered with status 0 and carried out
    std::uint8_t status = 0;   // the status byte answered (when answered)
    std::string note;          // why it was refused or what else befell it ("" when nothing)
    Bytes answer;              // what the printer meant to answer (before faults), ack and data
};

// One sale line ('1', or '9' with quantity 1).
struct TpLineSaleLine {
    enum class Adjust { None, Amount, PercentOff, PercentOn };
    std::string name;           // as received (Mazovia)
    int slot = 1;               // 1-7 (the byte 0 is slot 7)
    std::int64_t price = 0;     // hundredths
    std::int64_t quantity = 0;  // thousandths
    std::int64_t value = 0;     // hundredths, price x quantity rounded half up, adjustment included
    Adjust adjust = Adjust::None;
    std::int64_t adjustBy = 0;    // Amount: hundredths; percentages: hundredths of a percent
    std::int64_t adjustment = 0;  // hundredths added to the value (negative for a discount)
    bool voided = false;
    std::uint8_t command = '1';
};

struct TpLinePayment {
    std::uint8_t command = 0x06;  // 0x06 cash, 0x07 form 4, 0x08 form 3
    std::int64_t amount = 0;      // hundredths
    std::string text1;            // form 4: 16 bytes; form 3: 10 bytes
    std::string text2;            // form 3: 21 bytes
};

struct TpLineReceipt {
    enum class End { None, Open, Closed, Cancelled, Abandoned };  // None: no receipt yet
    End end = End::None;
    std::vector<TpLineSaleLine> lines;
    bool subtotalled = false;
    TpLineSaleLine::Adjust adjust = TpLineSaleLine::Adjust::None;  // of the whole receipt
    std::int64_t adjustBy = 0;
    std::int64_t adjustment = 0;  // hundredths
    std::int64_t total = 0;       // hundredths: the standing lines' values and the receipt's adjustment
    std::vector<TpLinePayment> payments;
    std::int64_t paid = 0;         // hundredths, the payments' sum
    std::int64_t change = 0;       // hundredths
    bool closedByPayment = false;  // closed when the payments reached the total (else by '6')
};

struct TpLineClock {
    int year = 2024;  // 2000-2099
    int month = 1;
    int day = 15;
    int hour = 12;
    int minute = 0;
    int second = 0;
};

// What the queries without a meaning of their own answer.
struct TpLineInfo {
    std::uint8_t p = 0;                                     // 'P' byte 1
    std::uint8_t r = 0;                                     // 'R' byte 1
    std::uint8_t q = 0;                                     // 'Q' byte 1
    int qNumber = 0;                                        // 'Q' bytes 2-3, 0-9999
    int fNumber = 0;                                        // 'f' byte 1, 0-99
    std::uint8_t f2 = 0;                                    // 'f' byte 2
    std::uint8_t f3 = 0;                                    // 'f' byte 3
    std::string taxNumber = "5260001246";                   // 'T', 10 bytes
    std::string uniqueNumber = "TPL0012345";                // 'U', 10 bytes
    int fiscalDay = 2, fiscalMonth = 1, fiscalYear = 2023;  // 'U' bytes 11-13
};

// The counts of what the printer did.
struct TpLineTally {
    int receiptsClosed = 0;
    int receiptsCancelled = 0;  // '8'
    int receiptsAbandoned = 0;  // 0x13 with a receipt open
    int receiptsToday = 0;      // closed since the last daily report
    std::int64_t dayTotal = 0;  // hundredths, the closed receipts' totals since the last daily report
    int dailyReports = 0;       // '@'
    int otherReports = 0;       // 'A'-'F'
    int drawerOpenings = 0;     // 0x83
    int command80 = 0;
    int command81 = 0;
    std::int64_t cashIn = 0;   // hundredths ('h')
    std::int64_t cashOut = 0;  // hundredths ('i')
    int lastReceiptHour = 0, lastReceiptMinute = 0;
};

// The settings 0x14, 0x16, 0x17 (-1: never set).
struct TpLineSettings {
    int switchValue = -1;
    int value4 = -1;
    int value2 = -1;
};

// One article name of the list 't' sent.
struct TpLineName {
    int slot = 1;  // 1-7
    std::string name;
};

// Where a fault strikes: the acknowledgement or a query's data answer.
enum class TpLineStage { Ack, Data };

// A fault scripted for one command byte.
struct TpLineFault {
    enum class Kind {
        Refuse,       // Ack: the acknowledgement carries status (not 0); nothing is carried out
        NotReady,     // Ack: as Refuse with kNotReady
        Silent,       // no answer at this stage; at Ack the command is not carried out (a lost frame)
        Nak,          // a lone NAK (0x15) in place of the answer; at Ack not carried out
        Enq,          // a lone ENQ (0x05) in place of the answer; at Ack not carried out
        Garbage,      // the answer replaced by bytes; carried out
        WrongCheck,   // the answer's check byte is one off; carried out
        WrongEcho,    // the answer's byte 0 is not the command; carried out
        WrongLength,  // the answer has one byte more (lengthDelta) before a right check byte; carried out
        Late,         // the answer (at Ack: ack and data) goes out after delay; carried out
        Held,         // as Late, but the answer goes out only when the test calls ReleaseHeld
    };
    Kind kind = Kind::Refuse;
    TpLineStage stage = TpLineStage::Ack;
    std::uint8_t status = 0x01;  // Refuse
    Bytes bytes = {0xFF, 0xFF, 0xFF};
    int lengthDelta = 1;  // WrongLength: +1 one byte more, -1 one byte less
    std::chrono::milliseconds delay{0};
    int times = 1;  // the number of commands with this byte it strikes; 0: until cleared
    int after = 0;  // the commands with this byte (reaching its stage) it lets pass before it strikes
};

class TpLineSimulator : public RecordedFrames<TpLineFrame> {
public:
    TpLineSimulator();
    ~TpLineSimulator();
    TpLineSimulator(const TpLineSimulator&) = delete;
    TpLineSimulator& operator=(const TpLineSimulator&) = delete;

    static constexpr std::uint8_t kRefused = 0x01;
    static constexpr std::uint8_t kNotReady = 0x02;

    // The host's bytes in, the printer's answer out (possibly empty). A partial frame is kept until the
    // rest arrives; an answer held back (a late fault) is dropped when the host sends again first.
    // Thread-safe.
    Bytes Feed(const Bytes& in);
    // A new connection (the port opened again): a partial frame and a held answer are forgotten; the
    // receipt stays as it is.
    void ResetLine();
    // While an answer is held back: its delay (the server waits it through its delay hook, then calls
    // QuietGapPassed and sends what that returns); else std::nullopt.
    std::optional<std::chrono::milliseconds> QuietGapDue() const;
    Bytes QuietGapPassed();
    // An answer a Held fault keeps back: whether one waits, and sending it now. While serving on the
    // pseudo-terminal ReleaseHeld writes it there before it returns (so that a test driving the host's
    // pauses knows it is waiting for the host); it also returns what went out (through the line's
    // faults), for a caller of Feed to deliver.
    bool Holding() const;
    Bytes ReleaseHeld();

    // Serving on a pseudo-terminal of its own from a thread of its own (at most one at a time); false
    // with the reason in error. wait replaces the real wait for a delay (see line_server.h), so that
    // tests never sleep. The host opens PtyPath() as its serial port; what a port of this process
    // opened there asks of the line is recorded (HostLineEvents: "line 4800,N,8,1", "DTR on", ...).
    bool StartOnPty(std::string& error, DelayWait wait = {});
    std::string PtyPath() const;
    void StopServing();
    bool Serving() const;
    std::vector<std::string> HostLineEvents() const;

    // The history keeps the last kFrameHistory frames, numbered from 0 in the order received, the
    // numbering going on across ClearFrames.
    // (Frames, ClearFrames, FrameCount, FramesSince and WaitForFrames come with RecordedFrames.)
    static constexpr std::size_t kFrameHistory = 10000;
    // The command bytes of the kept whole frames, in order.
    Bytes Commands() const;

    // The receipt in progress or the last one.
    bool ReceiptOpen() const;
    TpLineReceipt LastReceipt() const;
    TpLineTally Tally() const;
    TpLineSettings Settings() const;
    std::vector<TpLineName> Names() const;
    // The report frames taken, in order: command byte and data.
    std::vector<std::pair<std::uint8_t, Bytes>> Reports() const;

    // Settings of the simulated printer.
    TpLineClock Clock() const;
    void SetClock(const TpLineClock& clock);
    TpLineInfo Info() const;
    void SetInfo(const TpLineInfo& info);
    // The rate record number 'X' answers (kept within 0-99) and its six rates in whole percent (0-99,
    // -1: not in use). By default record 1 with 23, 8, 5, 0 %, slots 5 and 6 not in use.
    void SetVatRecord(int record, const std::array<int, 6>& rates);
    int VatRecord() const;
    // The rates in effect (record 0: 22, 7, 0 and three not in use).
    std::array<int, 6> VatRates() const;

    // Misbehaviour on request. The line's own faults are set on Line(); what only this protocol can get
    // wrong is scripted per command byte here. Faults of one command strike in the order they were
    // added, one per command and stage (a standing one, times 0, stays first until cleared). A fault
    // with `after` n waits out n commands of its byte at its stage, whether another fault struck them
    // or not, and strikes the next (after 2 on '1': the third sale line).
    LineFaults& Line();
    void AddFault(std::uint8_t command, const TpLineFault& fault);
    void ClearFaults();
    // Shorthands: every command with this byte is refused with status, until Unrefuse.
    void Refuse(std::uint8_t command, std::uint8_t status = kRefused);
    void Unrefuse(std::uint8_t command);

    static constexpr std::size_t kMaxReceiptLines = 1000;
    static constexpr std::int64_t kMaxAmount = 9999999999;  // ten digits of hundredths

private:
    struct Fault {
        std::uint8_t command;
        TpLineFault fault;
    };
    struct Served;

    void Take(std::uint8_t byte, Bytes& out);
    void FlushStray();
    void Record(TpLineFrame&& frame);
    void EndFrame(Bytes& out);
    void Broken(const std::string& note);
    std::optional<TpLineFault> TakeFault(std::uint8_t command, TpLineStage stage);
    // Carries the command out: "" when taken (query data in data), else why it is refused.
    std::string Execute(std::uint8_t command, const Bytes& in, Bytes& data);
    std::string Sale(std::uint8_t command, const Bytes& in);
    std::string Adjust(std::uint8_t command, const Bytes& in);
    std::string Pay(std::uint8_t command, const Bytes& in);
    std::string CloseReceipt();
    std::string CashInOut(std::uint8_t command, const Bytes& in);
    std::string Report(std::uint8_t command, const Bytes& in);
    std::string SetDate(const Bytes& in);
    std::string SetTime(const Bytes& in);
    std::string NameList(const Bytes& in);
    std::string Query(std::uint8_t command, const Bytes& in, Bytes& data);
    void Recount();
    void Closed();
    std::array<int, 6> RatesInEffect() const;  // with the lock held

    // Line state.
    Bytes m_frame;  // ESC and what followed so far
    Bytes m_stray;
    bool m_skipping = false;  // after an unknown command: bytes are stray up to the next ESC
    Bytes m_held;             // an answer held back by a late fault
    std::chrono::milliseconds m_heldDelay{0};
    bool m_heldForRelease = false;  // held by a Held fault: no gap ends it

    // Printer state.
    bool m_receiptOpen = false;
    TpLineReceipt m_receipt;
    bool m_lastWasSale = false;  // the last command taken sold a line
    TpLineTally m_tally;
    TpLineSettings m_settings;
    std::vector<TpLineName> m_names;
    std::vector<TpLineName> m_namesPending;
    bool m_namesOpen = false;
    std::vector<std::pair<std::uint8_t, Bytes>> m_reports;
    TpLineClock m_clock;
    TpLineInfo m_info;
    int m_vatRecord = 1;
    std::array<int, 6> m_rates{23, 8, 5, 0, -1, -1};

    LineFaults m_line;
    std::vector<Fault> m_faults;

    std::unique_ptr<Served> m_served;
};

namespace tpline {
// The check byte of a sequence: the sum of each byte plus its position, modulo 256.
std::uint8_t Checksum(const Bytes& bytes);
// Letters. The printer receives Mazovia; these show a field for assertions and the demo. Only the 18
// Polish letters are converted; other bytes above 0x7E and control bytes show as "\xNN".
std::string MazoviaToUtf8(std::string_view text);
// For writing test input readably: Polish letters of UTF-8 become Mazovia, ASCII stays, anything else
// becomes '?'.
std::string Utf8ToMazovia(std::string_view text);
}  // namespace tpline

// One line describing a frame for people: the command, its data in hex (names as text), the answer and
// whether it was taken.
std::string DescribeFrame(const TpLineFrame& frame);

}  // namespace sim
