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
// What it shares with the newer Posnet driver is in CPosnetDriver.
#pragma once

#include "printers/posnet-thermal/posnet_driver.h"
#include "printers/posnet-thermal/posnet_thermal.h"

class CPT_FPRN : public CPosnetDriver {
public:
    CPT_FPRN() : CPosnetDriver(m_Posnet) {}
    ~CPT_FPRN() override;

    int Open(int port, const FPrnConfig* config) override;
    int Reopen(int port, const FPrnConfig* config) override;
    int OpenBill(int port, const FPrnItem* lines, int count, const FPrnBillHeader* header) override;
    int PrintItem(int port, const FPrnItem* item) override;
    int EndBill(int port, const FPrnBillTotals* totals, const FPrnBillFooter* footer) override;
    int ReadVAT(int port, FPrnVatRates* rates) override;

    // The Posnet model number of a device type.
    static int ModelOf(int deviceType);

    CPosnetThermal m_Posnet;

private:
    // The printer's own name where the model can tell it.
    int ReadModelName(CChrArr& name) override;
    // Where the model numbers its packaging lines, a numbered packaging sale line; a packaging
    // entry on the others. `line` is the number the numbered line takes.
    int PackagingLine(int line, double amount);
};
