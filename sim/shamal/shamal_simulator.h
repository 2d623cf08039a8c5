// A Shamal fiscal printer, simulated for tests and for the demo. It decodes the host's bytes with its
// own code (frames, fields, letters), so that a misreading in the driver cannot hide in a shared
// helper. Feed is transport-free; Start serves the printer on a pseudo-terminal of its own, the way the
// host meets a real one on a serial port. Its answers pass through its LineFaults (Line()): silence,
// garbage, a slow line, a dropped one; what only this protocol can get wrong is set here.
//
// The code is split by concern: the line, the frames, the faults and the serving
// (shamal_simulator.cpp), the commands and the replies (shamal_commands.cpp) and the letters
// (shamal_letters.cpp).
//
// How the simulated printer behaves (where the protocol leaves it open):
// - A frame is ESC 'P', a two-character command code, the sequence number as two upper-case hex
//   digits, CR, the data (every field followed by CR), two upper-case hex digits of the check (0xFF
//   XOR every byte from the code through the data) and ESC '\'. The answer has the same shape: the
//   code in upper case, the request's sequence number, CR, the error number ("0": carried out) and
//   the reply fields, each field followed by CR.
// - A frame that cannot be read as a request is neither carried out nor answered, and recorded with
//   the reason: shorter than a code, a sequence number and CR; a check that is missing, not upper-case
//   hex or wrong; a sequence number that is not two upper-case hex digits, is not followed by CR or
//   is not the one after the previous frame's (255 is followed by 0). The first frame after start may
//   carry any number; the host's numbering lives as long as its driver object, so reopening the port
//   does not restart it, and by default the printer expects it to go on then too (the devsim printer,
//   which meets one host process after another, lets the first frame after a reopen carry any number).
//   A complete frame with a wrong check or out of sequence still sets the number the next one must
//   follow. ESC inside a frame not followed by '\' breaks it; a frame longer than kMaxFrame bytes
//   is dropped; bytes outside frames are counted and ignored.
// - A readable request is always answered. The printer's error numbers for what it refuses:
//   206 a byte below 0x20 in the data (other than the CR separators); 102 a bad article name (empty,
//   wider than 25, trailing blank); 103 a VAT slot digit outside 0-6 or a slot whose rate is not in use
//   (100); 109 a price wider than its field; 111 a unit code other than 0, 1, 3; 112 a number with
//   other decimals than its field has; 115 a payment form digit outside 1-5; 201 a command the
//   dialogue does not allow now; 208 anything else malformed (an unknown command code, a wrong number
//   of fields, data not ending with CR, a fixed field with another value, a number too wide, negative
//   or not a number, a bad date, a text wider than its field, two amounts that must be equal and are
//   not).
// - Numbers are plain decimals without blanks: amounts with 2 decimals (prices 9 wide, sale values 9
//   and deposit amounts 10), quantities with 3 decimals and at most 7 wide, or whole and at most 6 wide
//   (returned packaging: 3 decimals, 10 wide). Sale quantities must be above 0, amounts not negative.
// - Texts: the article name at most 25 bytes, the buyer 32, the cashier name 10 and code 3, the
//   invoice code text 31; the first four invoice texts exactly 40 bytes (padded, untrimmed). Texts are
//   kept as received (code page 852); the letter helpers below show them.
// - The dialogue. "%b" opens a receipt ("0" "0" plain, "1" and the buyer an invoice); refused while one
//   is open or a name check runs. "%c" (sale line) and "%d" in the deposit form ("1" "1" amount
//   amount "1" "0") need the open receipt before its first payment; "%g" needs the open receipt and
//   ends its lines. "%f" closes a plain receipt, "%h" an invoice. Right after a close, "%d" in the
//   returned-packaging form ("1" quantity price value "1" "0") adds returned packaging and "%i" (after
//   at least one of them) ends it; any other command except the queries ends that window. "%e" ("A"
//   "1") cancels the open receipt; without one it does nothing and is answered 0 (a host cancels to be
//   sure). Inside a receipt the printer also takes the queries ("*c", "*f", "*d"), the drawer ("+c",
//   "+k") and "+h"; everything else waits for the receipt's end (201). "+g" ("1" "48") starts a name
//   check, "(e" needs it, "+h" ends it and is also taken without one.
// - Voided lines (void flag "1") are not matched against earlier lines; they subtract from the
//   receipt's LinesTotal. The printer does no arithmetic of its own on amounts (line value against
//   price and quantity, totals, payments): it records them.
// - Reports: ")a" "0YYMMDD"; "'d"/"'e" one field of two dates YYMMDDYYMMDD; "'h" "0" and two
//   six-digit numbers; "(d" "0" and "*g" "1" (answered "(D" and "*G"). None inside a receipt.
// - "*c" "0" answers 28 fields: 1-14 "0"; 15-21 the rates of slots 1-7 with two decimals (100 a
//   slot not in use, 101 the exempt slot); 22, 23 "0"; 24 the status number (receipts closed so far);
//   25 "0"; 26 the unique number; 27, 28 "0". "*f" "0" answers the two model texts; "*d" "0" one field
//   "YYYY-MM-DD HH:MM:SS".
// - A fault set for a command (FailCommand) answers its number instead of carrying the command out. A
//   broken reply (BreakReply) still carries the command out: only its answer is spoiled.
// - Money is kept in hundredths, quantities in thousandths.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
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

// One frame the printer received.
struct ShamalFrame {
    std::string code;                 // the command code as sent ("%c"); "" when the frame is too short
    int sequence = -1;                // -1 when not readable
    std::string data;                 // between the CR after the sequence number and the check
    std::vector<std::string> fields;  // the data split at CR (the final CR ends the last field)
    bool checkOk = false;
    Bytes raw;              // the whole frame, ESC 'P' .. ESC '\'
    bool answered = false;  // a reply went out for it (broken frames get none)
    int error = -1;         // the error number answered (0 carried out); -1 when not answered
    std::string note;       // why it was refused or not answered ("" when carried out)
    Bytes reply;            // the reply as the printer built it, before any line fault
    bool Accepted() const { return error == 0; }
};

struct ShamalSaleLine {
    std::string name;           // as received (code page 852)
    std::string quantityText;   // as received
    std::int64_t quantity = 0;  // thousandths
    int unit = 0;               // 0 none, 1 pieces, 3 kilograms
    int slot = 1;               // VAT slot 1-7 (the digit sent plus one)
    std::int64_t price = 0;     // hundredths
    std::int64_t value = 0;     // hundredths
    bool voided = false;        // void flag "1"
    std::string data;           // the frame's data as received
};

struct ShamalPayment {
    int form = 0;             // the form digit 1-5
    std::int64_t amount = 0;  // hundredths
};

struct ShamalReturnedPackaging {
    std::int64_t quantity = 0;  // thousandths
    std::int64_t price = 0;     // hundredths
    std::int64_t value = 0;     // hundredths
};

// The receipt in progress, or the last one.
struct ShamalReceipt {
    enum class End { None, Open, Closed, Cancelled };  // None: no receipt yet
    End end = End::None;
    bool invoice = false;
    std::string buyer;  // invoice mode
    std::vector<ShamalSaleLine> lines;
    std::vector<std::int64_t> deposits;  // "%d" deposit amounts, in order
    std::vector<ShamalPayment> payments;
    std::string closedBy;                   // "%f" or "%h"
    std::int64_t due = 0;                   // the amount due of the close
    std::vector<std::string> invoiceTexts;  // "%h": the four 40-byte texts, then the fifth
    std::string codeText;                   // "%h"
    std::vector<ShamalReturnedPackaging> returned;
    bool packagingEnded = false;      // "%i" came
    std::int64_t LinesTotal() const;  // the sale lines' values, voided lines subtracted
};

struct ShamalReport {
    std::string code;                 // ")a", "'d", "'e", "'h", "(d", "*g"
    std::vector<std::string> fields;  // as received
};

struct ShamalCashMove {
    std::string code;  // ")c" in, ")d" out
    std::int64_t amount = 0;
};

struct ShamalClock {
    int year = 2026;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class ShamalSimulator {
public:
    // anySequenceAfterReopen: the first frame after the port was opened again may carry any sequence
    // number (a new host process), instead of the one after the last frame's.
    explicit ShamalSimulator(bool anySequenceAfterReopen = false);
    ~ShamalSimulator();  // stops serving
    ShamalSimulator(const ShamalSimulator&) = delete;
    ShamalSimulator& operator=(const ShamalSimulator&) = delete;

    // The host's bytes in, the printer's answer out (possibly empty). Bytes of an incomplete frame are
    // kept until the rest arrives. Thread-safe.
    Bytes Feed(const Bytes& in);
    // The port was opened again: a partial frame is forgotten (and, when so made, the next frame may
    // carry any sequence number).
    void ResetLine();

    // Serving on a pseudo-terminal of its own, on a thread, until Stop (or the destructor). wait
    // replaces the real wait of a reply delay (see line_server.h). false with the reason in error.
    bool Start(std::string& error, DelayWait wait = {});
    void Stop();
    bool Serving() const;
    std::string PtyPath() const;  // the host opens this as its serial port ("" when not serving)
    // Lines about what the printer received while serving (as devsim prints them); none by default.
    // May be set before or after Start.
    void SetReport(PrintLine report);

    // Recorded frames: the last kFrameHistory; numbered from 0 in the order received, the numbering
    // going on across ClearFrames.
    static constexpr std::size_t kFrameHistory = 10000;
    static constexpr std::size_t kMaxFrame = 1024;
    std::vector<ShamalFrame> Frames() const;
    void ClearFrames();
    std::uint64_t FrameCount() const;
    // The kept frames numbered cursor and later; cursor moves to FrameCount().
    std::vector<ShamalFrame> FramesSince(std::uint64_t& cursor) const;
    // The command codes of the kept frames, in order ("%b", "%c", ...).
    std::vector<std::string> Codes() const;
    std::uint64_t StrayBytes() const;  // bytes that came outside any frame

    // The receipt and the rest of the printer's state.
    bool ReceiptOpen() const;
    int ReceiptsClosed() const;
    int ReceiptsCancelled() const;
    ShamalReceipt LastReceipt() const;
    std::vector<ShamalReport> Reports() const;
    std::vector<ShamalCashMove> CashMoves() const;
    std::optional<std::string> Cashier() const;  // "name/code" of the cashier logged in, if any
    int DrawerOpenings() const;
    bool NameCheckOpen() const;
    std::vector<std::pair<std::string, int>> CheckedNames() const;  // "(e": name and slot 1-7

    // Settings. Rates of slots 1-7 in percent; kRateUnused marks a slot not in use (sale lines there
    // are refused), kRateExempt the exempt slot. Default: 23, 8, 5, 0, exempt, unused, unused.
    static constexpr double kRateUnused = 100.0;
    static constexpr double kRateExempt = 101.0;
    void SetVatRates(const std::array<double, 7>& rates);
    std::array<double, 7> VatRates() const;
    void SetModel(const std::string& first, const std::string& second);  // the two "*F" fields
    void SetUniqueNumber(const std::string& text);                       // "*C" field 26
    // The clock: the machine's local time until set.
    void SetClock(const ShamalClock& clock);

    // Misbehaviour.
    LineFaults& Line();
    void SetSilent(bool silent);  // Line().SetSilent
    static constexpr int kAlways = -1;
    // The next `times` commands with this code (kAlways: all of them) are answered with this error
    // number and not carried out. times 0 removes the fault.
    void FailCommand(const std::string& code, int number, int times = 1);
    enum class ReplyFault {
        BadCheck,     // the check digits are wrong
        BadSequence,  // the sequence number is the request's plus one
        BadStart,     // ESC 'Q' instead of ESC 'P'
        NoEscape,     // ESC 'P' and 600 bytes without any ESC
        BadEnd,       // the closing ESC is followed by '/'
        NoCr,         // no CR after the sequence number
        Short,        // ESC 'P' "%E" ESC '\': too short to hold a sequence number and a check
        WrongCode,    // the code as the request had it (not upper case)
        Missing,      // no answer at all
        Late,         // the answer is held back and goes out in front of the next answer
    };
    // The replies to the next `times` commands with this code ("" any code) are spoiled this way;
    // the commands are carried out all the same.
    void BreakReply(ReplyFault fault, const std::string& code = "", int times = 1);
    // These bytes go out once, right after the next answer (they wait in the host's input).
    void AppendAfterNextReply(const Bytes& bytes);
    // The reply to this code carries this data after its error number instead of its own (std::nullopt
    // back to its own); a command given one still has to be accepted.
    void SetReplyData(const std::string& code, std::optional<std::string> data);
    // Back to a healthy printer and line (settings and state stay).
    void ClearFaults();

private:
    enum class Lex { Idle, Escape, Frame, FrameEscape };
    enum class Window { None, Packaging };
    struct Fault {
        int number = 0;
        int times = 0;
    };
    struct Broken {
        ReplyFault fault;
        std::string code;
        int times = 0;
    };
    struct Served;

    void Take(std::uint8_t byte, Bytes& out);
    void EndFrame(Bytes& out);
    void Broke(const char* why);
    void Record(ShamalFrame&& frame);
    // Carries out a readable frame; the error number to answer ("" reason when 0), reply fields in out.
    int Execute(const ShamalFrame& frame, std::vector<std::string>& reply, std::string& why);
    Bytes BuildReply(const ShamalFrame& frame, int error, const std::vector<std::string>& fields,
                     std::optional<ReplyFault> fault) const;
    std::optional<ReplyFault> TakeBroken(const std::string& code);

    int OpenReceipt(const ShamalFrame& f, std::string& why);
    int SaleLine(const ShamalFrame& f, std::string& why);
    int Deposit(const ShamalFrame& f, std::string& why);
    int Cancel(const ShamalFrame& f, std::string& why);
    int Payment(const ShamalFrame& f, std::string& why);
    int CloseReceipt(const ShamalFrame& f, std::string& why);
    int CloseInvoice(const ShamalFrame& f, std::string& why);
    int EndPackaging(const ShamalFrame& f, std::string& why);
    int NameCheck(const ShamalFrame& f, std::string& why);
    int CashMove(const ShamalFrame& f, std::string& why);
    int CashierCommand(const ShamalFrame& f, std::string& why);
    int Report(const ShamalFrame& f, std::string& why);
    int Query(const ShamalFrame& f, std::vector<std::string>& reply, std::string& why);
    std::string ClockText() const;

    mutable std::mutex m_mutex;

    // Line.
    Lex m_lex = Lex::Idle;
    Bytes m_frame;
    std::optional<int> m_lastSequence;  // none: the next frame may carry any number
    std::uint64_t m_stray = 0;

    // Recorded traffic.
    FrameHistory<ShamalFrame> m_frames{kFrameHistory};

    // Printer state.
    bool m_receiptOpen = false;
    bool m_paying = false;  // a payment came: no more lines
    Window m_window = Window::None;
    ShamalReceipt m_receipt;
    int m_receiptsClosed = 0;
    int m_receiptsCancelled = 0;
    std::vector<ShamalReport> m_reports;
    std::vector<ShamalCashMove> m_cash;
    std::optional<std::string> m_cashier;
    int m_drawer = 0;
    bool m_nameCheck = false;
    std::vector<std::pair<std::string, int>> m_checkedNames;
    std::array<double, 7> m_rates{23.0, 8.0, 5.0, 0.0, kRateExempt, kRateUnused, kRateUnused};
    std::string m_model[2] = {"Shamal", "FS 1.00"};
    std::string m_unique = "ABC12345678";
    std::optional<ShamalClock> m_clock;

    // Misbehaviour.
    LineFaults m_line;
    std::map<std::string, Fault> m_fail;
    std::vector<Broken> m_broken;
    Bytes m_after;
    Bytes m_late;
    std::map<std::string, std::string> m_replyData;

    // Serving.
    std::unique_ptr<Served> m_served;
    std::mutex m_reportMutex;
    PrintLine m_report;
    const bool m_anySequenceAfterReopen;
};

// The check of a frame body (code, sequence, CR, data): 0xFF XOR every byte.
std::uint8_t ShamalCheck(std::string_view body);
// One line describing a frame for people: code, sequence, fields (letters as UTF-8, CR as U+23CE),
// the check, and the answer.
std::string DescribeFrame(const ShamalFrame& frame);

// Letters. The printer receives code page 852; Cp852ToUtf8 shows the 18 Polish letters as UTF-8,
// other bytes above 0x7F as "\xNN" and control bytes as "\r" or "\xNN". Utf8ToCp852 writes test input
// readably: Polish letters become code page 852, ASCII stays, anything else becomes '?'.
std::string Cp852ToUtf8(std::string_view text);
std::string Utf8ToCp852(std::string_view text);

}  // namespace sim
