// Session start and stop, printer identification, the model table and the power-status thread.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/links.h"
#include "receiptlib/operations.h"
#include "receiptlib/settings.h"

namespace quorra {

// A function-local static, so the one session is built on first use and destroyed in the reverse
// order of statics. ThePowerThread relies on that order.
QvSession& Session() {
    static QvSession session;
    return session;
}

char DecimalSeparator() {
    const int m = Session().model;
    return m == 30 || m == 31 ? '.' : ',';
}

namespace {

// The ranges are inclusive: InList(26, {{3,10},{26,26}}) is true.
bool InList(int model, std::initializer_list<std::pair<int, int>> ranges) {
    for (const auto& [from, to] : ranges)
        if (model >= from && model <= to) return true;
    return false;
}

// Index 0 stays a default row, and QvModelRowOf hands out only rows 1 to 74. Each model gets
// profile kind 1, 0 or -1 (refused) and newerSet from its own ranges. Each also gets the default R
// limit of 15 and 4 static footer lines.
std::array<QvModelRow, 75> BuildModelTable() {
    std::array<QvModelRow, 75> rows{};
    for (int m = 1; m <= 74; ++m) {
        QvModelRow& r = rows[static_cast<std::size_t>(m)];
        r.model = m;
        if (InList(m, {{1, 1}, {3, 10}, {26, 26}, {28, 30}, {41, 43}, {51, 59}, {63, 64}, {67, 67}, {69, 74}}))
            r.profileKind = 1;
        else if (InList(m, {{2, 2}, {21, 21}, {24, 25}, {31, 31}, {40, 40}, {50, 50}}))
            r.profileKind = 0;
        else
            r.profileKind = -1;
        r.newerSet = InList(m, {{50, 59}, {63, 64}, {67, 67}, {69, 74}});
        r.lineLimitR = 15;
        r.staticFooterLines = 4;
    }
    // The models with a table of their own: footer width, receipt width (wide paper), extended footers,
    // the "R" limit and static footer lines. Firmware-dependent values are settled in QvApplyProfile.
    struct Own {
        int model, receipt, wide, extLines, extWidth, wideExt, limitR, footers;
    };
    // Only these nine rows get a nonzero footerWidth (40), which QvApplyProfile takes as the sign
    // of a table of their own. A zero wide value means there is no wide-paper variant.
    constexpr Own kOwn[] = {
        {63, 40, 0, 3, 40, 0, 15, 4},  {64, 40, 0, 3, 40, 0, 15, 4},  {67, 40, 0, 3, 40, 0, 15, 4},
        {69, 42, 0, 3, 42, 0, 35, 10}, {70, 44, 56, 3, 44, 49, 35, 10}, {71, 44, 0, 3, 44, 0, 35, 10},
        {72, 42, 0, 3, 42, 0, 35, 10}, {73, 47, 0, 3, 47, 0, 35, 10},  {74, 40, 56, 3, 40, 49, 35, 10},
    };
    for (const Own& o : kOwn) {
        QvModelRow& r = rows[static_cast<std::size_t>(o.model)];
        r.footerWidth = 40;
        r.receiptWidth = o.receipt;
        r.wideReceiptWidth = o.wide;
        r.extFooterLines = o.extLines;
        r.extFooterWidth = o.extWidth;
        r.wideExtFooterWidth = o.wideExt;
        r.lineLimitR = o.limitR;
        r.staticFooterLines = o.footers;
    }
    return rows;
}

const std::array<QvModelRow, 75>& ModelTable() {
    static const std::array<QvModelRow, 75> table = BuildModelTable();
    return table;
}

// Compares character by character as strings: "2.03.0000" is at least "1.06.6071" because '2' >
// '1'.
bool FirmwareAtLeast(const std::string& firmware, const char* version) { return firmware.compare(version) >= 0; }

// The ';'-separated field n (1-based); a field longer than width comes back empty.
std::string Field(const char* text, int n, std::size_t width) {
    // For example, Field("AB;CD;EF", 2, 3) skips past one ';' and returns "CD"; a missing field
    // also gives an empty string.
    const char* p = text;
    for (int i = 1; i < n; ++i) {
        p = std::strchr(p, ';');
        if (!p) return {};
        ++p;
    }
    const char* end = std::strchr(p, ';');
    const std::size_t length = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    return length > width ? std::string() : std::string(p, length);
}

// The power-status thread of model 73. Its destructor stops it when the library is unloaded.
class PowerThread {
public:
    ~PowerThread() { Stop(); }
    // Stops any running thread first, so a restart never assigns over a joinable std::thread. A
    // failure to create the thread returns false.
    bool Start() {
        Stop();
        m_stop.Clear();
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (...) {
            return false;
        }
        return true;
    }
    void Stop() {
        if (!m_thread.joinable()) return;
        // m_stopping is set before the wake, so Run leaves its wait loop and returns. The join
        // also waits out an exchange in progress.
        m_stopping = true;
        m_stop.Signal();
        m_thread.join();
        m_stopping = false;
        // After the join, the power state and the not-answering flag are cleared, so a later
        // session does not see the last report.
        Session().powerState = 0;
        Session().notAnswering = false;
    }

private:
    void Run() {
        QvSession& s = Session();
        int previous = 0;
        for (;;) {
            static constexpr std::uint8_t kQuery[] = {kEsc, '+', 'f'};
            std::uint8_t answer[100];
            int length = 0, first = 0;
            int r;
            {
                // The query shares the link with the exports, so it runs under the exchange lock,
                // with a 1500 ms timeout.
                std::lock_guard lock(QvExchangeLock());
                r = QvTransportExchange(kQuery, 3, answer, 100, length, first, 1500, 0);
                if (r != 0) {
                    s.notAnswering = true;
                    s.powerState = 3;
                    QvLog::Instance().Event("ASYNC", "TIMEOUT", 0);
                } else if (length >= 20) {
                    s.notAnswering = false;
                    // Bit 0x20 of byte 0 gives state bit 0, and bit 0x02 of byte 19 gives state
                    // bit 1. With both set, the state reads 3.
                    s.powerState = ((answer[0] & 0x20) ? 1 : 0) + ((answer[19] & 0x02) ? 2 : 0);
                    QvLog::Instance().Event("ASYNC", "OK", 0);
                } else {
                    QvLog::Instance().Event("ASYNC", "TOOSHORT", length);
                }
            }
            const int state = s.powerState.load();
            // The host callback runs only on a change of state, and after the exchange lock has
            // been released.
            if (state != previous) {
                if (const QvPowerStatusFunc fn = s.powerCallback.load()) fn(state);
                previous = state;
            }
            if (m_stopping) return;
            auto& clock = dl::platform::CurrentClock();
            // Waits 2000 ms between queries by polling the stop event's descriptor. After an early
            // wakeup it polls again for the remaining time, and it stops at once when Stop sets
            // m_stopping.
            const std::uint64_t until = clock.NowMs() + 2000;
            while (!m_stopping && clock.NowMs() < until) {
                pollfd p{m_stop.Fd(), POLLIN, 0};
                clock.Poll(&p, 1, static_cast<int>(until - clock.NowMs()));
            }
            if (m_stopping) return;
        }
    }

    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    dl::platform::WakeEvent m_stop;
};

PowerThread& ThePowerThread() {
    // What the thread uses is made first, so that at unload it is destroyed after the thread stopped
    // (function statics go in the reverse order of their making).
    Session();
    SerialLink();
    TcpLink();
    QvExchangeLock();
    QvLog::Instance();
    static PowerThread thread;
    return thread;
}

// The model and sub-model are bytes 2 and 4 of the "LF" answer in the frame buffer.
int ReadModel() {
    QvSession& s = Session();
    const int r = QvSimpleCommand("LF");
    if (r != 0) return r;
    s.model = Frame().data[2];
    s.subModel = Frame().data[4];
    return 0;
}

// Parses the ';'-separated answer to query 'v' into family (up to 3), variant (3), edition (4) and
// firmware (11). A listed family marks extended errors, which QvApplyProfile uses for 40-character
// item names on newer-set printers.
int ReadIdentification() {
    QvSession& s = Session();
    const int r = QvQuickQuery('v');
    if (r != 0) return r;
    const char* text = reinterpret_cast<const char*>(Frame().data);
    s.family = Field(text, 1, 3);
    s.variant = Field(text, 2, 3);
    s.edition = Field(text, 3, 4);
    s.firmware = Field(text, 4, 11);
    s.familyFY = s.family == "FY";
    static const char* const kExtended[] = {"10", "22", "26", "46", "88", "AQ", "CY", "CO", "ER", "DA3", "MI", "PC"};
    s.extendedError = std::any_of(std::begin(kExtended), std::end(kExtended),
                                  [&](const char* f2) { return s.family == f2; });
    return 0;
}

int ReadWideFooterBit() {
    unsigned char record[74];
    const int r = QvReadStatusRecord(record);
    // The flag is updated only on success. QvApplyProfile turns it into a footer width of 38
    // instead of 21.
    if (r == 0) Session().wideFooter = (record[1] & 0x10) != 0;
    return r;
}

// The steps the full start and the short path share (15, 18, 19, 22, 23): 0 or -2.
int BringToIdle(bool fullStart) {
    QvSession& s = Session();
    int paper = 0;
    // Status bit 12 is tested first; a set bit becomes result -4 through QvCheckResult.
    if (int r = QvStatusBitTest(12, paper); r != 0) return QvCheckResult(r);
    if (paper) return QvCheckResult(-4);
    if (fullStart) {
        // Only the full start requires an idle printer and clears ready when it is not idle.
        if (!QvIsIdleStatus(s.profile.idleValue)) {
            s.ready = false;
            return QvCheckResult(-5 /* 769 */);
        }
        QvWaitReady(30000);
    }
    unsigned char status[8];
    if (int r = QvReadDeviceStatus(status); r != 0) {
        if (fullStart) s.ready = false;
        return QvCheckResult(r);
    }
    // Bit 0x20 of the device status is answered by cancelling the ticket and waiting up to 30 s
    // for readiness.
    if (status[0] & 0x20) {
        if (QvStornoTicket() != 0) {
            if (fullStart) s.ready = false;
            return kQvError;
        }
        QvWaitReady(30000);
    }
    unsigned char record[74];
    if (int r = QvReadStatusRecord(record); r != 0) return QvCheckResult(r);
    // A set 0x80 bit in the record's first byte is ended through QvEndOpenPrintout before going
    // on.
    if (record[0] & 0x80) {
        if (int r = QvEndOpenPrintout(); r != 0) return QvCheckResult(r);
    }
    // The full start also zeroes the running totals and sets the drawer and display defaults. It
    // then rereads the record, so the test below sees the state after these commands.
    if (fullStart) {
        QvSimpleCommand("t1");
        s.runningTotal = 0;
        s.netDiscount = 0;
        if (QvDefDrawer(0, 1) != 0 || QvDefFiscalDisp(0, 0) != 0) {
            s.ready = false;
            return kQvError;
        }
        if (int r = QvReadStatusRecord(record); r != 0) return QvCheckResult(r);
    }
    // A set 0x20 bit in the record's first byte is not cancelled: the start stops with
    // kCodeDocumentOpen.
    if (record[0] & 0x20) {
        s.lastError = kCodeDocumentOpen;
        QvLog::Instance().Call(s.lastError);
        return kQvError;
    }
    if (QvDispConsumerLogo("", "") != 0) return kQvError;
    return 0;
}

}  // namespace

// Returns null outside 1 to 74. QvApplyProfile dereferences the result unchecked and is called
// only after QvStartSession has refused unknown models.
const QvModelRow* QvModelRowOf(int model) {
    if (model < 1 || model > 74) return nullptr;
    return &ModelTable()[static_cast<std::size_t>(model)];
}

// True for a model with a known profile kind that is 30 or above, the same two conditions
// QvStartSession refuses on.
bool QvModelDriven(int model) {
    const QvModelRow* row = QvModelRowOf(model);
    return row && row->profileKind >= 0 && model >= 30;
}

// A listed family maps to a fixed name, and any other family keeps its own code. The edition is
// appended and the result is cut to size: family "ZZ", edition "X", size 3 gives "ZZX".
std::string QvModelNameOf(const std::string& family, const std::string& edition, std::size_t size) {
    struct Name {
        const char* family;
        const char* name;
    };
    static constexpr Name kNames[] = {{"26", "KV-M73"}, {"FY", "KV-M53"}, {"MI", "KV-M59"}, {"ZU", "KV-M59"},
                                      {"46", "KV-M62"}, {"88", "KV-M41"}, {"AQ", "OSPREY"}, {"10", "KV-MA7"},
                                      {"Z0", "KV-MA7"}, {"ER", "SEDNA"},  {"22", "KV-31"}};
    std::string name = family;
    for (const Name& n : kNames)
        if (family == n.family) name = n.name;
    name += edition;
    return name.substr(0, size);
}

// Builds a fresh profile from defaults on every call, so nothing from a previous printer survives;
// the row's kind chooses the base set.
void QvApplyProfile(QvSession& s, bool widePaper) {
    const QvModelRow& row = *QvModelRowOf(s.model);
    QvProfile p;
    p.kind = row.profileKind;
    if (p.kind == 1) {
        p.name = "KV-47";
        // The "SK" variant of these families gets 9 header lines and a 40-column receipt, and
        // every other printer gets 6 and 38.
        const bool nine = (s.family == "22" || s.family == "88" || s.family == "DA3") && s.variant == "SK";
        p.headerLines = nine ? 9 : 6;
        p.receiptWidth = nine ? 40 : 38;
        p.idleValue = 0;
        p.idleMask = 0x3C;
        p.paperMask = s.model == 41 ? 1 : 3;
        p.maskA = 255;
        p.maskB = 255;
    } else {
        p.name = "KV-64";
    }
    // Every kind-1 printer gets the end extension; kind 0 lacks it only on model 31 below
    // sub-model 35.
    p.receiptEndExtension = p.kind == 1 || !(s.model == 31 && s.subModel < 35);
    p.footerWidth = s.wideFooter ? 38 : 21;
    if (s.model >= 40) p.itemNameLength = 30;
    s.newerSet = row.newerSet;
    if (row.newerSet && s.extendedError) p.itemNameLength = 40;
    p.lineLimitR = row.lineLimitR;
    p.staticFooterLines = row.staticFooterLines;
    // Rows with a table of their own override widths, header lines and footers. For example, model
    // 70 on wide paper gets receipt width 56 and extended footer width 49, and on narrow paper 44
    // and 44.
    if (row.footerWidth) {
        p.footerWidth = row.footerWidth;
        p.headerLines = 6;
        p.receiptWidth = widePaper && row.wideReceiptWidth ? row.wideReceiptWidth : row.receiptWidth;
        p.extendedFooterLines = row.extFooterLines;
        p.extendedFooterWidth = widePaper && row.wideExtFooterWidth ? row.wideExtFooterWidth : row.extFooterWidth;
        // On model 63, firmware below 1.06.6071 has no extended footers, and from 2.03.0000 the R
        // limit is 35 with 10 static footers.
        if (s.model == 63) {
            if (!FirmwareAtLeast(s.firmware, "1.06.6071")) p.extendedFooterLines = 0;
            if (!FirmwareAtLeast(s.firmware, "2.03.0000")) {
                p.lineLimitR = 15;
                p.staticFooterLines = 4;
            } else {
                p.lineLimitR = 35;
                p.staticFooterLines = 10;
            }
        }
        if (s.model == 64 && !FirmwareAtLeast(s.firmware, "1.06.6072")) p.extendedFooterLines = 0;
        if (s.model == 72) {
            // Model 72 from firmware 2.04.0000 prints 56 columns, and its extended footer width
            // follows the receipt width.
            p.receiptWidth = FirmwareAtLeast(s.firmware, "2.04.0000") ? 56 : 42;
            p.extendedFooterWidth = p.receiptWidth;
        }
        // Zeroing the width along with the lines keeps the two in agreement.
        if (p.extendedFooterLines == 0) p.extendedFooterWidth = 0;
    }
    if (s.model == 52) p.endTimeoutMs = 30000;
    p.dayRecordCapacity = row.newerSet ? 2464 : 3696;
    // Only models 69 to 74 from firmware 2.04.6430 get the graphic before the header;
    // QvStartSession step 26 depends on this flag.
    p.graphicBeforeHeader = s.model >= 69 && s.model <= 74 && FirmwareAtLeast(s.firmware, "2.04.6430");
    s.profile = p;
}

int QvGetModelName(int size, char* text) {
    QvSession& s = Session();
    // The size counts the terminating NUL.
    std::string name = QvModelNameOf(s.family, s.edition, size > 1 ? static_cast<std::size_t>(size - 1) : 0);
    if (s.family == "Z0") {
        // For family "Z0" the model is reread, and a failure returns kQvError before the name is
        // stored.
        if (ReadModel() != 0) return kQvError;
    }
    // Only the "KV-M73" of edition "FV" itself goes without the product query ("FVA" asks it).
    if (!(s.family == "26" && s.edition == "FV")) {
        QvFrameBuffer& f = Frame();
        f.Begin("Lc");
        f.AppendText("software.product");
        f.End();
        QvRun("Lc");  // read for the record; the name does not change by it
    }
    s.modelName = name;
    // The name was cut to size - 1, so the name and its NUL fit a buffer of size bytes. A size of
    // 1 yields an empty string.
    if (text && size > 0) {
        std::memcpy(text, name.data(), name.size());
        text[name.size()] = 0;
    }
    return 0;
}

void QvStopPowerThread() { ThePowerThread().Stop(); }

int QvStartSession(const char* /*title*/, int transport, int port, const char* address) {
    QvSession& s = Session();
    // A second start on a completed session takes the short path. It drops the buyer NIP and the
    // invoice flag, and cancels an invoice on kind-0 printers. It then brings the printer to idle
    // without identifying it again.
    if (s.startComplete) {
        s.extra.buyerNip.clear();
        s.receiptInvoice = false;
        if (s.profile.kind == 0) {
            QvAnulujFakture();
        }
        const int r = BringToIdle(false);
        if (r != 0) return r;
        s.lastError = 0;
        return 0;
    }
    // 1. A clean identity.
    s.extra.buyerNip.clear();
    // Settings are reloaded and every identity field is reset before the link opens, so an early
    // failure leaves no values from the previous printer.
    QvLoadSettings();
    s.model = s.subModel = 0;
    s.family.clear();
    s.variant.clear();
    s.edition.clear();
    s.firmware.clear();
    s.modelName.clear();
    s.amountDecimals = 2;
    s.ready = false;
    s.newerSet = s.extendedError = s.familyFY = s.wideFooter = s.wideStatusDisplay = false;
    // The cutter too: the start cancels an open receipt before it learns this printer's cutter, and
    // that cancel must not cut on a printer without one.
    s.cutterFitted = false;
    s.profile = QvProfile{};
    s.display = QvDisplay{};
    s.drawerKind = 0;
    s.headerCopy.clear();
    s.receiptOpen = false;
    s.receiptInvoice = false;
    s.pendingFormError = 0;
    // The day-number cache belongs to the printer of this session.
    s.lastDay = -1;
    s.lastDayIndex = 0;
    // 2-3.
    SerialLink().SetControlLines(true, true);
    // The power thread is stopped before the link is reopened, and it is started again only for
    // model 73.
    QvStopPowerThread();
    // 4. The link.
    s.transport = transport;
    int r;
    if (transport == 1) {
        r = QvOpenTcpLink(address);
    } else if (transport == 0) {
        s.port = port;
        r = QvOpenSerialLink(port);
    } else {
        // A transport other than 0 or 1 is refused with -6 before any link is touched.
        r = -6;
    }
    if (r != 0) return QvCheckResult(r);
    // 5-6.
    s.ready = true;
    if ((r = ReadModel()) != 0) {
        s.ready = false;
        return QvCheckResult(r);
    }
    ReadIdentification();
    char name[33];
    // The 33-byte buffer holds up to 32 characters and the NUL; the name is also kept in
    // s.modelName.
    QvGetModelName(32 + 1, name);
    // 7-10.
    const QvModelRow* row = QvModelRowOf(s.model);
    // A model outside the table, or one with profile kind -1, is refused and the session is left
    // not ready.
    if (!row || row->profileKind < 0) {
        s.ready = false;  // a refused model leaves no session to drive
        return QvCheckResult(-6);
    }
    if (s.model == 73 && !ThePowerThread().Start()) return QvCheckResult(-1);
    // Models below 30 are refused even with a known profile; the power thread is stopped again
    // here.
    if (s.model < 30) {
        QvStopPowerThread();
        s.ready = false;
        return QvCheckResult(-6);
    }
    // 11-13.
    if ((r = ReadWideFooterBit()) != 0) {
        s.ready = false;
        return QvCheckResult(r);
    }
    // Newer-set printers are identified a second time after the wide-footer read.
    if (row->newerSet) ReadIdentification();
    bool widePaper = false;
    if (s.model == 70 || s.model == 74) {
        std::string paper;
        // Wide paper on models 70 and 74 means a "printer.paper" property starting with '0'; a
        // failed read counts as narrow.
        widePaper = QvReadProperty("printer.paper", paper) == 0 && !paper.empty() && paper[0] == '0';
    }
    QvApplyProfile(s, widePaper);
    unsigned char record[74];
    // The record is read up to twice. A set 0x02 bit in byte 1 switches the display to 2 lines of
    // 20 columns (16 on "MI") with no character limit. It also turns off name suppression, closing
    // and dot packing.
    if (QvReadStatusRecord(record) == 0 || QvReadStatusRecord(record) == 0) {
        if (record[1] & 0x02) {
            s.wideStatusDisplay = true;
            s.profile.displayWidth = s.family == "MI" ? 16 : 20;
            s.profile.displayLines = 2;
            s.profile.displayChars.clear();
            s.profile.displaySuppressNames = false;
            s.profile.displayClosing = false;
            s.profile.displayDotPacking = false;
        }
    }
    // 14.
    if (s.profile.kind == 0) QvAnulujFakture();
    // 15-23.
    if ((r = BringToIdle(true)) != 0) return r;
    // 24. The cutter.
    const bool fv = s.edition.starts_with("FV");
    const bool propertyPrinter = (s.family == "26" && s.variant != "RO") || s.family == "MI" || s.family == "PC" ||
                                 (s.model >= 69 && s.model <= 74);
    // Property printers read the cutter from "cutter.option", except FV editions below firmware
    // 1.04.4150. Every other printer takes it from config setting 12.
    if (propertyPrinter && !(fv && !FirmwareAtLeast(s.firmware, "1.04.4150"))) {
        std::string cutter;
        if ((r = QvReadProperty("cutter.option", cutter)) != 0) return QvCheckResult(r);
        s.cutterFitted = !cutter.empty() && cutter[0] != '0';
    } else {
        s.cutterFitted = s.config.cutter != 0;
    }
    // 25. The header stored in the printer.
    const bool headerPrinter =
        s.family == "PC" || s.family == "26" || s.family == "MI" || (s.model >= 69 && s.model <= 74);
    // The printer's stored header is copied raw from the "Ln" answer; FV editions need firmware
    // 1.04.4156 for this.
    if (headerPrinter && !(fv && !FirmwareAtLeast(s.firmware, "1.04.4156"))) {
        QvFrameBuffer& f = Frame();
        if ((r = QvSimpleCommand("Ln")) != 0) return QvCheckResult(r);
        s.headerCopy.assign(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(f.length));
    }
    // 26. The graphic before the non-fiscal header.
    if (s.profile.graphicBeforeHeader && s.settings.nonFiscalGraphicsBeforeHead >= 0) {
        std::string value;
        const std::string wanted = std::to_string(s.settings.nonFiscalGraphicsBeforeHead);
        if (QvReadProperty("graph.bhead_nonfiscal", value) == 0 && value != wanted) {
            QvFrameBuffer& f = Frame();
            f.Begin("%s");
            f.Mark(0x81);
            f.AppendText("graph.bhead_nonfiscal\n" + wanted);
            f.End();
            if (QvRun("%s") == 0) {
                f.Begin("%c");
                f.Mark(0x81);
                f.AppendText("s");
                f.End();
                QvRun("%c");
            }
        }
    }
    // 27.
    s.ready = true;
    s.startComplete = true;
    s.lastError = 0;
    return 0;
}

// Stops the power thread before the TCP link is closed, so no query runs on a closed link.
// Clearing startComplete forces a full start next time.
void QvStopSession() {
    QvSession& s = Session();
    QvStopPowerThread();
    TcpLink().Close();
    s.startComplete = false;
    s.lastError = 0;
}

}  // namespace quorra
