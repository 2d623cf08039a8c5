// CDravo: the Dravo receipt printers' own command protocol on the serial link (9600 8N1, CTS
// handshake).
//
// A command is the frame ESC 0x80 <letter> <data> ESC 0x83 and is answered by one byte, ACK or NAK;
// a NAK is resent once after 1.0 s, and after a second NAK the printer's status is read and dropped
// so that its answer does not meet the next command. A query is ESC '+' <data> (or a command frame
// with the letter 'L'), answered by the header ESC 'r' <byte> <n> and n data bytes. Inside the data
// ESC 0x81 and ESC 0x82 separate the fields. Names, units and buyer texts go in code page 852.
//
// The four link operations are virtual: CDravoDF sends the same frames through libquorra.
//
// Operations return 1 or 0. A failure carries a link code, 9999 (a short write, an unknown discount
// type) or 103 in m_nError; a refusal by the printer and an argument out of range leave it 0.
#pragma once

#include <string>

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"

enum DravoError {
    DRAVO_SHORT_WRITE = 9999,
};

// The amounts of a receipt's payments (P0..P9) and their texts, as the driver fills them.
struct DravoPayments {
    double dAmount[10] = {};
    CChrArr Voucher;       // "bon towarowy" pays P4 as a voucher
    CChrArr TransferName;  // the name of the payment form of P6
    CChrArr Code;          // printed as the 'R' "R" line
};

class CDravo : public COstrelFPrn {
public:
    static constexpr unsigned char kEsc = 0x1B;
    static constexpr unsigned char kAck = 0x06;
    static constexpr unsigned char kNak = 0x15;

    int m_nOption = 0;  // 1 for the DF models (types 268-270)

    // ---- codec ----
    // The query frame for '+', else the command frame.
    static CChrArr BuildFrame(unsigned char letter, const CChrArr& data);
    // Decimal text with `decimals` decimals, no blanks, sign kept; false for a value that is not
    // finite or too large to be a printer amount.
    static bool Amount(double value, int decimals, CChrArr& out);
    // A host text as it goes into a frame: bytes below 0x20 become blanks.
    static CChrArr HostText(const CChrArr& text);
    // Padded with blanks or cut to width, then blanks removed at both ends.
    static CChrArr Fit(const CChrArr& text, int width);
    static CChrArr FormatCodeField(unsigned char letter1, unsigned char letter2, int flag, int number1, int number2,
                                   const CChrArr& text);
    static std::string ErrorText(int code);

    // ---- link ----
    using COstrelFPrn::Open;
    int Open(int port, int option) override;
    int Attach(int port, int option);
    virtual int SendCommand(unsigned char letter, const CChrArr& data);
    virtual CChrArr Receive(int n);
    virtual int Send(const CChrArr& bytes);
    int ReadByte();
    void SetError(int code) { m_nError = code; }
    int Command(unsigned char letter, const CChrArr& data);
    void DrainStatus();

    // ---- commands ----
    int BeginReceipt();
    int BeginInvoice(const CChrArr& text);
    int SellItem(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                 double value);
    int VoidItem(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                 double value);
    int LineDiscount(const CChrArr& name, int slot, int type, double amount, int isVoid);
    int Packaging(double amount);
    int PackagingReturn(double price, double quantity, double value);
    int Total(double amount);
    int CancelReceipt();
    int Payments(const DravoPayments& payments);
    int PrintNip(const CChrArr& text);
    int PrintCode(const CChrArr& text);
    int EndReceipt();
    int EndWithReturns(double amount);
    int InvoiceBuyer(const CChrArr (&lines)[5]);
    int OpenDrawer();
    struct NameEntry {
        CChrArr Name;
        int nSlot;
    };
    int SendNames(const NameEntry* entries, int count, int pass);
    int CashOperation(int kind, double amount);  // 1 in, 2 out, 6 other
    int Cashier(const CChrArr& name, bool logout);
    int SetClock(const CChrArr& date, const CChrArr& time);
    int SetTillAndCashier(const CChrArr& till, const CChrArr& name);
    int SetFooter(const CChrArr& line1, const CChrArr& line2, const CChrArr& line3);
    int SendSwitchP(int on);
    int Report(int kind);  // 5 'B', 8 'Y', 15 'K'
    int ReportByNumbers(int first, int last);
    int ReportByDates(int kind, const CChrArr& from, const CChrArr& to);  // 6 "i", 19 "k"
    // The builder no operation calls: 'Q' with an amount.
    int AmountQ(double amount);

    // ---- queries ----
    int ReadVatRates(double (&rates)[8]);
    int ReadId(CChrArr& id);
    int ReadClock(CChrArr& date, CChrArr& time);
    int ReadVersion(CChrArr& version);
    int ReadInfo(CChrArr& id, double (&rates)[8]);

    // ---- frame data (exposed for the tests) ----
    bool SaleData(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                  double value, unsigned char mark, CChrArr& data) const;
    static bool ClockData(const CChrArr& date, const CChrArr& time, CChrArr& data);

private:
    int Sale(unsigned char mark, const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
             int qtyFormat, double value);
    // The 4-byte reply header; n, or -1 when it does not start with ESC 'r'.
    int ReadHeader();
    int Steps(const char* const* codes, int count, const CChrArr& last);
};
