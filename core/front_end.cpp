#include "core/front_end.h"

#include <algorithm>

#include "core/guarded_call.h"
#include "core/traffic_dump.h"

namespace {

constexpr const char kNoObjectText[] = "Failed to create OLE ECR Control";

}  // namespace

std::unique_ptr<CFrontEnd> MakeFrontEnd(ServiceKind kind, const CFrontEnd::Builder& build) noexcept {
    return GuardedCall(std::unique_ptr<CFrontEnd>(), [&] { return std::make_unique<CFrontEnd>(kind, build); });
}

CFrontEnd::CFrontEnd(ServiceKind kind, const Builder& build) : m_kind(kind), m_pJob(std::make_unique<CJobArea>()) {
    PrepareTrafficDumps();
    m_app.InitInstance();
    if (build) build(m_registry);
}

CFrontEnd::~CFrontEnd() {
    // Unload: end every wait of a running job, then wait for its worker before anything it uses goes.
    m_serial.Break();
    m_socket.Break();
    m_registry.StopAll();
    m_unbuilt.StopAndJoin();
}

bool CFrontEnd::IsOwnTerminalType(int deviceType) const {
    return deviceType >= EFT_TERMINAL_ELAVON &&
           deviceType <= (m_kind == ServiceKind::Tendra ? EFT_TERMINAL_ITCARD : EFT_TERMINAL_PAYTEL);
}

bool CFrontEnd::Serves(int deviceType) const {
    if (IsOwnTerminalType(deviceType)) return true;
    return m_kind == ServiceKind::Norrat && !IsTerminalType(deviceType);
}

CLogicFPrn* CFrontEnd::DefaultObject() {
    CLogicFPrn* object = m_registry.Find(m_kind == ServiceKind::Tendra ? DriverId::EFT : DriverId::F6);
    return object ? object : &m_unbuilt;
}

void CFrontEnd::SelectDefaultWithError() {
    m_pCurrent = DefaultObject();
    m_pCurrent->m_nError = FPRN_GENERIC_ERROR;
    m_pCurrent->m_strError = kNoObjectText;
}

// A call with a missing record or a negative count starts nothing and leaves the busy flag clear;
// the host reads 999999 for it.
void CFrontEnd::RefuseArguments() noexcept {
    if (!m_pCurrent || m_pCurrent->IsRunning()) return;
    try {
        m_pCurrent->TakeError(FPRN_GENERIC_ERROR);
    } catch (...) {
        m_pCurrent->m_nError = FPRN_GENERIC_ERROR;  // the code at least, if its text cannot be had
    }
}

void CFrontEnd::RefuseWithoutError() noexcept {
    if (m_pCurrent && m_pCurrent->m_nError == 0) RefuseArguments();
}

bool CFrontEnd::TryClaim() {
    bool expected = false;
    return m_bBusy.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

// The caller holds the busy flag.
void CFrontEnd::TakeConfig(const FPrnConfig& config) {
    FPrnConfig& dst = m_pJob->config;
    dst.nDeviceType = config.nDeviceType;
    dst.nPort = config.nPort;
    dst.nBaud = config.nBaud;
    dst.nReserved1 = config.nReserved1;
    dst.nReserved2 = config.nReserved2;
    dst.nConnection = config.nConnection;
    dst.nTcpPort = config.nTcpPort;
    dst.nReserved3 = config.nReserved3;
    dst.nOptions = config.nOptions;
    CopyHostText(dst.szDeviceId, config.szDeviceId);
    CopyHostText(dst.szHost, config.szHost);
    dst.pfnProgress = config.pfnProgress;
    m_pJob->pfnProgress = config.pfnProgress;

    FPrnSessionLatch& latch = m_pJob->latch;
    if (IsOwnTerminalType(config.nDeviceType) && !latch.bSet) {
        latch.bSet = true;
        latch.kept = FPrnConfig{};
        latch.kept.nDeviceType = config.nDeviceType;
        latch.kept.nPort = config.nPort;
        latch.kept.nBaud = config.nBaud;
        latch.kept.nConnection = config.nConnection;
        latch.kept.nTcpPort = config.nTcpPort;
        CopyHostText(latch.kept.szHost, config.szHost);
    }
}

int CFrontEnd::DispatchJob(int job) {
    m_pJob->nJob = job;
    const int type = m_pJob->config.nDeviceType;
    CLogicFPrn* object = nullptr;
    if (Serves(type)) {
        if (const auto entry = LookupDeviceType(type)) object = m_registry.Find(entry->driver);
    }
    if (object) {
        if (IsTerminalType(type)) object->m_strFolder = m_app.WorkingFolder();
        object->m_nError = 0;
        object->AttachSerial(&m_serial);
        object->AttachSocket(&m_socket);
        object->SetJobArea(m_pJob.get());
        m_pCurrent = object;
        if (object->Start(m_serial.NotifyWindow(), 0)) return 1;
    }
    // The refusal is written while the flag is still ours: no other thread's job can start on
    // the same object and have it written into its own result.
    RefuseWithoutError();
    Release();
    return 0;
}

template <class Store>
int CFrontEnd::JobCall(const FPrnConfig* config, bool argumentsValid, int job, Store&& store) {
    if (!TryClaim()) return 0;
    if (!config || !argumentsValid) {
        RefuseArguments();
        Release();
        return 0;
    }
    try {
        TakeConfig(*config);
        store(*m_pJob);
        return DispatchJob(job);
    } catch (...) {
        // nothing started: leave the library ready for the next call
        RefuseArguments();
        Release();
        return 0;
    }
}

int CFrontEnd::OpenBill(const FPrnConfig* config, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    return JobCall(config, header && count >= 0 && (lines || count == 0), FPRN_JOB_OPEN_BILL, [&](CJobArea& job) {
        job.pLines = lines;
        job.nLineCount = count;
        job.header = *header;
    });
}

int CFrontEnd::PrintItem(const FPrnConfig* config, const FPrnItem* item) {
    return JobCall(config, item != nullptr, FPRN_JOB_PRINT_ITEM, [&](CJobArea& job) {
        job.pLines = item;
        job.nLineCount = 1;
    });
}

int CFrontEnd::EndBill(const FPrnConfig* config, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    return JobCall(config, totals && footer, FPRN_JOB_END_BILL, [&](CJobArea& job) {
        job.pTotals = totals;
        job.footer = *footer;
    });
}

int CFrontEnd::PrintBill(const FPrnConfig* config, const FPrnItem* lines, int count, const FPrnBillHeader* header,
                         const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    const bool valid = header && totals && footer && count >= 0 && (lines || count == 0);
    return JobCall(config, valid, FPRN_JOB_PRINT_BILL, [&](CJobArea& job) {
        const int kept = std::min(count, kMaxBillLines);
        std::copy(lines, lines + kept, job.billLines.begin());
        job.pLines = job.billLines.data();
        job.nLineCount = kept;
        job.header = *header;
        job.billTotals = *totals;
        job.pTotals = &job.billTotals;
        job.footer = *footer;
    });
}

int CFrontEnd::CancelBill(const FPrnConfig* config) {
    return JobCall(config, true, FPRN_JOB_CANCEL_BILL, [](CJobArea&) {});
}

int CFrontEnd::CheckPLU(const FPrnConfig* config, FPrnPlu* entries, int count) {
    return JobCall(config, count >= 0 && (entries || count == 0), FPRN_JOB_CHECK_PLU, [&](CJobArea& job) {
        job.pPlu = entries;
        job.nPluCount = count;
    });
}

int CFrontEnd::ReadStatus(const FPrnConfig* config, FPrnStatusFn callback) {
    // Without a callback the configuration is still taken: the busy flag stays set until the next
    // FPrnIsDone, as hosts have always seen it.
    if (config && !callback) {
        if (!TryClaim()) return 0;
        TakeConfig(*config);
        return 0;
    }
    return JobCall(config, true, FPRN_JOB_READ_STATUS, [&](CJobArea& job) { job.pfnStatus = callback; });
}

int CFrontEnd::ReadVAT(const FPrnConfig* config, FPrnVatFn callback) {
    return JobCall(config, true, FPRN_JOB_READ_VAT, [&](CJobArea& job) { job.pfnVat = callback; });
}

int CFrontEnd::Report(const FPrnConfig* config, const FPrnReportRequest* request) {
    return JobCall(config, request != nullptr, FPRN_JOB_REPORT, [&](CJobArea& job) { job.report = *request; });
}

int CFrontEnd::PrintNoFisc(const FPrnConfig* config, const FPrnNoFiscRequest* request) {
    return JobCall(config, request != nullptr, FPRN_JOB_PRINT_NO_FISC, [&](CJobArea& job) { job.noFisc = *request; });
}

int CFrontEnd::OpenDrawer(const FPrnConfig* config) {
    return JobCall(config, true, FPRN_JOB_OPEN_DRAWER, [](CJobArea&) {});
}

// Programming operations are 1..11 and to-do operations 1..5; any other n runs the bare base code,
// which has no step, instead of landing on another job's code.
int CFrontEnd::Pgm(const FPrnConfig* config, int n, const FPrnPgmData* data) {
    const int job = FPRN_JOB_PGM_BASE + (IsPgmOperation(n) ? n : 0);
    return JobCall(config, data != nullptr, job, [&](CJobArea& area) { area.pgm = *data; });
}

int CFrontEnd::ToDo(const FPrnConfig* config, int n) {
    const int job = FPRN_JOB_TODO_BASE + (IsToDoOperation(n) ? n : 0);
    return JobCall(config, true, job, [](CJobArea&) {});
}

int CFrontEnd::PgmVAT(const FPrnConfig* config) {
    if (!TryClaim()) return 0;
    if (!config) {
        RefuseArguments();
        Release();
        return 0;
    }
    TakeConfig(*config);  // starts nothing; the busy flag stays set until the next FPrnIsDone
    return 0;
}

int CFrontEnd::EftDoTransaction(const FPrnConfig* config, const FPrnNoFiscRequest* request) {
    if (Busy()) return 0;
    if (config && !IsOwnTerminalType(config->nDeviceType)) return 0;
    return JobCall(config, request != nullptr, FPRN_JOB_PRINT_NO_FISC, [&](CJobArea& job) { job.noFisc = *request; });
}

int CFrontEnd::Create(void* window) {
    // While a job runs, binding again would take the running job's callback and break request away
    // and make FPrnIsDone follow another object: the call is accepted and changes nothing.
    if (Busy()) return 1;
    m_serial.SetProgressFn(nullptr);
    m_serial.Bind(window, 0);
    m_socket.SetProgressFn(nullptr);
    m_socket.Init(window, 0, 2001);
    m_pCurrent = DefaultObject();
    return 1;
}

int CFrontEnd::Delete() { return 1; }

int CFrontEnd::IsDone() {
    if (!Busy()) return 1;
    if (m_pCurrent) {
        if (m_pCurrent->IsRunning()) return 0;
        m_pCurrent->Join();
    }
    Release();
    return 1;
}

int CFrontEnd::Error() {
    if (!m_pCurrent) SelectDefaultWithError();
    CLogicFPrn& object = *m_pCurrent;
    if (object.IsRunning()) return 0;  // the job's result is not known yet
    if (IsReceiptJob(object.m_nJob) && object.m_bUnfinished && object.m_nError == 0)
        object.m_nError = FPRN_GENERIC_ERROR;
    object.m_strError = object.ErrorText(object.m_nError);
    return object.m_nError;
}

const char* CFrontEnd::ErrMsg() {
    if (!m_pCurrent) SelectDefaultWithError();
    if (m_pCurrent->IsRunning()) m_errMsgReturned.clear();
    else m_errMsgReturned = m_pCurrent->m_strError;
    return m_errMsgReturned.c_str();
}

int CFrontEnd::BreakJob() {
    m_serial.Break();
    m_socket.Break();
    if (m_pCurrent) m_pCurrent->Stop();
    return Busy() ? 1 : 0;
}

const char* CFrontEnd::EftGetTransactionResponse(int index) {
    if (!m_pCurrent) {
        SelectDefaultWithError();
        // libnorrat's default is a printer driver: only the two texts it answers are cleared.
        m_pCurrent->m_strResponse[0].clear();
        m_pCurrent->m_strResponse[1].clear();
        if (m_kind == ServiceKind::Tendra) {
            m_pCurrent->m_strResponse[3].clear();
            m_pCurrent->m_strResponse[4].clear();
        }
    }
    if (m_pCurrent->IsRunning()) {
        m_responseReturned.clear();
        return m_responseReturned.c_str();
    }
    std::size_t slot = 1;
    if (index == 1) slot = 0;
    else if (m_kind == ServiceKind::Tendra && index == 2) slot = 3;
    else if (m_kind == ServiceKind::Tendra && index == 3) slot = 4;
    m_responseReturned = m_pCurrent->m_strResponse[slot];
    return m_responseReturned.c_str();
}
