/*
 * Checks the letter rows PolishLettersCp1250, PolishLettersCp852, PolishLettersMazovia and
 * PolishLettersSpark, and the converters built on them. Each row holds kPolishLetterCount bytes in
 * one shared letter order, and the converter tests expect the letter at position i of one row to
 * become position i of the other. The first test pins that order, using the C library's iconv as
 * an independent source wherever it knows the code page. The other tests require whole-alphabet
 * conversion, exactly one conversion per byte, untouched non-letter bytes, empty input passing
 * through, and StartsWithPolishLetter reading only its first byte as code page 852.
 */
#include "core/polish_letters.h"

#include <iconv.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/chr_arr_testing.h"
#include "core/cp1250_literal.h"

using namespace dl::literals;
using namespace std::string_literals;

namespace {

// Nine capitals and then nine small letters: the order every row is compared against.
constexpr const char kLettersUtf8[] = "ĄĆĘŁŃÓŚŹŻąćęłńóśźż";

// Passing the length keeps any zero byte and needs no terminator in the array, so the string is
// always exactly kPolishLetterCount bytes.
std::string Row(const unsigned char (&row)[kPolishLetterCount]) {
    return std::string(reinterpret_cast<const char*>(row), kPolishLetterCount);
}

// The C library's own converter, as an independent source for a code page.
std::string FromUtf8(const char* toCode, const std::string& utf8) {
    // When the C library lacks the target, iconv_open returns (iconv_t)-1; the failure is recorded
    // and an empty string is returned, so the caller's comparison fails instead of the test
    // crashing.
    iconv_t cd = iconv_open(toCode, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert to " << toCode;
        return {};
    }
    // Twice the UTF-8 size is ample for a single-byte code page: each Polish letter is two UTF-8
    // bytes but one output byte, and ASCII stays one byte.
    std::string in = utf8, out(utf8.size() * 2, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    EXPECT_NE(r, static_cast<size_t>(-1)) << "iconv failed for " << toCode;
    // outLeft is the unused tail of the buffer. For a 36-byte input that yields 30 bytes, out
    // starts at 72 and outLeft ends at 42, leaving 72 - 42 = 30.
    out.resize(out.size() - outLeft);
    return out;
}

TEST(PolishLetters, RowsHoldTheLettersInOneOrder) {
    // The CP1250 row is checked against the _w1250 literal of the same letters, and the CP852 row
    // against iconv's CP852 form of kLettersUtf8.
    EXPECT_EQ(Row(PolishLettersCp1250), std::string("ĄĆĘŁŃÓŚŹŻąćęłńóśźż"_w1250.view()));
    EXPECT_EQ(Row(PolishLettersCp852), FromUtf8("CP852", kLettersUtf8));
    // Mazovia has no converter in the C library: its row, letter by letter.
    EXPECT_EQ(Row(PolishLettersMazovia),
              "\x8F\x95\x90\x9C\xA5\xA3\x98\xA0\xA1"    // Ą Ć Ę Ł Ń Ó Ś Ź Ż
              "\x86\x8D\x91\x92\xA4\xA2\x9E\xA6\xA7");  // ą ć ę ł ń ó ś ź ż
    // The Spark printers' own table.
    EXPECT_EQ(Row(PolishLettersSpark),
              "\xA1\xA3\xA6\xAA\xAC\xAD\xB1\xB6\xB7"    // Ą Ć Ę Ł Ń Ó Ś Ź Ż
              "\xC1\xC3\xC6\xCA\xCC\xCD\xD1\xD6\xD7");  // ą ć ę ł ń ó ś ź ż
}

TEST(PolishLetters, ConvertsWholeAlphabets) {
    // Each whole row, once converted, must equal the target row position for position, so any one
    // misplaced entry fails.
    const CChrArr cp1250 = Chr(Row(PolishLettersCp1250));
    const CChrArr cp852 = Chr(Row(PolishLettersCp852));
    EXPECT_EQ(Str(ConvertCp1250ToCp852(cp1250)), Row(PolishLettersCp852));
    EXPECT_EQ(Str(ConvertCp852ToCp1250(cp852)), Row(PolishLettersCp1250));
    EXPECT_EQ(Str(ConvertCp1250ToMazovia(cp1250)), Row(PolishLettersMazovia));
    EXPECT_EQ(Str(ConvertCp1250ToSpark(cp1250)), Row(PolishLettersSpark));

    // A readable sentence, against the C library's code page 852.
    const std::string sentence = "Zażółć gęślą jaźń. ŁÓDŹ, ŚWIĘTOKRZYSKIE; ĆMA ŃĄ";
    // The sentence mixes ASCII and punctuation with every Polish letter, so bytes outside the rows
    // must also match iconv. It holds no zero byte, so passing c_str() cuts nothing.
    EXPECT_EQ(Str(ConvertCp1250ToCp852(FromUtf8("CP1250", sentence).c_str())), FromUtf8("CP852", sentence));
    EXPECT_EQ(Str(ConvertCp852ToCp1250(FromUtf8("CP852", sentence).c_str())), FromUtf8("CP1250", sentence));
}

// Bytes that are one letter in the source set and another letter's byte in the target set: a
// converter replacing letter after letter over the whole string turns them a second time.
TEST(PolishLetters, EachByteIsConvertedOnce) {
    const struct {
        const char* what;
        CChrArr (*convert)(const CChrArr&);
        std::string in, out;
    } cases[] = {
        {"Ć to 852: its byte 8F is Ź in 1250", ConvertCp1250ToCp852, "\xC6", "\x8F"},
        {"Ź to 852", ConvertCp1250ToCp852, "\x8F", "\x8D"},
        {"ą to 852: its byte A5 is Ą in 1250", ConvertCp1250ToCp852, "\xB9", "\xA5"},
        {"Ą to 852", ConvertCp1250ToCp852, "\xA5", "\xA4"},
        {"Ą to 1250: its byte A5 is ą in 852", ConvertCp852ToCp1250, "\xA4", "\xA5"},
        {"ą to 1250", ConvertCp852ToCp1250, "\xA5", "\xB9"},
        {"Ź to 1250: its byte 8F is Ć in 852", ConvertCp852ToCp1250, "\x8D", "\x8F"},
        {"Ć to 1250", ConvertCp852ToCp1250, "\x8F", "\xC6"},
        {"Ą to Mazovia: its byte 8F is Ź in 1250", ConvertCp1250ToMazovia, "\xA5", "\x8F"},
        {"Ź to Mazovia", ConvertCp1250ToMazovia, "\x8F", "\xA0"},
        {"Ń to Mazovia: its byte A5 is Ą in 1250", ConvertCp1250ToMazovia, "\xD1", "\xA5"},
        {"Ó to Mazovia: its byte A3 is Ł in 1250", ConvertCp1250ToMazovia, "\xD3", "\xA3"},
        {"Ł to Mazovia: its byte 9C is ś in 1250", ConvertCp1250ToMazovia, "\xA3", "\x9C"},
        {"ś to Mazovia", ConvertCp1250ToMazovia, "\x9C", "\x9E"},
        {"Ć to Spark: its byte A3 is Ł in 1250", ConvertCp1250ToSpark, "\xC6", "\xA3"},
        {"Ł to Spark", ConvertCp1250ToSpark, "\xA3", "\xAA"},
        {"ę to Spark: its byte C6 is Ć in 1250", ConvertCp1250ToSpark, "\xEA", "\xC6"},
        {"ń to Spark: its byte CC is not a Polish letter in 1250", ConvertCp1250ToSpark, "\xF1", "\xCC"},
        {"Ń to Spark: its byte AC is not a Polish letter, while ś (D1) is Ń in 1250", ConvertCp1250ToSpark, "\xD1",
         "\xAC"},
    };
    // Every case is a single byte. ConvertCp1250ToCp852 turns C6 into 8F, and the next case shows
    // that 8F as a CP1250 input becomes 8D. Getting 8F rather than 8D therefore proves the byte
    // was looked up once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Str(c.convert(Chr(c.in))), c.out);
    }
}

TEST(PolishLetters, KnownWordsAndRoundTrip) {
    const CChrArr word = Chr("\xA3\xF3\x64\x9F");  // Łódź
    EXPECT_EQ(Str(ConvertCp1250ToCp852(word)), "\x9D\xA2\x64\xAB");
    EXPECT_EQ(Str(ConvertCp1250ToMazovia(word)), "\x9C\xA2\x64\xA6");
    // Converting to 852 and back must return the starting byte.
    EXPECT_EQ(Str(ConvertCp1250ToCp852(Chr("\x8F"))), "\x8D");
    EXPECT_EQ(Str(ConvertCp852ToCp1250(ConvertCp1250ToCp852(Chr("\x8F")))), "\x8F");
}

TEST(PolishLetters, OtherBytesPassUnchanged) {
    std::string all;
    // Byte b sits at index b, so out[b] is the converted value of b.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const struct {
        CChrArr (*convert)(const CChrArr&);
        const unsigned char (&from)[kPolishLetterCount];
    } converters[] = {{ConvertCp1250ToCp852, PolishLettersCp1250},
                      {ConvertCp852ToCp1250, PolishLettersCp852},
                      {ConvertCp1250ToMazovia, PolishLettersCp1250},
                      {ConvertCp1250ToSpark, PolishLettersCp1250}};
    for (const auto& c : converters) {
        // Only the bytes of the source row may change. The size check makes sure one byte comes
        // out for each byte that goes in.
        const std::set<unsigned char> letters(std::begin(c.from), std::end(c.from));
        const std::string out = Str(c.convert(Chr(all)));
        ASSERT_EQ(out.size(), 256u);
        for (int b = 0; b < 256; ++b) {
            if (!letters.count(static_cast<unsigned char>(b))) {
                EXPECT_EQ(static_cast<unsigned char>(out[static_cast<std::size_t>(b)]), b);
            }
        }
    }
    // An empty input yields an empty result for each converter.
    EXPECT_TRUE(ConvertCp1250ToCp852(CChrArr()).IsEmpty());
    EXPECT_TRUE(ConvertCp852ToCp1250(CChrArr()).IsEmpty());
    EXPECT_TRUE(ConvertCp1250ToMazovia(CChrArr()).IsEmpty());
    // The s suffix keeps the leading zero byte in the string, so this checks that a NUL is carried
    // through rather than ending the text.
    EXPECT_EQ(Str(ConvertCp1250ToMazovia(Chr("\0\n"s))), "\0\n"s);
}

TEST(PolishLetters, StartsWithPolishLetterLooksAtCodePage852) {
    const struct {
        std::string text;
        int expected;
    } cases[] = {
        {"\xA4wiat", 1},  // Ą in 852
        {"\xA5", 1},      // ą in 852
        {"\xBE", 1},      // ż in 852
        {"\x9D\xA2\x64\xAB", 1},
        {"\xA3", 0},  // Ł in 1250, no letter in 852
        {"\xB9", 0},  // ą in 1250
        {"A\xA4", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The result is an int, 1 or 0. Only the first byte counts: "A\xA4" gives 0 even though A4
        // is a letter in 852, and an empty text gives 0.
        EXPECT_EQ(StartsWithPolishLetter(Chr(c.text)), c.expected);
    }
}

}  // namespace
