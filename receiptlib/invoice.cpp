#include "receiptlib/invoice.h"

#include "platform/clock.h"
#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/operations.h"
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

std::string Text(const char* text, std::size_t width) { return QvHostText(text, width); }

// The wait for the sheet: the paper test with the profile's mask A until it reads clear (four clear
// readings in a row end it), 784 after the limit.
int WaitForSheet(int limitMs) {
    QvSession& s = Session();
    auto& clock = dl::platform::CurrentClock();
    const std::uint64_t until = clock.NowMs() + static_cast<unsigned>(limitMs < 0 ? 0 : limitMs);
    int reading = 0;
    for (;;) {
        for (int i = 0; i < 4; ++i) {
            int set = reading;
            if (QvStatusBitTest(s.profile.maskA, set) == 0) reading = set;
            if (reading == 1) break;
        }
        if (reading != 1) return 0;
        if (clock.NowMs() > until) return Fail(kCodePaperOut);
        QvSleep(100);
    }
}

// One invoice step of the newer command set: "V", the sub-command and its text. Raw result.
int Step(const std::string& body, int timeoutMs) {
    QvFrameBuffer& f = Frame();
    f.Begin("V");
    f.AppendText(body);
    f.End();
    return QvRun("V", timeoutMs);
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
    inv.number = Text(a.number, 15);
    inv.receiverSuffix = Text(a.receiverSuffix, 9);
    inv.paymentText = Text(a.paymentText, 24);
    inv.dueDate = Text(a.dueDate, 10);
    inv.paperWaitMs = a.paperWaitSeconds * 1000;
    inv.printWaitMs = a.printWaitSeconds * 1000;
    if (s.newerSet && inv.printWaitMs < 90000) inv.printWaitMs = 90000;

    int paperOut = 0;
    if (QvStatNoPaper(paperOut) != 0) return kQvError;
    if (paperOut) return Fail(kCodePaperOut);
    if (WaitForSheet(inv.paperWaitMs) != 0) return kQvError;

    if (!s.newerSet) return kQvNotImplemented;  // the printed layout comes with the form printouts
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
    if (!s.newerSet) return kQvNotImplemented;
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
    if (!s.newerSet) return kQvNotImplemented;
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
