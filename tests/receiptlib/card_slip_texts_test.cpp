// The texts the card and e-cash slips build, as tables: the amount formulas with their fallbacks and
// the K w/k centring.
#include <gtest/gtest.h>

#include <string>

#include "receiptlib/card_slips.h"

namespace {

using namespace quorra;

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

}  // namespace
