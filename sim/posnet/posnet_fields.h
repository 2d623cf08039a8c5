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

// A sale line's quantity field after its padding: the number (1-7 digits, then optionally '.' and up
// to 4 digits) and, when units are allowed, optionally one blank and a unit of at most 4 bytes.
struct Quantity {
    std::int64_t value = 0;      // ten-thousandths
    std::string_view text;       // the field without its leading blanks
    std::string_view unit;
};
std::optional<Quantity> ParseQuantity(std::string_view field, bool unitsAllowed);

// Text of a printed field: no control bytes (below 0x20, and 0x7F).
bool PrintableText(std::string_view text);

// Hundredths as text with two decimals ("-1.05").
std::string FormatAmount(std::int64_t hundredths);

}  // namespace sim::posnet
