// Prepaid slips, game codes and lottery coupons of libquorra through its exports, against the simulated
// Dravo printer's forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "quorra_session.h"

namespace {

using Session = PrinterSession;

// The eighteen arguments of qvPrPrePaid_Voucher2 reach the "0D" form by line code; the date text
// "201005121230" comes out as "12-05-2010" followed directly by "12:30".
TEST(QuorraPrepaid, VoucherWithItsDateTimeAmountAndExtraDocument) {
    Session s(69);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.q.qvPrPrePaid_Voucher2(1, "201005121230", "KOD", "123", 11, 22, 33, 44, 1250, "T10", "T11", "T12",
                                       "T13", "T14", 15, "T16", "", "PIERWSZA;DRUGA"),
              0)
        << s.q.qvError();
    const Lines slip = FormLines(s.printer, "0D");
    EXPECT_EQ(TextOf(slip, "10"), "12-05-201012:30");
    // The code text stays left and the number is right-aligned in eight places: five blanks, then
    // "123".
    EXPECT_EQ(TextOf(slip, "11"), "KOD" + std::string(12, ' ') + "     123");
    EXPECT_EQ(TextOf(slip, "12"), std::string(10, ' ') + "11");
    EXPECT_EQ(TextOf(slip, "13"), std::string(8, ' ') + "22");
    // The numbers are not placed in argument order: 33 goes to code 15 and 44 to code 14.
    EXPECT_EQ(TextOf(slip, "15"), std::string(8, ' ') + "33");
    EXPECT_EQ(TextOf(slip, "14"), std::string(8, ' ') + "44");
    // The amount is in hundredths: 1250 prints as "12,50", right-aligned behind seven blanks.
    EXPECT_EQ(TextOf(slip, "25"), std::string(7, ' ') + "12,50 z\x88");
    EXPECT_EQ(TextOf(slip, "28"), "(none)") << "an extra text follows";
    EXPECT_EQ(TextOf(slip, "50"), "(none)");
    // The last argument, split at ';', becomes a separate "2C" document of four entries: one
    // before the text, one per part, and the closing "1D". Each part is centred in 32 columns: 12
    // + 8 + 12, and 13 + 5 + 14, with the odd blank going to the right.
    const Lines extra = FormLines(s.printer, "2C");
    ASSERT_EQ(extra.size(), 4u);
    EXPECT_EQ(extra[1],
              (std::pair<std::string, std::string>{"18", std::string(12, ' ') + "PIERWSZA" + std::string(12, ' ')}));
    EXPECT_EQ(extra[2].second, std::string(13, ' ') + "DRUGA" + std::string(14, ' '));
    EXPECT_EQ(extra[3].first, "1D");

    // The older call leaves line 13 out and has no extra document.
    s.printer.ClearFrames();
    // The older call takes sixteen arguments; its empty texts and zeros show which lines drop out.
    ASSERT_EQ(s.q.qvPrPrePaid_Voucher(6, "", "KOD", "", 11, 33, 44, 0, "", "", "", "", "", 0, "", ""), 0)
        << s.q.qvError();
    const Lines plain = FormLines(s.printer, "0D");
    EXPECT_EQ(TextOf(plain, "13"), "(none)");
    EXPECT_EQ(TextOf(plain, "02"), "(none)") << "kind 6";
    EXPECT_EQ(TextOf(plain, "25"), "(none)") << "amount 0";
    EXPECT_EQ(TextOf(plain, "56"), "");
    EXPECT_TRUE(FormLines(s.printer, "2C").empty());
}

TEST(QuorraPrepaid, SimActivationAndItsPrepaidForm) {
    Session s(69);
    ASSERT_TRUE(s.ok);
    // Kind 2 returns success without sending a single frame.
    ASSERT_EQ(s.q.qvPrPrePaid(2, 1, "201005121230", "", "", 1, 2, 3, "A;B;C", 0, 0, 0), 0);
    EXPECT_TRUE(s.printer.Trace().empty()) << "kind 2 prints nothing";
    // A -1 as the second number leaves its line out. The ';'-separated text is spread over three
    // codes with different right edges: "ABC" ends at column 31, "DEF" at 24 and "GHI" at 40.
    ASSERT_EQ(s.q.qvPrPrePaid(1, 1, "201005121230", "x", "y", 1, -1, 3, "ABC;DEF;GHI", 0, 0, 0), 0) << s.q.qvError();
    const Lines slip = FormLines(s.printer, "0D");
    EXPECT_EQ(TextOf(slip, "07"), "");
    EXPECT_EQ(TextOf(slip, "10"), "12-05-201012:30");
    EXPECT_EQ(TextOf(slip, "12"), std::string(11, ' ') + "1");
    EXPECT_EQ(TextOf(slip, "14"), std::string(9, ' ') + "3");
    EXPECT_EQ(TextOf(slip, "15"), "(none)") << "a negative number is not printed";
    EXPECT_EQ(TextOf(slip, "17"), std::string(28, ' ') + "ABC");
    EXPECT_EQ(TextOf(slip, "27"), std::string(21, ' ') + "DEF");
    EXPECT_EQ(TextOf(slip, "45"), std::string(37, ' ') + "GHI");
}

TEST(QuorraPrepaid, LotteryCouponsByKind) {
    Session s(69);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.q.qvParLottery(), 0);
    // Frames are cleared for each kind, so each FormLines call sees one coupon.
    for (const int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        s.printer.ClearFrames();
        ASSERT_EQ(s.q.qvLottery(kind, 12, 3, 456789, 0, 0), 0) << s.q.qvError();
        const Lines coupon = FormLines(s.printer, "0F");
        const std::string title = kind == 1 ? "LOTERIA - KUPON DO URNY" : "LOTERIA - ZACHOWAJ KUPON";
        // The title is centred in 40 columns with integer division: "LOTERIA - KUPON DO URNY" has
        // 23 characters, so it starts at (40 - 23) / 2 = 8.
        EXPECT_EQ(TextOf(coupon, "03").find(title), (40 - title.size()) / 2);
        // The number joins the third, second and fourth arguments, centred in 40 as 13 + 14 + 13.
        EXPECT_EQ(TextOf(coupon, "04"), std::string(13, ' ') + "NR 3-12-456789" + std::string(13, ' '));
        EXPECT_EQ(TextOf(coupon, "08"), std::string(9, ' ') + "12/3");
        EXPECT_EQ(TextOf(coupon, "09"), std::string(7, ' ') + "456789");
    }
    // A refused line is reported once the coupon is closed.
    s.printer.NakCommand("Z", 114);
    EXPECT_EQ(s.q.qvLottery(1, 12, 3, 456789, 0, 0), -2);
    EXPECT_EQ(s.q.qvError(), 771);
    s.printer.NakCommand("", 0);
    s.printer.ClearFrames();
    // Kind 3 is rejected with 771 before anything is sent, as the empty trace shows.
    EXPECT_EQ(s.q.qvLottery(3, 12, 3, 456789, 0, 0), -2);
    EXPECT_EQ(s.q.qvError(), 771);
    EXPECT_TRUE(s.printer.Trace().empty());
}

TEST(QuorraPrepaid, GameCodeWithItsFreeReceipt) {
    Session s(69);
    ASSERT_TRUE(s.ok);
    // Only the line feed splits the last text; the ';' stays inside the first line.
    ASSERT_EQ(s.q.qvPrGameCode(4711, 500, "TEKST A", "WEW-1", "TEKST C", "GRAJ;WYGRAJ\nDRUGA"), 0) << s.q.qvError();
    const Lines slip = FormLines(s.printer, "0D");
    EXPECT_EQ(TextOf(slip, "15"), "      4711");
    EXPECT_EQ(TextOf(slip, "25"), std::string(8, ' ') + "5,00 z\x88");
    EXPECT_EQ(TextOf(slip, "27"), std::string(17, ' ') + "TEKST A");
    // The free receipt: its lines split at line feeds only.
    std::vector<std::string> receipt;
    for (const auto& [code, text] : FormLines(s.printer, "2C"))
        if (code == "18") receipt.push_back(text);
    // Each "18" line is padded on the right to 32 characters, e.g. "GRAJ;WYGRAJ" (11) plus 21
    // blanks; receipt[3] carries the fourth argument.
    ASSERT_EQ(receipt.size(), 6u);
    EXPECT_EQ(receipt[0], "GRAJ;WYGRAJ" + std::string(21, ' '));
    EXPECT_EQ(receipt[3], "Id wew: WEW-1" + std::string(19, ' '));
}

TEST(QuorraPrepaid, SecondNonFiscalReceiptLineByLine) {
    Session s(69);
    ASSERT_TRUE(s.ok);
    int width = 0;
    // The reported 32 is the width the library cuts to: the 40-digit line below keeps only its
    // first 32 characters.
    EXPECT_EQ(s.q.qvParNonFiscalReceipt2(&width), 0);
    EXPECT_EQ(width, 32);
    ASSERT_EQ(s.q.qvBgNonFiscalReceipt2(), 0) << s.q.qvError();
    ASSERT_EQ(s.q.qvLineNonFiscalReceipt2("PIERWSZA"), 0) << s.q.qvError();
    ASSERT_EQ(s.q.qvLineNonFiscalReceipt2("0123456789012345678901234567890123456789"), 0);
    // A line the printer refuses is the answer of the call that sent it.
    s.printer.NakCommand("Z", 114);
    // The call fails, yet "ODRZUCONA" still appears in the body checked below.
    EXPECT_EQ(s.q.qvLineNonFiscalReceipt2("ODRZUCONA"), -2);
    EXPECT_EQ(s.q.qvError(), 771);
    s.printer.NakCommand("", 0);
    // A null line fails with 771 and adds nothing to the body.
    EXPECT_EQ(s.q.qvLineNonFiscalReceipt2(nullptr), -2);
    EXPECT_EQ(s.q.qvError(), 771);
    ASSERT_EQ(s.q.qvEndNonFiscalReceipt2(), 0) << s.q.qvError();
    const Lines receipt = FormLines(s.printer, "2C");
    // The body starts at the first "18", so whatever the form sends before its text lines is left
    // out of the comparison.
    const Lines body(std::find_if(receipt.begin(), receipt.end(), [](const auto& l) { return l.first == "18"; }),
                     receipt.end());
    EXPECT_EQ(body, (Lines{{"18", "PIERWSZA" + std::string(24, ' ')},
                           {"18", "01234567890123456789012345678901"},
                           {"18", "ODRZUCONA" + std::string(23, ' ')},
                           {"1D", ""}}));
    EXPECT_FALSE(s.printer.PrintoutOpen());
}

TEST(QuorraPrepaid, OlderCommandSetHasNone) {
    // On model 31's older set the queries answer -3, the print calls return 1, and nothing reaches
    // the printer.
    Session s(31);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.q.qvParLottery(), -3);
    EXPECT_EQ(s.q.qvLottery(1, 1, 2, 3, 0, 0), 1);
    EXPECT_EQ(s.q.qvPrGameCode(1, 1, "", "", "", ""), 1);
    EXPECT_EQ(s.q.qvPrPrePaid_SIMActivation(1, "", "", "", 1, 2, 3, "", 0, 0, 0), 1);
    EXPECT_EQ(s.q.qvPrPrePaid(1, 1, "", "", "", 1, 2, 3, "", 0, 0, 0), -2) << "the slip's 1 is a failure here";
    int width = 0;
    EXPECT_EQ(s.q.qvParNonFiscalReceipt2(&width), -3);
    EXPECT_EQ(s.q.qvBgNonFiscalReceipt2(), 1);
    EXPECT_EQ(s.q.qvLineNonFiscalReceipt2("TEKST"), 1);
    EXPECT_EQ(s.q.qvEndNonFiscalReceipt2(), 1);
    EXPECT_TRUE(s.printer.Trace().empty());
}

}  // namespace
