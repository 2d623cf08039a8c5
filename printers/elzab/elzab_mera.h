// CElzabMera: the protocol object of the Elzab Mera printers. It is a CFp600 (same open, framing,
// replies and error texts) with what the Mera models add: a TCP connection for the networked
// models, the VAT rates of command 0xD1, sale lines with 40-character names and optional three
// description lines, discount and markup lines, the rules that break long texts into printer lines,
// and the document commands: invoices with buyer data, the buyer's tax number on a receipt, the
// printouts of a packaging refund and of a top-up voucher, the receipt header lines and one bit of
// the printer's configuration.
//
// Commands added here (exchange shapes as in fp600.h; E and F end with a result byte that must be 0):
//
//   0x04 sale line with description  B      'N'  invoice buyer text      F
//   0x05 sale line                   B      'O'  invoice buyer tax number F
//   0x1A discount or markup line     B      'K'  receipt buyer tax number F
//   0xD1 VAT rates                   D 14   's'  refund, voucher          B
//   'J'  invoice (networked models)  E      '.'  header lines            E
//   'M'  invoice (other models)      E      '8'  read a header line      E, then 41 bytes
//   'L'  invoice buyer block         F      0xDF/0xDE configuration      E, then 3 bytes / E
//
// A NAK in place of the ACK of a document command (shape E) reads the status bytes, so that
// m_nError names the printer's reason.
#pragma once

#include <cstdint>

#include "core/chr_arr.h"
#include "core/receipt_records.h"
#include "printers/elzab/fp600.h"

class CElzabMera : public CFp600 {
public:
    static constexpr int kName40 = 40;
    static constexpr int kDescriptionWidth = 36;
    static constexpr int kDescriptionLength = 108;
    static constexpr int kInvoiceTextWidth = 42;

    // ---- link ----

    // Switches to the TCP link and starts the connection to the IPv4 address (first octet most
    // significant); the first exchange waits for it.
    int OpenTcp(std::uint32_t address, int tcpPort, int model);

    // ---- sale, discount and markup lines ----

    // The rates of 0xD1 (all eight preset to -3.0; a slot not in use -3.0, the slot lines select
    // with -1 -1.0); fails without touching the presets unless ACK and exactly 14 bytes came.
    int ReadVatRates(double (&rates)[8]);
    // Command 0x05 (61 bytes); the quantity's sign gives the line's sign.
    int ItemLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                 double value, unsigned char discountFlag);
    // Command 0x04: as 0x05 with the three description lines in place of the discount flag.
    int ItemLineWithDescription(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                                int qtyFormat, double value, const CChrArr& description);
    // Command 0x1A (69 bytes): kind 1 a discount ('R'), kind 3 a markup ('N'); any other kind
    // cancels the receipt and fails with 9999.
    int DiscountLine(const CChrArr& name, int slot, int kind, double amount, const CChrArr& text, int negative);

    // ---- texts ----

    // The name rule at width 40; a name that cannot be made so comes back shorter than 10 bytes.
    static CChrArr NormalizeItemName40(const CChrArr& text) { return NormalizeItemName(text, kName40); }
    // Every byte below 32 as a blank.
    static CChrArr BlankControlChars(CChrArr text);
    // The 1-based starts of the second and third printer line of a text broken at width w (carriage
    // returns and tabs count as blanks). Lines break after the last comma or full stop, at the last
    // blank, or at a line feed; a word longer than the width is cut.
    static void BreakLines(const CChrArr& text, int width, int& start2, int& start3);
    // The starts of lines 2, 3, ... of a text broken at width w, at most n of them, in increasing
    // order; 0 where no further line starts. The lines between them give the text back whole.
    static void BreakLinesMulti(const CChrArr& text, int width, int n, int* starts);
    // A text in three lines of at most w characters (w below 1: 36); an empty line is one blank.
    static void SplitText(const CChrArr& text, int width, CChrArr& line1, CChrArr& line2, CChrArr& line3);
    // The three description lines of a sale line (code page 852, at most 36 characters each).
    static void DescriptionLines(const CChrArr& description, CChrArr (&lines)[3]);
    // The lines of a long text at width 42 (at most ten), as PrintDescription prints them.
    static void DescriptionPrintLines(const CChrArr& text, CChrArr (&lines)[10], int& count);
    // Prints the text in footer lines of code 'F', adding one to the counter for each; stops once
    // the counter is above 10. The lines' results are not examined: returns 1.
    int PrintDescription(const CChrArr& text, int& printed);

    // ---- documents ----

    int OpenInvoiceEx(const CChrArr& text, int flag);  // 'J'
    int OpenInvoice(const CChrArr& text);              // 'M'
    // 'L': name, address, then texts 5, 4 and 3 at the bottom.
    int InvoiceBuyer(const CChrArr& name, const CChrArr& address, const CChrArr& text3, const CChrArr& text4,
                     const CChrArr& text5);
    static CChrArr InvoiceBuyerBlock(const CChrArr& name, const CChrArr& address, const CChrArr& text3,
                                     const CChrArr& text4, const CChrArr& text5);
    int InvoiceBuyerText(const CChrArr& text);  // 'N'
    int InvoiceBuyerNip(const CChrArr& text);   // 'O'
    int ReceiptBuyerNip(const CChrArr& text);   // 'K'

    // ---- printouts, header and configuration ----

    int PrintPackagingRefund(double amount);
    int PrintVoucher(const FPrnGsmVoucher& voucher);
    int ProgramHeader(const CChrArr& line0, const CChrArr& line1, const CChrArr& line2);
    static CChrArr HeaderBlock(const CChrArr& line0, const CChrArr& line1, const CChrArr& line2);
    int ReadHeaderLine(int n, CChrArr& text);
    int SetConfigBit(bool on);
    int WriteConfig(int block, const CChrArr& bytes);

private:
    // The status bytes before 'J' and 'M': display and paper must be there, and the state fine or a
    // cancelled receipt.
    int CheckBeforeInvoice();
    // Sends 's' with a formatted block ended by ESC 'Q'.
    int SendFormatted(CChrArr block);
};
