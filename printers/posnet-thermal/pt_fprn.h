// CPT_FPRN: the printer-logic driver of the Posnet thermal fiscal printers of the older command
// set, on the serial link. It turns each device operation of the printer API into commands of its
// protocol object CPosnetThermal. Device types and the model number each gives the protocol:
//
//   200, 202, 213, 214 -> 1    201 -> 2    215, 216 -> 3    219, 254 -> 4    207, 208 -> 5
//   209 -> 6    220 -> 7    221 -> 9    206, 218 -> 12    any other type -> 1
//
// Receipt lines are numbered 1, 2, 3 ... from OpenBill on through every PrintItem of the same
// receipt (m_nItemCount). A command that fails inside an open receipt is reported with progress
// code 6 and the printer's text, followed by a 2 s pause and the cancellation of the receipt.
#pragma once

#include <string>

#include "core/logic_fprn.h"
#include "printers/posnet-thermal/posnet_thermal.h"

class CPT_FPRN : public CLogicFPrn {
public:
    CPT_FPRN() = default;
    ~CPT_FPRN() override;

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

    // The Posnet model number of a device type.
    static int ModelOf(int deviceType);

    CPosnetThermal m_Posnet;

private:
    // The protocol's error code and its text become the job's.
    void CopyError();
    // Code 6 with the printer's text, a 2 s pause, the receipt cancelled; always 0.
    int ReceiptFailure();
    // Model 9 wants the mode command before receipts and status reads; a second try on failure.
    bool PrepareMode();
    // A packaging amount: a numbered packaging sale line on models 4 and 12, a packaging entry on
    // the others. `line` is the number the numbered line takes.
    int PackagingLine(int line, double amount);
    // The drawer after a receipt, with the back-off the footer's delay asks for.
    void DrawerAfterReceipt(int delayMs);
    // A pause on the serial link (a user break ends it early).
    void Delay(double seconds);
    int Model() const { return m_Posnet.m_nModel; }
};
