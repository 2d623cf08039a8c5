/*
 * Runs every printer exchange through one shared frame buffer. A command is built in Frame();
 * QvExchange copies it out, sends it under the process-wide exchange lock on the serial or TCP
 * link the session chose, and reads the answer back into the same buffer. The time-out, delay and
 * busy count set by QvSetExchange serve one exchange only and are cleared afterwards, so they must
 * be set just before it. A NAK can be followed by the printer's error query, and QvCheckResult
 * maps raw error numbers to library codes and stores the result as the last error. The serial
 * opening tries the configured baud rate first, then a fixed list.
 */
#include "receiptlib/engine.h"

#include <cstring>

#include "platform/clock.h"
#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/links.h"
#include "receiptlib/session.h"
#include "receiptlib/settings.h"
#include "receiptlib/text_table.h"

namespace quorra {

namespace {

// Writes the frame and reads one answer: ACK, NAK or ESC kind length data.
int SendAndRead(QvLink& link, const std::uint8_t* frame, int length, std::uint8_t* answer, int capacity,
                int& answerLength, int& firstByte, int timeoutMs) {
    // A positive write result becomes 1, which QvTransportExchange answers with its busy wait when
    // busy rounds were given; any negative write result becomes -1.
    const int w = link.Write(frame, length, timeoutMs);
    if (w != 0) return w < 0 ? -1 : 1;
    std::uint8_t b = 0;
    const int r = link.ReadExact(&b, 1, timeoutMs);
    if (r != 0) return r;
    // ACK and NAK are complete answers with no data, so answerLength is 0 and only firstByte tells
    // them apart.
    if (b == kAck || b == kNak) {
        firstByte = b;
        answerLength = 0;
        return 0;
    }
    // Any other first byte cannot start an answer and ends the read with -1.
    if (b != kEsc) return -1;
    firstByte = kEsc;
    std::uint8_t head[3];
    if (const int h = link.ReadExact(head, 3, timeoutMs); h != 0) return h;
    // The data length is big-endian in the second and third header bytes, so 0x01 0x02 gives 258;
    // the first header byte is not checked. A longer answer is cut to the capacity, and its
    // remaining bytes are left unread on the link.
    int count = head[1] * 256 + head[2];
    if (count > capacity) count = capacity;
    if (const int d = link.ReadExact(answer, count, timeoutMs); d != 0) return d;
    answerLength = count;
    return 0;
}

// Shows each notice code once. A repeat of the code last shown returns at once, so the busy loop
// can call this every round, while a switch between 805 and 784 shows the new code. Nothing is
// shown without a show handler.
void Notice(int& shown, int code) {
    QvSession& s = Session();
    if (!s.show || shown == code) return;
    const std::string classText = QvText(104);
    const std::string detailText = QvText(code == 784 ? 224 : 245);
    s.show(code, classText.c_str(), detailText.c_str());
    shown = code;
}

}  // namespace

// One process-wide buffer: every command is built here and its answer is read back into it, so a
// command's bytes are gone once its exchange returns.
QvFrameBuffer& Frame() {
    static QvFrameBuffer frame;
    return frame;
}

std::mutex& QvExchangeLock() {
    static std::mutex lock;
    return lock;
}

void QvSleep(unsigned ms) {
    if (ms) dl::platform::CurrentClock().SleepMs(ms);
}

// These values serve the next QvExchange only, which clears them again whether it succeeds or
// fails.
void QvSetExchange(int timeoutMs, int delayMs, int busyCount) {
    QvSession& s = Session();
    s.timeoutMs = timeoutMs;
    s.delayMs = delayMs;
    s.busyCount = busyCount;
}

int QvTransportExchange(const std::uint8_t* frame, int length, std::uint8_t* answer, int capacity, int& answerLength,
                        int& firstByte, int timeoutMs, int busyCount) {
    QvSession& s = Session();
    // Transport 0 is the serial link and 1 the TCP link; any other value fails with -1 before
    // anything is written.
    QvLink* link = s.transport == 0 ? static_cast<QvLink*>(&SerialLink())
                   : s.transport == 1 ? static_cast<QvLink*>(&TcpLink())
                                      : nullptr;
    if (!link) return -1;
    if (link->Prepare() != 0) return -1;
    int shown = 0;
    if (busyCount >= 1) Notice(shown, 805);
    int r = SendAndRead(*link, frame, length, answer, capacity, answerLength, firstByte, timeoutMs);
    QvLog::Instance().Event("SNG", "RES", r);
    // The wait starts only when the printer did not take the frame (result 1) and busy rounds were
    // given. Each round spends one busy count and polls the status with ESC '+' 0x0C under a
    // one-second time-out.
    if (r == 1 && busyCount >= 1) {
        static constexpr std::uint8_t kStatus[] = {kEsc, '+', 0x0C};
        std::uint8_t status[100];
        int stalledRounds = 0;
        for (;;) {
            --busyCount;
            QvLog::Instance().Comm(kStatus, 3, kEsc, "w->");
            int statusLength = 0, statusFirst = 0;
            const int w = SendAndRead(*link, kStatus, 3, status, 100, statusLength, statusFirst, 1000);
            QvLog::Instance().Comm(status, statusLength, statusFirst, "w<-");
            QvLog::Instance().Event("SNG", "WAIT RES", w);
            // A failing status exchange ends the wait with 1, which QvExchange reports as -1.
            if (w != 0) {
                r = 1;
                break;
            }
            if (statusFirst != kEsc) {  // the command's late answer
                answerLength = 0;
                firstByte = statusFirst;
                r = 0;
                break;
            }
            // These status bits are the stall case. Without a show handler the wait ends at once
            // with 1. With one, the round's busy count is given back, so only kStalledRoundsLimit
            // bounds a stall.
            if (statusLength >= 7 && ((status[4] & 0x20) || (status[6] & 0x0C))) {
                if (!s.show) {
                    r = 1;
                    break;
                }
                // With a notice up, the operator gets time to put paper in or close the cover, but
                // not for ever: the rounds of this wait are counted apart and end the exchange.
                if (++stalledRounds > kStalledRoundsLimit) {
                    r = kBusyLimit;
                    break;
                }
                ++busyCount;
                Notice(shown, 784);
            } else {
                // Any other status means the printer is still busy: the busy notice stays up and
                // the round uses up its count.
                Notice(shown, 805);
            }
            QvSleep(1000);
            // Once every busy count is spent, the exchange ends as done but with no answer. For
            // example, busyCount 3 with three busy status answers gives three rounds of about a
            // second each, then 0 with answerLength 0.
            if (busyCount < 1) {
                answerLength = 0;
                r = 0;
                break;
            }
        }
    }
    // The notice is hidden only if one was shown and a hide handler exists. The link is finished
    // on every path after Prepare succeeded.
    if (shown && s.hide) s.hide();
    link->Finish();
    return r;
}

int QvExchange(int expectedLength) {
    QvSession& s = Session();
    QvFrameBuffer& f = Frame();
    // An overflowing frame is refused with -6 before the lock is taken, and the one-shot settings
    // are cleared as after any exchange.
    if (f.overflow) {
        s.timeoutMs = s.delayMs = 0;
        s.busyCount = 0;
        return -6;
    }
    // A time-out of 0 means none was set, and it becomes 10 seconds.
    if (s.timeoutMs == 0) s.timeoutMs = 10000;
    // The lock is polled every 100 ms instead of being waited on, so the wait runs through QvSleep
    // on the library's clock.
    std::mutex& lock = QvExchangeLock();
    while (!lock.try_lock()) QvSleep(100);
    int r = 0;
    int answerLength = 0;
    int firstByte = 0;
    // A printer flagged as not answering fails at once with -1, without touching the link.
    if (s.notAnswering.load()) {
        QvLog::Instance().Comm(nullptr, 0, 0, "TIMEOUT");
        r = -1;
    } else {
        QvLog::Instance().Comm(f.data, f.length, f.length ? f.data[0] : 0, "->");
        // The command is copied out because the answer is read into the same buffer.
        std::uint8_t frame[kFrameCapacity];
        const int length = f.length;
        std::memcpy(frame, f.data, static_cast<std::size_t>(length));
        r = QvTransportExchange(frame, length, f.data, kFrameCapacity, answerLength, firstByte, s.timeoutMs,
                                s.busyCount);
        QvLog::Instance().Comm(f.data, answerLength, firstByte, "<-");
        // The busy count is cleared after every send, not only after a success.
        s.busyCount = 0;
    }
    lock.unlock();
    // Every failing transport result becomes -1, except the busy limit, which becomes
    // kRawBusyLimit so it can map to kCodeBusy.
    if (r != 0) {
        s.timeoutMs = s.delayMs = 0;
        return r == kBusyLimit ? kRawBusyLimit : -1;
    }
    // The delay runs only after a successful exchange, once the lock has been released.
    if (s.delayMs > 0) QvSleep(static_cast<unsigned>(s.delayMs));
    s.timeoutMs = s.delayMs = 0;
    f.length = answerLength;
    f.firstByte = firstByte;
    f.overflow = false;
    // When any length is accepted, the answer gets a terminating zero; the buffer's extra byte
    // keeps this in range even for a full 512-byte answer.
    if (expectedLength < 0) {
        f.data[answerLength] = 0;
    } else if (answerLength != expectedLength) {
        return -3;
    }
    return firstByte == kNak ? -5 : 0;
}

// A NAK with the error query armed is replaced by the printer's own error number; a query that
// reads 0 keeps -5. The query uses QvExchange, so it cannot start another query. The query is
// armed again after every call, whatever the result.
int QvExchangeChecked(int expectedLength) {
    QvSession& s = Session();
    int r = QvExchange(expectedLength);
    if (r == -5 && s.errorQueryArmed) {
        r = QvQueryPrinterError();
        if (r == 0) r = -5;
    }
    s.errorQueryArmed = true;
    return r;
}

// With the extended error set, the 'e' query goes first and its result is ignored. Then query 0x09
// expects a two-byte answer, and its second byte comes back as the raw error number; if that
// exchange fails, its failure comes back instead.
int QvQueryPrinterError() {
    QvFrameBuffer& f = Frame();
    if (Session().extendedError) {
        f.Query('e');
        QvSetExchange(2000);
        QvExchange(2);
    }
    f.Query(0x09);
    QvSetExchange(2000);
    const int r = QvExchange(2);
    if (r != 0) return r;
    return f.data[1];
}

// Polls query 0x09 every 100 ms while bit 0x10 of the first byte stays set. It stops after 150
// polls (about 15 s), or after 5 when bit 0x08 is also set; a byte still showing 0x10 then reads
// as set.
int QvStatusBitTest(int mask, int& set) {
    if (mask == 0) {
        set = 0;
        return 0;
    }
    if (mask == 255) {
        set = 1;
        return 0;
    }
    QvFrameBuffer& f = Frame();
    int byte0 = 0;
    int polls = 0;
    for (;;) {
        const int r = QvQuickQuery(0x09);
        if (r != 0) return r;
        byte0 = f.data[0];
        if (!(byte0 & 0x10)) break;
        ++polls;
        if (polls >= 150 || ((byte0 & 0x08) && polls >= 5)) break;
        QvSleep(100);
    }
    if (byte0 & 0x10) {
        set = 1;
        return 0;
    }
    // On the FY family, 0x04 and 0x08 both set also count as 0x01 and 0x02. Mask -3 with a byte of
    // 0x01: 0x01 & 3 is 1, not 3, so set is 1. Mask 3 reads the same byte as set too.
    if (Session().familyFY && (byte0 & 0x0C) == 0x0C) byte0 |= 0x03;
    if (mask > 0) set = (byte0 & mask) ? 1 : 0;
    else set = (byte0 & -mask) != -mask ? 1 : 0;
    return 0;
}

// Negative raw values are the library's own exchange results and positive ones are the printer's
// error numbers; any number not listed maps to kCodeOther.
int QvMapPrinterError(int raw) {
    switch (raw) {
    case 0: case 90: case 91: case 113: case 118: return 0;
    case kRawBusyLimit: return kCodeBusy;
    case -9: return 815;
    case -8: return 814;
    case -7: return 813;
    case -6: case 114: case 129: return kCodeRange;
    case -4: return kCodePaperOut;
    case -3: case -1: case 50: return kCodeCommunication;
    case 17: case 18: case 19: case 33: case 34: case 35: case 36: case 37: case 42: case 89: return kCodeFiscal;
    case 20: case 21: case 22: return kCodeBattery;
    case 38: case 39: return kCodeResources;
    case 40: case 41: case 88: return kCodeNotInitialised;
    // Error 49 is settled by reading the paper bit with the profile's mask, giving paper out or
    // the communication code. A test result of 49 maps straight to communication, so the recursion
    // below never meets 49 again.
    case 49: {
        int set = 0;
        const int r = QvStatusBitTest(Session().profile.paperMask, set);
        if (r == 0) return set ? kCodePaperOut : kCodeCommunication;
        if (r == 49) return kCodeCommunication;
        return QvMapPrinterError(r);
    }
    case 66: return kCodeDisplay;
    case 82: return kCodeOrder;
    case 97: return 775;
    case 115: return kCodeTaxRate;
    case 116: case 117: case 119: case 130: return 773;
    case 160: return 804;
    case 161: return 800;
    default: return kCodeOther;
    }
}

// lastError is set even for 0, where it maps to 0; only a failure writes the log line.
int QvCheckResult(int raw) {
    QvSession& s = Session();
    s.lastError = QvMapPrinterError(raw);
    if (raw == 0) return 0;
    QvLog::Instance().Call(s.lastError);
    return kQvError;
}

namespace {

int SetSerialRate(int port, int baud) { return SerialLink().SetUp(port, QvSerialLink::CodeOfBaud(baud), 3, 0, 4); }

// Sets the rate, sends the ignored query, sets the rate again and lets the printer settle.
int TryRate(int port, int baud) {
    if (SetSerialRate(port, baud) != 0) return -1;
    QvQuickQuery(0x09, 1000);
    if (SetSerialRate(port, baud) != 0) return -1;
    QvSleep(300);
    return 0;
}

}  // namespace

// The configured rate is tried first, then each of 9600, 19200, 38400 and 115200 that differs from
// it, giving four or five rates in all.
int QvOpenSerialLink(int port) {
    QvSession& s = Session();
    SerialLink().SelectPort(port);
    const int configured = static_cast<int>(s.settings.baudRate);
    int candidates[5] = {configured};
    int count = 1;
    for (const int rate : {9600, 19200, 38400, 115200})
        if (rate != configured) candidates[count++] = rate;
    for (int i = 0; i < count; ++i) {
        // The first rate is the start's opening: a line still talking there has the start's while to
        // fall quiet, shared by every drain until its probe is over, answered or not, whatever pauses
        // the talk has. A line that talked it through ends the detection there: another rate would not
        // quiet it. The further rates drain as every exchange does.
        if (i == 0) SerialLink().BeginSettling(kStartSettling);
        const bool set = TryRate(port, candidates[i]) == 0;
        // A probe result of -1 means no answer and moves on to the next rate if detection is
        // enabled. Any other negative result is returned as it is, and a non-negative one opens
        // the link with 0.
        const int r = set ? QvQuickQuery(0x09, 1000) : -1;
        const bool talkedThrough = SerialLink().EndSettling();
        if (!set || talkedThrough) return -1;
        if (r != -1) return r < 0 ? r : 0;
        if (!s.settings.baudRateDetection) return -1;
    }
    return -1;
}

// The text is split at its first colon. The address keeps at most 15 characters and the port at
// most 10, which must all be digits; a missing colon or an empty side gives -6. Address and port
// go into the session before the link starts, and a 0x09 query with a one-second time-out checks
// that the printer answers.
int QvOpenTcpLink(const char* addressText) {
    const std::string text = addressText ? addressText : "";
    const auto colon = text.find(':');
    if (colon == std::string::npos) return -6;
    const std::string address = text.substr(0, colon).substr(0, 15);
    const std::string port = text.substr(colon + 1).substr(0, 10);
    if (address.empty() || port.empty()) return -6;
    for (const char c : port)
        if (c < '0' || c > '9') return -6;
    QvSession& s = Session();
    s.address = address;
    s.tcpPort = std::atoi(port.c_str());
    if (TcpLink().Start(address, s.tcpPort) != 0) return -1;
    return QvQuickQuery(0x09, 1000);
}

}  // namespace quorra
