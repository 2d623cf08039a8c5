// Reading a Combo request's parameter text against what the request takes: its names, which of them
// are mandatory, and the syntax of each value. Internal to the simulated printer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "standin/poscombo/combo_frame.h"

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

// The printer's codes for a request its state does not allow, shared by its parts.
inline constexpr std::uint32_t kNoTransaction = 0x4307D5;     // no document open
inline constexpr std::uint32_t kInTransaction = 0x4307F6;     // a document is open
inline constexpr std::uint32_t kBadDate = 0x4307E8;           // no such date or time
inline constexpr std::uint32_t kTransactionState = 0x43080C;  // not at this point of the document
inline constexpr std::uint32_t kPartPrinted = 0x43080E;       // a printout (form) is under way
inline constexpr std::uint32_t kParameter = 0x43080F;         // entries that do not fit together
inline constexpr std::uint32_t kNothingStarted = 0x430810;    // nothing started that this continues
inline constexpr std::uint32_t kRateInactive = 0x430836;      // VAT slot not in use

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
    Date,      // YYYY-MM-DD
    Number,    // unpadded digits, at most maxLength of them
    Padded,    // exactly maxLength digits, leading zeros kept
    Lines,     // a count in two positions, right-aligned with blank fill (" 5", "12")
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

// A value pushed with a request: any bytes (line feeds part texts of several lines), at most
// maxLength of them.
struct PushedField {
    const char* name;
    bool mandatory;
    std::size_t maxLength;
    bool mayBeEmpty = false;
};

// Checks pushed pairs against what the request takes: only its names, each once, the mandatory
// ones present, lengths within their limit (0x440004, 0x440002, 0x44000A, 0x440006 for an empty one
// that may not be).
Checked CheckPushed(const std::vector<combo::Pair>& pushed, const std::vector<PushedField>& fields);

// Readers of values that passed their syntax.
std::int64_t AmountOf(const std::string& text);
// A date "YYYY-MM-DD" (a date and time may follow) that the calendar has, from 2000 on.
bool RealDate(const std::string& text);
std::int64_t QuantityOf(const std::string& text);  // ten-thousandths

}  // namespace sim::combo_fields
