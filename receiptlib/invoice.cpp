#include "receiptlib/invoice.h"

#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/receipt.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"

namespace quorra {

namespace {

int Fail(int code) {
    Session().lastError = code;
    QvLog::Instance().Call(code);
    return kQvError;
}

int Done() {
    Session().lastError = 0;
    return 0;
}

bool Kv47() { return Session().profile.kind == 1; }

// A wait given in seconds, in milliseconds: none below 0, at most what an int holds.
int WaitMs(int seconds) {
    const long long ms = static_cast<long long>(seconds) * 1000;
    return ms < 0 ? 0 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

std::string Text(const char* text, std::size_t width) { return QvHostText(text, width); }

// One invoice step of the newer command set: "V", the sub-command and its text. Raw result.
int Step(const std::string& body, int timeoutMs) {
    QvFrameBuffer& f = Frame();
    f.Begin("V");
    f.AppendText(body);
    f.End();
    return QvRun("V", timeoutMs);
}

// The printed layout on single sheets of form "0C", 88 columns, for printers without their own invoice.
constexpr const char* kForm = "0C";
constexpr std::size_t kColumns = 88;

// The copy labels, 20 columns each ("ORYGINAŁ" with the printer's Ł).
const std::string kLabels[4] = {std::string(20, ' '), "ORYGINA\x9D            ", "KOPIA               ",
                                "DUPLIKAT            "};

// A date of eight digits (DDMMYYYY) as DD/MM/YYYY; any other text as given.
std::string DateText(const std::string& text) {
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    return digits ? QvDateText(text) : text;
}

// The lines of a layout call: sent, or with sending suppressed only counted.
class Lines {
public:
    explicit Lines(bool send) : m_send(send) {}
    void Line(const char* line, const std::string& text, int width, int align = 0, int counts = 1) {
        if (m_send) QvFormLine(kForm, line, text, width, align);
        m_count += counts;
    }
    void Empty(const char* line, int counts = 1) {
        if (m_send) QvFormEmptyLine(kForm, line);
        m_count += counts;
    }
    // A block broken into at most `most` lines of at most `limit` characters (at a line feed or form
    // feed within the limit, else at the last blank; a longer word cut), on the given line codes; the
    // first line counts 2.
    void Block(const std::string& text, const char* const* codes, int most, std::size_t limit, int width) {
        std::size_t at = 0;
        for (int i = 0; i < most; ++i) {
            const auto [piece, next] = QvWordWrap(text, at, limit);
            if (piece.empty() && next >= text.size()) break;
            Line(codes[i], piece, width, 0, i == 0 ? 2 : 1);
            at = next;
        }
    }
    void Add(int counts) { m_count += counts; }
    int Count() const { return m_count; }

private:
    bool m_send;
    int m_count = 0;
};

// Ends the sheet: the page-end line, the lines' result, the end of the printout and the wait for the
// printer. 784 (insert the next sheet) when all went well, else their error.
int EndSheet(QvInvoice& inv) {
    QvFormEmptyLine(kForm, "41");
    if (QvTakeFormError() != 0) return kQvError;
    QvSimpleCommand("N", 60000);
    QvWaitReady(inv.printWaitMs);
    inv.counter = 0;
    return Fail(kCodePaperOut);
}

// The head of a sheet: the blank lines, the invoice number and the copy label with the page number.
void SheetHead(QvInvoice& inv, Lines& out, int blankLines) {
    QvFormBegin(kForm);
    for (int i = 0; i < blankLines; ++i) out.Empty("02");
    out.Line("04", inv.number, 15);
    out.Line("05", inv.label + std::to_string(inv.page), 30);
}

// Room for n more lines on the sheet: a full sheet ends with 784 (the call is repeated on the next
// one); a new sheet is waited for and gets its head. 0 or -2.
int PageCheck(int n) {
    QvInvoice& inv = Session().invoice;
    // The page-end line 41 needs its own row: the sheet ends when the lines would reach the page.
    if (inv.counter + n >= inv.linesPerPage) return EndSheet(inv);
    if (inv.counter == 0) {
        if (QvWaitNotBusy(inv.paperWaitMs) != 0) return kQvError;
        Lines head(true);
        ++inv.page;
        SheetHead(inv, head, inv.blankLines > 0 ? inv.blankLines + 1 : 0);
        inv.counter += 5;
    }
    return 0;
}

// The item's values, each ending at its column from the right edge with one blank in front; a longer
// field pushes those to its left further left.
std::string ValuesPart(const QvInvoiceLine& a) {
    struct Field {
        int arg;
        std::size_t width;
        std::size_t end;
        bool onlyWhenSet;
    };
    constexpr Field kFields[] = {{6, 9, 88, false}, {8, 9, 78, false}, {7, 2, 68, false}, {5, 9, 65, false},
                                 {4, 9, 55, false}, {3, 8, 46, false}, {2, 3, 39, true},  {1, 20, 35, true}};
    std::string built;
    std::size_t left = kColumns + 1;  // the first column of what is built
    for (const Field& f : kFields) {
        const std::string text = QvHostText(a.texts[f.arg], f.width);
        if (f.onlyWhenSet && text.empty()) continue;
        const std::size_t end = std::min(f.end, left - 1);
        const std::size_t start = end + 1 > text.size() ? end + 1 - text.size() : 1;
        built = " " + text + std::string(left - 1 - end, ' ') + built;
        left = start > 1 ? start - 1 : 1;
    }
    return built;
}

// A rate row of the totals, 56 columns: the label, the rate ending at column 10, net at 25, tax at 39,
// gross at 56.
std::string RateRow(const std::string& label, const std::string& rate, const std::string& net, const std::string& tax,
                    const std::string& gross) {
    std::string row = label;
    const auto to = [&row](std::size_t end, const std::string& text) {
        row += end > row.size() + text.size() ? std::string(end - row.size() - text.size(), ' ') + text : text;
    };
    to(10, rate);
    to(25, net);
    to(39, tax);
    to(56, gross);
    return row;
}

int LayoutStart(const QvInvoiceStart& a) {
    QvInvoice& inv = Session().invoice;
    Lines out(true);
    QvFormBegin(kForm);
    for (int i = 0; i < inv.blankLines; ++i) out.Empty("02");
    const std::string place = Text(a.place, 40);
    const std::string issue = DateText(Text(a.issueDate, 22));
    bool dateWithPlace = false;
    if (!place.empty()) {
        std::string line = place;
        if (!issue.empty() && place.size() + issue.size() < 39) {
            line += ", " + issue;
            dateWithPlace = true;
        }
        out.Line("03", line, 40);
    }
    out.Line("04", inv.number, 15);
    out.Line("05", inv.label + std::to_string(inv.page), 30);
    if (const std::string second = DateText(Text(a.secondDate, 22)); !second.empty()) out.Line("06", second, 22);
    if (!issue.empty() && !dateWithPlace) out.Line("07", issue, 22);
    static const char* const kSeller[] = {"08", "09", "10"};
    out.Block(Text(a.seller, 264), kSeller, 3, kColumns, static_cast<int>(kColumns));
    if (const std::string nip = Text(a.sellerNip, 15); !nip.empty()) out.Line("11", nip, 15);
    out.Line("12", inv.paymentText, 71, 0, 2);
    if (const std::string more = Text(a.additional, 88); !more.empty()) out.Line("13", more, 88);
    static const char* const kBuyer[] = {"15", "16", "17"};
    out.Block(Text(a.buyer, 264), kBuyer, 3, kColumns, static_cast<int>(kColumns));
    if (const std::string nip = Text(a.buyerNip, 15); !nip.empty()) out.Line("18", nip, 15);
    if (const std::string ref = Text(a.reference, 11); !ref.empty()) {
        const std::string suffix = Text(a.referenceSuffix, 3);
        // The suffix goes behind a '/' when both fit the field.
        out.Line("20", !suffix.empty() && ref.size() + suffix.size() < 11 ? ref + "/" + suffix : ref, 11);
    }
    out.Add(5);
    inv.counter = out.Count();
    if (QvTakeFormError() != 0) return kQvError;
    inv.state = 1;
    return Done();
}

int LayoutLine(const QvInvoiceLine& a) {
    QvInvoice& inv = Session().invoice;
    if (inv.state == 0) return Fail(kCodeOrder);
    std::string name, comment;
    QvSplitNameAndComment(Text(a.texts[0], 88).c_str(), name, comment);
    const bool unnumbered = Text(a.texts[4], 9) == "---------";
    const std::string prefix = unnumbered ? std::string(4, ' ') : QvLineNumberText(inv.items + 1);
    const std::string values = ValuesPart(a);
    Lines out(true);
    if (prefix.size() + name.size() + values.size() <= kColumns) {
        if (PageCheck(2) != 0) return kQvError;
        out.Line("22", QvPadRight(prefix + name, kColumns - values.size()) + values, -1);
        inv.counter += 2;
    } else {
        if (PageCheck(3) != 0) return kQvError;
        out.Line("22", prefix + name, -1);
        out.Line("22", QvRightAlign(values, kColumns), -1);
        inv.counter += 3;
    }
    if (!unnumbered) ++inv.items;
    if (QvTakeFormError() != 0) return kQvError;
    inv.state = 2;
    return Done();
}

// The closing lines of the layout: amount in words, the rate rows and totals, the names, the remarks.
void Closing(Lines& out, const QvInvoiceEnd& a) {
    const QvInvoice& inv = Session().invoice;
    const auto t = [&a](int n, std::size_t width) { return QvHostText(a.texts[n - 1], width); };
    if (const std::string total = t(2, 17); !total.empty()) out.Line("84", total, 17, 1);
    static const char* const kWords[] = {"25", "26"};
    out.Block(t(1, 158), kWords, 2, 79, 80);
    out.Empty("28", 2);
    static const char* const kRates[] = {"30", "31", "32", "33", "34", "83"};
    for (int i = 0; i < 6; ++i) {
        const int at = 6 + 4 * i;  // net, gross, rate text, tax
        const std::string net = t(at, 14), gross = t(at + 1, 16), rate = t(at + 2, 8), tax = t(at + 3, 13);
        if (net.empty() || gross.empty() || tax.empty()) continue;
        const std::string label = std::string(1, static_cast<char>('A' + i)) + ":";
        out.Line(kRates[i], RateRow(label, rate, net, tax, gross), -1);
    }
    const std::string exempt = t(30, 14);
    out.Line("84", RateRow("Zwolniony ", "", exempt, "0.00", exempt), -1);
    out.Add(1);
    out.Line("35", RateRow("Suma      ", "", t(31, 14), t(33, 13), t(32, 16)), -1);
    out.Add(1);
    const std::string issuer = t(3, 44), receiver = t(4, 44);
    if (!issuer.empty() || !receiver.empty())
        out.Line("37", QvCentre(QvCut(receiver + " " + inv.receiverSuffix, 44), 44) + QvCentre(issuer, 44), -1);
    out.Empty("38", 6);
    const std::string remarks = t(5, 176);
    if (remarks.size() > 0) out.Line("39", remarks.substr(0, 88), -1);
    if (remarks.size() > 88) out.Line("40", remarks.substr(88), -1);
    out.Empty("41");
}

int LayoutEnd(const QvInvoiceEnd& a) {
    QvInvoice& inv = Session().invoice;
    if (inv.state != 2) return Fail(kCodeOrder);
    Lines count(false);
    Closing(count, a);
    if (PageCheck(count.Count() + 1) != 0) return kQvError;
    Lines out(true);
    Closing(out, a);
    inv.state = 0;
    return QvFeedAndWait(inv.printWaitMs) == 0 ? Done() : kQvError;
}

}  // namespace

std::string QvWrapBuyer(const std::string& text) {
    std::string out;
    int lines = 1, column = 0;
    for (const char c : text) {
        if (out.size() >= 300) break;
        if (c == '\n' || column == 40) {
            if (lines == 6) break;
            out += '\n';
            ++lines;
            column = 0;
            if (c == '\n') continue;
        }
        out += c;
        ++column;
    }
    return out;
}

int QvFaktStart(const QvInvoiceStart& a) {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    if (a.blankLines < 0 || a.blankLines > 10 || a.must0 != 0 || a.copyLabel < 0 || a.copyLabel > 3 ||
        a.linesPerPage < 30 || a.linesPerPage > 100 || a.must1 != 1)
        return Fail(kCodeRange);
    // Not kept under the KV-47 profile; answered before the paper checks, which would only wait out the
    // paper wait there and name a fault the printer does not have.
    if (Kv47()) return kQvNotImplemented;
    QvInvoice& inv = s.invoice;
    inv.counter = 0;
    inv.items = 0;
    inv.page = 1;
    inv.linesPerPage = a.linesPerPage;
    inv.blankLines = a.blankLines;
    if (a.copyLabel != 0) inv.label = kLabels[a.copyLabel];
    inv.number = Text(a.number, 15);
    inv.receiverSuffix = Text(a.receiverSuffix, 9);
    inv.paymentText = Text(a.paymentText, 24);
    inv.dueDate = Text(a.dueDate, 10);
    inv.paperWaitMs = WaitMs(a.paperWaitSeconds);
    inv.printWaitMs = WaitMs(a.printWaitSeconds);
    if (s.newerSet && inv.printWaitMs < 90000) inv.printWaitMs = 90000;

    int paperOut = 0;
    if (QvStatNoPaper(paperOut) != 0) return kQvError;
    if (paperOut) return Fail(kCodePaperOut);
    if (QvWaitNotBusy(inv.paperWaitMs) != 0) return kQvError;

    if (!s.newerSet) return LayoutStart(a);
    if (int r = Step("C", 60000); r != 0) return QvCheckResult(r);
    if (int r = Step("n" + inv.number, 0); r != 0) return QvCheckResult(r);
    if (int r = Step("i" + QvWrapBuyer(Text(a.buyer, 264)), 0); r != 0) return QvCheckResult(r);
    if (const std::string nip = Text(a.buyerNip, 15); !nip.empty()) {
        if (int r = Step("j" + nip, 0); r != 0) return QvCheckResult(r);
    }
    if (const std::string ref = Text(a.reference, 11); !ref.empty()) {
        if (int r = Step("t" + ref, 0); r != 0) return QvCheckResult(r);
    }
    inv.state = 1;
    return Done();
}

int QvFaktLinia(const QvInvoiceLine& a) {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    if (Kv47()) return kQvNotImplemented;
    if (!s.newerSet) return LayoutLine(a);
    QvInvoice& inv = s.invoice;
    // The printer prints the name alone (the comment after the line feed is dropped).
    std::string name = Text(a.texts[0], 88);
    name = QvCut(name.substr(0, name.find('\n')), 20);
    const std::string code = Text(a.texts[1], 20);
    const std::string letter = Text(a.texts[7], 2);
    QvFrameBuffer& f = Frame();
    f.Begin("V");
    f.AppendText("D" + name);
    if (!code.empty()) f.AppendText("\n" + code);
    f.Mark(0x81);
    f.AppendText(Text(a.texts[2], 3) + "\n" + Text(a.texts[3], 8) + "\n" + Text(a.texts[4], 9));
    f.Mark(0x82);
    f.AppendText("a" + Text(a.texts[6], 9));
    f.AppendByte(static_cast<std::uint8_t>(!letter.empty() && letter[0] >= 'A' && letter[0] <= 'G' ? letter[0] : 'A'));
    f.End();
    if (int r = QvRun("V", inv.printWaitMs); r != 0) return QvCheckResult(r);
    ++inv.items;
    inv.state = 2;
    return Done();
}

int QvFaktKoniec(const QvInvoiceEnd& a) {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    if (Kv47()) return kQvNotImplemented;
    if (!s.newerSet) return LayoutEnd(a);
    QvInvoice& inv = s.invoice;
    constexpr int kStepMs = 90000;
    if (int r = Step("T" + Text(a.texts[31], 16), kStepMs); r != 0) return QvCheckResult(r);
    const std::string receiver = Text(a.texts[3], 40);
    const std::string words = QvCut(Text(a.texts[0], 158), 40 - receiver.size());
    if (int r = Step("o" + receiver + "\n" + words, kStepMs); r != 0) return QvCheckResult(r);
    if (!inv.receiverSuffix.empty()) {
        if (int r = Step("RN" + inv.receiverSuffix, kStepMs); r != 0) return QvCheckResult(r);
    }
    if (!inv.paymentText.empty()) {
        if (int r = Step("Ra" + inv.paymentText, kStepMs); r != 0) return QvCheckResult(r);
    }
    if (!inv.dueDate.empty()) {
        if (int r = Step("Ra" + std::string("w terminie do ") + QvDateText(inv.dueDate), kStepMs); r != 0)
            return QvCheckResult(r);
    }
    if (int r = Step("E", 1000000); r != 0) return QvCheckResult(r);
    inv.state = 0;
    return Done();
}

int QvAnulujFakture() {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    QvInvoice& inv = s.invoice;
    if (s.newerSet) {
        QvFrameBuffer& f = Frame();
        if (int r = QvQuickQuery(0x07, 2000); r != 0) return QvCheckResult(r);
        if (f.data[0] != 0) {
            if (int r = Step("a", 0); r != 0) return QvCheckResult(r);
        }
        inv.state = 0;
        return Done();
    }
    if (inv.state == 0) return Done();
    inv.state = 0;
    int b = 0, a = 0;
    if (int r = QvStatusBitTest(s.profile.maskB, b); r != 0) return QvCheckResult(r);
    if (int r = QvStatusBitTest(s.profile.maskA, a); r != 0) return QvCheckResult(r);
    if (a == 1 && b == 1) return Done();
    if (Kv47()) return kQvNotImplemented;
    // The cancellation mark of form "04"; its own failure is not the host's concern.
    QvFormEmptyLine("04", "29");
    s.pendingFormError = 0;
    if (QvTakeFormError() != 0) return kQvError;
    QvSimpleCommand("N", 60000);
    QvWaitReady(inv.printWaitMs);
    return Done();
}

int QvFaktPaper(int& a, int& b) {
    a = 0;
    b = 0;
    return QvReadReadyBits(a, b);
}

int QvInvoicePayment(const char* text1, const char* text2, int flag) {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    if (int r = Step(Text(text1, 200) + "\n" + Text(text2, 200) + "\n" + (flag ? "c" : "a"), 0); r != 0)
        return QvCheckResult(r);
    return Done();
}

}  // namespace quorra
