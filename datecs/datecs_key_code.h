// How a receipt step becomes Datecs key texts: every key is "K", its decimal number and a line feed;
// a number is keyed digit by digit (keys of their own, not the digit characters), a number of
// thousandths as its integer digits, the decimal point and exactly three fraction digits.
#pragma once

#include <cstdint>
#include <string>

namespace datecs {

struct DatecsKeyCode {
    static constexpr const char* kDecimalPoint = "K49\n";
    static constexpr const char* kQuantity = "K16\n";
    static constexpr const char* kPrice = "K14\n";
    static constexpr const char* kArticle = "K88\n";
    static constexpr const char* kDiscountPercent = "K3\n";
    static constexpr const char* kMarkup = "K15\n";
    static constexpr const char* kSubtotal = "K86\n";
    static constexpr const char* kPaymentCash = "K85\n";   // payment type 0
    static constexpr const char* kPaymentOther = "K13\n";  // payment type 1, and the second payment
    static constexpr const char* kVoidItem = "K02\n";
    static constexpr const char* kBegin = "K94\n";
    static constexpr const char* kEnd = "K93\n";
    static constexpr const char* kDiscountAmount = "KKKK\n";
    // The key of one decimal digit (0-9).
    static const char* Digit(int digit);
};

// The keys of the decimal digits of value, most significant first (0 is one digit key).
std::string NumberKeys(std::uint32_t value);
// value thousandths: the integer part's digits; when the fraction is not zero, the decimal point and
// the fraction as three digits, leading zeros included.
std::string FixedPointKeys(std::uint32_t value);

// n / d rounded to the nearest integer, halves to the even neighbour (d > 0).
std::int64_t RoundHalfEven(std::int64_t n, std::int64_t d);
// What one item adds to the receipt's running total: v = quantity (1000 when 0) × price / 1000, and
// with a discount or markup d (thousandths of a percent) v − a or v + a, a = v·|d| / 100000, each
// rounded half to even: the register applies d / 1000 percent to the item's value.
std::int64_t ItemValue(std::int32_t quantity, std::int32_t price, std::int32_t discount);

}  // namespace datecs
