// The named layouts of the non-fiscal receipt (one call, the fields of one ';'-separated text) and the
// multi-call non-fiscal receipt of the recycling fee, the pay-in, the pay-out and the cashier
// settlement. Every layout is a printer form; lines whose field is empty are skipped.
#include <cstdlib>
#include <vector>

#include "receiptlib/call_log.h"
#include "receiptlib/documents.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"
#include "receiptlib/text_table.h"

namespace quorra {

namespace {

// Builds non-fiscal printouts on printer forms from host text. QvNonFiscalLayout prepares the
// form, converts the host text, logs a named call and picks one layout builder by number. Each
// builder splits the text into fields with Fields, writes lines through QvFormBegin, QvFormLine
// and related calls, and finishes with QvFormEndReporting. The multi-call receipt is a begin,
// line, end sequence that shares g_kind: the begin stores the kind and writes the header, each
// line call writes rows for that kind, and the end writes the footer and closes with QvFormEnd.
// Session state is shared between calls: PendingBarcode consumes the stored barcode, and the
// host-set separator is cleared after layouts 13, 14 and 22. P converts UTF-8 literals with
// Utf8To852 so Polish labels reach the printer in its text encoding.
std::string P(const char* utf8) { return Utf8To852(utf8); }

// The fields of a layout's data: field n (1-based), cut to width or, for the layouts that say so,
// left empty when longer.
class Fields {
public:
    // Splits once at construction, so every later lookup is a plain index into m_items.
    Fields(const std::string& data, char separator = ';') : m_items(QvSplit(data, separator)) {}
    // Out-of-range numbers, including 0 and negatives, return an empty string, so callers may ask
    // for fields beyond Count. Example with the data "ab;cdef": f(2, 3) gives "cde", while f(2, 3,
    // true) gives "" because the field is longer than 3.
    std::string operator()(int n, std::size_t width, bool emptyIfLonger = false) const {
        if (n < 1 || static_cast<std::size_t>(n) > m_items.size()) return {};
        const std::string& t = m_items[static_cast<std::size_t>(n - 1)];
        if (t.size() > width) return emptyIfLonger ? std::string() : t.substr(0, width);
        return t;
    }
    // Used as the upper bound of the loops that print every remaining field.
    int Count() const { return static_cast<int>(m_items.size()); }

private:
    std::vector<std::string> m_items;
};

// A label and its value in one line of the width, the value ending at the last column.
void LabelLine(const char* form, const char* line, const std::string& label, const std::string& value, int width = 40) {
    // Only the value decides whether the line is printed, so a label with no value leaves no row
    // on the form.
    if (!value.empty()) QvFormTwoColumns(form, line, label, value, width);
}

// Prints the barcode a host stored in the session, once. It then clears the barcode and sets
// barcodeValue to -1 so that the next layout that calls this does not print it again. When no
// barcode is stored, nothing is printed.
void PendingBarcode() {
    QvSession& s = Session();
    if (s.extra.barcode.empty()) return;
    QvFormBarcode('B', 'K', 'D', '0', 100, 20, s.extra.barcode);
    s.extra.barcode.clear();
    s.extra.barcodeValue = -1;
}

// Layouts 1, 2 and 3. Every field longer than 38 characters is dropped rather than cut, through F.
// Field 6 opens the printout whatever the layout.
int Dgc(int layout, const std::string& data) {
    const Fields f(data);
    const auto F = [&](int n) { return f(n, 38, true); };
    QvFormBegin("10");
    QvFormLineIfText("10", "10", F(6), 40, 2);
    // Layout 1 with dgcBoostSignature set prints the terms declaration and a signature line in
    // place of the transaction rows, and field 1 moves to line "24". All other cases use the
    // transaction branch.
    if (layout == 1 && Session().settings.dgcBoostSignature) {
        QvFormLine("10", "11", P("Oświadczam, że zapoznałem się"));
        QvFormLine("10", "14", P("z regulaminem i akceptuję jego warunki."));
        QvFormLine("10", "15", "PODPIS:...................................");
        LabelLine("10", "16", "Dodano:", F(3));
        LabelLine("10", "17", "Stan konta:", F(4));
        QvFormLineIfText("10", "24", F(1), 24, 1);
    } else {
        LabelLine("10", "11", "Numer transakcji:", F(7));
        LabelLine("10", "14", "Numer karty:", F(1));
        // Layout 2 labels field 3 "Pobrano:"; layouts 1 and 3 label it "Dodano:".
        LabelLine("10", "15", layout == 2 ? "Pobrano:" : "Dodano:", F(3));
        LabelLine("10", "16", "Stan konta:", F(4));
        LabelLine("10", "17", P("Pozostały limit:"), F(5));
        QvFormLineIfText("10", "25", F(2), 24, 1);
    }
    QvFormEmptyLine("10", "32");
    // Only layout 1 consumes the pending barcode; for layouts 2 and 3 it stays stored for a later
    // layout.
    if (layout == 1) PendingBarcode();
    return QvFormEndReporting();
}

// Signature blocks of the sale and return confirmations on form "23".
void ConfirmationSignatures() {
    // Each signature block is a run of padded blank rows, a dotted line and a caption, all behind
    // a three-space indent and padded to 26. The client block gets 5 blank rows, and the cashier
    // and second-employee blocks get 4 each.
    const auto blank = [] { QvFormJoinedLine("23", "03", "   ", QvPadRight("", 26)); };
    const auto sign = [&](const char* caption, int blanks) {
        for (int i = 0; i < blanks; ++i) blank();
        QvFormJoinedLine("23", "03", "   ", QvPadRight(".........................", 26));
        QvFormJoinedLine("23", "03", "   ", QvPadRight(caption, 26));
    };
    sign("     podpis klienta      ", 5);
    sign("     podpis kasjera      ", 4);
    sign("  podpis drugiego prac.  ", 4);
}

// Layout 4, the sale or return confirmation on form "23".
int Confirmation(const std::string& data) {
    const QvSession& s = Session();
    // Needs edition "FVA" together with family "26" or "MI" or a model in 69 to 74. Otherwise the
    // call returns kQvNotImplemented before any form is begun.
    if (!((s.family == "26" || s.family == "MI" || QvModels69To74()) && s.edition == "FVA")) return kQvNotImplemented;
    const Fields f(data);
    // Field 1 is the kind ("0" sale, "1" return), and field 2 is a title cut to 15 so that the
    // title plus its suffix fits the 26 columns of line.
    const std::string kind = f(1, 100), title = f(2, 15);
    QvFormBegin("23");
    QvFormEmptyLine("23", "02");
    const auto line = [](const std::string& text) {
        // Every line is cut and padded to exactly 26 characters; empty text prints nothing.
        if (!text.empty()) QvFormJoinedLine("23", "03", "   ", QvPadRight(QvCut(text, 26), 26));
    };
    // Any kind other than "0" or "1" prints no title line at all.
    if (kind == "0") line(title + P(" - SPRZEDAŻ"));
    else if (kind == "1") line(title + " - ZWROT");
    if (!f(3, 100).empty()) line("Rez.: " + f(3, 100));
    if (!f(4, 100).empty()) line(P("Wartość: ") + f(4, 100));
    // Fields 5 and beyond become one line each, with empty fields skipped inside line.
    for (int n = 5; n <= f.Count(); ++n) line(f(n, 100));
    // Signatures print only when returnTicketSignature is set and the kind is not "1". This means
    // sales and unknown kinds get them, and returns never do.
    if (s.settings.returnTicketSignature && kind != "1") ConfirmationSignatures();
    QvFormEmptyLine("23", "04");
    PendingBarcode();
    return QvFormEndReporting();
}

// Layout 5, the confirmation with a quantity.
int ConfirmationWithQuantity(const std::string& data) {
    const QvSession& s = Session();
    // The model range here is 69 to 72, narrower than QvModels69To74.
    const bool printer = s.family == "26" || s.family == "MI" || (s.model >= 69 && s.model <= 72);
    // Edition "FVA" or one of four exact firmware strings is accepted; both the printer and the
    // firmware test must pass.
    const bool firmware = s.edition == "FVA" || s.firmware == "1.03.4126" || s.firmware == "1.03.4129" ||
                          s.firmware == "1.04.4153" || s.firmware == "1.04.4156";
    if (!printer || !firmware) return kQvNotImplemented;
    // The newest class uses the 26-column form "23"; all others use the 40-column form "10". The
    // name width follows from this.
    const bool newest = QvNewestClass();
    const Fields f(data);
    // Field 1 maps to "ZWROT" for "1" or "SPRZEDAŻ" for "0"; any other value gives an empty kind,
    // and that line is skipped.
    const std::string kind = f(1, 100) == "1" ? "ZWROT" : f(1, 100) == "0" ? P("SPRZEDAŻ") : std::string();
    const std::string name = f(2, newest ? 26 : 40);
    if (newest) {
        QvFormBegin("23");
        QvFormEmptyLine("23", "02");
        const auto line = [](const std::string& text) {
            if (!text.empty()) QvFormJoinedLine("23", "03", "   ", QvPadRight(QvCut(text, 26), 26));
        };
        line(kind);
        line(name);
        // Fields 3 and 4 are right-aligned within 26 columns before going through line.
        line(QvRightAlign(f(3, 26), 26));
        line(QvRightAlign(f(4, 26), 26));
        if (!f(5, 100).empty()) line(P("Ilość: ") + f(5, 100));
        if (!f(6, 100).empty()) line(P("Wartość: ") + f(6, 100));
        // Fields 7 and beyond follow the quantity and value, one line each.
        for (int n = 7; n <= f.Count(); ++n) line(f(n, 100));
        if (s.settings.returnTicketSignature && f(1, 100) != "1") ConfirmationSignatures();
        QvFormEmptyLine("23", "04");
        PendingBarcode();
        return QvFormEndReporting();
    }
    // On form "10" only fields 1, 2, 3, 5, 6 and 7 are printed.
    QvFormBegin("10");
    QvFormLineIfText("10", "10", kind, 40, 0);
    QvFormLineIfText("10", "11", name);
    QvFormLineIfText("10", "14", f(3, 40), 40, 1);
    LabelLine("10", "15", P("Ilość: "), f(5, 40));
    LabelLine("10", "16", P("Wartość: "), f(6, 40));
    QvFormLineIfText("10", "17", f(7, 40));
    QvFormEmptyLine("10", "28");
    PendingBarcode();
    return QvFormEndReporting();
}

// Layout 6. Fields 2 to 7 go in order to the six lines of the lines array, and field 1 is printed
// afterwards on line "24" at width 24. Each empty field leaves its line out.
int Ngc(const std::string& data) {
    const Fields f(data);
    QvFormBegin("10");
    const char* lines[] = {"10", "11", "14", "15", "16", "17"};
    for (int n = 2; n <= 7; ++n) QvFormLineIfText("10", lines[n - 2], f(n, 40), 40, 0);
    QvFormLineIfText("10", "24", f(1, 40), 24, 1);
    QvFormEmptyLine("10", "28");
    return QvFormEndReporting();
}

// Layout 7. The newer class uses form "2C" with 32 columns, and others use form "10" with 40.
int PromoCoupon(const std::string& data) {
    const bool newer = QvNewerClass();
    const char* form = newer ? "2C" : "10";
    const Fields f(data);
    QvFormBegin(form);
    if (const std::string code = f(1, 100); !code.empty()) {
        // Family "MI" prints the code as text under the barcode as well; other families print only
        // the barcode.
        if (Session().family == "MI") {
            QvFormBarcode('B', 'C', 'N', '0', 20, 10, code);
            QvFormLine(form, "17", code, newer ? 32 : 40, 2);
        } else {
            QvFormBarcode('B', 'C', 'D', '0', 20, 30, code);
        }
    }
    // Fields from 2 on become one line each. On form "10" they carry the "Dane:   " prefix and
    // empty ones are skipped explicitly.
    for (int n = 2; n <= f.Count(); ++n) {
        if (newer) QvFormLineIfText(form, "18", f(n, 32), 32, 0);
        else if (!f(n, 100).empty()) QvFormLine(form, "10", "Dane:   " + f(n, 100), 40, 0);
    }
    return QvFormEndReporting();
}

// Layout 9. Outside the newest class it returns 0 with nothing printed, not kQvNotImplemented. The
// data is split at line feeds, not at ';', and every piece is printed, empty ones included.
int PrePaidInfo(const std::string& data) {
    if (!QvNewestClass()) return 0;
    QvFormBegin("23");
    QvFormEmptyLine("23", "02");
    for (const std::string& line : QvSplit(data, '\n')) QvFormLine("23", "03", line, 29, 1);
    QvFormEmptyLine("23", "04");
    return QvFormEndReporting();
}

// The layouts whose field separator a host may change (qvSetExtraData type 7), back to ';' at the end.
char LayoutSeparator() {
    const char c = Session().extra.layoutChar;
    return c ? c : ';';
}

// Layout 13 needs the newer class. Every field goes through QvFormLine, so empty fields are passed
// on as well, each cut to 32.
int FreeReceipt(const std::string& data) {
    if (!QvNewerClass()) return kQvNotImplemented;
    const Fields f(data, LayoutSeparator());
    QvFormBegin("2C");
    for (int n = 1; n <= f.Count(); ++n) QvFormLine("2C", "18", f(n, 32), 32, 0);
    return QvFormEndReporting();
}

// Layouts 14 and 22 read at most the first six fields. Layout 22 (left true) uses alignment 0 and
// adds empty line "18"; layout 14 uses alignment 2 with no closing line.
int ShortFreeReceipt(const std::string& data, bool left) {
    const Fields f(data, LayoutSeparator());
    QvFormBegin("10");
    const char* lines[] = {"10", "11", "14", "15", "16", "17"};
    for (int n = 1; n <= 6; ++n) QvFormLineIfText("10", lines[n - 1], f(n, 40), 40, left ? 0 : 2);
    if (left) QvFormEmptyLine("10", "18");
    return QvFormEndReporting();
}

// Layout 17. Field 1 holds an optional barcode before its first colon: "12345:Win" gives the code
// "12345" and the text "Win". Without a colon, the whole field is text and no barcode is printed.
int LotteryTicket(const std::string& data) {
    const QvSession& s = Session();
    const bool newer = QvNewerClass();
    const char* form = newer ? "2C" : "10";
    const Fields f(data);
    QvFormBegin(form);
    const std::string first = f(1, 100);
    const std::size_t colon = first.find(':');
    const std::string code = colon == std::string::npos ? std::string() : first.substr(0, colon);
    const std::string text = colon == std::string::npos ? first : first.substr(colon + 1);
    // On the newer class with family "MI" the sixth barcode argument is 5 instead of 30.
    if (!code.empty()) QvFormBarcode('B', 'I', 'N', '0', 30, newer && s.family == "MI" ? 5 : 30, code);
    if (newer) {
        QvFormLine(form, "18", text, 32, 2);
        QvFormEmptyLine(form, "18");
    } else {
        QvFormLine(form, "10", "Dane:   " + text, 40, 1);
        QvFormEmptyLine(form, "10");
    }
    // Fields from 2 on are printed as in PromoCoupon, with the "Dane:   " prefix on form "10".
    for (int n = 2; n <= f.Count(); ++n) {
        if (newer) QvFormLineIfText(form, "18", f(n, 32), 32, 0);
        else if (!f(n, 100).empty()) QvFormLine(form, "10", "Dane:   " + f(n, 100), 40, 0);
    }
    QvFormEmptyLine(form, newer ? "1D" : "10");
    return QvFormEndReporting();
}

// Layout 18 on form "10". Fields are cut to 40, not dropped.
int CashCard(const std::string& data) {
    const Fields f(data);
    const auto F = [&](int n) { return f(n, 40); };
    QvFormBegin("10");
    QvFormEmptyLine("10", "  ");
    QvFormLine("10", "10", "POKWITOWANIE", 40, 2);
    if (!F(1).empty()) {
        const std::string k = F(1);
        // Field 1 "0", "1" and "2" choose payment, top-up or withdrawal; any other non-empty value
        // prints the balance-check title.
        const char* kind = k == "0"   ? "PŁATNOŚĆ KARTĄ"
                           : k == "1" ? "WPŁATA NA KARTĘ"
                           : k == "2" ? "WYPŁATA Z KARTY"
                                      : "SPRAWDZENIE SALDA KARTY";
        QvFormLine("10", "11", P(kind), 40, 2);
    }
    QvFormEmptyLine("10", "  ");
    // The transaction and card numbers follow their labels directly, with no padding between them,
    // unlike the LabelLine rows below.
    if (!F(3).empty()) QvFormLine("10", "14", "Numer transakcji:" + F(3));
    if (!F(4).empty()) QvFormLine("10", "15", "Numer karty:" + F(4));
    QvFormEmptyLine("10", "  ");
    LabelLine("10", "16", "Kwota:", F(5));
    LabelLine("10", "17", "Saldo:", F(6));
    QvFormEmptyLine("10", "  ");
    // Field 2 "0" prints "ORYGINAŁ"; any other non-empty value prints "KOPIA".
    if (!F(2).empty()) QvFormLine("10", "20", F(2) == "0" ? P("ORYGINAŁ") : std::string("KOPIA"), 40, 2);
    QvFormEmptyLine("10", "  ");
    return QvFormEndReporting();
}

// The coupon layouts (10 and the Kinollya variants 11, 12, 15 and 16), form "3E".
bool TitleLineType(const std::string& type) {
    // The type is upper-cased, but the items of cuponTypeTitleLines are only cut to 40. An item
    // therefore matches only when written in the same case as the upper-cased type. Empty items
    // never match.
    const std::string upper = QvUpper852(type);
    for (const std::string& item : QvSplit(Session().settings.cuponTypeTitleLines, ';'))
        if (!item.empty() && QvCut(item, 40) == upper) return true;
    return false;
}

// Layouts 10, 11, 12, 15 and 16 on form "3E", for models 69 to 74 only.
int Coupon(int layout, const std::string& data) {
    if (!QvModels69To74()) return kQvNotImplemented;
    const Fields f(data);
    const std::string f1 = f(1, 10), f2 = f(2, 10), f3 = f(3, 22), type = f(4, 40), f5 = f(5, 39),
                      description = f(6, 200), code = f(7, 17);
    QvFormBegin("3E");
    // Layout 10 opens with empty line "03" and layouts 11 and 12 with "02"; layouts 15 and 16 have
    // no leading empty line.
    if (layout == 10) QvFormEmptyLine("3E", "03");
    if (layout == 11 || layout == 12) QvFormEmptyLine("3E", "02");
    // Field 1 is padded to 10 columns so that field 2 starts at column 11 of the 20-column line.
    if (!f1.empty() || !f2.empty()) QvFormLine("3E", "10", QvPadRight(f1, 10) + f2, 20, 0);
    QvFormLineIfText("3E", "11", f3, 22, 0);
    if (layout == 15 || layout == 16) QvFormLine("3E", "20", "KINOLLA", 14, 0);
    if (!type.empty()) {
        const bool titled = TitleLineType(type);
        // On layouts 11 and 12 a title type drops a leading "KUPON" word. "Kupon Rabat" has the
        // first word "Kupon", which upper-cases to "KUPON", so the line prints "Rabat". A bare
        // "KUPON" (5 characters) prints an empty line.
        if (titled && (layout == 11 || layout == 12)) {
            const bool kupon = QvUpperAscii(type.substr(0, type.find(' '))) == "KUPON";
            QvFormLine("3E", "20", kupon ? (type.size() > 6 ? type.substr(6) : std::string()) : type, 14, 0);
        } else if (titled && (layout == 15 || layout == 16)) {
            QvFormEmptyLine("3E", "30");
            QvFormLine("3E", "31", "  KUPON PREMIOWY", 20, 0);
        } else if (!titled) {
            QvFormEmptyLine("3E", "30");
            QvFormLine("3E", "31", type, 20, 2);
        }
    }
    // Field 5 prints only with two or more characters, at a width equal to its own length.
    if (f5.size() >= 2) QvFormLine("3E", "40", f5, static_cast<int>(f5.size()), 0);
    QvFormEmptyLine("3E", "50");
    static const char* const kLines[] = {"51", "52", "53", "54"};
    int used = 0;
    // Wraps the description (up to 200 characters) into at most four 40-column lines, "51" to
    // "54". The check on next stops the loop if the wrapper makes no progress, which would
    // otherwise repeat the same line.
    for (std::size_t at = 0; used < 4 && at < description.size();) {
        auto [line, next] = QvWordWrap(description, at, 40);
        if (next <= at) break;
        QvFormLine("3E", kLines[used++], line, 40, 0);
        at = next;
    }
    // The rule line takes the first unused slot. An empty description puts it on "51", and four
    // full lines leave no room for it.
    if (used < 4) QvFormLine("3E", kLines[used], "______________________________________  ");
    const char* sentence = layout == 11   ? "sklepach Marvesta Market uczestniczących w Programie Kinollya"
                           : layout == 12 ? "sklepach Marvesta uczestniczących w Programie Kinollya"
                           : layout == 15 ? "sklepach Marvesta Market uczestniczących w Programie Kinolla"
                           : layout == 16 ? "sklepach Marvesta uczestniczących w Programie Kinolla"
                                          : "sklepach uczestniczących w Programie lojalnościowym";
    // The fixed text is joined with the layout's sentence right-aligned to 63, and the whole
    // string becomes one line whose width is its own length.
    const std::string closing =
        P("różnych produktów lub grup produktów i max. 1 kupon premiowy") + QvRightAlign(P(sentence), 63);
    QvFormLine("3E", "80", closing, static_cast<int>(closing.size()), 0);
    // Field 7, cut to 17, becomes the closing barcode.
    if (!code.empty()) QvFormBarcode('B', 'C', 'D', '0', 20, 20, code);
    return QvFormEndReporting();
}

// Layout 21; as in Dgc, any field longer than 38 is dropped rather than cut.
int PaybackPayment(const std::string& data) {
    const Fields f(data);
    const auto F = [&](int n) { return f(n, 38, true); };
    QvFormBegin("10");
    QvFormLineIfText("10", "10", F(1), 40, 2);
    LabelLine("10", "11", "Nr transakcji:", F(2));
    LabelLine("10", "14", "Nr karty:", F(3));
    LabelLine("10", "15", "Kwota:", F(4));
    LabelLine("10", "16", "Pobrano:", F(5));
    LabelLine("10", "17", P("Pozostało:"), F(6));
    QvFormEmptyLine("10", "32");
    return QvFormEndReporting();
}

// Layout 23 prints fields in pairs as two columns: 1 with 2, 3 with 4, and so on. With an odd
// count the last field gets an empty second column, because a field past Count returns "".
int FreeReceiptPairs(const std::string& data) {
    if (!QvNewerClass()) return kQvNotImplemented;
    const Fields f(data);
    QvFormBegin("2C");
    for (int n = 1; n <= f.Count(); n += 2) QvFormTwoColumns("2C", "18", f(n, 32), f(n + 1, 32), 32);
    QvFormEmptyLine("2C", "  ");
    return QvFormEndReporting();
}

// Free text lines of the order-number layout: lines of at most 38 at line feeds; blanks only: empty.
void OrderText(const std::string& text) {
    // A line of blanks becomes an empty form line instead of a printed one.
    for (const std::string& line : QvSplit(text, '\n')) {
        if (QvIsBlank(line)) QvFormEmptyLine("2D", "  ");
        else QvFormLine("2D", "41", QvCut(line, 38));
    }
}

// Right to left, weights 1 to 10000; non-digits count 0; a '-' negates.
long OrderNumberOf(const std::string& text) {
    // Only the last five characters count, because weight stops growing once it passes 10000.
    // "1234567" gives 34567, and "A-12" gives -12, with 'A' counting 0. A '-' in any position
    // negates.
    long value = 0, weight = 1;
    bool negative = false;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it == '-') negative = true;
        if (weight <= 10000) {
            if (*it >= '0' && *it <= '9') value += (*it - '0') * weight;
            weight *= 10;
        }
    }
    return negative ? -value : value;
}

// Layout 27 on form "2D" needs the newer class. Field 1 is text before the number and field 3 is
// text after it, each up to 512.
int OrderNumber(const std::string& data) {
    if (!QvNewerClass()) return kQvNotImplemented;
    const Fields f(data);
    QvFormBegin("2D");
    OrderText(f(1, 512));
    QvFormEmptyLine("2D", "  ");
    const std::string number = f(2, 38);
    if (!number.empty()) {
        QvFormLine("2D", "41", P("Numer zamówienia:"), 38, 0);
        // The seven rows show only the last three digits, because QvOrderNumberRow takes the value
        // modulo 1000. "1234" prints as 234.
        const long n = OrderNumberOf(number);
        for (int row = 0; row < 7; ++row) QvFormLine("2D", "2F", QvOrderNumberRow(n, row), 33, 0);
    }
    QvFormEmptyLine("2D", "  ");
    OrderText(f(3, 512));
    QvFormEmptyLine("2D", "  ");
    return QvFormEndReporting();
}

// Layout 28. Each field is "N:text", and the number decides the form line. The first empty field
// ends the printout, even if later fields are filled.
int SpendPrize(const std::string& data) {
    if (!QvNewerClass()) return kQvNotImplemented;
    const Fields f(data);
    QvFormBegin("2C");
    for (int i = 1; i <= f.Count(); ++i) {
        const std::string item = f(i, 100);
        if (item.empty()) break;
        const std::size_t colon = item.find(':');
        // N is read from at most the first two characters before the colon. Without a colon it
        // comes from the first two characters and the text is empty. A non-numeric N gives 0,
        // which falls to default and prints nothing. For example, "3:Hello" prints "Hello" on line
        // "17" at width 32.
        const int n = std::atoi(item.substr(0, std::min<std::size_t>(colon, 2)).c_str());
        std::string text = colon == std::string::npos ? std::string() : item.substr(colon + 1);
        switch (n) {
            case 1: QvFormEmptyLine("2C", "06"); break;
            case 2: QvFormLine("2C", "16", text, 27, 1); break;
            case 3: QvFormLine("2C", "17", text, 32, 1); break;
            case 4: {
                // Kind 4 carries a second "k:text" pair: k 1 and 3 print the text as a barcode
                // with different options, and k 2 prints it as a line.
                const std::size_t c2 = text.find(':');
                const int k = std::atoi(text.substr(0, c2).c_str());
                const std::string t = c2 == std::string::npos ? std::string() : text.substr(c2 + 1);
                if (k == 1) QvFormBarcode('B', 'J', 'N', '0', 30, 20, t);
                else if (k == 2) QvFormLine("2C", "18", t, 38, 2);
                else if (k == 3) QvFormBarcode('B', 'J', 'D', '0', 30, 20, t);
                break;
            }
            case 5: QvFormLine("2C", "1A", text, 32, 1); break;
            case 6: QvFormJoinedLine("2C", "1E", text, text); break;
            case 7: QvFormLine("2C", "20", text, 30, 1); break;
            // The text is cut and centred in 28 columns, then padded to 34; kind 11 does the same
            // with 18 and 29.
            case 8: QvFormLine("2C", "27", QvPadRight(QvCentre(QvCut(text, 28), 28), 34), 34, 0); break;
            case 9: QvFormLine("2C", "28", text, 40, 2); break;
            case 10: QvFormLine("2C", "29", text, 40, 2); break;
            case 11: QvFormLine("2C", "2F", QvPadRight(QvCentre(QvCut(text, 18), 18), 29), 29, 0); break;
            case 12: QvFormLine("2C", "30", text, 40, 2); break;
            case 13: QvFormLine("2C", "31", text, 40, 2); break;
            case 14: QvFormEmptyLine("2C", "34"); break;
            case 15: QvFormEmptyLine("2C", "35"); break;
            default: break;
        }
    }
    return QvFormEndReporting();
}

// Layout 29 on form "50", models 69 to 74 only. The firmware check compares strings character by
// character, so "2.10.0000" passes and "2.04.6429" does not.
int FreePrintout50(const std::string& data) {
    QvSession& s = Session();
    if (!QvModels69To74() || s.firmware < "2.04.6430") return kQvNotImplemented;
    const Fields f(data);
    // Model 74 has wider lines: 54 normal and 26 wide, against 40 and 19 on the other models.
    const int normal = s.model == 74 ? 54 : 40, wide = s.model == 74 ? 26 : 19;
    bool graphicFailed = false;
    const std::string first = f(1, 100);
    // A first field "I:name" loads a graphic header and starts the form with QvFormFirstLine. That
    // field also passes through the loop below, where tag "I" matches nothing.
    if (Fields(first, ':')(1, 2) == "I") {
        graphicFailed = QvSetGraphicHeader(Fields(first, ':')(2, 100)) != 0;
        QvFormFirstLine("50");
    } else {
        QvFormBegin("50");
    }
    for (int i = 1; i <= f.Count(); ++i) {
        const std::string item = f(i, 100);
        if (item.empty()) break;
        const Fields parts(item, ':');
        const std::string tag = parts(1, 2);
        const int align = std::atoi(parts(2, 2).c_str());
        // Each field is "tag:align:text", and the text is everything after the second colon, so it
        // may itself contain colons. "n:1:a:b" prints "a:b" on line "11" with alignment 1.
        const std::size_t second = item.find(':', item.find(':') + 1);
        const std::string text = second == std::string::npos ? std::string() : item.substr(second + 1);
        if (tag == "n") QvFormLine("50", "11", text, normal, align);
        else if (tag == "h") QvFormLine("50", "13", text, normal, align);
        else if (tag == "b") QvFormLine("50", "15", text, normal, align);
        else if (tag == "w") QvFormLine("50", "12", text, wide, align);
        else if (tag == "l") QvFormLine("50", "14", text, wide, align);
        else if (tag == "s") QvFormLine("50", "16", text, 54, align);
        else if (tag == "K") {
            if (align == 1) QvFormBarcode('B', 'J', 'N', '0', 30, 20, text);
            else if (align == 2) QvFormLine("50", "15", text, normal, 2);
            else if (align == 3) QvFormBarcode('B', 'J', 'D', '0', 30, 20, text);
        }
    }
    // A form failure returns kQvError before the graphic result is checked. A failed header, after
    // a successful form, sets lastError, logs it and returns kQvError. Only the success path
    // clears the header.
    if (QvFormEndReporting() != 0) return kQvError;
    if (graphicFailed) {
        s.lastError = 1025;
        QvLog::Instance().Call(s.lastError);
        return kQvError;
    }
    QvSetGraphicHeader("");
    return 0;
}

// Layout 30. Empty data returns 0 before anything is begun.
int PosaFreePrintout(const std::string& data) {
    if (!QvNewerClass()) return kQvNotImplemented;
    if (data.empty()) return 0;
    QvSession& s = Session();
    const Fields f(data);
    const std::string f1 = f(1, 25), f2 = f(2, 28);
    // A non-empty field 1 or 2 moves gcCountdown one step away from zero: -2 becomes -3, and 0 or
    // 3 becomes 1 or 4.
    if (!f1.empty() || !f2.empty()) s.extra.gcCountdown += s.extra.gcCountdown < 0 ? -1 : 1;
    QvFormBegin("2C");
    for (int n = 3; n <= f.Count(); ++n) {
        const std::string line = f(n, 100);
        // Matches a line that starts with open and contains close later, and gives the text
        // between them. "{EAN13}590123{/EAN13}" yields "590123".
        const auto between = [&](const char* open, const char* close, std::string& inner) {
            const std::string o = open, c = close;
            if (line.compare(0, o.size(), o) != 0) return false;
            const std::size_t end = line.find(c, o.size());
            if (end == std::string::npos) return false;
            inner = line.substr(o.size(), end - o.size());
            return true;
        };
        std::string inner;
        if (between("{EAN128}", "{/EAN128}", inner)) {
            // Every "{FNC1}" marker is removed from the EAN128 content before it is printed.
            for (std::size_t at; (at = inner.find("{FNC1}")) != std::string::npos;) inner.erase(at, 6);
            QvFormBarcode('B', 'J', 'D', '0', 30, 20, inner);
        } else if (between("{EAN13}", "{/EAN13}", inner)) {
            QvFormBarcode('B', 'C', 'D', '0', 30, 20, inner);
        } else if (!line.empty() && line[0] == '{') {
            continue;
        } else {
            QvFormLine("2C", "18", line, 32, 2);
        }
    }
    if (QvFormEndReporting() != 0) return kQvError;
    if (f1.empty() && f2.empty()) return 0;
    // The second document starts its own form.
    QvFormFirstLine("0D");
    // The second form carries fields 1 and 2 only when the first form ended without error and at
    // least one of them is set.
    QvFormLineIfText("0D", "20", f1);
    QvFormLineIfText("0D", "24", f2);
    QvFormEmptyLine("0D", "  ");
    return QvFormEndReporting();
}

// The multi-call receipt: the kind given at its begin.
int g_kind = 0;

// Right to left, the weights growing by 10 without limit; non-digits count 0, a '-' negates.
long DecimalOf(const std::string& text) {
    // Unlike OrderNumberOf, every character takes a decimal place with no limit, digit or not, so
    // "1.5" gives 105.
    long value = 0, weight = 1;
    bool negative = false;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it == '-') negative = true;
        if (*it >= '0' && *it <= '9') value += (*it - '0') * weight;
        weight *= 10;
    }
    return negative ? -value : value;
}

// Used by both the begin and the end, so the header and footer land on the same form while the
// printer class is unchanged.
const char* RecyclingForm() { return QvNewestClass() ? "23" : QvNewerClass() ? "2C" : "10"; }

const char* SettlementTitle(int kind) {
    // Kind 24 is the pay-in receipt, 25 the pay-out, and any other kind (26 here) the cashier
    // settlement.
    return kind == 24 ? "POKWITOWANIE WPŁATY" : kind == 25 ? "POKWITOWANIE WYPŁATY" : "ROZLICZENIE KASJERA";
}

}  // namespace

int QvBgNonFiscalReceipt(int kind, const char* text) {
    // A failed preparation returns before g_kind changes, so the previous kind stays in force.
    if (QvFormPrepare() != 0) return kQvError;
    // The kind is stored even when it is not handled. Later line and end calls then print nothing
    // and return 0.
    g_kind = kind;
    const Fields f(QvHostText(text, 4096));
    // Kind 8, the recycling fee, works on all printer classes; only the header layout differs.
    if (kind == 8) {
        const std::string title = P("OPŁATA RECYKLINGOWA");
        const char* form = RecyclingForm();
        QvFormBegin(form);
        if (QvNewestClass()) {
            QvFormEmptyLine(form, "02");
            QvFormLine(form, "03", title, 40, 1);
            QvFormEmptyLine(form, "03");
        } else {
            QvFormLine(form, "10", title, 40, 2);
            QvFormEmptyLine(form, QvNewerClass() ? "15" : "10");
        }
        return QvTakeFormError();
    }
    // Kinds 24 to 26 print only on the newer class. Elsewhere the call returns 0 with no form
    // begun.
    if (kind >= 24 && kind <= 26 && QvNewerClass()) {
        QvFormBegin("2C");
        QvFormLine("2C", "18", P(SettlementTitle(kind)), 32, 2);
        QvFormLineIfText("2C", "18", f(1, 32), 32, 0);
        QvFormEmptyLine("2C", "18");
        const char* labels[] = {"Numer", "Kasjer", "Kwota", "Koperta", "Wrzutnia", "Konto bankowe", "Bank"};
        // Fields 2 to 8 pair with the seven labels in order, and each empty field leaves its row
        // out.
        for (int n = 2; n <= 8; ++n)
            if (!f(n, 32).empty()) QvFormTwoColumns("2C", "18", labels[n - 2], f(n, 32), 32);
        QvFormEmptyLine("2C", "18");
        return QvTakeFormError();
    }
    return 0;
}

int QvLineNonFiscalReceipt(const char* text) {
    const Fields f(QvHostText(text, 4096));
    // For the recycling fee, field 1 is the id, field 2 the quantity and field 3 the price, read
    // with DecimalOf.
    if (g_kind == 8) {
        const long quantity = DecimalOf(f(2, 30)), price = DecimalOf(f(3, 30));
        bool overflow = false;
        // Quantity is in thousandths, so value is price times quantity divided by 1000. Quantity
        // "2000" and price "150" give 300. On overflow the shown result is 0.
        const long value = QvMulDiv(price, quantity, 1000, overflow);
        const bool newest = QvNewestClass(), newer = QvNewerClass();
        // The calculation text is cut to 26 on the newest class and 30 otherwise, matching the
        // line width it is right-aligned into.
        const std::size_t width = newest ? 26 : 30;
        const std::string calculation = QvCut(QvAmountText(quantity, 3, 3) + " * " + QvAmountText(price, 2, 2) + " = " +
                                                  QvAmountText(overflow ? 0 : value, 2, 2),
                                              width);
        if (newest) {
            QvFormLine("23", "03", QvRightAlign(f(1, 30), 26), 26, 1);
            QvFormLine("23", "03", QvRightAlign(calculation, 26), 26, 1);
            QvFormEmptyLine("23", "03");
        } else if (newer) {
            QvFormLine("2C", "20", QvRightAlign(f(1, 30), 30), 30, 1);
            QvFormLine("2C", "20", QvRightAlign(calculation, 30), 30, 1);
            QvFormEmptyLine("2C", "20");
        } else {
            // Form "10" prefixes both rows and a third line with "Id akcji: ".
            QvFormLine("10", "10", "Id akcji: " + QvRightAlign(f(1, 30), 30));
            QvFormLine("10", "10", "Id akcji: " + QvRightAlign(calculation, 30));
            QvFormLine("10", "10", "Id akcji: ", 40, 0);
        }
        return QvTakeFormError();
    }
    if (g_kind >= 24 && g_kind <= 26 && QvNewerClass()) {
        // For kinds 24 to 26, field 1 is the payment amount in two columns, and each further field
        // is a line of its own.
        if (!f(1, 32).empty()) QvFormTwoColumns("2C", "18", P("Płatność"), f(1, 32), 32);
        for (int n = 2; n <= f.Count(); ++n) QvFormLine("2C", "18", f(n, 32), 32, 1);
        QvFormEmptyLine("2C", "18");
        return QvTakeFormError();
    }
    return 0;
}

int QvEndNonFiscalReceipt() {
    // Writes the footer matching the header of the stored kind. Unhandled kinds return 0 without
    // QvFormEnd, because their begin never opened a form.
    if (g_kind == 8) {
        const char* form = RecyclingForm();
        if (QvNewestClass()) QvFormEmptyLine(form, "04");
        else if (QvNewerClass()) QvFormEmptyLine(form, "32");
        else QvFormLine(form, "10", "Id akcji: ", 40, 0);
    } else if (g_kind >= 24 && g_kind <= 26 && QvNewerClass()) {
        // Three blank rows leave room for the signature above the dotted line.
        for (int i = 0; i < 3; ++i) QvFormEmptyLine("2C", "18");
        QvFormLine("2C", "18", ".......................................", 32, 2);
        QvFormLine("2C", "18", "PODPIS", 32, 2);
        QvFormEmptyLine("2C", "1D");
    } else {
        return 0;
    }
    return QvFormEnd();
}

// Large digits of the order number: seven rows of five characters each.
const char* const* QvDigitGlyph(int digit) {
    // Seven rows per digit, ten digits, each row five characters wide.
    static const char* const kGlyphs[10][7] = {
        {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "},
        {"   # ", "  ## ", " # # ", "   # ", "   # ", "   # ", "   # "},
        {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"},
        {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "},
        {"  #  ", " #   ", "#  # ", "#####", "   # ", "   # ", "   # "},
        {"#####", "#    ", "#    ", "#### ", "    #", "    #", "#### "},
        {" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "},
        {"#####", "    #", "    #", "   # ", "  #  ", "  #  ", "  #  "},
        {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "},
        {" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "},
    };
    // A digit outside 0 to 9 falls back to the glyph at index 0.
    return kGlyphs[digit < 0 || digit > 9 ? 0 : digit];
}

std::string QvOrderNumberRow(long number, int row) {
    // Glyphs exist for three digits only: the absolute value modulo 1000.
    const long n = (number < 0 ? -number : number) % 1000;
    // The row must be 0 to 6. The line is "  ", then three five-character glyph rows separated by
    // "   ", which makes 23 characters padded to 33. A value under 100 shows leading zeros: 7
    // prints as 007.
    const std::string line = "  " + std::string(QvDigitGlyph(static_cast<int>(n / 100))[row]) + "   " +
                             QvDigitGlyph(static_cast<int>(n % 100 / 10))[row] + "   " +
                             QvDigitGlyph(static_cast<int>(n % 10))[row];
    return QvPadRight(line, 33);
}

namespace {

// The name a layout's function-log line carries; nullptr: the export's own.
const char* LayoutLogName(int layout) {
    // Layouts 4, 5 and 8, and any number not listed, have no name, so QvNonFiscalLayout writes no
    // Begin line for them.
    switch (layout) {
        case 1:
        case 2:
        case 3: return "DGC";
        case 6: return "NGC";
        case 7: return "PromoCoupon";
        case 9: return "PrePaidAdditionalInfo";
        case 10: return "printNonFiscalLayout_Coupon";
        case 11:
        case 12:
        case 15:
        case 16: return "printNonFiscalLayout_CouponKinollya";
        case 13: return "printNonFiscalLayout_FreeNonFiscalRecipt";
        case 14: return "printNonFiscalLayout_ShortFreeNonFiscalRecipt";
        case 17: return "LotteryTicket";
        case 18: return "printNonFiscalLayout_CashCard";
        case 21: return "PaybackPayment";
        case 22: return "printNonFiscalLayout_ShortFreeNonFiscalReciptL";
        case 23: return "printNonFiscalLayout_FreeNonFiscalReciptLR";
        case 27: return "printNonFiscalLayout_OrderNumber";
        case 28: return "printNonFiscalLayout_SpendPrize";
        case 29: return "printNonFiscalLayout_FreePrintout50";
        case 30: return "printNonFiscalLayout_POSAFreePrintout";
        default: return nullptr;
    }
}

}  // namespace

int QvNonFiscalLayout(int layout, const char* dataText) {
    // A failed preparation returns kQvError before anything is logged.
    if (QvFormPrepare() != 0) return kQvError;
    const std::string data = QvHostText(dataText, 4096);
    if (const char* name = LayoutLogName(layout)) {
        const std::string full = std::string("qvPrNonFiscalReceipt(") + name + ")";
        // The logged data is limited to 200 characters, and layout 30 logs none of its data.
        QvLog::Instance().Begin(full.c_str(), Format("%d, %.200s", layout, layout == 30 ? "" : data.c_str()));
    }
    int r = 0;
    switch (layout) {
        case 1:
        case 2:
        case 3: r = Dgc(layout, data); break;
        case 4: r = Confirmation(data); break;
        case 5: r = ConfirmationWithQuantity(data); break;
        case 6: r = Ngc(data); break;
        case 7: r = PromoCoupon(data); break;
        case 9: r = PrePaidInfo(data); break;
        case 10:
        case 11:
        case 12:
        case 15:
        case 16: r = Coupon(layout, data); break;
        case 13: r = FreeReceipt(data); break;
        case 14: r = ShortFreeReceipt(data, false); break;
        case 17: r = LotteryTicket(data); break;
        case 18: r = CashCard(data); break;
        case 21: r = PaybackPayment(data); break;
        case 22: r = ShortFreeReceipt(data, true); break;
        case 23: r = FreeReceiptPairs(data); break;
        case 27: r = OrderNumber(data); break;
        case 28: r = SpendPrize(data); break;
        case 29: r = FreePrintout50(data); break;
        case 30: r = PosaFreePrintout(data); break;
        default: r = 0; break;  // numbers without a layout print nothing
    }
    // The host separator is cleared after the three layouts that read it, whatever their result. A
    // separator set before any other layout stays until one of these runs.
    if (layout == 13 || layout == 14 || layout == 22) Session().extra.layoutChar = 0;
    return r;
}

}  // namespace quorra
