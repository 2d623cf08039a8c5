// CSpark: the line protocol of the Spark fiscal printers on the serial link (9600 8E1, no CTS
// handshake, DTR and RTS on, no XON/XOFF).
//
// A command goes out as one frame and is answered with one byte:
//     host:    STX <command byte> <data> <terminator> <check>      printer: ACK, NAK or ENQ
// The terminator is ETB for an article-name frame ('C') with more names to follow (data starting
// '0'), else ETX; the check byte is the XOR of command, data and terminator. NAK earns one resend
// after 1.0 s. ENQ means the printer has something to say: it is acknowledged, its two-byte status
// frame read and dropped, and the command counts as failed. The printer's frames are
//     STX <data> ETX <check>            (check: XOR of data and ETX)
// and are what the status query (ENQ from the host) and the information command 'S' bring back.
// Before every frame and every ENQ the output is drained and late input dropped.
//
// Numbers are decimal digits with leading zeros; the digit counts are minimum widths (a longer
// number goes whole). Amounts are hundredths, quantities thousandths; a number that is negative or
// does not fit 32 bits is refused before anything is sent, without an error code. Texts go in the
// Spark letter set, control bytes as blanks (nothing in a frame is escaped).
//
// Operations return 1 on success and 0 on failure with the reason in m_nError: a link code
// (LinkErrorCode), 10 for a short write, 103 for a rate slot outside 1-7, or 0 where the printer
// answered otherwise than it should (NAK twice, ENQ, another byte, a bad frame).
#pragma once

#include <string>

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"
#include "fprn_records.h"

enum SparkError {
    SPARK_REFUSED_FUNCTION = 1,  // never set by the protocol: the driver's refusal of a late line
    SPARK_SHORT_WRITE = 10,      // a frame was not written whole
    SPARK_BAD_VAT = 103,         // the rate slot is not 1-7
};

// What the information command 'S' reports.
struct SparkInfo {
    int nNumber = 0;  // positions 26-30
    CChrArr id;       // positions 46-56
    CChrArr time;     // "HH:MM" from positions 58-61
    CChrArr date;     // "DD.MM.YY" from positions 65-70
};

class CSpark : public COstrelFPrn {
public:
    static constexpr unsigned char kStx = 0x02;
    static constexpr unsigned char kEtx = 0x03;
    static constexpr unsigned char kEot = 0x04;
    static constexpr unsigned char kEnq = 0x05;
    static constexpr unsigned char kAck = 0x06;
    static constexpr unsigned char kNak = 0x15;
    static constexpr unsigned char kEtb = 0x17;
    static constexpr int kReplyRoom = 128;
    static constexpr int kInfoLength = 70;
    static constexpr int kNameWidth = 28;
    static constexpr int kMaxNames = 100;

    // The fixed rates of slots 1-8.
    static constexpr double kVatRates[8] = {23.0, 8.0, 0.0, 5.0, -3.0, -3.0, -1.0, -3.0};

    using COstrelFPrn::Open;
    int Open(int port) override;
    int Attach(int port);
    int Close() { return CloseLink(); }

    // Code 1 reads "Niepoprawny numer funkcji"; every other the shared texts.
    static std::string ErrorText(int code);

    // ---- framing ----
    static unsigned char Bcc(const CChrArr& bytes);
    // STX, command, data, terminator, check.
    static CChrArr BuildFrame(unsigned char command, const CChrArr& data);
    // Drain, late input dropped, then the frame.
    int SendFrame(unsigned char command, const CChrArr& data);
    int SendBytes(const CChrArr& bytes);
    int SendByte(unsigned char b);
    CChrArr ReadBytes(int n);
    CChrArr ReadToEtx(int max);
    // One byte, 0 when none came.
    unsigned char ReadByte();
    // The data of one reply frame; empty on any fault (a wrong check byte is shown in a message box).
    CChrArr ReadReplyFrame();
    // The frame and its answer byte: ACK 1; NAK a second send after 1.0 s; ENQ acknowledged, the
    // status frame read and dropped, 0.
    int Command(unsigned char command, const CChrArr& data);

    // ---- status ----
    int SendEnq();
    int ReadStatusFrame(unsigned char& s1, unsigned char& s2);
    int QueryStatus(unsigned char& s1, unsigned char& s2);
    // The status query succeeded and its second byte is '@'.
    int IsReady();
    // The fixed table into rates, then the result of the status query.
    int GetVatRates(double (&rates)[8]);
    int ReadInfo(SparkInfo& info);

    // ---- commands ----
    int SellItem(const CChrArr& name, int slot, double price, double quantity);
    int EndItems() { return Command('4', {}); }
    // Form 'C' cheque, 'K' card, any other cash.
    int Pay(unsigned char form, double amount);
    // direction 1 cash in, 0 cash out: '9', then 't' with the same data.
    int CashInOut(int direction, double amount);
    // The names of the entries with the rate slots in their nSlot, one 'C' frame each.
    int SendNames(const FPrnPlu* entries, int count);
    // 6 'I' (daily), 10 'D', 11 'x'; any other kind sends nothing and gives 0.
    int Report(int kind);
    // 1 '0', 2 'a', 4 'e', 5 '7', 20 'b', 21 'r'; any other sends nothing and gives 0.
    int SimpleCommand(int n);
    int CancelReceipt() { return SimpleCommand(5); }
    int OpenDrawer() { return SimpleCommand(1); }

    // Commands the driver does not use, with their data as the printer takes it.
    int SignedPercent(double value);                               // 'p'
    int CounterText(int kind, const CChrArr& text);                // 'c'
    int Number5(long long value);                                  // '5', 5 digits
    int Number3(long long value);                                  // '5', 3 digits
    int Command6() { return Command('6', {}); }                    // '6'
    int HeaderC(long long n2, long long n5, const CChrArr& text);  // 'P' "C"
    int HeaderD(long long n2, const CChrArr& text);                // 'P' "D"
    int HeaderH(unsigned char b, const CChrArr& text);             // 'P' "H"
    int HeaderI(const CChrArr& text);                              // 'P' "I"
    int CommandZ() { return Command('z', CChrArr("z")); }          // 'z'
    int NumberPair(long long n2, long long n5);                    // 'o'
    int Text20(const CChrArr& text);                               // '@'

    // ---- fields ----
    // The byte of rate slot 1-6 ('!'-'&') or 7 (blank); 0 for any other slot.
    static unsigned char SlotByte(int slot);
    // A text in Spark letters, control bytes as blanks, padded with blanks or cut to width.
    static CChrArr TextField(const CChrArr& text, int width);
    // The integer part of value * scale + 0.1 as at least `digits` digits; false (out untouched)
    // when the value is negative, not a number or beyond 32 bits.
    static bool NumberField(double value, double scale, int digits, CChrArr& out);
    static bool WholeField(long long value, int digits, CChrArr& out);
    // The data of a sale line; empty with m_nError 103 for a bad slot, or 0 for a number that does
    // not fit.
    CChrArr SellItemData(const CChrArr& name, int slot, double price, double quantity);
    // The data of '9' and 't'; empty when the amount does not fit.
    static CChrArr CashData(int direction, double amount);
    // The data of '2'; empty when the amount does not fit.
    static CChrArr PayData(unsigned char form, double amount);
    // The text "BCC -> ECR:<received> MY_BCC:<computed>" of a reply frame with a wrong check byte.
    static CChrArr CheckByteNotice(unsigned char received, unsigned char computed);

private:
    // The output drained (5 s), then late input dropped after 0.1 s; 0 with the drain's error.
    int DrainAndClear();
    // A number refused before sending: no code.
    int Refused() {
        m_nError = 0;
        return 0;
    }
};
