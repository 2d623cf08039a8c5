#include "sim/posnet/posnet_fields.h"

#include <string>

namespace sim::posnet {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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
    if (point == std::string_view::npos || point == 0 || point > 12) return std::nullopt;
    const std::string_view whole = text.substr(0, point);
    const std::string_view cents = text.substr(point + 1);
    if (!AllDigits(whole) || cents.size() != 2 || !AllDigits(cents)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : whole) value = value * 10 + (c - '0');
    value = value * 100 + (cents[0] - '0') * 10 + (cents[1] - '0');
    return negative ? -value : value;
}

std::optional<Quantity> ParseQuantity(std::string_view field, bool unitsAllowed) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    Quantity q;
    q.text = field;
    std::size_t i = 0;
    std::int64_t whole = 0;
    while (i < field.size() && IsDigit(field[i])) {
        if (i >= 7) return std::nullopt;
        whole = whole * 10 + (field[i] - '0');
        ++i;
    }
    if (i == 0) return std::nullopt;
    std::int64_t fraction = 0;
    int decimals = 0;
    bool point = false;
    if (i < field.size() && field[i] == '.') {
        point = true;
        ++i;
        while (i < field.size() && IsDigit(field[i])) {
            if (decimals == 4) return std::nullopt;
            fraction = fraction * 10 + (field[i] - '0');
            ++decimals;
            ++i;
        }
    }
    for (int d = decimals; d < 4; ++d) fraction *= 10;
    q.value = whole * 10000 + fraction;
    const std::string_view rest = field.substr(i);
    if (rest.empty()) {
        // A bare number; "2." alone is no number.
        if (point && decimals == 0) return std::nullopt;
        return q;
    }
    if (!unitsAllowed || rest.front() != ' ') return std::nullopt;
    q.unit = rest.substr(1);
    if (q.unit.size() > 4 || !PrintableText(q.unit)) return std::nullopt;
    if (!q.unit.empty() && (q.unit.front() == ' ' || q.unit.back() == ' ')) return std::nullopt;
    // An integral quantity is written "2. unit" or "2.0 unit", any other "2.5 unit".
    if (!point) return std::nullopt;
    if (fraction == 0 && decimals > 1) return std::nullopt;
    return q;
}

bool PrintableText(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

std::string FormatAmount(std::int64_t hundredths) {
    std::string sign;
    std::uint64_t magnitude = 0;
    if (hundredths < 0) {
        sign = "-";
        magnitude = static_cast<std::uint64_t>(-(hundredths + 1)) + 1;
    } else {
        magnitude = static_cast<std::uint64_t>(hundredths);
    }
    std::string cents = std::to_string(magnitude % 100);
    if (cents.size() < 2) cents.insert(0, 1, '0');
    return sign + std::to_string(magnitude / 100) + "." + cents;
}

}  // namespace sim::posnet
