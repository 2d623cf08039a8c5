// The simulator's own letter table: Mazovia shown as Windows-1250 and UTF-8, UTF-8 written as
// Mazovia, and the readable form of a frame.
#include <gtest/gtest.h>

#include "tests/sim/posnet_test_util.h"

namespace {

using namespace posnet_test;

const std::string kMazovia = "\x8F\x95\x90\x9C\xA5\xA3\x98\xA0\xA1\x86\x8D\x91\x92\xA4\xA2\x9E\xA6\xA7";
const std::string kCp1250 = "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF";
const std::string kUtf8 = "ĄĆĘŁŃÓŚŹŻąćęłńóśźż";

// The three constants list the same eighteen letters in the same order, so each whole string must
// convert into the other exactly; the last check is the way back from UTF-8.
TEST(PosnetLetters, TheEighteenLettersInEachSet) {
    EXPECT_EQ(sim::MazoviaToCp1250(kMazovia), kCp1250);
    EXPECT_EQ(sim::MazoviaToUtf8(kMazovia), kUtf8);
    EXPECT_EQ(sim::Utf8ToMazovia(kUtf8), kMazovia);
}

TEST(PosnetLetters, AWordAndTheBytesAroundTheLetters) {
    struct Case {
        std::string mazovia;
        std::string cp1250;
        std::string utf8;
    };
    // Bytes that are not letters pass unchanged into Windows-1250, but the UTF-8 form writes other
    // high bytes and control bytes as escapes such as \x80 and \r; empty input stays empty.
    const Case cases[] = {
        {"\x9C\xA2\x64\xA6", "\xA3\xF3\x64\x9F", "Łódź"}, {"Chleb 1/2", "Chleb 1/2", "Chleb 1/2"},
        {"\x80\xFF", "\x80\xFF", "\\x80\\xFF"},  // other high bytes are no letters
        {"a\rb\x01", "a\rb\x01", "a\\rb\\x01"},           {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::MazoviaToCp1250(c.mazovia), c.cp1250);
        EXPECT_EQ(sim::MazoviaToUtf8(c.mazovia), c.utf8);
    }
    EXPECT_EQ(sim::Utf8ToMazovia("Łódź"), "\x9C\xA2\x64\xA6");
    // Each character without a Mazovia letter and the cut lead byte become one '?' apiece, three
    // in all.
    EXPECT_EQ(sim::Utf8ToMazovia("é€\xC5"),
              "??"
              "?");  // not Polish, and a cut sequence
}

TEST(PosnetLetters, AFrameReadsWithItsLettersAndCheck) {
    sim::PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, "001$l" + sim::Utf8ToMazovia("Żółć") + "\r1. szt\rA/1.00/1.00/"));
    // The false argument sends the frame without its check, which the printer refuses.
    ASSERT_FALSE(Command(printer, "0$h", false));
    const auto frames = printer.Frames();
    EXPECT_EQ(sim::DescribeFrame(frames[0]), "$h 0 check 83 ok -> accepted");
    const std::string line = sim::DescribeFrame(frames[1]);
    // Only the part before " check" is compared, so the sale frame's check value need not be
    // spelled out; CR shows as ⏎ and the letters come back as UTF-8.
    EXPECT_EQ(line.substr(0, line.find(" check")), "$l 001 \"Żółć⏎1. szt⏎A/1.00/1.00/\"");
    EXPECT_EQ(sim::DescribeFrame(frames[2]), "$h 0 -> refused (check missing)");
}

}  // namespace
