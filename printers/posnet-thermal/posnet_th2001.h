// CPosnetTh2001: the protocol object of the Posnet thermal printers of the newer command set. It is
// the older protocol object (link, framing, the older commands) and adds what only the newer
// printers understand: receipt closes with named payment forms ("$y"), the invoice opening and
// close ("$h", "$e"), the buyer's tax number ("$z", or a "$w" printout, or kept for the next close),
// packaging lines with numbers, quantities and signs ("$d"), formatted printouts ("$w") with the
// top-up voucher layouts, the sale line with a description ("$l") and the status and VAT-rate reads
// of the newer reply ("#s").
//
// Every command sets m_nError to 0 first and returns 1 for success and 0 for failure, as the older
// commands do. Host texts are Windows-1250; ESC and CR in them become blanks before they reach a
// frame, and where a text is printed it goes out in the printer's letters (Mazovia).
#pragma once

#include "printers/posnet-thermal/posnet_thermal.h"

class CPosnetTh2001 : public CPosnetThermal {
public:
    // ---- receipt closes ----

    // "$y" with up to five named forms: dPayment1-3 under szFormName[0-2], dNamedPayment under
    // szPaymentName, dOtherPayment under szOtherFormName.
    int CloseWithForms(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer);
    // "$y" with the parsed payments: cash ("gotówka") sums into dPaid (written back), every other
    // payment is a form of its own.
    int CloseWithPayments(PosnetCloseTotals& totals, const PosnetCloseFooter& footer, const FPrnPayment* payments,
                          int count);
    // The printer's number (0-7) of a payment form, by its name.
    static int PaymentFormNumber(const CChrArr& name);
    // Windows-1250 letters lower-cased, whatever the locale.
    static CChrArr LowerCase(CChrArr text);

    // ---- invoices ----

    // "$h" opening an invoice for buyer `a` (tax number `b`) at the address m, l, h (cut to 40 in
    // place). e: the two extra texts x1, x2 go to the close as well; t: the tax number is printed.
    // 0 without sending on a model that takes no invoice.
    int BeginInvoice(const CChrArr& a, const CChrArr& b, CChrArr& m, CChrArr& l, CChrArr& h, const CChrArr& v,
                     const CChrArr& u, const CChrArr& x1, const CChrArr& x2, int e, int t);
    // "$e" closing an invoice, with up to three footer lines.
    int CloseInvoice(double total, double paid, const CChrArr& line1, const CChrArr& line2, const CChrArr& line3);

    // ---- the buyer's tax number ----

    // By model: "$z", a "$w" printout, or kept for the next "$y" close.
    int PrintTaxNumber(const CChrArr& text);
    int TaxNumberCommand(const CChrArr& text);
    int TaxNumberPrintout(const CChrArr& text);
    int SetPrintOption(int flag);

    // ---- packaging ----

    // variant 0 issue ("6"), 1 return ("10"), 2 negative issue ("7"), 3 negative return ("11").
    int PackagingWithQuantity(int number, double quantity, double price, int variant);
    int PackagingReturnLine(int number, double quantity, double price);
    int PackagingIssueLine(int number, double quantity, double price);
    int PackagingRefund(double amount);

    // ---- formatted printouts ----

    int OpenPrintout(int n);
    int PrintoutLine(int n, int code, const CChrArr& text);
    int ClosePrintout(int n);
    // The top-up voucher in the model's layout.
    int PrintVoucher(const FPrnGsmVoucher& voucher);

    // ---- sale line with a description ----

    int SaleLineWithDescription(int line, const CChrArr& name, const CChrArr& description, int slot, double price,
                                double quantity, const CChrArr& unit, int flag, double value, int kind, double discount,
                                int code, const CChrArr& extra);

    // ---- status and VAT rates ----

    // The "#s" reply after its echo.
    int ReadStatusReply(CChrArr& reply);
    int ReadPrinterStatus(PosnetStatusInfo& info);
    // Rates preset to -3.0 (slot 7 exempt where the model says so), then those of the reply.
    int ReadVatRates(double (&rates)[8]);
    // The rate fields of the reply with the model's markers.
    int ParseRates(CChrArr& text, double (&rates)[8]);
    // '/' fields read as numbers: (count of '/') - 1 of them, 1 to 8.
    static int ParseValues(CChrArr& text, double (&values)[8]);

    bool m_bSendDescriptions = false;
    bool m_bTaxNumberPending = false;
    CChrArr m_TaxNumber;
    bool m_bInvoiceTexts = false;
    CChrArr m_InvoiceText1;
    CChrArr m_InvoiceText2;

private:
    // The "$y" close shared by both variants: forms are (number, name, amount) in order.
    struct Form {
        int number;
        CChrArr name;
        double amount;
    };
    int CloseWithFormList(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer, const Form* forms,
                          int count, bool paidFlag, bool fromPayments);
};
