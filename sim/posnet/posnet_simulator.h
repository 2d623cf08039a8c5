// A Posnet thermal fiscal printer, simulated for tests and for the demo. It is independent of the
// driver: it decodes the host's bytes with its own code, so that a misreading in the driver cannot
// hide in a shared helper. It is transport-free: Feed takes the bytes the host sent and returns the
// bytes the printer answers; the pty and TCP adapters (and the devsim program) move them. Its answers
// pass through its LineFaults (Line()): silence, garbage, a slow line and a dropped one.
//
// The code is split by concern: the line and its frames (posnet_line.cpp), the receipt
// (posnet_receipt.cpp), the other commands (posnet_service.cpp), the query replies
// (posnet_queries.cpp), what sets the models apart (posnet_models.cpp), the field readers
// (posnet_fields.cpp) and the letters (mazovia_letters.cpp).
//
// How the simulated printer behaves (where the host side leaves it open):
// - Frames are ESC 'P' parameters mnemonic data [check] ESC '\'. A frame is carried out only when the
//   check byte is present exactly where the model's rule wants it and is right; otherwise, and for
//   an unknown mnemonic, a malformed field or a command the state does not allow, it is refused.
// - ENQ (0x05) answers 0x60 | 0x04 when the last command was accepted | 0x08 while a receipt is open.
//   Before the first command the last command counts as accepted. A refused query, a broken frame
//   (ESC inside a frame not followed by '\') and an overlong one also count as refused commands.
// - DLE (0x10) answers 0x70 | 0x04 on-line | 0x02 out of paper | 0x01 mechanism error.
// - ENQ and DLE are answered also in the middle of a frame (the frame goes on); CAN (0x18) drops a
//   partial frame and nothing else: an open receipt stays open (the host cancels it with "$e" 0
//   right after CAN, which would otherwise meet no receipt). CAN is not answered.
// - Bytes outside a frame other than ENQ, DLE, CAN and ESC 'P' are ignored.
// - An off-line printer, one without paper or with a mechanism error refuses every command
//   (queries are still answered).
// - A silent printer (a silent line) still carries out what it receives but sends nothing back, as
//   with a broken return line.
// - The receipt: "$h" opens it (refused while one is open or while a name check "#b" runs); "$l",
//   "$d" 6/7/10/11, "$e", "$x" and "$y" need it; "$e" 0 cancels it, "$e" 1, "$x" and "$y" close it.
//   At most kMaxReceiptLines sale lines and as many packaging entries fit into one receipt.
// - Inside a receipt the printer still takes what prints nothing of its own and leaves the fiscal
//   memory and the clock alone: the queries ("#s"/"#u", "#v", "#c"), "#e" (the mode, which the host
//   sends before every status read, also between the jobs of an open receipt), "#l" (a setting) and
//   "$d" 1-5 (drawer, service codes). It refuses what a fiscal printer cannot do in the middle of a
//   receipt: the reports ("#r", "#t", "#o"), cash in and out ("#i", "#d", "#z"), cashier login and
//   logout and the shift report ("#p", "#q", "#k"), the printouts of their own ("#w", "#f"), the name
//   check "#b" and setting the clock "$c".
// - Fields are checked as the host is meant to build them (line numbers, names up to 40 bytes, rate
//   letters of the model, amounts with two decimals, the flags of the extended closes against their
//   amounts). Models 18 and 23 refuse cash above 0 but below the total. "#w" is unknown to models 9
//   and 15. Each model answers only its own status query ("#u" "0" on model 5, "#s" with "7", "0",
//   "" or "1" on the older models, "#s" "23" on models 8, 10, 11, 13, 14 and 16-23).
// - Sale lines ("$l"): the line number has three digits, 000-255; line 0 is a cancelling line (a
//   voided line, or the deposit refund of models 4 and 12), which LinesTotal and the day's totals
//   subtract. The quantity text is exact: a whole number for an integral quantity, else one to four
//   decimals without trailing zeros (but "2.0" for an almost integral one); on the unit models (1, 9,
//   13-23) the unit part always follows ("2. szt", "2.0 szt" with the quantity-format flag,
//   "2.5 kg", "2. " without a unit), on the others nothing. A fixed-width line has a 40-byte name and
//   the quantity right-aligned in exactly 16 bytes (a longer text cut to its first 16); otherwise the
//   quantity field has no padding and no length limit of its own. The packaging line has the letter
//   'P', the name "1", the quantity "1" (also on the unit models), no discount, and the line number
//   "0" or 001-255.
// - "$d" 2 and 5 carry one printable text (possibly empty) as their whole data, without a CR.
// - VAT rates: the status reply lists the rates of SetVatRates as they are; by default, per model,
//   only the slots in use, since only models 5, 6 and 7 read 99.99 as a slot not in use (there the
//   unused slots E and F are listed as 99.99). A sale line is taken at the slots the host can select
//   from that reply: a listed slot unless it is listed as 99.99, the seventh slot (G or Z) when it is
//   not listed (the host takes it as the exempt slot), and on models 4 and 12 slots E and F whatever
//   is listed but never the seventh (the host fixes those three there).
// - Strict amounts (the default): a sale line's value must be what a rounded line can give: price
//   and quantity stand for exact values within half a grosz and half a ten-thousandth, and the
//   value for their product within half a grosz, so
//     (price - 0.005) x (quantity - 0.00005) - 0.005 <= value <= (price + 0.005) x (quantity + 0.00005) + 0.005
//   (7 x 14.29 may have the value 100.00: the host sends the price after a discount, rounded). A
//   close's total must be the lines' sum when no discount or markup is involved, and the rest of the
//   "$y" close must be total + deposit - deposit refund - the amounts of the forms 1, 2 and 3 (within
//   one grosz, the host computing it in floating point).
// - The newer command set (models 8-11 and 13-23; see NewerRules in posnet_models.h for which model
//   takes what):
//   - "#s" "23" is answered "2#X", the status part, the n rates, the receipt counter, n day's totals
//     (one per listed rate), the last total and the serial number: 2n + 3 '/'-fields after the
//     status part, from which the host reads (fields - 4) / 2 + 1 = n rates and, after the counter,
//     (separators - 1) = n amounts. Rates are listed with the model's markers: 101 (and 99.99 on
//     models 10, 11, 17 and 19-22) for a slot not in use, 100 (and 98.99 there) for the exempt slot;
//     by default A-D at 23, 8, 5 and 0 %, E and F not in use, the seventh exempt. An unlisted slot is
//     not in use, but for the seventh on models 16, 18 and 23. Models 9 and 15 keep "#s" "7" and the
//     older layout, which both hosts read; there E and F always sell (the newer host fixes them as
//     exempt and 0 %).
//   - "$y": the second data field is empty, or on model 23 "NIP:" and the buyer's tax number. Each
//     deposit kind adds two marker fields: "1" "1", or "" "1" as the older close writes them (the
//     newer close's "two fields 1" is read as two fields holding "1"; both are taken). On the models
//     that may send the host's payment list (13, 16-23) the forms are numbered 0-7 in any order, up to
//     10 of them, amounts of 0 allowed, and the rest is not checked (the host computes it from
//     amounts the frame does not carry); elsewhere forms 1-5 in ascending order as before.
//   - "$h" with "1;0;1;0;0;0;0;0;0;" and a last "0" or "1" opens an invoice (models 16-22): buyer name
//     (15), three address lines (40), tax number (20), two 16- and 20-byte texts, two extra texts
//     (26), "" or "#" + buyer name + "#", and on models 20-22 the address once more as one field (256,
//     the only field that may hold LF). "$e" "1;00;3|0;0;0;1;0;1;1|2;2" closes it: three blanks, the
//     three footer lines when ";3", an empty field, the two invoice texts (empty with ";2;2"), then
//     paid, total and 0.00. An invoice also closes with "$e" "1;00" or "$y"; the invoice close
//     needs an invoice.
//   - "$z" "100;1" (models 17-22, in a receipt): the buyer's tax number, 1-13 bytes, CR.
//   - "$r" "6;0" or "6;1" (model 16): a print option, kept.
//   - "$w" (outside a receipt): "0;n;0" opens printout 23 or 42, "1;n;0" closes it (";0" more on
//     models 14 and 16); a line is "n;c;0" with the code digit c, on model 16 "n;code" (code 0-255,
//     ";1" more with 254); its data is empty or one or two printable fields, each ended by CR.
//   - "$d" 6, 7, 10 and 11 on models 13 and 14 may carry the packaging number (0001-9999) and the
//     quantity, each ended by CR, without ";1".
//   - "$l" with a description (models 16 and 18-22): "nnn;k;c;d" for a discount kind k 1-4 and code c
//     (0-9 or 16), "nnn;0;0;d" otherwise; the data is the line's, the discount for k 1-4 followed by
//     the extra text (at most 40) and CR, on model 16 "0.00/" for k 0, then the description (at most
//     25 bytes on model 16, 160 elsewhere; CR, LF and TAB already blanks) and CR; d is "1" exactly
//     when the description is not empty. The name may have 60 bytes on models 19, 20 and 22; model
//     16 writes the seventh slot as G here.
// - Running totals stop at the largest value instead of wrapping.
// - Money is kept in hundredths; quantities in ten-thousandths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/frame_history.h"
#include "sim/line_faults.h"

namespace sim {

namespace posnet {
struct ModelRules;
}

using Bytes = std::vector<std::uint8_t>;

// One frame the printer received.
struct PosnetFrame {
    std::string parameters;  // "0", "1;00", ... ("" when none)
    std::string mnemonic;    // "$h", "#s", ... ("" when the frame holds none)
    std::string data;        // the bytes between the mnemonic and the check (or the end)
    bool hasCheck = false;   // two hexadecimal digits were present
    bool checkOk = false;    // they matched
    Bytes raw;               // the whole frame, ESC 'P' .. ESC '\'
    bool accepted = false;   // the printer carried it out (what the next ENQ reports)
    std::string note;        // why it was refused ("" when accepted)
};

// One accepted "$l" line.
struct PosnetSaleLine {
    int number = 0;               // the line number of the parameters
    std::string name;             // as received (Mazovia)
    std::string quantityText;     // the quantity field without its padding ("2. szt")
    std::int64_t quantity = 0;    // ten-thousandths (2.5 -> 25000)
    std::string unit;             // "" when none
    char rate = 'A';              // 'A'-'G', 'Z', or 'P' for a packaging line
    std::int64_t price = 0;       // hundredths
    std::int64_t value = 0;       // hundredths
    int discountKind = 0;         // 0 none; 1 discount amount, 2 discount %, 3 markup amount, 4 markup %
    std::int64_t discount = 0;    // hundredths of money or of a percent, as sent (sign kept)
    std::string data;             // the frame's data as received
    bool cancelling = false;      // line number 0: a voided line or the deposit refund; it subtracts
    bool described = false;       // sent in the layout with a description
    std::string description;      // as received (Mazovia)
    std::string extra;            // the extra text of a discounted line with a description
    std::int64_t Net() const;     // the value after its discount or markup, hundredths
    std::int64_t Signed() const;  // Net(), negated for a cancelling line: what the line adds to the receipt
};

// One accepted returnable-packaging entry ("$d" with 6, 7, 10 or 11).
struct PosnetPackaging {
    int code = 6;             // 6 issue, 7 issue taken back, 10 return, 11 return taken back
    int number = 0;           // packaging number, 0 when not sent
    std::string quantity;     // "" when not sent
    std::int64_t amount = 0;  // hundredths
};

struct PosnetPayment {
    int form = 0;             // 0 cash; 1-5 the forms of the extended closes
    std::string name;         // as received (Mazovia); "" for cash
    std::int64_t amount = 0;  // hundredths
};

// The receipt in progress, or the last one.
struct PosnetReceipt {
    enum class End { None, Open, Closed, Cancelled };  // None: no receipt yet
    End end = End::None;
    std::string closedBy;             // "$e", "$x" or "$y" when closed
    std::vector<std::string> header;  // the lines of "$h"
    std::vector<PosnetSaleLine> lines;
    std::vector<PosnetPackaging> packaging;
    std::vector<std::string> footer;        // the footer lines of the close
    std::vector<std::string> formNames;     // "$x": the three form names as sent
    std::string taxNumber;                  // "$y"
    std::int64_t total = 0;                 // as sent by the close
    std::int64_t paid = 0;                  // cash tendered
    std::int64_t rest = 0;                  // "$y"
    int discountKind = 0;                   // whole receipt: 0 none, 1 discount %, 2 markup %
    std::int64_t discountPercent = 0;       // hundredths of a percent
    std::int64_t deposit = 0;               // "$x", "$y"
    std::int64_t depositReturn = 0;         // "$x", "$y"
    std::int64_t extra = 0;                 // "$x", "$y"
    std::vector<PosnetPayment> payments;    // cash first (when non-zero), then the forms
    std::string closeTaxField;              // "$y": the second data field ("NIP:..." on model 23)
    std::string taxCommand;                 // "$z": the buyer's tax number
    bool invoice = false;                   // opened by the invoice "$h"
    std::vector<std::string> buyer;         // the invoice opening's data fields
    std::vector<std::string> invoiceTexts;  // the invoice close's two texts
    std::int64_t LinesTotal() const;        // the sum of Signed() of the lines (cancelling lines subtract)
};

// A formatted printout ("$w").
struct PosnetPrintout {
    int number = 0;  // 23 or 42
    struct Line {
        int code = 0;
        std::string data;  // as received
    };
    std::vector<Line> lines;
    bool closed = false;
};

// The printer's clock.
struct PosnetClock {
    int year = 2024;  // four digits
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class PosnetSimulator {
public:
    // model: the Posnet model number 1-23 the printer behaves as (check-presence rule, replies).
    // Throws std::invalid_argument for any other number.
    explicit PosnetSimulator(int model);

    // The host's bytes in, the printer's answer out (possibly empty). Bytes of an incomplete frame
    // are kept until the rest arrives. Thread-safe.
    Bytes Feed(const Bytes& in);
    // The line was dropped (new connection): a partial frame is forgotten, nothing else changes.
    void ResetLine();

    int Model() const;

    // The history of received frames keeps the last kFrameHistory of them; frames are numbered from 0
    // in the order received, and the numbering goes on across ClearFrames.
    static constexpr std::size_t kFrameHistory = 10000;
    // Every frame still kept, in order.
    std::vector<PosnetFrame> Frames() const;
    // Forgets the kept frames (the numbering goes on).
    void ClearFrames();
    // The number the next frame will get: how many frames were received so far.
    std::uint64_t FrameCount() const;
    // The kept frames numbered cursor and later, in order; cursor is moved to FrameCount(). Frames that
    // left the history before they were asked for are skipped: cursor then grows by more than the
    // number returned.
    std::vector<PosnetFrame> FramesSince(std::uint64_t& cursor) const;
    // What the next ENQ reports in bit 2.
    bool LastCommandAccepted() const;
    // The receipt in progress or last closed.
    bool ReceiptOpen() const;
    int ReceiptsClosed() const;
    int ReceiptsCancelled() const;
    std::vector<std::string> ReceiptLines() const;  // the data of every accepted sale line of the current/last receipt
    PosnetReceipt LastReceipt() const;
    // The printout in progress or last closed (number 0 when none yet); the "$r" option (1 at first).
    PosnetPrintout LastPrintout() const;
    int PrintOption() const;

    // Misbehaviour on request. The line's own faults (silence, garbage, delay, drop) are set on Line();
    // what only this protocol can get wrong is set here.
    LineFaults& Line();
    void SetSilent(bool silent);               // Line().SetSilent: nothing is answered at all
    void Refuse(const std::string& mnemonic);  // commands with this mnemonic are not accepted (ENQ bit 2 clear)
    void Unrefuse(const std::string& mnemonic);
    enum class BrokenReply { None, BadStart, NoEscape, BadEnd };
    // Query replies come back broken this way: BadStart ESC 'Q' instead of ESC 'P'; NoEscape ESC 'P'
    // and 600 body bytes without any ESC (nothing ends the frame); BadEnd ESC 'P' body ESC '/'.
    void SetBrokenReply(BrokenReply kind);
    void SetPaperOut(bool on);        // DLE bit 1
    void SetMechanismError(bool on);  // DLE bit 0
    void SetOffline(bool on);         // DLE bit 2 clear
    // Answer ENQ or DLE with this byte whatever the state (std::nullopt: the normal answer).
    void SetEnqAnswer(std::optional<std::uint8_t> byte);
    void SetDleAnswer(std::optional<std::uint8_t> byte);

    // Query replies. A canned body (echo included) is sent instead of the printer's own reply to
    // that mnemonic, as long as the frame is accepted; std::nullopt goes back to the own reply. A
    // command given a canned body sends it as a reply frame after it was carried out.
    void SetQueryReply(const std::string& mnemonic, std::optional<std::string> body);
    // VAT rates of the slots A, B, ... in percent, as the status reply lists them (kVatUnused for a
    // slot not in use; only models 5, 6 and 7 let the host read it so: elsewhere leave unused slots
    // off the end of the list). Which slots take sale lines: see the notes at the top. Each rate is
    // kept within +-999.99. At most 8 are kept, deliberately more than any model's reply carries (6,
    // or 7 on models 3, 4, 9, 15, 16, 18 and 23): a longer list is a fault to show, a reply the host
    // must refuse.
    static constexpr double kVatUnused = 99.99;
    void SetVatRates(const std::vector<double>& rates);
    std::vector<double> VatRates() const;
    // The clock: by default the local time of the machine; once set (here or by "$c") it stands.
    void SetClock(const PosnetClock& clock);
    PosnetClock Clock() const;
    // The arithmetic checks of the notes at the top (line value, close total, "$y" rest); on by
    // default.
    void SetStrictAmounts(bool on);

    // The totals of the day (hundredths): slots A-G, then packaging lines ('P'). The status reply
    // gives one amount for each rate it lists, then one for all the rest.
    std::vector<std::int64_t> DailyTotals() const;

    // Sale lines, and packaging entries, that one receipt takes at most.
    static constexpr std::size_t kMaxReceiptLines = 1000;

private:
    enum class Lex { Idle, Escape, Frame, FrameEscape };
    struct NameCheck {
        bool open = false;
        std::uint64_t names = 0;  // entries checked
    };

    void Take(std::uint8_t byte, Bytes& out);
    void EndFrame(Bytes& out);
    // A frame that cannot be carried out (too long, broken): recorded with the reason, refused.
    void RefuseBrokenFrame(const char* why);
    void Answer(Bytes& out, const Bytes& bytes);
    std::uint8_t EnqByte() const;
    std::uint8_t DleByte() const;
    bool CheckExpected(std::string_view mnemonic, std::string_view parameters) const;
    bool IsQuery(std::string_view mnemonic) const;
    bool Ready() const;  // on-line, paper, no mechanism error
    void Record(PosnetFrame&& frame);
    bool SlotInUse(int slot) const;  // a sale line may use this slot (0-6)

    // Each handler returns "" when it carried the frame out, else the reason for refusing it.
    std::string Execute(const PosnetFrame& frame, Bytes& out);
    std::string Query(const PosnetFrame& frame, Bytes& out);
    std::string BeginReceipt(const PosnetFrame& frame);
    std::string SaleLine(const PosnetFrame& frame);
    std::string DCommand(const PosnetFrame& frame);
    std::string EndReceipt(const PosnetFrame& frame);
    std::string CloseDiscount(const PosnetFrame& frame);
    std::string ClosePayments(const PosnetFrame& frame);
    std::string FinishClose(const std::string& mnemonic);
    std::string ServiceCommand(const PosnetFrame& frame);
    std::string NameCheckCommand(const PosnetFrame& frame);
    std::string SetClockCommand(const PosnetFrame& frame);
    std::string BeginInvoice(const PosnetFrame& frame);
    std::string CloseInvoice(const PosnetFrame& frame);
    std::string TaxNumberCommand(const PosnetFrame& frame);
    std::string PrintOptionCommand(const PosnetFrame& frame);
    std::string PrintoutCommand(const PosnetFrame& frame);

    std::string StatusBody() const;
    std::string VersionBody() const;
    std::string ClockBody() const;
    Bytes ReplyFrame(const std::string& body) const;
    PosnetClock Now() const;
    int RateSlot(char letter) const;                 // -1 when the letter is no rate of this model
    int LineSlot(const PosnetSaleLine& line) const;  // RateSlot, and G on model 16's described lines

    mutable std::mutex m_mutex;
    int m_model;
    const posnet::ModelRules* m_rules = nullptr;

    // Line state.
    Lex m_lex = Lex::Idle;
    Bytes m_frame;  // ESC 'P' and the bytes so far
    bool m_lastAccepted = true;

    // Recorded traffic: the last kFrameHistory frames.
    FrameHistory<PosnetFrame> m_frames{kFrameHistory};

    // Printer state.
    bool m_receiptOpen = false;
    PosnetReceipt m_receipt;
    int m_receiptsClosed = 0;
    int m_receiptsCancelled = 0;
    std::vector<std::int64_t> m_dailyTotals;  // per slot A-G, then packaging
    std::int64_t m_lastTotal = 0;
    NameCheck m_nameCheck;
    std::vector<double> m_vatRates;
    std::optional<PosnetClock> m_clock;
    std::string m_serialNumber = "ABC12345678";
    PosnetPrintout m_printout;
    bool m_printoutOpen = false;
    int m_printOption = 1;

    // Misbehaviour.
    LineFaults m_line;
    std::set<std::string> m_refused;
    BrokenReply m_broken = BrokenReply::None;
    bool m_paperOut = false;
    bool m_mechanismError = false;
    bool m_offline = false;
    std::optional<std::uint8_t> m_enqAnswer;
    std::optional<std::uint8_t> m_dleAnswer;
    std::map<std::string, std::string> m_cannedReplies;
    bool m_strictAmounts = true;
};

// Letters. The printer receives Mazovia; these show a field for assertions and for the demo. Only the
// 18 Polish letters are converted. MazoviaToCp1250 passes every other byte unchanged; MazoviaToUtf8
// shows other bytes above 0x7F as "\xNN" and control bytes as "\r", "\n", "\t" or "\xNN".
std::string MazoviaToCp1250(std::string_view text);
std::string MazoviaToUtf8(std::string_view text);
// For writing test input readably: Polish letters of UTF-8 text become Mazovia bytes, ASCII stays,
// anything else becomes '?'.
std::string Utf8ToMazovia(std::string_view text);

// One line describing a frame for people: mnemonic, parameters, data (letters as UTF-8, CR as the
// return symbol U+23CE), the check and whether it was accepted.
std::string DescribeFrame(const PosnetFrame& frame);

// The check byte of a frame body (parameters, mnemonic and data): 0xFF XOR every byte.
std::uint8_t PosnetCheck(std::string_view body);

}  // namespace sim
