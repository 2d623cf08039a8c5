// An Elzab fiscal printer of the FP-600 family, simulated for tests and for the demo. It is
// independent of the driver: it splits and decodes the host's bytes with its own code (and its own
// code-page 852 letters), so that a misreading in the driver cannot hide in a shared helper. It is
// transport-free at heart (Feed takes the host's bytes and returns the printer's answer, as the
// devsim program and the other adapters move them) and can also serve itself on a pseudo-terminal
// (StartOnPty), where it reads back the line settings the host asked for. Its answers pass through
// its LineFaults (Line()): silence, stray bytes, a slow line and a dropped one.
//
// The code is split by concern: the stream and its commands (elzab_line.cpp), what the commands do
// (elzab_commands.cpp), state, accessors and the pseudo-terminal (elzab_simulator.cpp) and the
// letters (cp852_letters.cpp).
//
// How the simulated printer behaves (where the host side leaves it open):
// - The line carries no frames: a command is ESC and one command byte, its arguments follow as a
//   block whose end the command byte tells: a fixed length, an LF (the footer line 0x09: code byte,
//   text, LF) or ESC 'Q' (the name check '?' in 29-byte entries, the formatted printout 's'). Bytes
//   outside a command are recorded as stray and otherwise ignored; ESC ESC counts as one ESC.
// - A command byte the printer does not know is answered with NAK (its length being unknown, what
//   follows up to the next ESC is stray). 0xD0 is known to families 17 and 44 only, 0xF6 to family
//   44 only; 'p' to every family.
// - Answers by the exchange shapes: A (ACK or NAK after the command frame), D (ACK and the data block,
//   or NAK), C (ACK or NAK after the arguments) and the commands without a reply, which answer
//   nothing at all, also when they are refused.
// - A refused command without a reply leaves a refusal pending: the status bytes show it (bit 0x80 of
//   status byte 2, which judges as error 1000), and the next command that answers (the status reads
//   '[' 'T' 'U' 'V' excepted) is not carried out but answered NAK, which ends the refusal; so does a
//   '#' that drops an open receipt (the refused command went with it).
// - Fields are refused when malformed: a sale line's sign (' ' or '-'), name (28 bytes, no byte below
//   0x20, starting with a name character and holding at least ten: letters, digits, the Polish
//   letters of code page 852, '.', '/', '%'), discount flag ('1' or 0x00), quantity 1..999999 with
//   0..4 decimals, unit (no byte below 0x20), the constant 0x1B and a VAT slot byte whose slot has a
//   rate the host can read (see HostRates); footer codes '0'..'G' except '@' with the text exactly
//   the code's width and no byte below 0x20; payment lines with a number 1..4 and a name without
//   control bytes; packaging lines ('S' or 'Z', article and quantity 1..65535); report dates of digit
//   values forming valid DD.MM.YY dates, the first not after the second; the clock shift up to 60
//   minutes; register digits and printable cashier characters; feed 1..30; rounding '0'..'2'; name
//   checks of at most 400 entries with a usable slot (sent unmapped) and a name as for a sale line.
// - Strict amounts (the default): a sale line's value must be price x quantity within a grosz of the
//   price (cut to its field) and half a grosz of rounding: |value x 10^d - price x q| <= q + 10^d
//   (hundredths; q and d the quantity integer and its decimals, taken as exact).
// - The receipt: '!' opens it (refused while one is open, while the paper is out, the customer
//   display is missing or the daily report is missing). Sale lines 0x06 and packaging lines 0x17
//   need it open and no total yet; 0x80 needs it open. 0x07 sends the total: it must equal the sum of
//   the sale lines ('-' lines subtract; packaging lines are deposits, outside it) and may be sent
//   again. Footer lines 0x09 and payment lines 0x81/0x82 need the total. '$' closes (needs the total)
//   and counts the receipt; '#' drops an open receipt and shows "receipt cancelled" (bit 0x10 of
//   status byte 2) until the next '!'; '#' with no receipt open does nothing and is not refused.
// - Reports ('"', '%', '&', '(', ')') are refused while a receipt is open or the paper is out, the
//   clock shift '6' while a receipt is open; '%' (the daily report) clears "daily report missing".
//   Bits set on request act as the printer's own: paper out, display missing and report missing
//   refuse what they refuse.
// - Status bits the simulator sets itself: byte 1: 0x08 daily report missing, 0x40 display missing,
//   0x20 name blocked (only on request); byte 2: 0x02 paper out, 0x10 receipt cancelled, 0x80 refusal
//   pending. Any other bit of any of the four bytes is set only on request (SetStatusBits).
// - The clock: the machine's local time by default; once set it stands (minutes shifted by '6').
// - The counter ('f') counts closed receipts and stops at 65535.
// - The service commands 'u' and '*' and the end of lines 0x80 are only recorded; 'W' counts the
//   drawer openings; 0x82 is a payment line like 0x81.
// The Mera models (3, 5, 6, 7, 8; model 3 is both an FP-600 and a Mera) know further commands:
// - Sale lines 0x05 (61 bytes, a 40-byte name) and 0x04 (41 bytes of sign and name, three LF-ended
//   description lines of 1..36 bytes without control bytes, then the 19 bytes of quantity to value),
//   checked as 0x06; discount and markup lines 0x1A (69 bytes: sign, 'R' or 'N', the 40-byte name and
//   slot byte of the sale line just before it, an amount of at least one grosz, a discount not above
//   that line's value, a 22-byte text without control bytes). The total is the lines' sum less the
//   discounts plus the markups.
// - 0xD1 (D, 14 bytes): the six rates in hundredths, most significant byte first, 0x80 0x00 for a
//   slot not in use, slot 7 exempt (0x40 0x00); these are the rates a sale line may use.
// - Shape E commands answer ACK or NAK to the command frame (NAK: refused on request, a refusal
//   pending, or the printer cannot take it now), then one result byte after the arguments, 0 when
//   carried out, 1 when refused (followed by their data when carried out). Shape F commands answer
//   only the result byte. A pending refusal is reported by either and ends with it.
// - Invoices: 'J' (E, 35 bytes: text, 13 zero bytes, 0x00, a flag 0 or 1; networked models 7 and 8)
//   and 'M' (E, 20 bytes; the other models) open an invoice as '!' opens a receipt (NAK when '!'
//   would be refused). The buyer: 'L' (F, networked models; seven empty lines, then lines of at most
//   42 bytes without control bytes, 14, 16 or 18 in all, each ended by LF), 'N' (F, other models, 240
//   bytes without control bytes), 'O' (F, 13 bytes, not all blank, no control bytes). All three need
//   an invoice without lines; its sale lines need the tax number ('O') first. '$' and '#' end an
//   invoice as a receipt; counters count both.
// - 'L' has no length of its own: 18 lines end it at once; after 14 or 16 it is complete when no byte
//   follows within kQuietGap (the serving thread waits the gap through its delay hook, by default on
//   the process's clock (platform/clock.h: a test's clock lets it pass at once), then ends the block
//   when nothing came; a caller of Feed calls QuietGapPassed). The gap counts from the block's first
//   byte. An ESC after 14 or 16 lines ends it too; a quiet gap at any other count refuses it.
// - 'K' (F, 42 bytes): the buyer's tax number on an open receipt (not an invoice) before its lines: at
//   most 13 characters, not all blank, the rest blanks.
// - Header lines: '.' (E, 126 bytes: for k = 0, 1, 2 the byte k, 40 bytes, their exclusive-or;
//   refused while a document is open) and '8' (E, 1 byte 0..2; result 0, then the byte and the 40
//   bytes of that line).
// - Configuration: 0xDF (E, block number 0; result 0, then the three bytes of block 0) and 0xDE (E,
//   block number 0 and three bytes). No other block is known.
// - Formatted printouts 's' take line codes of two characters 0-9 or A-F.
// - Models 6, 7 and 8 can also be served on a loopback TCP port (StartOnTcp), one connection at a
//   time; the line's drop (Line().DropLine) closes the connection, mid-receipt if need be, and the
//   printer keeps its state for the next connection.
// - A partial command is kept across Feed calls; a new connection (ResetLine) forgets it. There is no
//   inter-byte time-out: a host that stops in the middle of an argument block leaves the printer
//   waiting for the rest.
#pragma once

#include <array>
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
#include <string_view>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/unique_fd.h"
#include "sim/frame_history.h"
#include "sim/line_faults.h"
#include "sim/line_server.h"

namespace dl::platform {
class SerialTap;
}

namespace sim {

using Bytes = std::vector<std::uint8_t>;

namespace elzab {
struct CommandRow;
}

// One command the printer received: ESC, the command byte and its argument block.
struct ElzabFrame {
    std::uint8_t command = 0;  // the byte after ESC (0 for stray bytes)
    std::string name;          // what the command is ("sale line", "status byte 1", "stray bytes", ...)
    Bytes args;                // the argument block as received (for 0x09, '?' and 's' with its end)
    Bytes raw;                 // everything received for it, ESC first
    bool accepted = false;     // carried out
    std::string note;          // why it was refused ("" when accepted)
    Bytes answer;              // what the printer answered, before the line's faults
    bool stray = false;        // bytes outside any command
};

// One accepted sale line (0x06).
struct ElzabSaleLine {
    bool negative = false;    // sign '-'
    std::string name;         // 28 bytes as received (code page 852)
    bool discounted = false;  // discount flag '1'
    std::uint32_t quantity = 0;
    int decimals = 0;
    std::string unit;        // 4 bytes as received
    std::int64_t price = 0;  // hundredths
    int slotByte = 0;        // as sent
    int slot = 0;            // the host's slot 1-8 it stands for (5 -> 7, 6 -> 5, 7 -> 6)
    double rate = 0;         // the host's rate of that slot (-1.0 exempt)
    std::int64_t value = 0;  // hundredths
    std::int64_t Signed() const { return negative ? -value : value; }
    std::uint8_t command = 0x06;           // 0x06, 0x05 (name of 40 bytes) or 0x04 (with a description)
    std::vector<std::string> description;  // 0x04: the three lines as received, without their LF
};

// One accepted discount ('R') or markup ('N') line (0x1A).
struct ElzabDiscount {
    bool negative = false;  // sign '-'
    char kind = 'R';
    std::string name;  // 40 bytes as received
    int slotByte = 0;
    std::int64_t amount = 0;  // hundredths
    std::string text;         // 22 bytes as received
    // What it adds to the receipt's total.
    std::int64_t Signed() const { return (kind == 'R') != negative ? -amount : amount; }
};

// One accepted packaging line (0x17).
struct ElzabPackagingLine {
    bool negative = false;
    char kind = 'S';  // 'S' sale, 'Z' return
    int article = 0;
    int quantity = 0;
    std::int64_t price = 0;  // hundredths
};

// One accepted payment line (0x81, 0x82).
struct ElzabPayment {
    std::uint8_t command = 0x81;
    int number = 0;
    std::string name;  // 13 bytes as received (code page 852)
    std::int64_t amount = 0;
};

// One accepted footer line (0x09).
struct ElzabFooterLine {
    char code = '0';
    std::string text;  // as received, without the code and the LF (code page 852, except code 'A')
};

struct ElzabReceipt {
    enum class End { None, Open, Closed, Cancelled };  // None: no receipt yet
    End end = End::None;
    std::vector<ElzabSaleLine> lines;
    std::vector<ElzabPackagingLine> packaging;
    std::optional<std::int64_t> total;  // the last accepted 0x07
    bool endOfLines = false;            // 0x80 came
    std::vector<ElzabFooterLine> footer;
    std::vector<ElzabPayment> payments;
    std::vector<ElzabDiscount> discounts;
    // The sale lines, '-' lines subtracted, discounts subtracted and markups added.
    std::int64_t LinesTotal() const;
    // Mera documents.
    bool invoice = false;                 // opened by 'J' or 'M'
    std::string invoiceNumber;            // the 20 bytes of 'J' or 'M'
    std::uint8_t invoiceFlag = 0;         // the last byte of 'J'
    std::vector<std::string> buyerLines;  // 'L': its lines without LF, the seven empty ones left out
    std::string buyerText;                // 'N': 240 bytes as received
    std::string buyerNip;                 // 'O': 13 bytes as received
    std::string receiptNip;               // 'K': 42 bytes as received
};

// A report the printer printed: its command and, for '(' and ')', the dates as DD.MM.YY.
struct ElzabReport {
    std::uint8_t command = 0;
    std::string from;
    std::string to;
};

// A formatted printout ('s').
struct ElzabPrintout {
    std::string document;            // the two-digit document code
    std::vector<std::string> lines;  // each line: its two-digit code and text, without the LF
};

struct ElzabNameEntry {
    int slot = 0;
    std::string name;  // 28 bytes as received
};

// The printer's clock, naive local time.
struct ElzabClock {
    int year = 2024;  // four digits; the printer shows the last two
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
};

// What the host set on its side of the pseudo-terminal, as the pseudo-terminal holds it: the speed,
// the stop bits and RTS/CTS flow (a pseudo-terminal keeps no parity and always 8 data bits).
struct ElzabHostLine {
    int baud = 0;
    int stopBits = 1;
    bool rtsCts = false;
};

class ElzabSimulator : public RecordedFrames<ElzabFrame> {
public:
    // model: the Elzab model number (FP-600: 0 for types 204 and 228, 1 for 203, 3 for 240; Mera: 3
    // for 259 and 260, 5 for 272 and 273, 6 for 274, 8 for 278 and 283, 7 networked like 8); family:
    // what 0xFF answers (2, 17 or 44). Throws std::invalid_argument for others.
    explicit ElzabSimulator(int model = 0, int family = 17);
    ~ElzabSimulator();
    ElzabSimulator(const ElzabSimulator&) = delete;
    ElzabSimulator& operator=(const ElzabSimulator&) = delete;

    // The host's bytes in, the printer's answer out (possibly empty). Thread-safe.
    Bytes Feed(const Bytes& in);
    // A new connection: a partial command is forgotten, nothing else changes.
    void ResetLine();

    int Model() const;
    int Family() const;
    static bool IsMeraModel(int model);       // 3, 5, 6, 7, 8
    static bool IsNetworkedModel(int model);  // 7, 8
    static bool ServesTcp(int model);         // 6, 7, 8

    // The quiet gap that ends an 'L' block of 14 or 16 lines.
    static constexpr std::chrono::milliseconds kQuietGap{100};
    // kQuietGap while a begun block waits for the gap to end it, else std::nullopt.
    std::optional<std::chrono::milliseconds> QuietGapDue() const;
    // No byte came within the gap: the waiting block ends; the printer's answer (empty when no block
    // was waiting).
    Bytes QuietGapPassed();

    // Serving on a loopback TCP port from a thread of its own (models 6, 7, 8 only; instead of the
    // pseudo-terminal, at most one at a time), on address (first octet most significant) and port
    // (0: any free one); false with the reason in error. wait as for StartOnPty.
    bool StartOnTcp(std::string& error, int port = 0, std::uint32_t address = 0x7F000001, DelayWait wait = {});
    int TcpPort() const;  // 0 when not serving on TCP

    // Serving on a pseudo-terminal of its own from a thread of its own (at most one at a time);
    // false with the reason in error. wait replaces the wait for a reply delay or the quiet gap (see
    // line_server.h); without one they pass on the process's clock (platform/clock.h), so that a test
    // that installs its test clock never sleeps. The host opens PtyPath() as its serial port. While
    // serving, a serial port of this process opened at that path is tapped: HostLineRequests lists
    // what it asked of the line and SetHostCts stands in for the printer's CTS.
    bool StartOnPty(std::string& error, DelayWait wait = {});
    std::string PtyPath() const;
    // Ends serving (also done by the destructor); the pseudo-terminal goes away.
    void StopServing();
    // Whether the serving thread still serves (a dropped line ends it).
    bool Serving() const;
    // The host's line as the pseudo-terminal holds it now (std::nullopt when not serving on one).
    std::optional<ElzabHostLine> HostLine() const;
    // Every line setting a port of this process asked for at PtyPath(), in order (parity and data bits
    // included).
    std::vector<dl::platform::SerialLine> HostLineRequests() const;
    void SetHostCts(bool present);

    // The history keeps the last kFrameHistory commands; they are numbered from 0 in the order
    // received, the numbering going on across ClearFrames.
    // (Frames, ClearFrames, FrameCount, FramesSince and WaitForFrames come with RecordedFrames.)
    static constexpr std::size_t kFrameHistory = 10000;
    // The command bytes of the kept frames, strays left out, e.g. {'!', 0x06, 0x07, '$'}.
    Bytes Commands() const;

    // The receipt in progress or the last one.
    bool ReceiptOpen() const;
    ElzabReceipt LastReceipt() const;
    int ReceiptsClosed() const;
    int ReceiptsCancelled() const;
    std::vector<ElzabReport> Reports() const;
    std::vector<ElzabPrintout> Printouts() const;
    std::vector<ElzabNameEntry> LastNameCheck() const;
    int DrawerOpenings() const;
    int LinesFed() const;
    // 'C' and 't' as last set ("" and 0 until then).
    std::string Register() const;  // two digits
    std::string Cashier() const;   // two characters
    char RoundingPlace() const;
    bool RefusalPending() const;
    // The three header lines (40 bytes each, blanks until '.' sets them) and configuration block 0.
    std::array<std::string, 3> HeaderLines() const;
    std::array<std::uint8_t, 3> ConfigBlock() const;
    void SetConfigBlock(const std::array<std::uint8_t, 3>& block);

    // Settings.
    void SetFamily(int family);  // 2, 17 or 44 (others throw std::invalid_argument)
    // The VAT table in percent: up to six rates (family 2 uses the first four, in whole percent, the
    // fraction dropped); a negative rate is a slot not in use. Default 23, 8, 5, 0, unused, unused.
    void SetVatRates(const std::vector<double>& rates);
    std::vector<double> VatRates() const;
    // The eight rates a host reads from this printer's family and table (-3.0 not in use, -1.0
    // exempt): the slots a sale line 0x06 may use (models 5-8: as MeraHostRates).
    std::array<double, 8> HostRates() const;
    // The eight rates as 0xD1 gives them (slot 7 exempt, slot 8 not in use): the slots of the lines
    // 0x05, 0x04 and 0x1A.
    std::array<double, 8> MeraHostRates() const;
    // 0xF6's first byte (family 44; 46 by default); std::nullopt: 0xF6 is answered NAK.
    void SetModelCode(std::optional<std::uint8_t> code);
    void SetUniqueNumber(const std::string& eleven);  // cut or blank-padded to 11 bytes ("XYZ12345678")
    void SetCounter(int value);                       // kept within 0..65535 (0 at the start)
    int Counter() const;
    void SetClock(const ElzabClock& clock);
    ElzabClock Clock() const;
    void SetStrictAmounts(bool on);

    // Status bits (n = 0..3: the bytes of '[', 'T', 'U', 'V'). Bits set here add to those of the
    // state; the named conditions below also act (the receipt and reports are refused).
    static constexpr std::uint8_t kByte1ReportMissing = 0x08;
    static constexpr std::uint8_t kByte1NameBlocked = 0x20;
    static constexpr std::uint8_t kByte1DisplayMissing = 0x40;
    static constexpr std::uint8_t kByte2PaperOut = 0x02;
    static constexpr std::uint8_t kByte2ReceiptCancelled = 0x10;
    static constexpr std::uint8_t kByte2RefusalPending = 0x80;
    void SetStatusBits(int n, std::uint8_t bits, bool on = true);
    // Status byte n as the printer answers it now.
    std::uint8_t StatusByte(int n) const;
    void SetPaperOut(bool on);
    void SetDisplayMissing(bool on);
    void SetDailyReportMissing(bool on);

    // Misbehaviour. The line's own faults (silence, stray bytes in front of an answer, delay, drop)
    // are set on Line().
    LineFaults& Line();
    // The next times arrivals of this command are refused (NAK when it answers, else a pending
    // refusal); Refuse refuses it until Unrefuse.
    void RefuseNext(std::uint8_t command, int times = 1);
    void Refuse(std::uint8_t command);
    void Unrefuse(std::uint8_t command);
    // The next answer to this command is cut to its first keep bytes (the ACK counting).
    void CutNextAnswer(std::uint8_t command, std::size_t keep);
    // These bytes follow the next answer (a late byte that the host finds waiting before its next
    // command).
    void AppendToNextAnswer(const Bytes& bytes);

private:
    friend struct elzab::CommandRow;
    enum class Lex { Idle, Command, Args, Skip };
    using Handler = std::string (ElzabSimulator::*)(const ElzabFrame& frame, Bytes& data);
    // The commands of the FP-600 family, in one table (a later family adds rows of its own).
    static const std::vector<elzab::CommandRow>& Fp600Commands();
    // The FP-600 commands and those of the Mera models.
    static const std::vector<elzab::CommandRow>& MeraCommands();

    void Take(std::uint8_t byte, Bytes& out);
    void BeginCommand(std::uint8_t command, Bytes& out);
    void TakeArg(std::uint8_t byte, Bytes& out);
    void Finish(Bytes& out);
    void FlushStray();
    void TakeLinesArg(std::uint8_t byte, Bytes& out);
    void TakeDescriptionArg(std::uint8_t byte, Bytes& out);
    void FinishBrokenByEsc(const char* why, std::uint8_t byte, Bytes& out);
    void Record(ElzabFrame&& frame);
    void Emit(Bytes& out, std::uint8_t command, Bytes answer);
    bool TakeRefusal(std::uint8_t command);
    const elzab::CommandRow* Find(std::uint8_t command) const;
    bool NameOk(std::string_view name, std::string& why) const;
    double HostRateOf(int slot) const;  // 1-8

    // Command handlers: "" when carried out, else the reason; data gets a D-shape reply block.
    std::string SaleLine(const ElzabFrame& f, Bytes& data);
    std::string Total(const ElzabFrame& f, Bytes& data);
    std::string FooterLine(const ElzabFrame& f, Bytes& data);
    std::string PackagingLine(const ElzabFrame& f, Bytes& data);
    std::string EndOfLines(const ElzabFrame& f, Bytes& data);
    std::string PaymentLine(const ElzabFrame& f, Bytes& data);
    std::string BeginReceipt(const ElzabFrame& f, Bytes& data);
    std::string EndReceipt(const ElzabFrame& f, Bytes& data);
    std::string CancelReceipt(const ElzabFrame& f, Bytes& data);
    std::string Report(const ElzabFrame& f, Bytes& data);
    std::string PeriodicReport(const ElzabFrame& f, Bytes& data);
    std::string ServiceCommand(const ElzabFrame& f, Bytes& data);
    std::string ReadClock(const ElzabFrame& f, Bytes& data);
    std::string ShiftClock(const ElzabFrame& f, Bytes& data);
    std::string CheckNames(const ElzabFrame& f, Bytes& data);
    std::string RegisterAndCashier(const ElzabFrame& f, Bytes& data);
    std::string FeedPaper(const ElzabFrame& f, Bytes& data);
    std::string OpenDrawer(const ElzabFrame& f, Bytes& data);
    std::string ReadCounter(const ElzabFrame& f, Bytes& data);
    std::string ReadVatPercent(const ElzabFrame& f, Bytes& data);
    std::string ReadVatHundredths(const ElzabFrame& f, Bytes& data);
    std::string ReadUniqueNumber(const ElzabFrame& f, Bytes& data);
    std::string PrintFormatted(const ElzabFrame& f, Bytes& data);
    std::string SetRounding(const ElzabFrame& f, Bytes& data);
    std::string ReadModelCode(const ElzabFrame& f, Bytes& data);
    std::string ReadVersion(const ElzabFrame& f, Bytes& data);
    std::string ReadStatus(const ElzabFrame& f, Bytes& data);
    std::string MeraSaleLine(const ElzabFrame& f, Bytes& data);
    std::string DiscountLine(const ElzabFrame& f, Bytes& data);
    std::string ReadMeraVat(const ElzabFrame& f, Bytes& data);
    std::string DocumentReady(const ElzabFrame& f, Bytes& data);
    std::string HeaderReady(const ElzabFrame& f, Bytes& data);
    std::string OpenInvoice(const ElzabFrame& f, Bytes& data);
    std::string InvoiceBuyerLines(const ElzabFrame& f, Bytes& data);
    std::string InvoiceBuyerText(const ElzabFrame& f, Bytes& data);
    std::string InvoiceBuyerNip(const ElzabFrame& f, Bytes& data);
    std::string ReceiptBuyerNip(const ElzabFrame& f, Bytes& data);
    std::string ProgramHeader(const ElzabFrame& f, Bytes& data);
    std::string ReadHeaderLine(const ElzabFrame& f, Bytes& data);
    std::string ReadConfig(const ElzabFrame& f, Bytes& data);
    std::string WriteConfig(const ElzabFrame& f, Bytes& data);
    // A sale line's fields that differ between its commands; the rest follows from at on.
    struct SaleFields {
        std::uint8_t sign = ' ';
        std::string name;
        std::optional<std::uint8_t> flag;  // none on 0x04
        std::size_t at = 0;                // where the quantity starts
        std::vector<std::string> description;
    };
    std::string AddSaleLine(const ElzabFrame& f, const SaleFields& fields);
    std::string BuyerDataReady() const;

    ElzabClock Now() const;
    bool PaperOut() const;
    std::uint8_t StatusByteLocked(int n) const;
    std::array<double, 8> HostRatesLocked() const;
    std::array<double, 8> HostRatesLocked(bool mera) const;
    double HostRateOf(int slot, bool mera) const;

    int m_model;
    int m_family;
    const std::vector<elzab::CommandRow>* m_table = nullptr;

    // Line state.
    Lex m_lex = Lex::Idle;
    const elzab::CommandRow* m_row = nullptr;  // the command whose arguments are coming
    ElzabFrame m_current;
    std::size_t m_argCount = 0;    // argument bytes taken (more than args holds past the cap)
    bool m_escSeen = false;        // an ESC came in a block that ESC 'Q' ends
    bool m_skipToLf = false;       // an overlong footer line is dropped up to its LF
    std::size_t m_lineCount = 0;   // LF-ended lines taken (0x04, 'L')
    std::size_t m_lineLength = 0;  // bytes of the line being taken
    std::string m_brokenWhy;       // the argument block went wrong: refused when it ends
    Bytes m_stray;
    bool m_refusalPending = false;

    // Printer state.
    bool m_receiptOpen = false;
    ElzabReceipt m_receipt;
    int m_receiptsClosed = 0;
    int m_receiptsCancelled = 0;
    std::vector<ElzabReport> m_reports;
    std::vector<ElzabPrintout> m_printouts;
    std::vector<ElzabNameEntry> m_nameCheck;
    int m_drawer = 0;
    int m_fed = 0;
    std::string m_register;
    std::string m_cashier;
    char m_rounding = 0;
    std::array<int, 6> m_vat{2300, 800, 500, 0, -1, -1};  // hundredths; -1 not in use
    std::optional<std::uint8_t> m_modelCode = 46;
    std::string m_unique = "XYZ12345678";
    int m_counter = 0;
    std::optional<ElzabClock> m_clock;
    long long m_clockShift = 0;  // minutes added by '6'
    bool m_strict = true;
    std::array<std::uint8_t, 4> m_statusBits{};  // set on request
    bool m_paperOut = false;
    bool m_displayMissing = false;
    bool m_reportMissing = false;
    bool m_cancelShown = false;
    std::array<std::string, 3> m_header{std::string(40, ' '), std::string(40, ' '), std::string(40, ' ')};
    std::array<std::uint8_t, 3> m_config{};

    // Misbehaviour.
    LineFaults m_line;
    std::map<std::uint8_t, int> m_refuseNext;
    std::map<std::uint8_t, bool> m_refused;
    std::map<std::uint8_t, std::size_t> m_cut;
    Bytes m_append;

    // Serving on a pseudo-terminal.
    struct Served;
    std::unique_ptr<Served> m_served;
};

// Letters. The printer receives code page 852; these show a field for assertions and the demo. Only
// the 18 Polish letters are converted; other bytes above 0x7F show as "\xNN", control bytes as
// "\n", "\t" or "\xNN".
bool IsCp852PolishLetter(std::uint8_t byte);
std::string Cp852ToUtf8(std::string_view text);
// For writing test input readably: Polish letters of UTF-8 become code page 852, ASCII stays,
// anything else becomes '?'.
std::string Utf8ToCp852(std::string_view text);

// One line describing a frame for people: command, its name, arguments (texts as UTF-8), the answer
// and whether it was accepted.
std::string DescribeFrame(const ElzabFrame& frame);

}  // namespace sim
