// CSP_FPRN: the printer-logic driver of the Spark fiscal printers (device type 236), on the serial
// link through its protocol object CSpark.
//
// It prints whole receipts: OpenBill checks that the printer is ready and sends every sale line at
// its price after discount (line kinds, discounts and units are not sent; packaging lines are
// skipped), then '4', which ends the item list; EndBill pays the total with one form. A line added
// by PrintItem after OpenBill cannot be printed, since '4' has closed the list and nothing reopens
// it: it is refused. A failure inside a receipt is reported with progress code 6, followed by a
// 2.0 s pause and '7', which cancels the receipt on the printer.
//
// The VAT rates are the printers' fixed table, handed out once the printer answers its status
// query. Besides, it cancels receipts, reports status (number, identification, date and time of
// 'S'), prints the daily report and two others (kinds 0, 4, 5), sends article names for the check,
// takes cash in and out, opens the drawer and takes FPrnToDo 1-4. FPrnPgm is not served.
#pragma once

#include "core/logic_fprn.h"
#include "printers/spark/spark.h"

class CSP_FPRN : public CLogicFPrn {
public:
    ~CSP_FPRN() override;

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

    // The payment form ('C' cheque, 'K' card, 'G' cash) and amount EndBill sends for the totals.
    struct PaymentData {
        unsigned char cForm;
        double dAmount;
    };
    static PaymentData PaymentOf(const FPrnBillTotals& totals);

    CSpark m_Spark;

private:
    // The failure report of a receipt step: the protocol's error (999999 when it names none),
    // notice 6, 2.0 s, then '7'. Always 0.
    int ReceiptFailure();
    // A failure of any other operation: the protocol's error, when it names one, becomes the job's.
    int Failed();
    int Result(int result) { return result == 1 ? 1 : Failed(); }
    int LinkUp(int port, bool attach);
};
