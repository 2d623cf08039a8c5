// The loyalty-points slip and the older card slip of libquorra through its exports, against the
// simulated Dravo printer's card-slip form "0E".
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "quorra_session.h"

namespace {

// Adds Visa, which fills every text of qvPrVISA with fixed values except the two flags and the
// sale and refund amounts, so slip lines can be checked against known texts.
struct Session : PrinterSession {
    using PrinterSession::PrinterSession;
    int Visa(int flagA, int flagB, const char* sale, const char* refund) {
        return q.qvPrVISA(flagA, flagB, "SKLEP", "T1", "S2", "0001", "12345678", "MID-1", "", "", "KARTA", "4111",
                          "12/25", "", sale, refund, "", "ZAAKCEPTOWANA");
    }
};

TEST(QuorraCardSlip, OlderCardSlipWithAWithdrawnRefund) {
    Session s(40);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.Visa(1, 1, "", "#12,50"), 0) << s.q.qvError();
    const Lines lines = FormLines(s.printer, "0E");
    EXPECT_EQ(TextOf(lines, "05"), std::string(17, ' ') + "SKLEP");
    EXPECT_EQ(TextOf(lines, "07"), "T1" + std::string(11, ' ') + "0001");
    EXPECT_EQ(TextOf(lines, "08"), "   S2" + std::string(11, ' ') + "0001");
    EXPECT_EQ(TextOf(lines, "09"), "12345678   " + std::string(13, ' ') + "MID-1");
    EXPECT_EQ(TextOf(lines, "14"), "KARTA" + std::string(15, ' ') + "   12/25");
    EXPECT_EQ(TextOf(lines, "18"), "(none)");
    EXPECT_EQ(TextOf(lines, "19"), std::string(24, ' ') + "12,50");
    EXPECT_EQ(TextOf(lines, "21"), "          Transakcja wycofana");
    EXPECT_EQ(TextOf(lines, "25"), "(none)") << "a refund was given";
    const auto codes = Codes(lines);
    EXPECT_EQ(std::vector<std::string>(codes.end() - 5, codes.end()),
              (std::vector<std::string>{"28", "29", "30", "31", "32"}));

    s.printer.ClearFrames();
    ASSERT_EQ(s.Visa(1, 0, "12,50", ""), 0) << s.q.qvError();
    const Lines sale = FormLines(s.printer, "0E");
    EXPECT_EQ(TextOf(sale, "21"), "ZAAKCEPTOWANA" + std::string(16, ' '));
    const auto saleCodes = Codes(sale);
    EXPECT_EQ(std::vector<std::string>(saleCodes.end() - 4, saleCodes.end()),
              (std::vector<std::string>{"25", "26", "27", "32"}));

    QuorraLibrary idle{QUORRA_QUICK_SO};
    // A library loaded without a started session answers -1.
    EXPECT_EQ(idle.qvPrVISA(0, 0, "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""), -1);
}

TEST(QuorraCardSlip, LoyaltySlipByKind) {
    struct Case {
        int kind;
        long showBalance;
        std::vector<std::pair<std::string, std::string>> expected;  // line codes that must carry these texts
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {1, 0, {{"18", std::string(22, ' ') + "pkt 150"}}, {"16", "19", "21", "22"}},
        {2, 0, {{"19", std::string(22, ' ') + "pkt 150"}}, {"16", "18", "21", "22"}},
        {3,
         0,
         {{"16", std::string(9, ' ') + " Saldo klienta"},
          {"22", "Saldo dost\xA9pne: " + std::string(6, ' ') + "pkt 200"}},
         {"18", "19", "21"}},
        {4,
         0,
         {{"16", std::string(7, ' ') + " Wydanie nagrody"},
          {"21",
           "Punkty \xBE\xA5"
           "dane: " +
               std::string(8, ' ') + "pkt 50"}},
         {"18", "22"}},
        {4, 1, {{"22", "Saldo dost\xA9pne: " + std::string(6, ' ') + "pkt 200"}}, {"18"}},
        {7, 0, {{"32", ""}}, {"15", "16", "18", "21", "22"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.showBalance));
        Session s(69);
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.q.qvPrLoyalty(0, c.kind, "LOJALNOSC", 12, 7, 3, "Sklep nr 1", 5, "1234", 150, 50, c.showBalance,
                                  200, 0, 0),
                  0)
            << s.q.qvError();
        const Lines lines = FormLines(s.printer, "0E");
        // The marker beyond the identifier's 34 columns never reaches the paper.
        EXPECT_EQ(TextOf(lines, "13"), " Id: 1234" + std::string(23, ' '));
        // The two numbers 12 and 7 are placed at the two ends of a 17-column line.
        EXPECT_EQ(TextOf(lines, "07"), " 12" + std::string(10, ' ') + "   7");
        for (const auto& [code, text] : c.expected) EXPECT_EQ(TextOf(lines, code), text) << code;
        for (const std::string& code : c.absent) EXPECT_EQ(TextOf(lines, code), "(none)") << code;
    }
}

// An e-cash confirmation: its identifiers, its invoice wording, the amount formula shortened to fit,
// and the result line.
TEST(QuorraCardSlip, ECashConfirmation) {
    Session s(40);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(
        s.q.qvPr_eCash_(1, 2, "DOLADOWANIE", "MID-2", "TID-1", 12, 7, 0, 3, -1, 42, 0, "", "", "", "ORANGE", "ID77",
                        "Tytul", "REF 1", "X9", 12345678, 0, 7654321, 1234567, 21234566, 0, "", 0, 5, 0, ""),
        0)
        << s.q.qvError();
    const Lines lines = FormLines(s.printer, "0E");
    EXPECT_EQ(TextOf(lines, "05"), std::string(11, ' ') + "DOLADOWANIE");
    EXPECT_EQ(TextOf(lines, "09"), "TID-1      MID-2" + std::string(13, ' '));
    EXPECT_EQ(TextOf(lines, "10"), "REF 1#7" + std::string(25, ' '));
    EXPECT_EQ(TextOf(lines, "11"), "42|dla: ORANGE" + std::string(17, ' '));
    EXPECT_EQ(TextOf(lines, "13"),
              "Tytu\x88"
              "em: Tytul" +
                  std::string(18, ' '));
    EXPECT_EQ(TextOf(lines, "14"), "ID: ID77" + std::string(12, ' ') + "      X9");
    EXPECT_EQ(TextOf(lines, "18"), "(none)");
    // Amounts are in hundredths, so 12345678 prints as 123456,78. 88888,88 is 7654321 + 1234567,
    // and 21234566 prints as the total 212345,66.
    EXPECT_EQ(TextOf(lines, "19"), " 123456,78+88888,88=212345,66");
    EXPECT_EQ(TextOf(lines, "22"), "Transakcja potwierdzona" + std::string(6, ' '));
    EXPECT_EQ(TextOf(lines, "23"), " Kod odpowiedzi: 5" + std::string(11, ' '));
}

// The bill-payment confirmation of qvPr_eCash2 and the provider's text after the original.
TEST(QuorraCardSlip, BillPaymentWithTheProviderTextAfterTheOriginal) {
    for (const int copy : {1, 0}) {
        SCOPED_TRACE(copy);
        Session s(69, "ECASHProviderInfo=PROWIDER SA;ul. Prosta 1\n");
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.q.qvPr_eCash2(3, 2, 1, copy, 1, "RACHUNKI", "", "JAN", 15, 4, 0, 7, 2, 0, 0, "", "", "", "Gaz",
                                  "PL61109010140000071219812874", "", "HCD1", "", "KOD1", 1000, 0, 100, 0, 50, 950, 0,
                                  "", 0, 0, 0, ""),
                  0)
            << s.q.qvError();
        const Lines lines = FormLines(s.printer, "0E");
        EXPECT_EQ(TextOf(lines, "07"), "(none)");
        EXPECT_EQ(TextOf(lines, "08"), " 2" + std::string(14, ' ') + "   7") << "one blank before the number";
        EXPECT_EQ(TextOf(lines, "09"), " JAN        4          NP: 15");
        EXPECT_EQ(TextOf(lines, "10"), std::string(23, ' ') + "HCD: HCD1");
        // Hundredths 1000, 100 and 50 print as 10,00-1,00+0,50=9,50, matching the 950 passed as
        // the result.
        EXPECT_EQ(TextOf(lines, "18"), std::string(9, ' ') + "10,00-1,00+0,50=9,50");
        EXPECT_EQ(TextOf(lines, "23"),
                  copy ? "     ORYGINA\x9D" + std::string(16, ' ') : "       KOPIA" + std::string(17, ' '));
        const Lines provider = FormLines(s.printer, "2C");
        if (copy) {
            ASSERT_EQ(provider.size(), 3u);
            EXPECT_EQ(provider[1].second, "PROWIDER SA" + std::string(21, ' '));
            EXPECT_EQ(provider[2].second, "ul. Prosta 1" + std::string(20, ' '));
        } else {
            EXPECT_TRUE(provider.empty());
        }
    }
    Session s(69);
    ASSERT_TRUE(s.ok);
    // Kind 4 with empty texts on a fresh session is answered with 1.
    EXPECT_EQ(s.q.qvPr_eCash2(4, 2, 1, 1, 1, "", "", "", 0, 0, 0, 0, 0, 0, 0, "", "", "", "", "", "", "", "", "", 0, 0,
                              0, 0, 0, 0, 0, "", 0, 0, 0, ""),
              1);
}

}  // namespace
