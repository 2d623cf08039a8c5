/*
 * Implements the byte string CChrArr on a std::vector of bytes, with free helpers for fixed record
 * fields, 1-based positions, little-endian packing, locale-independent number parsing and
 * formatting, padding and message boxes. Slicing, field reading and number formatting all build
 * their results through FromRange, which sizes a fresh string and copies a byte range into it. The
 * parsers stop at the first NUL through TextEnd, while slicing, comparing and appending CChrArr
 * values keep NUL as data. Bad indexes throw through ThrowBadIndex; most other helpers clamp or
 * ignore out-of-range sizes and positions.
 */
#include "core/chr_arr.h"

#include "platform/ui.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace {

// A NULL text counts as length 0, which gives every char* entry point its empty-text behaviour
// from this one check.
std::size_t TextLength(const char* text) { return text ? std::strlen(text) : 0; }

// Shared by GetAt, the non-const operator[] (and so SetAt) and Find with a negative start;
// [[noreturn]] lets callers go straight on to the access after the check.
[[noreturn]] void ThrowBadIndex() { throw std::invalid_argument("CChrArr: index out of range"); }

// The six C-locale white-space bytes, tested by value so the process locale never changes what the
// parsers skip.
bool IsWhiteSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Value of c as a digit of base 16 (or 10), -1 when it is none.
int DigitValue(unsigned char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // A non-digit stays -1 because -1 < base, and in base 10 the letters (10 to 15) fail this
    // test; e.g. 'B' gives 11 in base 16 and -1 in base 10.
    return v < base ? v : -1;
}

// SetSize zero-fills the new string and memcpy then overwrites it; the copy is skipped for count 0
// because the data pointer of an empty source may be null.
CChrArr FromRange(const unsigned char* first, std::size_t count) {
    CChrArr out;
    out.SetSize(static_cast<int>(count));
    if (count) std::memcpy(out.GetData(), first, count);
    return out;
}

CChrArr FromChars(const char* first, const char* last) {
    return FromRange(reinterpret_cast<const unsigned char*>(first), static_cast<std::size_t>(last - first));
}

// The bytes of s before its first NUL.
std::size_t TextEnd(const CChrArr& s) {
    // e.g. the bytes '1', '2', NUL, '3' give 2, so the parsers see only "12".
    const int n = s.GetLength();
    const unsigned char* p = s.GetData();
    int i = 0;
    while (i < n && p[i] != 0) ++i;
    return static_cast<std::size_t>(i);
}

}  // namespace

// ---- CChrArr ----

CChrArr::CChrArr(unsigned char b, int count) : m_bytes(static_cast<std::size_t>(std::max(count, 0)), b) {}

CChrArr::CChrArr(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    m_bytes.assign(p, p + TextLength(text));
}

CChrArr::CChrArr(const unsigned char* text) : CChrArr(reinterpret_cast<const char*>(text)) {}

CChrArr& CChrArr::operator=(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    m_bytes.assign(p, p + TextLength(text));
    return *this;
}

CChrArr& CChrArr::operator=(const unsigned char* text) { return *this = reinterpret_cast<const char*>(text); }

CChrArr& CChrArr::operator=(const std::string& text) { return *this = text.c_str(); }

CChrArr& CChrArr::operator=(unsigned char b) {
    m_bytes.assign(1, b);
    return *this;
}

CChrArr& CChrArr::operator+=(const CChrArr& other) {
    // The standard forbids inserting a vector's own range into itself, so a self-append copies the
    // bytes first; "ab" += itself gives "abab".
    if (&other == this) {
        const auto copy = m_bytes;
        m_bytes.insert(m_bytes.end(), copy.begin(), copy.end());
    } else {
        m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
    }
    return *this;
}

CChrArr& CChrArr::operator+=(unsigned char b) {
    m_bytes.push_back(b);
    return *this;
}

CChrArr& CChrArr::operator+=(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    m_bytes.insert(m_bytes.end(), p, p + TextLength(text));
    return *this;
}

namespace {

int CompareBytes(const unsigned char* a, std::size_t na, const unsigned char* b, std::size_t nb) {
    // An empty side returns before any byte is read: both empty gives 1, empty against "x" gives
    // -1, "x" against empty gives 1, so no comparison with an empty string is 0.
    if (na == 0 || nb == 0) return na >= nb ? 1 : -1;
    const std::size_t n = std::min(na, nb);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (na == nb) return 0;
    // With an equal common prefix the shorter string is less, e.g. "ab" against "abc" gives -1.
    return na < nb ? -1 : 1;
}

}  // namespace

int CChrArr::Compare(const CChrArr& other) const {
    return CompareBytes(m_bytes.data(), m_bytes.size(), other.m_bytes.data(), other.m_bytes.size());
}

int CChrArr::Compare(const char* text) const {
    return CompareBytes(m_bytes.data(), m_bytes.size(), reinterpret_cast<const unsigned char*>(text), TextLength(text));
}

int CChrArr::Find(unsigned char b) const { return Find(b, 0); }

int CChrArr::Find(unsigned char b, int start) const {
    if (start < 0) ThrowBadIndex();
    // A start at or beyond the length skips the loop and returns -1.
    for (int i = start; i < GetLength(); ++i)
        if (m_bytes[static_cast<std::size_t>(i)] == b) return i;
    return -1;
}

CChrArr CChrArr::Left(int count) const {
    const int n = std::clamp(count, 0, GetLength());
    return FromRange(m_bytes.data(), static_cast<std::size_t>(n));
}

CChrArr CChrArr::Right(int count) const {
    const int n = std::clamp(count, 0, GetLength());
    // The cut starts n bytes before the end; e.g. Right(2) of "abcde" starts at index 3 and gives
    // "de".
    return FromRange(m_bytes.data() + (m_bytes.size() - static_cast<std::size_t>(n)), static_cast<std::size_t>(n));
}

CChrArr CChrArr::Mid(int first, int count) const {
    first = std::max(first, 0);
    count = std::max(count, 0);
    // This return also keeps the pointer arithmetic below inside the buffer; e.g. Mid(3, 10) of
    // "abcde" cuts count to 2 and gives "de", while Mid(7, 1) gives empty.
    if (first >= GetLength()) return {};
    count = std::min(count, GetLength() - first);
    return FromRange(m_bytes.data() + first, static_cast<std::size_t>(count));
}

CChrArr CChrArr::Mid(int first) const { return Mid(first, GetLength()); }

void CChrArr::MakeReverse() { std::reverse(m_bytes.begin(), m_bytes.end()); }

unsigned char CChrArr::GetAt(int index) const {
    if (index < 0 || index >= GetLength()) ThrowBadIndex();
    return m_bytes[static_cast<std::size_t>(index)];
}

// Goes through the checked operator[], so an index outside 0 .. length-1 throws here as well.
void CChrArr::SetAt(int index, unsigned char b) { (*this)[index] = b; }

unsigned char& CChrArr::operator[](int index) {
    if (index < 0 || index >= GetLength()) ThrowBadIndex();
    return m_bytes[static_cast<std::size_t>(index)];
}

void CChrArr::SetSize(int size) { m_bytes.resize(static_cast<std::size_t>(std::max(size, 0))); }

int CChrArr::Add(unsigned char b) {
    m_bytes.push_back(b);
    return GetLength() - 1;
}

// ---- operators ----

CChrArr operator+(const CChrArr& a, const CChrArr& b) {
    // Each operator+ copies its left side and appends with +=, so a NULL text on either side acts
    // as empty through TextLength.
    CChrArr out(a);
    out += b;
    return out;
}

CChrArr operator+(const CChrArr& a, const char* text) {
    CChrArr out(a);
    out += text;
    return out;
}

CChrArr operator+(const char* text, const CChrArr& b) {
    CChrArr out(text);
    out += b;
    return out;
}

// Follows Compare, so two empty strings are not equal.
bool operator==(const CChrArr& a, const CChrArr& b) { return a.Compare(b) == 0; }
bool operator==(const CChrArr& a, const char* text) { return a.Compare(text) == 0; }

// ---- conversions and record fields ----

std::string MakeCString(const CChrArr& s) {
    // The explicit length keeps embedded NULs, which constructing from a bare char pointer would
    // cut.
    return std::string(reinterpret_cast<const char*>(s.GetData()), static_cast<std::size_t>(s.GetLength()));
}

CChrArr MakeChrArr(const std::string& text) { return CChrArr(text.c_str()); }

CChrArr FieldText(const char* field, std::size_t width) {
    if (!field) return {};
    // memchr searches only width bytes, so a field filled to its end is read whole and nothing
    // past it; e.g. width 4 holding "ABCD" with no NUL gives "ABCD".
    const auto* end = static_cast<const char*>(std::memchr(field, 0, width));
    return FromChars(field, end ? end : field + width);
}

void CopyToBuffer(char* field, const CChrArr& s, int n) {
    if (!field || n < 0) return;
    const int used = std::min(n, s.GetLength());
    if (used > 0) std::memcpy(field, s.GetData(), static_cast<std::size_t>(used));
    // The count covers the unused part plus the terminator; e.g. n 5 and s "abc" copy 3 bytes and
    // zero positions 3 to 5, six bytes in all, while n 0 writes one NUL.
    std::memset(field + used, 0, static_cast<std::size_t>(n - used) + 1);
}

void CopyTerminated(char* field, const char* text, int n) {
    if (!field || n < 0) return;
    const std::size_t width = static_cast<std::size_t>(n);
    // strnlen reads at most width bytes, so text need not be terminated within the first n.
    const std::size_t used = text ? strnlen(text, width) : 0;
    if (used) std::memcpy(field, text, used);
    std::memset(field + used, 0, width - used + 1);
}

// ---- positions, replacement, packing ----

CChrArr ExtractBytes(const CChrArr& text, int position, int count) {
    if (position < 1 || position > text.GetLength()) return {};
    // The 1-based position becomes a 0-based index; e.g. ("abcdef", 2, 3) gives Mid(1, 3) = "bcd",
    // and count 0 gives "bcdef".
    return count <= 0 ? text.Mid(position - 1) : text.Mid(position - 1, count);
}

int FindBytePos(const CChrArr& what, const CChrArr& where) {
    if (what.IsEmpty()) return 0;
    // Find gives -1 for an absent byte, so adding 1 maps absence to 0 and index i to position i +
    // 1.
    return where.Find(what.GetAt(0)) + 1;
}

CChrArr ReplaceByte(unsigned char from, const CChrArr& text, unsigned char to) {
    CChrArr out(text);
    unsigned char* p = out.GetData();
    std::replace(p, p + out.GetLength(), from, to);
    return out;
}

CChrArr ReplaceByteAt(const CChrArr& text, unsigned char b, int position) {
    CChrArr out(text);
    // The range check means SetAt never throws here.
    if (position >= 1 && position <= out.GetLength()) out.SetAt(position - 1, b);
    return out;
}

CChrArr PackWord(int value) {
    // Working on the unsigned bits makes the shifts defined for negative values; PackWord(-2)
    // gives FE FF, only the low 16 bits.
    const auto v = static_cast<std::uint32_t>(value);
    CChrArr out;
    out += static_cast<unsigned char>(v & 0xFF);
    out += static_cast<unsigned char>((v >> 8) & 0xFF);
    return out;
}

CChrArr PackDWord(int value) {
    const auto v = static_cast<std::uint32_t>(value);
    CChrArr out;
    // Lowest byte first: 0x12345678 gives 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<unsigned char>((v >> shift) & 0xFF);
    return out;
}

// ---- number parsing ----

int ParseInteger(const CChrArr& text, int base, int signedFlag) {
    base = base == 16 ? 16 : 10;
    const unsigned char* p = text.GetData();
    const std::size_t n = TextEnd(text);
    std::size_t i = 0;
    while (i < n && IsWhiteSpace(p[i])) ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    // The prefix is skipped only when a hex digit follows, so "0x" or "0xg" reads the 0, stops at
    // 'x' and gives 0.
    if (base == 16 && i + 2 < n && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X') && DigitValue(p[i + 2], 16) >= 0)
        i += 2;

    // Accumulate with saturation just above the 32-bit range.
    constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const int d = DigitValue(p[i], base);
        if (d < 0) break;
        // Capping at 2^33 keeps value * 16 + 15 far inside 64 bits while staying above both
        // INT_MAX and 0xFFFFFFFF, so the range tests below still see the overflow.
        value = std::min(value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d), kSaturated);
    }

    if (signedFlag == 1) {
        if (negative) {
            constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 31;
            // A magnitude of 2^31 or more gives INT_MIN, so "-2147483648" is exact and larger ones
            // clamp; a smaller magnitude fits an int and negates exactly.
            return value >= kMinMagnitude ? std::numeric_limits<int>::min() : -static_cast<int>(value);
        }
        return value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                   : static_cast<int>(value);
    }
    // Out of range gives 0xFFFFFFFF whatever the sign; otherwise '-' negates modulo 2^32: "-1"
    // gives 0xFFFFFFFF, returned as -1, and "-4294967295" gives 1.
    std::uint32_t u = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
    if (negative && value <= 0xFFFFFFFFu) u = 0u - u;
    return static_cast<int>(u);
}

double ParseDouble(const CChrArr& text) {
    // The scan below fixes the extent itself: from_chars takes no leading blank or '+', and with
    // the sign stripped it sees only digits, a point and an exponent, never "inf" or "nan".
    const char* p = reinterpret_cast<const char*>(text.GetData());
    const std::size_t n = TextEnd(text);
    std::size_t i = 0;
    while (i < n && IsWhiteSpace(static_cast<unsigned char>(p[i]))) ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';

    // digits [. digits] with at least one digit, then an exponent only when it has digits.
    const std::size_t start = i;
    auto skipDigits = [&](std::size_t k) {
        while (k < n && IsDigit(static_cast<unsigned char>(p[k]))) ++k;
        return k;
    };
    const std::size_t intEnd = skipDigits(start);
    std::size_t fracStart = intEnd, fracEnd = intEnd;
    if (intEnd < n && p[intEnd] == '.') {
        fracStart = intEnd + 1;
        fracEnd = skipDigits(fracStart);
    }
    // With no digit on either side of the point, such as "." or "-e5", the result is 0.0.
    if (intEnd == start && fracEnd == fracStart) return 0.0;
    std::size_t end = fracEnd;
    long exponent = 0;
    if (end < n && (p[end] == 'e' || p[end] == 'E')) {
        std::size_t j = end + 1;
        bool expNegative = false;
        if (j < n && (p[j] == '+' || p[j] == '-')) expNegative = p[j++] == '-';
        // An exponent counts only with a digit, so in "1e" or "1e+" from_chars reads just "1".
        if (j < n && IsDigit(static_cast<unsigned char>(p[j]))) {
            // Capping at 1000000 keeps exponent from overflowing a long while staying far beyond
            // any double range.
            for (; j < n && IsDigit(static_cast<unsigned char>(p[j])); ++j)
                exponent = std::min(exponent * 10 + (p[j] - '0'), 1000000L);
            if (expNegative) exponent = -exponent;
            end = j;
        }
    }

    double value = 0.0;
    const auto result = std::from_chars(p + start, p + end, value, std::chars_format::general);
    // On a range error from_chars leaves value unchanged, so it is set here: "123e400" has lead 2
    // and gives infinity; "0.00012e-400" has lead -4 and gives 0.
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: decided by the decimal exponent of the leading non-zero digit.
        std::size_t k = start;
        while (k < intEnd && p[k] == '0') ++k;
        long lead = static_cast<long>(intEnd - k) - 1;
        if (k == intEnd) {
            std::size_t f = fracStart;
            while (f < fracEnd && p[f] == '0') ++f;
            lead = -static_cast<long>(f - fracStart) - 1;
        }
        value = lead + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc{}) {
        value = 0.0;  // not reached: the text was checked above
    }
    // The sign is applied last, so "-0" gives -0.0 and a negative overflow gives -infinity.
    return negative ? -value : value;
}

// ---- classification and trimming ----

int StartsWithLetter(const CChrArr& text) {
    if (text.IsEmpty()) return 0;
    const unsigned char c = text.GetAt(0);
    // Only ASCII letters count, whatever the locale; bytes above 0x7F give 0.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0;
}

int StartsWithDigit(const CChrArr& text) { return !text.IsEmpty() && IsDigit(text.GetAt(0)) ? 1 : 0; }

CChrArr TrimLeadingBlanks(const CChrArr& text) {
    int i = 0;
    while (i < text.GetLength() && text.GetAt(i) == ' ') ++i;
    return text.Mid(i);
}

CChrArr TrimByte(const CChrArr& text, unsigned char b) {
    // The second loop stops at first, so a text made only of b gives empty; e.g. "00120" with '0'
    // gives "12".
    int first = 0, last = text.GetLength();
    while (first < last && text.GetAt(first) == b) ++first;
    while (last > first && text.GetAt(last - 1) == b) --last;
    return text.Mid(first, last - first);
}

// ---- number formatting ----

CChrArr FormatUnsigned(unsigned int value, int radix, int width, unsigned char fill) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, radix == 16 ? 16 : 10);
    char* last = r.ptr;
    // to_chars writes lower-case hex letters; raising them makes FormatUnsigned(255, 16, 4, '0')
    // give "00FF".
    std::transform(buf, last, buf, [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
    const CChrArr digits = FromChars(buf, last);
    return digits.GetLength() >= width ? digits : CChrArr(fill, width - digits.GetLength()) + digits;
}

CChrArr FormatInt(int value, int width) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const CChrArr digits = FromChars(buf, r.ptr);
    // The sign counts toward width: FormatInt(-42, 5) gives "  -42".
    return digits.GetLength() >= width ? digits : MakeBlanks(width - digits.GetLength()) + digits;
}

namespace {

// True when value lies exactly half-way between two multiples of 10^-decimals. A finite double
// m * 2^-k (m odd) has exactly k decimal places, the last being 5; so it is such a tie exactly when
// k = decimals + 1, that is when value * 2^(decimals+1) is an odd integer.
bool IsDecimalTie(double value, int decimals) {
    // e.g. 0.125 with 2 decimals scales by 2^3 to 1, odd, so a tie; 0.25 scales to 2, even. A
    // scale overflowing to infinity fails isfinite.
    const double scaled = std::fabs(std::ldexp(value, decimals + 1));
    return std::isfinite(scaled) && scaled == std::floor(scaled) && std::fmod(scaled, 2.0) == 1.0;
}

}  // namespace

CChrArr FormatDouble(double value, int width, int decimals) {
    const bool fixedWidth = decimals >= 0 && decimals <= 4;
    if (!fixedWidth) decimals = 6;
    // to_chars rounds ties to even; step one unit in the last place away from zero to round them
    // away from zero. No other rounding boundary lies within that step.
    if (std::isfinite(value) && IsDecimalTie(value, decimals))
        value = std::nextafter(
            value, value > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
    // DBL_MAX has 309 integer digits; sign, point and decimals fit in the rest.
    char buf[400];
    // 0.125 with 2 decimals was stepped up above, so it prints "0.13", not the tie-to-even "0.12".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    CChrArr out = FromChars(buf, r.ptr);
    const int minimum = std::max(fixedWidth ? 11 : 0, width);
    // Padding only, never cutting: FormatDouble(3.5, 0, 1) gives 8 blanks then "3.5"; width 15
    // raises the minimum to 15.
    if (out.GetLength() < minimum) out = MakeBlanks(minimum - out.GetLength()) + out;
    return out;
}

CChrArr PadLeft(const CChrArr& text, int width, unsigned char fill) {
    if (width <= 0) return {};
    // A longer text keeps its first width bytes: PadLeft("abcdef", 3, '0') gives "abc",
    // PadLeft("abc", 5, '0') gives "00abc".
    if (text.GetLength() >= width) return text.Left(width);
    return CChrArr(fill, width - text.GetLength()) + text;
}

CChrArr PadRight(const CChrArr& text, int width, unsigned char fill) {
    if (width <= 0) return {};
    if (text.GetLength() >= width) return text.Left(width);
    return text + CChrArr(fill, width - text.GetLength());
}

CChrArr RepeatBytes(const CChrArr& text, int n) {
    CChrArr out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

CChrArr FillBytes(unsigned char b, int n) { return CChrArr(b, n); }

CChrArr MakeBlanks(int n) { return CChrArr(' ', n); }

// ---- diagnostics ----

int ShowMessageText(const char* text) {
    dl::platform::MessageBoxRequest request;
    // The reply of ShowMessageBox is not read, so 0 is always returned.
    request.text = text ? text : "";
    request.buttons = dl::platform::kButtonsOk;
    request.defaultAnswer = dl::platform::kAnswerOk;
    dl::platform::ShowMessageBox(request);
    return 0;
}

// MakeCString keeps every byte, but c_str then ends the shown text at its first NUL.
int ShowMessageBytes(const CChrArr& text) { return ShowMessageText(MakeCString(text).c_str()); }
