/*
 * Formats amounts, digits, dates and aligned text for receipt lines, and parses digits back out of
 * printer answers. QvAmountText builds each amount text from an integer count of hundredths or
 * thousandths, putting the session's DecimalSeparator() between the whole and fractional digits.
 * QvRightAmount, QvZeroPaddedAmount and QvTotalText then pad or prefix that result. The alignment
 * helpers build on QvCut and QvPadRight, and the case helpers rely on how PolishLettersCp852 pairs
 * upper- and lower-case letters.
 */
#include "receiptlib/text_format.h"

#include <cstdio>
#include <cstdlib>

#include "core/polish_letters.h"
#include "receiptlib/session.h"

namespace quorra {

std::string QvAmountText(long value, int decimals, int shown) {
    const bool negative = value < 0;
    // Negating in long long keeps the most negative long from overflowing.
    std::string digits = std::to_string(negative ? -static_cast<long long>(value) : static_cast<long long>(value));
    // Pads to at least decimals+1 digits so a whole part always exists: 5 with 2 decimals becomes
    // 005, giving 0, the separator and 05.
    if (static_cast<int>(digits.size()) < decimals + 1)
        digits.insert(0, static_cast<std::size_t>(decimals + 1 - static_cast<int>(digits.size())), '0');
    std::string out = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
    if (shown > 0 && decimals > 0) {
        out += DecimalSeparator();
        // A smaller shown cuts the fraction rather than rounding it: 12345 with 3 decimals and
        // shown 1 gives 12, the separator and 3.
        out += digits.substr(digits.size() - static_cast<std::size_t>(decimals),
                             static_cast<std::size_t>(shown < decimals ? shown : decimals));
    }
    return negative ? "-" + out : out;
}

std::string QvRightAmount(long value, int decimals, int width) {
    if (width > 32) width = 32;
    // Zero always prints as 0, the separator and two zeros, whatever decimals is. Width is capped
    // at 32, and a negative width aligns to nothing.
    const std::string text = value == 0 ? std::string("0") + DecimalSeparator() + "00" : QvAmountText(value, decimals, decimals);
    return QvRightAlign(text, static_cast<std::size_t>(width < 0 ? 0 : width));
}

std::string QvZeroPaddedAmount(long value, int decimals, int width) {
    if (width > 32) width = 32;
    std::string text = QvAmountText(value, decimals, decimals);
    // Zeros go in front of the whole text: 150 with 2 decimals and width 8 gives 00001, the
    // separator and 50.
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

std::string QvTotalText(long value) {
    const std::string text = QvAmountText(value, 2, 2);
    // Totals from 1 to 99 hundredths get one more leading zero: 5 gives 00, the separator and 05.
    return value > 0 && value < 100 ? "0" + text : text;
}

std::string QvDigits(long value, int count) {
    // The sign is dropped and a longer number is never cut: 7 with count 2 gives 07, and 123 stays
    // 123.
    std::string text = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(text.size()) < count) text.insert(0, static_cast<std::size_t>(count) - text.size(), '0');
    return text;
}

// Up to three digits the result is four characters: 7 gives a blank, 7, a dot and a blank; 42
// gives 42, a dot and a blank. Longer numbers keep their first four digits, so 12345 gives 1234
// and a blank.
std::string QvLineNumberText(long number) {
    const std::string d = std::to_string(number < 0 ? -number : number);
    if (d.size() == 1) return " " + d + ". ";
    if (d.size() == 2) return d + ". ";
    if (d.size() == 3) return d + " ";  // three digits: the digits and a blank, as four
    return d.substr(0, 4) + " ";
}

std::string QvDateText(const std::string& eightDigits) {
    // Only exactly eight ASCII digits are reformatted; anything else comes back unchanged.
    if (eightDigits.size() != 8) return eightDigits;
    for (const char c : eightDigits)
        if (c < '0' || c > '9') return eightDigits;
    return eightDigits.substr(0, 2) + "/" + eightDigits.substr(2, 2) + "/" + eightDigits.substr(4);
}

std::string QvDateText(int day, int month, int year) {
    // Only the last two year digits are printed: 2024 gives 24.
    return QvDigits(day, 2) + "-" + QvDigits(month, 2) + "-" + QvDigits(year % 100, 2);
}

long QvParseShort(const std::string& text) {
    long value = 0, weight = 1;
    // Reads right to left, and every character, digit or not, moves the weight one decimal place,
    // so 12 followed by a blank gives 120. The weight stops growing at 10000, so the fifth digit
    // from the right and every digit to its left all weigh 10000.
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it >= '0' && *it <= '9') value += (*it - '0') * weight;
        if (weight < 10000) weight *= 10;
    }
    return value;
}

long long QvParseLong(const std::string& text) {
    long long value = 0, weight = 1;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it >= '0' && *it <= '9') value += (*it - '0') * weight;
        // Same walk as QvParseShort, without the cap on the weight.
        weight *= 10;
    }
    return value;
}

long QvParseSigned(const std::string& text) {
    long value = 0;
    // Starts at index 1, so the first character is never read as a digit. ',' and '.' are skipped,
    // and any other non-digit ends the number.
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
        else if (c != ',' && c != '.') break;
    }
    return !text.empty() && text[0] == '-' ? value + 1 : value;
}

// Two decimal digits per byte, high nibble first: 0x45 gives 45.
int QvPackedByte(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

long long QvPacked(const std::uint8_t* bytes, int count) {
    long long value = 0;
    // Each byte adds two decimal digits: bytes 0x12 and 0x34 give 1234.
    for (int i = 0; i < count; ++i) value = value * 100 + QvPackedByte(bytes[i]);
    return value;
}

long QvMulDiv(long a, long b, long c, bool& overflow) {
    overflow = false;
    if (c == 0) {
        overflow = true;
        return -1;
    }
    // The sign is the parity of the negative operands, taken before the absolute values.
    const bool negative = ((a < 0) != (b < 0)) != (c < 0);
    const long long ua = std::llabs(a), ub = std::llabs(b), uc = std::llabs(c);
    const long long product = ua * ub;
    // Adding half the divisor rounds halves up on the magnitude: 7 x 1 / 2 gives 4, and -7 x 1 / 2
    // gives -4.
    const long long result = (product + uc / 2) / uc;
    // Results above 2147483647, the largest 32-bit signed value, set overflow and return -1.
    if (result > 0x7FFFFFFFLL) {
        overflow = true;
        return -1;
    }
    return static_cast<long>(negative ? -result : result);
}

std::string QvCut(const std::string& text, std::size_t width) { return text.size() > width ? text.substr(0, width) : text; }

std::string QvPadRight(const std::string& text, std::size_t width) {
    std::string out = QvCut(text, width);
    // Always exactly width characters: the text is cut first, then padded with blanks.
    out.append(width - out.size(), ' ');
    return out;
}

std::string QvRightAlign(const std::string& text, std::size_t width) {
    // Text already at or over the width, or any width of 256 or more, comes back untouched.
    if (width >= 256 || text.size() >= width) return text;
    return std::string(width - text.size(), ' ') + text;
}

std::string QvCentre(const std::string& text, std::size_t width) {
    const std::string cut = QvCut(text, width);
    // An odd leftover goes to the right: ab in width 5 gives one blank, ab, then two blanks.
    const std::size_t front = (width - cut.size()) / 2;
    return QvPadRight(std::string(front, ' ') + cut, width);
}

std::string QvAlign(const std::string& text, std::size_t width, int code) {
    // Right alignment cuts first because QvRightAlign alone never shortens. Any code other than 1
    // or 2 left-aligns.
    if (code == 1) return QvRightAlign(QvCut(text, width), width);
    if (code == 2) return QvCentre(text, width);
    return QvPadRight(text, width);
}

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string QvTrimLeft(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    return text.substr(i);
}

std::string QvTrimRight(const std::string& text) {
    std::size_t n = text.size();
    while (n > 0 && IsSpace(text[n - 1])) --n;
    return text.substr(0, n);
}

// Only the blank counts, so a tab makes this false; an empty text counts as blank.
bool QvIsBlank(const std::string& text) {
    for (const char c : text)
        if (c != ' ') return false;
    return true;
}

std::string QvStripTrailing(const std::string& text, const std::string& set) {
    std::size_t n = text.size();
    while (n > 0 && set.find(text[n - 1]) != std::string::npos) --n;
    return text.substr(0, n);
}

std::string QvFilter(const std::string& text, const std::string& allowed) {
    // An empty allowed set means no filtering. Otherwise each disallowed byte becomes a blank and
    // the length is kept.
    if (allowed.empty()) return text;
    std::string out = text;
    for (char& c : out)
        if (allowed.find(c) == std::string::npos) c = ' ';
    return out;
}

std::string QvUpper852(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        // Relies on the table holding one case in entries 0 to 8 and the matching letters of the
        // other case nine places later, so entry i maps back to entry i - 9.
        for (int i = 9; i < kPolishLetterCount; ++i)
            if (static_cast<unsigned char>(c) == PolishLettersCp852[i]) {
                c = static_cast<char>(PolishLettersCp852[i - 9]);
                break;
            }
    }
    return out;
}

std::string QvLower852(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        for (int i = 0; i < 9; ++i)
            if (static_cast<unsigned char>(c) == PolishLettersCp852[i]) {
                c = static_cast<char>(PolishLettersCp852[i + 9]);
                break;
            }
    }
    return out;
}

std::string QvUpperAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string QvField(const std::string& text, int n, char separator, std::size_t width, bool emptyIfLonger) {
    std::size_t start = 0;
    // n of 1 or less gives the first field, and a text with too few separators gives an empty
    // string. Example: a;bb;c with n 2 gives bb.
    for (int i = 1; i < n; ++i) {
        const auto p = text.find(separator, start);
        if (p == std::string::npos) return {};
        start = p + 1;
    }
    const auto end = text.find(separator, start);
    const std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (field.size() > width) return emptyIfLonger ? std::string() : field.substr(0, width);
    return field;
}

std::vector<std::string> QvSplit(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(separator, at);
        // A trailing separator yields a trailing empty field: a;;b; gives a, an empty field, b and
        // another empty field.
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

std::pair<std::string, std::size_t> QvWordWrap(const std::string& text, std::size_t position, std::size_t width) {
    std::size_t i = position;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\f')) ++i;
    const std::size_t start = i;
    std::size_t lastFit = start;  // end of the last word that fits
    while (i < text.size() && text[i] != '\n' && text[i] != '\f') {
        std::size_t wordEnd = i;
        while (wordEnd < text.size() && text[wordEnd] != ' ' && text[wordEnd] != '\n' && text[wordEnd] != '\f')
            ++wordEnd;
        // Width counts from the first word, blanks between words included. Example: ab cd ef with
        // width 5 fits ab and cd, returning ab cd and position 5; the next call skips the blank.
        if (wordEnd - start > width) break;
        lastFit = wordEnd;
        i = wordEnd;
        while (i < text.size() && text[i] == ' ') ++i;
    }
    // Example: abcdefgh with width 3 gives abc and position 3.
    if (lastFit == start) {  // a word longer than the width: cut at the width
        const std::size_t end = std::min(text.size(), start + width);
        std::size_t cut = start;
        while (cut < end && text[cut] != '\n' && text[cut] != '\f') ++cut;
        return {text.substr(start, cut - start), cut};
    }
    return {text.substr(start, lastFit - start), lastFit};
}

std::string QvHexByte(std::uint8_t b) {
    char text[3];
    // Two upper-case hex digits: 0xAB gives AB.
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

std::string QvHexDump(const std::uint8_t* bytes, std::size_t count, char separator) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // The separator goes only between bytes: 0x01 and 0xAB with '-' give 01-AB.
        if (i) out += separator;
        out += QvHexByte(bytes[i]);
    }
    return out;
}

}  // namespace quorra
