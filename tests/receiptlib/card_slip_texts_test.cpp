// The texts the card and e-cash slips build, as tables: the amount formulas with their fallbacks and
// the K w/k centring, composite lines, expiry, mark-up and rate texts, the key list and the slip
// form chosen by the printer's identification.
#include <gtest/gtest.h>

#include <string>

#include "receiptlib/card_slips.h"
#include "receiptlib/eft_slips.h"

namespace {

using namespace quorra;

// Amounts are in hundredths and print with a comma, so 1000 reads 10,00. A nonzero precedence
// replaces the amount, and the second addend prints before the first, which is left out when it is
// zero. The fifth case's full formula would be 37 characters, so its first addend is dropped,
// giving 28. In the last case even that short formula is 31 characters, so only the total is
// printed.
TEST(CardSlipTexts, ECashAmountFormulaFallsBackWhenTooLong) {
    struct Case {
        long amount, precedence, addend1, addend2, total;
        const char* text;
    };
    const Case cases[] = {
        {1000, 0, 0, 200, 1200, "10,00+2,00=12,00"},
        {1000, 0, 50, 200, 1250, "10,00+2,00+0,50=12,50"},
        {1000, 500, 0, 200, 700, "5,00+2,00=7,00"},                                 // the amount taking precedence
        {1000, 0, 0, 200, 0, "10,00"},                                              // no total: the amount alone
        {12345678, 0, 7654321, 1234567, 21234566, "123456,78+88888,88=212345,66"},  // 37: the short formula
        {123456789, 0, 1, 12345678, 135802468, "1358024,68"},                       // still 31: the total
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QvECashAmountText(c.amount, c.precedence, c.addend1, c.addend2, c.total), c.text);
    }
}

// The third argument prints as a deduction and the fourth and fifth as additions, as in
// 1000-100+50=950. The last case's full formula, 1234567,89-12345,67+0,01+0,02=1222222,24, is 40
// characters, so only the total is left.
TEST(CardSlipTexts, BillAmountFormula) {
    EXPECT_EQ(QvBillAmountText(1000, 0, 100, 0, 50, 950), "10,00-1,00+0,50=9,50");
    EXPECT_EQ(QvBillAmountText(1000, 0, 0, 20, 50, 1070), "10,00+0,20+0,50=10,70");
    EXPECT_EQ(QvBillAmountText(0, 0, 0, 0, 50, 50), "+0,50=0,50") << "no amount: its place stays empty";
    EXPECT_EQ(QvBillAmountText(123456789, 0, 1234567, 1, 2, 122222224), "1222222,24");
}

TEST(CardSlipTexts, CentringInTheFirstColumnsOfTheWidth) {
    struct Case {
        const char* text;
        int w, k;
        std::string placed;
    };
    // Text is centred in the first w-k columns and padded to w. ODMOWA in 29 with k 10 gets
    // (29-10-6)/2 = 6 leading spaces, and AB in 33 with k 5 gets (33-5-2)/2 = 13. Text longer than
    // w-k starts at column 0.
    const Case cases[] = {
        {"ODMOWA", 29, 10, std::string(6, ' ') + "ODMOWA" + std::string(17, ' ')},
        {"Transakcja potwierdzona", 29, 10, "Transakcja potwierdzona" + std::string(6, ' ')},
        {"AB", 33, 5, std::string(13, ' ') + "AB" + std::string(18, ' ')},
        {"", 29, 10, std::string(29, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QvCentreK(c.text, c.w, c.k), c.placed);
    }
}

TEST(CardSlipTexts, CompositeLinePadsOrCutsTheFirstPiece) {
    // The first piece is padded or cut to 13 columns and the second is right-aligned in 4, so 7
    // reads as three spaces then 7.
    EXPECT_EQ(QvComposite(" 12", 13, "7", 4), " 12" + std::string(10, ' ') + "   7");
    EXPECT_EQ(QvComposite("ABCDEFGHIJKLMNOP", 13, "1234", 4), "ABCDEFGHIJKLM1234");
    EXPECT_EQ(QvComposite("", 5, "123456", 4), "     1234") << "the second piece is cut to its width";
}

TEST(CardSlipTexts, ExpiryAsMonthAndYear) {
    struct Case {
        const char* expiry;
        std::string text;
    };
    // The first two characters are the year. The slashed form still gives month 12, and the
    // six-character input gives 2X, so the month is not simply the last two characters. Under four
    // characters the text is empty.
    const Case cases[] = {
        {"2512", "   12/25"}, {"25/12", "   12/25"}, {"2512XY", "   2X/25"}, {"251", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiry);
        EXPECT_EQ(QvExpiryText(c.expiry), c.text);
    }
}

TEST(CardSlipTexts, MarkupAndRateTexts) {
    // Mark-up is in hundredths of a percent with trailing zeros dropped, so 350 gives 3,5%. The
    // rate's second argument is its count of decimals: 412345678 with 8 would be 4,12345678, and
    // it is cut, not rounded, to 4,123456.
    EXPECT_EQ(QvMarkupText(350), "3,5%");
    EXPECT_EQ(QvMarkupText(300), "3%");
    EXPECT_EQ(QvMarkupText(325), "3,25%");
    EXPECT_EQ(QvMarkupText(0), "0%");
    EXPECT_EQ(QvRateText(41234, 4), "4,1234");
    EXPECT_EQ(QvRateText(412345678, 8), "4,123456") << "at most six decimals";
    EXPECT_EQ(QvRateText(4, 0), "4");
}

TEST(CardSlipTexts, KeyListFirstMatchingFieldWins) {
    struct Case {
        const char* list;
        const char* key;
        std::string value;
    };
    // Entries are split at semicolons and a key matches only whole, so XTID and CTLSAMOUNT never
    // answer for TID or CTLS. An empty value reads as absent, and a value is cut to 36 characters.
    const Case cases[] = {
        {"TID=123;MID=M9", "TID", "123"},
        {"TID=123;MID=M9", "MID", "M9"},
        {"XTID=1;TID=2;TID=3", "TID", "2"},
        {"tid=1", "TID", ""},  // case-sensitive
        {"TID", "TID", ""},    // no '='
        {"TID=", "TID", ""},
        {"CTLS=1", "CTLSAMOUNT", ""},
        {"CTLSAMOUNT=PLN 5,00;CTLS=1", "CTLS", "1"},
        {"IKO=1234567890123456789012345678901234567890XYZ", "IKO", "123456789012345678901234567890123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.key);
        EXPECT_EQ(QvKeyValue(c.list, c.key), c.value);
    }
}

TEST(CardSlipTexts, SlipFormByIdentification) {
    struct Case {
        int model, subModel;
        const char *family, *edition, *firmware;
        QvSlipForm form;
    };
    // Models 69 and 71 print wide whatever their firmware. The other rows sit on both sides of
    // firmware boundaries: for family 26 with edition FVA, 1.05.5373 is narrow and 1.06.0000 wide.
    // For PC with FV the boundary is 1.04.4153, and the same version stays older for MI.
    const Case cases[] = {
        {69, 1, "26", "FVA", "2.04.6500", QvSlipForm::Wide},
        {71, 1, "88", "X", "0.1", QvSlipForm::Wide},
        {50, 16, "MI", "FVA", "2.04.6500", QvSlipForm::Narrow},
        {50, 15, "MI", "FVA", "2.04.6500", QvSlipForm::Wide},
        {50, 15, "MI", "FVA", "1.05.9999", QvSlipForm::Older},
        {40, 1, "88", "FVA", "2.04.6500", QvSlipForm::Older},
        {1, 1, "26", "FVA", "1.05.5373", QvSlipForm::Narrow},
        {1, 1, "26", "FVA", "1.05.5372", QvSlipForm::Older},
        {1, 1, "26", "FVA", "1.06.0000", QvSlipForm::Wide},
        {1, 1, "PC", "FV", "1.04.4153", QvSlipForm::Narrow},
        {1, 1, "PC", "FV", "1.04.4152", QvSlipForm::Older},
        {1, 1, "MI", "FV", "1.04.4153", QvSlipForm::Older},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.subModel) + " " + c.family + " " + c.edition +
                     " " + c.firmware);
        EXPECT_EQ(QvSlipFormFor(c.model, c.subModel, c.family, c.edition, c.firmware), c.form);
    }
}

}  // namespace
