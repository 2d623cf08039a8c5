// CFS_FPRN: the printer-logic driver of the Shamal fiscal printers (device type 237) on the serial
// link, through the protocol object CShamal.
//
// A receipt is OpenBill (rates read, opening, lines), any number of PrintItem calls, then EndBill or
// CancelBill. Packaging deposits before the first sale line wait for it: the printer wants a sale
// first. Returned packaging (kind 11) given by PrintItem is kept and printed after the close. A step
// that fails inside a receipt is reported with progress code 6 and the printer's text, then a 2 s
// pause; only OpenBill cancels the receipt afterwards. A refused PrintItem counts as done, with its
// error kept for the host and the link left open.
#pragma once

#include "core/logic_fprn.h"
#include "printers/shamal/shamal.h"

class CFS_FPRN : public CLogicFPrn {
public:
    static constexpr int kKeptLines = 256;

    CFS_FPRN() = default;
    ~CFS_FPRN() override;

    std::string ErrorText(int code) override;
    int Open(int port, const FPrnConfig* config) override;
    int Reopen(int port, const FPrnConfig* config) override;
    int Close(int port) override;
    int OpenBill(int port, const FPrnItem* lines, int count, const FPrnBillHeader* header) override;
    int PrintItem(int port, const FPrnItem* item) override;
    int EndBill(int port, const FPrnBillTotals* totals, const FPrnBillFooter* footer) override;
    int CancelBill(int port) override;
    int ReadStatus(int port, FPrnStatus* status, FPrnVatRates* rates) override;
    int Report(int port, const FPrnReportRequest* request) override;
    int CheckPLU(int port, FPrnPlu* entries, int count) override;
    int PrintNoFisc(int port, const FPrnNoFiscRequest* request) override;
    int OpenDrawer(int port) override;
    int ToDo(int port, int n) override;
    int Pgm(int port, int n, const FPrnPgmData* data) override;
    int ReadVAT(int port, FPrnVatRates* rates) override;

    // The further payments 1-5 of a receipt's totals, as "%g" sends them.
    static void FurtherPayments(const FPrnBillTotals& totals, double (&further)[5]);

    CShamal m_Shamal;
    FPrnItem m_ShamalKept[kKeptLines]{};
    int m_nShamalKept = 0;
    unsigned char m_bShamalKept11 = 0;
    unsigned char m_bInvoice = 0;

private:
    // The protocol's error becomes the job's; `result` passes through.
    int Result(int result);
    // Code 6 with the printer's text and a 2 s pause.
    void FailureReport();
    // The failure report and the receipt cancelled; always 0.
    int CancelAfterFailure();
    // The returned-packaging lines after the close, then "%i".
    int ReturnedPackaging(double amount);
};
