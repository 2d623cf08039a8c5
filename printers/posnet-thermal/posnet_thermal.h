// CPosnetThermal: the protocol object of the Posnet thermal fiscal printers (older command set).
//
// The printer speaks a text protocol. Every command is one frame
//     ESC 'P' <parameters> <mnemonic> <data> [<check>] ESC '\'
// where the parameters are decimal numbers separated by ';', the mnemonic is '$' or '#' and a
// lower-case letter, the data are text fields ended by CR or '/', and the check is 0xFF XOR every
// byte of parameters, mnemonic and data, sent as two upper-case hexadecimal digits. Whether a frame
// carries the check depends on the mnemonic and, for "$d", on the parameters and the model.
// The printer answers a command only when asked with a one-byte enquiry: ENQ gives the command
// status (bit 2: the last command was accepted), DLE the printer status (on-line, paper,
// mechanism). Queries ("#" mnemonics that ask for data) come back as a reply frame of the same
// shape.
//
// The object runs over the serial link (9600 8N1) or over TCP; every exchange goes through the
// link primitives of COstrelFPrn, on the link the last open chose. What differs between models is
// read from the model table (posnet_models.h). Operations that can fail return 1 for success and 0 for failure and
// leave the reason in m_nError: link codes -1..-10, socket codes, the printer's own codes of
// ErrorText, or the codes below. A command the printer refuses (ENQ bit 2 clear) fails with
// m_nError 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"
#include "core/receipt_records.h"
#include "printers/posnet-thermal/posnet_models.h"

// Error codes of the protocol object itself.
enum PosnetThermalError {
    POSNET_SHORT_WRITE = 10,         // fewer bytes written than the frame holds
    POSNET_BAD_DISCOUNT = 27,        // "$y" close with a discount percentage outside 0 to below 100
    POSNET_BAD_VAT = 103,            // no VAT slot for a rate, or a slot outside 1-7
    POSNET_BAD_ARGUMENT = 9999,      // invalid ENQ answer, line number or discount kind out of range
    POSNET_BAD_REPLY_END = 10002,    // reply frame not ended by ESC '\'
    POSNET_REPLY_TOO_LONG = 10004,   // no ESC within 512 reply bytes
    POSNET_BAD_REPLY_START = 10006,  // reply frame not started by ESC 'P'
};

// The closing amounts that the drivers hand to the extended closes ("$x", "$y").
struct PosnetCloseTotals {
    double dTotal;     // receipt total
    double dPaid;      // cash tendered
    double dPayment1;  // payment forms 1-3
    double dPayment2;
    double dPayment3;
    double dOtherPayment;                    // the form named szOtherFormName
    double dNamedPayment;                    // the form named szPaymentName
    double dDeposit;                         // returnable-packaging deposits charged
    double dDepositReturn;                   // returnable-packaging deposits refunded
    double dExtra;                           // a further amount of the extended closes
    double dDiscountPercent;                 // discount or markup on the whole receipt, percent
    int nKind;                               // 0 none, 2 discount in percent, 4 markup in percent (FPrnLineKind)
    FPrnPayment Payments[kFPrnMaxPayments];  // parsed from the totals text; not read by the closes
};

// The closing texts that the drivers hand to the extended closes. Fields are NUL-terminated within
// their width; a field is empty when its first byte is NUL.
struct PosnetCloseFooter {
    int nEnd1;
    int nEnd2;
    int nEnd3;
    int nEnd4;
    int nLineCount;          // footer lines in use
    char szLine[5][64];      // footer lines
    char szFormName[3][64];  // names of payment forms 1-3
    char szOtherFormName[64];
    char szPaymentName[64];
    char szTaxNumber[32];  // buyer tax number
};

// ---- queries, reports and settings: records ----

// The printer status as ReadPrinterStatus reads it (DLE byte and the "#s" reply).
struct PosnetStatusInfo {
    int nOnline;               // 1 when the DLE byte has bit 2 set
    int nPaperOut;             // 1 when the DLE byte has bit 1 set
    int nMechanismError;       // 1 when the DLE byte has bit 0 set
    int nStatusField1;         // byte value of the first field of the status part
    int bStatusField2;         // 1 when the second field is "1"
    int bStatusField3;         // 1 when the third field is "1"
    int bStatusField4;         // 1 when the fourth field is "1"
    int nStatusField5;         // byte value of the fifth field
    int nStatusField6;         // value of the first byte of the sixth field
    char szStatusDate[16];     // "DD.MM.YY", NUL-terminated
    double dStatusRates[8];    // VAT rates; the first seven preset to -3.0
    int nStatusNumber;         // integer part of the number after the rates
    double dStatusAmounts[8];  // the amounts of the next reply part
    double dStatusValue;       // the number of the following part; preset 0
    char szStatusText[16];     // the text of the last reply part, NUL-terminated
};

// The formatted non-fiscal printout ("#f"). Text fields are NUL-terminated within their width.
struct PosnetFormData {
    char szFormText1[40];
    char szFormText2[16];
    int nFormCount1;  // 1-8; other values count as absent
    int nFormCount2;  // 1-4
    int nFormCount3;  // 1-4
    char szFormLines1[8][16];
    char szFormLines2[4][16];
    char szFormLines3[4][16];
    char szFormFrom[16];  // "DD.MM.YY HH:MM" (14 characters)
    char szFormTo[16];
    double dFormValue1;
    double dFormValue2;
    double dFormValues1[8];
    double dFormValues2[4];
    double dFormValues3[4];
    double dFormValue3;
    double dFormValue4;
    double dFormValue5;
    double dFormValue6;
    double dFormValue7;
    int nFormNumber1;
    int nFormNumber2;
    int nFormNumber3;
};
// ---- end of queries, reports and settings: records ----

class CPosnetThermal : public COstrelFPrn {
public:
    // ---- link ----

    using COstrelFPrn::Open;
    // Opens serial port `port` at 9600 8N1 without handshake, DTR and RTS raised, and empties both
    // queues. The second argument is the Posnet model number (1-23), not a baud rate.
    int Open(int port, int model) override;
    // Takes over the link that an earlier job of the same receipt opened (serial or TCP, as that
    // job chose) and empties the serial queues.
    int Attach(int port, int model);
    // Connects to the printer at the IPv4 address (first octet most significant).
    int OpenTcp(std::uint32_t address, int tcpPort, int model);
    // Closes the TCP connection or the serial port; 1 on serial, the disconnect's result on TCP.
    int Close();

    // Builds one frame of parameters + mnemonic + data (with the check where the model wants it)
    // and writes it. A body shorter than 2 bytes is not sent (result 0, m_nError 0).
    int SendFrame(const CChrArr& parameters, const CChrArr& mnemonic, const CChrArr& data);
    // 0xFF XOR every byte.
    static int FrameCheck(const CChrArr& body);
    // Whether a frame of this mnemonic and these parameters carries the check on this model.
    bool FrameCarriesCheck(const CChrArr& parameters, const CChrArr& mnemonic) const;
    // Writes raw bytes (dumped as sent traffic, also when empty) and drains the output.
    int SendBytes(const CChrArr& bytes);

    // ENQ: a status byte 0x60-0x6F (anything else: 9999). DLE: a byte 0x70-0x77.
    int ReadEnqStatus(unsigned char& status);
    int ReadDleStatus(unsigned char& status);
    // Writes CAN: the printer drops what it is doing.
    int SendCancelByte();

    // Exactly n bytes, or empty (5 s limit).
    CChrArr ReadCount(int n);
    // The bytes up to and including the next ESC, at most maxLength of them, or empty.
    CChrArr ReadToEscape(int maxLength);
    // The body of a reply frame ESC 'P' <body> ESC '\', or empty: 10006 for a wrong start, 10004
    // for 512 bytes without ESC, 10002 for a wrong end, the link's code when the printer is silent,
    // 0 for a body of 4 bytes or fewer.
    CChrArr ReadReplyFrame();
    int ReadReply(CChrArr& body);
    // One query sent up to `tries` times (clamped to 1-10) until a reply comes; `data` holds the
    // query's data on entry and the reply body on success. A user break stops at once. The last
    // tries are 0.2 s apart.
    int ExchangeWithRetry(const CChrArr& parameters, const CChrArr& mnemonic, CChrArr& data, int tries);
    // Sends the frame and asks for the command status: 1 only when the printer accepted it.
    int ExchangeCommand(const CChrArr& parameters, const CChrArr& mnemonic, const CChrArr& data);

    // Drains the output and, when something is waiting, lets the line settle for 1 s and drops it.
    int DrainLink();
    // Polls the printer (DLE) until it is on-line with paper and a working mechanism, telling the
    // host what it waits for every 3 s; gives up waiting after 60 polls and lets the next command
    // report the printer's state. 0 only on a user break or a link failure.
    int WaitUntilReady();

    static int StatusOk(unsigned char status) { return (status & 0x04) ? 1 : 0; }
    static int DleMechanismError(unsigned char status) { return (status & 0x01) ? 1 : 0; }
    static int DlePaperOut(unsigned char status) { return (status & 0x02) ? 1 : 0; }
    static int DleOnline(unsigned char status) { return (status & 0x04) ? 1 : 0; }

    // The properties of the model the last open gave.
    const PosnetModel& Model() const { return PosnetModelRow(m_nModel); }
    // Model families: 17 (17, 19-22), 22 (20-22), 18 (18, 23); false for any other argument.
    bool IsModel(int family) const;

    // Printer error texts (Windows-1250); other codes as the TCP link words them.
    static std::string ErrorText(int code);

    // Windows-1250 Polish letters to Mazovia; every other byte passes unchanged.
    static CChrArr ToMazovia(CChrArr text);
    // Blanks trimmed; "m2"/"m^2" become "m.kw", "m3"/"m^3" "m.sz".
    static CChrArr NormaliseUnit(CChrArr unit);
    // 103 first, then the base lookup.
    int FindVatSlot(double rate, const double (&rates)[8]);
    // The text before the first ';' (or '/'), removed from `text` with the separator; the whole
    // text when there is none.
    static CChrArr TakeSemicolonField(CChrArr& text);
    static CChrArr TakeSlashField(CChrArr& text);

    // ---- field formats ----

    // "12.50", "-3.00", "0.00": two decimals, '.' and no blanks.
    static CChrArr AmountText(double value);
    // "3" for an integral value; otherwise four decimals less up to three trailing zeros ("1.5").
    static CChrArr QuantityText(double value);
    // Host text made safe for a frame: ESC and CR (which would end the frame or the field early)
    // become blanks.
    static CChrArr FrameSafe(CChrArr text);
    // The rate letter of VAT slot 1-7 on this model ('A'-'F', then 'G' or 'Z'); 0 with m_nError
    // 103 for any other slot.
    unsigned char VatLetter(int slot);
    // Whether the quantity field of a sale line carries the unit on this model.
    bool HasUnits() const;

    // ---- receipt commands ----

    int BeginReceipt();
    // Up to three header lines; a missing line before a given one is printed blank.
    int BeginReceiptWithLines(const CChrArr& line1, const CChrArr& line2, const CChrArr& line3);
    // line 0-255, slot 1-7; flag 1 writes an integral quantity as "2.0 kg" rather than "2. kg".
    int SaleLine(int line, const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int flag,
                 double value);
    // As SaleLine; discount kinds 1 and 3 are amounts, 2 and 4 percentages; other kinds add none.
    int SaleLineWithDiscount(int line, const CChrArr& name, int slot, double price, double quantity,
                             const CChrArr& unit, int flag, double value, int discountKind, double discount);
    int PackagingSaleLine(double amount);
    int PackagingSaleLineAt(int line, double amount);
    // variant 0 issue ("6"), 1 return ("10"), 2 negative issue ("7"), 3 negative return ("11");
    // number 1-9999 and a positive quantity add the packaging number and quantity.
    int PackagingCommand(int number, double quantity, double amount, int variant);
    int PackagingIssue(int number, double quantity, double amount);
    int PackagingReturn(int number, double quantity, double amount);
    int PackagingAmount(double amount);
    // n = 1, 2, 3: "$d" with "1" (drawer), "3", "4".
    int DCommand(int n);
    int OpenDrawer() { return DCommand(1); }
    int DCommandThree() { return DCommand(2); }
    int DCommandFour() { return DCommand(3); }
    int CancelTransaction();
    // CAN, then "$e" 0.
    int CancelReceipt();
    int CloseReceipt(double total, double paid);
    // discount kind 1 or 2 adds the discount; lines go out unconverted.
    int CloseReceiptWithLines(double total, double paid, int kind, double discount, const CChrArr& line1,
                              const CChrArr& line2, const CChrArr& line3);
    int ReceiptDiscount(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer);
    int PaymentForms(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer);

    // ---- queries, reports and settings ----
    // Every operation sets m_nError to 0 first and returns 1 or 0. An argument outside its range
    // (kind, n, date or time length) gives 0 without sending anything and without an error code.
    // Dates are "DD.MM.YY" (8 bytes), times "hh:mm" (5 bytes).

    // The model's status query with its parameters, 3 tries: the reply after its "1#X" echo.
    int ReadStatusText(CChrArr& text);
    // "#v", 1 try: the reply after its "1#R" echo ("2#R", "3#R" too where the model says so).
    int ReadVersion(CChrArr& text);
    // "#c", 1 try: date "DD.MM.YY" and time "hh:mm". A model without the clock query:
    // "00.00.00" and empty, nothing sent.
    int ReadClock(CChrArr& date, CChrArr& time);
    // DLE (where the model wants it), then the status query, parsed into `info`.
    int ReadPrinterStatus(PosnetStatusInfo& info);
    // Rates 1-6 and 8 preset to -3.0, 7 to -1.0; then the rates of the status query.
    int ReadVatRates(double (&rates)[8]);
    // "#b": opens the check, one name per entry (slot 1-7 from nSlot), closes the check.
    int CheckItemNames(const FPrnPlu* entries, int count);
    // "#r" with the date as year;month;day.
    int DailyReport(const CChrArr& date);
    // kind 9 "#r", kind 12 "#t".
    int SimpleReport(int kind);
    // "#o": kind 10 or 11, from and to dates.
    int PeriodicReport(int kind, const CChrArr& fromDate, const CChrArr& toDate);
    // kind 2 "#i" cash in, 3 "#d" cash out, 5 "#z".
    int CashInOut(int kind, double amount);
    int CashierLogin(const CChrArr& text1, const CChrArr& text2);
    int CashierLogout(const CChrArr& text1, const CChrArr& text2);
    int ShiftReport(const CChrArr& text1, const CChrArr& text2);
    // "#w"; on a model without the slip: a receipt of one packaging return closed with zero amounts.
    int PackagingReturnSlip(const CChrArr& text, double amount);
    // "#f"; the from and to date boxes are shown in a modal message box first.
    int FormPrintout(const PosnetFormData& form);
    // "$c" with year;month;day;hour;minute;00;
    int SetClock(const CChrArr& date, const CChrArr& time);
    // "#l", n 0-20.
    int SetLevel(int n);
    // "#e", n 0-3.
    int SetMode(int n);

    // Reply parsers. Each takes its fields off the front of `text`.
    // ';' fields year, month, day into "DD.MM.YY" (from "00.00.00"); 1 when all three are there.
    int ParseDate(CChrArr& text, CChrArr& date);
    // '/' fields into values[0 ..]: (count of '/') - 1 of them, 1 to 8 (7 on most models).
    int ParseRates(CChrArr& text, double (&values)[8]);
    // '/' fields into rates[0 ..]: ((count of '/') - 3) / 2 of them, up to 7 (6 on most models),
    // with the model's markers.
    int ParseStatusRates(CChrArr& text, double (&rates)[8]);
    // ---- end of queries, reports and settings ----

    // 1: names padded to 40 bytes and the quantity text right-aligned in 16.
    bool m_bPadLines = false;

protected:
    // What the sale line of the newer set adds after the discount: a code with its extra text, and
    // the item's description.
    struct SaleLineDescription {
        const CChrArr& description;
        int code;
        const CChrArr& extra;
    };
    int SaleLineCommon(int line, const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                       int flag, double value, int discountKind, double discount, bool withDiscount,
                       const SaleLineDescription* described = nullptr);
    // Frame, pause, ENQ: the closes give the printer time to print before they ask.
    int ExchangeAfterPause(const CChrArr& parameters, const CChrArr& mnemonic, const CChrArr& data, double seconds);

private:
    int ReadStatusByte(unsigned char enquiry, unsigned char low, unsigned char high, bool strict,
                       unsigned char& status);

    // ---- card payment ----
    // A card payment runs through the outside terminal program (libbrisko's PosTerminal_ exports)
    // on the job's thread. The terminal program prints on this printer itself, so the printer link
    // is released for the whole transaction, handed over when the program asks for it, and opened
    // again afterwards the way it was opened (serial port, or TCP to m_nPort and m_nTcpPort).
    // Progress goes to the host as notices; the operator answers the busy question in a message
    // box. A user break ends every wait with -7, and a transaction that has not reached a final
    // state after 600 s is given up. Failures of the terminal side give 0 with m_nError 9999 unless
    // a printer command or the break left another code.
public:
    // kind 0: a card sale of request.dAmount, traced to a TQDATA_ file; 1 when it was approved and
    // completed. Any other kind is a refund, which is not carried out: 0 with m_nError 0, nothing
    // sent to the printer or the terminal.
    int PayByCard(int kind, const FPrnNoFiscRequest& request);
    int RunCardTransaction(const FPrnNoFiscRequest& request);
    // Closes the open receipt paid by card (totals.dPayment1): approved with the printer wanted by
    // the terminal program, by "$y" before the hand-over; approved otherwise, by "$x" after the
    // program has finished; declined with the printer wanted, the receipt is cancelled ("$e" 0).
    // 1 when the payment was approved and completed. A failed close after an approved payment
    // keeps the result 1 (the customer has paid), is shown with progress code 6 and leaves its code
    // in m_nError for the driver to pass on.
    int CloseWithCardPayment(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer);

    // The TCP port of a printer reached over TCP, which the card payment connects to again; the
    // drivers that open the printer over TCP keep it here.
    int m_nTcpPort = 0;

private:
    friend class CPosnetCardRun;
};
