// CTL_FPRN: the printer-logic driver of the TP-Line fiscal printers (device types 205 and 217, which
// behave the same) on the serial link, through the protocol object CTpLine.
//
// A receipt is OpenBill (rates read, opening, lines), any number of PrintItem calls, then EndBill or
// CancelBill. Lines print at their list price with their discount or markup after them; voided lines
// void the line before; packaging lines print nothing. A step that fails inside a receipt is
// reported with progress code 6 and the error's text, and after a 2 s pause the receipt is abandoned
// (0x13). Every failed operation hands the protocol's error code on; a refusal without one reads as
// the core's generic failure, in that progress notice too. A cancel refused after such a failure
// leaves the failure's code in place.
#pragma once

#include "core/logic_fprn.h"
#include "printers/tpline/tp_line.h"

class CTL_FPRN : public CLogicFPrn {
public:
    CTL_FPRN() = default;
    ~CTL_FPRN() override;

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

    CTpLine m_TpLine;

private:
    // The protocol's error becomes the job's; `result` passes through.
    int Result(int result);
    // Code 6 with the error's code (the generic failure when the protocol has none) and its text, a
    // 2 s pause and the receipt abandoned; always 0.
    int Abandon();
    // One line of an open receipt: the void command for voided lines, else the sale and for kinds
    // 1-4 its discount or markup; 1, or the receipt abandoned and 0.
    int SendLine(const FPrnItem& line, const CChrArr& name, const double (&rates)[8]);
    int LinkUp(int port, bool attach);
};
