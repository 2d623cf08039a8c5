// The hand-over of one device call from an RPC call thread to the device thread. A remote procedure
// takes the mailbox (one device call at a time), writes the call's code, configuration, records and
// numbers into it and posts the call; the device thread runs the call's executor and stores its
// result with the number of the call. The procedure waits for that result at most kWaitMs; when the
// time runs out it returns 0 and leaves the call to the device thread, which frees the mailbox once it
// has finished and drops the late result. Waits block in poll on the clock in use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "fprn_records.h"
#include "platform/event.h"

namespace dl::vexlo {

class DeviceThread;

// The codes of the device calls and the exports they start.
enum DeviceCallCode {
    kCallOpenBill = 1,        // FPrnOpenBill
    kCallEndBill = 2,         // FPrnEndBill
    kCallCancelBill = 3,      // FPrnCancelBill
    kCallOpenDrawer = 4,      // FPrnOpenDrawer
    kCallPrintItem = 5,       // FPrnPrintItem
    kCallPrintBill = 6,       // FPrnPrintBill
    kCallReadStatus = 7,      // FPrnReadStatus
    kCallReport = 8,          // FPrnReport
    kCallCheckPlu = 9,        // FPrnCheckPLU
    kCallPrintNoFisc = 10,    // FPrnPrintNoFisc
    kCallToDo = 11,           // FPrnToDo
    kCallPgm = 12,            // FPrnPgm
    kCallReadVat = 13,        // FPrnReadVAT
    kCallEftReadStatus = 14,  // EftReadStatus
    kCallEftReport = 15,      // EftReport
    kCallEftTransaction = 16  // EftDoTransaction
};

// The most lines one receipt call hands over.
inline constexpr int kMaxDeviceLines = 250;

// What one device call hands over; each record is the mailbox's own copy.
struct DeviceCall {
    int code = 0;
    FPrnConfig config{};  // its callback slot already holds the server's progress function
    FPrnReportRequest report{};
    FPrnNoFiscRequest noFisc{};
    FPrnPgmData pgm{};
    FPrnPlu plu{};
    FPrnItem lines[kMaxDeviceLines]{};  // the receipt's lines, or the one line of FPrnPrintItem
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    FPrnBillFooter footer{};
    int operation = 0;  // FPrnToDo, FPrnPgm
    int pluCount = 0;   // FPrnCheckPLU
    int lineCount = 0;  // FPrnOpenBill, FPrnPrintBill
};

// Waits until ready() holds or timeoutMs has passed on the clock in use, blocked in poll on the
// event between two looks (the event is set whenever ready() may have become true). The final
// answer of ready().
bool WaitOnClock(platform::WakeEvent& event, long timeoutMs, const std::function<bool()>& ready);

class DeviceCallMailbox {
public:
    // Runs on the device thread for every call and returns the export's result.
    using Executor = std::function<int(const DeviceCall& call)>;

    // About as long as the device thread is given to finish a call (and a procedure waits for the
    // mailbox to become free).
    static constexpr long kWaitMs = 10200;

    DeviceCallMailbox(DeviceThread& thread, Executor executor);
    ~DeviceCallMailbox();
    DeviceCallMailbox(const DeviceCallMailbox&) = delete;
    DeviceCallMailbox& operator=(const DeviceCallMailbox&) = delete;

    // Takes the mailbox, lets fill write the call into it, posts the call with the code and waits for
    // its result. 0 when the mailbox did not become free or the call did not finish in time.
    int PostDeviceCall(int code, const std::function<void(DeviceCall& call)>& fill);
    // At the program's end: every procedure waiting for the mailbox or for its call's result gives
    // up at once with 0, and no call is posted any more. A call already posted still runs.
    void Close();

private:
    void Execute();
    void Free();  // under m_mutex

    DeviceThread& m_thread;
    Executor m_executor;
    std::unique_ptr<DeviceCall> m_call;  // allocated once

    std::mutex m_mutex;
    bool m_taken = false;      // a procedure holds the mailbox, or the device thread a call it gave up on
    bool m_busy = false;       // posted and not finished
    bool m_abandoned = false;  // its procedure stopped waiting
    bool m_closed = false;
    int m_callNumber = 0;
    int m_resultCall = 0;  // the call the result belongs to
    int m_result = 0;
    platform::WakeEvent m_free;      // set while the mailbox is free
    platform::WakeEvent m_finished;  // set when the call in the mailbox has finished
};

}  // namespace dl::vexlo
