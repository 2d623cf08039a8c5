/*
 * Builds the printer's non-fiscal printouts from form lines: pay-in and pay-out slips in two
 * layouts, the short slip, order slips, goods-return slips, and cashier or shift reports. Most
 * printouts start with QvFormPrepare and QvFormBegin, add lines by form and line code, and end
 * with QvFormEnd or QvFormEndReporting. Orders, returns and reports span several calls: the Bg
 * export begins the form, each Line export adds to it, and the End export closes it, with
 * QvTakeFormError as the result in between. Return slips keep their layout, total and buy-back
 * flag in g_return and read the session's payments at the end. Layouts and line sets are chosen
 * from family, edition, firmware, model and settings.
 */
#include "receiptlib/documents.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "receiptlib/call_log.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"
#include "receiptlib/text_table.h"

namespace quorra {

namespace {

std::string P(const char* utf8) { return Utf8To852(utf8); }

bool Family26OrMI() { return Session().family == "26" || Session().family == "MI"; }

std::string Field(const char* text, int n, std::size_t width, bool emptyIfLonger = true) {
    return QvField(QvHostText(text, 4096), n, ';', width, emptyIfLonger);
}

std::string AmountText(long value) { return QvAmountText(value, Session().amountDecimals, 2); }

// The printer's date and time as day/month/year hour:minute.
int ReadDateTime(std::string& text) {
    unsigned char r[74];
    if (int q = QvReadStatusRecord(r); q != 0) return QvCheckResult(q);
    // The record holds minute, hour, day, month and two year digits at offsets 4, 6, 8, 10 and 12.
    // A first year character past '9' is moved back by ten. The year is then counted from 1900,
    // and years below 1950 are moved on a century: ":3" reads as 03, giving 1903 and then 2003,
    // while "75" stays 1975.
    if (r[12] >= ':') r[12] = static_cast<unsigned char>(r[12] - 10);
    const auto two = [&](int at) { return std::string(reinterpret_cast<const char*>(r) + at, 2); };
    int year = 1900 + static_cast<int>(QvParseLong(two(12)));
    if (year < 1950) year += 100;
    text = two(8) + "/" + two(10) + "/" + std::to_string(year) + " " + two(6) + ":" + two(4);
    return 0;
}

// The payer line of the second pay-in layout: "WPŁACAJĄCY  : " and the payer, or a label of its own.
std::string PayerLine(const std::string& payer) {
    // Without a ';', or with an empty second field, the whole payer text follows the fixed label.
    // Otherwise the first field becomes the label, cut and padded to 11 with a-z raised to upper
    // case: "Firma;ABC" gives "FIRMA       : ABC". Both forms are cut to 32.
    const std::string second = QvField(payer, 2, ';', 38, true);
    if (payer.find(';') == std::string::npos || second.empty()) return QvCut(P("WPŁACAJĄCY  : ") + payer, 32);
    std::string label = QvPadRight(QvCut(QvField(payer, 1, ';', 38, true), 11), 11);
    for (char& c : label)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return QvCut(label + " : " + second, 32);
}

}  // namespace

// Pay-in and pay-out, first layout (form "08").
int QvPayInOut(bool payOut, const char* fields, const char* a, const char* b, const char* c) {
    // A failing QvFormPrepare ends the export before any line is printed. Fields 1 to 6 are the
    // ';'-separated parts of fields, and f[0] stays unused.
    if (QvFormPrepare() != 0) return kQvError;
    QvSession& s = Session();
    std::string f[7];
    for (int i = 1; i <= 6; ++i) f[i] = Field(fields, i, 99);
    const std::string ta = QvHostText(a, 101), tb = QvHostText(b, 101), tc = QvHostText(c, 101);
    QvFormBegin("08");
    QvFormEmptyLine("08", payOut ? "03" : "02");
    // Families other than 26 and MI, outside models 69 to 74, get the short layout: field 1, a/b
    // and c only.
    if (!Family26OrMI() && !QvModels69To74()) {
        QvFormLine("08", "05", f[1]);
        QvFormLine("08", "06", ta + "/" + tb);
        QvFormLine("08", "07", tc);
        QvFormEmptyLine("08", "08");
        return QvFormEndReporting();
    }
    QvFormLine("08", "05", f[1]);
    const std::pair<const char*, int> numbers[] = {{"k:", 2}, {"w:", 3}, {"i:", 5}, {"kki:", 6}};
    // Each number prints only when it is given, with its label. The kki: number prints only on a
    // pay-out.
    for (const auto& [label, n] : numbers) {
        if (n == 6 && !payOut) continue;
        if (!f[n].empty()) QvFormLine("08", "05", label + f[n], 25, 0);
    }
    // slipOption sets how a and b appear: 2 on the newest class gives each its own line, 1 prints
    // b:a, and any other value prints a/b.
    if (s.config.slipOption == 2 && QvNewestClass()) {
        QvFormLine("08", "31", tb);
        QvFormLine("08", "06", ta);
    } else if (s.config.slipOption == 1) {
        QvFormLine("08", "06", tb + ":" + ta);
    } else {
        QvFormLine("08", "06", ta + "/" + tb);
    }
    QvFormLine("08", "07", tc);
    const std::string& account = f[4];
    // A 26-character account without blanks is split into a group of 2 and six groups of 4 on two
    // lines, for example 12 3456 7890 and then 1234 5678 9012 3456. Any other account is printed
    // in 25-character pieces, and an empty one prints nothing.
    if (account.size() == 26 && account.find(' ') == std::string::npos) {
        QvFormLine("08", "05", account.substr(0, 2) + " " + account.substr(2, 4) + " " + account.substr(6, 4));
        QvFormLine("08", "05",
                   account.substr(10, 4) + " " + account.substr(14, 4) + " " + account.substr(18, 4) + " " +
                       account.substr(22, 4));
    } else {
        for (std::size_t at = 0; at < account.size(); at += 25) QvFormLine("08", "05", account.substr(at, 25));
    }
    QvFormEmptyLine("08", "08");
    return QvFormEndReporting();
}

// Firmware versions are compared as strings, character by character. Family 26 edition FV below
// 1.04.4142, other than 1.03.4129, is refused. So are families other than 26 and MI outside models
// 69 to 74.
int QvParPayInOut2() {
    const QvSession& s = Session();
    if (s.family == "26" && s.edition == "FV" && s.firmware < "1.04.4142" && s.firmware != "1.03.4129")
        return kQvNotSupported;
    if (!Family26OrMI() && !QvModels69To74()) return kQvNotSupported;
    return 0;
}

namespace {

int PayInOut2(bool payOut, const char* fields, const char* cashierText, const char* titleText, const char* payerText,
              const char* amountText) {
    const QvSession& s = Session();
    // Only the firmware test of QvParPayInOut2 is repeated here. Other families still print,
    // through the form 08 layout below, but without the number lines.
    if (s.family == "26" && s.edition == "FV" && s.firmware < "1.04.4142" && s.firmware != "1.03.4129")
        return kQvNotImplemented;
    if (QvFormPrepare() != 0) return kQvError;
    std::string f[7];
    for (int i = 1; i <= 6; ++i) f[i] = Field(fields, i, 99);
    const std::string cashier = QvHostText(cashierText, 100), title = QvHostText(titleText, 100),
                      payer = QvHostText(payerText, 100), amount = QvHostText(amountText, 100);
    const bool layoutA = s.family == "26" && ((s.edition == "FVA" && s.firmware < "1.06.6071") || s.edition == "FV");
    if (layoutA) {
        const bool old = s.edition == "FV" && s.firmware == "1.03.4129";
        const char* form = old ? "10" : "2C";
        const char* line = old ? "17" : "18";
        QvFormBegin(form);
        QvFormLine(form, line, P(payOut ? "        POKWITOWANIE WYPŁATY" : "        POKWITOWANIE WPŁATY"), 32, 0);
        QvFormLine(form, line, "", 32, 0);
        // Prints label, value and suffix cut to 32, and only when the value is not empty.
        const auto item = [&](const std::string& label, const std::string& value, const std::string& suffix = "") {
            if (!value.empty()) QvFormLine(form, line, QvCut(label + value + suffix, 32), 32, 0);
        };
        item(P("TYTUŁEM     : "), title);
        if (!payer.empty()) QvFormLine(form, line, PayerLine(payer), 32, 0);
        item("NUMER       : ", f[1]);
        item("NUMER :    k: ", f[2]);
        item("NUMER :    w: ", f[3]);
        item("NUMER :    i: ", f[5]);
        if (payOut) item("NUMER :  kki: ", f[6]);
        item("KASJER      : ", cashier);
        item("KWOTA       : ", amount, P(" zł"));
        item("NUMER       : ", f[4]);
        // Five blank lines leave room above the dotted signature line.
        for (int i = 0; i < 5; ++i) QvFormLine(form, line, "", 32, 0);
        QvFormLine(form, line, "........................", 32, 0);
        QvFormLine(form, line, "         PODPIS         ", 32, 0);
        return QvFormEndReporting();
    }
    // The other layout fills lines F1 to F4 of form 08 with heading, blank, title and payer. The
    // numbers then follow as QvPayInOut prints them.
    QvFormBegin("08");
    QvFormLine("08", "F1", P(payOut ? "             POKWITOWANIE WYPŁATY" : "              POKWITOWANIE WPŁATY"), 40,
               0);
    QvFormLine("08", "F2", " ");
    QvFormLine("08", "F3", title);
    QvFormLine("08", "F4", payer.empty() ? std::string() : PayerLine(payer));
    if (Family26OrMI() || QvModels69To74()) {
        QvFormLine("08", "05", f[1]);
        const std::pair<const char*, int> numbers[] = {{"k:", 2}, {"w:", 3}, {"i:", 5}, {"kki:", 6}};
        for (const auto& [label, n] : numbers) {
            if (n == 6 && !payOut) continue;
            if (!f[n].empty()) QvFormLine("08", "05", label + f[n], 25, 0);
        }
    }
    QvFormLineIfText("08", "06", cashier);
    if (!amount.empty()) QvFormLine("08", "07", amount + P(" zł"));
    QvFormLineIfText("08", "05", f[4]);
    QvFormEmptyLine("08", "08");
    QvFormEmptyLine("08", "50");
    return QvFormEndReporting();
}

}  // namespace

int QvPayInOut2(bool payOut, const char* fields, const char* cashier, const char* title, const char* payer,
                const char* amount) {
    const int r = PayInOut2(payOut, fields, cashier, title, payer, amount);
    if (r == 0) return 0;
    // Not printed, or failed: both end the export as a failure of its own.
    Session().lastError = kCodeOther;
    QvLog::Instance().Call(kCodeOther);
    return kQvError;
}

// The short slip (form "0A"): the pay-out extension's price table, or the short receipt's price.
int QvShortSlip(const char* a, const char* b, const char* c, const char* d, bool withFlag) {
    std::string when;
    // The date and time are read before the form begins, so a failing status read prints nothing.
    if (ReadDateTime(when) != 0) return kQvError;
    QvFormBegin("0A");
    QvFormEmptyLine("0A", "02");
    QvFormLine("0A", "03", when, 16, 0);
    QvFormEmptyLine("0A", "04");
    QvFormLineIfText("0A", "05", QvHostText(a, 100), 25, 0);
    QvFormLineIfText("0A", "06", QvHostText(b, 100), 25, 0);
    QvFormLineIfText("0A", "07", QvHostText(c, 100), 25, 0);
    const std::string table = QvHostText(d, 4096);
    if (!table.empty()) {
        // With withFlag the table goes out as a single line, followed by two empty lines.
        if (withFlag) {
            QvFormLine("0A", "08", table);
            QvFormEmptyLine("0A", "08");
            QvFormEmptyLine("0A", "08");
        } else {
            // Triples x;y;z, each column right-aligned to its widest value.
            std::vector<std::string> v = QvSplit(table, ';');
            // Values longer than 18 are blanked, and the list is padded to whole triples. For
            // example, 2;1,50;3,00;10;0,20;2,00 gives column widths 2, 4 and 4 and the lines " 2 x
            // 1,50 = 3,00" and "10 x 0,20 = 2,00". Triples that are all empty are skipped.
            for (std::string& item : v)
                if (item.size() > 18) item.clear();
            while (v.size() % 3) v.emplace_back();
            std::size_t w[3] = {};
            for (std::size_t i = 0; i < v.size(); ++i) w[i % 3] = std::max(w[i % 3], v[i].size());
            for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
                if (v[i].empty() && v[i + 1].empty() && v[i + 2].empty()) continue;
                QvFormLine("0A", "08",
                           QvRightAlign(v[i], w[0]) + " x " + QvRightAlign(v[i + 1], w[1]) + " = " +
                               QvRightAlign(v[i + 2], w[2]),
                           25, 0);
                QvFormEmptyLine("0A", "08");
                QvFormEmptyLine("0A", "08");
            }
        }
    }
    QvFormEmptyLine("0A", "09");
    return QvFormEndReporting();
}

// Order slip (form "09").
int QvBgOrder(const char* a, const char* b) {
    if (QvFormPrepare() != 0) return kQvError;
    QvFormBegin("09");
    QvFormEmptyLine("09", "02");
    QvFormEmptyLine("09", "04");
    QvFormLine("09", "05", QvHostText(b, 100), 25, 0);
    QvFormLine("09", "06", QvHostText(a, 100), 25, 0);
    return QvTakeFormError();
}

int QvLineOrder(const char* a, const char* b, const char* c) {
    // Adds to the form QvBgOrder opened. The third text is limited to 12 columns.
    QvFormLine("09", "07", QvHostText(a, 100), 25, 0);
    QvFormLine("09", "07", QvHostText(b, 100), 25, 0);
    QvFormLine("09", "07", QvHostText(c, 100), 12, 0);
    return QvTakeFormError();
}

int QvEndOrder() {
    QvFormEmptyLine("09", "08");
    return QvFormEnd();
}

// Goods-return slips.
namespace {

enum class ReturnVariant { k2C1, k2C, k2F, k0A };

// QvBgReturn sets this state, and QvLineReturn and QvEndReturn read it. Before any QvBgReturn the
// layout is 0A.
struct ReturnState {
    ReturnVariant variant = ReturnVariant::k0A;
    std::string total;
    bool buyBack = false;
} g_return;

// The checks run in order: 2C1 and 2C need the newer class, and any setting other than 0A gives 2F
// on the newest class. Everything else falls back to 0A.
ReturnVariant ReturnVariantOf() {
    const std::string& setting = Session().settings.returnTicketLayout;
    if (setting == "2C1" && QvNewerClass()) return ReturnVariant::k2C1;
    if (setting == "2C" && QvNewerClass()) return ReturnVariant::k2C;
    if (setting != "0A" && QvNewestClass()) return ReturnVariant::k2F;
    return ReturnVariant::k0A;
}

// Prints the customer fields of s.extra.returnText under a rule line, then clears the text, so the
// block appears at most once. QvBgReturn clears the text too.
void CustomerBlock(bool on2F) {
    QvSession& s = Session();
    const std::string text = s.extra.returnText;
    if (text.empty()) return;
    const char* form = on2F ? "2F" : "2C";
    const char* line = on2F ? "52" : "18";
    // For 2F and 2C in turn: W is the text width, S the cut for the street text, and T the pad of
    // the phone label.
    const std::size_t W = on2F ? 28 : 23, S = on2F ? 24 : 19, T = on2F ? 25 : 20;
    const auto field = [&](int n, std::size_t width) { return QvCut(QvField(text, n, ';', 512, false), width); };
    QvFormLine(form, line, "____________________", 29, 0);
    const std::string f1 = field(1, W), f2 = field(2, W);
    // Fields 1 and 2 share a line when both fit in W with a blank between them. Otherwise each
    // gets its own line, if it is not empty.
    if (f1.size() + 1 + f2.size() <= W) {
        QvFormLine(form, line, f1 + " " + f2, 37, 0);
    } else {
        QvFormLineIfText(form, line, f1, on2F ? 37 : 32, 0);
        QvFormLineIfText(form, line, f2, on2F ? 37 : 32, 0);
    }
    // Field 3 follows "ul. ", with field 4 right-aligned in 9 columns. Next come fields 5 and 6
    // when either is set, then field 7 after the telefon label, then field 8; field 7 and field 8
    // are skipped when empty.
    if (const std::string f3 = field(3, 512); !f3.empty())
        QvFormJoinedLine(form, line, QvPadRight(QvCut("ul. " + f3, S), 28), QvRightAlign(field(4, 9), 9));
    if (!field(5, W).empty() || !field(6, 9).empty())
        QvFormJoinedLine(form, line, QvPadRight(field(5, W), W), QvRightAlign(field(6, 9), 9));
    if (const std::string f7 = field(7, 12); !f7.empty())
        QvFormJoinedLine(form, line, QvPadRight("telefon", T), QvRightAlign(f7, 12));
    if (const std::string f8 = field(8, W); !f8.empty())
        QvFormJoinedLine(form, line, QvPadRight(f8, W), std::string(9, ' '));
    s.extra.returnText.clear();
}

std::string ReturnName(const std::string& name, ReturnVariant v) {
    std::string n = QvCut(name, 27);
    // On older classes, with the 0A setting, or in the 0A layout, the name ends after its third
    // ASCII letter: "Mleko 3,2%" becomes "Mle". Names with fewer letters stay whole.
    if (!QvNewerClass() || Session().settings.returnTicketLayout == "0A" || v == ReturnVariant::k0A) {
        int letters = 0;
        for (std::size_t i = 0; i < n.size(); ++i) {
            const char c = n[i];
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                if (++letters == 3) {
                    n.resize(i + 1);
                    break;
                }
            }
        }
    }
    return n;
}

}  // namespace

int QvBgReturn(const char* numberText, const char* cashierText, const char* totalText, const char* keyValues) {
    // A failing QvFormPrepare returns before g_return changes, so the previous return's layout is
    // kept.
    if (QvFormPrepare() != 0) return kQvError;
    QvSession& s = Session();
    s.payments.clear();
    s.extra.returnText.clear();
    const std::string number = QvHostText(numberText, 100), cashier = QvHostText(cashierText, 100),
                      total = QvHostText(totalText, 100), items = QvHostText(keyValues, 512);
    std::string title;
    // keyValues is a list of KEY=value items. A TITLE key, in any ASCII case, sets the title, and
    // the last one wins. The title ODKUP marks a buy-back, which drops the signatures at the end.
    for (const std::string& item : QvSplit(items, ';')) {
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos && QvUpperAscii(item.substr(0, eq)) == "TITLE") title = item.substr(eq + 1);
    }
    g_return.variant = ReturnVariantOf();
    g_return.buyBack = QvUpper852(title) == "ODKUP";
    g_return.total = total;
    switch (g_return.variant) {
        case ReturnVariant::k2C1:
            QvFormBegin("2C");
            QvFormLine("2C", "18", "POKWITOWANIE ZWROTU", 32, 0);
            QvFormEmptyLine("2C", "18");
            // The number and cashier lines print only when a cashier is given.
            if (!cashier.empty()) {
                QvFormTwoColumns("2C", "18", "NUMER :", number, 32);
                QvFormTwoColumns("2C", "18", "KASJER:", cashier, 32);
            }
            QvFormEmptyLine("2C", "18");
            break;
        case ReturnVariant::k2C:
            QvFormBegin("2C");
            QvFormLine("2C", "18",
                       title.empty() ? std::string("   POKWITOWANIE ZWROTU TOWARU   ") : QvRightAlign(title, 15));
            QvFormLine("2C", "18", " ");
            QvFormLine("2C", "18", QvRightAlign(number, 33), 32, 0);
            QvFormLine("2C", "18", QvCut("Kasjer: " + cashier, 32));
            break;
        case ReturnVariant::k2F:
            QvFormBegin("2F");
            QvFormEmptyLine("2F", "02");
            QvFormEmptyLine("2F", "11");
            QvFormLine("2F", "18", QvRightAlign(number, 33), 33, 0);
            QvFormLine("2F", "19", QvRightAlign(cashier, 33), 33, 0);
            // The 2F layout keeps its total right-aligned to 33 for QvEndReturn.
            g_return.total = QvRightAlign(total, 33);
            break;
        case ReturnVariant::k0A:
            QvFormBegin("0A");
            QvFormEmptyLine("0A", "02");
            QvFormEmptyLine("0A", "04");
            QvFormLine("0A", "05", number);
            QvFormLine("0A", "06", (s.config.secondReturnSlip ? "Zwrot:" : "") + cashier);
            QvFormLine("0A", "07", total);
            break;
    }
    return QvTakeFormError();
}

int QvLineReturn(const char* nameText, const char* quantityText, const char* valueText) {
    const ReturnVariant v = g_return.variant;
    const std::string name = ReturnName(QvHostText(nameText, 27), v);
    std::string quantity;
    // Keeps printable ASCII that is not a letter, so unit letters drop out: "2 szt*1,50" becomes
    // "2 *1,50".
    for (const char c : QvHostText(quantityText, 22))
        if (c >= ' ' && c <= '~' && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) quantity += c;
    const std::string value = QvHostText(valueText, 11);
    switch (v) {
        case ReturnVariant::k2C1: {
            std::string first, rest;
            // The name's first line sits beside the label. Anything after a newline goes
            // right-aligned on its own line.
            QvSplitAtNewline(first, rest, name);
            QvFormTwoColumns("2C", "18", "TOWAR :", first, 32);
            if (!rest.empty()) QvFormLine("2C", "18", QvRightAlign(rest, 32), 32, 1);
            QvFormLine("2C", "18", QvRightAlign(quantity + "= " + value, 32), 32, 1);
            QvFormEmptyLine("2C", "18");
            break;
        }
        case ReturnVariant::k2C:
            QvFormLine("2C", "18", "Towar : " + name, 32, 0);
            QvFormJoinedLine("2C", "18", QvRightAlign(quantity, 21), QvRightAlign(value, 11));
            QvFormLine("2C", "18", " ");
            break;
        case ReturnVariant::k2F: {
            std::string n = name;
            std::replace(n.begin(), n.end(), '\\', '/');
            QvFormLine("2F", "30", QvRightAlign(n, 26), 26, 1);
            QvFormJoinedLine("2F", "30", QvRightAlign(quantity, 22), QvRightAlign(value, 11));
            QvFormEmptyLine("2F", "30");
            break;
        }
        case ReturnVariant::k0A:
            QvFormLine("0A", "08", name, 25, 0);
            // A newer set puts quantity and value in one 25-column line, between two pairs of
            // empty lines.
            if (Session().newerSet) {
                QvFormEmptyLine("0A", "08");
                QvFormEmptyLine("0A", "08");
                QvFormLine("0A", "08", QvRightAlign(quantity, 16) + QvRightAlign(value, 9), 25, 0);
                QvFormEmptyLine("0A", "08");
                QvFormEmptyLine("0A", "08");
            } else {
                QvFormJoinedLine("0A", "08", QvRightAlign(quantity, 16), QvRightAlign(value, 11));
                QvFormEmptyLine("0A", "08");
            }
            break;
    }
    return QvTakeFormError();
}

int QvLineReturnExt(const char* name, const char* unit, long price, long quantity, long value) {
    // The quantity is trimmed as on the display, so a text such as 1,500 becomes 1,5. The unit's
    // letters are then removed again by QvLineReturn's filter, leaving the quantity, the * and the
    // price.
    std::string q = QvAmountText(quantity, 3, 3);
    while (!q.empty() && q.back() == '0') q.pop_back();
    if (!q.empty() && (q.back() == '.' || q.back() == ',')) q.pop_back();
    const std::string quantityText = q + QvHostText(unit, 20) + "*" + AmountText(price);
    return QvLineReturn(name, quantityText.c_str(), AmountText(value).c_str());
}

int QvEndReturn() {
    QvSession& s = Session();
    // Signatures print only with returnTicketSignature 1, and never for a buy-back.
    const bool signatures = s.settings.returnTicketSignature == 1 && !g_return.buyBack;
    switch (g_return.variant) {
        case ReturnVariant::k2C1: {
            QvFormTwoColumns("2C", "18", "SUMA  :", g_return.total, 32);
            // The payments are those collected in the session since QvBgReturn cleared them.
            for (const QvPayment& p : s.payments) QvFormTwoColumns("2C", "18", p.text, AmountText(p.amount), 32);
            if (signatures) {
                for (const char* caption : {"KWOTĘ ZWROTU OTRZYMAŁEM/AM", "PODPIS KASJERA", "PODPIS OCHRONY",
                                            "ZATWIERDZIŁ", "UZASADNIENIE WYPŁATY"}) {
                    QvFormLine("2C", "18", " ");
                    QvFormLine("2C", "18", " ");
                    QvFormLine("2C", "18", QvCentre("................................", 32));
                    QvFormLine("2C", "18", QvCentre(P(caption), 32));
                }
            }
            QvFormEmptyLine("2C", "1D");
            break;
        }
        case ReturnVariant::k2C:
            QvFormLine("2C", "18", P("Forma wypłaty:"));
            for (const QvPayment& p : s.payments)
                QvFormJoinedLine("2C", "18", QvPadRight(QvCut(p.text, 23), 23), QvRightAlign(AmountText(p.amount), 9));
            if (signatures) {
                for (const char* caption :
                     {"      podpis klienta      ", "      podpis kasjera      ", "podpis drugiego pracownika"}) {
                    for (int i = 0; i < 5; ++i) QvFormLine("2C", "18", " ");
                    QvFormLine("2C", "18", "..........................");
                    QvFormLine("2C", "18", caption);
                }
            }
            QvFormLine("2C", "18", " ");
            // The customer block follows the payments and the signatures, as it does on the 2F
            // layout.
            CustomerBlock(false);
            break;
        case ReturnVariant::k2F:
            QvFormLine("2F", "40", g_return.total, 33, 0);
            QvFormEmptyLine("2F", "50");
            QvFormEmptyLine("2F", "51");
            for (const QvPayment& p : s.payments)
                QvFormJoinedLine("2F", "52", QvPadRight(QvCut(p.text, 28), 28), QvRightAlign(AmountText(p.amount), 9));
            CustomerBlock(true);
            QvFormEmptyLine("2F", "E0");
            break;
        // The 0A layout closes with its end line only; it prints neither payments nor signatures.
        case ReturnVariant::k0A: QvFormEmptyLine("0A", "09"); break;
    }
    return QvFormEnd();
}

// Cashier and shift reports (form "0B").
int QvBgReport(bool shift, const char* a, const char* b, const char* c, const char* d) {
    if (QvFormPrepare() != 0) return kQvError;
    QvFormBegin("0B");
    QvFormEmptyLine("0B", shift ? "03" : "02");
    QvFormLine("0B", "06", QvHostText(a, 100), 25, 0);
    if (shift) {
        QvFormLine("0B", "07", QvHostText(d, 100), 25, 0);
        QvFormLine("0B", "08", QvHostText(b, 100), 16, 0);
        QvFormLine("0B", "09", QvHostText(c, 100), 16, 0);
    } else {
        QvFormLine("0B", "07", QvHostText(b, 100), 25, 0);
    }
    QvFormEmptyLine("0B", "10");
    return QvTakeFormError();
}

int QvLineReport(bool shift, int kind, const char* t1Text, const char* t2Text, const char* t3Text, const char* t4Text) {
    const QvSession& s = Session();
    const std::string t1 = QvHostText(t1Text, 100), t2 = QvHostText(t2Text, 100), t3 = QvHostText(t3Text, 100),
                      t4 = QvHostText(t4Text, 100);
    // New lines come with firmware 1.04.4153 on family 26 FV, or 1.05.5373 on family 26 or MI with
    // FVA. Old models are model 50 below sub-model 16, or any other model outside 69 to 74.
    const bool newLines = (s.family == "26" && s.edition == "FV" && s.firmware >= "1.04.4153") ||
                          (s.family == "26" && s.edition == "FVA" && s.firmware >= "1.05.5373") ||
                          (s.family == "MI" && s.edition == "FVA" && s.firmware >= "1.05.5373");
    const bool oldModel = (s.model == 50 && s.subModel < 16) || (s.model != 50 && !QvModels69To74());
    if (!shift && !newLines && oldModel) {
        static const char* const kCodes[] = {"13", "14", "15", "16"};
        QvFormLine("0B", kind >= 0 && kind <= 3 ? kCodes[kind] : "17", t1);
        QvFormLineIfText("0B", "18", t2);
        QvFormLineIfText("0B", "19", t3);
        QvFormLineIfText("0B", "20", t4);
        QvFormLine("0B", "17", "-----------------------");
        return QvTakeFormError();
    }
    // Any other kind gets an empty label, so the first line starts with a blank.
    const std::string label = kind >= 0 && kind <= 3 ? QvText(419 + kind) : std::string();
    std::string line = label + " " + t1;
    // On a cashier report, a kind-3 text starting with Transakcje keeps only what follows its
    // eleventh character: "Transakcje 12" gives the label, then " trans. 12".
    if (!shift && kind == 3 && t1.compare(0, 10, "Transakcje") == 0)
        line = label + " trans. " + (t1.size() > 11 ? t1.substr(11) : std::string());
    // All four lines print, empty or not, followed by one empty line.
    for (const std::string& t : {line, t2, t3, t4}) QvFormLine("0B", "11", t, 23, 0);
    QvFormEmptyLine("0B", "11");
    return QvTakeFormError();
}

int QvEndReport() {
    // Closes the report that QvBgReport began.
    QvFormEmptyLine("0B", "12");
    return QvFormEnd();
}

}  // namespace quorra
