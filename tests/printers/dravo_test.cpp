// The Dravo protocol's frame builders and the library bridge's texts, where a wrong byte would not
// show in an exchange with the simulator: rounding, the reply header of long replies, the clock
// template, the field limits and the arguments refused before anything is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "printers/dravo/dravo_df.h"

namespace {

std::string S(const CChrArr& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
}

TEST(DravoCodec, FramesAndFields) {
    EXPECT_EQ(S(CDravo::BuildFrame('+', "v")), "\x1B+v");
    EXPECT_EQ(S(CDravo::BuildFrame('C', {})),
              "\x1B\x80"
              "C\x1B\x83");
    EXPECT_EQ(S(CDravoDF::ReplyHeader(300)), std::string("\x1Br\x01\x2D", 4));
    EXPECT_EQ(S(CDravoDF::ReplyHeader(29)), std::string("\x1Br\x00\x1D", 4));
    EXPECT_EQ(S(CDravoDF::AddressText(0x0A000005)), "10.0.0.5:6090");
    EXPECT_EQ(S(CDravoDF::AddressText(0xFFFFFFFF)), "255.255.255.255:6090");
    EXPECT_EQ(S(CDravo::FormatCodeField('I', 'D', 0, 30, 30, "X")), "I:D0:30:30:X");
    EXPECT_EQ(S(CDravo::FormatCodeField('I', 'D', 1, 250, -3, "X")), "I:D1:100:0:X");
    EXPECT_EQ(S(CDravo::HostText(CChrArr("a\x01"
                                         "b\x1F"))),
              "a b ");
}

TEST(DravoCodec, SaleLines) {
    CDravo dravo;
    CChrArr data;
    // The kg line with four decimals, then with quantity format 0 as a whole number.
    ASSERT_TRUE(dravo.SaleData("  Ser \xBF\xF3\xB3ty", 2, 3.20, 1.5, "kg", 1, 4.80, 'a', data));
    EXPECT_EQ(S(data), std::string("Ser \xBE\xA2\x88ty\0\x0A\x0D", 12) +
                           "1.5000kg*3.20=\x1B\x81"
                           "a4.80\x1B\x82"
                           "B");
    ASSERT_TRUE(dravo.SaleData("Ser", 2, 3.20, 1.5, "kg", 0, 4.80, 'c', data));
    EXPECT_EQ(S(data), std::string("Ser\0\x0A\x0D", 6) +
                           "2kg*3.20=\x1B\x81"
                           "c4.80\x1B\x82"
                           "B");
    // A name of 45 characters is cut to 40; a rate slot outside 1-8 or an amount that is no number
    // sends nothing.
    ASSERT_TRUE(dravo.SaleData(std::string(45, 'N').c_str(), 8, 1, 1, "", 0, 1, 'a', data));
    EXPECT_EQ(S(data).substr(0, 41), std::string(40, 'N') + '\0');
    EXPECT_FALSE(dravo.SaleData("Ser", 9, 1, 1, "", 0, 1, 'a', data));
    EXPECT_FALSE(dravo.SaleData("Ser", 0, 1, 1, "", 0, 1, 'a', data));
    EXPECT_FALSE(dravo.SaleData("Ser", 1, std::numeric_limits<double>::quiet_NaN(), 1, "", 0, 1, 'a', data));
    EXPECT_FALSE(dravo.SaleData("Ser", 1, 1, 1, "", 0, 1e12, 'a', data));
    CChrArr amount;
    ASSERT_TRUE(CDravo::Amount(-0.5, 2, amount));
    EXPECT_EQ(S(amount), "-0.50");
}

TEST(DravoCodec, ClockTemplate) {
    struct Case {
        const char* date;
        const char* time;
        const char* data;  // nullptr: refused
    };
    const Case cases[] = {
        {"05.01.27", "09:07", "00,07,09;05,01,27"},
        {" 5.01.27", "09:07", "00,07,09;05,01,27"},
        {"05.01.2027", "09:07", nullptr},
        {"05.01.27", "9:07", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        CChrArr data;
        EXPECT_EQ(CDravo::ClockData(c.date, c.time, data), c.data != nullptr);
        if (c.data) {
            EXPECT_EQ(S(data), c.data);
        }
    }
}

}  // namespace
