// The printer-state reads and waits, the qvStat reads, and the document operations the session start
// calls (cancel a receipt or an invoice).
#include <cstring>

#include "platform/clock.h"
#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/receipt.h"
#include "receiptlib/text_format.h"

namespace quorra {

namespace {

// Milliseconds from the platform's current clock; the pacing ticks and the ready-wait deadline are
// both taken from it.
std::uint64_t NowMs() { return dl::platform::CurrentClock().NowMs(); }

// Waits until at least 9 ticks of 55 ms passed since the last call of the same read.
void Pace(std::uint64_t& lastTick) {
    // Ticks are counted modulo kWrap, so a difference that crosses the wrap comes out negative and
    // is repaired below.
    constexpr std::uint64_t kWrap = 1573039;
    const auto tick = [] { return (NowMs() / 55) % kWrap; };
    // An all-ones lastTick means the read has not run yet, so the first call does not wait and
    // only records the tick. For example, lastTick 100 and now 105 give diff 5, so the loop sleeps
    // 10 ms at a time until tick 109. lastTick kWrap-2 and now 3 give 5-kWrap, plus kWrap is 5.
    if (lastTick != ~std::uint64_t{0}) {
        for (;;) {
            std::int64_t diff = static_cast<std::int64_t>(tick()) - static_cast<std::int64_t>(lastTick);
            if (diff < 0) diff += kWrap;
            if (diff >= 9) break;
            QvSleep(10);
        }
    }
    // The tick is recorded after the wait, so the next call counts its 9 ticks from the moment
    // this read was let through.
    lastTick = tick();
}

// Document reads and paper reads each keep their own pacing state, so one never delays the other;
// both start unset.
std::uint64_t g_lastDocumentTick = ~std::uint64_t{0};
std::uint64_t g_lastPaperTick = ~std::uint64_t{0};

// Every qvStat read ends through QvCheckResult, even on success, so the export result comes from
// one place.
int Checked(int raw) { return QvCheckResult(raw); }

}  // namespace

// strnlen stops at width, so a host buffer without a terminator is read for at most width bytes.
// Each ESC byte becomes a blank, so no ESC from host text reaches a frame.
std::string QvHostText(const char* text, std::size_t width) {
    if (!text) return {};
    std::string out(text, strnlen(text, width));
    for (char& c : out)
        if (c == static_cast<char>(kEsc)) c = ' ';
    return out;
}

// The answer is copied out of the shared frame buffer only on success; on failure the caller's
// record is left untouched.
int QvReadStatusRecord(unsigned char (&record)[74]) {
    const int r = QvQuickQuery(0x0A);
    if (r == 0) std::memcpy(record, Frame().data, 74);
    return r;
}

int QvReadDeviceStatus(unsigned char (&status)[8]) {
    const int r = QvQuickQuery(0x0C);
    if (r == 0) std::memcpy(status, Frame().data, 8);
    return r;
}

// The answer comes back in the same frame buffer as the request; value takes f.length bytes of it
// and stays unchanged on failure.
int QvReadProperty(const char* name, std::string& value) {
    QvFrameBuffer& f = Frame();
    f.Begin("%r");
    f.Mark(0x81);
    f.AppendText(name);
    f.End();
    const int r = QvRun("%r");
    if (r == 0) value.assign(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(f.length));
    return r;
}

// If either bit test gives -1 or -3, a is forced to 1 and b to 0, so b reads as not ready. If the
// first test fails in another way, b is not read and keeps the caller's value. The last error is
// cleared and 0 returned whatever happened.
int QvReadReadyBits(int& a, int& b) {
    QvSession& s = Session();
    int r = QvStatusBitTest(s.profile.maskA, a);
    if (r == 0) r = QvStatusBitTest(s.profile.maskB, b);
    if (r == -1 || r == -3) {
        a = 1;
        b = 0;
    }
    s.lastError = 0;
    return 0;
}

// Polls with no sleep until b is set or the limit passes; for example, 30000 polls for up to 30 s.
// It returns 0 in both cases, so callers cannot tell a timeout.
int QvWaitReady(int limitMs) {
    const std::uint64_t until = NowMs() + static_cast<unsigned>(limitMs);
    int a = 0, b = 0;
    do {
        QvReadReadyBits(a, b);
        if (b) break;
    } while (NowMs() < until);
    return 0;
}

// Bit 0x10 of byte 0 is retried in rounds 0-3 with 500 ms sleeps, about 2 s in all. From round 4
// the byte is compared as it is, and both masks keep bit 0x10. A failed query gives false.
bool QvIsIdleStatus(int expected) {
    QvFrameBuffer& f = Frame();
    const int mask = Session().profile.kind == 0 ? 0xFC : 0x3C;
    for (int round = 0;; ++round) {
        if (QvQuickQuery(0x09) != 0) return false;
        const int byte0 = f.data[0];
        if ((byte0 & 0x10) && round < 4) {
            QvSleep(500);
            continue;
        }
        return (byte0 & mask) == expected;
    }
}

// The receipt extras are cleared before any check, so they are gone even when the cancel is
// refused. The printer must report an open receipt (status byte 0 bit 0x20); a paper-bit result
// leaves through Checked(-4).
int QvStornoTicket() {
    QvSession& s = Session();
    s.receiptOpen = false;
    s.extra.barcode.clear();
    s.extra.barcodeValue = -1;
    s.extra.lineO.clear();
    s.extra.closingBlock.clear();
    s.extra.buyerNip.clear();
    unsigned char status[8];
    if (int r = QvReadDeviceStatus(status); r != 0) return Checked(r);
    if (!(status[0] & 0x20)) {
        s.lastError = kCodeReceiptNotOpen;
        QvLog::Instance().Call(s.lastError);
        return kQvError;
    }
    int paper = 0;
    if (int r = QvStatusBitTest(12, paper); r != 0) return Checked(r);
    if (paper) return Checked(-4);
    QvFrameBuffer& f = Frame();
    f.Begin("T");
    f.Mark(0x81);
    // The same "T" command QvEndTicket sends with 'a', here led by 'c' and carrying the session's
    // running total with two decimals.
    f.AppendText("c" + QvAmountText(s.runningTotal, 2, 2));
    f.End();
    if (int r = QvRun("T c"); r != 0) return Checked(r);
    QvCutAndFeed();
    QvCashierLineIfDue();
    // The running total is reset only after the command succeeded.
    s.runningTotal = 0;
    s.lastError = 0;
    return 0;
}

int QvStatMode(int& mode) {
    unsigned char record[74];
    if (int r = QvReadStatusRecord(record); r != 0) return Checked(r);
    // Inverted: bit 0x02 set gives mode 0, clear gives 1.
    mode = (record[0] & 0x02) ? 0 : 1;
    return Checked(0);
}

int QvStatShift(int& flag) {
    unsigned char record[74];
    if (int r = QvReadStatusRecord(record); r != 0) return Checked(r);
    flag = (record[0] & 0x04) ? 1 : 0;
    return Checked(0);
}

// On the newer set a receipt the record does not show is looked up a second way: profile kind 1
// reads device status bit 0x20, and other kinds take any nonzero first byte of quick query 0x07.
int QvStatReceipt(int& flag) {
    QvSession& s = Session();
    unsigned char record[74];
    if (int r = QvReadStatusRecord(record); r != 0) return Checked(r);
    flag = (record[0] & 0x08) ? 1 : 0;
    if (flag == 0 && s.newerSet) {
        if (s.profile.kind != 1) {
            if (int r = QvQuickQuery(0x07); r != 0) return Checked(r);
            flag = Frame().data[0] != 0 ? 1 : 0;
        } else {
            unsigned char status[8];
            if (int r = QvReadDeviceStatus(status); r != 0) return Checked(r);
            flag = (status[0] & 0x20) ? 1 : 0;
        }
    }
    return Checked(0);
}

int QvStatDocument(int& flag) {
    Pace(g_lastDocumentTick);
    if (int r = QvQuickQuery(0x0A, 10000); r != 0) return Checked(r);
    // The same query as the status record, read straight from the frame after pacing; bit 0x20 of
    // byte 0.
    flag = (Frame().data[0] & 0x20) ? 1 : 0;
    return Checked(0);
}

int QvStatNoPaper(int& flag) {
    Pace(g_lastPaperTick);
    const QvProfile& p = Session().profile;
    // The mask of the profile's two paper bits.
    const int mask = p.paperMask;
    int set = 0;
    int r = QvStatusBitTest(mask, set);
    // A result of -1 gets one retry after 1 s; any other failure is returned at once.
    if (r == -1) {
        QvSleep(1000);
        r = QvStatusBitTest(mask, set);
    }
    if (r != 0) return Checked(r);
    flag = set;
    return Checked(0);
}

int QvStatCoverOpened(int& flag) {
    unsigned char status[8];
    if (int r = QvReadDeviceStatus(status); r != 0) return Checked(r);
    // Cover flag: device status byte 4, bit 0x20.
    flag = (status[4] & 0x20) ? 1 : 0;
    return Checked(0);
}

int QvStatNoPaperExt(int& flag) {
    unsigned char status[8];
    if (int r = QvReadDeviceStatus(status); r != 0) return Checked(r);
    // Either of bits 0x0C in byte 6 counts; QvEndTicket tests the same bits to tell a paper-out
    // after a failed end.
    flag = (status[6] & 0x0C) ? 1 : 0;
    return Checked(0);
}

}  // namespace quorra
