/*
 * Turns numbers into the register's key texts digit by digit, and computes what one item adds to
 * the running total, rounding half to even through 128-bit intermediates clamped to the int64
 * range.
 */
#include "datecs/datecs_key_code.h"

#include <cstdint>

namespace datecs {

const char* DatecsKeyCode::Digit(int digit) {
    static constexpr const char* kDigits[10] = {"K25\n", "K26\n", "K38\n", "K50\n", "K27\n",
                                                "K39\n", "K51\n", "K28\n", "K40\n", "K52\n"};
    // A digit outside 0-9 falls back to index 0, which is the key of digit 0.
    return kDigits[digit < 0 || digit > 9 ? 0 : digit];
}

std::string NumberKeys(std::uint32_t value) {
    const std::string digits = std::to_string(value);
    std::string keys;
    for (const char c : digits) keys += DatecsKeyCode::Digit(c - '0');
    return keys;
}

std::string FixedPointKeys(std::uint32_t value) {
    // 1500 thousandths give the key of 1, the decimal point, then 5, 0, 0; 2000 gives only the key
    // of 2.
    std::string keys = NumberKeys(value / 1000);
    const std::uint32_t fraction = value % 1000;
    if (fraction != 0) {
        keys += DatecsKeyCode::kDecimalPoint;
        keys += DatecsKeyCode::Digit(static_cast<int>(fraction / 100));
        keys += DatecsKeyCode::Digit(static_cast<int>(fraction / 10 % 10));
        keys += DatecsKeyCode::Digit(static_cast<int>(fraction % 10));
    }
    return keys;
}

std::int64_t RoundHalfEven(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    std::int64_t r = n % d;
    if (r < 0) {  // floor division, so that the rest is 0 <= r < d
        --q;
        r += d;
    }
    // For -5 / 2, C++ gives q -2 and r -1, which floor to q -3 and r 1; that is an exact half with
    // an odd q, so q rounds up to -2.
    if (2 * r > d || (2 * r == d && (q % 2 != 0))) ++q;
    return q;
}

std::int64_t ItemValue(std::int32_t quantity, std::int32_t price, std::int32_t discount) {
    const std::int64_t q = quantity == 0 ? 1000 : quantity;
    // With quantity 1500 and price 333, 499500 / 1000 is 499 with remainder 500, an exact half
    // with an odd quotient, so v becomes 500.
    const std::int64_t v = RoundHalfEven(q * price, 1000);
    if (discount == 0) return v;
    // |v| < 2^53 and |d| <= 2^31: the product needs more than 64 bits, the result is kept within them.
    const __int128 magnitude = discount < 0 ? -static_cast<__int128>(discount) : discount;
    const __int128 product = static_cast<__int128>(v) * magnitude;
    __int128 a = product / 100000;
    const __int128 r = product % 100000;
    if (2 * r > 100000 || (2 * r == 100000 && a % 2 != 0)) ++a;
    const __int128 value = discount < 0 ? v - a : v + a;
    constexpr __int128 kMax = INT64_MAX;
    return static_cast<std::int64_t>(value > kMax ? kMax : value < -kMax ? -kMax : value);
}

}  // namespace datecs
