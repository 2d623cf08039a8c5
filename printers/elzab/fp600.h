// CFp600: the protocol object of the Elzab fiscal printers.
//
// The protocol has no framing bytes and no checksum: every command is ESC and one command byte,
// its arguments follow as a separate block of raw bytes, and the printer answers with single bytes
// (ACK 0x06, NAK 0x15) or with a block whose length the command fixes. Every command uses one of six
// exchange shapes:
//
//   A  command; one reply byte                       success: ACK
//   B  command; arguments                            success: both written (nothing is read)
//   C  command; arguments; one reply byte            success: ACK
//   D  command; ACK; n data bytes                    success: exactly n bytes came
//   E  command; ACK; arguments; one result byte      success: the result byte is 0
//   F  command; arguments; one result byte           success: the result byte is 0
//
// A command that answers nothing shows a refusal only in the next reply or the next status bytes.
//
// The object runs over the serial link (9600 8E1) or, for the networked models, over TCP; every
// exchange goes through the link primitives of COstrelFPrn on the link the last open chose. What
// differs between models is read from the model table (elzab_models.h).
//
// Operations that can fail return 1 for success and 0 for failure with the reason in m_nError:
// link codes -1..-10, socket codes, the protocol's codes (ElzabError, the status codes 1000-1016),
// or 0 when the printer refused with NAK or a message box refused the input. Input that does not fit
// its field (a negative or too large amount, a value that is not a number) is refused with 9999
// before anything is sent; sale, packaging and payment lines cancel the open receipt first.
#pragma once

#include <cstdint>
#include <string>

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"
#include "fprn_records.h"
#include "printers/elzab/elzab_models.h"

// Codes the protocol object sets itself.
enum ElzabError {
    ELZAB_BAD_NAME = 102,            // an item name shorter than 10 characters after the name rule
    ELZAB_BAD_VAT = 103,             // no VAT slot for a rate
    ELZAB_BAD_ARTICLE = 105,         // an article number outside 1..65535
    ELZAB_BAD_QUANTITY = 112,        // a quantity outside its range
    ELZAB_STATUS_ERROR = 1000,       // status bytes that judge as an unknown state
    ELZAB_REPORT_MISSING = 1004,     // the daily report of the previous day is missing
    ELZAB_NAME_BLOCKED = 1006,       // an item name is blocked
    ELZAB_NO_DISPLAY = 1007,         // no customer display
    ELZAB_PAPER_OUT = 1010,          // no paper
    ELZAB_RECEIPT_CANCELLED = 1013,  // the receipt was cancelled
    ELZAB_BAD_BLOCK = 9999,          // a block written short, a block of the wrong length, a value outside its field
};

class CFp600 : public COstrelFPrn {
public:
    static constexpr unsigned char kEsc = 0x1B;
    static constexpr unsigned char kAck = 0x06;
    static constexpr unsigned char kNak = 0x15;
    static constexpr unsigned char kLf = 0x0A;
    static constexpr int kNameWidth = 28;

    // ---- link ----

    using COstrelFPrn::Open;
    // Opens the serial port at 9600 8E1 with queues of 1024, with CTS handshake where the model
    // has it, and empties both queues. The second argument is the model number, not a baud rate.
    int Open(int port, int model) override;
    // Takes over the link an earlier job of the same receipt left open: an open TCP connection
    // stays as it is; on serial both queues are emptied.
    int Attach(int port, int model);
    // Closes the serial port (1 s of drain) or ends the TCP connection; returns 1.
    int Close();

    // Drains what is still going out, drops stale input (after 0.1 s, so that a late reply has
    // arrived whole), then writes ESC and the command byte.
    int SendCommand(unsigned char command);
    // Writes an argument block and drains it (5 s each); an empty block is success without I/O.
    int SendData(const CChrArr& data);
    // Exactly n reply bytes (10 s on serial, 5 s on TCP), or empty with the link's code.
    CChrArr ReadBytes(int n);
    // One reply byte; 0 when nothing came (which is neither ACK nor NAK).
    unsigned char ReadByte();
    static bool IsAck(unsigned char b) { return b == kAck; }
    static bool IsNak(unsigned char b) { return b == kNak; }
    // Shape A.
    int SimpleCommand(unsigned char command);
    // Empties the output and the input of the link in use; clears m_nError; returns 1.
    int ClearBuffers();
    void SetError(int code) { m_nError = code; }

    // ---- exchange shapes B to F (A is SimpleCommand) ----

    int ExchangeB(unsigned char command, const CChrArr& arguments);
    int ExchangeC(unsigned char command, const CChrArr& arguments);
    // With explainNak, a NAK in place of the ACK reads the two status bytes and judges them, so
    // that m_nError names the printer's reason (the command still fails).
    int ExchangeD(unsigned char command, int n, CChrArr& reply, bool explainNak = false);
    int ExchangeE(unsigned char command, const CChrArr& arguments, bool explainNak = false);
    int ExchangeF(unsigned char command, const CChrArr& arguments);
    // Reads status bytes 1 and 2 and runs CheckStatus: 1 when they judge as fine.
    int ExplainRefusal();

    // ---- status ----

    // Status byte n (0..3: commands '[', 'T', 'U', 'V'), up to two attempts, 0.1 s after a NAK.
    int ReadStatusByte(int n, int* value);
    // status[0] is status byte 1, status[1] status byte 2; each check clears m_nError first.
    int CheckDisplay(const int status[2]);
    int CheckPaper(const int status[2]);
    int CheckStatus(const int status[2]);

    // ---- error texts (Windows-1250) ----

    std::string ErrorText(int code) const;
    static std::string StatusErrorText(int n);

    // ---- models ----

    const ElzabModel& Model() const { return ElzabModelRow(m_nModel); }
    bool IsNetworkModel() const { return Model().bNetwork; }

    // ---- encodings ----

    // Integer hundredths: the integer part of amount * 100 + 0.1; false when that is not a whole
    // number of 0..2^32-1 (a negative or too large amount, or not a number).
    static bool Hundredths(double amount, std::uint32_t& out);
    // Least significant byte first.
    static CChrArr U16(unsigned value);
    static CChrArr U32(std::uint32_t value);
    // The quantity of a sale line as an integer with 0..4 decimals: 0, ELZAB_BAD_QUANTITY for an
    // integer outside 1..999999, ELZAB_BAD_BLOCK for a quantity that is not a number or whose
    // integer would not fit an int.
    static int EncodeQuantity(double quantity, int qtyFormat, std::uint32_t& integer, int& decimals);
    // The byte that selects VAT slot 1..8 (slots 5, 6, 7 go out as 6, 7, 5); 0 for any other slot.
    static unsigned char SlotByte(int slot);
    // Letters, digits, Polish letters of code page 852, '.', '/' and '%'.
    static bool IsNameChar(unsigned char b);
    // The name rule: a code page 852 name trimmed, stripped of what comes before its first name
    // character, filled with full stops up to 10 name characters and blank-padded to width. A name
    // that cannot be made so comes back shorter than 10 bytes.
    static CChrArr NormalizeItemName(const CChrArr& text, int width = kNameWidth);
    // Windows-1250 text in code page 852, blank-padded or cut to width.
    static CChrArr Cp852Field(const CChrArr& text, int width);

    // ---- receipt ----

    // Opens a receipt ('!') after checking the status bytes: display and paper must be there; a
    // cancelled receipt or a blocked name is tolerated; a NAK reads the status again and tries once
    // more when it still judges as fine.
    int BeginReceipt();
    // A sale line (0x06): name, slot 1..8, unit price, quantity (its sign gives the line's sign),
    // unit, quantity-format flag, line value, discount flag ('1' or 0).
    int PrintItemLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                      double value, unsigned char discountFlag);
    int SendTotal(double amount);  // 0x07
    int EndOfLines();              // 0x80
    int CancelReceipt();           // '#'
    int EndReceipt();              // '$'
    // A footer line (0x09): code '0'..'G' (not '@') and its text, blank-padded or cut to the code's
    // width; bytes below 32 go out as blanks.
    int PrintFooterLine(int code, const CChrArr& text);
    // Packaging lines (0x17): kind 'S' sale, 'Z' return; the sign comes from the quantity.
    int PackagingLine(int article, double quantity, double price, unsigned char kind);
    int SellPackaging(int article, double quantity, double price) {
        return PackagingLine(article, quantity, price, 'S');
    }
    int ReturnPackaging(int article, double quantity, double price) {
        return PackagingLine(article, quantity, price, 'Z');
    }
    // Payment lines (0x81, 0x82): payment number 0..255, form name, amount.
    int PaymentLine(int number, const CChrArr& name, double amount);
    int SecondPaymentLine(int number, const CChrArr& name, double amount);

    // ---- reports ----

    // Kind 5 '%', 8 '"', 9 '&'; any other kind fails without I/O.
    int PrintReport(int kind);
    // Kind 6 '(' or 7 ')', between two dates DD.MM.YY (any separators).
    int PrintPeriodicReport(int kind, const CChrArr& from, const CChrArr& to);

    // ---- queries ----

    int ReadVersion(int* family);
    // The family is asked first (0xFF); rates as the family reads them, -3.0 for a slot not in use.
    int ReadVatRates(double (&rates)[8]);
    int ReadClock(CChrArr& date, CChrArr& time);  // "DD.MM.YY", "hh:mm"
    int ReadCounter(int* value);
    int ReadUniqueNumber(CChrArr& number);
    int ReadModelCode(int* value);  // 44 when the printer answers NAK

    // ---- settings and service ----

    int ShiftClock(int minutes);
    int SetRegisterAndCashier(int number, const CChrArr& cashier);
    int FeedPaper(int lines);
    int SetRoundingPlace(int place);  // the character '0', '1' or '2'
    // The names and slots of the entries ('?'); the slots go out as they are.
    int CheckItemNames(const FPrnPlu* entries, int count);
    // A formatted printout ('s') of type 0..5 with an amount.
    int PrintFormatted(int type, double amount);
    int OpenDrawer();          // 'W'
    int ServiceCommandU();     // 'u'
    int ServiceCommandStar();  // '*'

protected:
    // Sends the block of a sale line after the command byte: the line's own checks are done by the
    // caller; here the amounts are encoded and the block's length checked against `length`. Any
    // refusal cancels the open receipt first.
    int SendSaleLine(unsigned char command, const CChrArr& name, const CChrArr& middle, int slot, double price,
                     double quantity, const CChrArr& unit, int qtyFormat, double value, int length);
    // Cancels the open receipt and fails the line with code.
    int FailLine(int code);
    // Shows a message box and fails with m_nError 0: input the printer would not take.
    int RefuseInput(const char* text);
};
