// The fiscal receipt as the host drives it: the day opening with header and footers, till and cashier,
// the clock, the receipt begin, its lines with the library's own running totals, the subtotal, the
// stored payments, the end with its closing block, the day closing, and the tax rates. Each operation
// returns what its export returns (0, -2 with the session's last error set and the log line written).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorra {

// The arguments every receipt end shares.
struct QvEndArgs {
    long percent = 0;
    long amountDiscount = 0;
    long number = 0;
    long amounts[5] = {};
    const char* texts[5] = {};
    const char* further1 = nullptr;
    const char* further2 = nullptr;
    const char* buyerNip = nullptr;  // qvEndInvoice
    const char* receiptText = nullptr;
    int barcodeFlag = 0;  // qvEndTicketExt
    const char* barcodeText = nullptr;
    int loyaltyNumber = 0;
    const char* loyaltyText = nullptr;
};

// Whether the printer takes bar codes, by its identification (ESC '+' 'v'): edition "FVA", or family
// "26" with firmware 1.3, 1.4 or 1.5; false when the identification cannot be read or parsed.
bool QvBarcodeCapable();
// The "R" lines of a loyalty block of the receipt end: (kind, text) pairs.
std::vector<std::pair<char, std::string>> QvLoyaltyLines(int number, const std::string& text, bool newerSet,
                                                         long footerType);

// Sends the till and cashier line ("J") again when it is due.
void QvCashierLineIfDue();

// Whether the firmware prints the buyer's taxpayer number with "j" (family "26" from "2.03.0000",
// models 69-74 from "2.04.0000"); others can only carry it on the cashier line.
bool QvTakesBuyerNip();
int QvBeginShift(const char* header);
int QvBeginTicket(long value, const char* buyer);
// kind 0 sale, 1 void, 2 discount, 3 markup; a negative quantity is the line's sign flag.
int QvSaleLine(int kind, const char* name, char taxLetter, const char* unit, long price, long quantity);
int QvSubtotal(long amount);
int QvTicketPayment(int form, const char* text, long amount, long extra);
int QvEndTicket(const QvEndArgs& args);
int QvShiftEnd(bool forced);
int QvDefPos(int till, int cashier, const char* name);
int QvDefTime(int hour, int minute);
int QvDefFooter(const char* attributes, const char* text, bool extended);

// An article text split at its first line feed: the name (the profile's name width, characters outside
// the name set blank, upper case) and the comment (lower case unless "OmitCaseChangeInComment"; on model
// 31 only blanks to '9' and a-z).
void QvSplitNameAndComment(const char* text, std::string& name, std::string& comment);

// The header command "h": up to nine lines, a leading "$b", "$d", "$h" or "$w" turned into its print
// attribute, each cut to the receipt width; nothing sent (0) when the first eight lines are empty. Raw
// result.
int QvHeaderCommand(const std::vector<std::string>& lines);

// The calculation text of a "D" line after its item name: right-aligned within the room, or on a new
// line when it does not fit.
std::string QvCalculationText(const std::string& itemName, const std::string& calculation, int room);
// One line of the receipt's closing block: the text and the amount in 21 columns (two lines when they
// do not fit); hasAmount false: the text cut or padded to width.
std::string QvInfoLine(const std::string& text, bool hasAmount, long amount, std::size_t width = 21);

// Tax rates: 0-9999, -2 exempt, -1 not defined.
int QvGetTax(int (&rates)[7]);
int QvDefTax(const int (&rates)[7]);
int QvParTax();
// A rate's four-character text; empty for a rate above 9999 (no text).
std::string QvRateText(int rate);
// A rate of an "LN" answer's four characters.
int QvRateOf(const std::uint8_t* four);

}  // namespace quorra
