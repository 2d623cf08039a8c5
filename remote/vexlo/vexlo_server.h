// The server side of the R_Norrat procedures: the receipt lock, the device-call mailbox with the
// device thread behind it, the status and rate callbacks and the activity log.
//
// Calls that start a device job travel through the mailbox to the device thread, which runs every job
// export; the status queries (is the job done, error code and texts, break) are answered on the
// calling RPC thread straight from the libraries. Every step is written to the activity log.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/event.h"
#include "remote/rnorrat/rnorrat_handler.h"
#include "remote/vexlo/activity_log.h"
#include "remote/vexlo/device_call_mailbox.h"
#include "remote/vexlo/device_libraries.h"
#include "remote/vexlo/device_thread.h"
#include "remote/vexlo/receipt_lock.h"

namespace dl::vexlo {

class VexloServer final : public remote::RNorratHandler {
public:
    // How long a procedure waits for the status or rate callback of the job it started.
    static constexpr long kCallbackWaitMs = 5200;
    // Ages at which a receipt left open no longer holds the printer.
    static constexpr int kOpenBillLimitSeconds = 120;
    static constexpr int kPrintBillLimitSeconds = 60;
    // The interface version that clients should announce.
    static constexpr const char kCompatibleVersion[] = "R_Norrat v8.60.8";

    // The exports are called through these pointers, which must stay valid while the server lives.
    // One server at a time per process: the libraries' callbacks find it through a process-wide slot.
    VexloServer(const DeviceExports& exports, ActivityLog& log);
    ~VexloServer() override;
    VexloServer(const VexloServer&) = delete;
    VexloServer& operator=(const VexloServer&) = delete;

    // How much longer than a device call still running the end of the program waits for the
    // deletion of the services.
    static constexpr long kDeleteGraceMs = 5000;

    // FPrnCreate and then EftCreate with the window on the device thread; true when both returned 1.
    bool CreateServices(void* window);
    // At the program's end, before the RPC calls in progress are waited for: no more device calls,
    // and every procedure still waiting for one (or for its callback) gives up at once.
    void StopDeviceCalls();
    // At the program's end: StopDeviceCalls, the running jobs broken (FPrnBreakJob, EftBreakJob),
    // then FPrnDelete and EftDelete on the device thread. Waits at most
    // kDeleteGraceMs, plus the mailbox's time for a device call when one was still running. The name
    // of the export the device thread has not come back from, or "" once both deletions returned.
    // After a name the server must not be destroyed: the device thread is still inside a library.
    std::string DeleteServices();
    // The state of a freshly shown window: lock time now, receipt counter 0.
    void InitReceiptLock();
    // The state at every start of the server thread: no receipt open or completed.
    void ClearReceiptFlags();
    // What a remote R_StopServer runs after it has logged its caller.
    void SetStopServer(std::function<void()> stop);

    ReceiptLock& Lock() { return m_lock; }
    // The device thread has nothing queued or running: the result of every call handed to it has
    // been delivered.
    bool DeviceThreadIdle() { return m_thread.Idle(); }

    // The device thread's handler of one call: runs the export of the call's code.
    int OnDeviceCall(const DeviceCall& call);

    // ---- the procedures
    void R_Announce(const remote::RNorratCaller& caller, std::string_view module) override;
    void R_StopServer(const remote::RNorratCaller& caller) override;
    int R_FPrnOpenBill(const remote::RNorratCaller& caller, const FPrnConfig& config, std::span<const FPrnItem> lines,
                       const FPrnBillHeader& header) override;
    int R_FPrnEndBill(const remote::RNorratCaller& caller, const FPrnConfig& config, const FPrnBillTotals& totals,
                      const FPrnBillFooter& footer) override;
    int R_FPrnCancelBill(const remote::RNorratCaller& caller, const FPrnConfig& config) override;
    int R_FPrnOpenDrawer(const remote::RNorratCaller& caller, const FPrnConfig& config) override;
    int R_FPrnIsDone(const remote::RNorratCaller& caller, const FPrnConfig& config) override;
    int R_FPrnBreakJob(const remote::RNorratCaller& caller, const FPrnConfig& config) override;
    int R_FPrnError(const remote::RNorratCaller& caller) override;
    std::optional<std::string> R_FPrnErrMsg(const remote::RNorratCaller& caller) override;
    int R_FPrnReport(const remote::RNorratCaller& caller, const FPrnConfig& config,
                     const FPrnReportRequest& request) override;
    int R_FPrnReadStatus(const remote::RNorratCaller& caller, const FPrnConfig& config, FPrnStatus& status,
                         FPrnVatRates& rates) override;
    int R_FPrnPrintItem(const remote::RNorratCaller& caller, const FPrnConfig& config, const FPrnItem& item) override;
    int R_FPrnPrintBill(const remote::RNorratCaller& caller, const FPrnConfig& config, std::span<const FPrnItem> lines,
                        const FPrnBillHeader& header, const FPrnBillTotals& totals,
                        const FPrnBillFooter& footer) override;
    int R_FPrnCheckPLU(const remote::RNorratCaller& caller, const FPrnConfig& config, const FPrnPlu& entry,
                       int count) override;
    int R_FPrnPrintNoFisc(const remote::RNorratCaller& caller, const FPrnConfig& config,
                          const FPrnNoFiscRequest& request) override;
    int R_FPrnToDo(const remote::RNorratCaller& caller, const FPrnConfig& config, int operation) override;
    int R_FPrnPgm(const remote::RNorratCaller& caller, const FPrnConfig& config, int operation,
                  const FPrnPgmData& data) override;
    int R_FPrnReadVAT(const remote::RNorratCaller& caller, const FPrnConfig& config, FPrnVatRates& rates) override;
    int R_EftDoTransaction(const remote::RNorratCaller& caller, const FPrnConfig& config,
                           const FPrnNoFiscRequest& request) override;
    std::optional<std::string> R_EftGetTransactionResponse(const remote::RNorratCaller& caller, int index) override;
    int R_EftIsDone(const remote::RNorratCaller& caller, const FPrnConfig& config) override;
    int R_EftBreakJob(const remote::RNorratCaller& caller, const FPrnConfig& config) override;
    int R_EftError(const remote::RNorratCaller& caller) override;
    std::optional<std::string> R_EftErrMsg(const remote::RNorratCaller& caller) override;
    int R_EftReport(const remote::RNorratCaller& caller, const FPrnConfig& config,
                    const FPrnReportRequest& request) override;
    int R_EftReadStatus(const remote::RNorratCaller& caller, const FPrnConfig& config, FPrnStatus& status,
                        FPrnVatRates& rates) override;

    // The libraries' callbacks (called on their job threads). Each library has its own status
    // callback: a printer job that outlives its read can never answer the terminal's read, nor the
    // reverse.
    static void ProgressFun(int code, const char* text, int percent, int error);
    static void OnFPrnStatusRead(FPrnStatus* status, FPrnVatRates* rates);
    static void OnEftStatusRead(FPrnStatus* status, FPrnVatRates* rates);
    static void OnVatRead(FPrnVatRates* rates);

private:
    struct ExecutorBuffers;
    // What one kind of callback delivered, and whether it came since its job started.
    struct CallbackSlot {
        FPrnStatus status{};
        FPrnVatRates rates{};
        std::atomic<bool> done{false};
        platform::WakeEvent came;  // one event per slot: a late callback of one kind never wakes a
                                   // wait for another over and over
    };
    // The slot of a read's device-call code.
    CallbackSlot& SlotOf(int code);
    static void Deliver(CallbackSlot VexloServer::*slot, const FPrnStatus* status, const FPrnVatRates* rates);

    void Log(std::string_view text) { m_log.Append(text); }
    // Counts a receipt call and empties the log on every fifth.
    void CountReceiptCall();
    // The refusals: A (another workstation is starting a receipt), B (a receipt is open; the seconds
    // left of limit), C (a receipt is open; the procedure's own line).
    void RefuseA();
    void RefuseB(int limitSeconds);
    // Takes the receipt lock for the caller; false (refusal A logged) when another holds its guard.
    bool TakeReceiptLock();
    // The call's lines, at most as many as the device buffers hold.
    static void CopyLines(DeviceCall& call, std::span<const FPrnItem> lines);
    void RefuseC(std::string_view refusal);
    // Hands a device call to the device thread with a copy of the configuration; 1 when the export
    // returned 1, else 0. Any failure on the way counts as 0.
    int DeviceProcedure(int code, const FPrnConfig& config, const std::function<void(DeviceCall&)>& fill);
    // A device procedure whose job delivers its data through a callback: waits for it and copies it.
    int ReadProcedure(int code, const FPrnConfig& config, FPrnStatus* status, FPrnVatRates& rates);
    // A text export called by one thread at a time and copied before the next call may replace it.
    std::string CopyText(std::mutex& mutex, const std::function<const char*()>& text);
    // "%X" of the time of the last announcement.
    std::string AnnouncedAt() const;
    // Whether the library of a call's export has no job running.
    bool LibraryIdle(int code) const;

    const DeviceExports& m_exports;
    ActivityLog& m_log;
    ReceiptLock m_lock;
    std::function<void()> m_stopServer;
    std::atomic<std::time_t> m_lastCall{0};

    std::mutex m_fprnTextMutex;
    std::mutex m_eftTextMutex;
    std::mutex m_eftResponseMutex;

    // The callbacks' buffers, under m_callbackMutex: FPrnReadStatus's, FPrnReadVAT's and
    // EftReadStatus's.
    std::mutex m_callbackMutex;
    CallbackSlot m_fprnStatus;
    CallbackSlot m_fprnRates;
    CallbackSlot m_eftStatus;
    // One status or rate read at a time, from its post to the copy of its data.
    std::mutex m_readMutex;
    // Set by DeleteServices: the reads waiting for a callback give up.
    std::atomic<bool> m_closing{false};
    // The export the device thread is inside (a literal), null between exports.
    std::atomic<const char*> m_inExport{nullptr};

    std::unique_ptr<ExecutorBuffers> m_buffers;
    DeviceCallMailbox m_mailbox;
    // Last: it ends first, after the calls posted to it, which use everything above.
    DeviceThread m_thread;
};

}  // namespace dl::vexlo
