// What the parts of the simulated Orhmet printer share: the frame bytes and the field readers.
// Internal to the simulator.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "sim/orhmet/orhmet_simulator.h"

namespace sim::orhmet {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;

constexpr std::size_t kSaleLineLength = 40;  // name 18, letter 1, price 9, quantity 9, discount 3
constexpr std::size_t kNameWidth = 18;
constexpr std::size_t kNumberWidth = 9;
constexpr std::size_t kDiscountWidth = 3;
constexpr std::size_t kPaymentLength = 19;  // letter 1, two amounts of 9
constexpr std::size_t kTotalWidth = 10;
constexpr std::int64_t kLargestTotal = 999999999;  // 9999999.99, the widest the total's frame holds

// STX, the bytes, ETX.
Bytes Framed(std::string_view body);

// A right-aligned amount: leading blanks, then digits, '.', exactly two digits, filling the field.
bool ReadRightAmount(std::string_view field, std::int64_t& hundredths);
// A left-aligned quantity: digits, optionally '.' and exactly three digits, then blanks only.
bool ReadLeftQuantity(std::string_view field, std::int64_t& thousandths, int& decimals);
// A right-aligned whole number: leading blanks, then at least one digit, filling the field.
bool ReadRightWhole(std::string_view field, int& value);

// The slot index 0-6 of a rate letter ('A'-'F', 'Z'), or -1.
int SlotOf(char letter);

// a + b, held at the int64 limits instead of overflowing.
inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace sim::orhmet
