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
// link the last open chose. Operations that can fail return 1 for success and 0 for failure and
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
    double dTotal;            // receipt total
    double dPaid;             // cash tendered
    double dPayment1;         // payment forms 1-3
    double dPayment2;
    double dPayment3;
    double dOtherPayment;     // the form named szOtherFormName
    double dNamedPayment;     // the form named szPaymentName
    double dDeposit;          // returnable-packaging deposits charged
    double dDepositReturn;    // returnable-packaging deposits refunded
    double dExtra;            // a further amount of the extended closes
    double dDiscountPercent;  // discount or markup on the whole receipt, percent
    int nKind;                // 0 none, 2 discount in percent, 4 markup in percent (FPrnLineKind)
    FPrnPayment Payments[kFPrnMaxPayments];  // parsed from the totals text; not read by the closes
};

// The closing texts that the drivers hand to the extended closes. Fields are NUL-terminated within
// their width; a field is empty when its first byte is NUL.
struct PosnetCloseFooter {
    int nEnd1;
    int nEnd2;
    int nEnd3;
    int nEnd4;
    int nLineCount;             // footer lines in use
    char szLine[5][64];         // footer lines
    char szFormName[3][64];     // names of payment forms 1-3
    char szOtherFormName[64];
    char szPaymentName[64];
    char szTaxNumber[32];       // buyer tax number
};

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
    int SaleLine(int line, const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                 int flag, double value);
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

    // 1: names padded to 40 bytes and the quantity text right-aligned in 16.
    bool m_bPadLines = false;

private:
    // The link the last open chose, with the serial link's error kept in m_nError.
    int LinkFlush();
    int LinkInputCount();
    void LinkClearInput();
    void LinkClearOutput();
    int LinkLastError() const;
    // A pause on the serial link's clock (also on TCP); a user break ends it early.
    void Pause(double seconds);
    // Progress to the host through the link the printer uses; on TCP the serial link's callback
    // stands in when none was given to the socket.
    void NotifyHost(int code, std::string_view text, int percent, int error);
    int SaleLineCommon(int line, const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                       int flag, double value, int discountKind, double discount, bool withDiscount);
    // Frame, pause, ENQ: the closes give the printer time to print before they ask.
    int ExchangeAfterPause(const CChrArr& parameters, const CChrArr& mnemonic, const CChrArr& data, double seconds);
};
