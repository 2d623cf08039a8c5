// The small text and number routines every command builder and document of libquorra uses: amount
// texts with the model's decimal separator, digit texts, parsers of printer answers, packed decimals,
// alignment and cutting to a width, word wrap, code page 852 case conversion, filters, fields and hex.
// Plain functions over byte strings (code page 852).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorra {

// Amounts (value in hundredths, or thousandths for quantities).
std::string QvAmountText(long value, int decimals, int shown);
std::string QvRightAmount(long value, int decimals, int width);
std::string QvZeroPaddedAmount(long value, int decimals, int width);
std::string QvTotalText(long value);

// Digit texts and numbers.
std::string QvDigits(long value, int count);  // leading zeros
std::string QvLineNumberText(long number);
std::string QvDateText(const std::string& eightDigits);  // DDMMYYYY -> DD/MM/YYYY
std::string QvDateText(int day, int month, int year);    // DD-MM-YY
long QvParseShort(const std::string& text);
long long QvParseLong(const std::string& text);
long QvParseSigned(const std::string& text);
int QvPackedByte(std::uint8_t b);
long long QvPacked(const std::uint8_t* bytes, int count);
// a x b / c on absolute values, rounded half away from zero, the sign applied afterwards; overflow
// set for a division by 0 or a result beyond 32 bits.
long QvMulDiv(long a, long b, long c, bool& overflow);

// Texts.
std::string QvCut(const std::string& text, std::size_t width);
std::string QvPadRight(const std::string& text, std::size_t width);
std::string QvRightAlign(const std::string& text, std::size_t width);
std::string QvCentre(const std::string& text, std::size_t width);
std::string QvAlign(const std::string& text, std::size_t width, int code);  // 0 left, 1 right, 2 centre
std::string QvTrimLeft(const std::string& text);
std::string QvTrimRight(const std::string& text);
bool QvIsBlank(const std::string& text);
std::string QvStripTrailing(const std::string& text, const std::string& set);
std::string QvFilter(const std::string& text, const std::string& allowed);
std::string QvUpper852(const std::string& text);
std::string QvLower852(const std::string& text);
std::string QvUpperAscii(const std::string& text);
// Field n (1-based) split by separator; longer than width: empty when emptyIfLonger, else cut.
std::string QvField(const std::string& text, int n, char separator, std::size_t width, bool emptyIfLonger);
// Every field split by separator, empty ones included (an empty text is one empty field).
std::vector<std::string> QvSplit(const std::string& text, char separator);
// The longest run of words from position that fits the width, and where the next line starts.
std::pair<std::string, std::size_t> QvWordWrap(const std::string& text, std::size_t position, std::size_t width);
std::string QvHexByte(std::uint8_t b);
std::string QvHexDump(const std::uint8_t* bytes, std::size_t count, char separator);

}  // namespace quorra
