// COH_FPRN: the printer-logic driver of the Orhmet fiscal printers (device types 210, 211 and 212,
// which it does not tell apart), on the serial link through its protocol object COrhmet.
//
// It prints whole receipts: OpenBill sends the lines ("P1", "P2" for each, "PA"), EndBill the
// payment ("P3"). Line kinds, discounts and returnable packaging are not read: a line goes at its
// price and quantity after discount, packaging lines are skipped. A line added by PrintItem after
// OpenBill cannot be printed, since "PA" has closed the item list: it is refused. A failure inside
// a receipt is reported with progress code 6, followed by a 2.0 s pause and "L4", which cancels
// the receipt on the printer.
//
// Of the rest only the VAT rates ("D3"), the article rate check, the daily report ("Z1") and the
// cancellation exist on the line; cash in and out, the drawer, periodic reports and programming
// send nothing and fail.
#pragma once

#include "core/logic_fprn.h"
#include "printers/orhmet/orhmet.h"

class COH_FPRN : public CLogicFPrn {
public:
    ~COH_FPRN() override;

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

    // The payment letter and the two amounts EndBill sends for the totals.
    struct PaymentData {
        unsigned char cLetter;
        double dFirst;
        double dSecond;
    };
    static PaymentData PaymentOf(const FPrnBillTotals& totals);

    COrhmet m_Orhmet;

private:
    // The failure report of a receipt step: the protocol's error (999999 when it names none), notice
    // 6, 2.0 s, then "L4". Always 0.
    int ReceiptFailure();
    // A failure of any other operation: the protocol's error, when it names one, becomes the job's.
    int Failed();
    int ReadRates(FPrnVatRates* rates);
    int LinkUp(int port, bool attach);
};
