// The card transaction slip and its reversal slips on the printer's card-slip forms. The host passes
// what the payment terminal returned; the library chooses the form the printer holds (the newer "2D"
// in its narrow or wide variant, or the older "0E") and sends the slip block by block. Every block is
// a table of rows: a condition, the line code per form and the text rule. Results as the exports'
// (0, -2 with the last error set); a failed line is reported once the document is closed.
#pragma once

#include <string>

namespace quorra {

enum class QvSlipForm { Narrow, Wide, Older };

// The slip form of a printer by its identification (firmware versions compare as texts).
QvSlipForm QvSlipFormFor(int model, int subModel, const std::string& family, const std::string& edition,
                         const std::string& firmware);

// The transaction's arguments 1-40 (index 1-40; 0 unused): numbers, and texts where given. The
// reversals are carried in the same numbering.
struct QvEftArgs {
    long n[41] = {};
    const char* t[41] = {};
};
int QvPrEftTransaction(const QvEftArgs& a);
// The reversal slip, or the extended one (its DCC amounts with provider 4), carried in the numbering of
// the transaction.
int QvPrEftReversal(const QvEftArgs& a, bool extended);

// The value of a key in a ';'-separated key list (fields of at most 40 characters, the first field
// "key=" wins; empty when missing).
std::string QvKeyValue(const std::string& list, const std::string& key);
// A card expiry (YYMM, or YY/MM and longer) as MM/YY right-aligned in 8; empty when too short.
std::string QvExpiryText(const std::string& expiry);
// The DCC mark-up (hundredths of a percent) without trailing zeros and separator, with '%'.
std::string QvMarkupText(long hundredths);
// A DCC rate of the given decimals, showing at most six of them.
std::string QvRateText(long rate, long decimals);

}  // namespace quorra
