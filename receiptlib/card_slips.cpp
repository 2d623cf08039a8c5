#include "receiptlib/card_slips.h"

#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"
#include "receiptlib/text_table.h"

namespace quorra {

namespace {

constexpr const char* kForm = "0E";
constexpr int kLeft = 0, kRight = 1;

std::string Number(long n) { return std::to_string(n); }

// "pkt " and the points, behind a label padded to 25 less the points' length.
std::string PointsLine(const std::string& label, long points) {
    const std::string n = Number(points);
    const std::size_t width = n.size() < 25 ? 25 - n.size() : 0;
    return QvPadRight(label, width) + "pkt " + n;
}

}  // namespace

std::string QvComposite(const std::string& a, std::size_t width, const std::string& b, std::size_t bWidth) {
    return QvPadRight(a, width) + QvRightAlign(QvCut(b, bWidth), bWidth);
}

int QvPrLoyalty(const QvLoyaltySlip& a) {
    if (QvCancelOpenReceipt() != 0 || QvFormPrepare() != 0) return kQvError;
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
    if (a.kind == 3 || (a.kind == 4 && a.showBalance != 0))
        QvFormLine(kForm, "22", PointsLine(Utf8To852("Saldo dostępne: "), a.balance), 29, kLeft);
    QvFormEmptyLine(kForm, "32");
    return QvFormEndReporting();
}

int QvPrVisa(int flagA, int flagB, const char* const (&texts)[16]) {
    static constexpr std::size_t kWidths[16] = {22, 13, 16, 4, 11, 18, 32, 31, 20, 32, 8, 23, 29, 29, 29, 87};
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
