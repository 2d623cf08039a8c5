// Polish literals written in UTF-8 become the Windows-1250 bytes hosts expect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cp1250_literal.h"

using namespace dl::literals;

namespace {

TEST(Cp1250Literal, PolishLettersBecomeWindows1250Bytes) {
    struct Case {
        std::string_view got;
        std::string_view bytes;
    };
    const Case table[] = {
        {"ąćęłńóśźż"_w1250, "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF"},
        {"ĄĆĘŁŃÓŚŹŻ"_w1250, "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF"},
        {"Proszę czekać..."_w1250, "Prosz\xEA czeka\xE6..."},
        {"plain ASCII 0-9"_w1250, "plain ASCII 0-9"},
        {"€ „cytat” – §"_w1250,
         "\x80 \x84"
         "cytat\x94 \x96 \xA7"},
        {""_w1250, ""},
    };
    for (const Case& c : table) EXPECT_EQ(c.got, c.bytes);
}

TEST(Cp1250Literal, IsNulTerminatedInStaticStorage) {
    constexpr auto& text = "Bez błędu"_w1250;
    EXPECT_EQ(text.size, 9u);
    EXPECT_EQ(text.c_str()[9], '\0');
    EXPECT_EQ(&"Bez błędu"_w1250, &text);  // one object per literal
}

// Statics made at run time from literals: a compiler first tries them as constants and, when that fails,
// describes the literal in a note (clang 14 used to crash there on the class-type literal form).
TEST(Cp1250Literal, InitialisesStaticTablesAndStrings) {
    static const std::vector<std::string_view> forms = {"gotówka"_w1250, "karta płatnicza"_w1250};
    static const std::string sentence{"Żądanie odrzucone."_w1250.view()};
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0], "got\xF3wka");
    EXPECT_EQ(forms[1], "karta p\xB3\x61tnicza");
    EXPECT_EQ(sentence, "\xAF\xB9\x64\x61nie odrzucone.");
}

}  // namespace
