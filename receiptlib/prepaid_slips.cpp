/*
 * Builds non-fiscal slips for prepaid products and games as printer forms. Each slip runs the
 * shared checks (optional paper check, cancel of an open receipt, form preparation), begins a form
 * and adds a line only where its value is given, then ends through QvFormEndReporting. A game code
 * follows its form with a free layout printout, and a voucher with an extra text adds a second
 * document on form "2C". The second non-fiscal receipt spreads one "2C" form over three calls
 * (begin, line, end), and the end closes the document even after a failed line.
 */
#include "receiptlib/prepaid_slips.h"

#include "receiptlib/call_log.h"
#include "receiptlib/documents.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"

namespace quorra {

namespace {

// Alignment codes passed as QvFormLine's last argument.
constexpr int kLeft = 0, kRight = 1, kCentre = 2;

// Sets the session's last error, logs it and gives kQvError.
int Fail(int code) {
    Session().lastError = code;
    QvLog::Instance().Call(code);
    return kQvError;
}

// The checks before a slip; 0 or -2.
int Prepare(bool paperCheck) {
    // Order matters: the paper check, then the cancel of any open receipt, then form preparation;
    // the first failure stops, and QvFormPrepare's own result is passed on.
    if (paperCheck && QvCheckPaperOut() != 0) return kQvError;
    if (QvCancelOpenReceipt() != 0) return kQvError;
    return QvFormPrepare();
}

// A negative number is left out (the voucher's unset numbers are -1), while 0 is printed.
void NumberLine(const char* form, const char* line, long number, int width) {
    if (number >= 0) QvFormLine(form, line, std::to_string(number), width, kRight);
}

// An empty text leaves its form line out entirely.
void TextLine(const char* form, const char* line, const std::string& text, int width, int align) {
    if (!text.empty()) QvFormLine(form, line, text, width, align);
}

// The field n (from 1) of a ';'-separated text, cut to width.
std::string Field(const std::string& text, int n, std::size_t width) { return QvField(text, n, ';', width, false); }

}  // namespace

std::string QvSlipDateTime(const std::string& t) {
    // Needs at least 12 characters: characters 6-7, '-', 4-5, '-', 0-3, then 8-9, ':', 10-11.
    // Anything past the 12th is dropped, and a shorter text is returned unchanged.
    if (t.size() < 12) return t;
    return t.substr(6, 2) + "-" + t.substr(4, 2) + "-" + t.substr(0, 4) + t.substr(8, 2) + ":" + t.substr(10, 2);
}

std::string QvSlipAmount(long amount) { return QvAmountText(amount, 2, 2) + " z\x88"; }

int QvPrGameCode(long number, long amount, const char* textA, const char* textB, const char* textC,
                 const char* freeText) {
    QvSession& s = Session();
    if (!s.newerSet) return kQvNotImplemented;
    if (Prepare(true) != 0) return kQvError;
    // The session countdown QvEndTicket hands to QvCopiesCommand and then steps toward zero after
    // each receipt end.
    s.extra.gcCountdown = 1;
    const char* form = "0D";
    QvFormBegin(form);
    QvFormEmptyLine(form, "0A");
    QvFormEmptyLine(form, "08");
    NumberLine(form, "15", number, 10);
    TextLine(form, "20", QvHostText(textC, 25), 25, kRight);
    if (amount != 0) QvFormLine(form, "25", QvSlipAmount(amount), 15, kRight);
    TextLine(form, "27", QvHostText(textA, 24), 24, kRight);
    QvFormEmptyLine(form, "50");
    if (QvFormEndReporting() != 0) return kQvError;
    // The free receipt after it, its lines split at line feeds.
    const std::string data = QvHostText(freeText, 2048) + "\n\nId wew: " + QvHostText(textB, 28) + "\n\n";
    // Set before the layout call so the data's lines are split at its line feeds.
    s.extra.layoutChar = '\n';
    const int r = QvNonFiscalLayout(13, data.c_str());
    // kQvError passes through, with its last error already set; any other nonzero result becomes
    // kCodeOther.
    if (r == kQvError) return kQvError;
    if (r != 0) return Fail(kCodeOther);
    s.lastError = 0;
    return 0;
}

int QvPrPrePaidVoucher(const QvVoucher& v) {
    QvSession& s = Session();
    if (!s.newerSet) return kQvNotImplemented;
    QvSleep(200);
    if (Prepare(true) != 0) return kQvError;
    const char* form = "0D";
    QvFormBegin(form);
    if (v.kind >= 1 && v.kind <= 5) {
        QvFormEmptyLine(form, "02");
        QvFormEmptyLine(form, "08");
    }
    TextLine(form, "10", QvSlipDateTime(QvHostText(v.dateTime, 12)), -1, kLeft);
    // Always sent: text3 padded to 15 and text4 right-aligned in 8, 23 characters together.
    QvFormLine(form, "11", QvPadRight(QvHostText(v.text3, 15), 15) + QvRightAlign(QvHostText(v.text4, 8), 8), -1);
    NumberLine(form, "12", v.number5, 12);
    NumberLine(form, "13", v.number6, 10);
    NumberLine(form, "14", v.number8, 10);
    NumberLine(form, "15", v.number7, 10);
    TextLine(form, "20", QvHostText(v.text12, 25), 25, kRight);
    TextLine(form, "24", QvHostText(v.text11, 28), 28, kRight);
    if (v.amount != 0) QvFormLine(form, "25", QvSlipAmount(v.amount), 15, kRight);
    TextLine(form, "26", QvHostText(v.text13, 10), 10, kRight);
    TextLine(form, "27", QvHostText(v.text10, 24), 24, kRight);
    const std::string extra = QvHostText(v.extra, 1024);
    if (extra.empty()) QvFormEmptyLine(form, "28");
    TextLine(form, "45", QvHostText(v.text14, 40), 40, kLeft);
    TextLine(form, "49", QvHostText(v.text16, 40), 40, kLeft);
    TextLine(form, "49", QvHostText(v.text17, 40), 40, kLeft);
    if (!extra.empty()) {
        // A countdown of -1 is stepped toward zero by QvEndTicket, like game codes' 1.
        s.extra.gcCountdown = -1;
        if (QvFormEndReporting() != 0) return kQvError;
        // Outside the newer class the voucher ends after its first form, and 0 is returned without
        // the second document.
        if (!QvNewerClass()) return 0;
        // The extra text as a second document, each part centred.
        QvFormBegin("2C");
        std::size_t at = 0;
        // Each ';' starts a new centred line cut to 32. Empty parts from ";;" or a trailing ';'
        // are sent as lines too.
        for (;;) {
            const std::size_t semi = extra.find(';', at);
            const std::string part = extra.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
            QvFormLine("2C", "18", QvCut(part, 32), 32, kCentre);
            if (semi == std::string::npos) break;
            at = semi + 1;
        }
        QvFormEmptyLine("2C", "1D");
    } else {
        QvFormEmptyLine(form, "50");
        QvFormEmptyLine(form, "51");
        QvFormEmptyLine(form, "56");
    }
    return QvFormEndReporting();
}

int QvPrSimActivation(int kind, const char* dateTime, long number1, long number2, long number3, const char* fields) {
    QvSession& s = Session();
    if (!s.newerSet) return kQvNotImplemented;
    QvSleep(200);
    // A SIM activation skips the paper check.
    if (Prepare(false) != 0) return kQvError;
    const char* form = "0D";
    QvFormBegin(form);
    if (kind >= 1 && kind <= 5) {
        QvFormEmptyLine(form, "07");
        QvFormEmptyLine(form, "08");
    }
    TextLine(form, "10", QvSlipDateTime(QvHostText(dateTime, 12)), -1, kLeft);
    NumberLine(form, "12", number1, 12);
    NumberLine(form, "14", number3, 10);
    NumberLine(form, "15", number2, 10);
    const std::string f = QvHostText(fields, 1024);
    TextLine(form, "17", Field(f, 1, 31), 31, kRight);
    TextLine(form, "27", Field(f, 2, 24), 24, kRight);
    TextLine(form, "45", Field(f, 3, 40), 40, kRight);
    QvFormEmptyLine(form, "50");
    QvFormEmptyLine(form, "55");
    QvFormEmptyLine(form, "56");
    return QvFormEndReporting();
}

int QvLottery(int kind, long a, long b, long c) {
    QvSession& s = Session();
    if (!s.newerSet) return kQvNotImplemented;
    // Only kinds 1 and 2 have a title; other kinds are refused with kCodeRange.
    const char* title = kind == 1 ? "LOTERIA - KUPON DO URNY" : kind == 2 ? "LOTERIA - ZACHOWAJ KUPON" : nullptr;
    if (!title) return Fail(kCodeRange);
    // No paper check and no cancel of an open receipt here, only form preparation.
    if (QvFormPrepare() != 0) return kQvError;
    const char* form = "0F";
    QvFormBegin(form);
    QvFormLine(form, "03", title, 40, kCentre);
    const std::string number = QvCut("NR " + std::to_string(b) + "-" + std::to_string(a) + "-" + std::to_string(c), 40);
    QvFormLine(form, "04", number, 40, kCentre);
    QvFormLine(form, "08", QvCut(std::to_string(a) + "/" + std::to_string(b), 13), 13, kRight);
    QvFormLine(form, "09", std::to_string(c), 13, kRight);
    QvFormEmptyLine(form, "31");
    return QvFormEndReporting();
}

int QvBgNonFiscalReceipt2() {
    if (!QvNewerClass()) return kQvNotImplemented;
    if (Prepare(true) != 0) return kQvError;
    QvFormBegin("2C");
    // The begin's own failure, if any, is the answer.
    return QvTakeFormError();
}

int QvLineNonFiscalReceipt2(const char* text) {
    if (!QvNewerClass()) return kQvNotImplemented;
    // A null text is refused; an empty text is still sent as a line.
    if (!text) return Fail(kCodeRange);
    QvFormLine("2C", "18", QvHostText(text, 32), 32, kLeft);
    return QvTakeFormError();
}

int QvEndNonFiscalReceipt2() {
    if (!QvNewerClass()) return kQvNotImplemented;
    QvFormEmptyLine("2C", "1D");
    // The document is ended even when its last line failed; that line's error is the answer.
    const int line = QvTakeFormError();
    const int end = QvFormEnd();
    return line != 0 ? line : end;
}

}  // namespace quorra
