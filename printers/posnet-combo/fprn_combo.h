// CFPrnCombo: the protocol object of the Posnet Combo DF printers. It sends no byte over a link of
// its own: every exchange is a named request of the outside Posnet Combo library (libposcmbth),
// whose sixteen functions libnorrat imports by name. A request has a name, a parameter text of
// "xx,value" entries joined by line feeds, and optionally pushed name/value pairs; once it has
// completed, its response values are read by name or popped one pair at a time.
//
// The library device is opened once per receipt (serial port, device name or TCP) and kept until
// Close; jobs that continue the receipt re-attach to it. The attached serial link serves only for
// pauses. Every operation returning int gives 1 on success and 0 on failure with m_nError set (0
// where a request could not be created or an argument was refused before any request).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"
#include "core/receipt_records.h"

// The payment kind of a "trpayment" request.
enum ComboPaymentKind {
    COMBO_PAY_CASH = 0,
    COMBO_PAY_CARD = 1,
    COMBO_PAY_CHEQUE = 2,
    COMBO_PAY_COUPON = 3,
    COMBO_PAY_OTHER = 4,  // sent with its name
    COMBO_PAY_CREDIT = 5,
    COMBO_PAY_KIND6 = 6,
    COMBO_PAY_VOUCHER = 7
};

// The amounts of a receipt end.
struct ComboEndData {
    double dTotal;
    double dCash;
    double dCard;
    double dCheque;
    double dCoupon;
    double dCredit;
    double dOther;  // paid as kind 4 with szOtherName
    double dPackagingCharged;
    double dPackagingRefunded;
};

// The texts of a receipt end.
struct ComboEndTexts {
    char szOtherName[64];  // read only when dOther is not 0
    char szCode[32];       // printed as footer line 0 when not empty
};

// The values the status requests leave for the driver.
struct ComboStatusValues {
    double dRates[8];  // the VAT rates of "vatget"
    int nBn;           // "bn" of "scnt" read as a number and truncated
    char szNu[16];     // "nu" of "scnt" (of "scomm" until then)
};

// The bytes of text before the first b, removed from text together with that b; with no b the
// whole text, which then becomes empty.
CChrArr TakeUntilByte(CChrArr& text, unsigned char b);

class CFPrnCombo : public COstrelECR {
public:
    using COstrelECR::Open;

    // The printer kind the driver derives from the device type (0 to 4).
    int m_nSubType = 0;
    void* m_hDevice = nullptr;
    void* m_hDeviceHandle = nullptr;
    void* m_hRequest = nullptr;
    CChrArr m_strNipLine;
    bool m_bNipLinePending = false;
    bool m_bSendDescription = false;
    bool m_bInvoiceCc = false;
    bool m_bType284 = false;
    bool m_bLongCardPayment = false;
    bool m_bCancelAtEnd = false;

    // ---- the device ----

    // Serial at 9600. A port, speed or TCP port out of range fails the open with 0 and no call.
    int Open(int port, int subType) override;
    int OpenSerial(int port, int speed, int subType);
    int OpenUsb(const char* deviceName, int subType);
    int OpenTcp(std::uint32_t ipv4, int tcpPort, int subType);
    int OpenTcpHost(const char* host, int tcpPort, int subType);
    // The common body of the four opens. While a device of an earlier job is still open, an open
    // fails with -4 and makes no library call: the receipt keeps its device.
    int OpenDevice(int linkKind, std::uint32_t value, const CChrArr& text, const CChrArr& portText);
    // Keeps the device of an earlier job; -3 when there is none (nothing may run on a closed device).
    int Reattach(int port, int subType);
    // Closes the device (when one is open) and forgets it and its request; always 1.
    int Close();
    bool HasDevice() const { return m_hDevice != nullptr; }
    // n = 2: sub-types 2 and 3; n = 3: sub-type 3; n = 4: sub-type 4; any other n: false.
    bool IsModel(int n) const;

    // ---- requests ----

    int SendRequest(const CChrArr& name);
    // timeoutMs 0 waits 5000 ms.
    int SendRequestEx(const CChrArr& name, const CChrArr& params, int timeoutMs);
    int SendRequestParam(const CChrArr& name, const CChrArr& params, const CChrArr& pushName, const CChrArr& pushValue);
    int SendRequestParams(const CChrArr& name, const CChrArr& params, const CChrArr& name1, const CChrArr& value1,
                          const CChrArr& name2, const CChrArr& value2);
    // A value of the last request by its name; 0 (m_nError 0) when the library has none.
    int ReadValue(const char* valueName, CChrArr& value);

    // The Polish text of a code of the library or the printer; the shared texts for any other.
    static std::string ErrorText(int code);

    // The first line of text (up to a line feed, which goes), removed from text.
    static CChrArr TakeLine(CChrArr& text);
    // Every byte below 32 replaced by a blank: a host text must not start a parameter of its own.
    static CChrArr BlankControlBytes(const CChrArr& text);

    // ---- value encodings; false when a number cannot be sent ----

    // The integer part of amount * 100 + 0.1 as decimal digits; false for a negative amount or one
    // beyond 4294967295 hundredths (never a wrapped number).
    static bool Hundredths(double amount, CChrArr& out);
    // A whole quantity without decimals (".0" added when withPoint), any other with up to four.
    static CChrArr Quantity(double quantity, bool withPoint);
    static CChrArr ZeroPadded(unsigned value, int width);

    // ---- the receipt ----

    int BeginReceipt();
    int SellLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFlag,
                 bool voided);
    int SellLineDiscounted(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                           int qtyFlag, bool voided, int discountKind, double discount);
    int SellLineDescribed(const CChrArr& name, const CChrArr& description, int slot, double price, double quantity,
                          const CChrArr& unit, int qtyFlag, int discountKind, double discount, bool voided);
    int PackagingLine(double price, double quantity, double value, bool ne, bool st);
    int PackagingDeposit(double amount);
    int PackagingReturn(double price, double quantity, double value);
    int Payment(int kind, double amount);
    int NamedPayment(int kind, double amount, const CChrArr& name);
    int EndReceipt(const ComboEndData& data, const ComboEndTexts& texts);
    int EndReceiptWithPayments(const ComboEndData& data, const ComboEndTexts& texts, const FPrnPayment* payments,
                               int count);
    int EndInvoice(const ComboEndData& data, const ComboEndTexts& texts);
    int FooterLine(int id, const CChrArr& text);
    int PrintFooterLines(const ComboEndData& data, const ComboEndTexts& texts);
    int SendBuyerNip(const CChrArr& nip);
    // Always 1: a printer that refuses the number prints it as footer line 35.
    int SetBuyerNip(const CChrArr& nip);
    int CancelReceipt();
    int OpenDrawer();
    int SetFooterBarcode(const CChrArr& text);
    // Rates of slots 1 to 8 (slot 7 preset to -1.0, the others to -3.0).
    int ReadVatRates(double (&rates)[8]);

    // ---- invoices ----

    // The four-request start of a sub-type-3 invoice; each step only after the one before succeeded.
    int BeginInvoice(const CChrArr& number, const CChrArr& nip, const CChrArr& buyer, const CChrArr& address,
                     const CChrArr& paymentForm, const CChrArr& paymentDate, bool cc);
    int InvoiceInit(bool cc);
    int InvoiceNumber(const CChrArr& number);
    int InvoiceBuyer(const CChrArr& nip, const CChrArr& buyer, const CChrArr& address);
    int InvoicePaymentTerms(const CChrArr& form, const CChrArr& date);
    // One "trfvfreedata" per line of 40 bytes. 0 only for a text that is empty once trimmed: a line
    // the printer refuses ends the sending but not the invoice (its code stays in m_nError).
    int InvoiceFreeText(const CChrArr& text);
    // Up to 6 lines of 56 bytes in one "trfvcomment".
    int InvoiceComment(const CChrArr& text);
    // The one-request start of the other sub-types, with or without signature fields.
    int BeginInvoiceCompact(const CChrArr& number, const CChrArr& nip, const CChrArr& buyer, const CChrArr& paymentForm,
                            const CChrArr& paymentDate, const CChrArr& signature1, const CChrArr& signature2,
                            bool withSignatures);
    // The text cut to maxBytes and trimmed, wrapped into at most maxLines lines of at most width
    // bytes (a line ends before the last blank within its width, a run without one is cut at the
    // width, only a remainder shorter than the width is the last line), joined with line feeds.
    static CChrArr WrapText(const CChrArr& text, int maxBytes, int width, int maxLines);

    // ---- display, reports, cash, cashier, clock, paper, footer info ----

    int DisplayCommand();
    // Dates "dd?mm?yy" (8 characters), times "hh?mm" (5); any other length fails with 0, no request.
    int DailyReport(const CChrArr& date);
    // Kinds 6 (no summary) and 7 (summary).
    int PeriodicReportByDates(int kind, const CChrArr& from, const CChrArr& to);
    // Kinds 7 (summary) and 16 (no summary); negative numbers fail with 0, no request.
    int PeriodicReportByNumbers(int kind, int from, int to);
    // Kinds 9 ("cashrep") and 19 ("cashstaterep").
    int CashReport(int kind);
    int ShiftReport(const CChrArr& text, int flag);
    // Types 1 (in) and 2 (out) "cash", 6 "stocash", 7 "packret".
    int CashOperation(int type, double amount);
    int CashierSession(const CChrArr& name, const CChrArr& number, bool logout);
    int SetClock(const CChrArr& date, const CChrArr& time);
    // "dd.mm.yy" and "hh:mm"; the outputs start as "01.01.01" and "00:00".
    int ReadClock(CChrArr& date, CChrArr& time);
    int FeedPaper(int lines);
    int SetFooterInfo(const CChrArr& text);

    // ---- forms ----

    int FormStart(int form, int header);
    int FormLine(int form, int line, const CChrArr& text);
    int FormCommand(int form, int command, int type);
    int FormEnd(int form);
    // Form 200, its lines and commands in order; the form end goes whatever happened. A failure
    // before the end keeps its code even when the end succeeds.
    int PrintTopUpVoucher(const FPrnGsmVoucher& voucher);

    // ---- status, identity, article check ----

    int ReadStatusValues(ComboStatusValues& values);
    int QueryComm(ComboStatusValues& values);
    int QueryCounters(ComboStatusValues& values);
    // "POSNET COMBO DF" and no version on sub-types 0 and 4, without a request; else "sid".
    int QueryIdentity(CChrArr& model, CChrArr& version);
    // Notice 5 per entry; "dbchkend" is sent whatever happened, and a failure before it keeps its code.
    int CheckArticles(const FPrnPlu* entries, int count);
    int CheckArticleLine(const CChrArr& name, int slot);

    // ---- requests the driver does not issue ----

    int ReadFooterInfo(CChrArr& text);
    int SetHeader(const CChrArr& text);
    int ShowSubtotal();
    int BeginPackagingPrintout();
    // "trpackprnend", followed by "trftrend" when withFooterEnd.
    int EndPackagingPrintout(double amount, bool withFooterEnd);
    int FormBarcode(int form, const CChrArr& text);
    // Form 3: start, barcode, end (sent whatever happened).
    int PrintBarcodeForm(int header, const CChrArr& text);
    int QueryDevice(CChrArr& ds, CChrArr& cp, CChrArr& qe);
    int QueryFiscal(CChrArr& fs);
    int QueryPrinter(CChrArr& pr);
    int QueryTotals(CChrArr& no);
    int QueryTransaction(CChrArr& to);
    // Empties the attached serial link's input and output queues.
    void ClearLink();

    static ComboPaymentKind PaymentKindOf(const CChrArr& name);
    // The digit "ty," carries for a kind.
    static char PaymentDigit(int kind);

private:
    // The sale line's parameter text up to the unit; false (m_nError set) when it cannot be sent.
    bool SaleLineStart(const CChrArr& name, int slot, double price, double quantity, int qtyFlag, bool voided,
                       CChrArr& params);
    // "\nrd,.\nr.," and the value for discount kinds 1 to 4; false for a value that cannot be sent.
    bool AppendDiscount(int kind, double value, CChrArr& params);
    int SendPayment(int kind, double amount, const CChrArr* name);
    // The request that closes a receipt or invoice, or the cancel a refused long card payment asks.
    int SendEnd(const CChrArr& params, int timeoutMs);
    // Ahead of every open: a device still held refuses it (-4), a number out of range is not sent
    // (0); otherwise the sub-type is taken.
    bool MayOpen(bool numbersValid, int subType);
    int Run(const CChrArr& name, const CChrArr* params, const CChrArr* pushed, int pushedCount, int timeoutMs);
    // A refused argument: nothing sent, error 0.
    int Refused();
    // A request without parameters whose named values are all read, in order; a missing one fails.
    int Query(const char* request, std::initializer_list<std::pair<const char*, CChrArr*>> values);
    // The result of a form or article check once its closing request (sent whatever happened) gave
    // closed: a failure before it (ok false) keeps its code, firstError, and the result 0.
    int AfterClosing(bool ok, int firstError, int closed);
};
