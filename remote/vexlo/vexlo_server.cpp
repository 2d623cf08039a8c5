/*
 * Serves the remote procedures by driving the fiscal-printer and payment-terminal libraries. Each
 * R_ procedure logs, checks the receipt lock where it applies, and posts a DeviceCall through
 * m_mailbox to the device thread. There OnDeviceCall copies the call's records into
 * ExecutorBuffers and calls the matching export. Status and VAT reads come back through static
 * callbacks that reach the server through g_server and fill a CallbackSlot, which ReadProcedure
 * waits on. DeleteServices refuses new calls, breaks running jobs, and deletes both libraries on
 * the device thread within a time bound, naming the export that did not return.
 */
#include "remote/vexlo/vexlo_server.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "core/cp1250_literal.h"
#include "platform/clock.h"

namespace dl::vexlo {

using namespace dl::literals;

namespace {

// The server the libraries' callbacks reach.
std::mutex g_serverMutex;
// Set by the constructor and cleared by the destructor of the same object, always under
// g_serverMutex. Deliver holds that mutex for the whole time it uses the server, so the destructor
// waits for any callback in progress.
VexloServer* g_server = nullptr;

// The texts of the log (Windows-1250).
constexpr auto& kOtherStarted = "Inne stanowisko rozpoczęło drukowanie paragonu."_w1250;
constexpr auto& kOtherHasOpen = "Inne stanowisko już rozpoczęło paragon i drukowanie pozycji."_w1250;
constexpr auto& kReceiptRefused = "Żądanie wydrukowania paragonu fiskalnego zostało odrzucone.\n"_w1250;
constexpr auto& kUnlockWhen = "Odblokowanie stanowiska nastąpi automatycznie po zatwierdzeniu"_w1250;
constexpr auto& kUnlockAfter = "paragonu lub po upływie :"_w1250;
constexpr auto& kAutoUnlocked = "Nastąpiło automatyczne odblokowanie stanowiska"_w1250;
constexpr auto& kEndRefused = "Żądanie zakończenia drukowania paragonu zostało odrzucone.\n"_w1250;

// %X is the locale's time form. strftime returns 0 when the text does not fit 64 bytes, which
// gives an empty string.
std::string LocalTimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%X", &local);
    return std::string(text, n);
}

// The executor's line of each code.
std::string_view ExecutorLine(int code) {
    // An unknown code gives an empty view, which OnDeviceCall takes as "no such call" and answers
    // with 0 before logging anything.
    switch (code) {
        case kCallOpenBill: return "Rozpoczęcie drukowanie paragonu i pozycji ..."_w1250;
        case kCallEndBill: return "Zakończenie drukowanie paragonu ..."_w1250;
        case kCallCancelBill: return "Przerwanie drukowanie paragonu ..."_w1250;
        case kCallOpenDrawer: return "Polecenie otwarcia szuflady ..."_w1250;
        case kCallPrintItem: return "Drukowanie pozycji paragonu.\n"_w1250;
        case kCallPrintBill: return "Wydruk paragonu ..."_w1250;
        case kCallReadStatus: return "Odczyt statusu ..."_w1250;
        case kCallReport: return "Wydruk raportu ..."_w1250;
        case kCallCheckPlu: return "Kontrola bazy towarowej ..."_w1250;
        case kCallPrintNoFisc: return "Wydruk niefiskalny ..."_w1250;
        case kCallToDo: return "Polecenie wykonania operacji ..."_w1250;
        case kCallPgm: return "Polecenie programowania ..."_w1250;
        case kCallReadVat: return "Odczyt stawek VAT ..."_w1250;
        case kCallEftReadStatus: return "Odczyt statusu ..."_w1250;
        case kCallEftReport: return "Wydruk raportu ..."_w1250;
        case kCallEftTransaction: return "Terminal płatniczy ..."_w1250;
        default: return {};
    }
}

// The export each code starts.
const char* ExportName(int code) {
    // Returns null for unknown codes, but OnDeviceCall reaches this only after ExecutorLine
    // accepted the code.
    switch (code) {
        case kCallOpenBill: return "FPrnOpenBill";
        case kCallEndBill: return "FPrnEndBill";
        case kCallCancelBill: return "FPrnCancelBill";
        case kCallOpenDrawer: return "FPrnOpenDrawer";
        case kCallPrintItem: return "FPrnPrintItem";
        case kCallPrintBill: return "FPrnPrintBill";
        case kCallReadStatus: return "FPrnReadStatus";
        case kCallReport: return "FPrnReport";
        case kCallCheckPlu: return "FPrnCheckPLU";
        case kCallPrintNoFisc: return "FPrnPrintNoFisc";
        case kCallToDo: return "FPrnToDo";
        case kCallPgm: return "FPrnPgm";
        case kCallReadVat: return "FPrnReadVAT";
        case kCallEftReadStatus: return "EftReadStatus";
        case kCallEftReport: return "EftReport";
        case kCallEftTransaction: return "EftDoTransaction";
        default: return nullptr;
    }
}

// Names the export the device thread is inside while it lives.
class InExport {
public:
    // The slot is atomic so DeleteServices can read it from another thread. The destructor writes
    // null rather than the previous name, so scopes follow one another instead of nesting, as in
    // CreateServices.
    InExport(std::atomic<const char*>& slot, const char* name) : m_slot(slot) { m_slot = name; }
    ~InExport() { m_slot = nullptr; }
    InExport(const InExport&) = delete;
    InExport& operator=(const InExport&) = delete;

private:
    std::atomic<const char*>& m_slot;
};

}  // namespace

// Each code's own copies of the records it hands to its export: the libraries keep some of them by
// pointer while their job runs (the lines of FPrnOpenBill, the totals of FPrnEndBill, the line of
// FPrnPrintItem, the entries of FPrnCheckPLU), so they must outlive the call; they are overwritten
// only when the library has no job running.
struct VexloServer::ExecutorBuffers {
    // Indexed by the call code, so a job of one code never has its config overwritten by a call of
    // another code. OnDeviceCall indexes it only with codes ExecutorLine accepted.
    FPrnConfig config[kCallEftTransaction + 1]{};
    FPrnItem openBillLines[kMaxDeviceLines]{};
    FPrnBillHeader openBillHeader{};
    FPrnBillTotals endBillTotals{};
    FPrnBillFooter endBillFooter{};
    FPrnItem printItem{};
    FPrnItem printBillLines[kMaxDeviceLines]{};
    FPrnBillHeader printBillHeader{};
    FPrnBillTotals printBillTotals{};
    FPrnBillFooter printBillFooter{};
    FPrnReportRequest report{};
    FPrnPlu plu{};
    FPrnNoFiscRequest noFisc{};
    FPrnPgmData pgm{};
    FPrnReportRequest eftReport{};
    FPrnNoFiscRequest eftTransaction{};
};

// The mailbox forwards every call posted on m_thread to OnDeviceCall. Registering in g_server
// makes the most recently constructed server the target of the library callbacks.
VexloServer::VexloServer(const DeviceExports& exports, ActivityLog& log)
    : m_exports(exports),
      m_log(log),
      m_buffers(std::make_unique<ExecutorBuffers>()),
      m_mailbox(m_thread, [this](const DeviceCall& call) { return OnDeviceCall(call); }) {
    std::lock_guard lock(g_serverMutex);
    g_server = this;
}

VexloServer::~VexloServer() {
    std::lock_guard lock(g_serverMutex);
    // The server is unregistered only if it is still the registered one, so a server constructed
    // later keeps its callbacks.
    if (g_server == this) g_server = nullptr;
}

// Both creations run on the device thread, and `created` is read only after Run returns. EftCreate
// is tried only when FPrnCreate returns 1, and the result is true only when both return 1.
bool VexloServer::CreateServices(void* window) {
    bool created = false;
    m_thread.Run([&] {
        {
            const InExport inside(m_inExport, "FPrnCreate");
            if (m_exports.FPrnCreate(window) != 1) return;
        }
        const InExport inside(m_inExport, "EftCreate");
        created = m_exports.EftCreate(window) == 1;
    });
    return created;
}

void VexloServer::StopDeviceCalls() {
    // m_closing ends ReadProcedure's wait early. Closing the mailbox refuses new calls. Signalling
    // all three slots wakes any read still waiting for a callback that will no longer come.
    m_closing = true;
    m_mailbox.Close();
    for (CallbackSlot* slot : {&m_fprnStatus, &m_fprnRates, &m_eftStatus}) slot->came.Signal();
}

std::string VexloServer::DeleteServices() {
    StopDeviceCalls();

    // A job that runs is broken, so that the deletions need not wait for its end.
    const char* inside = m_inExport.load();
    const std::string_view running = inside ? inside : "";
    // Sampled before anything is broken: a busy device thread lengthens the wait bound below.
    const bool callRunning = !m_thread.Idle();
    // A library's job is broken when the device thread is inside one of its exports or when the
    // library reports a job not done.
    if (running.starts_with("FPrn") || m_exports.FPrnIsDone() != 1) m_exports.FPrnBreakJob();
    if (running.starts_with("Eft") || m_exports.EftIsDone() != 1) m_exports.EftBreakJob();

    // The deletion's state outlives this wait: a device thread that comes back late still finds it.
    struct Deletion {
        std::atomic<bool> done{false};
        platform::WakeEvent finished;
    };
    // Shared with the posted task, so a task that finishes after this function gave up still
    // writes into live state.
    const auto deletion = std::make_shared<Deletion>();
    // Posted rather than run, so the wait below can be bounded. The deletions run after any call
    // still on the device thread.
    m_thread.Post([this, deletion] {
        {
            const InExport in(m_inExport, "FPrnDelete");
            m_exports.FPrnDelete();
        }
        {
            const InExport in(m_inExport, "EftDelete");
            m_exports.EftDelete();
        }
        deletion->done = true;
        deletion->finished.Signal();
    });
    // The bound is kDeleteGraceMs alone when the thread was idle, and kDeleteGraceMs plus the
    // mailbox's kWaitMs when a call was running.
    const long limitMs = kDeleteGraceMs + (callRunning ? DeviceCallMailbox::kWaitMs : 0);
    // An empty result means both deletions finished. Otherwise the result is the export the thread
    // is still inside, or "the device thread" when it is not inside a named export.
    if (WaitOnClock(deletion->finished, limitMs, [&] { return deletion->done.load(); })) return {};
    const char* stuck = m_inExport.load();
    return stuck ? stuck : "the device thread";
}

void VexloServer::InitReceiptLock() {
    // Reset runs only when the guard was obtained, but the counter is reset either way.
    ReceiptLock::Guard guard(m_lock);
    if (guard) guard.Reset();
    m_lock.ResetCounter();
}

void VexloServer::ClearReceiptFlags() {
    ReceiptLock::Guard guard(m_lock);
    if (guard) guard.Release();
}

void VexloServer::SetStopServer(std::function<void()> stop) { m_stopServer = std::move(stop); }

// ---- callbacks

void VexloServer::ProgressFun(int code, const char*, int, int) { (void)code; }

// kCallReadVat maps to the rates slot and kCallEftReadStatus to the terminal's status slot. Every
// other code, kCallReadStatus included, maps to the printer's status slot.
VexloServer::CallbackSlot& VexloServer::SlotOf(int code) {
    if (code == kCallReadVat) return m_fprnRates;
    return code == kCallEftReadStatus ? m_eftStatus : m_fprnStatus;
}

// Static, so the libraries' context-free callbacks can reach the server. A null record is left as
// it was, while done is set in every case. The event is signalled after releasing m_callbackMutex
// but still under g_serverMutex, so the server cannot be destroyed in between.
void VexloServer::Deliver(CallbackSlot VexloServer::*slot, const FPrnStatus* status, const FPrnVatRates* rates) {
    std::lock_guard serverLock(g_serverMutex);
    VexloServer* server = g_server;
    if (!server) return;
    CallbackSlot& s = server->*slot;
    {
        std::lock_guard lock(server->m_callbackMutex);
        if (status) std::memcpy(&s.status, status, sizeof(FPrnStatus));
        if (rates) std::memcpy(&s.rates, rates, sizeof(FPrnVatRates));
        s.done = true;
    }
    s.came.Signal();
}

void VexloServer::OnFPrnStatusRead(FPrnStatus* status, FPrnVatRates* rates) {
    Deliver(&VexloServer::m_fprnStatus, status, rates);
}

void VexloServer::OnEftStatusRead(FPrnStatus* status, FPrnVatRates* rates) {
    Deliver(&VexloServer::m_eftStatus, status, rates);
}

// The VAT callback passes only rates, so m_fprnRates.status is never written.
void VexloServer::OnVatRead(FPrnVatRates* rates) { Deliver(&VexloServer::m_fprnRates, nullptr, rates); }

// ---- the device thread

bool VexloServer::LibraryIdle(int code) const {
    // Codes from kCallEftReadStatus upward go to the payment-terminal library, and lower codes go
    // to the printer library.
    return code >= kCallEftReadStatus ? m_exports.EftIsDone() == 1 : m_exports.FPrnIsDone() == 1;
}

int VexloServer::OnDeviceCall(const DeviceCall& call) {
    const int code = call.code;
    const std::string_view line = ExecutorLine(code);
    if (line.empty()) return 0;
    Log(line);
    // A running job may still read the buffers of its call, and the export would refuse a second job
    // anyway: the buffers stay as they are and the call fails.
    if (!LibraryIdle(code)) return 0;
    // The library is idle, so every callback of its earlier jobs has come: what arrives in this
    // library's slot from now on belongs to this job, never to a read whose caller gave up before its
    // job ran. The other library's late callbacks land in its own slots.
    if (code == kCallReadStatus || code == kCallEftReadStatus || code == kCallReadVat) {
        CallbackSlot& slot = SlotOf(code);
        std::lock_guard lock(m_callbackMutex);
        slot.done = false;
        slot.came.Clear();
    }
    const InExport inside(m_inExport, ExportName(code));
    ExecutorBuffers& b = *m_buffers;
    FPrnConfig& config = b.config[code];
    // The caller's config is copied into the per-code slot and its progress pointer replaced, so
    // the library is handed only ProgressFun.
    config = call.config;
    config.pfnProgress = &ProgressFun;
    // Clamped to 0..kMaxDeviceLines, so the memcpy never reads past call.lines. A count of -3
    // sends 0 lines, and kMaxDeviceLines+5 sends kMaxDeviceLines.
    const int lineCount = std::min(std::max(call.lineCount, 0), kMaxDeviceLines);
    const auto copyLines = [&](FPrnItem* to) {
        std::memcpy(to, call.lines, sizeof(FPrnItem) * static_cast<std::size_t>(lineCount));
    };
    switch (code) {
        case kCallOpenBill:
            copyLines(b.openBillLines);
            b.openBillHeader = call.header;
            return m_exports.FPrnOpenBill(&config, b.openBillLines, lineCount, &b.openBillHeader);
        case kCallEndBill:
            b.endBillTotals = call.totals;
            b.endBillFooter = call.footer;
            return m_exports.FPrnEndBill(&config, &b.endBillTotals, &b.endBillFooter);
        case kCallCancelBill: return m_exports.FPrnCancelBill(&config);
        case kCallOpenDrawer: return m_exports.FPrnOpenDrawer(&config);
        // A single item travels in the first line of the call.
        case kCallPrintItem: b.printItem = call.lines[0]; return m_exports.FPrnPrintItem(&config, &b.printItem);
        case kCallPrintBill:
            copyLines(b.printBillLines);
            b.printBillHeader = call.header;
            b.printBillTotals = call.totals;
            b.printBillFooter = call.footer;
            return m_exports.FPrnPrintBill(&config, b.printBillLines, lineCount, &b.printBillHeader, &b.printBillTotals,
                                           &b.printBillFooter);
        // The read exports take a callback. Their data arrives later in the slot, not in the
        // return value.
        case kCallReadStatus: return m_exports.FPrnReadStatus(&config, &OnFPrnStatusRead);
        case kCallReport: b.report = call.report; return m_exports.FPrnReport(&config, &b.report);
        case kCallCheckPlu:
            b.plu = call.plu;
            // One entry is all there is: the count never asks for more.
            return m_exports.FPrnCheckPLU(&config, &b.plu, std::min(std::max(call.pluCount, 0), 1));
        case kCallPrintNoFisc: b.noFisc = call.noFisc; return m_exports.FPrnPrintNoFisc(&config, &b.noFisc);
        // The operation goes by value, so no buffer is kept for it.
        case kCallToDo: return m_exports.FPrnToDo(&config, call.operation);
        case kCallPgm: b.pgm = call.pgm; return m_exports.FPrnPgm(&config, call.operation, &b.pgm);
        case kCallReadVat: return m_exports.FPrnReadVAT(&config, &OnVatRead);
        case kCallEftReadStatus: return m_exports.EftReadStatus(&config, &OnEftStatusRead);
        case kCallEftReport: b.eftReport = call.report; return m_exports.EftReport(&config, &b.eftReport);
        case kCallEftTransaction:
            b.eftTransaction = call.noFisc;
            return m_exports.EftDoTransaction(&config, &b.eftTransaction);
        default: return 0;
    }
}

// ---- helpers of the procedures

void VexloServer::CountReceiptCall() {
    // The activity log is cleared when the counter reaches 5, 10, 15 and so on: every fifth open
    // or print of a receipt.
    if (m_lock.CountReceiptCall() % 5 == 0) m_log.Clear();
}

void VexloServer::RefuseA() {
    Log(kOtherStarted);
    Log(kReceiptRefused);
}

bool VexloServer::TakeReceiptLock() {
    // A guard that cannot be obtained counts as another station holding the receipt, so the call
    // is refused with those log texts.
    ReceiptLock::Guard guard(m_lock);
    if (!guard) {
        RefuseA();
        return false;
    }
    guard.Take();
    return true;
}

void VexloServer::CopyLines(DeviceCall& call, std::span<const FPrnItem> lines) {
    // Lines beyond kMaxDeviceLines are dropped, and lineCount records how many were copied.
    const std::size_t count = std::min<std::size_t>(lines.size(), kMaxDeviceLines);
    if (count) std::memcpy(call.lines, lines.data(), sizeof(FPrnItem) * count);
    call.lineCount = static_cast<int>(count);
}

void VexloServer::RefuseB(int limitSeconds) {
    Log(kOtherHasOpen);
    Log(kReceiptRefused);
    Log(kUnlockWhen);
    const long long left = m_lock.Remaining(limitSeconds);
    char number[32];
    // %02lld pads to two digits, so 7 seconds prints as "07". The singular word form is chosen
    // only for exactly 1.
    std::snprintf(number, sizeof number, "%02lld", left);
    Log(std::string(kUnlockAfter.view()) + " " + number + " " + (left == 1 ? "sekundy" : "sekund") + ".\n");
}

void VexloServer::RefuseC(std::string_view refusal) {
    Log(kOtherHasOpen);
    Log(refusal);
}

// PostDeviceCall lets fill write the call and returns OnDeviceCall's result. Any result other than
// 1, and any exception, including one from a closed mailbox, becomes 0.
int VexloServer::DeviceProcedure(int code, const FPrnConfig& config, const std::function<void(DeviceCall&)>& fill) {
    try {
        const int result = m_mailbox.PostDeviceCall(code, [&](DeviceCall& call) {
            call.config = config;
            call.config.pfnProgress = &ProgressFun;
            if (fill) fill(call);
        });
        return result == 1 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int VexloServer::ReadProcedure(int code, const FPrnConfig& config, FPrnStatus* status, FPrnVatRates& rates) {
    // One read at a time: a second read of the same slot could otherwise reset it while the first
    // still waits.
    std::lock_guard read(m_readMutex);
    CallbackSlot& slot = SlotOf(code);
    {
        std::lock_guard lock(m_callbackMutex);
        slot.done = false;
        slot.came.Clear();
    }
    // The records are zeroed before the call, so a failed read or one without a callback hands
    // back zeros.
    if (status) std::memset(status, 0, sizeof(FPrnStatus));
    std::memset(&rates, 0, sizeof(FPrnVatRates));
    if (DeviceProcedure(code, config, nullptr) != 1) return 0;
    // A callback that does not come leaves the records zeroed: never data of an earlier read.
    WaitOnClock(slot.came, kCallbackWaitMs, [&] { return slot.done.load() || m_closing.load(); });
    if (slot.done.load()) {
        std::lock_guard lock(m_callbackMutex);
        if (status) std::memcpy(status, &slot.status, sizeof(FPrnStatus));
        std::memcpy(&rates, &slot.rates, sizeof(FPrnVatRates));
    }
    return 1;
}

// The library's text pointer is turned into a string under the mutex of that text, so two copies
// of the same text cannot overlap. Null becomes an empty string.
std::string VexloServer::CopyText(std::mutex& mutex, const std::function<const char*()>& text) {
    std::lock_guard lock(mutex);
    const char* t = text();
    return t ? std::string(t) : std::string();
}

std::string VexloServer::AnnouncedAt() const { return LocalTimeText(m_lastCall.load()); }

// ---- direct procedures

void VexloServer::R_Announce(const remote::RNorratCaller&, std::string_view module) {
    // The module text is logged as it came. ConsoleText makes it harmless on the console.
    Log(std::string("Wywołanie z modułu "_w1250.view()) + std::string(module) + "\n");
    const std::time_t now = std::time(nullptr);
    // Stored for AnnouncedAt, which stamps the error-message logs with the last announcement's
    // time.
    m_lastCall = now;
    const std::string status = std::string("Zdalne wywołanie o godz."_w1250.view()) + LocalTimeText(now);
    m_log.SetStatus(status);
    Log(status);
    // A module text that does not contain kCompatibleVersion is logged as an incompatible version,
    // and the call still goes through.
    if (module.find(kCompatibleVersion) == std::string_view::npos) {
        Log("Wywołanie z niezgodonej wersji programu."_w1250);
        Log(std::string("Wersja zgodna - ") + kCompatibleVersion + "\n");
    }
}

void VexloServer::R_StopServer(const remote::RNorratCaller& caller) {
    Log(std::string("Zdalne zatrzymanie serwera przez "_w1250.view()) + (caller.user.empty() ? "?" : caller.user));
    // Without SetStopServer having been called, the stop is only logged.
    if (m_stopServer) m_stopServer();
}

int VexloServer::R_FPrnIsDone(const remote::RNorratCaller&, const FPrnConfig&) {
    Log("?");
    return m_exports.FPrnIsDone();
}

int VexloServer::R_FPrnBreakJob(const remote::RNorratCaller&, const FPrnConfig&) {
    Log("!");
    return m_exports.FPrnBreakJob();
}

int VexloServer::R_FPrnError(const remote::RNorratCaller&) {
    Log("=>\n");
    const int code = m_exports.FPrnError();
    // An error code of 0 returns at once. A nonzero code releases a held receipt lock, so a
    // receipt that failed does not keep other stations locked out.
    if (code == 0) return 0;
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(code));
    if (m_lock.Locked()) {
        ReceiptLock::Guard guard(m_lock);
        if (guard) {
            guard.Release();
            Log("Reset flagi FPrnOpenBill");
        }
    }
    Log(std::string("=>(") + text + ")\n");
    return code;
}

std::optional<std::string> VexloServer::R_FPrnErrMsg(const remote::RNorratCaller&) {
    Log("?<FPrn");
    std::string text = CopyText(m_fprnTextMutex, [this] { return m_exports.FPrnErrMsg(); });
    Log(text + "> godz." + AnnouncedAt());
    return text;
}

int VexloServer::R_EftIsDone(const remote::RNorratCaller&, const FPrnConfig&) {
    Log("?");
    return m_exports.EftIsDone();
}

int VexloServer::R_EftBreakJob(const remote::RNorratCaller&, const FPrnConfig&) {
    Log("!");
    return m_exports.EftBreakJob();
}

int VexloServer::R_EftError(const remote::RNorratCaller&) {
    Log("=>\n");
    return m_exports.EftError();
}

std::optional<std::string> VexloServer::R_EftErrMsg(const remote::RNorratCaller&) {
    Log("?<Eft");
    std::string text = CopyText(m_eftTextMutex, [this] { return m_exports.EftErrMsg(); });
    Log(text + "> godz." + AnnouncedAt());
    return text;
}

std::optional<std::string> VexloServer::R_EftGetTransactionResponse(const remote::RNorratCaller&, int index) {
    Log("?<EFT");
    std::string text =
        CopyText(m_eftResponseMutex, [this, index] { return m_exports.EftGetTransactionResponse(index); });
    Log(text + "> godz." + AnnouncedAt());
    return text;
}

// ---- receipt procedures

int VexloServer::R_FPrnOpenBill(const remote::RNorratCaller& caller, const FPrnConfig& config,
                                std::span<const FPrnItem> lines, const FPrnBillHeader& header) {
    try {
        CountReceiptCall();
        // No lock: the receipt lock is taken and the bill opened. A lock younger than
        // kOpenBillLimitSeconds: the call is refused and the time left is logged. An older lock is
        // handled below.
        if (m_lock.Locked()) {
            if (m_lock.Age() < kOpenBillLimitSeconds) {
                RefuseB(kOpenBillLimitSeconds);
                return 0;
            }
            // The receipt was left open too long: the printer is taken back, the stale receipt
            // cancelled when no job runs, and this call still fails; the next one finds the printer free.
            {
                ReceiptLock::Guard guard(m_lock);
                if (!guard) return 0;
                guard.Release();
            }
            Log(kOtherHasOpen);
            // The stale receipt is cancelled only when the printer is idle. After one second, an
            // idle printer is logged as unlocked, and a busy one logs the refusal texts.
            if (R_FPrnIsDone(caller, config) == 1) {
                R_FPrnCancelBill(caller, config);
                platform::CurrentClock().SleepMs(1000);
                if (R_FPrnIsDone(caller, config) == 1) Log(kAutoUnlocked);
                else RefuseA();
            }
            return 0;
        }
        if (!TakeReceiptLock()) return 0;
        Log("Rozpoczęcie drukowanie paragonu i pozycji."_w1250);
        const int result = DeviceProcedure(kCallOpenBill, config, [&](DeviceCall& call) {
            CopyLines(call, lines);
            call.header = header;
        });
        // A failed open releases the lock, so the next open is not refused for a receipt that
        // never started.
        if (result != 1) {
            ReceiptLock::Guard guard(m_lock);
            if (guard) guard.Release();
        }
        return result;
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnPrintBill(const remote::RNorratCaller&, const FPrnConfig& config,
                                 std::span<const FPrnItem> lines, const FPrnBillHeader& header,
                                 const FPrnBillTotals& totals, const FPrnBillFooter& footer) {
    try {
        CountReceiptCall();
        // Only a lock younger than kPrintBillLimitSeconds refuses here. Whether an older one can
        // be taken is left to TakeReceiptLock.
        if (m_lock.Locked() && m_lock.Age() < kPrintBillLimitSeconds) {
            RefuseB(kPrintBillLimitSeconds);
            return 0;
        }
        if (!TakeReceiptLock()) return 0;
        Log("Wydruk paragonu."_w1250);
        const int result = DeviceProcedure(kCallPrintBill, config, [&](DeviceCall& call) {
            CopyLines(call, lines);
            call.header = header;
            call.totals = totals;
            call.footer = footer;
        });
        // A printed bill completes the lock and a failed one releases it, so no lock stays behind
        // either way.
        ReceiptLock::Guard guard(m_lock);
        if (guard) {
            if (result == 1) guard.Complete();
            else guard.Release();
        }
        return result;
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnEndBill(const remote::RNorratCaller&, const FPrnConfig& config, const FPrnBillTotals& totals,
                               const FPrnBillFooter& footer) {
    try {
        // Ending a bill needs an open receipt and has no age check.
        if (!m_lock.Open()) {
            Log(kEndRefused);
            return 0;
        }
        Log("Zakończenie drukowanie paragonu.\n"_w1250);
        const int result = DeviceProcedure(kCallEndBill, config, [&](DeviceCall& call) {
            call.totals = totals;
            call.footer = footer;
        });
        ReceiptLock::Guard guard(m_lock);
        if (guard) {
            if (result == 1) guard.Complete();
            else guard.Release();
        }
        return result;
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnCancelBill(const remote::RNorratCaller&, const FPrnConfig& config) {
    try {
        {
            ReceiptLock::Guard guard(m_lock);
            if (guard) guard.Release();
        }
        Log("Przerwanie drukowanie paragonu.\n"_w1250);
        return DeviceProcedure(kCallCancelBill, config, nullptr);
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnPrintItem(const remote::RNorratCaller&, const FPrnConfig& config, const FPrnItem& item) {
    try {
        Log("Drukowanie pozycji paragonu.\n"_w1250);
        const int result = DeviceProcedure(kCallPrintItem, config, [&](DeviceCall& call) { call.lines[0] = item; });
        // The lock is refreshed while a receipt is open, whatever the item's result was.
        if (m_lock.Open()) {
            ReceiptLock::Guard guard(m_lock);
            if (guard) guard.Refresh();
        }
        return result;
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnReadStatus(const remote::RNorratCaller&, const FPrnConfig& config, FPrnStatus& status,
                                  FPrnVatRates& rates) {
    try {
        // A young lock refuses the read. An older lock is released and the read goes ahead.
        if (m_lock.Locked()) {
            if (m_lock.Age() < kPrintBillLimitSeconds) {
                RefuseB(kPrintBillLimitSeconds);
                return 0;
            }
            ReceiptLock::Guard guard(m_lock);
            if (guard) guard.Release();
        }
        Log("Odczyt statusu \n");
        return ReadProcedure(kCallReadStatus, config, &status, rates);
    } catch (...) {
        return 0;
    }
}

// ---- procedures refused while a receipt is open

int VexloServer::R_FPrnOpenDrawer(const remote::RNorratCaller&, const FPrnConfig& config) {
    try {
        // The procedures below are refused outright while the lock is held, with no age check and
        // no release.
        if (m_lock.Locked()) {
            RefuseC("Żądanie otwarcia szuflady zostało odrzucone.\n"_w1250);
            return 0;
        }
        Log("Polecenie otwarcia szuflady.\n");
        return DeviceProcedure(kCallOpenDrawer, config, nullptr);
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnReport(const remote::RNorratCaller&, const FPrnConfig& config,
                              const FPrnReportRequest& request) {
    try {
        if (m_lock.Locked()) {
            RefuseC("Żądanie wydrukowania raportu zostało odrzucone.\n"_w1250);
            return 0;
        }
        Log("Wydruk raportu\n");
        return DeviceProcedure(kCallReport, config, [&](DeviceCall& call) { call.report = request; });
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnCheckPLU(const remote::RNorratCaller&, const FPrnConfig& config, const FPrnPlu& entry,
                                int count) {
    try {
        if (m_lock.Locked()) {
            RefuseC("Żądanie wykonania kontroli bazy towarowej zostało odrzucone.\n"_w1250);
            return 0;
        }
        Log("Kontrola bazy towarowej\n");
        return DeviceProcedure(kCallCheckPlu, config, [&](DeviceCall& call) {
            call.plu = entry;
            // The count is passed as given, and OnDeviceCall clamps it to 0 or 1.
            call.pluCount = count;
        });
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnPrintNoFisc(const remote::RNorratCaller&, const FPrnConfig& config,
                                   const FPrnNoFiscRequest& request) {
    try {
        if (m_lock.Locked()) {
            RefuseC("Żądanie wydruku niefiskalnego zostało odrzucone.\n"_w1250);
            return 0;
        }
        Log("Wydruk niefiskalny\n");
        return DeviceProcedure(kCallPrintNoFisc, config, [&](DeviceCall& call) { call.noFisc = request; });
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnToDo(const remote::RNorratCaller&, const FPrnConfig& config, int operation) {
    try {
        if (m_lock.Locked()) {
            RefuseC("Żądanie wykonania operacji zostało odrzucone.\n"_w1250);
            return 0;
        }
        Log("Polecenie wykonania operacji\n");
        return DeviceProcedure(kCallToDo, config, [&](DeviceCall& call) { call.operation = operation; });
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnPgm(const remote::RNorratCaller&, const FPrnConfig& config, int operation,
                           const FPrnPgmData& data) {
    try {
        if (m_lock.Locked()) {
            RefuseC("Żądanie wykonania programowania zostało odrzucone.\n"_w1250);
            return 0;
        }
        Log("Polecenie programowania.\n");
        return DeviceProcedure(kCallPgm, config, [&](DeviceCall& call) {
            call.operation = operation;
            call.pgm = data;
        });
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_FPrnReadVAT(const remote::RNorratCaller&, const FPrnConfig& config, FPrnVatRates& rates) {
    try {
        if (m_lock.Locked()) {
            RefuseC("Żądanie odczytu stawek VAT zostało odrzucone.\n"_w1250);
            return 0;
        }
        Log("Odczyt stawek VAT\n");
        return ReadProcedure(kCallReadVat, config, nullptr, rates);
    } catch (...) {
        return 0;
    }
}

// ---- payment-terminal procedures (the receipt lock does not apply)

int VexloServer::R_EftDoTransaction(const remote::RNorratCaller&, const FPrnConfig& config,
                                    const FPrnNoFiscRequest& request) {
    try {
        // The payment-terminal procedures never check or change the receipt lock.
        Log("Terminal płatniczy\n"_w1250);
        return DeviceProcedure(kCallEftTransaction, config, [&](DeviceCall& call) { call.noFisc = request; });
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_EftReport(const remote::RNorratCaller&, const FPrnConfig& config, const FPrnReportRequest& request) {
    try {
        Log("Wydruk raportu\n");
        return DeviceProcedure(kCallEftReport, config, [&](DeviceCall& call) { call.report = request; });
    } catch (...) {
        return 0;
    }
}

int VexloServer::R_EftReadStatus(const remote::RNorratCaller&, const FPrnConfig& config, FPrnStatus& status,
                                 FPrnVatRates& rates) {
    try {
        Log("Odczyt statusu \n");
        // Goes through ReadProcedure like the printer's read, so it shares m_readMutex with it but
        // uses the terminal's own slot.
        return ReadProcedure(kCallEftReadStatus, config, &status, rates);
    } catch (...) {
        return 0;
    }
}

}  // namespace dl::vexlo
