// CElzabFPrn: what the two Elzab drivers (CF6_FPRN, CMERA_FPRN) share on top of CLogicFPrn: the
// error texts of the protocol object, the failure report of a receipt step and its recoveries, the
// receipt state that spans jobs (running total, buyer tax number), and the operations both drivers
// run the same way (cancel, status, VAT rates, reports, name check, drawer, to-do, the common
// programming operations). Each driver embeds its own protocol object and hands it over here.
#pragma once

#include "core/chr_arr.h"
#include "core/logic_fprn.h"
#include "printers/elzab/fp600.h"

class CElzabFPrn : public CLogicFPrn {
public:
    std::string ErrorText(int code) override { return m_rFp.ErrorText(code); }
    int Close(int port) override;
    int CancelBill(int port) override;
    int ReadStatus(int port, FPrnStatus* status, FPrnVatRates* rates) override;
    int Report(int port, const FPrnReportRequest* request) override;
    int CheckPLU(int port, FPrnPlu* entries, int count) override;
    int OpenDrawer(int port) override;
    int ToDo(int port, int n) override;
    int ReadVAT(int port, FPrnVatRates* rates) override;

    double m_dReceiptTotal = 0.0;  // the line values sent on the open receipt
    bool m_bBuyerNip = false;      // a buyer tax number goes into the footer
    CChrArr m_BuyerNip;

protected:
    explicit CElzabFPrn(CFp600& fp) : m_rFp(fp) {}

    const ElzabModel& Model() const { return m_rFp.Model(); }
    // The printer's VAT rates as the family reads them.
    virtual int ReadRates(double (&rates)[8]) { return m_rFp.ReadVatRates(rates); }
    // Drops the open receipt after a line whose rate has no slot.
    virtual void DropReceiptWithoutSlot();

    // The protocol object's code and text become the driver's; a failure without a code of its own
    // (a NAK, a refusal without I/O) reads 999999.
    void CopyError();
    // Reports the protocol object's failure to the host (progress 6) and lets the printer settle.
    void ReportDeviceError();
    // ReportDeviceError, then the recovery of a failed receipt step; returns 0.
    int ReceiptFailure();
    // ReportDeviceError, then empties the link's buffers; returns 0.
    int EndFailure();
    // Programming operations 1, 4, 6 and 7; false for any other n.
    bool CommonPgm(int n, const FPrnPgmData* data, int& result);
    // The drawer after a closed receipt: 0.5 s, 'W', and once more after 1 s when refused.
    void DrawerAfterReceipt();

    CFp600& m_rFp;
};
