// COrhmet: the line protocol of the Orhmet fiscal printers on the serial link (9600 8N1, no
// handshake, DTR and RTS off, no XON/XOFF).
//
// Every exchange is a short dialogue of frames STX <bytes> ETX, without check byte or sequence:
//     host: STX <two command letters> ETX       printer: STX "I1" ETX   (acknowledged)
//     host: STX <the command's data> ETX        (only when the command has data)
//     printer: STX "D1" ETX                     (done)
// "D3" (VAT rates) sends its data frame between "I1" and "D1"; "PA" (end of the item list) one
// frame of 10 bytes after its "D1", which is read and dropped. The data may not contain ETX: it is
// not escaped, so text bytes below 0x20 are sent as blanks. Article names go in Mazovia.
//
// Operations return 1 on success and 0 on failure with the reason in m_nError: a link code
// (LinkErrorCode), one of OrhmetError, or FPRN_GENERIC_ERROR (999999) for a failure the protocol
// has no code of its own for (a number wider than its field, a VAT data frame of another length). A frame other than "I1" or "D1" where one of them is due
// is the printer's refusal: progress notice 1 with the code 9999, then a 2.0 s pause.
#pragma once

#include "core/chr_arr.h"
#include "core/ostrel_ecr.h"
#include "fprn_records.h"

enum OrhmetError {
    ORHMET_REFUSED_FUNCTION = 1,     // never set by the protocol: the driver's refusal of a late line
    ORHMET_SHORT_WRITE = 10,         // a frame was not written whole
    ORHMET_BAD_VAT = 103,            // the VAT slot of a sale line is not 1-7
    ORHMET_REFUSED = 9999,           // another frame than "I1" or "D1"
    ORHMET_NO_ETX = 10000,           // a frame started with STX did not end with ETX
    ORHMET_SHORT_FRAME = 10001,      // a frame started with STX held fewer than 3 bytes
    ORHMET_NO_STX = 10003,           // the first byte read was not STX
};

class COrhmet : public COstrelFPrn {
public:
    static constexpr unsigned char kStx = 0x02;
    static constexpr unsigned char kEtx = 0x03;
    static constexpr int kTries = 3;
    // Data bytes room of the "D3" frame: the printer sends 24 or 28.
    static constexpr int kVatDataRoom = 28;

    using COstrelFPrn::Open;
    int Open(int port) override;
    int Attach(int port);
    int Close() { return CloseLink(); }

    // Code 1 reads "Niepoprawny numer funkcji"; every other the shared texts.
    static std::string ErrorText(int code);

    // ---- exchange ----
    int Command(const CChrArr& code, const CChrArr& data);
    int WaitDone();
    // The bytes between STX and ETX of the next frame, or empty with m_nError set.
    CChrArr ReadFrame(int expected);

    // ---- commands ----
    int OpenReceipt();
    // The unit is not sent; percent is the line's discount in percent (0.0 to 99.9).
    int SaleLine(const CChrArr& name, int vatSlot, double price, double quantity, const CChrArr& unit,
                 int quantityFormat, double percent);
    int FinishLines();
    int Payment(unsigned char letter, double amount1, double amount2);
    int CancelReceipt();
    // Slots 1-4 from the printer, slot 7 -1.0, the others -3.0.
    int ReadVatRates(double (&rates)[8]);
    // Only the daily report (6) exists on the line; any other number sends nothing and gives 0.
    int DailyReport(int which);

    // Jobs the printer does not take over the line: nothing is sent, the result is 0.
    int OpenDrawer() { return NotOnTheLine(); }
    int CashIn(double, const CChrArr&, const CChrArr&) { return NotOnTheLine(); }
    int CashOut(double, const CChrArr&, const CChrArr&) { return NotOnTheLine(); }
    int PeriodicReportByNumbers() { return NotOnTheLine(); }
    int PeriodicReportByDates() { return NotOnTheLine(); }

    // ---- fields ----
    // The data of a "P2" sale line; empty with m_nError set when a field does not fit.
    CChrArr SaleLineData(const CChrArr& name, int vatSlot, double price, double quantity, int quantityFormat,
                         double percent);
    // The 18 bytes of an article name: the advance-payment abbreviation, Mazovia letters, blanks
    // for control bytes, padded or cut.
    static CChrArr NameField(const CChrArr& name);
    // The letter of VAT slot 1-7: "A"-"F", "Z".
    static unsigned char RateLetter(int slot);
    // An amount with two decimals right-aligned in 9 positions; false when it is wider.
    static bool AmountField(double amount, CChrArr& out);
    // A quantity left-aligned in 9 positions, with 3 decimals (format 1) or none; false when wider.
    static bool QuantityField(double quantity, int quantityFormat, CChrArr& out);

private:
    int NotOnTheLine() {
        m_nError = 0;
        return 0;
    }
    int WriteFrame(const CChrArr& body);
    CChrArr ReadCount(int count);
    CChrArr ReadToEtx(int maxLength);
    // A 2-byte frame where "I1" or "D1" was due.
    void RefusalNotice();
    // Command and then "D1".
    int CommandDone(const char* code, const CChrArr& data);
};
