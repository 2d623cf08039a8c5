/*
 * Builds each printer command in the shared frame buffer (Begin, Append, End) and runs it with
 * QvRun by the same mnemonic. The form-line helpers share the session's pendingFormError: once a
 * line fails, later lines return that code without sending, and QvFormEnd or QvTakeFormError
 * clears it. A document therefore calls QvFormPrepare, then QvFormBegin and its lines, then
 * QvFormEnd or QvFormEndReporting. Waits poll the status reads in 55 ms ticks of QvTicks until a
 * limit passes.
 */
#include "receiptlib/form.h"

#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/operations.h"
#include "receiptlib/receipt.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"

namespace quorra {

namespace {

// Records the code as the session's last error, logs it, and returns kQvError so callers can
// return it directly.
int FailCode(int code) {
    Session().lastError = code;
    QvLog::Instance().Call(code);
    return kQvError;
}

// Ticks elapsed since start; limit in ticks.
bool Past(std::uint64_t start, std::uint64_t limit) { return QvTicks() - start > limit; }

}  // namespace

// A LineFeed setting of 1 to 10 is sent as one digit one lower, so 3 goes out as '2'. Any value
// outside that range sends no feed.
void QvCutAndFeed() {
    QvSession& s = Session();
    QvFrameBuffer& f = Frame();
    if (s.cutterFitted) QvSimpleCommand("sC");
    if (s.settings.lineFeed >= 1 && s.settings.lineFeed <= 10) {
        f.Begin("sFB");
        f.AppendByte(static_cast<std::uint8_t>('0' + s.settings.lineFeed - 1));
        f.End();
        QvRun("sFB");
    }
}

// Only the "Z" line's result counts; "N" and the ready wait are not checked.
int QvEndOpenPrintout() {
    if (int r = QvSendFormLine("00", "FF", ""); r != 0) return r;
    QvSimpleCommand("N", 3000);
    QvWaitReady(5000);
    QvCashierLineIfDue();
    return 0;
}

// Firmware strings compare character by character, so "1.06.6072" >= "1.06.6071" holds. Any other
// edition or family falls back to the model range.
bool QvNewestClass() {
    const QvSession& s = Session();
    if (s.edition == "FVA") {
        if (s.family == "26" && s.firmware >= "1.06.6071") return true;
        if (s.family == "MI" && s.firmware >= "1.06.6072") return true;
    }
    return QvModels69To74();
}

bool QvModels69To74() {
    const int m = Session().model;
    return m >= 69 && m <= 74;
}

bool QvNewerClass() {
    const QvSession& s = Session();
    if ((s.family == "26" || s.family == "MI") && s.edition == "FVA") return true;
    if (s.family == "26" && s.edition == "FV" && s.firmware >= "1.04.4153") return true;
    return QvModels69To74();
}

// Milliseconds divided by 55, truncated: 1100 ms is 20 ticks and 54 ms is 0.
std::uint64_t QvTicks() { return dl::platform::CurrentClock().NowMs() / 55; }

// The code lambda pads a one-character code with '0' ("1" becomes "01") and keeps at most two
// characters of a longer one. The "01" check uses that padded code.
int QvSendFormLine(const std::string& form, const std::string& line, const std::string& text) {
    const auto code = [](const std::string& c) { return c.size() == 1 ? "0" + c : c.substr(0, 2); };
    QvFrameBuffer& f = Frame();
    f.Begin("Z");
    f.AppendText(code(form));
    f.AppendText(code(line));
    f.AppendText(text);
    f.End();
    if (code(line) == "01") QvSleep(100);
    return QvRun("Z");
}

// Example: width 5 cuts "abcdefg" to "abcde". Any align other than 1 or 2 is treated as 0.
std::string QvFormText(const std::string& text, int width, int align) {
    if (width < 0) return text;
    const auto w = static_cast<std::size_t>(width);
    if (text.size() >= w) return text.substr(0, w);
    return QvAlign(text, w, align == 1 || align == 2 ? align : 0);
}

// When no error is pending, an empty or null line code returns 0 and sends nothing, as does a null
// text. The result is stored, so the first failure makes every later line return it unsent.
int QvFormLine(const char* form, const char* line, const char* text, int width, int align) {
    QvSession& s = Session();
    if (s.pendingFormError != 0) return s.pendingFormError;
    if (!line || !*line) return s.pendingFormError;
    if (!text) return 0;
    s.pendingFormError = QvSendFormLine(form, line, QvFormText(text, width, align));
    return s.pendingFormError;
}

int QvFormLine(const char* form, const char* line, const std::string& text, int width, int align) {
    return QvFormLine(form, line, text.c_str(), width, align);
}

int QvFormLineIfText(const char* form, const char* line, const std::string& text, int width, int align) {
    return text.empty() ? Session().pendingFormError : QvFormLine(form, line, text, width, align);
}

// Passing the joined length as width keeps the text from being cut or padded.
int QvFormJoinedLine(const char* form, const char* line, const std::string& first, const std::string& second) {
    const std::string both = first + second;
    return QvFormLine(form, line, both, static_cast<int>(both.size()), 0);
}

int QvFormEmptyLine(const char* form, const char* line) { return QvFormLine(form, line, "", 0, 0); }

// The width is clamped to 0..100. Left is cut to the width, right to what remains. Example:
// "Total" and "12.50" at width 20 give 5 characters, 10 blanks, then 5 characters. If left fills
// the width, right is dropped.
std::string QvTwoColumns(const std::string& left, const std::string& right, int width) {
    if (width > 100) width = 100;
    if (width < 0) width = 0;
    const auto w = static_cast<std::size_t>(width);
    const std::string l = QvCut(left, w);
    const std::string r = QvCut(right, w - l.size());
    return l + std::string(w - l.size() - r.size(), ' ') + r;
}

// Width -1 sends the built columns unchanged.
int QvFormTwoColumns(const char* form, const char* line, const std::string& left, const std::string& right, int width) {
    QvSession& s = Session();
    if (s.pendingFormError != 0) return s.pendingFormError;
    return QvFormLine(form, line, QvTwoColumns(left, right, width), -1, 0);
}

// The frame text is a, b, ':', c, d, ':', height, ':', width, ':' and the data. On model 73 with b
// 'C', the height is forced to 50 and the data cut to 12 characters. The result becomes the
// pending form error like a line's.
int QvFormBarcode(char a, char b, char c, char d, int height, int width, const std::string& data) {
    QvSession& s = Session();
    if (s.pendingFormError != 0) return s.pendingFormError;
    std::string text = data;
    if (s.model == 73 && b == 'C') {
        height = 50;
        text = QvCut(text, 12);
    }
    QvFrameBuffer& f = Frame();
    f.Begin("q");
    f.AppendText(std::string{a, b, ':', c, d, ':'} + std::to_string(height) + ":" + std::to_string(width) + ":");
    f.AppendText(text);
    f.End();
    s.pendingFormError = QvRun("q");
    return s.pendingFormError;
}

// The graphic-header result is ignored; only the first line's result is returned.
int QvFormBegin(const char* form) {
    QvSetGraphicHeader("");
    return QvFormFirstLine(form);
}

int QvFormFirstLine(const char* form) { return QvFormEmptyLine(form, "01"); }

int QvFormPrepare() {
    unsigned char record[74];
    // A failing status read is mapped through QvCheckResult.
    if (int r = QvReadStatusRecord(record); r != 0) return QvCheckResult(r);
    if (record[0] & 0x80) {
        // A form of an interrupted printout is still open: close it ("00" "FF") and end it.
        QvSendFormLine("00", "FF", "");
        QvSimpleCommand("N", 3000);
        if (QvWaitPrintoutEnd(5000) != 0) return kQvError;
    }
    // A buyer's number a receipt has used is gone already: the receipt drops it as it sends it.
    QvCashierLineIfDue();
    return 0;
}

// A negative counter uses "gCh" where the printer class has it; otherwise "gC" is used where
// available, and else nothing is sent. Example: counter -2 on model 70 sends "gCh"; counter 3 on
// family "26" edition "FV" sends nothing.
void QvCopiesCommand(long counter) {
    const QvSession& s = Session();
    if (counter == 0) return;
    const bool gC = QvModels69To74() || ((s.family == "MI" || s.family == "PC") && s.firmware >= "1.06.6072") ||
                    (s.family == "26" && s.edition == "FVA" && s.firmware >= "1.06.0000");
    const bool gCh = QvModels69To74() || (s.family == "26" && s.edition == "FVA" && s.firmware >= "2.03.0000");
    const char* mnemonic = counter < 0 && gCh ? "gCh" : gC ? "gC" : nullptr;
    if (mnemonic) QvSimpleCommand(mnemonic);
}

// "N" goes out only when no line failed, but the pending error is cleared either way. On the newer
// set, the long wait's result is discarded; only the second, shorter wait after the pause counts.
// The copies countdown moves one step toward zero (2 becomes 1, -2 becomes -1), and the cut and
// feed happen only once it is already zero.
int QvFormEnd() {
    QvSession& s = Session();
    QvCopiesCommand(s.extra.gcCountdown);
    if (s.pendingFormError == 0) QvSimpleCommand("N", 3000);
    s.pendingFormError = 0;
    int r = 0;
    if (s.newerSet) {
        QvWaitPrintoutEnd(60000);
        QvSleep(1000);
        r = QvWaitPrintoutEnd(3000);
    }
    if (QvCheckPaperOut() != 0) return kQvError;
    // A failed wait ends the document as a failure of its own (769), whatever code the wait set.
    if (r != 0 && QvCheckResult(r) != 0) return kQvError;
    long& copies = s.extra.gcCountdown;
    if (copies != 0) copies += copies > 0 ? -1 : 1;
    else QvCutAndFeed();
    s.lastError = 0;
    return 0;
}

// The pending error is read before QvFormEnd clears it, so the failed line's own code wins over
// the end's result.
int QvFormEndReporting() {
    const int failedLine = Session().pendingFormError;
    const int r = QvFormEnd();
    if (failedLine != 0) return QvCheckResult(failedLine);
    return r;
}

// Reads and clears the pending error in one step; a nonzero raw code is mapped to 0 or -2.
int QvTakeFormError() {
    QvSession& s = Session();
    const int r = s.pendingFormError;
    s.pendingFormError = 0;
    return r == 0 ? 0 : QvCheckResult(r);
}

int QvCheckNoDocument() {
    int open = 0;
    if (QvStatDocument(open) != 0) return kQvError;
    return open ? FailCode(kCodeDocumentOpen) : 0;
}

int QvCheckPaperOut() {
    int set = 0;
    if (int r = QvStatusBitTest(12, set); r != 0) return QvCheckResult(r);
    return set ? FailCode(kCodePaperOut) : 0;
}

// The first loop polls until no document is open. While the printer is not idle it sleeps a second
// per poll, and a fourth non-idle poll fails as paper out. The second loop waits every 55 ms for
// the maskB status bit, adding a second when a document was seen open. A limit of 5000 ms is 90
// ticks. On timeout, paper out is reported if the last poll was not idle, else document open.
int QvWaitPrintoutEnd(int limitMs) {
    QvSession& s = Session();
    const std::uint64_t start = QvTicks();
    const std::uint64_t limit = static_cast<std::uint64_t>(limitMs < 0 ? 0 : limitMs) / 55;
    bool seen = false, notIdle = false;
    int attempts = 0;
    for (;;) {
        int paper = 0, open = 0;
        if (QvStatNoPaper(paper) != 0) return kQvError;
        notIdle = !QvIsIdleStatus(s.profile.idleValue);
        if (QvStatDocument(open) != 0) return kQvError;
        if (!open) break;
        seen = true;
        if (notIdle) {
            if (attempts > 2) return FailCode(kCodePaperOut);
            ++attempts;
            QvSleep(1000);
        }
        if (Past(start, limit)) return FailCode(notIdle ? kCodePaperOut : kCodeDocumentOpen);
    }
    while (!Past(start, limit)) {
        int set = 0;
        if (QvStatusBitTest(s.profile.maskB, set) == 0 && set) {
            if (seen) QvSleep(1000);
            return 0;
        }
        QvSleep(55);
    }
    return FailCode(notIdle ? kCodePaperOut : kCodeDocumentOpen);
}

// Reads the maskA bit up to four times, stopping early at 1. A failing read keeps the previous
// reading, and its raw result is left as the pending form error. Any reading other than 1 returns
// 0 at once.
int QvWaitNotBusy(int limitMs) {
    QvSession& s = Session();
    const std::uint64_t start = QvTicks();
    const std::uint64_t limit = static_cast<std::uint64_t>(limitMs < 0 ? 0 : limitMs) / 55;
    int reading = 0;
    for (;;) {
        for (int i = 0; i < 4; ++i) {
            int set = reading;
            s.pendingFormError = QvStatusBitTest(s.profile.maskA, set);
            if (s.pendingFormError == 0) reading = set;
            if (reading == 1) break;
        }
        if (reading != 1) return 0;
        if (Past(start, limit)) return FailCode(kCodePaperOut);
        // A mask read without a query (255) would otherwise turn the wait into a spin.
        QvSleep(55);
    }
}

// A pending line error stops the feed before "N" is sent.
int QvFeedAndWait(int limitMs) {
    if (QvTakeFormError() != 0) return kQvError;
    QvSimpleCommand("N", 60000);
    return QvWaitReady(limitMs);
}

// Polls every 100 ms with no limit. From the 17th poll still open, about 1.7 s in, each further
// poll logs and cancels the receipt again until the status shows it closed or a call fails.
int QvCancelOpenReceipt() {
    for (int polls = 1;; ++polls) {
        int open = 0;
        if (QvStatReceipt(open) != 0) return kQvError;
        if (!open) return 0;
        QvSleep(100);
        if (polls >= 17) {
            QvLog::Instance().Note("!!!Cancel ticket!!!");
            if (QvStornoTicket() != 0) return kQvError;
        }
    }
}

// With no line feed, first gets the whole text and rest is empty.
void QvSplitAtNewline(std::string& first, std::string& rest, const std::string& text) {
    const std::size_t lf = text.find('\n');
    first = text.substr(0, lf);
    rest = lf == std::string::npos ? std::string() : text.substr(lf + 1);
}

// Only under a profile with the graphic before the header. An empty number takes the setting, and
// a negative setting sends nothing. The property is written ("%s") only when its read value
// differs, then "%c" follows; both give raw results.
int QvSetGraphicHeader(const std::string& number) {
    QvSession& s = Session();
    if (!s.profile.graphicBeforeHeader) return 0;
    std::string value = QvCut(number, 100);
    if (value.empty()) {
        if (s.settings.nonFiscalGraphicsBeforeHead < 0) return 0;
        value = std::to_string(s.settings.nonFiscalGraphicsBeforeHead);
    }
    static const char kProperty[] = "graph.bhead_nonfiscal";
    std::string current;
    if (int r = QvReadProperty(kProperty, current); r != 0) return r;
    if (current == value) return 0;
    QvFrameBuffer& f = Frame();
    f.Begin("%s");
    f.Mark(0x81);
    f.AppendText(std::string(kProperty) + "\n" + value);
    f.End();
    if (int r = QvRun("%s"); r != 0) return r;
    f.Begin("%c");
    f.Mark(0x81);
    f.AppendText("s");
    f.End();
    return QvRun("%c");
}

// Raw 82 is resolved from the printer state: an open day fails as day open; otherwise mode 0
// answers 1 (report not needed) and any other mode 0, with the last error cleared.
int QvCheckReportResult(int raw) {
    if (raw == 82) {
        int shift = 0, mode = 0;
        if (QvStatShift(shift) != 0) return kQvError;
        if (shift) return FailCode(kCodeDayOpen);
        if (QvStatMode(mode) != 0) return kQvError;
        Session().lastError = 0;
        return mode == 0 ? 1 : 0;
    }
    return QvCheckResult(raw);
}

// Example: width 100 gives 13 bytes per row and a stride of 16.
void QvBmpRowSizes(int width, int& bytesPerRow, int& stride) {
    bytesPerRow = (width + 7) / 8;
    stride = (bytesPerRow + 3) / 4 * 4;
}

// Only BMPs whose high halves of width, height and offset are zero pass, with the byte at 28 equal
// to 1. A stride limit of 128 caps the width at 1024 pixels. The file must hold stride × height
// bytes after the offset. The "(E" result is ignored. Each "(LD" row carries a two-byte big-endian
// length and only bytesPerRow bytes, dropping the stride padding. Rows go out in file order.
int QvUploadBmpLogo(int slot, const std::string& path) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) return -9;
    unsigned char h[54];
    if (std::fread(h, 1, sizeof h, file.get()) != sizeof h) return -7;
    const auto u16 = [&](int at) { return h[at] | (h[at + 1] << 8); };
    if (h[0] != 'B' || h[1] != 'M' || h[28] != 1) return -7;
    if (u16(20) != 0 || u16(24) != 0 || u16(12) != 0) return -7;
    const int width = u16(18), height = u16(22), offset = u16(10);
    int bytesPerRow = 0, stride = 0;
    QvBmpRowSizes(width, bytesPerRow, stride);
    if (stride > 128) return -7;
    // An empty image, or one taller than the printer stores, is refused before anything is sent: a
    // header may announce 65,535 rows without a byte of pixels.
    if (width < 1 || height < 1 || height > kLogoMaxRows) return -6;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return -9;
    const long size = std::ftell(file.get());
    if (size < 0) return -9;
    if (size < static_cast<long>(stride) * height + offset) return -8;
    if (std::fseek(file.get(), offset, SEEK_SET) != 0) return -9;
    QvFrameBuffer& f = Frame();
    const std::string n = std::to_string(slot);
    f.Begin("(E");
    f.AppendText(n);
    f.End();
    QvRun("(E");
    f.Begin("(LB");
    f.AppendText(n + "\n1\n" + std::to_string(width) + "\n" + std::to_string(height) + "\n" + n);
    f.End();
    if (int r = QvRun("(LB"); r != 0) return r;
    unsigned char row[128];
    for (int y = 0; y < height; ++y) {
        if (std::fread(row, 1, static_cast<std::size_t>(stride), file.get()) != static_cast<std::size_t>(stride))
            return -9;
        f.Begin("(LD");
        f.AppendByte(static_cast<std::uint8_t>(bytesPerRow >> 8));
        f.AppendByte(static_cast<std::uint8_t>(bytesPerRow & 0xFF));
        f.AppendBytes(row, static_cast<std::size_t>(bytesPerRow));
        f.End();
        if (int r = QvRun("(LD"); r != 0) return r;
    }
    file.reset();
    return QvSimpleCommand("(LA");
}

// Digits from the reply's third byte on are read, skipping ',' and '.', up to the first other
// character. For example, "12.50" reads as 1250.
int QvReadCounter(const std::string& name, long& value) {
    QvFrameBuffer& f = Frame();
    f.Begin("LT");
    f.AppendText(name);
    f.End();
    QvSetExchange(0);
    if (int r = QvExchangeChecked(-1); r != 0) return r;
    long v = 0;
    for (int i = 2; i < f.length; ++i) {
        const char c = static_cast<char>(f.data[i]);
        if (c == ',' || c == '.') continue;
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
    }
    if (f.length >= 2 && f.data[1] == '-') ++v;
    value = v;
    return 0;
}

// Bytes 14 to 19 of the status record are read as six digits when bit 0x04 of byte 0 is set.
int QvReadLastTicketNo(long& number) {
    unsigned char record[74];
    if (int r = QvReadStatusRecord(record); r != 0) return r;
    number =
        (record[0] & 0x04) ? static_cast<long>(QvParseLong(std::string(reinterpret_cast<char*>(record) + 14, 6))) : 0;
    return 0;
}

// Returns 1 on the older set or family "FY". With extended errors, the day and grand counters are
// summed. Otherwise reply bytes 2 and 3 form a big-endian number: 0x01 and 0x2C give 300.
int QvReadLastInvoiceNo(long& number) {
    const QvSession& s = Session();
    if (!s.newerSet || s.familyFY) return 1;
    if (s.extendedError) {
        long day = 0, grand = 0;
        if (int r = QvReadCounter("day_n.inv_clos", day); r != 0) return r;
        if (int r = QvReadCounter("grn_n.inv_clos", grand); r != 0) return r;
        number = day + grand;
        return 0;
    }
    QvFrameBuffer& f = Frame();
    f.Begin("LO4");
    f.End();
    if (int r = QvRun("LO4"); r != 0) return r;
    number = f.data[2] * 256L + f.data[3];
    return 0;
}

// A failed or unavailable read counts as 0 in the sum.
long QvLastDocumentSum() {
    long ticket = 0, invoice = 0;
    if (QvReadLastTicketNo(ticket) != 0) ticket = 0;
    if (QvReadLastInvoiceNo(invoice) != 0) invoice = 0;
    return ticket + invoice;
}

}  // namespace quorra
