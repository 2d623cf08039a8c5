// CTpLine: the line protocol of the TP-Line fiscal printers on a serial port (4800 8N1, DTR and RTS
// on, no handshake).
//
// Every command is one binary frame
//     ESC 'C' <command byte> <data bytes> <checksum>
// and every answer is a fixed number of bytes followed by their checksum; the checksum of a byte
// sequence is the sum of each byte plus its 0-based position, modulo 256 (for a frame ESC counts as
// position 0). The printer first acknowledges each command with [command, status] (status 0:
// accepted); a query then sends a second answer of its own length whose byte 0 echoes the command.
//
// Numbers travel as packed BCD: amounts in hundredths, quantities in thousandths, each as ten
// zero-padded digits in five bytes, the first digit in the high nibble of the first byte. A number
// that does not fit its field (negative, not finite, above the 32-bit range) is refused before
// anything is sent: a field of the wrong length would shift every field after it. Texts go in
// Mazovia letters.
//
// Operations return 1 on success and 0 on failure with the reason in m_nError: a link code
// (LinkErrorCode) or one of TpLineError. A refusal by the printer (status not 0), an answer that
// arrives whole but does not echo the command, and an argument out of range fail with m_nError 0;
// the driver reports those as the generic failure (999999).
//
// A frame carries no sequence number, so the printer cannot tell a repeat from a new command. A
// command whose effect a second frame would repeat (a sale line, a void, a discount or markup, a
// payment, the close, cash in or out, a report) is therefore sent once: when its acknowledgement is
// lost or damaged the printer may well have carried it out, and the operation fails with that
// error (a time-out, 9999 for a wrong checksum, 0 for a wrong echo) for the host to look at the
// printer, never sending it again. The queries, the opening (a printer with a receipt open refuses
// a second one), the drawer and the commands that only set or end something keep their three tries.
#pragma once

#include <string>

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"

enum TpLineError {
    TPLINE_REFUSED_FUNCTION = 1,  // never set by the protocol: the text of a driver's own refusal
    TPLINE_SHORT_WRITE = 10,      // a frame was not written whole
    TPLINE_BAD_VAT_SLOT = 103,    // a rate slot outside 1-7 (nothing sent)
    TPLINE_BAD_CHECKSUM = 9999,   // an answer's checksum does not match its bytes
};

// The fields of the second answers of the queries 'Q', 'e', 'U', 'T' and 'f', as far as each
// carries them (every other field stays empty or 0).
struct TpLineAnswer {
    int nNumber[2];  // 'Q' bytes 2-3; 'e' bytes 1-2 and 3-4; 'f' byte 1
    int nRaw[2];     // 'Q' byte 1; 'f' bytes 2 and 3
    CChrArr Text;    // 'U', 'T' bytes 1-10
    CChrArr Date;    // 'U' bytes 11-13 as "DD.MM.YY"
    CChrArr Time;    // 'e' bytes 8-9 as "HH:MM"
};

class CTpLine : public COstrelFPrn {
public:
    static constexpr unsigned char kEsc = 0x1B;
    static constexpr int kTries = 3;
    static constexpr int kOnce = 1;  // a command that must not be done twice
    static constexpr int kNameLimit = 40;  // the longest name the article list takes

    // ---- codec ----
    static int Checksum(const CChrArr& bytes);
    // The frame ESC 'C' command data checksum.
    static CChrArr BuildFrame(unsigned char command, const CChrArr& data);
    // Decimal digits two to a byte, high nibble first; an odd last digit alone in its byte's low
    // nibble. Empty when any character is not a digit.
    static CChrArr PackBcd(const CChrArr& digits);
    // The digits of n without leading zeros, packed; 0 is the one byte 00. Empty for a negative n.
    static CChrArr PackNumber(int n);
    // Two digits per byte, high nibble first, the bytes taken from the last to the first. A nibble
    // above 9 gives '?'.
    static CChrArr UnpackBcd(const CChrArr& bytes);
    // The same with the bytes in the order given.
    static CChrArr BcdDigits(const CChrArr& bytes);
    // The leading decimal digits of a text as a number (0 when there are none).
    static int DecimalValue(const CChrArr& digits);
    // value × scale + 0.1, its integer part as ten digits in five BCD bytes; false when it is
    // negative, not finite or beyond the 32-bit range.
    static bool PackAmount(double value, double scale, CChrArr& out);
    // A text in Mazovia letters, padded with blanks or cut to width (width < 0: as it is).
    static CChrArr PrinterText(const CChrArr& text, int width = -1);
    // The slot byte: slots 1-6 as themselves, slot 7 as 0; -1 for any other slot.
    static int SlotByte(int slot);
    // The day of the week (1 Monday .. 7 Sunday) of a date; 0 when the date does not exist.
    static int Weekday(int year, int month, int day);

    // ---- link ----
    using COstrelFPrn::Open;
    int Open(int port) override;  // 4800 8N1, DTR and RTS on, both queues emptied
    int Attach(int port);         // the link an earlier job opened, both queues emptied
    static std::string ErrorText(int code);

    // ---- exchange ----
    // Drains the output, drops stray input (after 0.1 s), sends the frame.
    int SendFrame(unsigned char command, const CChrArr& data);
    int SendBytes(const CChrArr& bytes);
    // Exactly n bytes within 5 s, else empty with the link's error.
    CChrArr ReadBytes(int n);
    // n bytes and their checksum; the n bytes, or empty (a wrong checksum: 9999).
    CChrArr ReadReply(int n);
    // An answer of n bytes whose byte 0 is the command.
    int ReadAnswer(unsigned char command, int n, CChrArr& out);
    // Sends the command with `data` and reads its acknowledgement into `data`, up to `tries` times
    // (clipped to 1..10) while the frame cannot be sent or no proper acknowledgement comes; the
    // last two tries come 0.2 s after the one before, and 0.2 s pass before giving up. A refusal
    // is not tried again.
    int Command(unsigned char command, CChrArr& data, int tries = kTries);

    // ---- commands ----
    int OpenReceipt();
    int SellItem(const CChrArr& name, int slot, double price, double quantity);
    int VoidItem();
    // Kind 1 an amount ('3'); kinds 2 and 4 a percentage of at most 99.99 ('2', '4'); others none.
    int Discount(int kind, double value);
    int Subtotal();
    int PayCash(double amount);
    int PayForm4(const CChrArr& text, double amount);
    int PayForm3(const CChrArr& textA, const CChrArr& textB, double amount);
    int CloseReceipt();
    int CancelReceipt();
    int AbandonReceipt();
    int OpenDrawer();
    int PlainCommand(unsigned char command);  // a command without data (the ToDo commands)
    int CashInOut(int direction, double amount, const CChrArr& text1, const CChrArr& text2);  // 1 in, 2 out
    int Report(int kind);                                                                     // 6, 10, 11, 12
    int ReportByNumbers(int kind, int first, int last);                                       // 8, 9
    int ReportByDates(const CChrArr& from, const CChrArr& to);
    int SetTime(const CChrArr& text);  // "HH?MM"
    int SetDate(const CChrArr& text);  // "DD?MM?YY"
    int SetValue4(int n);              // 0..9999
    int SetValue2(int n);              // 1..99
    int SetSwitch(int value);
    // The builders no driver operation uses: a sale without quantity ('9') and the article list ('t').
    int SellWithoutQuantity(const CChrArr& name, int slot, double price);
    struct NameEntry {
        CChrArr Name;
        int nSlot;
    };
    int SendNames(const NameEntry* entries, int count);

    // ---- queries ----
    int ReadClock(CChrArr& date, CChrArr& time);
    int ReadCounter(int which, int& value);                  // 0 'P', 2 'X', 3 'R'
    int Query(unsigned char command, TpLineAnswer& answer);  // 'Q', 'e', 'U', 'T', 'f'
    int ReadVatRates(double (&rates)[8]);

    // ---- frame data (exposed for their tests) ----
    // Each builder gives the command byte and data, or false without an error code (the slot
    // byte's failure sets 103).
    bool SaleData(const CChrArr& name, int slot, double price, double quantity, CChrArr& data);
    static bool DiscountFrame(int kind, double value, unsigned char& command, CChrArr& data);
    static bool NumbersFrame(int kind, int first, int last, unsigned char& command, CChrArr& data);
    static bool DatesData(const CChrArr& from, const CChrArr& to, CChrArr& data);
    static bool TimeData(const CChrArr& text, CChrArr& data);
    static bool DateData(const CChrArr& text, CChrArr& data);

private:
    // A command that clears m_nError first and sends its data, with its tries.
    int Send(unsigned char command, const CChrArr& data, int tries = kTries);
    // The acknowledged command, then its second answer of n bytes.
    int Ask(unsigned char command, const CChrArr& data, int n, CChrArr& answer);
    // Up to `pauses` pauses of 1.0 s, stopping as soon as input waits (or the user breaks off).
    void WaitForInput(int pauses);
    bool NameField(const CChrArr& name, int limit, CChrArr& data);
};
