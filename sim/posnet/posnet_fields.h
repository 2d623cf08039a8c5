// Field readers of the Posnet simulator: the host's parameters and data, checked byte by byte. Every
// reader takes a view and never reads past it; a field that does not have the expected shape gives
// std::nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::posnet {

constexpr char kCr = '\r';

// The parts of text between the separators ("" -> one empty part; "a;" -> "a" and "").
std::vector<std::string_view> Split(std::string_view text, char separator);

// The field up to the terminator, removed together with it from rest; std::nullopt (rest unchanged)
// when the terminator is missing.
std::optional<std::string_view> TakeField(std::string_view& rest, char terminator);

// Only the digits 0-9, at least one.
bool AllDigits(std::string_view text);

// An unsigned decimal number of minDigits to maxDigits digits (maxDigits at most 9).
std::optional<int> ParseNumber(std::string_view text, int minDigits, int maxDigits);

// An amount: optional '-', 1-12 digits, '.', exactly two digits. In hundredths.
std::optional<std::int64_t> ParseAmount(std::string_view text);

// A quantity text exactly as the host writes it (any padding already taken off):
// - the number: an integral quantity as a whole number ("3"); any other with one to four decimals,
//   where two or more decimals never end in 0 (four decimals with up to three trailing zeros
//   dropped: "1.5", "0.125", "2.3456"; an almost integral value gives "2.0"). The whole part has
//   1-7 digits and no leading zero ("0.5", not "00.5" or "02").
// - withUnit (the unit models): the unit part always follows: an integral quantity "2. unit" or,
//   with the quantity-format flag, "2.0 unit"; any other "2.5 unit" (one blank); the unit has 0-4
//   printable bytes and no blank at either end. Without withUnit nothing follows the number.
// - cut: the text may be the first 16 bytes of a longer one (a fixed-width line): a unit cut short
//   there may end with a blank.
struct Quantity {
    std::int64_t value = 0;  // ten-thousandths
    std::string_view text;   // the whole text
    std::string_view unit;   // "" when none
};
std::optional<Quantity> ParseQuantity(std::string_view text, bool withUnit, bool cut = false);

// A flag parameter: "0" or "1".
std::optional<bool> Flag(std::string_view text);

// A two-digit date or time parameter within low-high.
bool TwoDigits(std::string_view text, int low, int high);

// Three two-digit parameters from p[at] on: year (00-99), month, day.
bool DateParameters(const std::vector<std::string_view>& p, std::size_t at);

// Text of a printed field: no control bytes (below 0x20, and 0x7F).
bool PrintableText(std::string_view text);

// Hundredths as text with two decimals ("-1.05").
std::string FormatAmount(std::int64_t hundredths);

}  // namespace sim::posnet
