/*
 * Prints card-terminal confirmations on printer form "0E" one numbered line at a time. Each print
 * function first cancels any open receipt and prepares the form, and stops with kQvError if either
 * fails. It then calls QvFormBegin, writes lines with QvFormLine or QvFormEmptyLine, and returns
 * what QvFormEndReporting gives. Host texts are cut to each line's width by QvHostText, and the
 * amount formulas and centred result texts are built by the helpers here. QvPrBillPayment can
 * follow the closed form with a non-fiscal printout of the provider text from the settings.
 */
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

// Every form call in this file names this one form code.
constexpr const char* kForm = "0E";
// Alignment codes for QvFormLine; lines already composed to their exact columns pass -1 instead.
constexpr int kLeft = 0, kRight = 1;

std::string Number(long n) { return std::to_string(n); }

// "pkt " and the points, behind a label padded to 25 less the points' length.
std::string PointsLine(const std::string& label, long points) {
    const std::string n = Number(points);
    // Pads the label so label, "pkt " and number fill 29 columns. For example, points 1234 pads
    // the label to 21, and 21 + 4 + 4 = 29. A number of 25 or more digits gets a zero width.
    const std::size_t width = n.size() < 25 ? 25 - n.size() : 0;
    return QvPadRight(label, width) + "pkt " + n;
}

std::string Amount(long value) { return QvAmountText(value, 2, 2); }

// The result texts of the confirmations (1-5), else the print error.
std::string ResultText(long result) {
    switch (result) {
        case 1: return "Transakcja potwierdzona";
        case 2: return "ODMOWA";
        case 3: return "OPERACJA NIEWYKONALNA";
        case 4: return "OPERACJA PRZERWANA";
        // Only codes 5 and the default contain non-ASCII letters, so only they go through
        // Utf8To852.
        case 5: return Utf8To852("UNIEWAŻNIENIE");
        default: return Utf8To852("BŁĄD WYDRUKU");
    }
}

// Heading, the two number lines of the older form.
void SlipHead(const std::string& heading, long number07, long number08, long fourColumns) {
    QvFormBegin(kForm);
    QvFormLine(kForm, "05", heading, 22, kRight);
    QvFormEmptyLine(kForm, "06");
    const std::string four = Number(fourColumns);
    if (number07 >= 0) QvFormLine(kForm, "07", QvComposite(" " + Number(number07), 13, four, 4), -1);
    if (number08 >= 0) QvFormLine(kForm, "08", QvComposite("  " + QvPadRight(Number(number08), 14), 16, four, 4), -1);
}

}  // namespace

std::string QvCentreK(const std::string& text, int w, int k) {
    const int length = static_cast<int>(text.size());
    // Puts the text's centre near the centre of the first w - k columns. For length 10, w 29 and k
    // 10: (10 + 19) / 2 - 10 = 4 blanks. A text longer than w - k gets a negative front, which is
    // clamped to 0.
    const int front = (length + w - k) / 2 - length;
    return QvPadRight(std::string(static_cast<std::size_t>(front > 0 ? front : 0), ' ') + text,
                      static_cast<std::size_t>(w < 0 ? 0 : w));
}

std::string QvECashAmountText(long amount, long precedence, long addend1, long addend2, long total) {
    // A precedence of 1 or more replaces the amount as the first term.
    const long a = precedence >= 1 ? precedence : amount;
    // With no positive total there is no formula, only the first term.
    if (total <= 0) return Amount(a);
    // The full form lists addend2 before addend1, and leaves addend1 out unless it is positive.
    std::string text =
        Amount(a) + "+" + Amount(addend2) + (addend1 > 0 ? "+" + Amount(addend1) : "") + "=" + Amount(total);
    // At 29 characters or more, the two addends are merged into one sum. If it is still too long,
    // only the total is shown, so the result fits the 29-column amount line.
    if (text.size() >= 29) text = Amount(a) + "+" + Amount(addend1 + addend2) + "=" + Amount(total);
    if (text.size() >= 29) text = Amount(total);
    return text;
}

std::string QvBillAmountText(long amount, long precedence, long deduction, long addend1, long addend2, long total) {
    const long a = precedence >= 1 ? precedence : amount;
    // A first term of zero or less is left empty, so the formula then starts with its operator.
    const std::string first = a > 0 ? Amount(a) : std::string();
    std::string text = first + (deduction > 0 ? "-" + Amount(deduction) : "") +
                       (addend1 > 0 ? "+" + Amount(addend1) : "") + "+" + Amount(addend2) + "=" + Amount(total);
    // Same 29-column limit as the e-cash formula. The shorter form always writes the deduction
    // term and one summed addend.
    if (text.size() > 28)
        text = first + "-" + Amount(deduction) + "+" + Amount(addend1 + addend2) + "=" + Amount(total);
    if (text.size() > 28) text = Amount(total);
    return text;
}

int QvPrECash(const QvECash& e) {
    // t(i, w) is host argument e<i> cut to w columns. The indices below follow the argument
    // numbers.
    const auto t = [&e](int i, std::size_t width) { return QvHostText(e.t[i], width); };
    const auto& n = e.n;
    if (QvCancelOpenReceipt() != 0 || QvFormPrepare() != 0) return kQvError;
    SlipHead(t(3, 22), n[6], n[10], n[9]);
    const std::string code1 = t(14, 8), code2 = t(15, 9);
    if (code1.empty() && code2.empty()) {
        QvFormLine(kForm, "09", QvPadRight(t(5, 11), 11) + QvPadRight(t(4, 18), 18), -1);
    } else {
        const std::string prefix = t(13, 2);
        QvFormLine(kForm, "09", QvPadRight(prefix + (prefix.empty() ? "" : " ") + code1, 11) + QvPadRight(code2, 18),
                   -1);
    }
    const long result = n[1];
    const bool invoice = n[8] >= 1;
    if (result == 1 || result == 2 || result == 5)
        QvFormLine(kForm, "10",
                   t(19, 20) + (n[8] > 0 ? "#" + Number(n[8]) : "") + (n[7] >= 0 ? "#" + Number(n[7]) : ""), 32, kLeft);
    QvFormLine(kForm, "11", Number(n[11]) + (invoice ? "#" : "|dla: ") + t(16, 64), 31, kLeft);
    QvFormEmptyLine(kForm, "12");
    const std::string title = t(18, 22);
    if (!title.empty()) QvFormLine(kForm, "13", (invoice ? "Faktura: " : Utf8To852("Tytułem: ")) + title, 32, kLeft);
    const std::string id = t(17, 16), second = t(20, 8);
    if (!id.empty() || !second.empty()) QvFormLine(kForm, "14", QvComposite("ID: " + id, 20, second, 8), -1);
    if (!(id.empty() && second.empty() && title.empty())) QvFormEmptyLine(kForm, "15");
    if (const std::string text16 = t(27, 19); !text16.empty()) {
        QvFormLine(kForm, "16", text16, 23, kLeft);
        QvFormEmptyLine(kForm, "17");
    }
    QvFormLine(kForm, n[2] == 2 ? "19" : "18", QvECashAmountText(n[21], n[22], n[23], n[24], n[25]), 29, kRight);
    const std::string results = t(31, 512);
    if (!results.empty()) {
        static const char* const kCodes[] = {"21", "22", "23"};
        std::size_t at = 0;
        for (int i = 0; i < 3 && at <= results.size(); ++i) {
            const std::size_t lf = results.find('\n', at);
            QvFormLine(kForm, kCodes[i], results.substr(at, lf == std::string::npos ? std::string::npos : lf - at), 29,
                       kLeft);
            if (lf == std::string::npos) break;
            at = lf + 1;
        }
    } else {
        QvFormEmptyLine(kForm, "21");
        QvFormLine(kForm, "22", QvCentreK(ResultText(result), 29, 10), 29, kLeft);
        if (n[29] > 0) QvFormLine(kForm, "23", QvCentreK("Kod odpowiedzi: " + Number(n[29]), 29, 10), 29, kLeft);
    }
    QvFormEmptyLine(kForm, "24");
    QvFormEmptyLine(kForm, "32");
    return QvFormEndReporting();
}

int QvPrBillPayment(const QvBillPayment& c) {
    QvSession& s = Session();
    const auto t = [&c](int i, std::size_t width) { return QvHostText(c.t[i], width); };
    const auto& n = c.n;
    if (QvCancelOpenReceipt() != 0 || QvFormPrepare() != 0) return kQvError;
    const long kind = n[2], result = n[3], copy = n[4];
    SlipHead(t(6, 22), -1, -1, n[12]);
    // Line 08 of this slip: one blank before its number.
    if (n[13] >= 0) QvFormLine(kForm, "08", QvComposite(" " + Number(n[13]), 16, Number(n[12]), 4), -1);
    std::string right = n[10] >= 0 ? " " + Number(n[10]) : std::string();
    right = QvPadRight(right, 6);
    if (kind == 2 && n[9] >= 0) right += QvRightAlign("NP: " + Number(n[9]), 12);
    QvFormLine(kForm, "09", QvPadRight(" " + t(8, 64), 11) + QvPadRight(right, 18), -1);
    if (result == 1 || result == 2 || result == 5) QvFormLine(kForm, "10", "HCD: " + t(22, 64), 32, kRight);
    QvFormLine(kForm, "11", Number(n[14]) + "   Rachunek: " + t(20, 64), 31, kLeft);
    QvFormEmptyLine(kForm, "12");
    const std::string title = t(19, 128), code = t(24, 8);
    if (!title.empty() || !code.empty()) {
        QvFormLine(kForm, "13", title, 32, kLeft);
        if (title.size() > 32 || !code.empty())
            QvFormLine(kForm, "14", QvPadRight(title.size() > 32 ? title.substr(32) : "", 20) + QvPadRight(code, 8),
                       -1);
        QvFormEmptyLine(kForm, "15");
    }
    QvFormLine(kForm, n[5] == 2 ? "19" : "18", QvBillAmountText(n[25], n[26], n[27], n[28], n[29], n[30]), 29, kRight);
    // Result 1 prints the payment text for kind 2 and a blank line for other kinds. Any other
    // result prints its ResultText.
    const std::string first = result == 1 ? (kind == 2 ? Utf8To852("Potwierdzenie zapłaty") : "") : ResultText(result);
    if (first.empty()) QvFormEmptyLine(kForm, "21");
    else QvFormLine(kForm, "21", QvCentreK(first, 29, 10), 29, kLeft);
    QvFormLine(kForm, "22", QvCentreK(kind == 2 ? "Zachowaj paragon" : "*** TRYB SZKOLENIOWY ***", 29, 10), 29, kLeft);
    QvFormLine(kForm, "23", QvCentreK(copy != 0 ? Utf8To852("ORYGINAŁ") : "KOPIA", 29, 10), 29, kLeft);
    QvFormEmptyLine(kForm, "32");
    const std::string& info = s.settings.ecashProviderInfo;
    // Only an original with non-empty provider info goes on to the extra printout. Otherwise the
    // form's result is returned as it is.
    if (copy == 0 || info.empty()) return QvFormEndReporting();
    // The provider's text after the original, as a free receipt of its ';'-separated parts.
    s.extra.gcCountdown = -1;
    // If closing the form fails, the provider text is not printed.
    if (QvFormEndReporting() != 0) return kQvError;
    const int r = QvNonFiscalLayout(13, info.c_str());
    // Passes 0 and kQvError through and reports any other layout result as 0.
    return r == 0 || r == kQvError ? r : 0;
}

std::string QvComposite(const std::string& a, std::size_t width, const std::string& b, std::size_t bWidth) {
    // b is cut to bWidth before it is right-aligned, so it cannot push past its field.
    return QvPadRight(a, width) + QvRightAlign(QvCut(b, bWidth), bWidth);
}

int QvPrLoyalty(const QvLoyaltySlip& a) {
    if (QvCancelOpenReceipt() != 0 || QvFormPrepare() != 0) return kQvError;
    // Writes the same head as SlipHead, taken from the slip's own fields.
    QvFormBegin(kForm);
    QvFormLine(kForm, "05", QvHostText(a.heading, 22), 22, kRight);
    QvFormEmptyLine(kForm, "06");
    const std::string four = Number(a.fourColumns);
    if (a.number07 >= 0) QvFormLine(kForm, "07", QvComposite(" " + Number(a.number07), 13, four, 4), -1);
    if (a.number08 >= 0)
        QvFormLine(kForm, "08", QvComposite("  " + QvPadRight(Number(a.number08), 14), 16, four, 4), -1);
    QvFormLine(kForm, "11", QvHostText(a.text11, 31), 31, kLeft);
    QvFormEmptyLine(kForm, "12");
    // The marker after the identifier lies beyond the line's 32 columns: it never reaches the paper.
    const std::string marker = a.marker >= 0 ? " (" + Number(a.marker % 10) + ")" : "   ";
    QvFormLine(kForm, "13", QvPadRight(" Id: " + QvHostText(a.customer, 20), 34) + marker, 32, kLeft);
    if (a.kind == 3 || a.kind == 4) {
        QvFormEmptyLine(kForm, "15");
        QvFormLine(kForm, "16", a.kind == 3 ? " Saldo klienta" : " Wydanie nagrody", 23, kRight);
        QvFormEmptyLine(kForm, "17");
    }
    if (a.kind == 1 || a.kind == 2) {
        QvFormEmptyLine(kForm, "15");
        QvFormLine(kForm, a.kind == 1 ? "18" : "19", "pkt " + Number(a.points), 29, kRight);
    }
    if (a.kind == 4) QvFormLine(kForm, "21", PointsLine(Utf8To852("Punkty żądane: "), a.requested), 29, kLeft);
    // Kind 3 always shows the balance. Kind 4 shows it only when showBalance is non-zero.
    if (a.kind == 3 || (a.kind == 4 && a.showBalance != 0))
        QvFormLine(kForm, "22", PointsLine(Utf8To852("Saldo dostępne: "), a.balance), 29, kLeft);
    QvFormEmptyLine(kForm, "32");
    return QvFormEndReporting();
}

int QvPrVisa(int flagA, int flagB, const char* const (&texts)[16]) {
    // kWidths[i] is the width of argument i + 3. The last one, 87, is three 29-column result
    // lines.
    static constexpr std::size_t kWidths[16] = {22, 13, 16, 4, 11, 18, 32, 31, 20, 32, 8, 23, 29, 29, 29, 87};
    // Sized 19 so each index equals its argument number. t[0]-t[2] stay empty.
    std::string t[19];  // t[3] .. t[18] as the arguments are numbered
    for (int i = 0; i < 16; ++i) t[i + 3] = QvHostText(texts[i], kWidths[i]);
    QvSleep(200);
    if (QvCancelOpenReceipt() != 0 || QvFormPrepare() != 0) return kQvError;
    QvFormBegin(kForm);
    if (!t[3].empty()) QvFormLine(kForm, "05", t[3], 22, kRight);
    QvFormEmptyLine(kForm, "06");
    if (!t[4].empty()) QvFormLine(kForm, "07", QvComposite(t[4], 13, t[6], 4), -1);
    if (!t[5].empty()) QvFormLine(kForm, "08", QvComposite("   " + t[5], 16, t[6], 4), -1);
    if (!t[7].empty() || !t[8].empty()) QvFormLine(kForm, "09", QvComposite(t[7], 11, t[8], 18), -1);
    if (!t[9].empty()) QvFormLine(kForm, "10", t[9], 32, kRight);
    if (!t[10].empty()) QvFormLine(kForm, "11", t[10], 31, kRight);
    QvFormEmptyLine(kForm, "12");
    if (!t[11].empty() || !t[12].empty()) {
        QvFormLine(kForm, "13", t[12], 32, kLeft);
        QvFormLine(kForm, "14", QvComposite(t[11], 20, t[13], 8), -1);
        QvFormEmptyLine(kForm, "15");
    }
    if (!t[14].empty()) {
        QvFormLine(kForm, "16", t[14], 23, kRight);
        QvFormEmptyLine(kForm, "17");
    }
    // An amount text marked with '#' is a withdrawn transaction: the mark goes, the result text too.
    for (const int i : {15, 16}) {
        if (!t[i].empty() && t[i][0] == '#') {
            t[i].erase(0, 1);
            // Replaces the host's result text completely.
            t[18] = "          Transakcja wycofana";
        }
    }
    if (!t[15].empty()) QvFormLine(kForm, "18", t[15], 29, kRight);
    if (!t[16].empty()) QvFormLine(kForm, "19", t[16], 29, kRight);
    if (!t[17].empty()) QvFormLine(kForm, "20", t[17], 29, kLeft);
    static const char* const kResult[] = {"21", "22", "23"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t at = static_cast<std::size_t>(29 * i);
        if (at < t[18].size()) QvFormLine(kForm, kResult[i], t[18].substr(at, 29), 29, kLeft);
    }
    QvFormEmptyLine(kForm, "24");
    if (QvTrimLeft(t[16]).empty()) {
        QvFormEmptyLine(kForm, "25");
        if (flagA == 1) {
            QvFormEmptyLine(kForm, "26");
            QvFormEmptyLine(kForm, "27");
        }
    }
    if (flagB == 1) {
        QvFormEmptyLine(kForm, "28");
        QvFormEmptyLine(kForm, "29");
        QvFormEmptyLine(kForm, "30");
        if (flagA == 1) QvFormEmptyLine(kForm, "31");
    }
    QvFormEmptyLine(kForm, "32");
    return QvFormEndReporting();
}

}  // namespace quorra
