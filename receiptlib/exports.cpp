// The C exports of libquorra. No exception leaves them. Every export that talks to the printer writes
// its function-log line and answers -1 while no session is started; a missing output pointer is
// refused with 771 before anything is sent.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quorra.h"
#include "receiptlib/call_log.h"
#include "receiptlib/card_slips.h"
#include "receiptlib/eft_slips.h"
#include "receiptlib/cash_drawer.h"
#include "receiptlib/commands.h"
#include "receiptlib/customer_display.h"
#include "receiptlib/engine.h"
#include "receiptlib/documents.h"
#include "receiptlib/invoice.h"
#include "receiptlib/fiscal_memory.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/prepaid_slips.h"
#include "receiptlib/receipt.h"
#include "receiptlib/receipt_header.h"
#include "receiptlib/refund_packet.h"
#include "receiptlib/session.h"
#include "receiptlib/settings.h"
#include "receiptlib/text_format.h"
#include "receiptlib/text_table.h"

using namespace quorra;

namespace {

// Turns a null text into an empty one, so the log's Format never receives a null for %s.
const char* OrEmpty(const char* text) { return text ? text : ""; }

// Every export runs its body here, so no exception crosses the C boundary. Any exception sets
// lastError to kCodeOther and returns kQvError without writing a log line.
template <class F>
int Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        Session().lastError = kCodeOther;
        return kQvError;
    }
}

// A library-side refusal of the arguments: 771, -2, the log line written.
int Refuse(int code = kCodeRange) {
    Session().lastError = code;
    QvLog::Instance().Call(code);
    return kQvError;
}

// The shape of an export that talks to the printer.
template <class F>
int PrinterCall(const char* name, const std::string& args, F&& body) noexcept {
    // The log line is begun before the ready check, so calls made while no session is started are
    // logged too; they return kQvNotStarted and leave lastError alone. A result of 0 clears
    // lastError. kQvError is taken as already logged by Refuse or QvCheckResult. Any other
    // non-zero result, such as kQvNotImplemented, is logged but leaves lastError unchanged.
    return Guarded([&] {
        QvLog& log = QvLog::Instance();
        log.Begin(name, args);
        QvSession& s = Session();
        if (!s.ready) {
            log.Call(kQvNotStarted);
            return static_cast<int>(kQvNotStarted);
        }
        const int r = body();
        if (r == 0) {
            s.lastError = 0;
            log.Call(0);
        } else if (r != kQvError) {
            log.Call(r);
        }
        return r;
    });
}

// A null output pointer is refused before the printer is read. The host's variable is written only
// when the read succeeds, so on failure it keeps its old value.
template <class Read>
int StatCall(const char* name, int* out, Read&& read) {
    return PrinterCall(name, "", [&] {
        if (!out) return Refuse();
        int value = 0;
        const int r = read(value);
        if (r == 0) *out = value;
        return r;
    });
}

// Settings are loaded before the log line is begun, so this start is logged under the loaded
// settings. The log records 0 before the start runs, whatever the start returns.
int Start(const char* name, const std::string& args, int transport, int port, const char* address) {
    return Guarded([&] {
        QvSession& s = Session();
        QvLoadSettings();
        QvLog& log = QvLog::Instance();
        log.Begin(name, args);
        log.Call(0);
        // Only a first start, made while the session is not complete, clears ready and stops the
        // power thread on failure. A repeated start on a completed session that fails leaves the
        // session ready.
        const bool full = !s.startComplete;
        const int r = QvStartSession(nullptr, transport, port, address);
        if (r != 0 && full) {
            // A printer the start could not bring up (or refused) is not driven by later exports.
            s.ready = false;
            QvStopPowerThread();
        }
        return r;
    });
}

// The first 18 arguments, the same in the transaction slip and both reversals.
QvEftArgs EftSlipHead(int32_t n1, int32_t n2, int32_t n3, int32_t n4, int32_t n5, const char* t6, const char* t7,
                      const char* t8, int32_t n9, int32_t n10, int32_t n11, int32_t n12, int32_t n13, const char* t14,
                      const char* t15, const char* t16, int32_t n17, const char* t18) {
    // Each 32-bit number is widened to long. Slots 0 and 19-40 stay zero or null here, and each
    // caller fills its own slots.
    QvEftArgs a;
    a.n[1] = n1;
    a.n[2] = n2;
    a.n[3] = n3;
    a.n[4] = n4;
    a.n[5] = n5;
    a.t[6] = t6;
    a.t[7] = t7;
    a.t[8] = t8;
    a.n[9] = n9;
    a.n[10] = n10;
    a.n[11] = n11;
    a.n[12] = n12;
    a.n[13] = n13;
    a.t[14] = t14;
    a.t[15] = t15;
    a.t[16] = t16;
    a.n[17] = n17;
    a.t[18] = t18;
    return a;
}

}  // namespace

extern "C" {

// The program title is only logged, cut to 20 characters. Transport 0 opens the serial port given.
DL_EXPORT int DL_STDCALL qvStart(const char* programTitle, int port) {
    return Start("qvStart", Format("%.20s, %d", OrEmpty(programTitle), port), 0, port, nullptr);
}

// Transport 1 passes the address text on unparsed; the port argument is unused and given as 0.
DL_EXPORT int DL_STDCALL qvStart4(const char* programTitle, const char* address) {
    return Start("qvStart4", Format("%.20s, %.20s", OrEmpty(programTitle), OrEmpty(address)), 1, 0, address);
}

// Only the program title and the third argument are used; every other number is ignored.
DL_EXPORT int DL_STDCALL qvStart2(const char* programTitle, int, int port, int, int, int, int, int, int, int, int,
                                  int, int, int, int, int, int, int) {
    return Start("qvStart2", Format("%.20s, %d", OrEmpty(programTitle), port), 0, port, nullptr);
}

// Answers kQvNotImplemented without logging and without touching the session.
DL_EXPORT int DL_STDCALL qvStart3(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t) {
    return kQvNotImplemented;
}

// Stops the session and returns 0 unless an exception is caught.
DL_EXPORT int DL_STDCALL qvStop(void) {
    return Guarded([] {
        QvLog::Instance().Begin("qvStop", "");
        QvStopSession();
        QvLog::Instance().Call(0);
        return 0;
    });
}

// Sends the host's bytes unchanged as one frame. Unlike PrinterCall exports, it does not check
// that a session is started.
DL_EXPORT int DL_STDCALL qvAnyCommand(int length, const unsigned char* command, int replyCapacity,
                                      unsigned char* reply, int* replyLength, int timeoutMs) {
    return Guarded([&] {
        QvSession& s = Session();
        QvLog& log = QvLog::Instance();
        // Builds the log arguments. Command and reply are shown only up to their first zero byte
        // within the given length, and each is cut to 20 characters.
        const auto args = [&](int current) {
            const std::string cmd = command && length > 0 ? std::string(reinterpret_cast<const char*>(command),
                                                                        strnlen(reinterpret_cast<const char*>(command),
                                                                                static_cast<std::size_t>(length)))
                                                          : std::string();
            const std::string rep = reply && current > 0
                                        ? std::string(reinterpret_cast<const char*>(reply),
                                                      strnlen(reinterpret_cast<const char*>(reply),
                                                              static_cast<std::size_t>(current)))
                                        : std::string();
            return Format("%d, %.20s, %d, %.20s, %d", length, cmd.c_str(), current, rep.c_str(), timeoutMs);
        };
        // The first log line uses the reply length the host passed in; it is replaced below with
        // the length actually copied.
        log.Begin("qvAnyCommand", args(replyLength ? *replyLength : 0));
        // A command of at most 512 bytes always fits the frame, so the exchange can never fail on
        // overflow.
        if (!command || length < 0 || length > kFrameCapacity || replyCapacity < 0) return Refuse();
        QvFrameBuffer& f = Frame();
        f.Reset();
        f.AppendBytes(command, static_cast<std::size_t>(length));
        // A time-out of 0 or less is passed as 0, which QvExchange turns into its 10-second
        // default; the delay comes from the configuration.
        QvSetExchange(timeoutMs > 0 ? timeoutMs : 0, static_cast<int>(s.config.anyCommandDelayMs));
        const int r = QvExchange(-1);
        // Only -1 is refused, with the communication code. With any other result the reply is
        // taken from the frame buffer as it stands.
        if (r == -1) {
            if (replyLength) *replyLength = 0;
            return Refuse(kCodeCommunication);
        }
        int copied = 0;
        if (reply) {
            // An answer with data is copied, cut to replyCapacity and without a terminator.
            if (f.length > 0) {
                copied = f.length;
                if (copied > replyCapacity) copied = replyCapacity;
                std::memcpy(reply, f.data, static_cast<std::size_t>(copied));
            } else if ((f.firstByte == kAck || f.firstByte == kNak) && replyCapacity >= 1) {
                reply[0] = static_cast<unsigned char>(f.firstByte);
                copied = 1;
            }
        }
        if (replyLength) *replyLength = copied;
        s.lastError = 0;
        // The log arguments are rewritten with the copied length before the final line.
        log.SetArgs(args(copied));
        log.Call(0);
        return 0;
    });
}

// Returns the code stored by the last failing or succeeding export, with no log line and no
// printer exchange.
DL_EXPORT int DL_STDCALL qvError(void) { return Session().lastError; }

// Each text is cut to 38 characters and terminated, so a host buffer needs 39 bytes; a null buffer
// is skipped. Unknown codes go through QvClassTextOf and QvDetailTextOf like any other.
DL_EXPORT int DL_STDCALL qvParMessage(int code, char* classText, char* detailText) {
    return Guarded([&] {
        const auto copy = [](char* to, const std::string& text) {
            if (!to) return;
            const std::size_t n = text.size() > 38 ? 38 : text.size();
            std::memcpy(to, text.data(), n);
            to[n] = 0;
        };
        copy(classText, QvText(QvClassTextOf(code)));
        copy(detailText, QvText(QvDetailTextOf(code)));
        return 0;
    });
}

// The handlers are taken only as a pair: if either is null, both previous handlers stay. The
// result is always 0.
DL_EXPORT int DL_STDCALL qvSetAsyncMsgFuncPointer(QvAsyncShowFunc show, QvAsyncHideFunc hide) {
    if (show && hide) {
        Session().show = show;
        Session().hide = hide;
    }
    return 0;
}

// A null pointer is stored as well, which clears the callback.
DL_EXPORT int DL_STDCALL qvSetPowerStatusFuncPointer(QvPowerStatusFunc fn) {
    Session().powerCallback = fn;
    return 0;
}

DL_EXPORT int DL_STDCALL qvSetExtRS232FuncPointer(void*, void*, void*, void*) { return kQvNotImplemented; }

// The level is set before the log line is begun, so this call is logged under the new level. The
// argument text adds the same figures qvParLibVersion and qvParLibBuild return.
DL_EXPORT int DL_STDCALL qvSetDebugLevel(int level) {
    return Guarded([&] {
        QvLoadSettings();
        QvLog& log = QvLog::Instance();
        log.SetLevel(level);
        log.Begin("qvSetDebugLevel", Format("%d) (%.50s %d.%.2d.%d", level, "Kelda", 10, 37, 0));
        log.Call(0);
        return 0;
    });
}

// The parameter is applied before the log line is begun; the value text is logged only when given.
// A non-zero code from QvDefConfigParam is passed to Refuse unchanged.
DL_EXPORT int DL_STDCALL qvDefConfigParam(int id, int32_t value, const char* text) {
    return Guarded([&] {
        QvLoadSettings();
        const int code = QvDefConfigParam(id, value, text);
        QvLog& log = QvLog::Instance();
        log.Begin("qvDefConfigParam", text ? Format("%d, %ld, %.20s", id, static_cast<long>(value), text)
                                           : Format("%d, %ld", id, static_cast<long>(value)));
        if (code != 0) return Refuse(code);
        Session().lastError = 0;
        log.Call(0);
        return 0;
    });
}

// A type outside 1-11 is marked in the log but still passed on, so QvSetExtraData decides whether
// to refuse it. The log shows up to 170 characters of the text and its full length.
DL_EXPORT int DL_STDCALL qvSetExtraData(int type, int32_t value, const char* text) {
    return Guarded([&] {
        QvLoadSettings();
        std::string args = Format("%d, %ld, %.170s, len:%d", type, static_cast<long>(value), text ? text : "null",
                                  text ? static_cast<int>(std::strlen(text)) : 0);
        if (type < 1 || type > 11) args += " - unknown type";
        QvLog& log = QvLog::Instance();
        log.Begin("qvSetExtraData", args);
        const int code = QvSetExtraData(type, value, text);
        if (code != 0) return Refuse(code);
        Session().lastError = 0;
        log.Call(0);
        return 0;
    });
}

// A width of 0 marks an unknown number; it is refused with the length set to 0. The text buffer
// has no size given and must hold the whole entry plus its terminator.
DL_EXPORT int DL_STDCALL qvParString(int number, char* text, int* length) {
    return Guarded([&] {
        QvLog::Instance().Begin("qvParString", Format("%d", number));
        const int width = QvTextWidth(number);
        if (width == 0) {
            if (length) *length = 0;
            return Refuse();
        }
        if (length) *length = width;
        if (text) {
            const std::string entry = QvText(number);
            std::memcpy(text, entry.c_str(), entry.size() + 1);
        }
        Session().lastError = 0;
        QvLog::Instance().Call(0);
        return 0;
    });
}

// The host text is converted and cut to 38 characters before it is stored; a number QvSetText does
// not accept is refused with kCodeRange.
DL_EXPORT int DL_STDCALL qvDefString(int number, const char* text) {
    return Guarded([&] {
        QvLog::Instance().Begin("qvDefString", Format("%d, %.20s", number, OrEmpty(text)));
        if (!QvSetText(number, QvHostText(text, 38).c_str())) return Refuse();
        Session().lastError = 0;
        QvLog::Instance().Call(0);
        return 0;
    });
}

// Fixed answers without a session; the name is copied as five characters and a terminator, so the
// host's buffer needs six bytes.
DL_EXPORT int DL_STDCALL qvParLibVersion(int* major, int* minor, char* name) {
    if (major) *major = 10;
    if (minor) *minor = 37;
    if (name) std::memcpy(name, "Kelda", 6);
    return 0;
}

DL_EXPORT int DL_STDCALL qvParLibBuild(int* build) {
    if (build) *build = 0;
    return 0;
}

DL_EXPORT int DL_STDCALL qvParFiscal(int* fiscal) {
    if (fiscal) *fiscal = 1;
    return 0;
}

DL_EXPORT int DL_STDCALL qvStatMode(int* mode) { return StatCall("qvStatMode", mode, QvStatMode); }
// A constant 1, but through StatCall, so the call still needs a started session and a non-null
// pointer.
DL_EXPORT int DL_STDCALL qvStatDenom(int* value) {
    return StatCall("qvStatDenom", value, [](int& v) {
        v = 1;
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvStatShift(int* flag) { return StatCall("qvStatShift", flag, QvStatShift); }
DL_EXPORT int DL_STDCALL qvStatReceipt(int* flag) { return StatCall("qvStatReceipt", flag, QvStatReceipt); }
DL_EXPORT int DL_STDCALL qvStatDocument(int* flag) { return StatCall("qvStatDocument", flag, QvStatDocument); }
DL_EXPORT int DL_STDCALL qvStatNoPaper(int* flag) { return StatCall("qvStatNoPaper", flag, QvStatNoPaper); }
DL_EXPORT int DL_STDCALL qvStatCoverOpened(int* flag) {
    return StatCall("qvStatCoverOpened", flag, QvStatCoverOpened);
}
DL_EXPORT int DL_STDCALL qvStatNoPaperExt(int* flag) { return StatCall("qvStatNoPaperExt", flag, QvStatNoPaperExt); }

DL_EXPORT int DL_STDCALL qvStornoTicket(void) { return PrinterCall("qvStornoTicket", "", QvStornoTicket); }
DL_EXPORT int DL_STDCALL qvAnulujFakture(void) { return PrinterCall("qvAnulujFakture", "", QvAnulujFakture); }
DL_EXPORT int DL_STDCALL qvDefDrawer(int kind, int value) {
    return PrinterCall("qvDefDrawer", Format("%d, %d", kind, value), [&] { return QvDefDrawer(kind, value); });
}
DL_EXPORT int DL_STDCALL qvDefFiscalDisp(int kind, int value) {
    return PrinterCall("qvDefFiscalDisp", Format("%d, %d", kind, value), [&] { return QvDefFiscalDisp(kind, value); });
}
DL_EXPORT int DL_STDCALL qvDispConsumerLOGO(const char* text1, const char* text2) {
    return PrinterCall("qvDispConsumerLOGO", Format("%.20s, %.20s", OrEmpty(text1), OrEmpty(text2)),
                       [&] { return QvDispConsumerLogo(text1, text2); });
}
// The header and the second currency.
DL_EXPORT int DL_STDCALL qvDefHeader(const char* format, const char* text) {
    return PrinterCall("qvDefHeader", Format("%.20s, %.40s", OrEmpty(format), OrEmpty(text)),
                       [&] { return QvDefHeader(format, text); });
}
DL_EXPORT int DL_STDCALL qvSecondCurrency(const char* name, int32_t rate) {
    return PrinterCall("qvSecondCurrency", Format("%.51s, %ld", OrEmpty(name), static_cast<long>(rate)),
                       [&] { return QvSecondCurrency(name, rate); });
}

// VAT invoices and the invoice payment record.
DL_EXPORT int DL_STDCALL qvFaktStart(int blankLines, int must0, int copyLabel, int linesPerPage, int must1,
                                     const char* number, const char* secondNumber, const char* place,
                                     const char* issueDate, const char* secondDate, const char* reference,
                                     const char* referenceSuffix, const char* seller, const char* sellerNip,
                                     const char* buyer, const char* buyerNip, const char* receiverSuffix,
                                     const char* additional, const char* paymentText, const char* dueDate,
                                     int paperWaitSeconds, int printWaitSeconds) {
    // Every argument is copied into the struct before PrinterCall. The log shows only a subset,
    // leaving out the second number, second date and the party texts.
    QvInvoiceStart a;
    a.blankLines = blankLines;
    a.must0 = must0;
    a.copyLabel = copyLabel;
    a.linesPerPage = linesPerPage;
    a.must1 = must1;
    a.number = number;
    a.secondNumber = secondNumber;
    a.place = place;
    a.issueDate = issueDate;
    a.secondDate = secondDate;
    a.reference = reference;
    a.referenceSuffix = referenceSuffix;
    a.seller = seller;
    a.sellerNip = sellerNip;
    a.buyer = buyer;
    a.buyerNip = buyerNip;
    a.receiverSuffix = receiverSuffix;
    a.additional = additional;
    a.paymentText = paymentText;
    a.dueDate = dueDate;
    a.paperWaitSeconds = paperWaitSeconds;
    a.printWaitSeconds = printWaitSeconds;
    return PrinterCall("qvFaktStart",
                       Format("%d, %d, %d, %d, %d, %.15s, %.40s, %.22s, %d, %d", blankLines, must0, copyLabel,
                              linesPerPage, must1, OrEmpty(number), OrEmpty(place), OrEmpty(issueDate),
                              paperWaitSeconds, printWaitSeconds),
                       [&] { return QvFaktStart(a); });
}
DL_EXPORT int DL_STDCALL qvFaktLinia(const char* t1, const char* t2, const char* t3, const char* t4,
                                     const char* t5, const char* t6, const char* t7, const char* t8,
                                     const char* t9, const char* t10) {
    // The ten texts go in order into the line; only the first nine are logged, each cut to its own
    // width.
    const QvInvoiceLine a{{t1, t2, t3, t4, t5, t6, t7, t8, t9, t10}};
    return PrinterCall("qvFaktLinia",
                       Format("%.40s, %.20s, %.3s, %.8s, %.9s, %.9s, %.9s, %.2s, %.9s", OrEmpty(t1), OrEmpty(t2),
                              OrEmpty(t3), OrEmpty(t4), OrEmpty(t5), OrEmpty(t6), OrEmpty(t7), OrEmpty(t8),
                              OrEmpty(t9)),
                       [&] { return QvFaktLinia(a); });
}
DL_EXPORT int DL_STDCALL qvFaktKoniec(const char* t1, const char* t2, const char* t3, const char* t4,
                                      const char* t5, const char* t6, const char* t7, const char* t8,
                                      const char* t9, const char* t10, const char* t11, const char* t12,
                                      const char* t13, const char* t14, const char* t15, const char* t16,
                                      const char* t17, const char* t18, const char* t19, const char* t20,
                                      const char* t21, const char* t22, const char* t23, const char* t24,
                                      const char* t25, const char* t26, const char* t27, const char* t28,
                                      const char* t29, const char* t30, const char* t31, const char* t32,
                                      const char* t33) {
    // All 33 texts go in order; the log shows the first four and the 32nd.
    const QvInvoiceEnd a{{t1,  t2,  t3,  t4,  t5,  t6,  t7,  t8,  t9,  t10, t11, t12, t13, t14, t15, t16, t17,
                          t18, t19, t20, t21, t22, t23, t24, t25, t26, t27, t28, t29, t30, t31, t32, t33}};
    return PrinterCall("qvFaktKoniec",
                       Format("%.40s, %.17s, %.44s, %.44s, %.16s", OrEmpty(t1), OrEmpty(t2), OrEmpty(t3),
                              OrEmpty(t4), OrEmpty(t32)),
                       [&] { return QvFaktKoniec(a); });
}
// Runs without a log line or a started check. QvFaktPaper's result is not looked at, 0 is
// returned, and each output is written when its pointer is given.
DL_EXPORT int DL_STDCALL qvFaktPaper(int* a, int* b) {
    return Guarded([&] {
        int pa = 0, pb = 0;
        QvFaktPaper(pa, pb);
        if (a) *a = pa;
        if (b) *b = pb;
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvInvoicePayment(const char* text1, const char* text2, int flag) {
    return PrinterCall("qvInvoicePayment", Format("%.40s, %.40s, %d", OrEmpty(text1), OrEmpty(text2), flag),
                       [&] { return QvInvoicePayment(text1, text2, flag); });
}
// No log line: kQvNotImplemented when a session is ready, kQvNotStarted otherwise.
DL_EXPORT int DL_STDCALL qvParInvoicePayment(void) { return Session().ready ? kQvNotImplemented : kQvNotStarted; }

// Prepaid slips, game codes and lottery coupons.
DL_EXPORT int DL_STDCALL qvParGameCode(void) { return 0; }
DL_EXPORT int DL_STDCALL qvParPrePaid_Voucher(void) { return 0; }
DL_EXPORT int DL_STDCALL qvParPrePaid_Voucher2(void) { return 0; }
DL_EXPORT int DL_STDCALL qvParPrePaid(void) { return 0; }
// Coupons are offered only on the newer command set.
DL_EXPORT int DL_STDCALL qvParLottery(void) { return Session().newerSet ? 0 : kQvNotSupported; }
DL_EXPORT int DL_STDCALL qvPrGameCode(int32_t number, int32_t amount, const char* textA, const char* textB,
                                      const char* textC, const char* freeText) {
    return PrinterCall("qvPrGameCode",
                       Format("%ld, %ld, %.24s, %.28s, %.25s, %.40s", static_cast<long>(number),
                              static_cast<long>(amount), OrEmpty(textA), OrEmpty(textB), OrEmpty(textC),
                              OrEmpty(freeText)),
                       [&] { return QvPrGameCode(number, amount, textA, textB, textC, freeText); });
}
// The 15th number is ignored; the rest go into the voucher unchanged. The log shows a subset, with
// the extra text cut to 40 characters.
DL_EXPORT int DL_STDCALL qvPrPrePaid_Voucher2(int kind, const char* dateTime, const char* text3, const char* text4,
                                              int32_t number5, int32_t number6, int32_t number7, int32_t number8,
                                              int32_t amount, const char* text10, const char* text11,
                                              const char* text12, const char* text13, const char* text14, int32_t,
                                              const char* text16, const char* text17, const char* extra) {
    QvVoucher v;
    v.kind = kind;
    v.dateTime = dateTime;
    v.text3 = text3;
    v.text4 = text4;
    v.number5 = number5;
    v.number6 = number6;
    v.number7 = number7;
    v.number8 = number8;
    v.amount = amount;
    v.text10 = text10;
    v.text11 = text11;
    v.text12 = text12;
    v.text13 = text13;
    v.text14 = text14;
    v.text16 = text16;
    v.text17 = text17;
    v.extra = extra;
    return PrinterCall("qvPrPrePaid_Voucher2",
                       Format("%d, %.12s, %ld, %ld, %.40s", kind, OrEmpty(dateTime), static_cast<long>(number5),
                              static_cast<long>(amount), OrEmpty(extra)),
                       [&] { return QvPrPrePaidVoucher(v); });
}
DL_EXPORT int DL_STDCALL qvPrPrePaid_Voucher(int kind, const char* dateTime, const char* text3, const char* text4,
                                             int32_t number5, int32_t number7, int32_t number8, int32_t amount,
                                             const char* text10, const char* text11, const char* text12,
                                             const char* text13, const char* text14, int32_t number15,
                                             const char* text16, const char* text17) {
    // Forwards with number6 set to -1 and an empty extra text, so the log line carries the
    // qvPrPrePaid_Voucher2 name.
    return qvPrPrePaid_Voucher2(kind, dateTime, text3, text4, number5, -1, number7, number8, amount, text10, text11,
                                text12, text13, text14, number15, text16, text17, "");
}
// The two unnamed texts and the last three numbers are ignored.
DL_EXPORT int DL_STDCALL qvPrPrePaid_SIMActivation(int kind, const char* dateTime, const char*, const char*,
                                                   int32_t number1, int32_t number2, int32_t number3,
                                                   const char* fields, int32_t, int32_t, int32_t) {
    return PrinterCall("qvPrPrePaid_SIMActivation",
                       Format("%d, %.12s, %ld, %ld, %ld, %.60s", kind, OrEmpty(dateTime), static_cast<long>(number1),
                              static_cast<long>(number2), static_cast<long>(number3), OrEmpty(fields)),
                       [&] { return QvPrSimActivation(kind, dateTime, number1, number2, number3, fields); });
}
DL_EXPORT int DL_STDCALL qvPrPrePaid(int kind, int simKind, const char* dateTime, const char*, const char*,
                                     int32_t number1, int32_t number2, int32_t number3, const char* fields, int32_t,
                                     int32_t, int32_t) {
    // Kinds other than 1 succeed without printing anything. A success or kQvError from
    // QvPrSimActivation is passed through, the latter already logged.
    return PrinterCall("qvPrPrePaid", Format("%d, %d, %.12s", kind, simKind, OrEmpty(dateTime)), [&] {
        if (kind != 1) return 0;
        const int r = QvPrSimActivation(simKind, dateTime, number1, number2, number3, fields);
        if (r == 0 || r == kQvError) return r;
        // The slip not offered here is a failure of this call.
        return Refuse(kCodeOther);
    });
}
// The last two numbers are ignored.
DL_EXPORT int DL_STDCALL qvLottery(int kind, int32_t a, int32_t b, int32_t c, int32_t, int32_t) {
    return PrinterCall("qvLottery",
                       Format("%d, %ld, %ld, %ld", kind, static_cast<long>(a), static_cast<long>(b),
                              static_cast<long>(c)),
                       [&] { return QvLottery(kind, a, b, c); });
}

// The refund document and the packet slip.
DL_EXPORT int DL_STDCALL qvParMaxLinesRefund(int* count) {
    // A fixed 65535, without a session or a log line.
    if (count) *count = 65535;
    return 0;
}
DL_EXPORT int DL_STDCALL qvParRefund(void) { return 0; }
DL_EXPORT int DL_STDCALL qvBgRefund(const char* number, const char* cashier, const char* sum, const char* remark) {
    return PrinterCall("qvBgRefund",
                       Format("%.20s, %.20s, %.20s, %.20s", OrEmpty(number), OrEmpty(cashier), OrEmpty(sum),
                              OrEmpty(remark)),
                       [&] { return QvBgRefund(number, cashier, sum, remark); });
}
DL_EXPORT int DL_STDCALL qvLineRefund(const char* item, const char* amount, const char* value) {
    return PrinterCall("qvLineRefund", Format("%.27s, %.22s, %.11s", OrEmpty(item), OrEmpty(amount), OrEmpty(value)),
                       [&] { return QvLineRefund(item, amount, value); });
}
DL_EXPORT int DL_STDCALL qvEndRefund(void) { return PrinterCall("qvEndRefund", "", [] { return QvEndRefund(); }); }
// Runs without a log line or a started check; the answer is QvPrPacket's capability as QvParPacket
// reports it.
DL_EXPORT int DL_STDCALL qvParPacket(void) { return Guarded([] { return QvParPacket(); }); }
// The second argument is ignored.
DL_EXPORT int DL_STDCALL qvPrPacket(int kind, int, int32_t c, int32_t amount, const char* fields, int32_t a,
                                    int32_t b) {
    return PrinterCall("qvPrPacket",
                       Format("%d, %ld, %ld, %.60s, %ld, %ld", kind, static_cast<long>(c), static_cast<long>(amount),
                              OrEmpty(fields), static_cast<long>(a), static_cast<long>(b)),
                       [&] { return QvPrPacket(kind, c, amount, fields, a, b); });
}

// The loyalty-points slip and the older card slip.
DL_EXPORT int DL_STDCALL qvPrLoyalty(int32_t, int32_t kind, const char* heading, int32_t number07, int32_t fourColumns,
                                     int32_t number08, const char* text11, int32_t marker, const char* customer,
                                     int32_t points, int32_t requested, int32_t showBalance, int32_t balance, int32_t,
                                     int32_t) {
    // The first number and the last two are ignored; the log shows kind, heading, customer,
    // points, requested and balance.
    QvLoyaltySlip a;
    a.kind = kind;
    a.heading = heading;
    a.number07 = number07;
    a.fourColumns = fourColumns;
    a.number08 = number08;
    a.text11 = text11;
    a.marker = marker;
    a.customer = customer;
    a.points = points;
    a.requested = requested;
    a.showBalance = showBalance;
    a.balance = balance;
    return PrinterCall("qvPrLoyalty",
                       Format("%ld, %.22s, %.20s, %ld, %ld, %ld", static_cast<long>(kind), OrEmpty(heading),
                              OrEmpty(customer), static_cast<long>(points), static_cast<long>(requested),
                              static_cast<long>(balance)),
                       [&] { return QvPrLoyalty(a); });
}
DL_EXPORT int DL_STDCALL qvPrVISA(int flagA, int flagB, const char* t3, const char* t4, const char* t5, const char* t6,
                                  const char* t7, const char* t8, const char* t9, const char* t10, const char* t11,
                                  const char* t12, const char* t13, const char* t14, const char* t15,
                                  const char* t16, const char* t17, const char* t18) {
    // Texts t3 to t18 are passed as an array indexed from 0, so t3 is element 0 and t18 element
    // 15.
    const char* const texts[16] = {t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18};
    return PrinterCall("qvPrVISA",
                       Format("%d, %d, %.22s, %.29s, %.29s", flagA, flagB, OrEmpty(t3), OrEmpty(t15), OrEmpty(t16)),
                       [&] { return QvPrVisa(flagA, flagB, texts); });
}


// The card transaction slip and its reversals, each carried in the transaction's numbering.
DL_EXPORT int DL_STDCALL qvPrEFT_Transaction(int32_t x1, int32_t x2, int32_t x3, int32_t x4, int32_t x5, const char* x6, const char* x7, const char* x8, int32_t x9, int32_t x10, int32_t x11, int32_t x12, int32_t x13, const char* x14, const char* x15, const char* x16, int32_t x17, const char* x18, const char* x19, int32_t x20, int32_t x21, int32_t x22, int32_t x23, int32_t x24, const char* x25, int32_t x26, int32_t x27, int32_t x28, int32_t x29, int32_t x30, const char* x31, int32_t x32, int32_t x33, const char* x34, int32_t x35, const char* x36, const char* x37, const char* x38, const char* x39, const char* x40) {
    // Every argument lands in the slot of its own position, 1 to 40; the log shows arguments 2-6,
    // 20 and 21.
    QvEftArgs a = EftSlipHead(x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, x18);
    a.t[19] = x19;
    a.n[20] = x20;
    a.n[21] = x21;
    a.n[22] = x22;
    a.n[23] = x23;
    a.n[24] = x24;
    a.t[25] = x25;
    a.n[26] = x26;
    a.n[27] = x27;
    a.n[28] = x28;
    a.n[29] = x29;
    a.n[30] = x30;
    a.t[31] = x31;
    a.n[32] = x32;
    a.n[33] = x33;
    a.t[34] = x34;
    a.n[35] = x35;
    a.t[36] = x36;
    a.t[37] = x37;
    a.t[38] = x38;
    a.t[39] = x39;
    a.t[40] = x40;
    return PrinterCall("qvPrEFT_Transaction",
                       Format("%ld, %ld, %ld, %ld, %.22s, %ld, %ld", static_cast<long>(x2), static_cast<long>(x3),
                              static_cast<long>(x4), static_cast<long>(x5), OrEmpty(x6), static_cast<long>(x20),
                              static_cast<long>(x21)),
                       [&] { return QvPrEftTransaction(a); });
}
DL_EXPORT int DL_STDCALL qvPrEFT_Reversal(int32_t r1, int32_t r2, int32_t r3, int32_t r4, int32_t r5, const char* r6, const char* r7, const char* r8, int32_t r9, int32_t r10, int32_t r11, int32_t r12, int32_t r13, const char* r14, const char* r15, const char* r16, int32_t r17, const char* r18, int32_t r19, int32_t r20, const char* r21, int32_t r22, int32_t r23, const char* r24, const char* r25) {
    // The reversal's arguments are renumbered into the transaction's slots: r19 and r20 go to 20
    // and 21, r21 to text 31, r22 and r23 to 32 and 33, r24 to text 34 and r25 to text 40. Slot 19
    // stays null, and the other unused slots stay zero.
    QvEftArgs a = EftSlipHead(r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18);
    a.n[20] = r19;
    a.n[21] = r20;
    a.t[31] = r21;
    a.n[32] = r22;
    a.n[33] = r23;
    a.t[34] = r24;
    a.t[40] = r25;
    return PrinterCall("qvPrEFT_Reversal",
                       Format("%ld, %ld, %.22s, %ld, %ld", static_cast<long>(r2), static_cast<long>(r3), OrEmpty(r6),
                              static_cast<long>(r19), static_cast<long>(r20)),
                       [&] { return QvPrEftReversal(a, false); });
}
DL_EXPORT int DL_STDCALL qvPrEFT_Reversal_Ext(int32_t r1, int32_t r2, int32_t r3, int32_t r4, int32_t r5, const char* r6, const char* r7, const char* r8, int32_t r9, int32_t r10, int32_t r11, int32_t r12, int32_t r13, const char* r14, const char* r15, const char* r16, int32_t r17, const char* r18, int32_t r19, int32_t r20, int32_t r21, int32_t r22, const char* r23, int32_t r24, int32_t r25, int32_t r26, int32_t r27, const char* r28, int32_t r29, int32_t r30, const char* r31, const char* r32) {
    // The extended reversal fills more slots: r20 to r22 go to 22-24, r23 to text 25, r24 and r25
    // to 26 and 27, r26 to 29 and r27 to 21. Slots 28 and 30 stay zero.
    QvEftArgs a = EftSlipHead(r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18);
    a.n[20] = r19;
    a.n[22] = r20;
    a.n[23] = r21;
    a.n[24] = r22;
    a.t[25] = r23;
    a.n[26] = r24;
    a.n[27] = r25;
    a.n[29] = r26;
    a.n[21] = r27;
    a.t[31] = r28;
    a.n[32] = r29;
    a.n[33] = r30;
    a.t[34] = r31;
    a.t[40] = r32;
    return PrinterCall("qvPrEFT_Reversal_Ext",
                       Format("%ld, %ld, %.22s, %ld, %ld, %ld", static_cast<long>(r2), static_cast<long>(r3),
                              OrEmpty(r6), static_cast<long>(r19), static_cast<long>(r20), static_cast<long>(r26)),
                       [&] { return QvPrEftReversal(a, true); });
}

// The e-cash and bill-payment confirmations.
DL_EXPORT int DL_STDCALL qvPr_eCash_(int32_t e1, int32_t e2, const char* e3, const char* e4, const char* e5, int32_t e6, int32_t e7, int32_t e8, int32_t e9, int32_t e10, int32_t e11, int32_t e12, const char* e13, const char* e14, const char* e15, const char* e16, const char* e17, const char* e18, const char* e19, const char* e20, int32_t e21, int32_t e22, int32_t e23, int32_t e24, int32_t e25, int32_t e26, const char* e27, int32_t e28, int32_t e29, int32_t e30, const char* e31) {
    // Each argument lands in the slot of its own position, with numbers and texts kept in separate
    // arrays.
    QvECash e;
    e.n[1] = e1;
    e.n[2] = e2;
    e.t[3] = e3;
    e.t[4] = e4;
    e.t[5] = e5;
    e.n[6] = e6;
    e.n[7] = e7;
    e.n[8] = e8;
    e.n[9] = e9;
    e.n[10] = e10;
    e.n[11] = e11;
    e.n[12] = e12;
    e.t[13] = e13;
    e.t[14] = e14;
    e.t[15] = e15;
    e.t[16] = e16;
    e.t[17] = e17;
    e.t[18] = e18;
    e.t[19] = e19;
    e.t[20] = e20;
    e.n[21] = e21;
    e.n[22] = e22;
    e.n[23] = e23;
    e.n[24] = e24;
    e.n[25] = e25;
    e.n[26] = e26;
    e.t[27] = e27;
    e.n[28] = e28;
    e.n[29] = e29;
    e.n[30] = e30;
    e.t[31] = e31;
    return PrinterCall("qvPr_eCash_",
                       Format("%ld, %ld, %.22s, %.20s, %ld, %ld", static_cast<long>(e1), static_cast<long>(e2),
                              OrEmpty(e3), OrEmpty(e19), static_cast<long>(e21), static_cast<long>(e25)),
                       [&] { return QvPrECash(e); });
}
DL_EXPORT int DL_STDCALL qvPr_eCash2(int32_t c1, int32_t c2, int32_t c3, int32_t c4, int32_t c5, const char* c6, const char* c7, const char* c8, int32_t c9, int32_t c10, int32_t c11, int32_t c12, int32_t c13, int32_t c14, int32_t c15, const char* c16, const char* c17, const char* c18, const char* c19, const char* c20, const char* c21, const char* c22, const char* c23, const char* c24, int32_t c25, int32_t c26, int32_t c27, int32_t c28, int32_t c29, int32_t c30, int32_t c31, const char* c32, int32_t c33, int32_t c34, int32_t c35, const char* c36) {
    // Kinds 1 and 2 go to the e-cash slip. Argument 3 becomes its first, 5 its second and 6-8 its
    // texts 3-5. Arguments 1, 2, 4, 19 and 27 are dropped, and the log line carries the
    // qvPr_eCash_ name.
    if (c1 == 1 || c1 == 2)
        return qvPr_eCash_(c3, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, c16, c17, c18, c20, c21, c22, c23, c24, c25, c26, c28, c29, c30, c31, c32, c33, c34, c35, c36);
    // Any other kind fills the bill-payment record, each argument in the slot of its own position.
    QvBillPayment b;
    b.n[1] = c1;
    b.n[2] = c2;
    b.n[3] = c3;
    b.n[4] = c4;
    b.n[5] = c5;
    b.t[6] = c6;
    b.t[7] = c7;
    b.t[8] = c8;
    b.n[9] = c9;
    b.n[10] = c10;
    b.n[11] = c11;
    b.n[12] = c12;
    b.n[13] = c13;
    b.n[14] = c14;
    b.n[15] = c15;
    b.t[16] = c16;
    b.t[17] = c17;
    b.t[18] = c18;
    b.t[19] = c19;
    b.t[20] = c20;
    b.t[21] = c21;
    b.t[22] = c22;
    b.t[23] = c23;
    b.t[24] = c24;
    b.n[25] = c25;
    b.n[26] = c26;
    b.n[27] = c27;
    b.n[28] = c28;
    b.n[29] = c29;
    b.n[30] = c30;
    b.n[31] = c31;
    b.t[32] = c32;
    b.n[33] = c33;
    b.n[34] = c34;
    b.n[35] = c35;
    b.t[36] = c36;
    // Only kind 3 prints a bill payment. Any other kind returns kQvNotImplemented after the
    // started check and the log line.
    return PrinterCall("qvPr_eCash2",
                       Format("%ld, %ld, %ld, %ld, %.22s, %ld", static_cast<long>(c1), static_cast<long>(c2),
                              static_cast<long>(c3), static_cast<long>(c4), OrEmpty(c6), static_cast<long>(c30)),
                       [&] { return c1 == 3 ? QvPrBillPayment(b) : static_cast<int>(kQvNotImplemented); });
}

// The older card slip is offered where the printer has the wide footer.
DL_EXPORT int DL_STDCALL qvParVISA(void) { return Session().wideFooter ? 0 : kQvNotSupported; }

// The cash drawer and the customer display.
DL_EXPORT int DL_STDCALL qvParDrawer(int kind, char* name, int* count) {
    // No log line or started check. The name buffer must hold the name and its terminator, and
    // outputs are written only when QvParDrawer succeeds.
    return Guarded([&] {
        std::string n;
        int c = 0;
        const int r = QvParDrawer(kind, n, c);
        if (r != 0) return r;
        if (name) std::memcpy(name, n.c_str(), n.size() + 1);
        if (count) *count = c;
        return 0;
    });
}
// The drawer number is only logged; QvDrawerOpen takes no argument.
DL_EXPORT int DL_STDCALL qvDrawerOpen(int drawer) {
    return PrinterCall("qvDrawerOpen", Format("%d", drawer), [] { return QvDrawerOpen(); });
}
DL_EXPORT int DL_STDCALL qvDrawerIsOpen(int drawer, int* state) {
    // A null state pointer is refused before the printer is asked.
    return PrinterCall("qvDrawerIsOpen", Format("%d", drawer), [&] {
        if (!state) return Refuse();
        return QvDrawerIsOpen(*state);
    });
}
DL_EXPORT int DL_STDCALL qvParFiscDisp(int kind, char* name, int* width, int* lines, char* characters,
                                       int* suppressNames, int* spare) {
    // Like qvParDrawer: no log line, and both text buffers must hold their text plus a terminator.
    return Guarded([&] {
        QvDisplayInfo info;
        const int r = QvParFiscDisp(kind, info);
        if (r != 0) return r;
        if (name) std::memcpy(name, info.name.c_str(), info.name.size() + 1);
        if (width) *width = info.width;
        if (lines) *lines = info.lines;
        if (characters) std::memcpy(characters, info.characters.c_str(), info.characters.size() + 1);
        if (suppressNames) *suppressNames = info.suppressNames;
        if (spare) *spare = info.spare;
        return 0;
    });
}
// The second argument is logged but not passed on.
DL_EXPORT int DL_STDCALL qvDispTicketLine(const char* name, int unused, int32_t quantity, int32_t amount) {
    return PrinterCall("qvDispTicketLine",
                       Format("%.20s, %d, %ld, %ld", OrEmpty(name), unused, static_cast<long>(quantity),
                              static_cast<long>(amount)),
                       [&] { return QvDispTicketLine(name, quantity, amount); });
}
DL_EXPORT int DL_STDCALL qvDispSum(const char* text, int32_t amount) {
    return PrinterCall("qvDispSum", Format("%.20s, %ld", OrEmpty(text), static_cast<long>(amount)),
                       [&] { return QvDispSum(text, amount); });
}
DL_EXPORT int DL_STDCALL qvDispSummary(const char* text1, int32_t amount1, const char* text2, int32_t amount2) {
    return PrinterCall("qvDispSummary",
                       Format("%.20s, %ld, %.20s, %ld", OrEmpty(text1), static_cast<long>(amount1), OrEmpty(text2),
                              static_cast<long>(amount2)),
                       [&] { return QvDispSummary(text1, amount1, text2, amount2); });
}
DL_EXPORT int DL_STDCALL qvGetUFMFirmwareVersion(int size, char* text) {
    // A null buffer or a size below 1 is refused before the model name is read.
    return PrinterCall("qvGetUFMFirmwareVersion", Format("%d", size), [&] {
        if (!text || size < 1) return Refuse();
        return QvGetModelName(size, text);
    });
}

// Logs and answers kQvNotImplemented without checking for a session.
DL_EXPORT int DL_STDCALL qvFreePrintSlipVoid() {
    QvLog::Instance().Begin("qvFreePrintSlipVoid", "");
    QvLog::Instance().Call(kQvNotImplemented);
    return kQvNotImplemented;
}

// Fixed answers with an out-parameter.
DL_EXPORT int DL_STDCALL qvParMaxShiftNo(int* value) {
    // The number outputs of this group are written as 0 when a pointer is given.
    if (value) *value = 0;
    return 0;
}
DL_EXPORT int DL_STDCALL qvNegTicket(int* value) { return qvParMaxShiftNo(value); }
DL_EXPORT int DL_STDCALL qvejDumpNecessary(int* value) { return qvParMaxShiftNo(value); }
// Writes 0 and answers kQvNotSupported; qvParComment and qvParPaymentExt give the same answer.
DL_EXPORT int DL_STDCALL qvParPayment(int* value) {
    if (value) *value = 0;
    return kQvNotSupported;
}
DL_EXPORT int DL_STDCALL qvParComment(int* value) { return qvParPayment(value); }
DL_EXPORT int DL_STDCALL qvParPaymentExt(int* value) { return qvParPayment(value); }
DL_EXPORT int DL_STDCALL qvDefCounter(int* value) {
    if (value) *value = 0;
    return kQvNotImplemented;
}
// Outputs are cleared only when both pointers are given.
DL_EXPORT int DL_STDCALL qvGetPayment(char* text, int* number) {
    if (text && number) {
        text[0] = 0;
        *number = 0;
    }
    return kQvNotImplemented;
}
DL_EXPORT int DL_STDCALL qvGetPaymentExt(char* text1, char* text2, int* number1, int* number2) {
    // All four pointers must be given; the second number is set to -1, the rest to empty or 0.
    if (text1 && text2 && number1 && number2) {
        text1[0] = text2[0] = 0;
        *number1 = 0;
        *number2 = -1;
    }
    return kQvNotImplemented;
}

// The fiscal receipt.
namespace {

// Null becomes an empty text. Nothing is cut here; the Format precisions bound what is logged.
const char* Text20(const char* text) { return text ? text : ""; }

// The kind comes from the calling export. A line marked refusedInInvoice while an invoice receipt
// is open sets lastError to kCodeOrder and returns -4. Because -4 is not kQvError, PrinterCall
// writes its log line. A zero tax letter is logged as a space.
int LineExport(const char* fn, int kind, bool refusedInInvoice, int32_t lineNo, const char* name, char taxLetter,
               const char* unit, int32_t price, int32_t quantity) {
    return PrinterCall(fn,
                       Format("%ld, %.40s, %c, %.5s, %ld, %ld", static_cast<long>(lineNo), Text20(name),
                              taxLetter ? taxLetter : ' ', Text20(unit), static_cast<long>(price),
                              static_cast<long>(quantity)),
                       [&] {
                           if (refusedInInvoice && Session().receiptInvoice) {
                               Session().lastError = kCodeOrder;
                               return -4;
                           }
                           return QvSaleLine(kind, name, taxLetter, unit, price, quantity);
                       });
}

// The log shows percent, amount discount, number, and the first and fifth amounts.
int EndExport(const char* fn, const QvEndArgs& a) {
    return PrinterCall(fn, Format("%ld, %ld, %ld, %ld, %ld", a.percent, a.amountDiscount, a.number, a.amounts[0],
                                  a.amounts[4]),
                       [&] { return QvEndTicket(a); });
}

}  // namespace

DL_EXPORT int DL_STDCALL qvBeginShift(const char* header) {
    return PrinterCall("qvBeginShift", Format("%.40s", Text20(header)), [&] { return QvBeginShift(header); });
}
DL_EXPORT int DL_STDCALL qvBeginTicketInvoice(int32_t value, const char* buyer) {
    // The buyer text goes to the start of the receipt; qvBeginTicket passes null for it.
    return PrinterCall("qvBeginTicketInvoice", Format("%ld, %.20s", static_cast<long>(value), Text20(buyer)),
                       [&] { return QvBeginTicket(value, buyer); });
}
DL_EXPORT int DL_STDCALL qvBeginTicket(int32_t value) {
    return PrinterCall("qvBeginTicket", Format("%ld", static_cast<long>(value)),
                       [&] { return QvBeginTicket(value, nullptr); });
}
// Only the newer command set can begin an invoice receipt. Success marks the session so that
// storno and discount or markup lines are refused afterwards.
DL_EXPORT int DL_STDCALL qvBeginInvoice(const char* buyer) {
    return PrinterCall("qvBeginInvoice", Format("%.20s", Text20(buyer)), [&] {
        if (!Session().newerSet) return static_cast<int>(kQvNotImplemented);
        const int r = QvBeginTicket(0, buyer);
        if (r == 0) Session().receiptInvoice = true;
        return r;
    });
}
DL_EXPORT int DL_STDCALL qvLineTicket(int32_t lineNo, const char* name, char taxLetter, const char* unit,
                                      int32_t price, int32_t quantity, int32_t) {
    return LineExport("qvLineTicket", 0, false, lineNo, name, taxLetter, unit, price, quantity);
}
DL_EXPORT int DL_STDCALL qvStornoLineTicket(int32_t lineNo, const char* name, char taxLetter, const char* unit,
                                            int32_t price, int32_t quantity, int32_t) {
    return LineExport("qvStornoLineTicket", 1, true, lineNo, name, taxLetter, unit, price, quantity);
}
// The quantity's sign picks a discount (negative) or a markup; the line is applied.
DL_EXPORT int DL_STDCALL qvLineTicketExt(int32_t lineNo, const char* name, char taxLetter, const char* unit,
                                         int32_t price, int32_t quantity, int32_t) {
    // A negative quantity selects kind 2 with its magnitude, a positive one kind 3 as given: -150
    // gives kind 2 with 150, and 150 gives kind 3 with 150.
    const int32_t q = quantity < 0 ? -quantity : quantity;
    return LineExport("qvLineTicketExt", quantity < 0 ? 2 : 3, true, lineNo, name, taxLetter, unit, price, q);
}
// Cancels an applied discount (negative quantity) or markup line.
DL_EXPORT int DL_STDCALL qvStornoLineTicketExt(int32_t lineNo, const char* name, char taxLetter, const char* unit,
                                               int32_t price, int32_t quantity, int32_t) {
    // The quantity passed is never positive: -150 gives kind 2 with -150, and 150 gives kind 3
    // with -150.
    const int32_t q = quantity < 0 ? quantity : -quantity;
    return LineExport("qvStornoLineTicketExt", quantity < 0 ? 2 : 3, true, lineNo, name, taxLetter, unit, price, q);
}
DL_EXPORT int DL_STDCALL qvSubtotal(int32_t amount) {
    return PrinterCall("qvSubtotal", Format("%ld", static_cast<long>(amount)), [&] { return QvSubtotal(amount); });
}
// The plain payment passes -1 as its extra value.
DL_EXPORT int DL_STDCALL qvTicketPayment(int form, const char* text, int32_t amount) {
    return PrinterCall("qvTicketPayment", Format("%d, %.40s, %ld", form, Text20(text), static_cast<long>(amount)),
                       [&] { return QvTicketPayment(form, text, amount, -1); });
}
DL_EXPORT int DL_STDCALL qvTicketPaymentExt(int form, const char* text, int32_t amount, int extra) {
    return PrinterCall("qvTicketPaymentExt",
                       Format("%d, %.40s, %ld, %d", form, Text20(text), static_cast<long>(amount), extra),
                       [&] { return QvTicketPayment(form, text, amount, extra); });
}
DL_EXPORT int DL_STDCALL qvEndTicket(int32_t percent, int32_t discount, int32_t number, int32_t a1, const char* t1,
                                     int32_t a2, const char* t2, int32_t a3, const char* t3, int32_t a4,
                                     const char* t4, int32_t a5, const char* t5, const char* x1, const char* x2) {
    // The five amounts are widened to long and paired with their texts in order.
    QvEndArgs a;
    a.percent = percent;
    a.amountDiscount = discount;
    a.number = number;
    const long amounts[5] = {a1, a2, a3, a4, a5};
    const char* texts[5] = {t1, t2, t3, t4, t5};
    for (int i = 0; i < 5; ++i) {
        a.amounts[i] = amounts[i];
        a.texts[i] = texts[i];
    }
    a.further1 = x1;
    a.further2 = x2;
    return EndExport("qvEndTicket", a);
}
DL_EXPORT int DL_STDCALL qvEndInvoice(int32_t percent, int32_t discount, int32_t number, int32_t a1, const char* t1,
                                      int32_t a2, const char* t2, int32_t a3, const char* t3, int32_t a4,
                                      const char* t4, int32_t a5, const char* t5, const char* x1, const char* x2,
                                      const char* nip, const char* text) {
    // Same as the receipt end, plus the buyer's number and the receipt text.
    QvEndArgs a;
    a.percent = percent;
    a.amountDiscount = discount;
    a.number = number;
    const long amounts[5] = {a1, a2, a3, a4, a5};
    const char* texts[5] = {t1, t2, t3, t4, t5};
    for (int i = 0; i < 5; ++i) {
        a.amounts[i] = amounts[i];
        a.texts[i] = texts[i];
    }
    a.further1 = x1;
    a.further2 = x2;
    a.buyerNip = nip;
    a.receiptText = text;
    return EndExport("qvEndInvoice", a);
}
DL_EXPORT int DL_STDCALL qvEndTicketExt(int32_t percent, int32_t discount, int32_t number, int32_t a1,
                                        const char* t1, int, int32_t a2, const char* t2, int, int32_t a3,
                                        const char* t3, int, int32_t a4, const char* t4, int32_t a5, const char* t5,
                                        const char* x1, const char* x2, int barcodeFlag, const char* barcode,
                                        int loyaltyNumber, const char* loyaltyText) {
    // The three numbers that follow t1, t2 and t3 are ignored. Bar code and loyalty fields are
    // added to the end arguments.
    QvEndArgs a;
    a.percent = percent;
    a.amountDiscount = discount;
    a.number = number;
    const long amounts[5] = {a1, a2, a3, a4, a5};
    const char* texts[5] = {t1, t2, t3, t4, t5};
    for (int i = 0; i < 5; ++i) {
        a.amounts[i] = amounts[i];
        a.texts[i] = texts[i];
    }
    a.further1 = x1;
    a.further2 = x2;
    a.barcodeFlag = barcodeFlag;
    a.barcodeText = barcode;
    a.loyaltyNumber = loyaltyNumber;
    a.loyaltyText = loyaltyText;
    return EndExport("qvEndTicketExt", a);
}
DL_EXPORT int DL_STDCALL qvShiftEnd(void) { return PrinterCall("qvShiftEnd", "", [] { return QvShiftEnd(false); }); }
DL_EXPORT int DL_STDCALL qvShiftEndForce(void) {
    return PrinterCall("qvShiftEndForce", "", [] {
        // A forced shift end runs only for an edition whose first three characters match; any
        // other edition succeeds without sending anything.
        return Session().edition.compare(0, 3, "FVA") == 0 ? QvShiftEnd(true) : 0;
    });
}
DL_EXPORT int DL_STDCALL qvParShiftEndForce(void) {
    // The same edition check, answered without a log line.
    return Session().edition.compare(0, 3, "FVA") == 0 ? 0 : kQvNotImplemented;
}

// Reports and the fiscal memory.
namespace {

// Every fiscal-memory capability answer comes from whether the memory can be read.
int ParFiscalMemory() { return QvFiscalMemoryReadable() ? 0 : kQvNotSupported; }

}  // namespace

DL_EXPORT int DL_STDCALL qvPrDetailReport(int fromYear, int fromMonth, int fromDay, int toYear, int toMonth,
                                          int toDay) {
    return PrinterCall("qvPrDetailReport",
                       Format("%d, %d, %d, %d, %d, %d", fromYear, fromMonth, fromDay, toYear, toMonth, toDay), [&] {
                           // The dates are passed to QvDateText as day, month, year, the reverse
                           // of the export's order; the report runs with mnemonic "Hi" and the
                           // final flag true.
                           return QvReport("Hi", QvDateText(fromDay, fromMonth, fromYear).c_str(),
                                           QvDateText(toDay, toMonth, toYear).c_str(), true);
                       });
}
DL_EXPORT int DL_STDCALL qvPrGlobalReport(int fromYear, int fromMonth, int fromDay, int toYear, int toMonth,
                                          int toDay) {
    return PrinterCall("qvPrGlobalReport",
                       Format("%d, %d, %d, %d, %d, %d", fromYear, fromMonth, fromDay, toYear, toMonth, toDay), [&] {
                           return QvReport("Hk", QvDateText(fromDay, fromMonth, fromYear).c_str(),
                                           QvDateText(toDay, toMonth, toYear).c_str(), true);
                       });
}
// Model 31 does not offer number reports; every other model does.
DL_EXPORT int DL_STDCALL qvParNrReport(void) { return Session().model == 31 ? kQvNotSupported : 0; }
DL_EXPORT int DL_STDCALL qvPrNrReport(int first, int last) {
    return PrinterCall("qvPrNrReport", Format("%d, %d", first, last), [&] {
        // The range must be 1 to 9999 with first not above last. The numbers are sent as decimal
        // text with the final flag false.
        if (first < 1 || first > last || last > 9999) return Refuse();
        return QvReport("Hn", std::to_string(first).c_str(), std::to_string(last).c_str(), false);
    });
}
DL_EXPORT int DL_STDCALL qvParGetFiscalRecRange(void) { return ParFiscalMemory(); }
DL_EXPORT int DL_STDCALL qvParGetFiscalRec(void) { return ParFiscalMemory(); }
DL_EXPORT int DL_STDCALL qvParGetTaxRec(void) { return ParFiscalMemory(); }
DL_EXPORT int DL_STDCALL qvParGetFreeRec(void) { return ParFiscalMemory(); }
// The fourth, fifth, ninth and tenth numbers are ignored; null outputs are refused before the
// range is read.
DL_EXPORT int DL_STDCALL qvGetFiscalRecRange(int fromYear, int fromMonth, int fromDay, int, int, int toYear,
                                             int toMonth, int toDay, int, int, int* first, int* last) {
    return PrinterCall("qvGetFiscalRecRange",
                       Format("%d, %d, %d, %d, %d, %d", fromYear, fromMonth, fromDay, toYear, toMonth, toDay), [&] {
                           if (!first || !last) return Refuse();
                           return QvGetFiscalRecRange(fromYear, fromMonth, fromDay, toYear, toMonth, toDay, *first,
                                                      *last);
                       });
}
DL_EXPORT int DL_STDCALL qvGetFiscalRec(int index, int* status, int* dayNumber, int* year, int* month, int* day,
                                        int* hour, int* minute, int* numberField, int* t1, int* t2, int* t3, int* t4,
                                        int* t5, int* t6, int* t7, int* t8, int* counter1, int* t9, int* counter2) {
    return PrinterCall("qvGetFiscalRec", Format("%d", index), [&] {
        // An unreadable fiscal memory answers kQvNotImplemented before the index is checked.
        if (!QvFiscalMemoryReadable()) return static_cast<int>(kQvNotImplemented);
        if (index < 0) return Refuse();
        QvDayRecord rec;
        if (int r = QvReadDayRecord(index, rec); r != 0) return QvCheckResult(r);
        if (status) *status = rec.status;
        // The status is written first. A non-zero status still returns 0 and leaves every other
        // output untouched.
        if (rec.status != 0) return 0;
        const auto put = [](int* to, long long v) {
            if (to) *to = static_cast<int>(v);
        };
        put(dayNumber, rec.dayNumber);
        put(year, rec.year);
        put(month, rec.month);
        put(day, rec.day);
        put(hour, rec.hour);
        put(minute, rec.minute);
        put(numberField, rec.numberField);
        // t9 comes after counter1 in the argument list but is the ninth total. Each value is
        // narrowed to int.
        int* totals[9] = {t1, t2, t3, t4, t5, t6, t7, t8, t9};
        for (int i = 0; i < 9; ++i) put(totals[i], rec.totals[i]);
        put(counter1, rec.counter1);
        put(counter2, rec.counter2);
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetTaxRec(int n, int* status, int* r1, int* r2, int* r3, int* r4, int* r5, int* r6) {
    return PrinterCall("qvGetTaxRec", Format("%d", n), [&] {
        int* out[6] = {r1, r2, r3, r4, r5, r6};
        // Every rate output is preset to -1, so the host reads -1 on any failure path.
        for (int* o : out)
            if (o) *o = -1;
        if (!QvFiscalMemoryReadable()) return static_cast<int>(kQvNotImplemented);
        // Records outside 0-41 lie outside the tax area.
        if (n < 0 || n > 41) return Refuse();
        // The status pointer also carries a value in: its current content is passed to the read,
        // and the result is written back.
        int st = status ? *status : 0, rates[6];
        if (int r = QvReadTaxRecord(n, st, rates); r != 0) return QvCheckResult(r);
        if (status) *status = st;
        for (int i = 0; i < 6; ++i)
            if (out[i]) *out[i] = rates[i];
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetLastDay(int* dayNumber) {
    return PrinterCall("qvGetLastDay", "", [&] {
        // A null output is refused before the printer is asked.
        if (!dayNumber) return Refuse();
        return QvGetLastDay(*dayNumber);
    });
}
DL_EXPORT int DL_STDCALL qvGetFreeRec(int* count) {
    return PrinterCall("qvGetFreeRec", "", [&] {
        if (!count) return Refuse();
        return QvGetFreeRec(*count);
    });
}
DL_EXPORT int DL_STDCALL qvDefPOS(int till, int cashier, const char* name) {
    return PrinterCall("qvDefPOS", Format("%d, %d, %.20s", till, cashier, Text20(name)),
                       [&] { return QvDefPos(till, cashier, name); });
}
DL_EXPORT int DL_STDCALL qvParPOS(int* till, int* cashier, int* nameLength, char* characters) {
    // Fixed limits, without a session or a log line.
    if (till) *till = 999;
    if (cashier) *cashier = 999;
    if (nameLength) *nameLength = 21;
    if (characters) characters[0] = 0;
    return 0;
}
DL_EXPORT int DL_STDCALL qvParInvoice(int* a, int* b, int* c, int* d) {
    // Fixed figures, without a session or a log line.
    if (a) *a = 35;
    if (b) *b = 39;
    if (c) *c = 6;
    if (d) *d = 20;
    return 0;
}
DL_EXPORT int DL_STDCALL qvDefTime(int hour, int minute) {
    return PrinterCall("qvDefTime", Format("%d, %d", hour, minute), [&] { return QvDefTime(hour, minute); });
}
DL_EXPORT int DL_STDCALL qvDefFooter(const char* text) {
    // The plain footer passes no attributes and false for the extended form.
    return PrinterCall("qvDefFooter", Format("%.40s", Text20(text)), [&] { return QvDefFooter(nullptr, text, false); });
}
DL_EXPORT int DL_STDCALL qvDefFooterExt(const char* attributes, const char* text) {
    return PrinterCall("qvDefFooterExt", Format("%.20s, %.40s", Text20(attributes), Text20(text)),
                       [&] { return QvDefFooter(attributes, text, true); });
}
DL_EXPORT int DL_STDCALL qvParFooter(int* lines, int* width, char* characters) {
    const QvSession& s = Session();
    // The extended figures apply only when the setting is 1 and the profile has extended lines;
    // otherwise the static lines and footer width are reported.
    const bool ext = s.settings.useStaticFooters == 1 && s.profile.extendedFooterLines > 0;
    if (lines) *lines = ext ? s.profile.extendedFooterLines : s.profile.staticFooterLines;
    if (width) *width = ext ? s.profile.extendedFooterWidth : s.profile.footerWidth;
    if (characters) characters[0] = 0;
    return 0;
}
DL_EXPORT int DL_STDCALL qvAddFooters(int type, const char* text) {
    QvSession& s = Session();
    // The footer is stored only on the newer command set, cut to 50 characters, for later use;
    // nothing is sent, and the answer is always 0.
    if (s.newerSet) {
        s.extraFooterType = type;
        s.extraFooter = QvHostText(text, 50);
    }
    return 0;
}

// Tax rates.
DL_EXPORT int DL_STDCALL qvGetTaxExt(int* a, int* b, int* c, int* d, int* e, int* f, int* g) {
    return PrinterCall("qvGetTaxExt", "", [&] {
        int rates[7];
        // QvGetTax fills seven rates; outputs are written only when it succeeds, and only where a
        // pointer is given.
        const int r = QvGetTax(rates);
        if (r != 0) return r;
        int* out[7] = {a, b, c, d, e, f, g};
        for (int i = 0; i < 7; ++i)
            if (out[i]) *out[i] = rates[i];
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetTax(int* a, int* b, int* c, int* d, int* e, int* f) {
    // Passes null for the seventh rate, so the log line carries the qvGetTaxExt name.
    return qvGetTaxExt(a, b, c, d, e, f, nullptr);
}
DL_EXPORT int DL_STDCALL qvDefTaxExt(int a, int b, int c, int d, int e, int f, int g) {
    return PrinterCall("qvDefTaxExt", Format("%d, %d, %d, %d, %d, %d, %d", a, b, c, d, e, f, g), [&] {
        const int rates[7] = {a, b, c, d, e, f, g};
        return QvDefTax(rates);
    });
}
// The seventh rate is given as -2.
DL_EXPORT int DL_STDCALL qvDefTax(int a, int b, int c, int d, int e, int f) { return qvDefTaxExt(a, b, c, d, e, f, -2); }
DL_EXPORT int DL_STDCALL qvParTaxExt(void) { return PrinterCall("qvParTaxExt", "", [] { return QvParTax(); }); }
DL_EXPORT int DL_STDCALL qvParTax(void) { return qvParTaxExt(); }

// Printer queries of the long status and the named counters.
namespace {

// The long status with the year's tens digit (byte 12) and byte 24 read 10 lower from ':' on.
int LongStatus(unsigned char (&record)[74]) {
    if (int r = QvReadStatusRecord(record); r != 0) return QvCheckResult(r);
    for (const int at : {12, 24})
        if (record[at] >= ':') record[at] = static_cast<unsigned char>(record[at] - 10);
    return 0;
}

// Parses count characters at from with QvParseLong.
int Digits(const unsigned char* from, int count) {
    return static_cast<int>(QvParseLong(std::string(reinterpret_cast<const char*>(from), static_cast<std::size_t>(count))));
}

}  // namespace

DL_EXPORT int DL_STDCALL qvGetTime(int* hour, int* minute) {
    return PrinterCall("qvGetTime", "", [&] {
        if (!hour || !minute) return Refuse();
        unsigned char record[74];
        // The time sits in the record with the minutes at bytes 4-5 and the hours at 6-7.
        if (int r = LongStatus(record); r != 0) return r;
        *hour = Digits(record + 6, 2);
        *minute = Digits(record + 4, 2);
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetDate(int* year, int* month, int* day) {
    return PrinterCall("qvGetDate", "", [&] {
        if (!year || !month || !day) return Refuse();
        unsigned char record[74];
        // Day at bytes 8-9, month at 10-11, and two year digits at 12-13. Digits below 50 land in
        // the range 2000-2049, and 50 or more in 1950-1999.
        if (int r = LongStatus(record); r != 0) return r;
        *day = Digits(record + 8, 2);
        *month = Digits(record + 10, 2);
        const int y = 1900 + Digits(record + 12, 2);
        *year = y < 1950 ? y + 100 : y;
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetLastTicketNo(int* number) {
    return PrinterCall("qvGetLastTicketNo", "", [&] {
        if (!number) return Refuse();
        unsigned char record[74];
        // Bit 0x04 of byte 0 decides whether bytes 14-19 hold the last number; without it the
        // answer is 0.
        if (int r = LongStatus(record); r != 0) return r;
        *number = (record[0] & 0x04) ? Digits(record + 14, 6) : 0;
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetCounter(const char* name, int* value) {
    return PrinterCall("qvGetCounter", Format("%.40s", OrEmpty(name)), [&] {
        if (!name || !value) return Refuse();
        long v = 0;
        // The name is converted and cut to 40 characters; a failing read is mapped through
        // QvCheckResult.
        if (int r = QvReadCounter(QvHostText(name, 40), v); r != 0) return QvCheckResult(r);
        *value = static_cast<int>(v);
        return 0;
    });
}

DL_EXPORT int DL_STDCALL qvGetLastInvoiceNo(int* number) {
    return PrinterCall("qvGetLastInvoiceNo", "", [&] {
        if (!number) return Refuse();
        long n = 0;
        const int r = QvReadLastInvoiceNo(n);
        // A result of 1 means the printer has no such number and answers kQvNotImplemented; other
        // failures are mapped.
        if (r == 1) return static_cast<int>(kQvNotImplemented);
        if (r != 0) return QvCheckResult(r);
        *number = static_cast<int>(n);
        return 0;
    });
}

// The non-fiscal printout core.
DL_EXPORT int DL_STDCALL qvPrVoid(void) { return PrinterCall("qvPrVoid", "", [] { return QvFormPrepare(); }); }

// One raw form line: a four-character code of form and line (a line "01" starts the form), or "N",
// which ends the document.
DL_EXPORT int DL_STDCALL qvPrNonFiscalPrintout(const char* code, const char* text) {
    return PrinterCall("qvPrNonFiscalPrintout", Format("%.10s, %.100s", OrEmpty(code), OrEmpty(text)), [&] {
        if (!code) return Refuse();
        // The end code "N" is checked before the length rule, which needs exactly four code
        // characters and at most 100 text characters.
        if (std::strcmp(code, "N") == 0) return QvFormEnd();
        if (strnlen(code, 5) != 4 || strnlen(text ? text : "", 101) > 100) return Refuse();
        const std::string form(code, 2), line(code + 2, 2);
        // Line "01" prepares the form and clears the graphic header first; if preparing fails,
        // kQvError is returned as already reported.
        if (line == "01") {
            if (QvFormPrepare() != 0) return static_cast<int>(kQvError);
            QvSetGraphicHeader("");
        }
        QvFormLine(form.c_str(), line.c_str(), OrEmpty(text));
        // The form line's outcome is taken from the session's pending form error.
        return QvTakeFormError();
    });
}

// The non-fiscal documents.
namespace {

// An export that only writes its log line and answers.
int LoggedAnswer(const char* name, int answer) {
    QvLog::Instance().Begin(name, "");
    QvLog::Instance().Call(answer);
    return answer;
}

}  // namespace

// False marks a pay-in and true a pay-out in the shared routine.
DL_EXPORT int DL_STDCALL qvPrPayIn(const char* fields, const char* a, const char* b, const char* c) {
    return PrinterCall("qvPrPayIn",
                       Format("%.100s, %.40s, %.40s, %.40s", OrEmpty(fields), OrEmpty(a), OrEmpty(b), OrEmpty(c)),
                       [&] { return QvPayInOut(false, fields, a, b, c); });
}
DL_EXPORT int DL_STDCALL qvPrPayOut(const char* fields, const char* a, const char* b, const char* c) {
    return PrinterCall("qvPrPayOut",
                       Format("%.100s, %.40s, %.40s, %.40s", OrEmpty(fields), OrEmpty(a), OrEmpty(b), OrEmpty(c)),
                       [&] { return QvPayInOut(true, fields, a, b, c); });
}
// Both capability answers come from the same routine.
DL_EXPORT int DL_STDCALL qvParPayIn2(void) { return QvParPayInOut2(); }
DL_EXPORT int DL_STDCALL qvParPayOut2(void) { return QvParPayInOut2(); }
DL_EXPORT int DL_STDCALL qvPrPayIn2(const char* fields, const char* cashier, const char* title, const char* payer,
                                    const char* amount) {
    return PrinterCall("qvPrPayIn2",
                       Format("%.100s, %.40s, %.40s, %.40s, %.20s", OrEmpty(fields), OrEmpty(cashier), OrEmpty(title),
                              OrEmpty(payer), OrEmpty(amount)),
                       [&] { return QvPayInOut2(false, fields, cashier, title, payer, amount); });
}
DL_EXPORT int DL_STDCALL qvPrPayOut2(const char* fields, const char* cashier, const char* title, const char* payer,
                                     const char* amount) {
    return PrinterCall("qvPrPayOut2",
                       Format("%.100s, %.40s, %.40s, %.40s, %.20s", OrEmpty(fields), OrEmpty(cashier), OrEmpty(title),
                              OrEmpty(payer), OrEmpty(amount)),
                       [&] { return QvPayInOut2(true, fields, cashier, title, payer, amount); });
}
DL_EXPORT int DL_STDCALL qvParPayOutExt(void) { return Session().newerSet ? 0 : kQvNotImplemented; }
DL_EXPORT int DL_STDCALL qvParReceipt(void) { return Session().newerSet ? 0 : kQvNotImplemented; }
DL_EXPORT int DL_STDCALL qvPayOutExt(const char* a, const char* b, const char* c, const char* d) {
    return PrinterCall("qvPayOutExt",
                       Format("%.40s, %.40s, %.40s, %.100s", OrEmpty(a), OrEmpty(b), OrEmpty(c), OrEmpty(d)), [&] {
                           // On the older command set the call succeeds without printing.
                           if (!Session().newerSet) return 0;
                           if (QvFormPrepare() != 0) return static_cast<int>(kQvError);
                           return QvShortSlip(a, b, c, d, false);
                       });
}
DL_EXPORT int DL_STDCALL qvReceipt(const char* a, const char* b, const char* c, const char* price, int flag) {
    return PrinterCall(
        "qvReceipt", Format("%.40s, %.40s, %.40s, %.21s, %d", OrEmpty(a), OrEmpty(b), OrEmpty(c), OrEmpty(price), flag),
        [&] {
            // A flag other than 1, or the older command set, succeeds without printing. The price
            // is cut to 21 characters before the unit suffix is added, and the second text is
            // fixed.
            if (flag != 1 || !Session().newerSet) return 0;
            if (QvFormPrepare() != 0) return static_cast<int>(kQvError);
            const std::string priceText = QvHostText(price, 21) + " szt";
            return QvShortSlip(a, "Vello-Brio", "", priceText.c_str(), true);
        });
}
// Fixed capability answers without a session.
DL_EXPORT int DL_STDCALL qvParOrder(void) { return 0; }
DL_EXPORT int DL_STDCALL qvParReturn(void) { return 0; }
DL_EXPORT int DL_STDCALL qvParReturn2(void) { return 0; }
DL_EXPORT int DL_STDCALL qvParCashierReport(void) { return 0; }
DL_EXPORT int DL_STDCALL qvParShiftReport(void) { return 0; }
DL_EXPORT int DL_STDCALL qvParMaxLinesReturn(int* count) {
    if (count) *count = 65535;
    return 0;
}
DL_EXPORT int DL_STDCALL qvBgOrder(const char* a, const char* b) {
    return PrinterCall("qvBgOrder", Format("%.40s, %.40s", OrEmpty(a), OrEmpty(b)), [&] { return QvBgOrder(a, b); });
}
DL_EXPORT int DL_STDCALL qvLineOrder(const char* a, const char* b, const char* c) {
    return PrinterCall("qvLineOrder", Format("%.40s, %.40s, %.40s", OrEmpty(a), OrEmpty(b), OrEmpty(c)),
                       [&] { return QvLineOrder(a, b, c); });
}
DL_EXPORT int DL_STDCALL qvEndOrder(void) {
    return PrinterCall("qvEndOrder", "", [] { return QvEndOrder(); });
}
DL_EXPORT int DL_STDCALL qvBgReturn2(const char* number, const char* cashier, const char* total, const char* keys) {
    return PrinterCall(
        "qvBgReturn2",
        Format("%.20s, %.40s, %.20s, %.100s", OrEmpty(number), OrEmpty(cashier), OrEmpty(total), OrEmpty(keys)),
        [&] { return QvBgReturn(number, cashier, total, keys); });
}
// The plain return passes an empty key text.
DL_EXPORT int DL_STDCALL qvBgReturn(const char* number, const char* cashier, const char* total) {
    return PrinterCall("qvBgReturn", Format("%.20s, %.40s, %.20s", OrEmpty(number), OrEmpty(cashier), OrEmpty(total)),
                       [&] { return QvBgReturn(number, cashier, total, ""); });
}
DL_EXPORT int DL_STDCALL qvLineReturn(const char* name, const char* quantity, const char* value) {
    return PrinterCall("qvLineReturn", Format("%.40s, %.22s, %.11s", OrEmpty(name), OrEmpty(quantity), OrEmpty(value)),
                       [&] { return QvLineReturn(name, quantity, value); });
}
// The first and third arguments are ignored.
DL_EXPORT int DL_STDCALL qvLineReturnExt(int, const char* name, int, const char* unit, int32_t price, int32_t quantity,
                                         int32_t value) {
    return PrinterCall("qvLineReturnExt",
                       Format("%.40s, %.5s, %ld, %ld, %ld", OrEmpty(name), OrEmpty(unit), static_cast<long>(price),
                              static_cast<long>(quantity), static_cast<long>(value)),
                       [&] { return QvLineReturnExt(name, unit, price, quantity, value); });
}
DL_EXPORT int DL_STDCALL qvEndReturn(void) {
    return PrinterCall("qvEndReturn", "", [] { return QvEndReturn(); });
}
DL_EXPORT int DL_STDCALL qvBgCashierReport(const char* a, const char* b) {
    // False selects the cashier report, which passes null for the last two texts; true selects the
    // shift report.
    return PrinterCall("qvBgCashierReport", Format("%.40s, %.40s", OrEmpty(a), OrEmpty(b)),
                       [&] { return QvBgReport(false, a, b, nullptr, nullptr); });
}
DL_EXPORT int DL_STDCALL qvLineCashierReport(int kind, const char* t1, const char* t2, const char* t3, const char* t4) {
    return PrinterCall(
        "qvLineCashierReport",
        Format("%d, %.40s, %.40s, %.40s, %.40s", kind, OrEmpty(t1), OrEmpty(t2), OrEmpty(t3), OrEmpty(t4)),
        [&] { return QvLineReport(false, kind, t1, t2, t3, t4); });
}
DL_EXPORT int DL_STDCALL qvEndCashierReport(void) {
    return PrinterCall("qvEndCashierReport", "", [] { return QvEndReport(); });
}
DL_EXPORT int DL_STDCALL qvBgShiftReport(const char* a, const char* b, const char* c, const char* d) {
    return PrinterCall("qvBgShiftReport",
                       Format("%.40s, %.40s, %.40s, %.40s", OrEmpty(a), OrEmpty(b), OrEmpty(c), OrEmpty(d)),
                       [&] { return QvBgReport(true, a, b, c, d); });
}
DL_EXPORT int DL_STDCALL qvLineShiftReport(int kind, const char* t1, const char* t2, const char* t3, const char* t4) {
    return PrinterCall(
        "qvLineShiftReport",
        Format("%d, %.40s, %.40s, %.40s, %.40s", kind, OrEmpty(t1), OrEmpty(t2), OrEmpty(t3), OrEmpty(t4)),
        [&] { return QvLineReport(true, kind, t1, t2, t3, t4); });
}
DL_EXPORT int DL_STDCALL qvEndShiftReport(void) {
    return PrinterCall("qvEndShiftReport", "", [] { return QvEndReport(); });
}

// The named layouts and the multi-call non-fiscal receipt.
DL_EXPORT int DL_STDCALL qvParNonFiscalReceipt(void) {
    // Clears the pending bar code and resets its value to -1 as a side effect of this capability
    // answer.
    QvSession& s = Session();
    s.extra.barcode.clear();
    s.extra.barcodeValue = -1;
    return 0;
}
DL_EXPORT int DL_STDCALL qvPrNonFiscalReceipt(int layout, const char* data) {
    // Layout 30's data is not written to the log.
    return PrinterCall("qvPrNonFiscalReceipt", Format("%d, %.245s", layout, layout == 30 ? "" : OrEmpty(data)),
                       [&] { return QvNonFiscalLayout(layout, data); });
}
DL_EXPORT int DL_STDCALL qvBgNonFiscalReceipt(int kind, const char* text) {
    return PrinterCall("qvBgNonFiscalReceipt", Format("%d, %.100s", kind, OrEmpty(text)),
                       [&] { return QvBgNonFiscalReceipt(kind, text); });
}
DL_EXPORT int DL_STDCALL qvLineNonFiscalReceipt(const char* text) {
    return PrinterCall("qvLineNonFiscalReceipt", Format("%.100s", OrEmpty(text)),
                       [&] { return QvLineNonFiscalReceipt(text); });
}
DL_EXPORT int DL_STDCALL qvEndNonFiscalReceipt(const char* text) {
    // The text is only logged; QvEndNonFiscalReceipt takes no argument.
    return PrinterCall("qvEndNonFiscalReceipt", Format("%.100s", OrEmpty(text)),
                       [] { return QvEndNonFiscalReceipt(); });
}
// The second non-fiscal receipt: plain lines of 32 characters on form "2C".
DL_EXPORT int DL_STDCALL qvParNonFiscalReceipt2(int* width) {
    // No log line or started check; the width is reported only when the class is supported.
    return Guarded([&] {
        if (!QvNewerClass()) return static_cast<int>(kQvNotSupported);
        if (width) *width = 32;
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvBgNonFiscalReceipt2(void) {
    return PrinterCall("qvBgNonFiscalReceipt2", "", [] { return QvBgNonFiscalReceipt2(); });
}
DL_EXPORT int DL_STDCALL qvLineNonFiscalReceipt2(const char* text) {
    return PrinterCall("qvLineNonFiscalReceipt2", Format("%.100s", OrEmpty(text)),
                       [&] { return QvLineNonFiscalReceipt2(text); });
}
DL_EXPORT int DL_STDCALL qvEndNonFiscalReceipt2(void) {
    return PrinterCall("qvEndNonFiscalReceipt2", "", [] { return QvEndNonFiscalReceipt2(); });
}

// Free printing is not offered.
DL_EXPORT int DL_STDCALL qvStatFreePrintEnabled(void) {
    // Free printing answers are logged fixed results, with no started check.
    return LoggedAnswer("qvStatFreePrintEnabled", kQvNotSupported);
}
DL_EXPORT int DL_STDCALL qvStatFreePrintSlipEnabled(void) {
    return LoggedAnswer("qvStatFreePrintSlipEnabled", kQvNotSupported);
}
DL_EXPORT int DL_STDCALL qvFreePrintInit(void) { return LoggedAnswer("qvFreePrintInit", kQvNotImplemented); }
DL_EXPORT int DL_STDCALL qvFreePrintLine(const char*) { return LoggedAnswer("qvFreePrintLine", kQvNotImplemented); }
DL_EXPORT int DL_STDCALL qvFreePrintEnd(void) { return LoggedAnswer("qvFreePrintEnd", kQvNotImplemented); }
DL_EXPORT int DL_STDCALL qvFreePrintVoid(void) { return LoggedAnswer("qvFreePrintVoid", kQvNotImplemented); }
DL_EXPORT int DL_STDCALL qvFreePrintSlipInit(void) { return LoggedAnswer("qvFreePrintSlipInit", kQvNotImplemented); }
DL_EXPORT int DL_STDCALL qvFreePrintSlipLine(const char*) {
    return LoggedAnswer("qvFreePrintSlipLine", kQvNotImplemented);
}
DL_EXPORT int DL_STDCALL qvFreePrintSlipEnd(void) { return LoggedAnswer("qvFreePrintSlipEnd", kQvNotImplemented); }

// Bar codes.
DL_EXPORT int DL_STDCALL qvParPrintBarCode(void) {
    // Needs a ready session and a printer able to print bar codes.
    return Guarded([] { return Session().ready && QvBarcodeCapable() ? 0 : static_cast<int>(kQvNotSupported); });
}
DL_EXPORT int DL_STDCALL qvPrintBarCode(char type1, char symbology, char type3, int height, int width,
                                        const char* data) {
    return PrinterCall(
        "qvPrintBarCode",
        Format("%c, %c, %c, %d, %d, %.40s", type1 ? type1 : ' ', symbology ? symbology : ' ', type3 ? type3 : ' ',
               height, width, OrEmpty(data)),
        [&] {
            // type1 and type3 are also checked for zero, because strchr finds the terminator for
            // 0. Symbology must be 'A'-'K', and height and width 0-100. A failure goes through -6
            // to kCodeRange.
            const bool ok = std::strchr("JRB01", type1) && type1 && symbology >= 'A' && symbology <= 'K' && type3 &&
                            std::strchr("NUDB", type3) && height >= 0 && height <= 100 && width >= 0 && width <= 100;
            if (!ok) return QvCheckResult(-6);
            // The pending form error is cleared before and after the bar code, so its outcome
            // never reaches a later form call. The data is cut to 200 characters.
            Session().pendingFormError = 0;
            const int r = QvFormBarcode(type1, symbology, type3, '0', height, width, QvHostText(data, 200));
            Session().pendingFormError = 0;
            return r == 0 ? 0 : QvCheckResult(r);
        });
}

// A monochrome BMP stored as the printer's logo 1-99.
DL_EXPORT int DL_STDCALL qvDefGraphics(int number, const char* path) {
    return PrinterCall("qvDefGraphics", Format("%d, %.200s", number, OrEmpty(path)), [&] {
        // Numbers outside 1-99 are refused before the file is read. After an upload the graphic
        // header is cleared.
        if (number < 1 || number > 99) return Refuse();
        if (int r = QvUploadBmpLogo(number, OrEmpty(path)); r != 0) return QvCheckResult(r);
        QvSetGraphicHeader("");
        return 0;
    });
}

// Versions, numbers and the printer's error report.
}  // extern "C"

namespace {

// The identification's firmware text ("1.06.6071"): raw result.
int FirmwareText(std::string& text) {
    // The firmware field is taken from the 'v' query's answer by QvField.
    if (int r = QvQuickQuery('v'); r != 0) return r;
    const QvFrameBuffer& f = Frame();
    text = QvField(std::string(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(f.length)), 4, ';', 32,
                   false);
    return 0;
}

// A start past the end of the text gives 0.
int DigitsOf(const std::string& text, std::size_t at, std::size_t count) {
    return at < text.size() ? static_cast<int>(QvParseLong(text.substr(at, count))) : 0;
}

// These printers answer serial and tax numbers as text reads instead of 32-byte records.
bool ReadsNumbersAsText() {
    const QvSession& s = Session();
    return s.model == 67 || s.familyFY || s.extendedError;
}

// A read whose answer is text: up to the first control character, at most 15 characters.
int TextRead(const char* mnemonic, std::string& out) {
    QvFrameBuffer& f = Frame();
    f.Begin(mnemonic);
    f.End();
    if (int r = QvRun(mnemonic); r != 0) return r;
    out.clear();
    // Copying stops at the first byte below 0x20, so a terminating control byte never reaches the
    // host.
    for (int i = 0; i < f.length && out.size() < 15 && f.data[i] >= 0x20; ++i) out += static_cast<char>(f.data[i]);
    return 0;
}

// 15 characters from byte 2 of a 32-byte record, ended at the first character outside the set that
// follows one inside it.
std::string RecordNumber(const QvFrameBuffer& f, const char* set) {
    std::string out;
    bool inside = false;
    // Characters before the first one in the set are kept. With digits as the set, bytes "x12 9"
    // give "x12".
    for (int i = 2; i < f.length && i < 17; ++i) {
        const char c = static_cast<char>(f.data[i]);
        const bool in = c != 0 && std::strchr(set, c) != nullptr;
        if (inside && !in) break;
        inside = inside || in;
        out += c;
    }
    return out;
}

// The host's buffer has no size given and must hold the text and its terminator.
void CopyOut(char* to, const std::string& text) { std::memcpy(to, text.c_str(), text.size() + 1); }

}  // namespace

extern "C" {

DL_EXPORT int DL_STDCALL qvGetVersion(int* major, int* minor) {
    return PrinterCall("qvGetVersion", "", [&] {
        // A null output records -5 itself, not a mapped library code, and logs it.
        if (!major || !minor) {
            Session().lastError = -5;
            QvLog::Instance().Call(-5);
            return static_cast<int>(kQvError);
        }
        QvFrameBuffer& f = Frame();
        f.Begin("LF");
        f.End();
        if (int r = QvRun("LF"); r != 0) return QvCheckResult(r);
        // Version bytes 2 and 4 of the answer are used unless a firmware text is read. For
        // "1.06.6071" the text gives major 1 and minor 6.
        int a = f.data[2], b = f.data[4];
        std::string firmware;
        if ((Session().extendedError || Session().familyFY) && FirmwareText(firmware) == 0 && !firmware.empty()) {
            a = DigitsOf(firmware, 0, 1);
            b = DigitsOf(firmware, 2, 2);
        }
        *major = a;
        *minor = b;
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetFirmwareVersion(int* minor, int* build) {
    return PrinterCall("qvGetFirmwareVersion", "", [&] {
        if (!minor || !build) return Refuse();
        const QvSession& s = Session();
        *minor = *build = 0;
        // The older command set answers 0 and 0 as a success.
        if (!s.newerSet) return 0;
        if (s.extendedError || s.familyFY) {
            std::string firmware;
            if (int r = FirmwareText(firmware); r != 0) return QvCheckResult(r);
            *minor = DigitsOf(firmware, 2, 2);
            *build = DigitsOf(firmware, 5, 4);
            return 0;
        }
        // A failing '6' query is not reported; both outputs stay 0.
        if (QvQuickQuery('6') == 0) {
            *minor = Frame().data[2];
            *build = Frame().data[3];
        }
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetCoefficient(int* first, int* second) {
    // Both outputs are preset to 10000, and the last day is read before the status record.
    return PrinterCall("qvGetCoefficient", "", [&] {
        if (!first || !second) return Refuse();
        *first = 10000;
        *second = 10000;
        int lastDay = 0;
        if (int r = QvGetLastDay(lastDay); r != 0) return QvCheckResult(r);
        unsigned char record[74];
        if (int r = QvReadStatusRecord(record); r != 0) return QvCheckResult(r);
        // Bit 0x01 of byte 0 sets the second to 0. Otherwise it is 4 × (2500 − last day), clamped
        // to 1-10000: day 1000 gives 6000, and day 2600 gives -400, clamped to 1.
        if (record[0] & 0x01) {
            *second = 0;
        } else {
            long v = 4L * (2500 - lastDay);
            if (v < 1) v = 1;
            if (v > 10000) v = 10000;
            *second = static_cast<int>(v);
        }
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetSerNo(char* text) {
    return PrinterCall("qvGetSerNo", "", [&] {
        if (!text) return Refuse();
        std::string number;
        if (ReadsNumbersAsText()) {
            if (int r = TextRead("LP", number); r != 0) return QvCheckResult(r);
        } else {
            QvFrameBuffer& f = Frame();
            f.Begin("LJ2");
            f.End();
            if (int r = QvRun("LJ2"); r != 0) return QvCheckResult(r);
            // Digits only, taken from byte 2 of the record.
            number = RecordNumber(f, "0123456789");
        }
        CopyOut(text, number);
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetNip(char* text) {
    return PrinterCall("qvGetNip", "", [&] {
        if (!text) return Refuse();
        std::string number;
        if (ReadsNumbersAsText()) {
            if (int r = TextRead("LR", number); r != 0) return QvCheckResult(r);
        } else {
            QvFrameBuffer& f = Frame();
            const auto read = [&](const char* mnemonic) {
                f.Begin(mnemonic);
                f.End();
                return QvRun(mnemonic);
            };
            const bool newer = Session().newerSet;
            // The newer set reads LJ4 and falls back to LJ3 when byte 1 is not '3'. If LJ3 also
            // lacks it, -3 maps to the communication code. The number keeps digits and '-'.
            if (int r = read(newer ? "LJ4" : "LJ3"); r != 0) return QvCheckResult(r);
            if (f.data[1] != '3' && newer) {
                if (int r = read("LJ3"); r != 0) return QvCheckResult(r);
            }
            if (f.data[1] != '3') return QvCheckResult(-3);
            number = RecordNumber(f, "0123456789-");
        }
        CopyOut(text, number);
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetFPError(int* number, int size, char* text) {
    return PrinterCall("qvGetFPError", Format("%d", size), [&] {
        // Only printers with the extended error answer; others get kQvNotImplemented.
        if (!Session().extendedError) return static_cast<int>(kQvNotImplemented);
        if (!number || !text || size < 1) return QvCheckResult(-6);
        if (int r = QvQuickQuery('e'); r != 0) return QvCheckResult(r);
        // Both bytes are read signed before the 'o' query overwrites the buffer: 0x01 0x80 gives
        // 256 − 128 = 128.
        const auto b0 = static_cast<signed char>(Frame().data[0]), b1 = static_cast<signed char>(Frame().data[1]);
        if (int r = QvQuickQuery('o'); r != 0) return QvCheckResult(r);
        const QvFrameBuffer& f = Frame();
        const std::string message(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(f.length));
        // The text and its end must fit the host's buffer.
        if (message.size() >= static_cast<std::size_t>(size)) return QvCheckResult(-6);
        *number = b0 * 256 + b1;
        CopyOut(text, message);
        return 0;
    });
}
DL_EXPORT int DL_STDCALL qvGetPropertyValue(int property, int* number, int size, char* text) {
    return PrinterCall("qvGetPropertyValue", Format("%d, %d", property, size), [&] {
        // The text is emptied first, so every failure leaves it empty when a buffer is given.
        if (text && size > 0) text[0] = 0;
        if (!number) return QvCheckResult(-6);
        if (property == 1) {
            *number = Session().powerState;
            return 0;
        }
        static const char* const kCounters[] = {"day.tot", "day.tot_canc", "day_n.rcpt_open", "day_n.rcpt_clos",
                                                "day_n.rcpt_canc"};
        // Properties 2-6 read the named counters in list order: property 2 reads the first name,
        // and property 6 the fifth.
        if (property >= 2 && property <= 6) {
            long value = 0;
            if (int r = QvReadCounter(kCounters[property - 2], value); r != 0) return QvCheckResult(r);
            *number = static_cast<int>(value);
            return 0;
        }
        if (property >= 100 && property <= 106) {
            QvFrameBuffer& f = Frame();
            f.Begin("LM");
            f.End();
            if (int r = QvRun("LM"); r != 0) return QvCheckResult(r);
            // Properties 100-106 read 10-byte fields of the LM answer: property 103 starts at byte
            // 30. A field past the end is empty and reads 0, and a short field is read as far as
            // it goes.
            const int at = 10 * (property - 100);
            const std::string field = at < f.length ? std::string(reinterpret_cast<const char*>(f.data) + at,
                                                                  static_cast<std::size_t>(std::min(10, f.length - at)))
                                                    : std::string();
            *number = static_cast<int>(std::atol(field.c_str()));
            return 0;
        }
        return QvCheckResult(-6);
    });
}

// Capability answers of the profile.
DL_EXPORT int DL_STDCALL qvParPLU(int* zero, int* width, char* characters) {
    static const char kNameCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
        "\xA5\xA4\x86\x8F\xA9\xA8\x88\x9D\xE4\xE3\xA2\xE0\x98\x97\xAB\x8D\xBE\xBD"
        " !#$%&'()_*+,-./0123456789:;";
    // The character set is copied with its terminator, so the host's buffer needs its full size.
    if (zero) *zero = 0;
    if (width) *width = Session().profile.itemNameLength;
    if (characters) std::memcpy(characters, kNameCharacters, sizeof kNameCharacters);
    return 0;
}
DL_EXPORT int DL_STDCALL qvParHeader(int* one, int* lines, int* width, char* characters) {
    // The line count and width come from the session's profile; the other outputs are fixed.
    if (one) *one = 1;
    if (lines) *lines = Session().profile.headerLines;
    if (width) *width = Session().profile.receiptWidth;
    if (characters) characters[0] = 0;
    return 0;
}
DL_EXPORT int DL_STDCALL qvParTicket(int* a, int* b) {
    // Fixed answers without a session.
    if (a) *a = 2;
    if (b) *b = 1;
    return 0;
}

#include "receiptlib/fixed_exports.inc"

}  // extern "C"
