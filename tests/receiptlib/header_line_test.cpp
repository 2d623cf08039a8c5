// The header line builder, as a table.
#include <gtest/gtest.h>

#include <string>

#include "receiptlib/receipt_header.h"

namespace {

using namespace quorra;

// The width given is 40; under 'd' or 'w' it halves to 20, so "dc" gives "$d", 7 blanks, SKLEP and
// 8 blanks. A 'w' after 'd' adds nothing more. Left alignment keeps a long text whole, while 'c'
// and 'r' cut it, and 'R' aligns like 'r'.
TEST(HeaderLine, AttributesWidthsAndAlignments) {
    struct Case {
        const char* format;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"dc", "SKLEP", "$d" + std::string(7, ' ') + "SKLEP" + std::string(8, ' ')},  // 20 of 40
        {"r", "SKLEP", std::string(35, ' ') + "SKLEP"},
        {"R", "SKLEP", std::string(35, ' ') + "SKLEP"},
        {"wr", "SKLEP", "$w" + std::string(15, ' ') + "SKLEP"},
        {"hl", "SKLEP", "$hSKLEP" + std::string(35, ' ')},
        {"bl", std::string(45, 'x'), "$b" + std::string(45, 'x')},  // left keeps it whole
        {"dr", std::string(25, 'x'), "$d" + std::string(20, 'x')},
        {"c", std::string(45, 'x'), std::string(40, 'x')},
        {"dw", "SKLEP", "$dSKLEP"},  // 'd' before 'w'; no alignment: unchanged
        {"", "  SKLEP ", "  SKLEP "},
        {"dc", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + "|" + c.text);
        EXPECT_EQ(QvHeaderLine(c.format, c.text, 40), c.line);
    }
}

}  // namespace
