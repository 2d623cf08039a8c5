// An Elemis Giga or Farex Flex DF-01 fiscal printer, simulated for tests and for the demo. It decodes
// the host's bytes with its own code, so that a misreading in the driver cannot hide in a shared
// helper. Feed is transport-free; Start serves the printer on a pseudo-terminal of its own. Its answers
// pass through its LineFaults (Line()): silence, garbage, a slow line, a dropped one; what only this
// protocol can get wrong is set here.
//
// The code is split by concern: the line, the frames, the faults and the serving
// (giga_simulator.cpp), the commands and the replies (giga_commands.cpp).
//
// How the simulated printer behaves (where the protocol leaves it open):
// - A frame is 0xC0, the escaped body, 0xC0 (0xC0 inside the body as 0xDB 0xDC, 0xDB as 0xDB 0xDD).
//   The body is the sequence number (binary 1-99), 0xAA, 0x55, two ASCII decimal digits of the
//   command, the data and a check byte (bitwise NOT of the 8-bit sum of all bytes before it). A 0xC0
//   right after an opening one is taken as the opening of the frame (two frames back to back).
// - A frame that cannot be read as a request is neither carried out nor answered, and recorded with
//   the reason: a 0xDB followed by anything but 0xDC or 0xDD; a body shorter than six bytes; wrong
//   markers; a command that is not two decimal digits; a wrong check; a sequence number of 0, above
//   99, or not the one after the previous frame's (99 is followed by 1). The first frame after start,
//   after the port was opened again, or after ExpectAnySequence may carry any number 1-99 (the host
//   draws a fresh start at every open). A complete frame out of sequence still sets the number the
//   next one must follow. A frame longer than kMaxFrame bytes is dropped.
// - Keep-alive bytes: an "A" (0x41) outside any frame is a keep-alive byte; it is recorded with the
//   time of the time source (SetTimeSource; the platform clock by default, so that a test clock
//   drives it) and gets no answer. One that arrives while an answer is held back (ReplyFault::Late) is
//   flagged as inside an exchange. An "A" that lands inside a frame spoils it: when the frame reads
//   right without one of its "A" bytes, the frame is recorded unanswered with the note "keep-alive
//   byte inside the frame" and the ping is recorded flagged. Other bytes outside frames are counted.
// - A readable request is always answered: the body is the request's sequence number, 0xAA, 0x55,
//   "O" "0" (carried out) or "E" "1" (refused), the query data and the check byte. A refusal is given
//   for an unknown command, data of another length or shape than the command takes (numbers are
//   fixed-width decimal digits, texts of the stated width), a sale quantity of 0, a VAT slot outside
//   1-9 or one not in use, a deposit flag that disagrees with its amount, a name that is empty, wider
//   than its field or has a blank at either end, a payment mode other than "0"-"2" or a payment name
//   with an inner blank, a discount or markup on the Elemis Giga (both models take the header text),
//   and a command the dialogue does not allow now. Texts are kept as received (Windows-1250).
// - The dialogue. A sale line (30) opens a receipt when none is open. Voided lines (31), discounts
//   (32) and markups (38) need the open receipt with a line; a discount or markup by percent acts on
//   the last line's value. 39 (subtotal) is taken always. The footer text (86 with 17 bytes) needs
//   the open receipt. The payment (33) needs the open receipt with a line and closes it; a payment
//   below the printer's own running total is carried out all the same and flagged (belowTotal). Right
//   after the payment, packaging lines (96, 84) may follow, each group ended by its own closing
//   command (97, 85); any other command except the queries ends that window. 37 cancels the open
//   receipt; without one it is taken and does nothing. Reports, cash in and out and programming are
//   refused inside a receipt; the drawer (82), the header text (7) and the queries (41, 47, 91) are
//   taken anywhere.
// - The running total: each sale line adds round(quantity × price / 1000) and, with a deposit, round
//   (quantity × deposit / 1000) (halves up); a voided line subtracts the same; a discount subtracts its
//   amount (by percent: the last line's value × percent / 10000, rounded), a markup adds it.
// - 47 answers the printer state as one digit (SetPrinterState). 41 answers 45 bytes: the date
//   DDMMYYYY, the time HHMMSS, the receipts closed so far (6 digits), the day's takings with two
//   decimals (12 wide), nine zeros, the status number (2 digits, SetStatusNumber) and "00". 91 answers
//   the nine rates as four digits each: the rate × 100, "9999" a slot not in use, "1000" the exempt
//   slot.
// - A fault set for a command (FailCommand) refuses it without carrying it out. A broken reply
//   (BreakReply) still carries the command out: only its answer is spoiled.
// - Money is kept in grosze and quantities in thousandths, in 64 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/line_faults.h"
#include "sim/line_server.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// One frame the printer received.
struct GigaFrame {
    int command = -1;   // -1 when not readable
    int sequence = -1;  // -1 when the body is empty
    std::string data;   // between the command number and the check
    bool checkOk = false;
    Bytes raw;              // the whole frame as received, delimiters included
    Bytes body;             // unescaped, check included
    bool answered = false;  // a reply went out for it (broken frames get none)
    bool accepted = false;  // answered "O" "0"
    std::string note;       // why it was refused or not answered, or a flag on one carried out
    Bytes reply;            // the reply as the printer built it, before any fault
};

struct GigaSaleLine {
    std::string name;
    std::int64_t quantity = 0;  // thousandths
    std::string unit;           // 4 bytes as received
    std::int64_t price = 0;     // grosze
    int slot = 0;               // 1-9
    std::int64_t deposit = 0;   // grosze (0: none)
    std::int64_t value = 0;     // round(quantity × price / 1000)
    bool voided = false;        // command 31
};

struct GigaDiscount {
    bool markup = false;      // command 38
    bool percent = false;     // "0" + 4 digits
    std::int64_t raw = 0;     // percent × 100, or grosze
    std::int64_t amount = 0;  // grosze the total moved
};

struct GigaPaymentSeen {
    char mode = '0';
    std::string name;  // 20 bytes as received
    std::int64_t amount = 0;
    std::int64_t total = 0;  // the printer's running total then
    bool belowTotal = false;
};

struct GigaPackagingLine {
    int command = 0;  // 96 or 84
    std::string name;
    std::int64_t quantity = 0;
    std::string unit;
    std::int64_t price = 0;
};

// The receipt in progress, or the last one.
struct GigaReceipt {
    enum class End { None, Open, Paid, Cancelled };
    End end = End::None;
    std::vector<GigaSaleLine> lines;
    std::vector<GigaDiscount> discounts;
    int subtotals = 0;   // 39 inside the receipt
    std::string footer;  // 86 text
    std::optional<GigaPaymentSeen> payment;
    std::vector<GigaPackagingLine> packaging;
    std::vector<int> packagingEnds;  // 97, 85 in order
    std::int64_t total = 0;          // the running total
};

struct GigaPing {
    std::uint64_t ms = 0;  // time source
    bool insideExchange = false;
};

struct GigaCommandSeen {
    int command = 0;
    std::string data;
};

class GigaSimulator {
public:
    // farex: the Farex Flex DF-01 (discounts, markups taken); else the Elemis Giga.
    explicit GigaSimulator(bool farex = false);
    ~GigaSimulator();
    GigaSimulator(const GigaSimulator&) = delete;
    GigaSimulator& operator=(const GigaSimulator&) = delete;

    // The host's bytes in, the printer's answer out (possibly empty). Thread-safe.
    Bytes Feed(const Bytes& in);
    // The port was opened again: a partial frame and an answer held back are forgotten, and the next
    // frame may carry any number.
    void ResetLine();
    // The next frame may carry any sequence number.
    void ExpectAnySequence();

    bool Start(std::string& error, DelayWait wait = {});
    void Stop();
    bool Serving() const;
    std::string PtyPath() const;
    void SetReport(PrintLine report);

    static constexpr std::size_t kFrameHistory = 10000;
    static constexpr std::size_t kMaxFrame = 1024;
    std::vector<GigaFrame> Frames() const;
    void ClearFrames();
    std::uint64_t FrameCount() const;
    std::vector<GigaFrame> FramesSince(std::uint64_t& cursor) const;
    // The command numbers of the kept frames, in order (-1 for unreadable ones).
    std::vector<int> Commands() const;
    std::uint64_t StrayBytes() const;
    std::vector<GigaPing> Pings() const;
    // The keep-alive bytes numbered cursor and later (numbered from 0); cursor moves past the last.
    std::vector<GigaPing> PingsSince(std::uint64_t& cursor) const;

    bool Farex() const { return m_farex; }
    bool ReceiptOpen() const;
    int ReceiptsClosed() const;
    int ReceiptsCancelled() const;
    GigaReceipt LastReceipt() const;
    std::int64_t RunningTotal() const;
    std::vector<GigaCommandSeen> Reports() const;    // 20, 21, 22, 86 empty, 87, 88, 90
    std::vector<GigaCommandSeen> CashMoves() const;  // 35, 36
    std::vector<GigaCommandSeen> Programs() const;   // 98, 99
    std::vector<std::string> HeaderTexts() const;    // 7
    int DrawerOpenings() const;
    int Subtotals() const;  // every 39

    // Settings. Rates of slots 1-9 in percent; kRateUnused a slot not in use, kRateExempt the
    // exempt slot. Default: 23, 8, 5, 0, exempt, then unused.
    static constexpr double kRateUnused = -3.0;
    static constexpr double kRateExempt = -1.0;
    void SetVatRates(const std::array<double, 9>& rates);
    void SetPrinterState(int state);   // 0-9, answered to 47
    void SetStatusNumber(int number);  // 0-99, positions 42-43 of 41
    void SetDayTakings(std::int64_t grosze);
    struct Clock {
        int year = 2026, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    };
    void SetClock(const Clock& clock);  // the machine's local time until set
    // Milliseconds for the keep-alive records; the platform clock until set.
    void SetTimeSource(std::function<std::uint64_t()> now);

    // Misbehaviour.
    LineFaults& Line();
    void SetSilent(bool silent);
    static constexpr int kAlways = -1;
    // The next `times` commands with this number (kAlways: all) are refused; times 0 removes it.
    void FailCommand(int command, int times = 1);
    enum class ReplyFault {
        EscapedBytes,  // the reply's sequence byte is 0xDB (sent as 0xDB 0xDD), its check recomputed
        BadMarkers,    // byte 1 is 0xAB instead of 0xAA
        Refused,       // "E" "1" although carried out
        NoStart,       // the opening 0xC0 is missing
        BadEscape,     // 0xDB 0x00 inside the body
        Short,         // a body of four bytes
        Missing,       // no answer at all
        Late,          // held back; goes out in front of the next answer
    };
    void BreakReply(ReplyFault fault, int command = -1, int times = 1);
    // The reply to this command carries this data after "O" "0" instead of its own.
    void SetReplyData(int command, std::optional<std::string> data);
    void ClearFaults();

private:
    enum class Lex { Idle, Frame };
    struct Served;

    void Take(std::uint8_t byte, Bytes& out);
    void EndFrame(Bytes& out);
    void Record(GigaFrame&& frame);
    void Ping(bool inside);
    bool Execute(const GigaFrame& f, std::string& reply, std::string& why);
    Bytes BuildReply(int sequence, bool ok, const std::string& data) const;
    std::optional<ReplyFault> TakeBroken(int command);
    std::uint64_t Now() const;

    // giga_commands.cpp
    bool SaleLine(const GigaFrame& f, bool voided, std::string& why);
    bool Discount(const GigaFrame& f, bool markup, std::string& why);
    bool Payment(const GigaFrame& f, std::string& why);
    bool Packaging(const GigaFrame& f, std::string& why);
    bool Query(const GigaFrame& f, std::string& reply, std::string& why);
    bool Service(const GigaFrame& f, std::string& why);

    const bool m_farex;
    mutable std::mutex m_mutex;

    Lex m_lex = Lex::Idle;
    Bytes m_frame;  // raw bytes of the frame being received
    std::optional<int> m_lastSequence;
    std::uint64_t m_stray = 0;
    std::vector<GigaPing> m_pings;
    std::function<std::uint64_t()> m_now;

    std::deque<GigaFrame> m_frames;
    std::uint64_t m_firstFrame = 0;

    bool m_receiptOpen = false;
    int m_window = 0;  // after a payment: 1 packaging may follow, 96 or 84 the group in progress
    GigaReceipt m_receipt;
    int m_receiptsClosed = 0;
    int m_receiptsCancelled = 0;
    std::vector<GigaCommandSeen> m_reports;
    std::vector<GigaCommandSeen> m_cash;
    std::vector<GigaCommandSeen> m_programs;
    std::vector<std::string> m_headers;
    int m_drawer = 0;
    int m_subtotals = 0;
    std::array<double, 9> m_rates{23.0, 8.0, 5.0, 0.0, kRateExempt, kRateUnused, kRateUnused, kRateUnused, kRateUnused};
    int m_state = 0;
    int m_statusNumber = 0;
    std::int64_t m_takings = 0;
    std::optional<Clock> m_clock;

    LineFaults m_line;
    struct Broken {
        ReplyFault fault;
        int command;
        int times;
    };
    std::map<int, int> m_fail;
    std::vector<Broken> m_broken;
    Bytes m_late;
    std::map<int, std::string> m_replyData;

    std::unique_ptr<Served> m_served;
    std::mutex m_reportMutex;
    PrintLine m_report;
};

// The check byte of a body: bitwise NOT of the 8-bit sum.
std::uint8_t GigaCheck(const std::uint8_t* bytes, std::size_t n);
// SLIP: the body escaped and between delimiters.
Bytes GigaFramed(const Bytes& body);
std::string DescribeFrame(const GigaFrame& frame);
std::string DescribePing(const GigaPing& ping);

}  // namespace sim
