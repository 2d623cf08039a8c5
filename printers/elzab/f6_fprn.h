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
#include "printers/elzab/elzab_fprn.h"
#include "printers/elzab/fp600.h"

class CF6_FPRN : public CElzabFPrn {
public:
    CF6_FPRN() : CElzabFPrn(m_Fp) {}
    ~CF6_FPRN() override;

    int Open(int port, const FPrnConfig* config) override;
    int Reopen(int port, const FPrnConfig* config) override;
    int OpenBill(int port, const FPrnItem* lines, int count, const FPrnBillHeader* header) override;
    int PrintItem(int port, const FPrnItem* item) override;
    int EndBill(int port, const FPrnBillTotals* totals, const FPrnBillFooter* footer) override;
    int PrintNoFisc(int port, const FPrnNoFiscRequest* request) override;
    int Pgm(int port, int n, const FPrnPgmData* data) override;

    // The Elzab model number of a device type.
    static int ModelOf(int deviceType);

    CFp600 m_Fp;

private:
    // Sends one sale line with the price, value and flag its kind asks for.
    int SendLine(const FPrnItem& item, const CChrArr& name, int slot, double quantity, double& value);
};
