// The Windows-1250 table against the C library's own converter, byte by byte, and the text
// converters built on it.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "platform/code_page.h"

namespace {

using namespace dl::platform;

// One Windows-1250 byte as UTF-8 through iconv; empty when iconv leaves the byte unassigned.
std::string IconvUtf8Of(unsigned char b) {
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert from CP1250";
        return {};
    }
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return {};
    return std::string(out, sizeof out - outLeft);
}

TEST(CodePage, EveryByteMatchesTheCLibraryAndComesBack) {
    for (int b = 1; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const std::string expected = IconvUtf8Of(byte);
        const std::string text(1, static_cast<char>(byte));
        if (expected.empty()) {
            EXPECT_EQ(Cp1250ToCodePoint(byte), 0u) << b;
            EXPECT_EQ(Cp1250ToUtf8(text), "?") << b;
            continue;
        }
        EXPECT_EQ(Cp1250ToUtf8(text), expected) << b;
        EXPECT_EQ(Utf8ToCp1250(expected), text) << b;
        EXPECT_EQ(Cp1250FromCodePoint(Cp1250ToCodePoint(byte)), b) << b;
    }
}

// Each byte of a malformed sequence, and each letter the code page lacks, becomes one '?'.
TEST(CodePage, MalformedUtf8AndForeignLettersBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1250("a\xE2\x28\xA1" "b"), "a?(?b");
    EXPECT_EQ(Utf8ToCp1250("\xC5"), "?");                 // cut short at the end
    EXPECT_EQ(Utf8ToCp1250("\xC5\xBC\xC3\xA5"), "\xBF?");  // ż, then å
}

TEST(CodePage, CodePointsOutsideTheCodePageHaveNoByte) {
    const char32_t outside[] = {U'å', U'ñ', U'₭', U'😀'};
    for (const char32_t cp : outside) EXPECT_EQ(Cp1250FromCodePoint(cp), -1) << static_cast<unsigned>(cp);
    static_assert(Cp1250FromCodePoint(U'ż') == 0xBF && Cp1250ToCodePoint(0x8C) == U'Ś');
}

// The wide text of the terminal library: the 18 Polish letters go to their Windows-1250 bytes and
// back, whatever the C locale says; what the code page cannot hold becomes one '?', a pair included.
TEST(CodePage, Utf16AgainstWindows1250) {
    struct Letter {
        char16_t wide;
        unsigned char byte;
    };
    const Letter letters[] = {{u'ą', 0xB9}, {u'ć', 0xE6}, {u'ę', 0xEA}, {u'ł', 0xB3}, {u'ń', 0xF1}, {u'ó', 0xF3},
                              {u'ś', 0x9C}, {u'ź', 0x9F}, {u'ż', 0xBF}, {u'Ą', 0xA5}, {u'Ć', 0xC6}, {u'Ę', 0xCA},
                              {u'Ł', 0xA3}, {u'Ń', 0xD1}, {u'Ó', 0xD3}, {u'Ś', 0x8C}, {u'Ź', 0x8F}, {u'Ż', 0xAF}};
    for (const Letter& l : letters) {
        const std::string byte(1, static_cast<char>(l.byte));
        EXPECT_EQ(Utf16ToCp1250(std::u16string(1, l.wide)), byte) << l.byte;
        EXPECT_EQ(Cp1250ToUtf16(byte), std::u16string(1, l.wide)) << l.byte;
    }
    EXPECT_EQ(Utf16ToCp1250(u"a\u00E5b\U0001F600c\xD800"), "a?b?c?");
    EXPECT_EQ(Cp1250ToUtf16("x\x98y"), u"x?y");  // 0x98 is unassigned
    EXPECT_EQ(Cp1250ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(CodePage, Utf16AgainstUtf8ForFileNames) {
    const std::u16string name = u"Zażółć gęślą jaźń \U0001F600.txt";
    const std::string utf8 = "Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144 \U0001F600.txt";
    EXPECT_EQ(Utf16ToUtf8(name), utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), name);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
}

}  // namespace
