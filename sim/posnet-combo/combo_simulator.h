// A Posnet Combo printer behind the stand-in library's frame format, simulated for tests and for
// the demo. It shares only the frame codec with the stand-in; what each request means, and which
// parameters and values it takes, it reads with its own code. It is transport-free: Feed takes the
// bytes the host sent and returns the printer's answers; the pty and TCP adapters (and devsim) move
// them. Its answers pass through its LineFaults (Line()): silence, a slow line and a dropped one.
//
// How the simulated printer behaves (where the host side leaves it open):
// - Every frame is answered with its own number: the opening frame with 0 (or the code set by
//   SetOpeningCode), a request with 0 and its values, or with the code of what was wrong. Bytes that
//   are no frame are skipped; a frame whose body does not decode is answered 0x44000F when its
//   number can be read.
// - A request's parameter text is entries "xx,value" joined by line feeds. Each request takes its
//   own names only (another name, a malformed or repeated entry: 0x440004), needs its mandatory ones
//   (0x440002), and each value must have its syntax: amounts in hundredths as unpadded digits up to
//   4294967295, quantities as unpadded digits with at most four decimals, flags T or F (T or N where
//   the request says so), texts without control bytes within their length (0x440003 for a wrong
//   value, 0x44000A for a long text, 0x440006 for an empty one where a text is required). An unknown
//   request: 0x440001.
// - Pushed values are taken only by the requests that carry texts: "trfvinit" of one request and
//   "trfvbuyer" (na; ad), "trfvfreedata" (tx), "trfvcomment" (nc), "formline" (s1), "ftrinfoset" and
//   "hdrset" (tx). Any bytes, line feeds included, within each one's length; another name or a
//   repeated one 0x440004, a missing one 0x440002, a long one 0x44000A, an empty one 0x440006 where
//   a text is required. No other request takes any (0x440004).
// - The receipt: "trinit" opens it (0x4307F6 while one is open); "trline", "trpack", "trpayment",
//   "trnipset" and "trend" need it (0x4307D5); "trend" with "fe,N" leaves it waiting for footer
//   lines ("trftrln", then "trftrend" closes it; both 0x430810 otherwise), without it closes it.
//   "prncancel" cancels an open receipt (0x430810 when none is open).
// - Sale lines: the slot digit 0-6 names VAT slots 1-7; a slot whose rate is kVatInactive refuses
//   the line (0x430836). Price 0: 0x4307D6; quantity 0: 0x4307D7. A discount ("rd" with "rw" or "rp")
//   must be whole: "rd" and exactly one of the two; a percentage is below 100 % (0x430A29), a value
//   is not 0 (0x4307C0) and a discount leaves more than 0 (0x4307C1). The line's value is price x
//   quantity rounded to the grosz; a voided line ("st,T") subtracts.
// - Payments: the type digits 0, 2-8 (else 0x430A91); amount 0: 0x4307AA; a name only with type 6
//   (0x43080F).
// - "trend": with strict amounts (the default) "to" must be the lines' sum within one grosz a line
//   (0x4307D8), "fp", when sent, the sum of the payments (0x430AF8), and payments, when any were
//   made, must cover "to" plus "op" less "om" (0x430806).
// - "trnipset": at least ten digits, only digits, '-', blanks and capital letters (0x4307EF); once
//   a receipt (0x4303F7).
// - "rtcset" "da,YYYY-MM-DD,HH:MM": a real date and time (0x4307E8), not inside a receipt (0x4307F6).
// - The invoice: "trfvinit" opens it (0x4307F6 while a document is open) in one of two shapes.
//   "nm" and "fn" (and "cc") open one whose number ("trfvnumber") and buyer ("trfvbuyer") follow,
//   each once and before the first sale line, which needs both (0x43080C). "nb", "ni", "pd", "pt"
//   and "ps" with pushed "na" carry the whole start, "sc" and "ss" exactly when "ps,T". A missing
//   entry of the shape: 0x440002; entries of both shapes, or signatures that do not fit "ps":
//   0x43080F. The invoice's parts ("trfvnumber", "trfvbuyer", "trfvfreedata", "trfvcomment") are
//   taken only inside an invoice: 0x4307D5 outside any document, 0x43080C in a receipt. A free-text
//   line is at most 40 bytes; the comment comes once (0x43080C), at most 6 lines (0x43080A) of 56
//   (0x44000A). Sale lines, packaging, "trend" and "prncancel" work as in a receipt; an invoice ended
//   counts in "fn" of "scnt", a receipt in "bn".
// - Reports ("dailyrep", "periodicrepbydates", "periodicrepbynumbers", "cashrep", "cashstaterep",
//   "shiftrep") and cash operations ("cash", "stocash", "packret"), like "trinit", "trfvinit",
//   "rtcset", "formstart" and "dbchkstart", are refused inside a document (0x4307F6), while a form
//   is open (0x43080E) and during an article check (0x43080C). Report dates are real dates
//   ("da" 0x4307E8, "fd" 0x4307FA, "td" 0x4307FB), "fd" not after the clock's day (0x4307FD) nor
//   after "td" (0x430802); report numbers are not 0 (0x4307FF), "fn" not above "tn" (0x430800).
//   A daily report counts in "rd" of "scnt".
// - The cashier: "login" (na, nk, dr) names the cashier, "logout" (na, nk) ends the session.
// - Forms: "formstart" opens form "fn" (0x4309CA while one is open); "formline", "formcmd",
//   "formbarcode" and "formend" are taken only while it is open (0x4309C9) and for its number
//   (0x4309C5). A command is at most 255 (0x4309CB); "ty" comes exactly with command 255 (0x4309C8
//   without it, 0x43080F with another command).
// - The article check: "dbchkstart" opens it (0x43080C while open); "dbchkline" and "dbchkend" need it
//   (0x430810). A line's slot must be in use (0x430836) and its name free of commas (0x430838); a
//   name the printer knows with another slot gives 0x430839, an unknown name is learnt with its slot.
// - "ftrinfoset" and "hdrset": a text of at most 3 lines (0x43080A) of 40 bytes (0x4302CD);
//   "ftrinfoget" gives the footer info back as tx. "papfeed" and "dspcmd" are counted.
// - Values: "vatget" gives the pairs va-vg (rates with two decimals, 100.00 exempt, 101.00 not
//   in use); "rtcget" da; "scnt" rd, hn, bn, fn, nu; "scomm" fs, tz, ts, hr, nu; "sid" nm, vr;
//   "sdev" ds, cp, qe; "sfsk" fs; "sprn" pr; "stot" no; "strns" to (the open document's lines).
//   A test can replace a value or leave it out (ReplaceValue, LeaveOutValue).
// - Money is kept in hundredths; quantities in ten-thousandths. Totals stop at their limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame_history.h"
#include "sim/line_faults.h"
#include "standin/poscombo/combo_frame.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// One frame the printer received and what it answered.
struct ComboFrame {
    char kind = '?';  // 'O' opening, 'R' request, '?' broken
    std::uint32_t number = 0;
    std::string name;    // request name
    std::string params;  // parameter text as received
    std::vector<combo::Pair> pushed;
    std::uint32_t code = 0;  // the code answered (0: carried out)
    std::string note;        // why it was refused, or what was broken
};

struct ComboSaleLine {
    std::string name;
    int slot = 1;               // 1-7
    std::int64_t price = 0;     // hundredths
    std::int64_t quantity = 0;  // ten-thousandths
    std::string quantityText;   // as received
    std::string unit;           // "" when none or empty
    bool voided = false;
    int discountKind = 0;       // 0 none; 1 discount value, 2 discount %, 3 markup value, 4 markup %
    std::int64_t discount = 0;  // hundredths (of money or of a percent)
    std::string description;    // "op", "" when none
    std::int64_t value = 0;     // after the discount, hundredths, never negative
    std::int64_t Signed() const { return voided ? -value : value; }
};

struct ComboPackaging {
    bool returned = false;     // "ne,T"
    bool voided = false;       // "st,T"
    std::int64_t price = 0;    // hundredths
    std::string quantityText;  // "" when not sent
    std::int64_t value = 0;    // "wa", hundredths; -1 when not sent
    std::int64_t amount = 0;   // price x quantity, hundredths
};

struct ComboPayment {
    int type = 0;             // the digit sent
    std::int64_t amount = 0;  // hundredths
    std::string name;         // "" when not sent
};

struct ComboFooterLine {
    int id = 0;
    std::string text;
};

// What an invoice carried besides its lines, as received.
struct ComboInvoice {
    bool compact = false;               // one "trfvinit" carried it all
    std::string initNumber;             // "nm" (opened by parts)
    std::string copy;                   // "cc", "" when not sent
    std::string width;                  // "fn" (opened by parts)
    std::string number;                 // "nb"
    std::string nip;                    // "ni"
    bool buyerGiven = false;            // pushed "na" came ("trfvbuyer" or the one "trfvinit")
    std::string buyer;                  // pushed "na"
    std::string address;                // pushed "ad", "" when not sent
    std::string paymentDate;            // "pd"
    std::string paymentForm;            // "pt"
    bool signatures = false;            // "ps,T"
    std::string signature1;             // "sc"
    std::string signature2;             // "ss"
    std::vector<std::string> freeText;  // pushed "tx" of each "trfvfreedata", in order
    bool commented = false;
    std::string comment;  // pushed "nc"
};

// A receipt or an invoice.
struct ComboReceipt {
    enum class End { None, Open, Footer, Closed, Cancelled };  // Footer: ended, waiting for its footer lines
    End end = End::None;
    std::optional<ComboInvoice> invoice;  // set for an invoice
    std::vector<ComboSaleLine> lines;
    std::vector<ComboPackaging> packaging;
    std::vector<ComboPayment> payments;
    std::string taxNumber;
    std::int64_t total = 0;              // "to"
    std::int64_t packagingCharged = 0;   // "op"
    std::int64_t packagingRefunded = 0;  // "om"
    std::int64_t paid = -1;              // "fp", -1 when not sent
    bool footerAnnounced = false;        // "fe,N"
    std::vector<ComboFooterLine> footer;
    std::int64_t LinesTotal() const;
};

struct ComboClock {
    int year = 2024;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
};

struct ComboReport {
    std::string request;
    std::string from;     // "da" or "fd" or "fn"; "sh" of a shift report
    std::string to;       // "td" or "tn"
    std::string summary;  // "su"; "dr" of a shift report
};

struct ComboCashOperation {
    std::string request;      // "cash", "stocash" or "packret"
    std::int64_t amount = 0;  // "kw", hundredths
    std::string in;           // "wp" ("T" in, "N" out), "" when not sent
};

struct ComboCashier {
    bool loggedIn = false;
    std::string name;    // "na" of the last login or logout
    std::string number;  // "nk"
    int logins = 0;
    int logouts = 0;
};

struct ComboFormEntry {
    enum class Kind { Line, Command, Barcode };
    Kind kind = Kind::Line;
    int id = 0;         // line "fl" or command "cm"
    std::string text;   // a line's pushed "s1", a barcode's "bc"
    std::string extra;  // a line's "sw"/"sh" entries as received ("sw,N|sh,N"), a command's "ty"
};

struct ComboForm {
    int number = 0;  // "fn"
    int header = 0;  // "fh"
    std::vector<ComboFormEntry> entries;
    bool open = false;
    bool ended = false;
};

struct ComboArticleLine {
    int slot = 1;  // 1-7
    std::string name;
    std::uint32_t code = 0;  // what the printer answered
};

struct ComboArticleCheck {
    bool open = false;
    bool ended = false;
    std::string type;  // "ty"
    std::vector<ComboArticleLine> lines;
};

class ComboSimulator {
public:
    ComboSimulator();

    // The host's bytes in, the printer's answers out (possibly empty). Thread-safe.
    Bytes Feed(const Bytes& in);
    // A new connection: a partial frame is forgotten, nothing else changes.
    void ResetLine();

    // The last kFrameHistory frames received, numbered from 0 in order; numbering goes on across
    // ClearFrames.
    static constexpr std::size_t kFrameHistory = 10000;
    std::vector<ComboFrame> Frames() const;
    void ClearFrames();
    std::uint64_t FrameCount() const;
    std::vector<ComboFrame> FramesSince(std::uint64_t& cursor) const;
    // "name params" of every request kept, with the line feeds of params shown as '|'.
    std::vector<std::string> Requests() const;

    // The receipt in progress or the last one.
    ComboReceipt LastReceipt() const;
    int ReceiptsClosed() const;
    int ReceiptsCancelled() const;
    int DrawerOpenings() const;
    std::string FooterBarcode() const;  // "bc" of the last "ftrcfg"
    int InvoicesClosed() const;
    std::vector<ComboReport> Reports() const;  // reports printed, in order
    std::vector<ComboCashOperation> CashOperations() const;
    ComboCashier Cashier() const;
    ComboForm LastForm() const;  // the form open or the last one
    int FormsEnded() const;
    ComboArticleCheck LastArticleCheck() const;
    std::string FooterInfo() const;  // pushed "tx" of the last "ftrinfoset"
    std::string HeaderText() const;  // pushed "tx" of the last "hdrset"
    int LinesFed() const;            // the sum of "papfeed" counts
    int DisplayCommands() const;

    // Settings.
    static constexpr double kVatExempt = 100.0;
    static constexpr double kVatInactive = 101.0;
    // Slots 1-7 in order; missing slots are inactive. Default 23, 8, 5, 0, exempt, inactive, inactive.
    void SetVatRates(const std::vector<double>& rates);
    std::vector<double> VatRates() const;
    // By default the machine's local time; once set (here or by "rtcset") it stands.
    void SetClock(const ComboClock& clock);
    ComboClock Clock() const;
    void SetIdentity(const std::string& model, const std::string& version);
    void SetUniqueNumber(const std::string& number);
    void SetStrictAmounts(bool on);
    // An article the printer knows, with its VAT slot 1-7 (the article check compares against it).
    void SetArticle(const std::string& name, int slot);

    // Misbehaviour. The line's own faults (silence, delay, drop) are set on Line().
    LineFaults& Line();
    // The next times requests of this name are answered with code (not carried out); times < 0:
    // until cleared. Code 0 clears.
    void ScriptCode(const std::string& request, std::uint32_t code, int times = 1);
    // From now on the answers of request give text as the value name (in its place, or after the
    // others when the request gives no such value), or leave that value out. ClearValueScripts
    // undoes both for every request.
    void ReplaceValue(const std::string& request, const std::string& name, const std::string& text);
    void LeaveOutValue(const std::string& request, const std::string& name);
    void ClearValueScripts();
    // The opening frame is answered with this code (0: a ready printer).
    void SetOpeningCode(std::uint32_t code);
    // The next answers come broken: BadStart (no frame start: bytes the host skips), BadBody (a body
    // whose pairs run past its end, number readable), WrongNumber (the number of no request).
    enum class BrokenAnswer { None, BadStart, BadBody, WrongNumber };
    void SetBrokenAnswer(BrokenAnswer kind, int times = 1);

private:
    struct Script {
        std::uint32_t code = 0;
        int times = 0;
    };
    using Params = std::map<std::string, std::string>;
    // The outcome of a request: 0 and its values, or a code and why.
    struct Outcome {
        std::uint32_t code = 0;
        std::string note;
        std::vector<combo::Pair> values;
    };

    void Take(const combo::FrameReader::Result& result, Bytes& out);
    Outcome Execute(const combo::Frame& frame);
    Outcome Dispatch(const std::string& name, const Params& p, const Params& pushed);
    Outcome Refuse(std::uint32_t code, std::string note) const;
    void Answer(Bytes& out, std::uint32_t number, std::uint32_t code, const std::vector<combo::Pair>& values);
    void Record(ComboFrame&& frame);

    Outcome BeginReceipt(const Params& p);
    Outcome SaleLine(const Params& p);
    Outcome Packaging(const Params& p);
    Outcome Payment(const Params& p);
    Outcome EndReceipt(const Params& p);
    Outcome FooterLine(const Params& p);
    Outcome FooterEnd();
    Outcome TaxNumber(const Params& p);
    Outcome Cancel();
    Outcome SetClockRequest(const Params& p);
    ComboClock Now() const;
    bool InReceipt() const;  // a receipt or invoice open or waiting for its footer lines
    // 0 when nothing else is under way (document, form, article check), else the code refusing a
    // request that needs the printer to itself.
    std::uint32_t Busy(std::string& note) const;

    Outcome BeginInvoice(const Params& p, const Params& pushed);
    Outcome InvoicePart(const std::string& name, const Params& p, const Params& pushed);
    Outcome Report(const std::string& name, const Params& p);
    Outcome CashOperation(const std::string& name, const Params& p);
    Outcome CashierSession(const std::string& name, const Params& p);
    Outcome Form(const std::string& name, const Params& p, const Params& pushed);
    Outcome ArticleCheck(const std::string& name, const Params& p);
    Outcome PrintedText(const std::string& name, const Params& pushed);
    void ApplyValueScripts(const std::string& name, std::vector<combo::Pair>& values) const;

    mutable std::mutex m_mutex;
    combo::FrameReader m_reader;
    FrameHistory<ComboFrame> m_frames{kFrameHistory};

    ComboReceipt m_receipt;
    int m_receiptsClosed = 0;
    int m_receiptsCancelled = 0;
    int m_drawer = 0;
    int m_dailyReports = 0;
    int m_invoicesClosed = 0;
    std::vector<ComboReport> m_reports;
    std::vector<ComboCashOperation> m_cash;
    ComboCashier m_cashier;
    ComboForm m_form;
    int m_formsEnded = 0;
    ComboArticleCheck m_check;
    std::map<std::string, int> m_articles;  // name -> slot
    std::string m_footerInfo;
    std::string m_header;
    int m_linesFed = 0;
    int m_display = 0;
    std::string m_barcode;
    std::vector<double> m_vat;
    std::optional<ComboClock> m_clock;
    std::string m_model = "COMBO DF";
    std::string m_version = "1.01";
    std::string m_uniqueNumber = "ABC12345678";
    bool m_strictAmounts = true;

    LineFaults m_line;
    std::map<std::string, Script> m_scripts;
    struct ValueScript {
        std::string request;
        std::string name;
        std::optional<std::string> text;  // none: left out
    };
    std::vector<ValueScript> m_valueScripts;
    std::uint32_t m_openingCode = 0;
    BrokenAnswer m_broken = BrokenAnswer::None;
    int m_brokenTimes = 0;
};

// One line describing a frame for people: number, request, parameters (line feeds as '|'), pushed
// values and the code answered.
std::string DescribeFrame(const ComboFrame& frame);

}  // namespace sim
