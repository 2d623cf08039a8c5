// CFrontEnd: the exported job functions of a service library, behind its C exports. It copies each
// request into the job area, allows one job at a time (the busy flag), selects the device object by
// device type code, and starts the job on it. One instance per loaded library, built at load.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/device_registry.h"
#include "core/job_area.h"
#include "core/norrat_app.h"
#include "core/ostrel.h"
#include "core/ostrel_socket.h"
#include "core/unbuilt_device.h"

// Which library the front end serves.
enum class ServiceKind {
    Norrat,  // printers and payment terminals 900..904; default device the Elzab FP-600 driver
    Tendra   // payment terminals 900..905 only; default device the Elavon service
};

class CFrontEnd {
public:
    using Builder = std::function<void(CDeviceRegistry&)>;

    // Builds the library's objects in their fixed order: application object, serial link, socket,
    // then the device singletons through build.
    CFrontEnd(ServiceKind kind, const Builder& build);
    ~CFrontEnd();
    CFrontEnd(const CFrontEnd&) = delete;
    CFrontEnd& operator=(const CFrontEnd&) = delete;

    // Job functions: 1 when a worker runs the job, 0 when it did not start.
    int OpenBill(const FPrnConfig* config, const FPrnItem* lines, int count, const FPrnBillHeader* header);
    int PrintItem(const FPrnConfig* config, const FPrnItem* item);
    int EndBill(const FPrnConfig* config, const FPrnBillTotals* totals, const FPrnBillFooter* footer);
    int PrintBill(const FPrnConfig* config, const FPrnItem* lines, int count, const FPrnBillHeader* header,
                  const FPrnBillTotals* totals, const FPrnBillFooter* footer);
    int CancelBill(const FPrnConfig* config);
    int CheckPLU(const FPrnConfig* config, FPrnPlu* entries, int count);
    int ReadStatus(const FPrnConfig* config, FPrnStatusFn callback);
    int ReadVAT(const FPrnConfig* config, FPrnVatFn callback);
    int Report(const FPrnConfig* config, const FPrnReportRequest* request);
    int PrintNoFisc(const FPrnConfig* config, const FPrnNoFiscRequest* request);
    int OpenDrawer(const FPrnConfig* config);
    int Pgm(const FPrnConfig* config, int n, const FPrnPgmData* data);
    int PgmVAT(const FPrnConfig* config);
    int ToDo(const FPrnConfig* config, int n);
    int EftDoTransaction(const FPrnConfig* config, const FPrnNoFiscRequest* request);

    // Control functions.
    int Create(void* window);
    int Delete();
    int IsDone();
    int Error();
    const char* ErrMsg();
    int BreakJob();
    const char* EftGetTransactionResponse(int index);

    // For tests that link the core directly.
    bool Busy() const { return m_bBusy.load(std::memory_order_acquire); }
    CLogicFPrn* Current() const { return m_pCurrent; }
    const CJobArea& JobArea() const { return *m_pJob; }
    const std::string& WorkingFolder() const { return m_app.WorkingFolder(); }
    COstrel& Serial() { return m_serial; }
    COstrelSocket& Socket() { return m_socket; }

private:
    bool Serves(int deviceType) const;
    bool IsOwnTerminalType(int deviceType) const;
    CLogicFPrn* DefaultObject();
    void SelectDefaultWithError();
    // Marks the current object's result 999999 (unless a job runs on it); the caller holds the flag.
    void RefuseArguments() noexcept;
    // The same, when the object holds no error code of its own.
    void RefuseWithoutError() noexcept;
    // Takes the busy flag in one step: false when another job (or another host thread) has it.
    bool TryClaim();
    void Release() { m_bBusy.store(false, std::memory_order_release); }
    void TakeConfig(const FPrnConfig& config);
    int DispatchJob(int job);
    template <class Store>
    int JobCall(const FPrnConfig* config, bool argumentsValid, int job, Store&& store);

    const ServiceKind m_kind;
    std::unique_ptr<CJobArea> m_pJob;  // outlives the devices whose workers read it
    CNorratApp m_app;
    COstrel m_serial;
    COstrelSocket m_socket;
    CUnbuiltDevice m_unbuilt;
    CDeviceRegistry m_registry;
    std::atomic<bool> m_bBusy{false};
    CLogicFPrn* m_pCurrent = nullptr;
    // What FPrnErrMsg and EftGetTransactionResponse last returned: the host's pointer stays valid
    // until its next call of the same function, whatever FPrnError or a new job does meanwhile.
    std::string m_errMsgReturned;
    std::string m_responseReturned;
};

// The front end of the library this code is linked into; nullptr when it could not be built at
// load. Each library defines it.
CFrontEnd* TheFrontEnd();

// Builds a front end at library load without letting a failure escape; nullptr on failure.
std::unique_ptr<CFrontEnd> MakeFrontEnd(ServiceKind kind, const CFrontEnd::Builder& build) noexcept;
