// CGiga: the line protocol of the Elemis Giga and Farex Flex DF-01 fiscal printers on a serial port
// (9600 8N1).
//
// Every command is one SLIP frame: 0xC0, the escaped body, 0xC0. The body is
//     <sequence 1-99> 0xAA 0x55 <command: 2 decimal digits> <ASCII data> <check>
// where the check is the bitwise NOT of the 8-bit sum of the bytes before it. The printer answers
// every frame with one frame of the same shape; a plain command is accepted when the reply body
// holds "O0" after the two markers. The reply's check is not verified.
//
// The object also keeps the running total of the open receipt in grosze (64 bits: a receipt of
// many large lines overflows 32). The payment command never pays less than that total.
//
// Operations return 1 on success and 0 on failure. m_nError holds a link code or GIGA_SHORT_WRITE;
// a plain refusal (or a number that does not fit its field, nothing sent) leaves it 0 and the driver
// reports the generic code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"
#include "core/shamal_errors.h"

enum GigaError {
    GIGA_BAD_VAT_SLOT = 103,  // a rate not among the nine slots
    GIGA_SHORT_WRITE = 9999,  // a frame was not written whole
};

// The status record of command 41.
struct GigaStatusRecord {
    char szDate[16];  // "DD.MM.YYYY"
    char szTime[16];  // "HH:MM"
    int nNumber;      // positions 15-20
    double dAmount;   // positions 21-32 times 100
    int nState;       // positions 42-43
};

// What command 33 pays.
struct GigaPayment {
    double dDue;
    double dCash;
    double dFurther[5];
    double dPackaging[2];  // kind-10 and kind-11 packaging totals
    double dUnused[2];
    CChrArr Names[5];  // of the further payment forms
};

class CGiga : public COstrelECR {
public:
    using COstrelECR::Open;

    // ---- link ----
    int Open(int port, int farex) override;  // 9600 8N1, queues emptied, a fresh sequence start
    int Attach(int port, int farex);         // the link an earlier job opened; the sequence continues

    // ---- exchange ----
    int SendFrame(int command, const CChrArr& data);
    // 1 when the reply was accepted; `data` holds the unescaped reply body either way.
    int Command(int command, CChrArr& data);
    int Command(int command) {
        CChrArr data;
        return Command(command, data);
    }

    // ---- queries ----
    int ReadPrinterState(int& state);
    int ReadStatusRecord(GigaStatusRecord& out);
    int ReadVatRates(double (&rates)[9]);

    // ---- receipt ----
    int SaleLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, double deposit,
                 double value);
    int VoidLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, double deposit,
                 double value);
    int PackagingLine(int command, const CChrArr& name, double price, double quantity, const CChrArr& unit);
    int Discount(double value, int kind);
    int Payment(const GigaPayment& pay);
    int CashInOut(int kind, double amount);
    int HeaderText(const CChrArr& text);
    int FooterText(const CChrArr& text);
    int Report(int type);
    int ReportByNumbers(int first, int last);
    int ReportByDates(const CChrArr& from, const CChrArr& to, int kind);
    int ProgramText(int a, int n, const CChrArr& text);
    int ProgramNumber(int a, int n);

    // ---- running total ----
    int ResetTotal() {
        m_nReceiptTotal = 0;
        return 1;
    }
    void AddToTotal(std::int64_t amount, std::int64_t quantity);
    void AdjustTotal(std::int64_t amount, int kind);

    int FindVatSlot(double rate, const double (&rates)[9]);

    static std::string ErrorText(int code) { return ShamalErrorText(code); }

    // ---- pieces (exposed for their tests) ----
    static CChrArr Escape(const CChrArr& body);
    static CChrArr Unescape(const CChrArr& escaped);
    static unsigned char Check(const CChrArr& bytes);
    static CChrArr MapUnit(const CChrArr& unit);
    // Integer hundredths: the integer part of value * 100 + 0.1; -1 when not finite or too large.
    static std::int64_t Grosze(double value);
    // The number with leading zeros; false when it is negative or wider than the field.
    static bool Digits(std::int64_t value, int width, CChrArr& out);
    // The quantity field's thousandths with the fourth-decimal correction against the line value.
    static std::int64_t SaleQuantity(double quantity, std::int64_t price, std::int64_t value);
    // The data of command 33 (the total taken into account).
    bool PaymentData(const GigaPayment& pay, CChrArr& data) const;

    int m_bFarex = 0;
    int m_nSequence = 0;
    std::int64_t m_nReceiptTotal = 0;
    // Where a fresh sequence start comes from (rand() by default).
    std::function<int()> m_Random;

private:
    int Line(int command, const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
             double deposit, double value);
    int WriteFrame(const CChrArr& frame);
    // Steps 1-3 of every exchange: the frame, the opening delimiter, the rest up to the closing one.
    // `whole` is the reply's length with both delimiters; `body` the unescaped body.
    int Exchange(int command, const CChrArr& data, int& whole, CChrArr& body);
    int Query(int command, int minimum, CChrArr& body);
    void NextSequence();
};
