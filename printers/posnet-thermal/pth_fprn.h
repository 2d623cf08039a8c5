// CPTH_FPRN: the printer-logic driver of the Posnet thermal fiscal printers of the newer command
// set, on the serial link and, for the networked types 266, 267, 275, 276 and 277, over TCP. It
// turns each device operation of the printer API into commands of its protocol object
// CPosnetTh2001. The device type selects the Posnet model (the device table's variant; any other
// type is model 8), and the model's row says what the operations do on it: header lines or
// invoices and the buyer's tax number, line discounts, item descriptions, the payment list of the
// totals text, the packaging commands.
//
// A receipt runs as OpenBill, any number of PrintItem and EndBill (or CancelBill); its lines are
// numbered from 1 through the calls of the receipt (m_nItemCount). A command that fails inside an
// open receipt is reported with progress code 6 and the printer's text, followed by a 2 s pause
// and the cancellation of the receipt. The receipt ended by its own end-of-receipt job may take the
// card payment through the payment terminal (option bit 3). What it shares with the older Posnet
// driver is in CPosnetDriver.
#pragma once

#include "printers/posnet-thermal/posnet_driver.h"
#include "printers/posnet-thermal/posnet_th2001.h"

class CPTH_FPRN : public CPosnetDriver {
public:
    CPTH_FPRN() : CPosnetDriver(m_Posnet) {}
    ~CPTH_FPRN() override;

    int Open(int port, const FPrnConfig* config) override;
    int Reopen(int port, const FPrnConfig* config) override;
    int OpenBill(int port, const FPrnItem* lines, int count, const FPrnBillHeader* header) override;
    int PrintItem(int port, const FPrnItem* item) override;
    int EndBill(int port, const FPrnBillTotals* totals, const FPrnBillFooter* footer) override;
    int CancelBill(int port) override;
    int ReadVAT(int port, FPrnVatRates* rates) override;

    // The Posnet model number of a device type.
    static int ModelOf(int deviceType);
    // Whether the type may reach its printer over TCP (connection kind 11).
    static bool IsNetworkedType(int deviceType);

    CPosnetTh2001 m_Posnet;
    bool m_bTaxNumberOnReceipt = false;
    bool m_bRefundPrinted = false;
    bool m_bInvoice = false;

private:
    int ReadPrinterStatus(PosnetStatusInfo& info) override { return m_Posnet.ReadPrinterStatus(info); }
    int ReadModelName(CChrArr& name) override;
    void AfterModelName() override { Delay(1.0); }
    int ReadRates(double (&rates)[8]) override { return m_Posnet.ReadVatRates(rates); }
    int PrintOtherNoFisc(const FPrnNoFiscRequest& request) override;

    // One sale line with number n and rate slot s; the percent check writes back into the caller's
    // line. roundBySign: the rounding of OpenBill (by the discount's sign) rather than of PrintItem.
    int SendSaleLine(FPrnItem& item, const CChrArr& name, int n, int slot, bool roundBySign);
    int OpenInvoice(const FPrnBillHeader& header);
    int OpenWithTaxNumber(const FPrnBillHeader& header);
};
