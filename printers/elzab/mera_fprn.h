// CMERA_FPRN: the printer-logic driver of the Elzab Mera printers, over the serial line and, for the
// models that have it, over TCP (connection kind 11, nPort the IPv4 address, nTcpPort the port).
// Device types and the model number each gives the protocol object (model rules in
// elzab_models.h):
//
//   259, 260 -> 3    272, 273 -> 5    274 -> 6 (TCP)    278, 283 -> 8 (TCP, networked)
//
// Beyond the FP-600 driver it prints invoices with buyer data ('J' and 'L' on the networked models,
// 'M' and 'N' on the others), the buyer's tax number on a receipt ('K', else a footer line),
// packaging lines, discount and markup lines (percentages go out as amounts), item descriptions
// (option bit 13, models 5, 6, 8), payment lines 1 to 4 from the footer codes, the invoice text,
// non-fiscal printouts and top-up vouchers, and programs header lines and one configuration bit.
// A TCP connection opened for a receipt serves its later jobs until the last one closes it.
#pragma once

#include "core/chr_arr.h"
#include "printers/elzab/elzab_fprn.h"
#include "printers/elzab/elzab_mera.h"

class CMERA_FPRN : public CElzabFPrn {
public:
    CMERA_FPRN() : CElzabFPrn(m_Mera) {}
    ~CMERA_FPRN() override;

    int Open(int port, const FPrnConfig* config) override;
    int Reopen(int port, const FPrnConfig* config) override;
    int OpenBill(int port, const FPrnItem* lines, int count, const FPrnBillHeader* header) override;
    int PrintItem(int port, const FPrnItem* item) override;
    int EndBill(int port, const FPrnBillTotals* totals, const FPrnBillFooter* footer) override;
    int PrintNoFisc(int port, const FPrnNoFiscRequest* request) override;
    int Pgm(int port, int n, const FPrnPgmData* data) override;

    // The Elzab model number of a device type.
    static int ModelOf(int deviceType);

    CElzabMera m_Mera;
    bool m_bSendDescriptions = false;  // option bit 13: sale lines carry their descriptions
    bool m_bInvoice = false;           // the open document is an invoice
    bool m_bInvoiceText = false;       // the header's long text ends the invoice
    CChrArr m_InvoiceText;

protected:
    int ReadRates(double (&rates)[8]) override { return m_Mera.ReadVatRates(rates); }
    // With a running total, '#' goes only once the printer took the total.
    void DropReceiptWithoutSlot() override;

private:
    // Opens the invoice of the header: 'J', 'L' and up to three 'O' on the networked models, 'M',
    // 'N' and one 'O' on the others.
    int OpenInvoiceDocument(const FPrnBillHeader& header, const CChrArr& lastText, int flag);
    // Drops a half-opened invoice and fails with the error of the step that failed.
    int DropInvoice();
    // One sale line with its discount or markup line; value is what the receipt total grows by.
    int SendLine(const FPrnItem& item, const CChrArr& name, int slot, double quantity, double& value);
    // A packaging line of OpenBill: a sale for an amount above 0, a return otherwise.
    int SendPackaging(double amount);
};
