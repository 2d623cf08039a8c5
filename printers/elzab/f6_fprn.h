// CF6_FPRN: the printer-logic driver of the Elzab FP-600 printers, on the serial link. It turns each
// device operation of the printer API into commands of its protocol object CFp600. Device types and
// the model number each gives the protocol (model rules in elzab_models.h):
//
//   203 -> 1    240 -> 3    204, 228 and any other type -> 0
//
// The receipt state spans jobs: OpenBill starts the running total (sent with 0x07 before a cancel)
// and takes the buyer's tax number, which EndBill prints in the footer; PrintItem adds to the total
// and CancelBill uses it. A step that fails inside an open receipt is reported with progress code 6
// and the printer's text, followed by a 2 s pause and a recovery that depends on the error.
#pragma once

#include "core/chr_arr.h"
#include "core/logic_fprn.h"
#include "printers/elzab/fp600.h"

class CF6_FPRN : public CLogicFPrn {
public:
    ~CF6_FPRN() override;

    std::string ErrorText(int code) override { return m_Fp.ErrorText(code); }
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

    // The Elzab model number of a device type.
    static int ModelOf(int deviceType);

    CFp600 m_Fp;
    double m_dReceiptTotal = 0.0;  // the line values sent on the open receipt
    bool m_bBuyerNip = false;      // a buyer tax number goes into the footer
    CChrArr m_BuyerNip;

private:
    const ElzabModel& Model() const { return m_Fp.Model(); }
    // The protocol object's code and text become the driver's; a failure without a code of its own
    // (a NAK, a refusal without I/O) reads 999999.
    void CopyError();
    // Reports the protocol object's failure to the host (progress 6) and lets the printer settle.
    void ReportDeviceError();
    // ReportDeviceError, then the recovery of a failed receipt step; returns 0.
    int ReceiptFailure();
    // ReportDeviceError, then empties the link's buffers; returns 0.
    int EndFailure();
    // Sends one sale line with the price, value and flag its kind asks for.
    int SendLine(const FPrnItem& item, const CChrArr& name, int slot, double quantity, double& value);
};
