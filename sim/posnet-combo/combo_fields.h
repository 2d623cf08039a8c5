// Reading a Combo request's parameter text against what the request takes: its names, which of them
// are mandatory, and the syntax of each value. Internal to the simulated printer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::combo_fields {

// The printer's codes for a parameter text it cannot take.
inline constexpr std::uint32_t kUnknownRequest = 0x440001;
inline constexpr std::uint32_t kMissingField = 0x440002;
inline constexpr std::uint32_t kBadConversion = 0x440003;
inline constexpr std::uint32_t kBadToken = 0x440004;
inline constexpr std::uint32_t kEmptyField = 0x440006;
inline constexpr std::uint32_t kBadNameLength = 0x440007;
inline constexpr std::uint32_t kBadFieldLength = 0x44000A;
inline constexpr std::uint32_t kBadFrame = 0x44000F;

enum class Syntax {
    Amount,     // hundredths: unpadded digits, at most 4294967295
    Quantity,   // unpadded digits, optionally a point and one to four decimals
    Digit,      // one decimal digit
    TwoDigits,  // exactly two decimal digits
    FlagTF,     // T or F
    FlagTN,     // T or N
    Text,       // no byte below 32, 1..maxLength bytes
    TextOrEmpty,
    DateTime,  // YYYY-MM-DD,HH:MM
};

struct Field {
    const char* name;
    bool mandatory;
    Syntax syntax;
    std::size_t maxLength = 0;  // texts
};

struct Checked {
    std::uint32_t code = 0;  // 0: the text fits
    std::string note;
    std::map<std::string, std::string> values;
};

// Splits the parameter text and checks it against fields.
Checked Check(const std::string& params, const std::vector<Field>& fields);

// Readers of values that passed their syntax.
std::int64_t AmountOf(const std::string& text);
std::int64_t QuantityOf(const std::string& text);  // ten-thousandths

}  // namespace sim::combo_fields
