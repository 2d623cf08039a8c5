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

TEST(CodePage, CodePointsOutsideTheCodePageHaveNoByte) {
    const char32_t outside[] = {U'å', U'ñ', U'₭', U'😀'};
    for (const char32_t cp : outside) EXPECT_EQ(Cp1250FromCodePoint(cp), -1) << static_cast<unsigned>(cp);
    static_assert(Cp1250FromCodePoint(U'ż') == 0xBF && Cp1250ToCodePoint(0x8C) == U'Ś');
}

}  // namespace
