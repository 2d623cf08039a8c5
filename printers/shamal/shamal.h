// CShamal: the line protocol of the Shamal fiscal printers on a serial port (19200 8N1).
//
// Every command is one frame
//     ESC 'P' <code: 2 characters> <sequence: 2 upper-case hex digits> CR <fields, each ended by CR>
//     <check: 2 upper-case hex digits> ESC '\'
// where the check is 0xFF XOR every byte from the code through the fields. The sequence number
// advances on every request (1 first after load, "FF" then "00") and lives as long as the object.
// The printer answers with a frame of the same shape: the request's code in upper case, the same
// sequence number, and fields whose first is the printer's error number ("0": done).
//
// Texts go to the printer in code page 852; bytes below 0x20 become blanks first, since CR and ESC
// would break the frame and the printer refuses control characters anyway.
//
// Operations return 1 on success and 0 on failure with the reason in m_nError: a link code, a
// printer error as 1000 + its number, or one of ShamalError (999999 where the protocol has no code).
#pragma once

#include <string>

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"
#include "core/shamal_errors.h"

enum ShamalError {
    SHAMAL_SHORT_WRITE = 10,          // a frame was not written whole
    SHAMAL_BAD_VAT_SLOT = 103,        // a VAT slot outside 1-7 (nothing sent)
    SHAMAL_NO_DATA_SEPARATOR = 9999,  // the reply's data did not begin with CR
    SHAMAL_BAD_SEQUENCE = 10000,      // the reply's sequence number is not the request's
    SHAMAL_BAD_CHECK = 10001,         // the reply's check does not match
    SHAMAL_BAD_REPLY_END = 10002,     // the reply's closing ESC is not followed by '\'
    SHAMAL_BAD_REPLY_BODY = 10004,    // the reply's body does not end with ESC
    SHAMAL_BAD_REPLY_START = 10006,   // the reply does not begin with ESC 'P'
    // What the protocol has no code of its own for: a well-formed reply of another command, an
    // error number out of range, a reply body too short for its parts, a number that does not
    // fit its field (nothing sent).
    SHAMAL_UNEXPECTED = 999999,
};

// The status reply "*C" as the driver uses it.
struct ShamalStatus {
    double dRates[8];  // slots 1-7 from the printer, slot 8 -3.0; 101 -> -1.0, 100 or empty -> -3.0
    int nNumber;       // field 24
    CChrArr Text;      // field 26, at most 15 characters
};

class CShamal : public COstrelFPrn {
public:
    using COstrelFPrn::Open;

    // ---- link ----
    int Open(int port) override;  // 19200 8N1, both queues emptied
    int Attach(int port);         // the link an earlier job opened, both queues emptied

    // ---- exchange ----
    // Advances the sequence number, sends the frame and reads the reply; on return `code` and
    // `data` hold the reply's code and fields (empty after a failure). After a failure other than
    // the user's break it waits 0.2 s, so the next command does not meet the rest of a late reply.
    int Request(CChrArr& code, CChrArr& data);
    // The first field as the printer's error number, taken off the data.
    static int ErrorNumber(CChrArr& data);
    // The next field, taken off the data with its CR (without a CR, all that is left).
    static CChrArr TakeField(CChrArr& data);
    // The whole frame of a body (code, sequence, CR, fields).
    static CChrArr BuildFrame(const CChrArr& body);
    static int FrameCheck(const CChrArr& body);

    // ---- commands ----
    int OpenReceipt(bool invoice, const CChrArr& buyer);
    int SaleLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                 double value, bool voided);
    int DepositLine(double quantity, double price, double value);
    int DepositAmount(double amount);
    int CancelReceipt();
    int CloseReceipt(double due);
    // One "%g" for every non-zero further payment 1-5, in order; stops at the first refusal.
    int SendPayments(const double (&further)[5]);
    int PaymentAmount(int form, double amount);
    int CloseInvoice(const CChrArr (&texts)[4], const CChrArr& fifth, double due, const CChrArr& code);
    int EndPackaging();
    int PluBegin();
    int PluName(const CChrArr& name, int slot);
    int PluEnd();
    // "+c" or "+k"; either answer is taken.
    int Drawer(bool kick);
    int CashInOut(int kind, double amount);  // kind 1 in, 2 out
    int CashierLogin(bool login, const CChrArr& name, const CChrArr& code);
    int DailyReport(const CChrArr& date);
    int PeriodicReport(int type, const CChrArr& from, const CChrArr& to);  // type 6 or 7
    int NumberReport(int from, int to);
    int OtherReport(int type);  // type 8 or 9
    int ReadStatus(ShamalStatus& status);
    int ReadModel(CChrArr& model);
    int ReadDateTime(CChrArr& date, CChrArr& time);

    // ---- texts ----
    static std::string ErrorText(int code) { return ShamalErrorText(code); }
    static std::string StatusErrorText(int n) { return ShamalStatusErrorText(n); }

    // ---- fields (exposed for their tests) ----
    // Control bytes to blanks, then code page 852.
    static CChrArr PrinterText(const CChrArr& text);
    // Cut or padded to width, code page 852, blanks trimmed.
    static CChrArr TextField(const CChrArr& text, int width);
    // The unit code: "1" pieces, "3" kilograms, "0" anything else.
    static CChrArr UnitCode(const CChrArr& unit);
    // "DD.MM.YY" as "YYMMDD" (a blank first character counts as "0"); empty for any other length.
    static CChrArr ReportDate(const CChrArr& date);
    // The number with `decimals` decimals, blanks trimmed; false when it does not fit `width`.
    static bool NumberField(double value, int width, int decimals, CChrArr& out);
    // The upper-case form of a request code.
    static CChrArr ReplyCode(const CChrArr& code);

    int m_nUnused = 0;
    int m_nShamalSequence = 0;  // of the last request; 0 at load, so the first frame carries 1
    CChrArr m_Unused;

private:
    int SendFrame(const CChrArr& code, const CChrArr& data);
    int ReadReply(int sequence, CChrArr& code, CChrArr& data);
    // The command pattern: the request, the reply code (the request's in upper case or `other`),
    // and the error number. `data` holds the reply fields after the error number on success.
    int Command(const char* request, const CChrArr& fields, CChrArr& data, const char* other = nullptr);
    int Command(const char* request, const CChrArr& fields) {
        CChrArr data;
        return Command(request, fields, data);
    }
    // The number into the fields with its CR; false with SHAMAL_UNEXPECTED.
    bool AddNumber(CChrArr& fields, double value, int width, int decimals);
};
