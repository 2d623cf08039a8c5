// CLogicFPrn: the base of every printer driver and payment-terminal service. It turns the job
// code stored in the job area into one call of a device operation, opens the device link before
// the worker starts, reports progress to the host, delivers status and VAT rates to the host's
// callbacks, keeps the error code and text the host reads afterwards, and decides whether the link
// stays open for the next call of the same receipt.
#pragma once

#include <array>
#include <string>

#include "core/job_area.h"
#include "core/ostrel.h"
#include "core/ostrel_socket.h"
#include "core/receipt_parsers.h"
#include "core/thread_job.h"
#include "fprn_records.h"

// The kept payment-terminal connection of a device object.
struct FPrnSessionLink {
    int nDeviceType;
    int nPort;
    int nBaud;
    int nConnection;
    int nTcpPort;
    char szHost[256];
};

class CLogicFPrn : public CThreadJob {
public:
    CLogicFPrn() = default;
    ~CLogicFPrn() override = default;

    int Run() override;      // the job body; always 0
    int Prepare() override;  // opens the link; 1 lets the worker start
    void Unprepare() override;

    // Device operations: 1 on success, 0 on failure with m_nError and m_strError set; a result
    // other than 1 counts as failure. The port is the configuration's nPort.
    virtual std::string ErrorText(int code) = 0;
    virtual int Open(int port, const FPrnConfig* config);
    virtual int Reopen(int port, const FPrnConfig* config);
    virtual int Close(int port);
    virtual int OpenBill(int port, const FPrnItem* lines, int count, const FPrnBillHeader* header) = 0;
    virtual int PrintItem(int port, const FPrnItem* item) = 0;
    virtual int EndBill(int port, const FPrnBillTotals* totals, const FPrnBillFooter* footer) = 0;
    virtual int CancelBill(int port) = 0;
    virtual int ReadStatus(int port, FPrnStatus* status, FPrnVatRates* rates) = 0;
    virtual int Report(int port, const FPrnReportRequest* request) = 0;
    virtual int CheckPLU(int port, FPrnPlu* entries, int count) = 0;
    virtual int PrintNoFisc(int port, const FPrnNoFiscRequest* request) = 0;
    virtual int OpenDrawer(int port) = 0;
    virtual int ToDo(int port, int n) = 0;
    virtual int Pgm(int port, int n, const FPrnPgmData* data) = 0;
    virtual int ReadVAT(int port, FPrnVatRates* rates) = 0;

    // Helpers of the drivers and services.
    // The code and its text become the job's error.
    void TakeError(int code) {
        m_nError = code;
        m_strError = ErrorText(code);
    }
    void Notify(int code, std::string_view text, int percent, int error);
    void NotifyStep(std::string_view title);
    int NotifyResult(int result);
    void AttachSerial(COstrel* serial);
    void AttachSocket(COstrelSocket* socket);
    void GetVatRates(double (&rates)[8]) const;
    void SetVatRates(const double (&rates)[8]);
    // Waits 1.0 s between the steps of a whole receipt (a user break ends it early).
    void PauseBetweenSteps();

    // The payments of an FPRN_PAYMENTS block and the fields of a top-up voucher text.
    static int ParsePayments(FPrnPayment (&payments)[kFPrnMaxPayments], int& count, const CChrArr& text) noexcept {
        return ::ParsePayments(payments, count, text);
    }
    static void ParseGsmVoucher(FPrnGsmVoucher& voucher, const CChrArr& text) noexcept {
        ::ParseGsmVoucher(voucher, text);
    }

    // The job area of the library this object belongs to; set by the front end before each job.
    void SetJobArea(CJobArea* job) { m_pJob = job; }

    int m_nError = 0;
    std::string m_strError;
    bool m_bUnfinished = false;
    int m_nJob = 0;
    std::string m_strFolder;
    FPrnSessionLink m_Session{};
    std::array<std::string, 5> m_strResponse;
    COstrel* m_pSerial = nullptr;
    COstrelSocket* m_pSocket = nullptr;
    int m_nItemCount = 0;
    double m_dVatRates[8]{};
    bool m_bCardPayment = false;
    bool m_bSessionOpen = false;
    bool m_bConnected = false;

protected:
    CJobArea* m_pJob = nullptr;

private:
    // No error, no job, nothing unfinished: the state a newly attached link starts from.
    void ResetForJob();
    int OpenDevice();
    int ReopenDevice();
    int OpenOrReopen(bool reopen);
    int RunStep(int job);
    void FinishKeepOpen();
    void FinishClose();
    void TakeSession();
    int DoOpenBill();
    int DoCancelBill();
    int DoEndBill();
    int DoCheckPLU();
    int DoReadStatus();
    int DoReadVAT();
    int DoReport();
    int DoPrintNoFisc();
    int DoOpenDrawer();
    int DoPgm();
    int DoToDo();
    int DoPrintBill();
    int DoPrintItem();
};

// The operations of FPrnPgm (n = 1..11) and FPrnToDo (n = 1..5); each runs as its base code + n.
inline constexpr int kPgmOperations = 11;
inline constexpr int kToDoOperations = 5;
constexpr bool IsPgmOperation(int n) { return n >= 1 && n <= kPgmOperations; }
constexpr bool IsToDoOperation(int n) { return n >= 1 && n <= kToDoOperations; }
constexpr bool IsPgmJob(int job) { return IsPgmOperation(job - FPRN_JOB_PGM_BASE); }
constexpr bool IsToDoJob(int job) { return IsToDoOperation(job - FPRN_JOB_TODO_BASE); }

// True for the jobs that are marked unfinished until their step succeeds.
constexpr bool IsReceiptJob(int job) {
    return job == FPRN_JOB_OPEN_BILL || job == FPRN_JOB_END_BILL || job == FPRN_JOB_PRINT_NO_FISC ||
           job == FPRN_JOB_PRINT_BILL || job == FPRN_JOB_PRINT_ITEM;
}
