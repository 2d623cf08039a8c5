// The device object a library falls back on while the driver of its default device is not part
// of the build: it never reaches a device and gives the link and generic error texts.
#pragma once

#include "core/logic_fprn.h"

class CUnbuiltDevice final : public CLogicFPrn {
public:
    ~CUnbuiltDevice() override { StopAndJoin(); }
    std::string ErrorText(int code) override;
    int OpenBill(int, const FPrnItem*, int, const FPrnBillHeader*) override { return 0; }
    int PrintItem(int, const FPrnItem*) override { return 0; }
    int EndBill(int, const FPrnBillTotals*, const FPrnBillFooter*) override { return 0; }
    int CancelBill(int) override { return 0; }
    int ReadStatus(int, FPrnStatus*, FPrnVatRates*) override { return 0; }
    int Report(int, const FPrnReportRequest*) override { return 0; }
    int CheckPLU(int, FPrnPlu*, int) override { return 0; }
    int PrintNoFisc(int, const FPrnNoFiscRequest*) override { return 0; }
    int OpenDrawer(int) override { return 0; }
    int ToDo(int, int) override { return 0; }
    int Pgm(int, int, const FPrnPgmData*) override { return 0; }
    int ReadVAT(int, FPrnVatRates*) override { return 0; }
};
