// The demo's progress lines keep their columns whatever letters the library's texts hold.
#include "examples/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Where the percent column starts, counted in letters (what a terminal shows), not in bytes.
std::size_t PercentColumn(const std::string& line) {
    const std::size_t at = line.find('%');
    return demo::Letters(line.substr(0, at));
}

TEST(DemoProgressLine, LettersOfUtf8Texts) {
    struct Case {
        const char* text;
        std::size_t letters;
    };
    const Case cases[] = {
        {"", 0},
        {"Drukowanie pozycji", 18},
        {"Proszę czekać...", 16},          // two letters of two bytes each
        {"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", 17},         // every Polish capital
        {"zażółć gęślą jaźń", 17},         // every Polish small letter
        {"\xE2\x8F\x8E", 1},               // three bytes
        {"\xF0\x9F\x96\xA8", 1},           // four bytes
    };
    for (const Case& c : cases) EXPECT_EQ(demo::Letters(c.text), c.letters) << c.text;
}

TEST(DemoProgressLine, PolishTextsLineUpWithPlainOnes) {
    const std::vector<std::string> texts = {"",
                                            "Drukowanie pozycji",
                                            "Proszę czekać...",
                                            "Chleb żytni",
                                            "Masło 200g",
                                            "zażółć gęślą jaźń ZAŻÓŁĆ GĘŚLĄ JAŹŃ"};
    const std::size_t column = PercentColumn(demo::ProgressLine(2, "Drukowanie pozycji", 0, 0));
    EXPECT_EQ(column, 2 + 8 + 1 + 2 + 2 + 40 + 1 + 3);  // "  progress", code, text, " ", "  0"
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string line = demo::ProgressLine(4, text, 0, 0);
        EXPECT_EQ(PercentColumn(line), column) << line;
        EXPECT_NE(line.find(text), std::string::npos) << line;  // the text itself as it came
    }
    // 16 letters and 24 blanks: the 40 letters of the column.
    EXPECT_EQ(demo::ProgressLine(4, "Proszę czekać...", 100, 3),
              "  progress  4  Proszę czekać..." + std::string(24, ' ') + " 100%  3\n");
}

TEST(DemoProgressLine, LongerTextStaysWhole) {
    const std::string longText = "Zażółć gęślą jaźń, zażółć gęślą jaźń, zażółć gęślą jaźń";
    ASSERT_GT(demo::Letters(longText), 40u);
    EXPECT_EQ(demo::PadToLetters(longText, 40), longText);
    EXPECT_EQ(demo::PadToLetters("ąę", 4), "ąę  ");
}

}  // namespace
