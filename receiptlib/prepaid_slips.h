// Non-fiscal slips of prepaid products and games on printer forms: game codes with their free receipt,
// top-up vouchers, SIM activations and lottery coupons, and the second line-by-line non-fiscal receipt. Offered on printers of the newer command set
// (the others answer 1). Results as the exports' (0, 1, -2 with the last error set); a slip's failed
// line is reported once its document is closed.
#pragma once

#include <string>

namespace quorra {

// The voucher's texts and numbers (a negative number is not printed).
struct QvVoucher {
    int kind = 0;
    const char* dateTime = nullptr;
    const char* text3 = nullptr;
    const char* text4 = nullptr;
    long number5 = -1, number6 = -1, number7 = -1, number8 = -1;
    long amount = 0;
    const char* text10 = nullptr;
    const char* text11 = nullptr;
    const char* text12 = nullptr;
    const char* text13 = nullptr;
    const char* text14 = nullptr;
    const char* text16 = nullptr;
    const char* text17 = nullptr;
    const char* extra = nullptr;
};

int QvPrGameCode(long number, long amount, const char* textA, const char* textB, const char* textC,
                 const char* freeText);
int QvPrPrePaidVoucher(const QvVoucher& v);
int QvPrSimActivation(int kind, const char* dateTime, long number1, long number2, long number3,
                      const char* fields);
int QvLottery(int kind, long a, long b, long c);

// The second non-fiscal receipt, line by line on form "2C", offered on printers of the newer class
// (the others answer 1). Each call reports its own failed line.
int QvBgNonFiscalReceipt2();
int QvLineNonFiscalReceipt2(const char* text);
int QvEndNonFiscalReceipt2();

// YYYYMMDDhhmm as DD-MM-YYYYhh:mm; a shorter text as given.
std::string QvSlipDateTime(const std::string& text);
// Hundredths with 2 decimals and " zł".
std::string QvSlipAmount(long amount);

}  // namespace quorra
