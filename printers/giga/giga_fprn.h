// CGIGA_FPRN: the printer-logic driver of the Elemis Giga (device type 231) and the Farex Flex DF-01
// (device type 271) on the serial link, through the protocol object CGiga.
//
// A receipt is OpenBill (Farex: the printer's state; the nine VAT rates; the lines), any number of
// PrintItem calls, then EndBill or CancelBill. Returnable packaging rides on the sale line before it
// when every packaging line follows a sale of the same quantity; otherwise it is kept and printed as
// packaging lines after the payment. On the Farex the keep-alive job runs from the end of OpenBill
// until the next use of the port; it is stopped and joined before every exchange.
#pragma once

#include "core/logic_fprn.h"
#include "printers/giga/farex_on_usb_ping.h"
#include "printers/giga/giga.h"

class CGIGA_FPRN : public CLogicFPrn {
public:
    static constexpr int kKeptLines = 256;
    static constexpr int kFarexType = 271;

    CGIGA_FPRN() = default;
    ~CGIGA_FPRN() override;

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

    // The discount of a Farex line as it goes out: the kind (a percent turned into an amount when
    // the line's values disagree with it), the value for the discount command, and the grosze the
    // running total moves by.
    struct LineDiscount {
        int nKind;
        double dValue;
        std::int64_t nTotal;
    };
    static LineDiscount DiscountRule(const FPrnItem& line);
    // Whether each packaging line after the first follows a sale line of the same quantity.
    static bool DepositOnNextLine(const FPrnItem* lines, int count);
    // The payment record of the receipt's totals.
    GigaPayment PaymentRecord(const FPrnBillTotals& totals, const FPrnBillFooter& footer) const;

    CGiga m_Giga;
    FPrnItem m_KeptLines[kKeptLines]{};
    int m_nKept = 0;
    unsigned char m_bKeptKind10 = 0;
    unsigned char m_bKeptKind11 = 0;
    unsigned char m_bDepositOnNextLine = 0;
    double m_dNinthRate = -3.0;
    CFarexOnUsbPing m_Ping;

private:
    int OpenLink(int port, const FPrnConfig* config, bool attach);
    // The protocol's error (or the generic code) becomes the job's; `result` passes through.
    int Result(int result);
    // Code 6 with the error's text and a 2 s pause.
    void FailureReport();
    // The failure report, the receipt cancelled, the keep-alive started; always 0.
    int FailOpenBill();
    void StartPing();
    void StopPing() { m_Ping.StopAndJoin(); }
    // One sale or voided line; 1 when it (and its discount) was accepted.
    int SendLine(const FPrnItem& line, int slot, double deposit, bool voided);
    // The kept packaging of one kind after the payment, then the closing command.
    int KeptPackaging(int kind, double amount, int lineCommand, int endCommand);
};
