// Card-terminal slips on the printer's card-slip forms: the loyalty-points slip and the older card slip
// whose texts the host formats itself. The host passes what the terminal returned; the library places
// it on the form's lines. Results as the exports' (0, -1, -2 with the last error set); a failed line
// is reported once the document is closed.
#pragma once

#include <string>

namespace quorra {

struct QvLoyaltySlip {
    int kind = 0;  // 1 points of a sale, 2 of a refund, 3 customer balance, 4 reward
    const char* heading = nullptr;
    long number07 = -1, fourColumns = 0, number08 = -1;
    const char* text11 = nullptr;
    long marker = -1;
    const char* customer = nullptr;
    long points = 0, requested = 0, showBalance = 0, balance = 0;
};
int QvPrLoyalty(const QvLoyaltySlip& a);

// Flags A and B and the sixteen texts (arguments 3-18).
int QvPrVisa(int flagA, int flagB, const char* const (&texts)[16]);

// The e-cash confirmation's arguments e1-e31 (index 1-31; 0 unused): numbers, and texts where given.
struct QvECash {
    long n[32] = {};
    const char* t[32] = {};
};
int QvPrECash(const QvECash& e);
// The bill-payment confirmation's arguments c1-c36 (index 1-36).
struct QvBillPayment {
    long n[37] = {};
    const char* t[37] = {};
};
int QvPrBillPayment(const QvBillPayment& c);

// The amount formulas of the confirmations, shortened when they would not fit their line.
std::string QvECashAmountText(long amount, long precedence, long addend1, long addend2, long total);
std::string QvBillAmountText(long amount, long precedence, long deduction, long addend1, long addend2, long total);
// K w/k: centred in the first w - k columns, then padded to w.
std::string QvCentreK(const std::string& text, int w, int k);

// A composite line: a padded (or cut) to width, then b right-aligned in its width.
std::string QvComposite(const std::string& a, std::size_t width, const std::string& b, std::size_t bWidth);

}  // namespace quorra
