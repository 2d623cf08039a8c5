/*
 * Parses and checks the text of simulator frames, and formats amounts back into text. Split and
 * TakeField cut parameter lists and CR-ended data into string_views that point into the caller's
 * text, so they stay valid only while that text lives. TakeField also advances the caller's view,
 * so repeated calls walk the fields in order and leave any unterminated tail behind. The number
 * parsers accept only strict forms and return nullopt for anything else: integers, amounts in
 * hundredths, quantities in ten-thousandths, 0/1 flags and two-digit date parts.
 */
#include "sim/posnet/posnet_fields.h"

#include <string>

namespace sim::posnet {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Always yields at least one part: "" gives one empty part, and "a;;b;" gives "a", "", "b", "".
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::optional<std::string_view> TakeField(std::string_view& rest, char terminator) {
    const std::size_t at = rest.find(terminator);
    // Without a terminator, rest is left as it was; callers check rest.empty() to catch a tail
    // that has no terminator.
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view field = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    return field;
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// The nine-digit cap keeps value within int (at most 999999999). Leading zeros count as digits, so
// "07" parses as 7.
std::optional<int> ParseNumber(std::string_view text, int minDigits, int maxDigits) {
    if (maxDigits > 9) maxDigits = 9;
    const auto size = static_cast<int>(text.size());
    if (size < minDigits || size > maxDigits || !AllDigits(text)) return std::nullopt;
    int value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value;
}

std::optional<std::int64_t> ParseAmount(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    // point equals the count of whole digits, so 1 to 12 are allowed, followed by exactly two
    // cents: "12.34" gives 1234 and "-0.05" gives -5.
    if (point == std::string_view::npos || point == 0 || point > 12) return std::nullopt;
    const std::string_view whole = text.substr(0, point);
    const std::string_view cents = text.substr(point + 1);
    if (!AllDigits(whole) || cents.size() != 2 || !AllDigits(cents)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : whole) value = value * 10 + (c - '0');
    value = value * 100 + (cents[0] - '0') * 10 + (cents[1] - '0');
    return negative ? -value : value;
}

std::optional<Quantity> ParseQuantity(std::string_view text, bool withUnit, bool cut) {
    constexpr std::size_t kMaxWholeDigits = 7;
    constexpr std::size_t kMaxDecimals = 4;
    constexpr std::size_t kMaxUnit = 4;
    constexpr std::size_t kFixedWidth = 16;
    Quantity q;
    q.text = text;
    std::size_t i = 0;
    std::int64_t whole = 0;
    while (i < text.size() && IsDigit(text[i])) {
        if (i == kMaxWholeDigits) return std::nullopt;
        whole = whole * 10 + (text[i] - '0');
        ++i;
    }
    // A leading zero is refused unless the whole part is just "0".
    if (i == 0 || (i > 1 && text[0] == '0')) return std::nullopt;
    q.value = whole * 10000;
    if (i == text.size()) {
        // A whole number alone: only where no unit part follows.
        if (withUnit) return std::nullopt;
        return q;
    }
    if (text[i] != '.') return std::nullopt;
    ++i;
    const std::size_t firstDecimal = i;
    std::int64_t fraction = 0;
    while (i < text.size() && IsDigit(text[i])) {
        if (i - firstDecimal == kMaxDecimals) return std::nullopt;
        fraction = fraction * 10 + (text[i] - '0');
        ++i;
    }
    const std::size_t decimals = i - firstDecimal;
    // Two or more decimals never end in 0 (the trailing zeros were dropped).
    if (decimals >= 2 && text[i - 1] == '0') return std::nullopt;
    // Scales to four decimals: "2.5" gives 2 * 10000 + 5 * 1000 = 25000.
    for (std::size_t d = decimals; d < kMaxDecimals; ++d) fraction *= 10;
    q.value += fraction;
    if (!withUnit) {
        // "2." is no number; after the decimals nothing may follow.
        if (decimals == 0 || i != text.size()) return std::nullopt;
        return q;
    }
    // The unit part: "2. unit" (integral, no decimals), "2.0 unit", "2.5 unit".
    if (i == text.size() || text[i] != ' ') return std::nullopt;
    const std::size_t numberLength = i;
    q.unit = text.substr(i + 1);
    if (q.unit.size() > kMaxUnit || !PrintableText(q.unit)) return std::nullopt;
    if (!q.unit.empty() && q.unit.front() == ' ') return std::nullopt;
    // A unit ends without a blank, unless a fixed-width line cut it short: that happens only when
    // the number, the blank and a four-byte unit do not fit into the 16 bytes.
    const bool cutShort = cut && text.size() == kFixedWidth && numberLength + 1 + kMaxUnit > kFixedWidth;
    if (!q.unit.empty() && q.unit.back() == ' ' && !cutShort) return std::nullopt;
    return q;
}

bool PrintableText(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so Mazovia letters count as printable; empty text passes too.
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

std::string FormatAmount(std::int64_t hundredths) {
    std::string sign;
    std::uint64_t magnitude = 0;
    if (hundredths < 0) {
        sign = "-";
        // Negating hundredths + 1 before widening keeps the most negative int64 from overflowing.
        // -5 gives magnitude 5 and "-0.05"; 123456 gives "1234.56".
        magnitude = static_cast<std::uint64_t>(-(hundredths + 1)) + 1;
    } else {
        magnitude = static_cast<std::uint64_t>(hundredths);
    }
    std::string cents = std::to_string(magnitude % 100);
    if (cents.size() < 2) cents.insert(0, 1, '0');
    return sign + std::to_string(magnitude / 100) + "." + cents;
}

std::optional<bool> Flag(std::string_view text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

bool TwoDigits(std::string_view text, int low, int high) {
    const auto v = ParseNumber(text, 2, 2);
    return v && *v >= low && *v <= high;
}

bool DateParameters(const std::vector<std::string_view>& p, std::size_t at) {
    // Checks three parts starting at index at: the first 00-99, the second 01-12 and the third
    // 01-31, each checked on its own.
    return p.size() >= at + 3 && TwoDigits(p[at], 0, 99) && TwoDigits(p[at + 1], 1, 12) && TwoDigits(p[at + 2], 1, 31);
}

}  // namespace sim::posnet
