// CEftService: the base of every payment-terminal service. A service is a device object of the
// job model that embeds one protocol object; this base gives every slot its common behaviour:
// the connection by the configuration, the card transaction of the request kinds (sale, refund,
// sale with cash-back, terminal check, no operation), the status read (no VAT rates: all -3.0),
// the report of kind 0, and nothing for the printer operations.
#pragma once

#include <string>

#include "core/logic_fprn.h"
#include "eft/frame/eft_protocol.h"

// The CLogicFPrn response texts a card transaction fills, read by EftGetTransactionResponse.
enum EftResponseSlot {
    EFT_RESPONSE_AUTHORISATION = 0,
    EFT_RESPONSE_REFERENCE = 1,
    EFT_RESPONSE_FIRST_AMOUNT = 3,
    EFT_RESPONSE_SECOND_AMOUNT = 4
};

class CEftService : public CLogicFPrn {
public:
    // The protocol object the service embeds.
    virtual CEftProtocol& Protocol() = 0;

    std::string ErrorText(int code) override { return Protocol().ErrorText(code); }
    int Open(int port, const FPrnConfig* config) override;
    int Reopen(int port, const FPrnConfig* config) override;
    int Close(int port) override;
    int ReadStatus(int port, FPrnStatus* status, FPrnVatRates* rates) override;
    int Report(int port, const FPrnReportRequest* request) override;
    int PrintNoFisc(int port, const FPrnNoFiscRequest* request) override;

    int OpenBill(int, const FPrnItem*, int, const FPrnBillHeader*) override { return 0; }
    int PrintItem(int, const FPrnItem*) override { return 0; }
    int EndBill(int, const FPrnBillTotals*, const FPrnBillFooter*) override { return 0; }
    int CancelBill(int) override { return 0; }
    int CheckPLU(int, FPrnPlu*, int) override { return 0; }
    int OpenDrawer(int) override { return 0; }
    int ToDo(int, int) override { return 0; }
    int Pgm(int, int, const FPrnPgmData*) override { return 0; }
    int ReadVAT(int, FPrnVatRates*) override { return 0; }

protected:
    // Open's common first steps: the protocol gets the serial link (false without one), the
    // response texts are cleared, the working folder and the configuration's text are copied.
    bool PrepareOpen(const FPrnConfig& config);
    // The connection the configuration names: TCP to a non-zero address, by host name under kind
    // 11 with address 0, else the serial port.
    int Connect(int port, const FPrnConfig& config);
    // The end of a step the protocol ran (open, status, report, check): on failure the protocol's
    // code and its text become the service's error; a failure without a code is left to the job
    // model, which reports 999999.
    int Finish(int result);
    void ClearResponses();
    // Copies the protocol's result texts into the response texts.
    void TakeResponses();
};
