/*
 * Runs one host job on a device object in two phases. Prepare, on the caller's thread, opens or
 * reopens the link as the job code requires. Run, on the worker, sends the job code to a Do step,
 * which posts progress titles and calls the driver's device operation. Results come back through
 * m_nError, m_strError, a final job notice and m_bUnfinished, which receipt jobs keep set until
 * their step succeeds. The job area must be attached before either phase.
 */
#include "core/logic_fprn.h"

#include <algorithm>
#include <cstring>

#include "core/cp1250_literal.h"

using namespace dl::literals;

namespace {

constexpr auto& kPleaseWait = "Proszę czekać..."_w1250;
constexpr auto& kTitleItems = "Drukowanie pozycji"_w1250;
constexpr auto& kTitleFooter = "Drukowanie stopki"_w1250;
constexpr auto& kTitleCancel = "Anulacja paragonu"_w1250;
constexpr auto& kNoLinkText = "System drukarek fiskalnych - błąd systemu !"_w1250;

// The link-open failures are one contiguous code range; OpenOrReopen uses it to choose between a
// link-failure notice and a device-error notice.
bool IsLinkOpenFailure(int code) { return code >= LINK_PORT_IN_USE && code <= LINK_BAD_PARAMETER; }

}  // namespace

// These base hooks fail, so a driver that does not supply them never gets past Prepare.
int CLogicFPrn::Open(int, const FPrnConfig*) { return 0; }
int CLogicFPrn::Reopen(int, const FPrnConfig*) { return 0; }
int CLogicFPrn::Close(int) { return 0; }

void CLogicFPrn::Notify(int code, std::string_view text, int percent, int error) {
    // Without a serial link, every notice is dropped.
    if (m_pSerial) m_pSerial->Notify(code, text, percent, error);
}

void CLogicFPrn::NotifyStep(std::string_view title) {
    Notify(FPRN_PROGRESS_STEP, title, 0, 0);
    Notify(FPRN_PROGRESS_TEXT, kPleaseWait, 0, 0);
}

// The result passes through unchanged; a failure notice carries the current error text and code.
int CLogicFPrn::NotifyResult(int result) {
    if (result == 1) Notify(FPRN_PROGRESS_JOB_OK, "", 0, 0);
    else Notify(FPRN_PROGRESS_JOB_FAILED, m_strError, 0, m_nError);
    return result;
}

// Each attach calls this, so a dispatch that attaches both links resets twice, with the same
// outcome.
void CLogicFPrn::ResetForJob() {
    TakeError(0);
    m_nJob = 0;
    m_bUnfinished = false;
}

void CLogicFPrn::AttachSerial(COstrel* serial) {
    m_pSerial = serial;
    if (!serial) return;
    ResetForJob();
    // Clearing the break here keeps one from an earlier job from ending this job's first wait.
    serial->ResetBreak();
}

void CLogicFPrn::AttachSocket(COstrelSocket* socket) {
    m_pSocket = socket;
    if (!socket) return;
    ResetForJob();
    socket->ResetBreak();
}

void CLogicFPrn::GetVatRates(double (&rates)[8]) const {
    std::copy(std::begin(m_dVatRates), std::end(m_dVatRates), rates);
}

void CLogicFPrn::SetVatRates(const double (&rates)[8]) { std::copy(std::begin(rates), std::end(rates), m_dVatRates); }

// This pause runs only with a socket attached; DoPrintBill places it between opening the receipt
// and ending it.
void CLogicFPrn::PauseBetweenSteps() {
    if (m_pSocket) m_pSocket->Delay(1.0);
}

// ---- preparation (caller's thread) ----

int CLogicFPrn::Prepare() {
    // Cancel tries the link left open first. End bill and print item only reopen, relying on an
    // earlier OpenBill or PrintItem having kept it open. Every other job opens afresh.
    int result = 0;
    try {
        const int job = m_pJob->nJob;
        if (job == FPRN_JOB_CANCEL_BILL) {
            result = ReopenDevice();
            if (result != 1) {
                // Nothing was left open to cancel on: open afresh. The failed reopen is not the
                // job's error, or a cancel that then succeeds would still read as failed.
                TakeError(0);
                result = OpenDevice();
            }
        } else if (job == FPRN_JOB_END_BILL || job == FPRN_JOB_PRINT_ITEM) {
            result = ReopenDevice();
        } else {
            result = OpenDevice();
        }
        if (result == 1) return 1;
        // After a failed open m_bConnected is false, so this posts the link-failure notice rather
        // than closing.
        FinishClose();
    } catch (...) {
        // a driver failure must not reach the host: report it as a link that did not open
        m_bConnected = false;
        // A code the driver already set is kept; only a silent failure becomes the generic code.
        if (m_nError == 0) m_nError = FPRN_GENERIC_ERROR;
        try {
            m_strError = ErrorText(m_nError);
            FinishClose();
        } catch (...) {}
    }
    return 0;
}

void CLogicFPrn::Unprepare() {
    TakeError(FPRN_GENERIC_ERROR);
    FinishClose();
}

int CLogicFPrn::OpenDevice() { return OpenOrReopen(false); }
int CLogicFPrn::ReopenDevice() { return OpenOrReopen(true); }

int CLogicFPrn::OpenOrReopen(bool reopen) {
    // With no serial link, no notice could reach the host's callback, so the failure is recorded
    // with its own text.
    if (!m_pSerial) {
        m_bConnected = false;
        m_nError = FPRN_GENERIC_ERROR;
        m_strError = kNoLinkText;
        Notify(FPRN_PROGRESS_LINK_FAILURE, m_strError, 0, m_nError);
        return 0;
    }
    // The job's callback goes in first, so that no notice of this job reaches an earlier job's.
    m_pSerial->SetProgressFn(m_pJob->pfnProgress);
    Notify(FPRN_PROGRESS_LINK_OPENING, "", 0, 0);
    const FPrnConfig* config = &m_pJob->config;
    const int result = reopen ? Reopen(config->nPort, config) : Open(config->nPort, config);
    if (result == 1) {
        m_bConnected = true;
        return 1;
    }
    m_bConnected = false;
    // For example, LINK_PORT_IN_USE gives a link-failure notice, while any code outside that range
    // gives a device-error notice.
    Notify(IsLinkOpenFailure(m_nError) ? FPRN_PROGRESS_LINK_FAILURE : FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0,
           m_nError);
    return 0;
}

// ---- the job (worker thread) ----

int CLogicFPrn::Run() {
    const int job = m_pJob->nJob;
    m_bUnfinished = false;
    // m_nJob and m_bUnfinished are what the front end's Error reads: a receipt job still
    // unfinished with no code reports the generic error.
    m_nJob = job;
    if (IsReceiptJob(job)) m_bUnfinished = true;
    int result = 0;
    try {
        result = RunStep(job);
    } catch (...) {
        result = 0;
        if (m_nError == 0) m_nError = FPRN_GENERIC_ERROR;
        try {
            m_strError = ErrorText(m_nError);
        } catch (...) {
            m_strError.clear();
        }
    }
    try {
        // A step that failed without naming a reason still failed: the host must not read 0.
        if (result != 1 && m_nError == 0) {
            m_nError = FPRN_GENERIC_ERROR;
            m_strError = ErrorText(m_nError);
        }
        NotifyResult(result);
        // A successful OpenBill or PrintItem leaves the link open for the EndBill or PrintItem
        // that reopens it; every other outcome closes it.
        if (result == 1 && (job == FPRN_JOB_OPEN_BILL || job == FPRN_JOB_PRINT_ITEM)) FinishKeepOpen();
        else FinishClose();
    } catch (...) {
        // the job has ended either way; nothing may leave the worker
    }
    // The outcome travels only through the error fields and notices; the return value carries
    // nothing.
    return 0;
}

int CLogicFPrn::RunStep(int job) {
    switch (job) {
        case FPRN_JOB_OPEN_BILL: return DoOpenBill();
        case FPRN_JOB_CANCEL_BILL: return DoCancelBill();
        case FPRN_JOB_END_BILL: return DoEndBill();
        case FPRN_JOB_CHECK_PLU: return DoCheckPLU();
        case FPRN_JOB_READ_STATUS: return DoReadStatus();
        case FPRN_JOB_READ_VAT: return DoReadVAT();
        case FPRN_JOB_REPORT: return DoReport();
        case FPRN_JOB_PRINT_NO_FISC: return DoPrintNoFisc();
        case FPRN_JOB_OPEN_DRAWER: return DoOpenDrawer();
        case FPRN_JOB_PRINT_BILL: return DoPrintBill();
        case FPRN_JOB_PRINT_ITEM: return DoPrintItem();
        default: break;
    }
    // Pgm with an n out of range arrives as the bare base code, matches neither range and ends
    // below.
    if (IsPgmJob(job)) return DoPgm();
    if (IsToDoJob(job)) return DoToDo();
    // A code without a step: no device call, and a failure the host can see.
    TakeError(FPRN_GENERIC_ERROR);
    return 0;
}

void CLogicFPrn::FinishKeepOpen() {
    // Like FinishClose, but without Close, so the device stays connected for the next receipt
    // step.
    if (m_bConnected) Notify(FPRN_PROGRESS_JOB_END, "", 0, 0);
    else Notify(FPRN_PROGRESS_LINK_FAILURE, m_strError, 0, m_nError);
}

void CLogicFPrn::FinishClose() {
    if (m_bConnected) {
        Close(m_pJob->config.nPort);
        Notify(FPRN_PROGRESS_JOB_END, "", 0, 0);
    } else {
        Notify(FPRN_PROGRESS_LINK_FAILURE, m_strError, 0, m_nError);
    }
}

// This copies only the numeric connection fields; DoPrintNoFisc fills the host text when a session
// opens.
void CLogicFPrn::TakeSession() {
    const FPrnConfig& kept = m_pJob->latch.kept;
    m_Session.nDeviceType = kept.nDeviceType;
    m_Session.nPort = kept.nPort;
    m_Session.nBaud = kept.nBaud;
    m_Session.nConnection = kept.nConnection;
    m_Session.nTcpPort = kept.nTcpPort;
}

int CLogicFPrn::DoOpenBill() {
    NotifyStep(kTitleItems);
    const int result = OpenBill(m_pJob->config.nPort, m_pJob->pLines, m_pJob->nLineCount, &m_pJob->header);
    // m_bUnfinished clears only on success; a failure leaves it set for Error to report.
    if (result == 1) m_bUnfinished = false;
    return result;
}

int CLogicFPrn::DoCancelBill() {
    NotifyStep(kTitleCancel);
    return CancelBill(m_pJob->config.nPort);
}

int CLogicFPrn::DoEndBill() {
    NotifyStep(kTitleFooter);
    TakeSession();
    const int result = EndBill(m_pJob->config.nPort, m_pJob->pTotals, &m_pJob->footer);
    if (result == 1) m_bUnfinished = false;
    return result;
}

int CLogicFPrn::DoCheckPLU() {
    NotifyStep("Kontrola bazy towarowej"_w1250);
    return CheckPLU(m_pJob->config.nPort, m_pJob->pPlu, m_pJob->nPluCount);
}

int CLogicFPrn::DoReadStatus() {
    NotifyStep("Odczyt statusu drukarki"_w1250);
    // A failed read returns before the copy, so the host's record keeps whatever it held.
    if (ReadStatus(m_pJob->config.nPort, &m_pJob->status, &m_pJob->rates) != 1) return 0;
    m_pJob->ratesForHost = m_pJob->rates;
    // Without a callback the job fails even though the read succeeded; Run then sets the generic
    // error.
    if (!m_pJob->pfnStatus) return 0;
    m_pJob->pfnStatus(&m_pJob->status, &m_pJob->ratesForHost);
    return 1;
}

int CLogicFPrn::DoReadVAT() {
    NotifyStep("Odczyt danych o stawkach podatkowych"_w1250);
    if (ReadVAT(m_pJob->config.nPort, &m_pJob->rates) != 1) return 0;
    m_pJob->ratesForHost = m_pJob->rates;
    if (!m_pJob->pfnVat) return 0;  // read, but nobody to hand the rates to
    m_pJob->pfnVat(&m_pJob->ratesForHost);
    return 1;
}

int CLogicFPrn::DoReport() {
    NotifyStep("Drukowanie raportu"_w1250);
    return Report(m_pJob->config.nPort, &m_pJob->report);
}

int CLogicFPrn::DoPrintNoFisc() {
    NotifyStep("Wydruk niefiskalny"_w1250);
    const int result = PrintNoFisc(m_pJob->config.nPort, &m_pJob->noFisc);
    // For an Elavon terminal, a successful status check opens the session and a successful
    // no-operation ends it. Any Elavon failure ends it too. A cleared latch lets the next terminal
    // configuration be latched afresh in TakeConfig.
    const bool elavon = m_pJob->config.nDeviceType == EFT_TERMINAL_ELAVON;
    const int kind = m_pJob->noFisc.nKind;
    FPrnSessionLatch& latch = m_pJob->latch;
    if (result == 1) {
        m_bUnfinished = false;
        if (elavon && kind == EFT_KIND_STATUS_CHECK) {
            latch.bSet = true;
            m_bSessionOpen = true;
            CopyHostText(m_Session.szHost, latch.kept.szHost);
        } else if (elavon && kind == EFT_KIND_NO_OPERATION) {
            latch.bSet = false;
            m_bSessionOpen = false;
        }
    } else {
        if (elavon) {
            m_bSessionOpen = false;
            latch.bSet = false;
        }
        // A failed card sale stays unfinished, so that a failure without a code still reads 999999.
        if (kind != EFT_KIND_SALE) m_bUnfinished = false;
    }
    return result;
}

int CLogicFPrn::DoOpenDrawer() {
    NotifyStep("Otwieranie szuflady"_w1250);
    return OpenDrawer(m_pJob->config.nPort);
}

int CLogicFPrn::DoPgm() {
    NotifyStep("Programowanie drukarki"_w1250);
    // The operation number comes back by subtracting the base: a job of FPRN_JOB_PGM_BASE + 3
    // passes 3.
    return Pgm(m_pJob->config.nPort, m_pJob->nJob - FPRN_JOB_PGM_BASE, &m_pJob->pgm);
}

int CLogicFPrn::DoToDo() {
    // To-do steps post an empty title before the wait text.
    NotifyStep("");
    return ToDo(m_pJob->config.nPort, m_pJob->nJob - FPRN_JOB_TODO_BASE);
}

int CLogicFPrn::DoPrintBill() {
    const int port = m_pJob->config.nPort;
    NotifyStep(kTitleItems);
    // A bill is printed as two device steps: open with the lines, then either end with the totals
    // or cancel.
    const int opened = OpenBill(port, m_pJob->pLines, m_pJob->nLineCount, &m_pJob->header);
    PauseBetweenSteps();
    int result;
    if (opened == 1) {
        NotifyStep(kTitleFooter);
        TakeSession();
        result = EndBill(port, m_pJob->pTotals, &m_pJob->footer);
    } else {
        // The cancellation's success becomes the job's result; the host learns from the error code
        // that the receipt was not printed, so a line failure without a code of its own reads 999999.
        if (m_nError == 0) TakeError(FPRN_GENERIC_ERROR);
        NotifyStep(kTitleCancel);
        // Example: if OpenBill fails without a code, the generic error is taken; a successful
        // cancel then gives result 1 and a success notice, while Error still returns the code
        // taken here unless the cancel replaced it.
        result = CancelBill(port);
    }
    if (result == 1) m_bUnfinished = false;
    return result;
}

int CLogicFPrn::DoPrintItem() {
    NotifyStep(kTitleItems);
    // PrintItem passes the single line that the front end stored in pLines.
    const int result = PrintItem(m_pJob->config.nPort, m_pJob->pLines);
    if (result == 1) m_bUnfinished = false;
    return result;
}
