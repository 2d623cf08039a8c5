// The header line builder and the identification the bar-code capability reads, as tables.
#include <gtest/gtest.h>

#include <string>

#include "receiptlib/bar_code.h"
#include "receiptlib/receipt_header.h"

namespace {

using namespace quorra;

// At width 40, 'd' and 'w' add their "$" attribute and halve the width to 20, so "dc" centres
// SKLEP with 7 and 8 blanks and "wr" right-aligns it after 15. 'h' keeps all 40. Left alignment
// never cuts, while right and centre cut to the width. An empty format returns the text untouched,
// and an empty text gives an empty line.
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

// QvParseIdentification needs four ';'-separated fields, with the last ';' optional. Only family
// "26" takes bar codes, and only from version 1.03 on, so 1.02 and family "27" answer false.
TEST(Identification, ParsesFourFieldsAndTellsBarCodes) {
    struct Case {
        const char* text;
        bool parsed;
        bool barCodes;
    };
    const Case cases[] = {
        {"26;RO;FVA;2.04.6500;", true, true}, {"26;RO;X;1.03.0000", true, true},
        {"26;RO;X;1.02.0000;", true, false},  {"27;RO;X;1.04.0000;", true, false},
        {"26;RO;X;1.4;", false, false},       {"26;ROXYZ;X;1.04.0;", false, false},
        {"26;RO;X;1.a4.0;", false, false},    {"", false, false},
        {"26;RO;FVA", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QvIdentification id;
        const bool parsed = QvParseIdentification(c.text, id);
        EXPECT_EQ(parsed, c.parsed);
        if (parsed) {
            EXPECT_EQ(QvTakesBarCodes(id), c.barCodes);
        }
    }
}

}  // namespace
