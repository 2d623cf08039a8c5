/*
 * Prints two non-fiscal form documents. The refund spans three calls in order. QvBgRefund prepares
 * the form, clears the stored payments, keeps the sum text in the session and prints the heading.
 * QvLineRefund adds item lines, and QvEndRefund prints the sum, payments and signatures and ends
 * the form. ReceiptStyle is re-evaluated in every call, so form "2C" or "08" must not change
 * between them. The packet slip is a single call, QvPrPacket, which also prints and clears the bar
 * code held in the session's extra data; QvParPacket resets that data.
 */
#include "receiptlib/refund_packet.h"

#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"

namespace quorra {

namespace {

// Alignment codes, passed as the last argument of QvFormLine.
constexpr int kLeft = 0, kRight = 1, kCentre = 2;

// The receipt-style refund on form "2C" (chosen by "RefundTicketLayout" 2C1 on the newer class), else
// the older slip on form "08".
bool ReceiptStyle() { return Session().settings.refundTicketLayout == "2C1" && QvNewerClass(); }

// True for families "26" and "MI" only in edition "FVA", or for any model from 69 to 74. Both
// packet calls refuse other printers.
bool PacketPrinter() {
    const QvSession& s = Session();
    return ((s.family == "26" || s.family == "MI") && s.edition == "FVA") || (s.model >= 69 && s.model <= 74);
}

}  // namespace

// For example, "12,50 PLN" becomes "12,50 ": letters are dropped and the blank is kept. Bytes
// above '~' are dropped as well.
std::string QvRefundAmountText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (b >= 0x20 && b <= 0x7E && !letter) out += c;
    }
    return out;
}

int QvBgRefund(const char* number, const char* cashier, const char* sum, const char* remark) {
    (void)remark;
    QvSession& s = Session();
    // A failed preparation returns before the payments or the refund sum are touched.
    if (QvFormPrepare() != 0) return kQvError;
    s.payments.clear();
    // A null sum keeps the refund sum of an earlier document, which QvEndRefund then prints.
    if (sum) s.refundSum = QvHostText(sum, 100);
    const std::string n = QvHostText(number, 100), k = QvHostText(cashier, 100);
    if (ReceiptStyle()) {
        const char* form = "2C";
        QvFormBegin(form);
        QvFormLine(form, "18", "POKWITOWANIE REFUNDACJI", 32, kLeft);
        QvFormEmptyLine(form, "18");
        // The number and cashier rows appear only when the host passed a non-null argument.
        if (number) QvFormTwoColumns(form, "18", "NUMER :", n, 32);
        if (cashier) QvFormTwoColumns(form, "18", "KASJER:", k, 32);
        QvFormEmptyLine(form, "18");
    } else {
        const char* form = "08";
        QvFormBegin(form);
        QvFormEmptyLine(form, "03");
        QvFormLine(form, "05", n, 25, kLeft);
        if (s.config.slipOption == 2 && QvNewestClass()) {
            QvFormLine(form, "31", "Refundacja", 25, kLeft);
            QvFormLine(form, "06", k, 25, kLeft);
        } else {
            QvFormLine(form, "06", k + "/Refundacja", 25, kLeft);
        }
    }
    // Failures of individual form lines are not checked above; the result comes from
    // QvTakeFormError.
    return QvTakeFormError();
}

int QvLineRefund(const char* item, const char* amount, const char* value) {
    const std::string text = QvHostText(item, 27);
    // The amount has its letters removed before it is printed right-aligned as "amount= value".
    const std::string a = QvRefundAmountText(QvHostText(amount, 22));
    const std::string v = QvHostText(value, 11);
    // The older slip carries no item lines.
    if (ReceiptStyle()) {
        const char* form = "2C";
        std::string first, rest;
        // An item name with a newline prints its first part beside the label and the remainder on
        // its own right-aligned line.
        QvSplitAtNewline(first, rest, text);
        QvFormTwoColumns(form, "18", "TOWAR :", first, 32);
        if (!rest.empty()) QvFormLine(form, "18", rest, 32, kRight);
        QvFormLine(form, "18", a + "= " + v, 32, kRight);
        QvFormEmptyLine(form, "18");
    }
    return QvTakeFormError();
}

int QvEndRefund() {
    QvSession& s = Session();
    if (ReceiptStyle()) {
        const char* form = "2C";
        QvFormTwoColumns(form, "18", "SUMA  :", s.refundSum, 32);
        // Each payment stored since QvBgRefund cleared the list prints as its text and its amount
        // with two decimals.
        for (const QvPayment& p : s.payments) QvFormTwoColumns(form, "18", p.text, QvAmountText(p.amount, 2, 2), 32);
        // The signatures: "KWOTĘ REFUNDACJI OTRZYMAŁEM/AM", "ZATWIERDZIŁ", "UZASADNIENIE WYPŁATY".
        static const char* const kSigned[] = {
            "KWOT\xA8 REFUNDACJI OTRZYMA\x9D"
            "EM/AM",
            "PODPIS KASJERA", "PODPIS OCHRONY", "ZATWIERDZI\x9D",
            "UZASADNIENIE WYP\x9D"
            "ATY"};
        // Each signature gets two blank lines, a 32-dot rule and its caption centred beneath the
        // rule.
        for (const char* text : kSigned) {
            QvFormLine(form, "18", " ", -1);
            QvFormLine(form, "18", " ", -1);
            QvFormLine(form, "18", std::string(32, '.'), 32, kCentre);
            QvFormLine(form, "18", text, 32, kCentre);
        }
        QvFormEmptyLine(form, "1D");
    } else {
        const char* form = "08";
        // "Gotówka" when no payment was given.
        const std::string name = s.payments.empty() ? std::string("Got\xA2wka") : s.payments.front().text;
        // Only the first payment's name is printed, and always with the stored refund sum rather
        // than that payment's amount.
        QvFormLine(form, "07", name + ": " + s.refundSum, 25, kLeft);
        QvFormEmptyLine(form, "08");
    }
    return QvFormEnd();
}

int QvParPacket() {
    QvSession& s = Session();
    s.extra.barcode.clear();
    s.extra.barcodeValue = -1;
    s.extra.layoutChar = 0;
    return PacketPrinter() ? 0 : kQvNotSupported;
}

int QvPrPacket(int kind, long c, long amount, const char* fields, long a, long b) {
    QvSession& s = Session();
    if (!PacketPrinter()) return kQvNotImplemented;
    const std::string amountText = QvAmountText(amount, 2, 2);
    // Order reference as a/b/ c; for example, a=5, b=12, c=300 gives "5/12/ 300".
    const std::string order = std::to_string(a) + "/" + std::to_string(b) + "/ " + std::to_string(c);
    std::string joined;
    const std::string f = QvHostText(fields, 1024);
    // Each ';'-separated field is cut to 51 characters and joined with ", ", so "CARD;VISA" gives
    // "CARD, VISA". The joined text is then cut to 28 characters.
    for (std::size_t at = 0;;) {
        const std::size_t semi = f.find(';', at);
        const std::string part = f.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        joined += (at ? ", " : "") + QvCut(part, 51);
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    joined = QvCut(joined, 28);
    // Kind 0, or a return ticket signature of 0, prints the short form "18". Every other case
    // prints form "23" with three signature blocks.
    if (kind == 0 || s.settings.returnTicketSignature == 0) {
        const char* form = "18";
        QvFormBegin(form);
        QvFormEmptyLine(form, "02");
        if (kind != 0) QvFormEmptyLine(form, "03");
        QvFormLine(form, "04", joined, 28, kLeft);
        QvFormLine(form, "05", QvCut(amountText + " ZAM.:" + order, 33), 33, kLeft);
    } else {
        const char* form = "23";
        // Every line of form "23" goes to field 03, indented by three blanks and padded to 25
        // columns.
        const auto line = [form](const std::string& text) { QvFormLine(form, "03", "   " + QvPadRight(text, 25), -1); };
        const auto blank = [&line](int n) {
            for (int i = 0; i < n; ++i) line("");
        };
        QvFormBegin(form);
        QvFormEmptyLine(form, "02");
        line("ZWROT");
        line("\x97RODEK P\x9D:" + joined);  // "ŚRODEK PŁ:"
        line("KWOTA:" + amountText);
        line("ZAM.:" + order);
        blank(5);
        line(std::string(25, '.'));
        line("     podpis klienta      ");
        blank(4);
        line(std::string(25, '.'));
        line("     podpis kasjera      ");
        blank(4);
        line(std::string(25, '.'));
        line("  podpis drugiego prac.  ");
    }
    // A pending bar code is printed once, after either form. The sticky values are then reset as
    // QvParPacket resets them.
    if (!s.extra.barcode.empty()) {
        QvFormBarcode('B', 'K', 'D', '0', 100, 20, s.extra.barcode);
        s.extra.barcode.clear();
        s.extra.barcodeValue = -1;
        s.extra.layoutChar = 0;
    }
    return QvFormEndReporting();
}

}  // namespace quorra
