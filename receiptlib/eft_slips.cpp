/*
 * Prints card-terminal (EFT) transaction and reversal slips as sequences of printer form lines.
 * MakeCtx reads the arguments and the session once into a Ctx, which also picks one of three slip
 * forms (Wide, Narrow, Older) from the printer's model, family, edition and firmware. The slip is
 * laid out as tables of Row entries, each tied to a set of forms, a condition and a line code;
 * Send walks a table in order and emits either an empty line or a formatted text line. The Older
 * form takes its own blocks and may add an AID/TC receipt. The newer forms add cash back, DCC,
 * result, verification, footer and the provider's DCC notice.
 */
#include "receiptlib/eft_slips.h"

#include <initializer_list>

#include "receiptlib/call_log.h"
#include "receiptlib/card_slips.h"
#include "receiptlib/documents.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"
#include "receiptlib/text_table.h"

namespace quorra {

namespace {

// Set as the session's last error and logged when cash back is asked for on the Older form;
// nothing is printed then.
constexpr long kCodeOlderFormCashBack = 769;
// kRaw goes in the width column of rows that have no text, or whose text is already built to its
// columns here; such rows carry align 0.
constexpr int kLeft = 0, kRight = 1, kCentre = 2, kRaw = -1;

// The forms a row belongs to.
constexpr unsigned kW = 1, kN = 2, kO = 4, kNew = kW | kN, kAll = kW | kN | kO;

// What the rows read: the arguments and what the slip derives from them once.
struct Ctx {
    // A reference: a Ctx must not outlive the QvEftArgs it was made from. The reversal keeps its
    // edited copy alive for the whole call.
    const QvEftArgs& a;
    // Fixed by SessionForm at construction; it selects which rows of each table apply.
    QvSlipForm form;
    bool reversal = false;
    std::string tid, mid, ctls, ctlsAmount, iko, panSeq;
    // Stays 2 unless the key list holds DCCDECIMALPOINT as a single digit 0 to 6.
    int dccDecimals = 2;
    bool dcc = false;
    // Both are set from the session's model and sub-model, not from the arguments.
    bool model50 = false, model50Low = false;  // model 50, and with a sub-code below 16

    // t(i) runs the argument text through QvHostText, capped at 512 unless a narrower width is
    // given.
    long n(int i) const { return a.n[i]; }
    std::string t(int i, std::size_t width = 512) const { return QvHostText(a.t[i], width); }
    long result() const { return a.n[2]; }
    long type() const { return a.n[3]; }
    long verification() const { return a.n[5]; }
    long scheme() const { return a.n[28]; }
    long provider() const { return a.n[29]; }
    // Only result 1 counts as approved. Results 2 and 6 are the declined and retained cases, and 3
    // and 4 have their own texts.
    bool approved() const { return result() == 1; }
    // A plain membership test. Several verification values fall in more than one set, so one slip
    // can print both PIN and signature lines.
    bool verifiedBy(std::initializer_list<long> set) const {
        for (const long v : set)
            if (verification() == v) return true;
        return false;
    }
};

using Cond = bool (*)(const Ctx&);
using Text = std::string (*)(const Ctx&);

// One line of a block: sent when the forms hold the slip's form and the condition holds; a missing
// text is an empty line; the text is placed in the width as the form lines place it.
struct Row {
    // Bit set of kW, kN and kO; a row applies when it shares a bit with Mask(form).
    unsigned forms;
    // Always called by Send, so every row must have a condition; Always is used for unconditional
    // rows.
    Cond when;
    // Two-character form line code, passed as is to the form functions.
    const char* code;
    // Null means Send emits an empty form line under the code.
    Text text;
    // Passed to QvFormLine with the text; kRaw here marks text composed by its own function.
    int width;
    int align;
};

// The text helpers below build the ready-made column layouts the rows print.
std::string Num(long n) { return std::to_string(n); }
// Formats an amount given in hundredths with two decimals after a fixed PLN prefix.
std::string Pln(long hundredths) { return "PLN " + QvAmountText(hundredths, 2, 2); }
// Converts the UTF-8 literals to the 852 code page before printing.
std::string P(const char* utf8) { return Utf8To852(utf8); }
// A zero marker prints as '-'; any other value is taken as a character code, so 65 gives 'A'.
char Marker(long c) { return c == 0 ? '-' : static_cast<char>(c); }

bool Always(const Ctx&) { return true; }
bool Dcc(const Ctx& c) { return c.dcc; }
bool NotDcc(const Ctx& c) { return !c.dcc; }
// Approved, declined or retained: the results for which identifiers and sale numbers are printed.
bool HeldResult(const Ctx& c) { return c.result() == 1 || c.result() == 2 || c.result() == 6; }
bool Approved(const Ctx& c) { return c.approved(); }
// A reversal carries no expiry: its card lines go by the card number alone.
bool CardGiven(const Ctx& c) { return c.a.t[18] && (c.reversal || c.a.t[19]) && !c.t(18).empty(); }

// The card name with the bracketed markers (after the code text when there is one).
std::string CardLine(const Ctx& c) {
    // Seven characters with no code text, for example " (-)(-)". With code text 1234 it becomes
    // "Kod:1234 (-)(-)", fifteen characters.
    std::string marks = " (" + std::string(1, Marker(c.n(17))) + ")(" + std::string(1, Marker(c.n(30))) + ")";
    if (const std::string code = c.t(16); !code.empty()) marks = "Kod:" + code + marks;
    // The card name is padded so the markers end at column 32. With seven marker characters the
    // name gets 25 columns; markers of 32 or more get no padding.
    const std::size_t room = marks.size() < 32 ? 32 - marks.size() : 0;
    return QvPadRight(c.t(15), room) + marks;
}
// The card number is cut and padded to 20 columns, followed by the expiry right-aligned in 8.
std::string CardNumberLine(const Ctx& c) { return QvPadRight(c.t(18, 20), 20) + QvExpiryText(c.t(19)); }
std::string IdentifiersLine(const Ctx& c) {
    // The MID is cut to 18 and the TID line is padded to 29 minus its length. A 10-character MID
    // thus starts at column 19 and ends at 29.
    const std::string mid = QvCut(c.mid, 18);
    return QvPadRight(" " + QvCut(c.tid, 11), 29 - mid.size()) + mid;
}
// The S and P numbers of the older form (and of the narrow one): "S:" left, "P:" to column 32.
std::string SaleNumbersLine(const Ctx& c) {
    // A negative number means none: its half of the line is left empty.
    const std::string s = c.n(11) >= 0 ? "S: " + Num(c.n(11)) : "";
    const std::string p = c.n(10) >= 0 ? "P: " + Num(c.n(10)) : "";
    // The S part takes the first 19 columns and the P part the last 13, 32 in all.
    return QvComposite("0         " + s, 19, p, 13);
}
// Gives, for example, "ABC (7)" for text ABC and number 7.
std::string Reference(const Ctx& c) { return c.t(31) + " (" + Num(c.n(32)) + ")"; }
std::string DccAmount(const Ctx& c) {
    // Uses the DCC decimals from the key list, not the PLN two.
    const std::string a = QvAmountText(c.n(22), c.dccDecimals, c.dccDecimals);
    const std::string currency = c.t(25);
    // The currency is padded so the amount ends at column 38; an amount of 38 or more characters
    // gets no padding.
    return QvPadRight(currency, a.size() < 38 ? 38 - a.size() : 0) + a;
}

// The rows' condition helpers for the result texts.
bool ResultDeclinedOrRetained(const Ctx& c) { return c.result() == 2 || c.result() == 6; }
// Only for declined or retained results; both the response text and the response code lines can
// print on one slip.
bool ResponseText(const Ctx& c) { return ResultDeclinedOrRetained(c) && !c.t(34).empty(); }
bool ResponseCode(const Ctx& c) { return ResultDeclinedOrRetained(c) && c.n(33) >= 1; }
std::string ResponseCodeText(const Ctx& c) { return "Kod odpowiedzi: " + Num(c.n(33)); }
// Results below 1, above 6, or exactly 5 fall to the print-error text; 1, 2, 3, 4 and 6 each have
// their own row.
bool OtherResult(const Ctx& c) { return c.result() < 1 || c.result() > 6 || c.result() == 5; }

// Needs a held result and at least one of TID and MID, whether taken from the key list or from the
// plain arguments.
bool Identified(const Ctx& c) { return HeldResult(c) && !(c.tid.empty() && c.mid.empty()); }
// A value below zero marks a number as absent; one present number is enough.
bool SaleNumbers(const Ctx& c) { return HeldResult(c) && (c.n(10) >= 0 || c.n(11) >= 0); }
// The merchant copy line and the signature rows both depend on this value being 1.
bool MerchantCopy(const Ctx& c) { return c.n(4) == 1; }
bool Iko(const Ctx& c) { return !c.iko.empty(); }

// The header: heading, numbers, identifiers, the copy line, the mobile-payment reference.
const Row kHeader[] = {
    {kAll, Always, "05", [](const Ctx& c) { return c.t(6, 22); }, 22, kRight},
    {kAll, Always, "06", nullptr, kRaw, 0},
    {kAll, [](const Ctx& c) { return c.n(9) >= 0; }, "07",
     [](const Ctx& c) { return QvComposite(" " + Num(c.n(9)), 13, Num(c.n(12)), 4); }, kRaw, 0},
    {kAll, [](const Ctx& c) { return c.n(13) > 0; }, "08",
     [](const Ctx& c) { return QvComposite("    " + Num(c.n(13)), 16, Num(c.n(12)), 4); }, kRaw, 0},
    {kW, Identified, "11", IdentifiersLine, kRaw, 0},
    {kN | kO, Identified, "09", IdentifiersLine, kRaw, 0},
    {kW, SaleNumbers, "0A",
     [](const Ctx& c) {
         // The P number follows two spaces in an 8-column field and the S number is right-aligned
         // in 20, 28 columns in all.
         return QvPadRight(c.n(10) >= 0 ? "  " + Num(c.n(10)) : "", 8) +
                QvRightAlign(c.n(11) >= 0 ? Num(c.n(11)) : "", 20);
     },
     kRaw, 0},
    {kN, SaleNumbers, "0B", SaleNumbersLine, 32, kLeft},
    {kO, SaleNumbers, "10", SaleNumbersLine, 32, kLeft},
    {kNew, MerchantCopy, "0C", [](const Ctx& c) { return c.t(14, 31); }, 31, kLeft},
    {kO, MerchantCopy, "11", [](const Ctx& c) { return c.t(14, 31); }, 31, kLeft},
    {kW, Iko, "41", [](const Ctx&) { return P("Płatność IKO:"); }, 39, kCentre},
    {kW, Iko, "45", [](const Ctx& c) { return c.iko; }, 39, kCentre},
    {kN, Iko, "2F", [](const Ctx&) { return P("Płatność IKO:"); }, 33, kCentre},
    {kN, Iko, "45", [](const Ctx& c) { return c.iko; }, 32, kCentre},
    {kNew, Always, "0D", nullptr, kRaw, 0},
    {kO, Always, "12", nullptr, kRaw, 0},
};

// A reversal never qualifies, and it also zeroes the scheme before MakeCtx, so both guards exclude
// it.
bool Contactless(const Ctx& c) { return !c.reversal && c.scheme() == 1 && c.ctls == "1"; }

// The card, its sequence number and the scheme's contactless mark, the reference and the amount.
const Row kCard[] = {
    {kNew, CardGiven, "0E", CardLine, kRaw, 0},
    {kNew, CardGiven, "0F", CardNumberLine, kRaw, 0},
    {kO, CardGiven, "13", CardLine, kRaw, 0},
    {kO, CardGiven, "14", CardNumberLine, kRaw, 0},
    {kO, CardGiven, "15", nullptr, kRaw, 0},
    {kW, [](const Ctx& c) { return !c.panSeq.empty(); }, "29", [](const Ctx& c) { return "PSN: " + c.panSeq; }, 33,
     kRight},
    {kN, [](const Ctx& c) { return !c.panSeq.empty(); }, "2F", [](const Ctx& c) { return "PSN: " + c.panSeq; }, 31,
     kRight},
    {kW, Contactless, "  ", nullptr, kRaw, 0},
    {kW, Contactless, "41", [](const Ctx&) { return std::string("VISA CONTACTLESS"); }, 39, kCentre},
    {kN, Contactless, "1F", nullptr, kRaw, 0},
    {kN, Contactless, "2F", [](const Ctx&) { return std::string("VISA CONTACTLESS"); }, 29, kCentre},
    {kNew, Always, "1F", nullptr, kRaw, 0},
    {kW, [](const Ctx& c) { return !c.t(31).empty(); }, "17", Reference, 32, kRight},
    {kN, [](const Ctx& c) { return !c.t(31).empty(); }, "20", Reference, 23, kRight},
    {kNew, [](const Ctx& c) { return !c.t(31).empty(); }, "22", nullptr, kRaw, 0},
    {kO, [](const Ctx& c) { return !c.t(31).empty(); }, "16", Reference, 23, kRight},
    {kO, [](const Ctx& c) { return !c.t(31).empty(); }, "17", nullptr, kRaw, 0},
    {kNew, [](const Ctx& c) { return !c.dcc && c.type() == 1; }, "23", [](const Ctx& c) { return Pln(c.n(20)); }, 29,
     kRight},
    {kNew, [](const Ctx& c) { return !c.dcc && c.type() == 2; }, "27", [](const Ctx& c) { return Pln(c.n(20)); }, 29,
     kRight},
    {kW, NotDcc, "  ", nullptr, kRaw, 0},
    {kN, NotDcc, "22", nullptr, kRaw, 0},
    {kO, [](const Ctx& c) { return c.type() == 1; }, "18", [](const Ctx& c) { return Pln(c.n(20)); }, 29, kRight},
    {kO, [](const Ctx& c) { return c.type() == 2; }, "19", [](const Ctx& c) { return Pln(c.n(20)); }, 29, kRight},
};

// Newer forms only; the Older form refuses cash back before anything is printed.
bool CashBack(const Ctx& c) { return c.n(21) > 0; }
const Row kCashBack[] = {
    {kNew, CashBack, "25", [](const Ctx& c) { return Pln(c.n(21)); }, 29, kRight},
    {kNew, CashBack, "26", [](const Ctx& c) { return Pln(c.n(20) + c.n(21)); }, 29, kRight},
};

// Provider rows print only on DCC slips, so a provider number alone prints nothing.
bool Provider(const Ctx& c, long p) { return c.dcc && c.provider() == p; }
bool OtherProvider(const Ctx& c) { return c.dcc && c.provider() != 1; }
// The rate precision comes from its own argument, limited as in QvRateText.
std::string Rate(const Ctx& c) { return QvRateText(c.n(23), c.n(24)); }
// The short name is used on model 50 with a sub-code below 16, where those rows are narrower.
std::string UsBank(const Ctx& c) { return c.model50Low ? "USB" : "USBank"; }

// The converted amounts of a DCC transaction, by the provider.
const Row kDccAmounts[] = {
    {kNew, Dcc, "31", nullptr, kRaw, 0},
    {kNew, OtherProvider, "32", nullptr, kRaw, 0},
    {kNew, [](const Ctx& c) { return c.dcc && c.type() == 2; }, "34", [](const Ctx& c) { return Pln(c.n(20)); }, 11,
     kRight},
    {kNew, [](const Ctx& c) { return c.dcc && c.type() != 2; }, "35", [](const Ctx& c) { return Pln(c.n(20)); }, 11,
     kRight},
    {kNew, [](const Ctx& c) { return Provider(c, 1); }, "36", [](const Ctx& c) { return Rate(c) + " PLN"; }, 11,
     kRight},
    {kNew, [](const Ctx& c) { return OtherProvider(c) && c.provider() != 4; }, "36", Rate, 11, kRight},
    {kNew, [](const Ctx& c) { return Provider(c, 4); }, "37", Rate, 11, kRight},
    {kNew, OtherProvider, "38", [](const Ctx& c) { return QvAmountText(c.n(26), 2, 2); }, 11, kRight},
    {kNew, OtherProvider, "39", [](const Ctx& c) { return QvAmountText(c.n(27), 2, 2) + "%"; }, 11, kRight},
    {kNew, [](const Ctx& c) { return Provider(c, 4) && !c.model50Low; }, "2F",
     [](const Ctx&) { return std::string("Reference Rate provided"); }, 33, kLeft},
    {kNew, [](const Ctx& c) { return Provider(c, 4) && !c.model50Low; }, "2F",
     [](const Ctx&) { return std::string("by eService S.A."); }, 33, kLeft},
    {kNew, [](const Ctx& c) { return Provider(c, 4) && c.model50Low; }, "3A",
     [](const Ctx&) { return std::string("eSe"); }, 7, kRight},
    {kNew, [](const Ctx& c) { return Provider(c, 5); }, "3A", UsBank, 7, kRight},
    {kNew, [](const Ctx& c) { return Provider(c, 5); }, "3B", UsBank, 20, kRight},
    {kW, [](const Ctx& c) { return Provider(c, 5); }, "40", [](const Ctx&) { return std::string("ELAVON "); }, 10,
     kRight},
    {kN, [](const Ctx& c) { return Provider(c, 5); }, "2F",
     [](const Ctx&) { return P("DCC obsługuje/DCC provided by"); }, 33, kLeft},
    {kN, [](const Ctx& c) { return Provider(c, 5); }, "30", [](const Ctx&) { return std::string("ELAVON"); }, 33,
     kRight},
    {kW, [](const Ctx& c) { return c.dcc && !c.model50; }, "41", nullptr, kRaw, 0},
    {kNew, Dcc, "42", nullptr, kRaw, 0},
    {kNew, Dcc, "44", nullptr, kRaw, 0},
    {kNew, Dcc, "45", DccAmount, kRaw, 0},
    {kNew, Dcc, "50", nullptr, kRaw, 0},
};

// The texts below are shared by the Wide and Narrow result tables; they differ only in line code
// and width.
bool Declined(const Ctx& c) { return c.result() == 2; }
bool Retained(const Ctx& c) { return c.result() == 6; }
bool NotExecutable(const Ctx& c) { return c.result() == 3; }
bool Interrupted(const Ctx& c) { return c.result() == 4; }
std::string DeclinedText(const Ctx&) { return "ODMOWA"; }
std::string RetainedText(const Ctx&) { return P("ZATRZYMAĆ KARTĘ"); }
std::string ResponseTextOf(const Ctx& c) { return c.t(34); }
std::string NotExecutableText(const Ctx&) { return "OPERACJA NIEWYKONALNA"; }
std::string InterruptedText(const Ctx&) { return "OPERACJA PRZERWANA"; }
std::string PrintErrorText(const Ctx&) { return P("BŁĄD WYDRUKU"); }

// The result texts: the wide form on 41, the narrow one on 2F in 33 columns.
const Row kResultWide[] = {
    {kW, Approved, "51", nullptr, kRaw, 0},
    {kW, Declined, "41", DeclinedText, 39, kCentre},
    {kW, Retained, "41", RetainedText, 38, kCentre},
    {kW, ResponseText, "41", ResponseTextOf, 38, kCentre},
    {kW, ResponseCode, "41", ResponseCodeText, 38, kCentre},
    {kW, NotExecutable, "41", NotExecutableText, 38, kCentre},
    {kW, Interrupted, "41", InterruptedText, 38, kCentre},
    {kW, OtherResult, "41", PrintErrorText, 38, kCentre},
};
// Mirrors kResultWide in the same order, with line code 2F and 33 columns for every text row.
const Row kResultNarrow[] = {
    {kN, Approved, "51", nullptr, kRaw, 0},
    {kN, Declined, "2F", DeclinedText, 33, kCentre},
    {kN, Retained, "2F", RetainedText, 33, kCentre},
    {kN, ResponseText, "2F", ResponseTextOf, 33, kCentre},
    {kN, ResponseCode, "2F", ResponseCodeText, 33, kCentre},
    {kN, NotExecutable, "2F", NotExecutableText, 33, kCentre},
    {kN, Interrupted, "2F", InterruptedText, 33, kCentre},
    {kN, OtherResult, "2F", PrintErrorText, 33, kCentre},
};

// The two checks split the contactless amount block by whether n(1) is zero. Each row also needs
// its form, so a Wide slip with n(1) zero prints no such block.
bool CtlsAmountWide(const Ctx& c) { return !c.ctlsAmount.empty() && c.n(1) != 0; }
bool CtlsAmountNarrow(const Ctx& c) { return !c.ctlsAmount.empty() && c.n(1) == 0; }
// Needs the merchant copy as well; verification 4 and 8 satisfy both this and Pin.
bool Signature(const Ctx& c) { return c.approved() && c.n(4) == 1 && c.verifiedBy({2, 4, 6, 8}); }
bool Pin(const Ctx& c) { return c.approved() && c.verifiedBy({3, 4, 7, 8}); }
// Sale and refund rows need approval; type 1 is printed as a sale and type 2 as a refund.
bool Sale(const Ctx& c) { return c.approved() && c.type() == 1; }
bool Refund(const Ctx& c) { return c.approved() && c.type() == 2; }

// The contactless marks and the verification lines of an approved transaction.
const Row kSignature[] = {
    {kNew, [](const Ctx& c) { return c.approved() && c.ctls == "1"; }, "2F",
     [](const Ctx&) { return QvCentreK("Karta bezstykowa", 33, 7); }, 33, kLeft},
    {kNew, [](const Ctx& c) { return c.approved() && c.verification() == 1; }, "2F",
     [](const Ctx&) { return QvCentreK("Podpis niewymagany", 33, 7); }, 33, kLeft},
    {kW, CtlsAmountWide, "  ", nullptr, kRaw, 0},
    {kW, CtlsAmountWide, "2F", [](const Ctx&) { return std::string("Kwota na karcie bezstykowej"); }, 33, kLeft},
    {kW, CtlsAmountWide, "45", [](const Ctx& c) { return c.ctlsAmount; }, 38, kCentre},
    {kW, CtlsAmountWide, "  ", nullptr, kRaw, 0},
    {kN, CtlsAmountNarrow, "50", nullptr, kRaw, 0},
    {kN, CtlsAmountNarrow, "2F", [](const Ctx&) { return std::string("Kwota na karcie bezstykowej"); }, 33, kLeft},
    {kN, CtlsAmountNarrow, "45", [](const Ctx& c) { return c.ctlsAmount; }, 38, kCentre},
    {kN, CtlsAmountNarrow, "50", nullptr, kRaw, 0},
    {kNew, Pin, "52", nullptr, kRaw, 0},
    {kNew, [](const Ctx& c) { return Pin(c) && c.dcc; }, "53", nullptr, kRaw, 0},
    {kNew, Sale, "55", nullptr, kRaw, 0},
    {kNew, Sale, "54", nullptr, kRaw, 0},
    {kNew, [](const Ctx& c) { return Sale(c) && c.dcc; }, "56", nullptr, kRaw, 0},
    {kNew, [](const Ctx& c) { return Sale(c) && c.dcc; }, "57", nullptr, kRaw, 0},
    {kW, Refund, "4A", nullptr, kRaw, 0},
    {kN, Refund, "2F", [](const Ctx&) { return QvCentreK(P("Proszę uznać moje konto."), 33, 5); }, 33, kCentre},
    {kNew, Refund, "54", nullptr, kRaw, 0},
    {kNew, Signature, "58", nullptr, kRaw, 0},
    {kNew, Signature, "59", nullptr, kRaw, 0},
    {kNew, Signature, "5A", nullptr, kRaw, 0},
    {kNew, [](const Ctx& c) { return Signature(c) && c.dcc; }, "5B", nullptr, kRaw, 0},
    {kNew,
     [](const Ctx& c) {
         // Verification 5 to 8 overlaps both the PIN and the signature sets; the same test gates
         // the 5D, 5E and 5F lines.
         return c.approved() && c.verifiedBy({5, 6, 7, 8});
     },
     "5D", nullptr, kRaw, 0},
    {kNew,
     [](const Ctx& c) {
         // Same condition as the 5D row above.
         return c.approved() && c.verifiedBy({5, 6, 7, 8});
     },
     "5E", nullptr, kRaw, 0},
    {kNew,
     [](const Ctx& c) {
         // Same condition again, for the third line of this group.
         return c.approved() && c.verifiedBy({5, 6, 7, 8});
     },
     "5F", nullptr, kRaw, 0},
};

// Printed in the order of arguments 36, 38, 37, 39, each right-aligned in 33 columns and only when
// present.
const Row kFooter[] = {
    {kNew, [](const Ctx& c) { return !c.t(36).empty(); }, "71", [](const Ctx& c) { return c.t(36); }, 33, kRight},
    {kNew, [](const Ctx& c) { return !c.t(38).empty(); }, "74", [](const Ctx& c) { return c.t(38); }, 33, kRight},
    {kNew, [](const Ctx& c) { return !c.t(37).empty(); }, "75", [](const Ctx& c) { return c.t(37); }, 33, kRight},
    {kNew, [](const Ctx& c) { return !c.t(39).empty(); }, "76", [](const Ctx& c) { return c.t(39); }, 33, kRight},
};

// The provider's notice after an approved DCC transaction: line codes of empty lines, by provider and
// scheme; the currency (L 6) goes on the codes named in the row's text lines.
struct Notice {
    // A notice with scheme 0 matches every scheme, so provider 1 with scheme 1 matches two
    // notices.
    long provider, scheme;  // scheme 0: either
    // Read in pairs; an odd trailing character is never sent.
    const char* codes;      // two characters a line
    // Same pair encoding; an empty string means every line of the notice is empty.
    const char* currencyCodes;
};
// Entries are applied in table order, and all matching entries are sent.
const Notice kNotices[] = {
    {1, 1, "C0C1C2C3C4C5C6C7", ""},
    {1, 2, "D0D1D2D3D4", ""},
    {1, 0, "E0", ""},
    {4, 1, "A1A2A3A4A5A6A7", "A5"},
    {4, 2, "A8A9B0B1B2B3B4B5B6B7B8", "B0"},
    {5, 1, "81828384858687888A8B8CA0A1A2A3A4A5A6A7", "8AA5"},
    {5, 2, "81828384858687888A8B8C8D8E8F9091929394A0A8A9B0B1B2B3B4B5B6B7B8", "8AB0"},
};

// Approved DCC: 77, the provider's lines, the closing E0.
void SendDccNotice(const Ctx& c) {
    // The opening 77 and closing E0 are sent for every approved DCC slip, even when no notice
    // matches the provider.
    QvFormEmptyLine("2D", "77");
    for (const Notice& n : kNotices) {
        // Provider 1 with scheme 1 gives 77, C0 to C7, C8 with the markup, E0, the two 2F lines,
        // then the closing E0.
        if (n.provider != c.provider() || (n.scheme != 0 && n.scheme != c.scheme())) continue;
        const std::string codes = n.codes, currency = n.currencyCodes;
        // The loop stops before a lone last character, so only whole pairs become line codes.
        for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
            const std::string code = codes.substr(i, 2);
            bool withCurrency = false;
            // Pairs are compared at even offsets only, so "8AA5" yields 8A and A5 and never the
            // straddling "AA".
            for (std::size_t j = 0; j + 1 < currency.size(); j += 2) withCurrency |= currency.compare(j, 2, code) == 0;
            // The currency text is printed left-aligned in 6 columns on the named lines.
            if (withCurrency) QvFormLine("2D", code.c_str(), c.t(25), 6, kLeft);
            else QvFormEmptyLine("2D", code.c_str());
        }
        // Only the provider-1 scheme-1 notice has the markup percentage line.
        if (n.provider == 1 && n.scheme == 1) QvFormLine("2D", "C8", QvMarkupText(c.n(27)), 5, kLeft);
        // Matched by the provider-1 scheme-0 entry, so these lines follow its E0 line.
        if (n.provider == 1 && n.scheme == 0) {
            QvFormLine("2D", "2F", "Currency Conversion", 32, kLeft);
            QvFormLine("2D", "2F", "provided by POLCARD", 32, kLeft);
        }
    }
    QvFormEmptyLine("2D", "E0");
}

// The older form's result lines.
bool OlderApproved(const Ctx& c, std::initializer_list<long> set) { return c.approved() && c.verifiedBy(set); }
// The Older form's result texts are centred in 29 columns through QvCentreK with 10 as its third
// argument.
std::string Confirmed(const Ctx&) { return QvCentreK("Transakcja potwierdzona", 29, 10); }
std::string ByPin(const Ctx&) { return QvCentreK("kodem PIN", 29, 10); }
std::string IdDocument(const Ctx&) { return std::string("Nr dowodu:"); }
std::string OlderResponse(const Ctx& c) {
    // A response text takes precedence over the response code; with neither present the result is
    // empty and the row is skipped.
    if (!c.t(34).empty()) return QvCentreK(c.t(34), 29, 10);
    return c.n(33) >= 1 ? QvCentreK(ResponseCodeText(c), 29, 10) : std::string();
}
// The same text is built twice, once to test and once to print.
bool OlderResponseShown(const Ctx& c) { return ResultDeclinedOrRetained(c) && !OlderResponse(c).empty(); }

// Verification 7, for example, prints "confirmed" on 21, "by PIN" on 22 and the ID-document line
// on 23. Verification 1 prints only that no signature is needed.
const Row kOlderApproved[] = {
    {kO, [](const Ctx& c) { return OlderApproved(c, {1}); }, "21",
     [](const Ctx&) { return std::string("     Podpis niewymagany"); }, 29, kLeft},
    {kO,
     [](const Ctx& c) {
         return OlderApproved(c, {3, 4, 5, 6, 7, 8});
     },
     "21", Confirmed, 29, kLeft},
    {kO,
     [](const Ctx& c) {
         return OlderApproved(c, {3, 4, 7, 8});
     },
     "22", ByPin, 29, kLeft},
    {kO,
     [](const Ctx& c) {
         return OlderApproved(c, {5, 6});
     },
     "22", IdDocument, 29, kLeft},
    {kO,
     [](const Ctx& c) {
         return OlderApproved(c, {7, 8});
     },
     "23", IdDocument, 29, kLeft},
    {kO, Sale, "24", nullptr, kRaw, 0},
    {kO, Sale, "25", nullptr, kRaw, 0},
    {kO, [](const Ctx& c) { return Sale(c) && c.dcc; }, "26", nullptr, kRaw, 0},
    {kO, [](const Ctx& c) { return Sale(c) && c.dcc; }, "27", nullptr, kRaw, 0},
    {kO, Signature, "28", nullptr, kRaw, 0},
    {kO, Signature, "29", nullptr, kRaw, 0},
    {kO, Signature, "30", nullptr, kRaw, 0},
    {kO, [](const Ctx& c) { return Signature(c) && c.dcc; }, "31", nullptr, kRaw, 0},
};
// An approved slip matches none of these rows. Result 3 prints an empty 22 and the not-executable
// text on 23, and result 5 prints an empty 22 and the print-error text on 23.
const Row kOlderResult[] = {
    {kO, [](const Ctx& c) { return c.result() == 2; }, "22", [](const Ctx&) { return QvCentreK("ODMOWA", 29, 10); }, 29,
     kLeft},
    {kO, [](const Ctx& c) { return c.result() == 6; }, "22",
     [](const Ctx&) { return QvCentreK(P("ZATRZYMAĆ KARTĘ"), 29, 10); }, 29, kLeft},
    {kO, OlderResponseShown, "23", OlderResponse, 29, kLeft},
    {kO, [](const Ctx& c) { return !c.approved() && !ResultDeclinedOrRetained(c); }, "22", nullptr, kRaw, 0},
    {kO, [](const Ctx& c) { return c.result() == 3; }, "23",
     [](const Ctx&) { return QvCentreK("OPERACJA NIEWYKONALNA", 29, 10); }, 29, kLeft},
    {kO, [](const Ctx& c) { return c.result() == 4; }, "23",
     [](const Ctx&) { return QvCentreK("OPERACJA PRZERWANA", 29, 10); }, 29, kLeft},
    {kO, OtherResult, "23", [](const Ctx&) { return QvCentreK(P("BŁĄD WYDRUKU"), 29, 10); }, 29, kLeft},
};

// Any form other than Wide or Narrow maps to the Older bit.
unsigned Mask(QvSlipForm f) { return f == QvSlipForm::Wide ? kW : f == QvSlipForm::Narrow ? kN : kO; }
// The DCC notice writes 2D directly; that matches here because it is only sent on newer forms.
const char* FormCode(QvSlipForm f) { return f == QvSlipForm::Older ? "0E" : "2D"; }

template <std::size_t N>
void Send(const Ctx& c, const Row (&rows)[N]) {
    // Rows are sent strictly in table order, which is the order of lines on the slip.
    const unsigned mask = Mask(c.form);
    for (const Row& r : rows) {
        // Checking the form first keeps a row's condition from running on forms it does not belong
        // to.
        if (!(r.forms & mask) || !r.when(c)) continue;
        if (!r.text) QvFormEmptyLine(FormCode(c.form), r.code);
        else QvFormLine(FormCode(c.form), r.code, r.text(c), r.width, r.align);
    }
}

// The form follows the printer the session describes, not the transaction.
QvSlipForm SessionForm() {
    const QvSession& s = Session();
    return QvSlipFormFor(s.model, s.subModel, s.family, s.edition, s.firmware);
}

// Fills the derived fields once, so every row reads the same values.
Ctx MakeCtx(const QvEftArgs& a, bool reversal) {
    const QvSession& s = Session();
    Ctx c{a, SessionForm()};
    c.reversal = reversal;
    // The key list is a semicolon-separated text read with up to 4096 characters.
    const std::string keys = QvHostText(a.t[40], 4096);
    const std::string tid = QvKeyValue(keys, "TID"), mid = QvKeyValue(keys, "MID");
    // TID and MID from the key list win; the plain arguments are used only when the key is missing
    // or has no value.
    c.tid = tid.empty() ? QvHostText(a.t[7], 512) : tid;
    c.mid = mid.empty() ? QvHostText(a.t[8], 512) : mid;
    c.ctls = QvKeyValue(keys, "CTLS");
    c.ctlsAmount = QvKeyValue(keys, "CTLSAMOUNT");
    c.iko = QvKeyValue(keys, "IKO");
    c.panSeq = QvKeyValue(keys, "PANSEQ");
    const std::string decimals = QvKeyValue(keys, "DCCDECIMALPOINT");
    // For example "3" sets 3 decimals, while "7" or "10" leave the default 2.
    if (decimals.size() == 1 && decimals[0] >= '0' && decimals[0] <= '6') c.dccDecimals = decimals[0] - '0';
    // A positive n[22] alone makes the slip a DCC slip; the reversal may zero it or override this
    // flag.
    c.dcc = a.n[22] > 0;
    c.model50 = s.model == 50;
    c.model50Low = s.model == 50 && s.subModel < 16;
    return c;
}

// Returns before Prepare, so no open receipt is cancelled and the form is not begun.
int RefuseCashBack() {
    Session().lastError = kCodeOlderFormCashBack;
    QvLog::Instance().Call(kCodeOlderFormCashBack);
    return kQvError;
}

int Prepare() {
    // Stops at the first failing step in order: paper, open receipt, form preparation.
    if (QvCheckPaperOut() != 0 || QvCancelOpenReceipt() != 0 || QvFormPrepare() != 0) return kQvError;
    return 0;
}

// The extra AID/TC printout after an older-form slip, as its own non-fiscal receipt.
int EndWithAidTc(const Ctx& c) {
    const QvSession& s = Session();
    const std::string aid = c.t(36), tc = c.t(37);
    // Without the setting or with neither AID nor TC, the slip simply ends.
    if (!s.settings.printAdditionalEftInfo || (aid.empty() && tc.empty())) return QvFormEndReporting();
    // Set before the form ends, only on the path that prints the extra receipt.
    Session().extra.gcCountdown = 1;
    if (QvFormEndReporting() != 0) return kQvError;
    std::string data;
    // AID X and TC Y give "AID:X;TC:Y". The AID part is cut to 40 characters and the TC part,
    // separator included, to 37.
    if (!aid.empty()) data = QvCut("AID:" + aid, 40);
    if (!tc.empty()) data += QvCut((aid.empty() ? "TC:" : ";TC:") + tc, 37);
    const int r = QvNonFiscalLayout(14, data.c_str());
    // A layout failure is passed on; any result other than 0 or kQvError becomes 0.
    return r == 0 || r == kQvError ? r : 0;
}

}  // namespace

// The checks are made in order and the first match wins; firmware is compared as text, so
// "1.05.6000" lies between "1.05.5373" and "1.06.0000".
QvSlipForm QvSlipFormFor(int model, int subModel, const std::string& family, const std::string& edition,
                         const std::string& firmware) {
    if (family == "26" && edition == "FVA" && firmware >= "1.05.5373" && firmware < "1.06.0000")
        return QvSlipForm::Narrow;
    if ((family == "26" || family == "PC") && edition == "FV" && firmware >= "1.04.4153") return QvSlipForm::Narrow;
    // Model 50 with a lower sub-code continues to the later checks and is Older unless a family
    // rule applies.
    if (model == 50 && subModel >= 16) return QvSlipForm::Narrow;
    if ((family == "26" || family == "MI") && edition == "FVA" && firmware >= "1.06.0000") return QvSlipForm::Wide;
    if (model >= 69 && model <= 74) return QvSlipForm::Wide;
    // Older is the fallback for any printer no rule matches.
    return QvSlipForm::Older;
}

// The first field whose name equals the key exactly and is followed by '=' wins, so "TIDX=1" never
// matches TID. "TID=1;MID=9" with key MID gives "9".
std::string QvKeyValue(const std::string& list, const std::string& key) {
    std::size_t at = 0;
    // The <= lets an empty field after a final ';' be examined; an empty list is examined once and
    // yields nothing.
    while (at <= list.size()) {
        const std::size_t end = list.find(';', at);
        // Each field is cut to 40 characters before matching, so a value holds at most 39
        // characters minus the key's length.
        const std::string field = QvCut(list.substr(at, end == std::string::npos ? std::string::npos : end - at), 40);
        // "KEY=" with nothing after it matches and returns an empty value, which callers treat as
        // missing.
        if (field.size() > key.size() && field.compare(0, key.size(), key) == 0 && field[key.size()] == '=')
            return field.substr(key.size() + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// Fewer than four characters give an empty text.
std::string QvExpiryText(const std::string& expiry) {
    if (expiry.size() < 4) return {};
    // Four characters swap halves, "2712" becoming "12/27"; longer text takes characters 3–4 and
    // 0–1, so "27/12" also gives "12/27".
    const std::string text = expiry.size() == 4 ? expiry.substr(2, 2) + "/" + expiry.substr(0, 2)
                                                : expiry.substr(3, 2) + "/" + expiry.substr(0, 2);
    // Right-aligned in 8 columns.
    return QvRightAlign(text, 8);
}

std::string QvMarkupText(long hundredths) {
    // Trailing zeros, then a bare decimal separator, are removed: 300 gives 3%, 350 gives
    // 3<sep>5%, and 1000 keeps its zero, giving 10%.
    std::string text = QvAmountText(hundredths, 2, 2);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == DecimalSeparator()) text.pop_back();
    return text + "%";
}

std::string QvRateText(long rate, long decimals) {
    // The decimal count is clamped to 0–18 and the shown decimals to at most 6: decimals 8 calls
    // QvAmountText(rate, 8, 6).
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    const int d = static_cast<int>(decimals);
    return QvAmountText(rate, d, d < 6 ? d : 6);
}

int QvPrEftTransaction(const QvEftArgs& a) {
    const Ctx c = MakeCtx(a, false);
    // Cash back on the Older form is refused before the printer is touched.
    if (c.form == QvSlipForm::Older && a.n[21] > 0) return RefuseCashBack();
    if (Prepare() != 0) return kQvError;
    const char* form = FormCode(c.form);
    // The header and card blocks are shared by all three forms.
    QvFormBegin(form);
    Send(c, kHeader);
    Send(c, kCard);
    if (c.form == QvSlipForm::Older) {
        Send(c, kOlderApproved);
        Send(c, kOlderResult);
        // The Older form ends here, with its own result blocks and the optional AID/TC receipt.
        return EndWithAidTc(c);
    }
    // The block order below is the line order of the newer forms.
    Send(c, kCashBack);
    Send(c, kDccAmounts);
    if (c.form == QvSlipForm::Wide) Send(c, kResultWide);
    else Send(c, kResultNarrow);
    Send(c, kSignature);
    Send(c, kFooter);
    // The provider notice follows the footer and only for approved DCC.
    if (c.approved() && c.dcc) SendDccNotice(c);
    // The extra FF line is sent only on a Wide slip printed on model 50.
    if (c.form == QvSlipForm::Wide && c.model50) QvFormEmptyLine(form, "FF");
    return QvFormEndReporting();
}

int QvPrEftReversal(const QvEftArgs& args, bool extended) {
    // The reversal has no code text, scheme, DCC flag or contactless marks of its own.
    QvEftArgs a = args;
    // The cleared code text drops "Kod:" from the card line, the zero scheme keeps the contactless
    // rows off, and marker 30 prints as '-'.
    a.t[16] = nullptr;
    a.n[28] = 0;
    a.n[30] = 0;
    // Only the extended reversal with provider 4 keeps the DCC amount; otherwise n[22] is zeroed.
    const bool dccBlock = extended && a.n[29] == 4;
    if (!dccBlock) a.n[22] = 0;
    // MakeCtx runs on the edited copy, which outlives c within this call.
    Ctx c = MakeCtx(a, true);
    // Shared rows take their non-DCC branches, so the PLN amount rows 23 and 27 still print.
    c.dcc = false;
    // The same refusal as for the transaction, checked after the edits.
    if (c.form == QvSlipForm::Older && a.n[21] > 0) return RefuseCashBack();
    if (Prepare() != 0) return kQvError;
    const char* form = FormCode(c.form);
    QvFormBegin(form);
    Send(c, kHeader);
    Send(c, kCard);
    const std::string voided = P("UNIEWAŻNIENIE"), done = P("Transakcja unieważniona");
    if (c.form == QvSlipForm::Older) {
        // The Older reversal prints the voided line on 21, a blank 22, then the result on 23.
        QvFormLine(form, "21", QvCentreK(voided, 29, 10), 29, kLeft);
        QvFormLine(form, "22", " ", 29, kLeft);
        if (c.approved()) QvFormLine(form, "23", QvCentreK(done, 29, 10), 29, kLeft);
        else Send(c, kOlderResult);
        QvFormEmptyLine(form, "24");
        return QvFormEndReporting();
    }
    Send(c, kCashBack);
    if (dccBlock) {
        // A copy with DCC turned on is used only for the amounts block, leaving every other block
        // non-DCC.
        Ctx d = c;
        d.dcc = true;
        Send(d, kDccAmounts);
    }
    if (c.form == QvSlipForm::Wide) {
        // The Wide form prints the voided text, a blank line, then the done text or the result
        // rows.
        QvFormLine(form, "41", voided, 39, kCentre);
        QvFormEmptyLine(form, "  ");
        if (c.approved()) QvFormLine(form, "41", done, 39, kCentre);
        else Send(c, kResultWide);
    } else {
        // The Narrow form prints the same sequence on 2F lines in 33 columns.
        QvFormLine(form, "2F", QvCentreK(voided, 33, 5), 33, kCentre);
        QvFormLine(form, "2F", " ", 33, kRight);
        if (c.approved()) QvFormLine(form, "2F", QvCentreK(done, 33, 5), 33, kCentre);
        else Send(c, kResultNarrow);
    }
    // Every newer-form reversal closes with an E4 line.
    QvFormEmptyLine(form, "E4");
    return QvFormEndReporting();
}

}  // namespace quorra
