// A printer and payment-terminal service for tests of the server: the library exports the server
// calls, answered from a script. Job exports return the scripted result at once and deliver the
// status and rate callbacks on the calling thread (or never); every call is recorded with its thread.
// An export can be held until the test releases it, as a job export that blocks the device thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/vexlo/device_libraries.h"

namespace vexlo_test {

struct FakeDevice {
    struct Call {
        std::string name;
        std::thread::id thread;
    };

    std::mutex mutex;
    std::vector<Call> calls;
    int result = 1;                 // what the job exports return
    std::deque<int> results;        // returned first, one per job export, before result
    std::deque<int> isDoneAnswers;  // FPrnIsDone answers first these, then isDone
    std::atomic<int> isDone{1};
    int eftIsDone = 1;
    int error = 0;
    std::string errMsg = "OK";
    std::string eftErrMsg = "EFT OK";
    std::string eftResponses[4] = {"R0", "R1", "R2", "R3"};
    bool callBack = true;     // the status and rate callbacks come
    bool eftCallBack = true;  // and EftReadStatus's callback too
    // The status reads keep their callback instead of calling it, as a job whose answer is late.
    bool keepStatusCallbacks = false;
    FPrnStatusFn keptFPrnStatus = nullptr;
    FPrnStatusFn keptEftStatus = nullptr;
    // Runs inside every export that Job answers, with the export's name, before its answer.
    std::function<void(const std::string&)> duringJob;
    FPrnStatus status{};
    FPrnVatRates statusRates{};
    FPrnVatRates vatRates{};
    // What the last job export was given.
    FPrnConfig config{};
    int lineCount = -1;
    std::vector<FPrnItem> lines;
    const FPrnItem* item = nullptr;
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    FPrnBillFooter footer{};
    FPrnNoFiscRequest noFisc{};
    FPrnReportRequest report{};
    FPrnPgmData pgm{};
    FPrnPlu plu{};
    int pluCount = -1;
    int operation = -1;

    // Holding: the next job export (of that name, when one is given) waits until Release.
    bool holdNext = false;
    std::string holdName;
    std::atomic<bool> held{false};
    std::condition_variable gate;
    bool released = false;
    // Set by a test while the device thread is known to deliver nothing (an export is held).
    std::atomic<bool> stalled{false};

    void HoldNext(std::string name = {}) {
        std::lock_guard lock(mutex);
        holdNext = true;
        holdName = std::move(name);
        released = false;
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        gate.notify_all();
    }
    std::vector<std::string> CallNames() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const Call& c : calls) names.push_back(c.name);
        return names;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
    // A copy of a field the device thread writes, taken under the lock: Get(&FakeDevice::noFisc).
    template <class T>
    T Get(T FakeDevice::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

inline FakeDevice* g_fake = nullptr;

inline void Record(const char* name) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->calls.push_back({name, std::this_thread::get_id()});
}

inline int Job(const char* name, const FPrnConfig* config) {
    FakeDevice& f = *g_fake;
    Record(name);
    std::function<void(const std::string&)> during;
    {
        std::lock_guard lock(f.mutex);
        during = f.duringJob;
    }
    if (during) during(name);
    std::unique_lock lock(f.mutex);
    if (config) f.config = *config;
    if (f.holdNext && (f.holdName.empty() || f.holdName == name)) {
        f.holdNext = false;
        f.held = true;
        f.gate.wait(lock, [&] { return f.released; });
        f.held = false;
    }
    if (!f.results.empty()) {
        const int r = f.results.front();
        f.results.pop_front();
        return r;
    }
    return f.result;
}

inline int FakeFPrnCreate(FPrnWindow) { return Job("FPrnCreate", nullptr); }
inline int FakeFPrnDelete() { return Job("FPrnDelete", nullptr); }
inline int FakeOpenBill(const FPrnConfig* c, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->lineCount = count;
        g_fake->lines.assign(lines, lines + (count > 0 ? count : 0));
        g_fake->header = *header;
    }
    return Job("FPrnOpenBill", c);
}
inline int FakeEndBill(const FPrnConfig* c, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->totals = *totals;
        g_fake->footer = *footer;
    }
    return Job("FPrnEndBill", c);
}
inline int FakeCancelBill(const FPrnConfig* c) { return Job("FPrnCancelBill", c); }
inline int FakeOpenDrawer(const FPrnConfig* c) { return Job("FPrnOpenDrawer", c); }
inline int FakePrintItem(const FPrnConfig* c, const FPrnItem* item) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->item = item;
        g_fake->lines.assign(item, item + 1);
    }
    return Job("FPrnPrintItem", c);
}
inline int FakePrintBill(const FPrnConfig* c, const FPrnItem* lines, int count, const FPrnBillHeader* header,
                         const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->lineCount = count;
        g_fake->lines.assign(lines, lines + (count > 0 ? count : 0));
        g_fake->header = *header;
        g_fake->totals = *totals;
        g_fake->footer = *footer;
    }
    return Job("FPrnPrintBill", c);
}
inline void DeliverStatus(FPrnStatusFn callback, bool terminal = false) {
    FPrnStatus status;
    FPrnVatRates rates;
    {
        std::lock_guard lock(g_fake->mutex);
        if (!g_fake->callBack || (terminal && !g_fake->eftCallBack)) return;
        status = g_fake->status;
        rates = g_fake->statusRates;
    }
    callback(&status, &rates);
}
// Keeps the callback in slot when the status reads keep theirs.
inline bool KeepStatusCallback(FPrnStatusFn callback, FPrnStatusFn FakeDevice::*slot) {
    std::lock_guard lock(g_fake->mutex);
    if (!g_fake->keepStatusCallbacks) return false;
    g_fake->*slot = callback;
    return true;
}
inline int FakeReadStatus(const FPrnConfig* c, FPrnStatusFn callback) {
    const int r = Job("FPrnReadStatus", c);
    if (r == 1 && !KeepStatusCallback(callback, &FakeDevice::keptFPrnStatus)) DeliverStatus(callback);
    return r;
}
inline int FakeReadVat(const FPrnConfig* c, FPrnVatFn callback) {
    const int r = Job("FPrnReadVAT", c);
    FPrnVatRates rates;
    {
        std::lock_guard lock(g_fake->mutex);
        if (r != 1 || !g_fake->callBack) return r;
        rates = g_fake->vatRates;
    }
    callback(&rates);
    return r;
}
inline int FakeReport(const FPrnConfig* c, const FPrnReportRequest* request) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->report = *request;
    }
    return Job("FPrnReport", c);
}
inline int FakeCheckPlu(const FPrnConfig* c, FPrnPlu* entries, int count) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->plu = entries[0];
        g_fake->pluCount = count;
    }
    return Job("FPrnCheckPLU", c);
}
inline int FakePrintNoFisc(const FPrnConfig* c, const FPrnNoFiscRequest* request) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->noFisc = *request;
    }
    return Job("FPrnPrintNoFisc", c);
}
inline int FakeToDo(const FPrnConfig* c, int n) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->operation = n;
    }
    return Job("FPrnToDo", c);
}
inline int FakePgm(const FPrnConfig* c, int n, const FPrnPgmData* data) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->operation = n;
        g_fake->pgm = *data;
    }
    return Job("FPrnPgm", c);
}
inline int FakeIsDone() {
    std::lock_guard lock(g_fake->mutex);
    if (!g_fake->isDoneAnswers.empty()) {
        const int answer = g_fake->isDoneAnswers.front();
        g_fake->isDoneAnswers.pop_front();
        return answer;
    }
    return g_fake->isDone;
}
inline int FakeBreakJob() {
    Record("FPrnBreakJob");
    return 1;
}
inline int FakeError() {
    Record("FPrnError");
    std::lock_guard lock(g_fake->mutex);
    return g_fake->error;
}
// The text lives in a buffer that the next call overwrites, as the library's does.
inline const char* FakeErrMsg() {
    static char buffer[256];
    Record("FPrnErrMsg");
    std::lock_guard lock(g_fake->mutex);
    std::snprintf(buffer, sizeof buffer, "%s", g_fake->errMsg.c_str());
    return buffer;
}

inline int FakeEftCreate(EftWindow) { return Job("EftCreate", nullptr); }
inline int FakeEftDelete() { return Job("EftDelete", nullptr); }
inline int FakeEftReadStatus(const FPrnConfig* c, FPrnStatusFn callback) {
    const int r = Job("EftReadStatus", c);
    if (r == 1 && !KeepStatusCallback(callback, &FakeDevice::keptEftStatus)) DeliverStatus(callback, true);
    return r;
}
inline int FakeEftReport(const FPrnConfig* c, const FPrnReportRequest* request) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->report = *request;
    }
    return Job("EftReport", c);
}
inline int FakeEftDoTransaction(const FPrnConfig* c, const FPrnNoFiscRequest* request) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->noFisc = *request;
    }
    return Job("EftDoTransaction", c);
}
inline const char* FakeEftResponse(int index) {
    static char buffer[256];
    std::lock_guard lock(g_fake->mutex);
    std::snprintf(buffer, sizeof buffer, "%s", g_fake->eftResponses[index >= 0 && index < 4 ? index : 0].c_str());
    return buffer;
}
inline int FakeEftIsDone() {
    std::lock_guard lock(g_fake->mutex);
    return g_fake->eftIsDone;
}
inline int FakeEftBreakJob() {
    Record("EftBreakJob");
    return 0;
}
inline int FakeEftError() {
    std::lock_guard lock(g_fake->mutex);
    return g_fake->error;
}
inline const char* FakeEftErrMsg() {
    static char buffer[256];
    std::lock_guard lock(g_fake->mutex);
    std::snprintf(buffer, sizeof buffer, "%s", g_fake->eftErrMsg.c_str());
    return buffer;
}

inline dl::vexlo::DeviceExports FakeExports() {
    dl::vexlo::DeviceExports e;
    e.FPrnCreate = &FakeFPrnCreate;
    e.FPrnDelete = &FakeFPrnDelete;
    e.FPrnOpenBill = &FakeOpenBill;
    e.FPrnEndBill = &FakeEndBill;
    e.FPrnCancelBill = &FakeCancelBill;
    e.FPrnOpenDrawer = &FakeOpenDrawer;
    e.FPrnPrintItem = &FakePrintItem;
    e.FPrnPrintBill = &FakePrintBill;
    e.FPrnReadStatus = &FakeReadStatus;
    e.FPrnReport = &FakeReport;
    e.FPrnCheckPLU = &FakeCheckPlu;
    e.FPrnPrintNoFisc = &FakePrintNoFisc;
    e.FPrnToDo = &FakeToDo;
    e.FPrnPgm = &FakePgm;
    e.FPrnReadVAT = &FakeReadVat;
    e.FPrnIsDone = &FakeIsDone;
    e.FPrnBreakJob = &FakeBreakJob;
    e.FPrnError = &FakeError;
    e.FPrnErrMsg = &FakeErrMsg;
    e.EftCreate = &FakeEftCreate;
    e.EftDelete = &FakeEftDelete;
    e.EftReadStatus = &FakeEftReadStatus;
    e.EftReport = &FakeEftReport;
    e.EftDoTransaction = &FakeEftDoTransaction;
    e.EftGetTransactionResponse = &FakeEftResponse;
    e.EftIsDone = &FakeEftIsDone;
    e.EftBreakJob = &FakeEftBreakJob;
    e.EftError = &FakeEftError;
    e.EftErrMsg = &FakeEftErrMsg;
    return e;
}

}  // namespace vexlo_test
