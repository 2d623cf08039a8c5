/*
 * Drives the fiscal receipt and the day around it. QvBeginTicket opens a receipt after paper and
 * state checks with several retries. QvSaleLine sends item, discount and markup lines and keeps
 * the session's running total, per-letter totals and net discount, and QvTicketPayment stores
 * payments for the end. QvEndTicket applies the discounts, sends the total, the receipt texts, the
 * closing block of "R" info lines and the end command, then decides from the document counter
 * whether the receipt counted. Every command is built in the shared Frame() buffer and run with
 * QvRun, and the session carries state between calls, so begin, lines and end must come in that
 * order.
 */
#include "receiptlib/receipt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/fiscal_memory.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"
#include "receiptlib/text_table.h"

namespace quorra {

namespace {

// The item-name letters: A-Z, a-z, the Polish letters of code page 852, blank and some punctuation.
const std::string kNameSet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    "\xA5\xA4\x86\x8F\xA9\xA8\x88\x9D\xE4\xE3\xA2\xE0\x98\x97\xAB\x8D\xBE\xBD"
    " !#$%&'()_*+,-./0123456789:;";
// Units are lowered before this filter, so only lower-case letters and these marks survive.
const std::string kUnitSet = " !#$%&'()*+,-./abcdefghijklmnopqrstuvwxyz\xA5\x86\xA9\x88\xE4\xA2\x98\xAB\xBE";

// Fail maps a raw printer result through QvCheckResult; FailCode sets a library code as the last
// error and logs it.
int Fail(int raw) { return QvCheckResult(raw); }

int FailCode(int code) {
    Session().lastError = code;
    QvLog::Instance().Call(code);
    return kQvError;
}

// Cancels the open receipt before a failure is reported; its own result does not count.
void CancelQuietly() { QvStornoTicket(); }

// Till text and cashier text go into one "J" frame back to back; the raw result is returned.
int SendPos(const std::string& till, const std::string& cashier) {
    QvFrameBuffer& f = Frame();
    f.Begin("J");
    f.AppendText(till);
    f.AppendText(cashier);
    f.End();
    return QvRun("J");
}

void CashierLineIfDue() { QvCashierLineIfDue(); }

// The day: status record byte 0 bit 2. Raw result.
int ReadDayOpen(bool& open) {
    // On a failed read open keeps the caller's value, so callers preset it: true in QvBeginTicket
    // and QvShiftEnd, false in QvDefTime and QvFooter setup.
    unsigned char record[74];
    const int r = QvReadStatusRecord(record);
    if (r == 0) open = (record[0] & 0x04) != 0;
    return r;
}

// A failed status read also counts as no receipt open.
bool ReceiptOpenAtPrinter() {
    unsigned char status[8];
    return QvReadDeviceStatus(status) == 0 && (status[0] & 0x20) != 0;
}

std::string Amount(long value) { return QvAmountText(value, Session().amountDecimals, 2); }

// The header of the day in its lines: each of the receipt width, a '$' line two characters more.
std::vector<std::string> HeaderLines(const std::string& text, int count) {
    // Each line takes up to the receipt width (two more when it starts with '$'), or less when a
    // line feed comes first. With width 40, "$bTitle\nRest" gives "$bTitle" and "Rest"; a line
    // with no feed is cut at the width and continues on the next line. At most count lines are
    // returned.
    std::vector<std::string> lines;
    const auto width = static_cast<std::size_t>(Session().profile.receiptWidth);
    std::size_t at = 0;
    while (at < text.size() && static_cast<int>(lines.size()) < count) {
        std::size_t take = text[at] == '$' ? width + 2 : width;
        const std::size_t lf = text.find('\n', at);
        if (lf != std::string::npos && lf - at <= take) {
            lines.push_back(text.substr(at, lf - at));
            at = lf + 1;
            continue;
        }
        lines.push_back(text.substr(at, take));
        at += take;
    }
    return lines;
}

// The header as the printer holds it, for the comparison: lines without trailing blanks.
std::string Normalised(const std::vector<std::string>& lines) {
    // Lines are right-trimmed and each ends in '\n'. Trailing blank lines are dropped but inner
    // ones kept, so {"A ", "", "B", "  "} gives "A\n\nB\n".
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!QvTrimRight(lines[i]).empty()) used = i + 1;
    for (std::size_t i = 0; i < used; ++i) out += QvTrimRight(lines[i]) + "\n";
    return out;
}

}  // namespace

void QvSplitNameAndComment(const char* text, std::string& name, std::string& comment) {
    const QvSession& s = Session();
    // Text up to 153 bytes: the name before the first line feed, and the comment after it.
    const std::string whole = QvHostText(text, 153);
    const std::size_t lf = whole.find('\n');
    const auto nameLength = static_cast<std::size_t>(s.profile.itemNameLength);
    // The name is cut to the profile's length before filtering, so dropped bytes can leave it
    // shorter than the limit.
    name = QvUpper852(QvFilter(QvCut(whole.substr(0, lf), nameLength), kNameSet));
    comment = lf == std::string::npos ? std::string() : whole.substr(lf + 1);
    // Model 31 keeps only comment bytes 0x20-0x39 and a-z.
    if (s.model == 31) {
        std::string kept;
        for (const char c : comment)
            if ((c >= 0x20 && c <= 0x39) || (c >= 'a' && c <= 'z')) kept += c;
        comment = kept;
    }
    if (!s.settings.omitCaseChangeInComment) comment = QvLower852(comment);
}

int QvHeaderCommand(const std::vector<std::string>& lines) {
    bool any = false;
    // Only the first 8 lines are checked for text; if all are empty nothing is sent and 0 is
    // returned. Up to 9 lines are sent.
    for (std::size_t i = 0; i < lines.size() && i < 8; ++i) any = any || !lines[i].empty();
    if (!any) return 0;
    QvFrameBuffer& f = Frame();
    f.Begin("h");
    for (std::size_t i = 0; i < lines.size() && i < 9; ++i) {
        if (i) f.AppendByte('\n');
        std::string line = lines[i];
        // "$b", "$d", "$h" and "$w" become one control byte; any other letter after '$' is dropped
        // with the '$'. The cut to the receipt width comes after the prefix, so the prefix counts
        // toward the width.
        if (line.size() >= 2 && line[0] == '$') {
            const char a = line[1];
            line = line.substr(2);
            const char* prefix = a == 'b' ? "\x04" : a == 'd' ? "\x03" : a == 'h' ? "\x01" : a == 'w' ? "\x02" : "";
            line = prefix + line;
        }
        f.AppendText(QvCut(line, static_cast<std::size_t>(Session().profile.receiptWidth)));
    }
    f.End();
    return QvRun("h");
}

namespace {

int SendHeader() {
    QvSession& s = Session();
    QvFrameBuffer& f = Frame();
    // Older set: "A" with up to 6 header lines; empty lines after the first are skipped, and the
    // rest are joined by "\n\r".
    if (!s.newerSet) {
        const auto lines = HeaderLines(s.dayHeader, 6);
        f.Begin("A");
        if (!lines.empty()) f.AppendText(QvCut(lines[0], static_cast<std::size_t>(s.profile.receiptWidth)));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].empty()) continue;
            f.AppendText("\n\r");
            f.AppendText(QvCut(lines[i], static_cast<std::size_t>(s.profile.receiptWidth)));
        }
        f.End();
        return QvRun("A");
    }
    const auto lines = HeaderLines(s.dayHeader, 9);
    std::vector<std::string> copy;
    // Splits headerCopy at line feeds. An empty copy gives one empty line, and a trailing feed a
    // final empty one; Normalised drops both.
    for (std::size_t at = 0; at <= s.headerCopy.size();) {
        const std::size_t lf = s.headerCopy.find('\n', at);
        copy.push_back(s.headerCopy.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    QvLog::Instance().Note(("OldHeader " + s.headerCopy).c_str());
    QvLog::Instance().Note(("NewHeader " + s.dayHeader).c_str());
    // An unchanged header is not sent again.
    if (Normalised(lines) == Normalised(copy)) return 0;
    if (int r = QvHeaderCommand(lines); r != 0) return r;
    // The remembered header changes only after the "h" command succeeded.
    s.headerCopy = Normalised(lines);
    QvCutAndFeed();
    return 0;
}

int SendFooters() {
    QvSession& s = Session();
    // Sent only when the profile has extended footer lines and the setting is 0 or 1. Always three
    // lines: with setting 1, each line's two attribute characters and its text cut to the extended
    // width; with setting 0, "L0" and two empty lines.
    if (s.profile.extendedFooterLines <= 0) return 0;
    if (s.settings.useStaticFooters != 0 && s.settings.useStaticFooters != 1) return 0;
    QvFrameBuffer& f = Frame();
    f.Begin("tS");
    const auto width = static_cast<std::size_t>(s.profile.extendedFooterWidth);
    for (int i = 0; i < 3; ++i) {
        if (i) f.AppendByte('\n');
        if (s.settings.useStaticFooters == 1) {
            const QvFooter& ft = s.footers[i];
            f.AppendText(ft.attribute.substr(0, 2));
            f.AppendText(QvCut(ft.text, width));
        } else if (i == 0) {
            f.AppendText("L0");
        }
    }
    f.End();
    return QvRun("tS");
}

// Header and footers when the day is not open yet (day opening step 3). Raw result.
int HeaderAndFootersBeforeDay() {
    QvSession& s = Session();
    // Only for the newer set or when extendedError is set. The day is read again after the header,
    // so footers are skipped if the day opened meanwhile.
    if (!s.newerSet && !s.extendedError) return 0;
    bool open = false;
    if (int r = ReadDayOpen(open); r != 0) return r;
    if (open) return 0;
    if (int r = SendHeader(); r != 0) return r;
    if (int r = ReadDayOpen(open); r != 0) return r;
    if (open) return 0;
    return SendFooters();
}

int SendBegin(const std::string& buyer) {
    QvFrameBuffer& f = Frame();
    f.Begin("C");
    f.AppendText(buyer);
    f.End();
    return QvRun("C");
}

// Document state polls on 55 ms ticks: 0 once no document is open, 779 after 450 polls or 1090 ticks.
int WaitNoDocument() {
    // Each QvStatDocument call is paced to 9 ticks (about 495 ms), so the 1090-tick bound (about
    // 60 s) ends the wait long before 450 polls. A failed read leaves open at 0 and counts as no
    // document.
    auto& clock = dl::platform::CurrentClock();
    const std::uint64_t first = clock.NowMs() / 55;
    for (int polls = 0; polls < 450; ++polls) {
        int open = 0;
        QvStatDocument(open);
        if (!open) return 0;
        if (clock.NowMs() / 55 - first >= 1090) break;
    }
    return kCodeDocumentOpen;
}

std::string Quantity(long quantity) {
    // Quantity in thousandths, made absolute, with trailing zeros and then a trailing separator
    // removed: 1500 gives one and five tenths, 2000 gives "2", and 0 gives "0".
    std::string t = QvAmountText(quantity < 0 ? -quantity : quantity, 3, 3);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && (t.back() == ',' || t.back() == '.')) t.pop_back();
    return t;
}

// "R" lines of the closing block; results are not checked.
class InfoLines {
public:
    // On the newer set, 'Z' lines are dropped, 'M' goes as 'L', and lines beyond the profile's
    // lineLimitR are dropped. Only successful runs are counted; QvBeginTicket resets the count.
    void Send(char kind, const std::string& text) {
        QvSession& s = Session();
        if (s.newerSet) {
            if (kind == 'Z') return;
            if (kind == 'M') kind = 'L';
            if (s.infoLines >= s.profile.lineLimitR) return;
        }
        QvFrameBuffer& f = Frame();
        f.Begin("R");
        f.AppendByte(static_cast<std::uint8_t>(kind));
        f.AppendText(text);
        f.End();
        if (QvRun("R") == 0) ++s.infoLines;
    }
    // An empty line goes out with an empty text.
    void Line(char kind, const std::string& text, std::size_t width = 21) {
        Send(kind, text.empty() ? text : QvInfoLine(text, false, 0, width));
    }
    // QvInfoLine may return two lines joined by '\n'; each goes out as its own line of the same
    // kind.
    void WithAmount(char kind, const std::string& text, long amount) {
        const std::string both = QvInfoLine(text, true, amount);
        const std::size_t lf = both.find('\n');
        if (lf == std::string::npos) {
            Send(kind, both);
        } else {
            Send(kind, both.substr(0, lf));
            Send(kind, both.substr(lf + 1));
        }
    }
};

// The deposit line "O": 'c' for an amount below 1, else 'a', and the absolute amount as units, '.'
// and two digits. Its answer is not checked.
void ShowDeposit(long amount) {
    // For -1250 the text is "12.50" with 'c'; for 1 it is "0.01" with 'a'.
    const long absolute = amount < 0 ? -amount : amount;
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%02ld", absolute / 100, absolute % 100);
    QvFrameBuffer& f = Frame();
    f.Begin("O");
    f.Mark(0x81);
    f.AppendByte(amount < 1 ? 'c' : 'a');
    f.Mark(0x82);
    f.AppendText(text);
    f.End();
    QvRun("O");
}

bool HasDigit(const std::string& t) { return t.find_first_of("0123456789") != std::string::npos; }
// Bytes from 0x80 up count as letters, so code page 852 letters are included.
int Letters(const std::string& t) {
    int n = 0;
    for (const char c : t)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) ++n;
    return n;
}

// Returns 0 or a library code, which only the bar code range check gives; the caller reports it
// with FailCode. Lines already sent stay printed.
int ClosingBlock(const QvEndArgs& a) {
    QvSession& s = Session();
    InfoLines info;
    // 1. The deposit (or other fifth amount).
    if (a.amounts[4] != 0) {
        const std::string text = QvHostText(a.texts[4], 21);
        // The text must be exactly "KAUCJA" in upper case to count as a deposit ('a', signed
        // amount); otherwise a positive amount goes as 'C' and a negative one as 'D' with its
        // absolute value.
        const bool deposit = QvUpperAscii(text) == "KAUCJA";
        if (deposit) info.WithAmount('a', text, a.amounts[4]);
        else if (a.amounts[4] > 0) info.WithAmount('C', text, a.amounts[4]);
        else info.WithAmount('D', text, -a.amounts[4]);
        if (s.settings.pawnOnScreen == 1) ShowDeposit(a.amounts[4]);
        info.Send('I', std::string(21, '-'));
        // Total after the fifth amount: a running total of 1000 with -300 gives 700 as 'd', and
        // with -1500 gives -500, printed as 'e' with 500.
        const long total = s.runningTotal + a.amounts[4];
        if (total >= 0) info.WithAmount('d', "", total);
        else info.WithAmount('e', "", -total);
        info.Line('I', "");
    }
    // 2. Payments.
    const bool noTexts =
        QvHostText(a.texts[0], 40).empty() && QvHostText(a.texts[1], 40).empty() && QvHostText(a.texts[2], 40).empty();
    // When all three texts are empty, the payments stored by QvTicketPayment are printed and the
    // first three amounts are ignored.
    if (noTexts) {
        for (const QvPayment& p : s.payments)
            if (p.amount != 0) info.WithAmount('a', p.text, p.amount);
    } else {
        for (int i = 0; i < 3; ++i)
            if (a.amounts[i] != 0) info.WithAmount('a', QvHostText(a.texts[i], 40), a.amounts[i]);
    }
    if (a.amounts[3] != 0) info.WithAmount('B', QvHostText(a.texts[3], 40), a.amounts[3]);
    // 3. The line of qvSetExtraData type 10.
    if (!s.extra.lineO.empty()) info.Line('o', s.extra.lineO);
    // 4. The promotion cards.
    if (!s.extra.promo[0].empty() || !s.extra.promo[1].empty()) {
        info.Line('I', "");
        info.Line('h', Utf8To852("Karty promocyjne:"));
        // Each printed card is cleared, so it appears on one receipt only.
        for (std::string& card : s.extra.promo) {
            if (card.empty()) continue;
            info.Line('I', card);
            card.clear();
        }
    }
    // 5. The euro heading; the empty line always.
    if (s.config.euroHeading) info.Line('h', Utf8To852("Można płacić w EURO"));
    info.Line('I', "");
    // 6. The cashier line when one is defined; the "spr" number.
    if (!s.cashierLine.empty()) info.Line('Y', s.cashierLine, 24);
    if (s.extra.sprSet && s.extra.sprNumber != 0) info.Line('I', "spr" + std::to_string(s.extra.sprNumber));
    // The spr number is reset at every close, printed or not.
    s.extra.sprSet = false;
    s.extra.sprNumber = 0;
    // 7. The number and the amount discount.
    if (a.number > 0) info.Line('R', std::to_string(a.number));
    if (a.amountDiscount != 0) info.WithAmount('c', "", a.amountDiscount);
    // 8. The first further text.
    const std::string f1 = QvHostText(a.further1, 51);
    // A leading 0x1F starts raw segments separated by 0x1F: each segment's first character is the
    // kind and the rest is its text, so "\x1FAab\x1FIc" sends ('A', "ab") and ('I', "c"). Empty
    // segments are skipped. Any other text goes as 'Z', which the newer set drops.
    if (!f1.empty() && f1[0] == '\x1F') {
        std::size_t at = 1;
        while (at < f1.size()) {
            std::size_t end = f1.find('\x1F', at);
            if (end == std::string::npos) end = f1.size();
            if (end > at) info.Send(f1[at], f1.substr(at + 1, end - at - 1));
            at = end + 1;
        }
    } else if (!f1.empty()) {
        info.Line('Z', f1);
    }
    // 9. The second further text, word-wrapped.
    const std::string f2 = QvHostText(a.further2, 51);
    if (!QvIsBlank(f2)) {
        // At most two wrapped pieces of 21 are printed; anything after the second is left out.
        auto [first, next] = QvWordWrap(f2, 0, 21);
        info.Line('M', first);
        auto second = QvWordWrap(f2, next, 21).first;
        if (!second.empty()) info.Line('I', second);
    }
    // 10. The bar code of qvEndTicketExt.
    if (a.barcodeFlag == 1 && !QvHostText(a.barcodeText, 100).empty() && QvBarcodeCapable()) {
        const std::string text = QvHostText(a.barcodeText, 100);
        char t2 = 'C', t3 = 'D';
        long n1 = 10, n2 = 30;
        std::string data = text;
        // A leading 0x1F switches to ':' fields: 2 and 3 give the types, 4 gives n2, 5 gives n1
        // and 6 the data cut to 22. So "\x1F:E:N:40:60:123" gives E, N, n2 40, n1 60 and data
        // "123"; a field that is not a number reads 0.
        if (text[0] == '\x1F') {
            const auto field = [&](int n) { return QvField(text, n, ':', 100, false); };
            t2 = field(2).empty() ? ' ' : field(2)[0];
            t3 = field(3).empty() ? ' ' : field(3)[0];
            n2 = std::atol(field(4).c_str());
            n1 = std::atol(field(5).c_str());
            data = QvCut(field(6), 22);
        }
        if (s.model >= 69 && s.model <= 74) {
            // Models 69-74 check the types and both numbers (0-100) and refuse with kCodeRange.
            // Other models send "q" unchecked, and its result is ignored.
            if (t2 < 'A' || t2 > 'K' || std::string("NUDB").find(t3) == std::string::npos || n1 < 0 || n1 > 100 ||
                n2 < 0 || n2 > 100)
                return kCodeRange;
            // Model 73 with type C takes n1 50 and at most 12 data characters.
            if (s.model == 73 && t2 == 'C') {
                n1 = 50;
                data = QvCut(data, 12);
            }
            info.Send('1',
                      std::string{t2, ':', t3, '0', ':'} + std::to_string(n1) + ":" + std::to_string(n2) + ":" + data);
        } else {
            QvFrameBuffer& f = Frame();
            f.Begin("q");
            f.AppendText(std::string{'B', t2, ':', t3, '0', ':'} + std::to_string(n1) + ":" + std::to_string(n2) + ":" +
                         data);
            f.End();
            QvRun("q");
        }
    }
    // 11. The loyalty block.
    for (const auto& [kind, line] :
         QvLoyaltyLines(a.loyaltyNumber, QvHostText(a.loyaltyText, 512), s.newerSet, s.settings.loyaltyFooterType))
        info.Send(kind, line);
    // 12. The extra footer of qvAddFooters type 1.
    if (s.extraFooterType == 1) {
        info.Line('h', "Vello-Brio");
        info.Send('I', QvPadRight(QvCut(s.extraFooter, 24), 24));
    }
    // 13. The discount line of qvDefConfigParam id 6: a percentage in hundredths, ';' and a text.
    if (!s.config.discountLine.empty()) {
        // Percent in hundredths before the ';' and the name after it: "1550;Promo" gives "15,50%",
        // 6 characters, so the name is cut to 9 and the line reads "Promo = rabat 15,50%".
        const long percent = std::atol(QvField(s.config.discountLine, 1, ';', 30, false).c_str());
        char number[32];
        std::snprintf(number, sizeof number, "%ld,%ld%%", percent / 100, (percent < 0 ? -percent : percent) % 100);
        const std::string name =
            QvCut(QvField(s.config.discountLine, 2, ';', 30, false), std::strlen(number) < 6 ? 10 : 9);
        info.Send('a', QvCut(name + " = rabat " + number, 24));
    }
    // 14. The line of qvSetExtraData type 4.
    if (!s.extra.lineN.empty()) {
        info.Line('N', s.extra.lineN);
        // Line N is used by one receipt only.
        s.extra.lineN.clear();
    }
    // 15. Footers: the printer's own, then the closing block of qvSetExtraData type 11.
    if (s.settings.useStaticFooters == 1 && s.profile.extendedFooterLines > 0) {
        const std::string block = s.extra.closingBlock;
        if (!block.empty()) {
            info.Send('2', "I:D0:100:20:" + QvField(block, 1, ';', 512, false));
            info.Line('I', "");
            for (int n = 2; n < 2 + s.profile.staticFooterLines; ++n) {
                const std::string heading = QvField(block, n, ';', 512, false);
                if (heading.empty()) break;
                info.Line('h', heading);
            }
        }
        return 0;
    }
    const auto width = static_cast<std::size_t>(s.profile.footerWidth);
    for (int i = 0; i < s.profile.staticFooterLines && i < 10; ++i) {
        const std::string line = QvCut(s.footers[i].text, width);
        if (line.empty()) continue;
        // On wide footers, a line with more than 3 letters or no digit goes as a heading at the
        // footer width, and otherwise as a left-trimmed 'I' line: "TEL 123456" goes as 'I', a line
        // of words as 'h'.
        if (!s.wideFooter) info.Line('I', line);
        else if (Letters(line) > 3 || !HasDigit(line)) info.Line('h', line, width);
        else info.Line('I', QvTrimLeft(line));
    }
    return 0;
}

}  // namespace

bool QvTakesBuyerNip() {
    const QvSession& s = Session();
    // Firmware is compared as text, character by character, so "2.10.0000" ranks above
    // "2.03.0000".
    return (s.family == "26" && s.firmware >= "2.03.0000") ||
           (s.model >= 69 && s.model <= 74 && s.firmware >= "2.04.0000");
}

namespace {

// The bar code of qvSetExtraData type 8: its coded value picks the types and the numbers.
void ReceiptBarcode() {
    QvSession& s = Session();
    if (s.extra.barcode.empty()) return;
    // The default value -1 keeps the default types and numbers. Bits 0-2 pick t1, bits 3-7 pick
    // t2, bits 8-9 pick t3, bit 10 sets t4, bits 16-23 give n2 and bits 24-31 give n1; an index
    // past a table gives the fallback letter.
    const long v = s.extra.barcodeValue;
    char t1 = 'B', t2 = 'K', t3 = 'D', t4 = '0';
    long n1 = 100, n2 = 20;
    if (v >= 0) {
        const long b1 = v & 7, b2 = (v >> 3) & 31;
        t1 = b1 < 5 ? "JRB01"[b1] : 'B';
        t2 = b2 < 8 ? "ACEDFGIH"[b2] : b2 == 12 ? 'J' : b2 == 13 ? 'K' : 'E';
        t3 = "NUDB"[(v >> 8) & 3];
        t4 = (v >> 10) & 1 ? '1' : '0';
        n2 = (v >> 16) & 255;
        n1 = (v >> 24) & 255;
    }
    const std::string numbers = std::to_string(n1) + ":" + std::to_string(n2) + ":";
    // Models 69-74 get it as a '1' info line without t1; others as a "q" command with t1 first,
    // its result ignored. It is cleared after, so it prints once.
    if (s.model >= 69 && s.model <= 74) {
        InfoLines().Send('1', std::string{t2, ':', t3, t4, ':'} + numbers + s.extra.barcode);
    } else {
        QvFrameBuffer& f = Frame();
        f.Begin("q");
        f.AppendText(std::string{t1, t2, ':', t3, t4, ':'} + numbers + s.extra.barcode);
        f.End();
        QvRun("q");
    }
    s.extra.barcode.clear();
    s.extra.barcodeValue = -1;
}

// The receipt counter: the last receipt number plus the last invoice number.
long ReceiptCounter() { return QvLastDocumentSum(); }

}  // namespace

void QvCashierLineIfDue() {
    QvSession& s = Session();
    // The due flag is cleared only when the command succeeds, so a failed send is tried again at
    // the next call.
    if (s.cashierLineDue && SendPos(s.tillText, s.cashierText) == 0) s.cashierLineDue = false;
}

std::string QvCalculationText(const std::string& itemName, const std::string& calculation, int room) {
    // The calculation fills the room from the right: a 10-character name, a 12-character
    // calculation and room 30 give 8 blanks and the calculation. If they do not fit, it moves to a
    // new line right-aligned in the room. A negative room counts as 0.
    const auto r = static_cast<std::size_t>(room < 0 ? 0 : room);
    if (itemName.size() + calculation.size() <= r)
        return std::string(r - itemName.size() - calculation.size(), ' ') + calculation;
    return "\n\r" + QvRightAlign(calculation, r);
}

std::string QvInfoLine(const std::string& text, bool hasAmount, long amount, std::size_t width) {
    // With an amount, the value takes a blank on each side. With width 21 and a 5-character value
    // the room is 14, so a 7-character text is padded to 14 and the line is 21 long. A text longer
    // than the room but within the width gets its own line.
    if (!hasAmount) return QvPadRight(text, width);
    const std::string value = Amount(amount);
    if (value.size() + 2 > width) return QvPadRight(text, width) + "\n" + QvRightAlign(" " + value + " ", width);
    const std::size_t room = width - value.size() - 2;
    if (text.size() > room && text.size() <= width)
        return QvPadRight(text, width) + "\n" + QvRightAlign(" " + value + " ", width);
    return QvPadRight(text, room) + " " + value + " ";
}

int QvBeginShift(const char* header) {
    QvSession& s = Session();
    // Up to 9 lines of the receipt width; a blank header is kept as empty.
    std::string text = QvHostText(header, static_cast<std::size_t>(s.profile.receiptWidth) * 9);
    if (QvIsBlank(text)) text.clear();
    s.dayHeader = text;
    CashierLineIfDue();
    if (int r = HeaderAndFootersBeforeDay(); r != 0) return Fail(r);
    QvSleep(1000);
    return 0;
}

int QvBeginTicket(long value, const char* buyer) {
    QvSession& s = Session();
    // Receipt state is reset before any check, so a failed begin still drops the previous
    // receipt's extras.
    s.payments.clear();
    s.infoLines = 0;
    s.extraFooter.clear();
    s.extraFooterType = 0;
    s.receiptOpen = false;
    s.extra.lineN.clear();
    s.extra.barcode.clear();
    s.extra.barcodeValue = -1;
    s.extra.lineO.clear();
    s.extra.closingBlock.clear();
    int paper = 0;
    if (int r = QvStatusBitTest(12, paper); r != 0) return Fail(r);
    if (paper) return Fail(-4);
    if (!s.newerSet) {
        // Older set: "g0" or "g1" chosen by the sign of value; its result is ignored.
        Frame().Begin(value >= 0 ? "g0" : "g1");
        Frame().End();
        QvRun(value >= 0 ? "g0" : "g1");
    }
    // A non-fiscal printout still open (status record byte 0 bit 7) is ended first.
    unsigned char record[74];
    // Status record byte 0 bit 0x80 marks the open non-fiscal printout.
    if (QvReadStatusRecord(record) == 0 && (record[0] & 0x80)) QvEndOpenPrintout();
    if (s.newerSet) QvWaitReady(30000);
    CashierLineIfDue();
    // The buyer's taxpayer number on the cashier line, where the firmware has no "j" for it; the
    // ordinary cashier line is due again after this receipt.
    if (!s.extra.buyerNip.empty() && s.settings.printNipOnCashierLine && !QvTakesBuyerNip()) {
        const std::string cashier = QvCut(s.cashierNumber + " NIP " + s.extra.buyerNip, 21);
        s.extra.buyerNip.clear();
        if (SendPos(s.tillText, cashier) == 0) s.cashierLineDue = true;
    }
    const std::string buyerText = QvHostText(buyer, 20);
    // After an 82 the begin is retried once after waiting up to 30 s. A second 82 on an idle
    // printer cancels, waits up to 5 s and waits until no document is open; a printer not idle
    // gives kCodePaperOut. r keeps the 82, so the block below sends the begin again.
    int r = SendBegin(buyerText);
    if (r == 82) {
        QvWaitReady(30000);
        r = SendBegin(buyerText);
        if (r == 82) {
            if (!QvIsIdleStatus(s.profile.idleValue)) return FailCode(kCodePaperOut);
            CancelQuietly();
            QvWaitReady(5000);
            if (int code = WaitNoDocument(); code != 0) return FailCode(code);
        }
    }
    if (r != 0) {
        r = SendBegin(buyerText);
        if (r != 0) {
            // Preset true, so a failed day read does not start the header path, which only runs on
            // the older set with a closed day and an 82.
            bool day = true;
            ReadDayOpen(day);
            if (!day && !s.newerSet && r == 82) {
                QvWaitReady(30000);
                HeaderAndFootersBeforeDay();
                QvWaitReady(30000);
                r = SendBegin(buyerText);
            }
            if (r != 0) return Fail(r);
        }
    }
    // The receipt state is set only after the begin succeeded.
    s.runningTotal = 0;
    s.netDiscount = 0;
    for (long& t : s.letterTotals) t = 0;
    s.receiptOpen = true;
    s.receiptInvoice = false;
    s.extra.gcCountdown = 0;
    s.extra.type6.clear();
    s.extra.lineO.clear();
    s.extra.closingBlock.clear();
    return 0;
}

int QvSaleLine(int kind, const char* name, char taxLetter, const char* unit, long price, long quantity) {
    QvSession& s = Session();
    // No open receipt: the printer receipt is cancelled and 82 is reported.
    if (!s.receiptOpen) {
        CancelQuietly();
        return Fail(82);
    }
    // A kind outside 0-3 is refused without cancelling, unlike the other refusals.
    if (kind < 0 || kind > 3) return FailCode(kCodeRange);
    if (price < 0) {
        CancelQuietly();
        return FailCode(kCodeRange);
    }
    bool overflow = false;
    // Quantity is in thousandths: price 250 and quantity 1500 give 375. A negative quantity flips
    // the sign through adds, not through the value.
    const long value = QvMulDiv(price, quantity < 0 ? -quantity : quantity, 1000, overflow);
    if (overflow) {
        CancelQuietly();
        return FailCode(kCodeRange);
    }
    const bool negative = quantity < 0;
    std::string item, description;
    QvSplitNameAndComment(name, item, description);
    const auto nameLength = static_cast<std::size_t>(s.profile.itemNameLength);
    if (!s.newerSet) {
        // Older set: a negative kind 0 or kind 1 line, or any kind 2-3 line, carries a library
        // text numbered by kind and sign, plus ':', before the name, all cut to the name length.
        int prefix = 0;
        if (kind == 0 && negative) prefix = 320;
        if (kind == 1 && negative) prefix = 321;
        if (kind == 2) prefix = negative ? 323 : 322;
        if (kind == 3) prefix = negative ? 325 : 324;
        if (prefix) item = QvCut(QvText(prefix) + ":" + item, nameLength);
    }
    const std::string unitText = QvFilter(QvLower852(QvHostText(unit, 5)), kUnitSet);
    const std::string valueText = Amount(value);
    const std::string calculation =
        std::string(s.familyFY ? "" : " ") + Quantity(quantity) + unitText + "*" + Amount(price) + "=";
    const std::size_t minimum = s.familyFY ? 5 : 6;
    // 36 minus the longer of the value text and the minimum (5 or 6), minus one more for kind 1. A
    // 4-character value outside the FY family gives 36-6=30, or 29 for kind 1.
    const int room =
        36 - static_cast<int>(valueText.size() > minimum ? valueText.size() : minimum) - (kind == 1 ? 1 : 0);
    // Whether the value adds to the total.
    bool adds;
    switch (kind) {
        case 0: adds = !negative; break;
        case 1: adds = negative; break;
        case 2: adds = negative; break;
        default: adds = !negative; break;
    }
    QvFrameBuffer& f = Frame();
    // On the newer set, kinds 2-3 use "d", with 'c'/'a' by sign and "A" for kind 2 or "U" for kind
    // 3. All other lines use "D" with the calculation; only a non-negative kind 0 line adds its
    // comment there.
    const bool discountCommand = s.newerSet && kind >= 2;
    if (discountCommand) {
        f.Begin("d");
        f.AppendText(item);
        f.AppendByte(0);
        f.AppendByte(negative ? 'c' : 'a');
        f.Mark(0x81);
        f.AppendText(kind == 2 ? "A" : "U");
    } else {
        f.Begin("D");
        f.AppendText(item);
        f.AppendByte(0);
        f.AppendText(QvCalculationText(item, calculation, room));
        if (kind == 0 && !negative && !description.empty()) f.AppendText("\n\r" + description);
        f.Mark(0x81);
        f.AppendText(adds ? "a" : "c-");
    }
    f.AppendText(valueText);
    f.Mark(0x82);
    f.AppendByte(static_cast<std::uint8_t>(taxLetter));
    f.End();
    const int r = QvRun(discountCommand ? "d" : "D");
    if (r != 0) {
        // An 82 while the printer shows no open receipt marks the session closed without
        // cancelling. Other failures cancel first, and 113 is reported as a range error.
        if (r == 82 && !ReceiptOpenAtPrinter()) {
            s.receiptOpen = false;
            return FailCode(kCodeReceiptNotOpen);
        }
        CancelQuietly();
        return r == 113 ? FailCode(kCodeRange) : Fail(r);
    }
    // Totals change only after success, and letter totals only for tax letters A-G. Discount and
    // markup lines move netDiscount opposite to the total. A kind 2 line that brings the total to
    // 0 is reported after it was printed and counted.
    const long signedValue = adds ? value : -value;
    s.runningTotal += signedValue;
    if (taxLetter >= 'A' && taxLetter <= 'G') s.letterTotals[taxLetter - 'A'] += signedValue;
    if (kind >= 2) s.netDiscount -= signedValue;
    if (kind == 2 && s.runningTotal == 0) return FailCode(kCodeDiscount);
    // A discount or markup line's second name field is printed after it.
    if (kind >= 2 && !negative && !description.empty()) {
        f.Begin("S");
        f.AppendText(QvCut(description, 24));
        f.End();
        if (int rs = QvRun("S"); rs != 0) return Fail(rs);
    }
    return 0;
}

int QvSubtotal(long amount) {
    QvSession& s = Session();
    QvFrameBuffer& f = Frame();
    f.Begin("Q");
    f.Mark(0x81);
    // An amount of 0 sends the running total.
    f.AppendText(Amount(amount ? amount : s.runningTotal));
    f.End();
    if (int r = QvRun("Q"); r != 0) return Fail(r);
    if (s.config.subtotalNetDiscount && s.netDiscount != 0) {
        f.Begin("S");
        f.AppendText(Amount(s.netDiscount));
        f.End();
        if (int r = QvRun("S"); r != 0) return Fail(r);
    }
    return 0;
}

int QvTicketPayment(int form, const char* text, long amount, long extra) {
    QvSession& s = Session();
    // Form 1-16, text at most 40 bytes (null allowed) and at most 16 payments. Payments are only
    // stored here; ClosingBlock prints them when the end's three texts are empty.
    if (form < 1 || form > 16 || (text && std::strlen(text) > 40) || s.payments.size() >= 16)
        return FailCode(kCodeRange);
    s.payments.push_back(QvPayment{form, extra, QvHostText(text, 40), amount});
    return 0;
}

int QvEndTicket(const QvEndArgs& a) {
    QvSession& s = Session();
    // The session receipt is closed first, whatever follows.
    s.receiptOpen = false;
    // 10000 (the whole receipt) is taken; a negative percentage has no command and is refused.
    if (a.percent < 0 || a.percent > 10000) {
        CancelQuietly();
        return FailCode(kCodeRange);
    }
    // Read before any end command, for the comparison after the end.
    const long counterBefore = ReceiptCounter();
    QvFrameBuffer& f = Frame();
    bool discountFailed = false;
    // The percentage reduces each letter total by t*percent/10000, and the running total by the
    // same amount. A=1000, B=500 at 1000 (10%) lose 100 and 50, so a total of 1500 becomes 1350;
    // the part of the total outside A-G is untouched.
    if (a.percent != 0) {
        long letters = 0, reduced = 0;
        for (long& t : s.letterTotals) {
            bool overflow = false;
            const long cut = QvMulDiv(t, a.percent, 10000, overflow);
            if (overflow) {
                CancelQuietly();
                return FailCode(kCodeRange);
            }
            letters += t;
            t -= cut;
            reduced += t;
        }
        s.runningTotal = s.runningTotal - letters + reduced;
        f.Begin("F");
        f.Mark(0x81);
        f.AppendText(QvZeroPaddedAmount(a.percent, 2, 5) + "%");
        f.End();
        discountFailed = QvRun("F") != 0;
    }
    long amountDiscount = a.amountDiscount;
    // Applied here only with the setting. A positive discount must be below the running total, a
    // negative one always passes. It is then zeroed so ClosingBlock does not print it again.
    if (amountDiscount != 0 && s.settings.amountDiscountOnSubtotal) {
        if (amountDiscount >= s.runningTotal) {
            CancelQuietly();
            return FailCode(kCodeRange);
        }
        s.runningTotal -= amountDiscount;
        f.Begin("f");
        f.AppendByte(amountDiscount > 0 ? 'a' : 'u');
        f.Mark(0x81);
        f.AppendText("a" + Amount(amountDiscount < 0 ? -amountDiscount : amountDiscount));
        f.End();
        discountFailed = QvRun("f") != 0 || discountFailed;
        amountDiscount = 0;
    }
    const auto sendTotal = [&] {
        f.Begin("T");
        f.Mark(0x81);
        f.AppendText("a" + QvTotalText(s.runningTotal));
        f.End();
        return QvRun("T");
    };
    // The total is sent once more after 100 ms when it failed or when either discount command
    // failed.
    int r = sendTotal();
    if (discountFailed || r != 0) {
        QvLog::Instance().Comm(nullptr, 0, 0, "command repeat (PrintTotal)");
        QvSleep(100);
        r = sendTotal();
    }
    if (r != 0) {
        s.receiptInvoice = false;
        if (r == 82 && !ReceiptOpenAtPrinter()) return FailCode(kCodeReceiptNotOpen);
        // A printer error the library counts as done (90, 91, 113, 118) leaves the receipt to the
        // printer: nothing is cancelled, and the end finishes with the mode read.
        if (QvMapPrinterError(r) == 0) {
            int mode = 0;
            QvStatMode(mode);
            s.lastError = 0;
            return 0;
        }
        CancelQuietly();
        return Fail(r);
    }
    bool nipSent = false;
    // The receipt text: up to six lines split at LF, each of at most 39 characters, one "i" each. A CR
    // before the LF (a host's CR LF) belongs to the line break, not to the line.
    const std::string receiptText = QvHostText(a.receiptText, 255);
    std::size_t at = 0;
    for (int line = 0; line < 6 && at < receiptText.size(); ++line) {
        const std::size_t lf = receiptText.find('\n', at);
        std::size_t end = lf == std::string::npos ? receiptText.size() : lf;
        if (lf != std::string::npos && end > at && receiptText[end - 1] == '\r') --end;
        f.Begin("i");
        f.AppendText(QvCut(receiptText.substr(at, end - at), 39));
        f.End();
        QvRun("i");
        at = lf == std::string::npos ? receiptText.size() : lf + 1;
    }
    // A buyer number given to the end goes as "j" after the texts and makes the end command wait
    // up to 90 s.
    const std::string nip = QvHostText(a.buyerNip, 20);
    if (!nip.empty()) {
        f.Begin("j");
        f.AppendText(nip);
        f.End();
        QvRun("j");
        nipSent = true;
    }
    ReceiptBarcode();
    // The closing block and the paper check after it run only for profiles with the end extension.
    if (s.profile.receiptEndExtension) {
        QvEndArgs block = a;
        block.amountDiscount = amountDiscount;
        if (int code = ClosingBlock(block); code != 0) return FailCode(code);
        int paper = 0;
        if (int q = QvStatusBitTest(12, paper); q != 0) return Fail(q);
        if (paper) return Fail(-4);
    }
    QvCopiesCommand(s.extra.gcCountdown);
    // The session's number goes here only when the firmware takes "j"; otherwise QvBeginTicket put
    // it on the cashier line.
    if (!s.extra.buyerNip.empty() && QvTakesBuyerNip()) {
        f.Begin("j");
        f.AppendText(s.extra.buyerNip);
        f.End();
        QvRun("j");
        // The number was given for this receipt only.
        s.extra.buyerNip.clear();
    }
    f.Begin("E");
    f.End();
    // Model 52, or a receipt with a buyer number, runs the end as a checked exchange with the
    // timeout; others use QvRun.
    const int timeout = nipSent ? 90000 : s.profile.endTimeoutMs;
    if (s.model == 52 || nipSent) {
        QvSetExchange(timeout, 0, 0);
        r = QvExchangeChecked(0);
    } else {
        r = QvRun("E");
    }
    bool endFailed = false;
    // After a failed end, a receipt still open (byte 0 bit 0x20) is reported as paper out if byte
    // 6 bits 0x0C are set, else as a communication failure. A closed receipt is decided by the
    // counter below.
    if (r != 0) {
        QvSleep(500);
        unsigned char status[8];
        if (int q = QvReadDeviceStatus(status); q != 0) return Fail(q);
        if (status[0] & 0x20) {
            if (status[6] & 0x0C) return FailCode(kCodePaperOut);
            return FailCode(kCodeCommunication);
        }
        endFailed = true;
    }
    long& copies = s.extra.gcCountdown;
    // The countdown steps toward zero (1 to 0, -1 to 0), and a receipt ending with a nonzero
    // countdown gets no cut and feed.
    if (copies != 0) copies += copies > 0 ? -1 : 1;
    else QvCutAndFeed();
    int mode = 0;
    QvStatMode(mode);
    // A failed end with an unchanged counter is a communication failure; a changed counter means
    // the receipt counted. A negative first read skips the check.
    if (endFailed && counterBefore >= 0 && ReceiptCounter() == counterBefore) return FailCode(kCodeCommunication);
    return 0;
}

int QvShiftEnd(bool forced) {
    // Waits up to 60 s for ready, then 1 s more, before the day report.
    QvWaitReady(60000);
    QvSleep(1000);
    CashierLineIfDue();
    Frame().Begin(forced ? "BF" : "B");
    Frame().End();
    const int r = QvRun(forced ? "BF" : "B");
    if (r == 82) {
        bool open = true;
        // An 82 while the day reads closed gives kCodeDayClosed without the cut.
        if (ReadDayOpen(open) == 0 && !open) return FailCode(kCodeDayClosed);
    }
    // The cut comes before the failure check, so it is made even after other failures.
    QvCutAndFeed();
    if (r != 0) return Fail(r);
    QvWaitReady(60000);
    QvUpdateLastDay();
    return 0;
}

int QvDefPos(int till, int cashier, const char* name) {
    QvSession& s = Session();
    if (till < 0 || till > 999 || cashier < 0 || cashier > 999) return FailCode(kCodeRange);
    const bool shortTexts = s.model == 30 || s.model == 31;
    // Till 7 and cashier 42 give "007" and "042", or "07" and "42" on models 30 and 31. A name
    // makes "042:name" cut to 21, and only then becomes the cashier line of the closing block.
    std::string tillText = QvDigits(till, 3), number = QvDigits(cashier, 3);
    if (shortTexts) {
        tillText = tillText.substr(1);
        number = number.substr(1);
    }
    const std::string person = QvHostText(name, 20);
    const std::string text = person.empty() ? number : QvCut(number + ":" + person, 21);
    if (int r = SendPos(tillText, text); r != 0) return Fail(r);
    s.extra.buyerNip.clear();
    s.cashierLineDue = false;
    s.tillText = tillText;
    s.cashierNumber = number;
    s.cashierText = text;
    s.cashierLine = person.empty() ? std::string() : text;
    s.posDefined = true;
    return 0;
}

int QvDefTime(int hour, int minute) {
    QvSession& s = Session();
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return FailCode(kCodeRange);
    bool open = false;
    if (int r = ReadDayOpen(open); r != 0) return Fail(r);
    // The clock is set only while the day is closed.
    if (open) return FailCode(kCodeDayOpen);
    unsigned char record[74];
    if (int r = QvReadStatusRecord(record); r != 0) return Fail(r);
    const auto two = [&](int at) { return (record[at] - '0') * 10 + (record[at + 1] - '0'); };
    // The clock digits at bytes 2-7 (seconds, minutes, hours), the date DDMMYY at bytes 8-13 (a year's
    // tens digit of ':' or above reads 10 lower).
    if (record[12] >= ':') record[12] = static_cast<unsigned char>(record[12] - 10);
    const int day = two(8), month = two(10), year = two(12);
    // Minutes of the printer's clock, taken from the digits of the same record.
    const int printerMinutes = two(6) * 60 + two(4);
    const auto setClock = [&](int minutes) {
        // Wraps into 0-1439: -30 gives 23:30 and 1500 gives 01:00. Seconds go as "00", and the
        // printer's own date is kept.
        minutes = ((minutes % 1440) + 1440) % 1440;
        QvFrameBuffer& f = Frame();
        f.Begin("I");
        f.AppendText("00," + QvDigits(minutes % 60, 2) + "," + QvDigits(minutes / 60, 2) + ";" + QvDigits(day, 2) +
                     "," + QvDigits(month, 2) + "," + QvDigits(year, 2));
        f.End();
        return QvRun("I");
    };
    const int wanted = hour * 60 + minute;
    int r = setClock(wanted);
    if (r == 0) return 0;
    const int diff = wanted - printerMinutes;
    const int size = diff < 0 ? -diff : diff;
    // After a refused first try, only differences of 55-100 minutes are stepped; others report the
    // first failure.
    if (size < 55 || size > 100) return Fail(r);
    if (s.newerSet) {
        // Newer set: printer 10:00 and wanted 11:20 (diff 80) first set 10:50, then 11:20.
        if (int q = setClock(printerMinutes + (diff > 0 ? 50 : -50)); q != 0) return Fail(q);
        if (int q = setClock(wanted); q != 0) return Fail(q);
        return 0;
    }
    // Older set: tries the printer time plus the difference capped at ±69, then steps one minute
    // toward zero down to ±55 until one succeeds.
    int step = diff > 69 ? 69 : diff < -69 ? -69 : diff;
    while (step >= 55 || step <= -55) {
        if (setClock(printerMinutes + step) == 0) return 0;
        step += step > 0 ? -1 : 1;
    }
    return 0;
}

int QvDefFooter(const char* attributes, const char* text, bool extended) {
    QvSession& s = Session();
    // All footers are cleared first, so lines not given are emptied.
    for (QvFooter& ft : s.footers) ft = QvFooter{};
    const bool ext = s.settings.useStaticFooters == 1 && s.profile.extendedFooterLines > 0;
    const int lines = ext ? s.profile.extendedFooterLines : s.profile.staticFooterLines;
    const auto width = static_cast<std::size_t>(ext ? s.profile.extendedFooterWidth : s.profile.footerWidth);
    std::string all = QvHostText(text, extended ? 300 : 100);
    const std::string attrs = QvHostText(attributes, 100);
    for (int i = 0; i < lines && i < 10; ++i) {
        std::string line;
        // Extended text is split at line feeds, each line cut to the width; the short form is cut
        // into fixed-width chunks.
        if (extended) {
            line = QvCut(QvField(all, i + 1, '\n', 300, false), width);
        } else {
            const std::size_t at = static_cast<std::size_t>(i) * width;
            line = at < all.size() ? all.substr(at, width) : std::string();
        }
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        s.footers[i].text = line;
        if (extended && ext) {
            const std::string a = QvCut(QvField(attrs, i + 1, '\n', 10, false), 10);
            // The first alignment letter and the first size letter count.
            char align = 0, sizeChar = 0;
            for (const char c : a) {
                // OR with 0x20 lowers ASCII letters, so "cW" reads like "cw" and gives "C2";
                // missing letters give 'L' and '0'.
                const char l = static_cast<char>(c | 0x20);
                if (!align && (l == 'l' || l == 'r' || l == 'c')) align = l == 'r' ? 'R' : l == 'c' ? 'C' : 'L';
                if (!sizeChar && (l == 'h' || l == 'w' || l == 'd')) sizeChar = l == 'h' ? '1' : l == 'w' ? '2' : '3';
            }
            if (!align) align = 'L';
            if (!sizeChar) sizeChar = '0';
            s.footers[i].attribute = std::string(1, align) + sizeChar;
        }
    }
    bool open = false;
    if (int r = ReadDayOpen(open); r != 0) return Fail(r);
    // Footers are sent only while the day is closed; otherwise they are just stored for the
    // closing block.
    if (!open) {
        if (int r = SendFooters(); r != 0) return Fail(r);
    }
    return 0;
}

std::string QvRateText(int rate) {
    if (rate > 9999) return {};
    if (rate >= 0) return QvDigits(rate, 4);
    return rate == -2 ? "====" : "????";
}

int QvRateOf(const std::uint8_t* four) {
    // Inverse of QvRateText: "====" gives -2, any non-digit -1, and "0800" gives 800.
    if (std::memcmp(four, "====", 4) == 0) return -2;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        if (four[i] < '0' || four[i] > '9') return -1;
        v = v * 10 + (four[i] - '0');
    }
    return v;
}

int QvGetTax(int (&rates)[7]) {
    QvSession& s = Session();
    QvFrameBuffer& f = Frame();
    if (s.newerSet) {
        f.Begin("LN");
        f.End();
        if (int r = QvRun("LN"); r != 0) return Fail(r);
        std::uint8_t answer[29];
        std::memcpy(answer, f.data, sizeof answer);
        // Byte 0 gives the number of rates as a digit, and rate k sits at bytes 4k-3 to 4k. With
        // '5', rates 1-5 are read and 6-7 are -1.
        for (int k = 1; k <= 7; ++k) rates[k - 1] = answer[0] >= '0' + k ? QvRateOf(answer + 4 * k - 3) : -1;
        return 0;
    }
    // The older set: the rate records of the tax area, the last one counts; G is exempt.
    for (int& r : rates) r = -1;
    rates[6] = -2;
    // Reads up to 32 records: status 1 stops, and each status 0 record overwrites A-F, so the last
    // one counts.
    for (int n = 0; n < 32; ++n) {
        int status = -1, six[6];
        if (int r = QvReadTaxRecord(n, status, six); r != 0) return Fail(r);
        if (status == 1) break;
        if (status == 0)
            for (int i = 0; i < 6; ++i) rates[i] = six[i];
    }
    return 0;
}

int QvDefTax(const int (&rates)[7]) {
    QvSession& s = Session();
    std::string texts;
    // Seven rates on the newer set, six on the older; any rate out of range refuses the whole
    // command before anything is sent.
    for (int i = 0; i < (s.newerSet ? 7 : 6); ++i) {
        const std::string t = QvRateText(rates[i]);
        if (t.empty()) return FailCode(kCodeRange);
        texts += t;
    }
    CashierLineIfDue();
    QvFrameBuffer& f = Frame();
    f.Begin("KD");
    f.AppendText(texts);
    f.End();
    if (int r = QvRun("KD"); r != 0) return Fail(r);
    QvCutAndFeed();
    return 0;
}

int QvParTax() {
    bool open = false;
    if (int r = ReadDayOpen(open); r != 0) return Fail(r);
    // Nothing is sent: an open day gives kQvNotSupported, a closed day 0.
    return open ? kQvNotSupported : 0;
}

}  // namespace quorra
