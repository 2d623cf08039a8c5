// The refund document in both styles and the packet slip of libquorra through its exports, against the
// simulated Dravo printer's forms; the INI file chooses the refund style and the packet's return note.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "quorra_session.h"

namespace {

// Lets a test override the printer's reported family before the session starts; without a family
// the model's own identity is kept.
struct Session : PrinterSession {
    explicit Session(int model, const std::string& ini = "", const char* family = nullptr)
        : PrinterSession(model, ini, [&](sim::DravoIdentity& id) {
              // The lambda captures `family` by reference, which works only because the base
              // constructor calls it while the argument is still alive.
              if (family) id.family = family;
          }) {}
};

TEST(QuorraRefund, ReceiptStyleOnForm2CWithItsPaymentsAndSignatures) {
    // The INI text picks the receipt-style refund, so the document goes to form 2C instead of the
    // older slip on form 08.
    Session s(69, "RefundTicketLayout=2c1\n");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.q.qvBgRefund("R/1", "Anna", "12,50", ""), 0) << s.q.qvError();
    ASSERT_EQ(s.q.qvLineRefund("Chleb\nrazowy", "12,50 z\x88", "12,50"), 0) << s.q.qvError();
    ASSERT_EQ(s.q.qvTicketPayment(1, "GOTOWKA", 1250), 0);
    ASSERT_EQ(s.q.qvEndRefund(), 0) << s.q.qvError();
    const std::vector<std::string> lines = Texts(FormLines(s.printer, "2C"), "18");
    ASSERT_GE(lines.size(), 12u);
    // Every line on this form is 32 characters wide, with the label on the left and the value on
    // the right, e.g. 7 + 22 + 3 for "NUMER :" and "R/1".
    EXPECT_EQ(lines[0], "POKWITOWANIE REFUNDACJI" + std::string(9, ' '));
    EXPECT_EQ(lines[2], "NUMER :" + std::string(22, ' ') + "R/1");
    EXPECT_EQ(lines[3], "KASJER:" + std::string(21, ' ') + "Anna");
    // The newline in the item name splits it, and the continuation is right-aligned on a line of
    // its own.
    EXPECT_EQ(lines[5], "TOWAR :" + std::string(20, ' ') + "Chleb");
    EXPECT_EQ(lines[6], std::string(26, ' ') + "razowy");
    // Letters (and the Polish one) dropped from the amount text, the blank kept.
    EXPECT_EQ(lines[7], std::string(19, ' ') + "12,50 = 12,50");
    EXPECT_EQ(lines[9], "SUMA  :" + std::string(20, ' ') + "12,50");
    EXPECT_EQ(lines[10], "GOTOWKA" + std::string(20, ' ') + "12,50");
    // The closing line is centred, with six blanks on each side.
    EXPECT_EQ(lines.back(), std::string(6, ' ') +
                                "UZASADNIENIE WYP\x9D"
                                "ATY" +
                                std::string(6, ' '));
    EXPECT_EQ(Texts(FormLines(s.printer, "2C"), "1D").size(), 1u);
}

TEST(QuorraRefund, OlderSlipPrintsNoItemsAndCashWithoutPayments) {
    // Without an INI file the refund falls back to the older slip.
    Session s(69);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.q.qvBgRefund("R/2", "Anna", "7,00", ""), 0) << s.q.qvError();
    // Clearing the frames here means the trace below holds only what the item call sent, which is
    // nothing, because this style lists no items.
    s.printer.ClearFrames();
    ASSERT_EQ(s.q.qvLineRefund("Chleb", "7,00", "7,00"), 0);
    EXPECT_TRUE(s.printer.Trace().empty());
    ASSERT_EQ(s.q.qvEndRefund(), 0) << s.q.qvError();
    const Lines lines = FormLines(s.printer, "08");
    ASSERT_FALSE(lines.empty());
    // The cash line comes from the refund amount, even though no payment was ever passed.
    EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"07", "Got\xA2wka: 7,00" + std::string(12, ' ')}));
}

TEST(QuorraPacket, OrderAndReturnNotesAndThePendingBarCode) {
    {
        Session s(69);
        ASSERT_TRUE(s.ok);
        // The bar code set here waits for the next packet; the "q" counts show that it is sent
        // with the first packet only.
        ASSERT_EQ(s.q.qvSetExtraData(8, 1, "5901234"), 0);
        // 0 makes an order, so no "03" lines appear. The ';' list prints as "KARTA, BON", 1234
        // prints as "12,34", and 1, 2 and 3 appear as "ZAM.:1/2/ 3".
        ASSERT_EQ(s.q.qvPrPacket(0, 0, 3, 1234, "KARTA;BON", 1, 2), 0) << s.q.qvError();
        const Lines lines = FormLines(s.printer, "18");
        EXPECT_EQ(Texts(lines, "04"), std::vector<std::string>{"KARTA, BON" + std::string(18, ' ')});
        EXPECT_EQ(Texts(lines, "05"), std::vector<std::string>{"12,34 ZAM.:1/2/ 3" + std::string(16, ' ')});
        EXPECT_TRUE(Texts(lines, "03").empty()) << "an order";
        const auto trace = s.printer.Trace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "q"), 1);
        s.printer.ClearFrames();
        ASSERT_EQ(s.q.qvPrPacket(1, 0, 3, 1234, "KARTA", 1, 2), 0) << s.q.qvError();
        EXPECT_EQ(Texts(FormLines(s.printer, "18"), "03").size(), 1u) << "a return without signatures";
        const auto again = s.printer.Trace();
        EXPECT_EQ(std::count(again.begin(), again.end(), "q"), 0) << "the bar code went with the first";
    }
    {
        // With return signatures on, the return note moves to form 23 and grows to 23 lines,
        // including the dotted signature blocks.
        Session s(69, "ReturnTicketSignature=1\n");
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.q.qvPrPacket(1, 0, 3, 1234, "KARTA", 1, 2), 0) << s.q.qvError();
        const std::vector<std::string> lines = Texts(FormLines(s.printer, "23"), "03");
        ASSERT_EQ(lines.size(), 4u + 5 + 2 + 4 + 2 + 4 + 2);
        EXPECT_EQ(lines[0], "   ZWROT" + std::string(20, ' '));
        EXPECT_EQ(lines[1], "   \x97RODEK P\x9D:KARTA" + std::string(10, ' '));
        EXPECT_EQ(lines[9], "   " + std::string(25, '.'));
        EXPECT_EQ(lines[10], "        podpis klienta      ");
        EXPECT_EQ(lines.back(), "     podpis drugiego prac.  ");
    }
    // On model 50 reporting family "22", the packet calls return -3 and 1 instead of 0.
    Session other(50, "", "22");
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.q.qvParPacket(), -3);
    EXPECT_EQ(other.q.qvPrPacket(0, 0, 3, 1234, "KARTA", 1, 2), 1);
}

}  // namespace
