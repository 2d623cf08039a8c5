// CDravo_FPRN: the printer-logic driver of the Dravo receipt printers: types 232 and 255 on the
// serial link, and the DF models 268-270 on the serial link or, under connection kind 11, through
// libquorra over TCP.
//
// A receipt is OpenBill (rates read, receipt or invoice begun, every line sold), any number of
// PrintItem calls, then EndBill or CancelBill. On the DF models a line's discount or markup follows
// it as its own command; on the others the line goes out at its price after the discount.
// Returnable packaging is summed until the first sale line; returned packaging (kind 11) is kept for
// the receipt's end. A step that fails inside a receipt is reported with progress code 6 and the
// error's text and a 2 s pause; OpenBill then cancels the receipt.
#pragma once

#include "core/logic_fprn.h"
#include "printers/dravo/dravo_df.h"

class CDravo_FPRN : public CLogicFPrn {
public:
    static constexpr int kKeptLineLimit = 256;

    CDravo_FPRN() = default;
    ~CDravo_FPRN() override;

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

    CDravoDF m_Dravo;
    bool m_bNipLine = false;
    CChrArr m_NipText;
    bool m_bCodeLine = false;
    FPrnItem m_KeptLines[kKeptLineLimit] = {};
    int m_nKeptLines = 0;
    bool m_bKeptLines = false;
    bool m_bInvoice = false;

private:
    bool DfModel() const { return m_Dravo.m_nOption == 1; }
    // The protocol's error becomes the job's, progress code 6 carries it, 2 s pass; always 0.
    int Fail();
    int FailAndCancel();
    // A service operation's result: a failure hands the protocol's code on.
    int Result(int result);
};
