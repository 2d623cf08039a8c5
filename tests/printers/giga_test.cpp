// The Giga protocol object and driver: frames, sequence numbers, field formats and the running total
// as tables; the driver's receipts against the simulated printer on a pseudo-terminal; the Farex
// keep-alive on a clock the test moves step by step. Nothing here sleeps: pauses pass at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/cp1250_literal.h"
#include "printers/giga/farex_on_usb_ping.h"
#include "printers/giga/giga.h"
#include "printers/giga/giga_fprn.h"
#include "sim/giga/giga_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/link_fixture.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;
using namespace fprn_test;

namespace {

// The port number used for the pseudo-terminal link, the driver's configuration and every driver
// call, so that all of them address the same simulated line.
constexpr int kCom = 12;

// Turns a CChrArr into std::string so results can be compared with literals in EXPECT_EQ.
std::string S(const CChrArr& a) { return MakeCString(a); }
// Builds a CChrArr by appending each byte in turn, so high bytes such as 0xC0 and 0xDB reach the
// function under test as written.
CChrArr A(const std::string& s) {
    CChrArr out;
    for (unsigned char c : s) out += c;
    return out;
}

// ---- pieces ----

TEST(GigaFrame, EscapingBothWays) {
    // Each body is paired with its escaped form. The loop checks both directions, so Escape and
    // Unescape must be exact inverses on every row.
    struct Case {
        std::string body, escaped;
    } cases[] = {
        {"", ""},
        {"\xC0", "\xDB\xDC"},
        {"\xDB", "\xDB\xDD"},
        {"a\xC0\xDB"
         "b",
         "a\xDB\xDC\xDB\xDD"
         "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(CGiga::Escape(A(c.body))), c.escaped);
        EXPECT_EQ(S(CGiga::Unescape(A(c.escaped))), c.body);
    }
    // A broken escape ends the body there.
    EXPECT_EQ(S(CGiga::Unescape(A("ab\xDB"
                                  "xcd"))),
              "ab");
    // A lone escape byte at the very end also cuts the body there, rather than being kept or read
    // past.
    EXPECT_EQ(S(CGiga::Unescape(A("ab\xDB"))), "ab");
    // The check byte is the one's complement of the byte sum, kept to eight bits. Here 1 + 0xAA +
    // 0x55 is 0x100, and adding '3' and '7' gives 0x16A. Only the low byte 0x6A counts, and its
    // complement is 0x95.
    EXPECT_EQ(CGiga::Check(A("\x01\xAA\x55"
                             "37")),
              static_cast<unsigned char>(~(1 + 0xAA + 0x55 + '3' + '7')));
}

// Covers the field formatters, each checked as a table of inputs and expected text or numbers.
TEST(GigaFields, UnitsNumbersQuantities) {
    // "m^2" and "m2" both give "m.kw", and the spaces around " m3 " are ignored. Any other unit is
    // padded or cut to four characters: "szt" becomes "szt ", "kilogram" becomes "kilo", and the
    // empty unit becomes four spaces.
    const std::pair<const char*, const char*> units[] = {{"m^2", "m.kw"}, {"m2", "m.kw"},  {" m3 ", "m.sz"},
                                                         {"m^3", "m.sz"}, {"szt", "szt "}, {"kilogram", "kilo"},
                                                         {"", "    "}};
    for (auto [in, out] : units) EXPECT_EQ(S(CGiga::MapUnit(CChrArr(in))), out) << in;

    // Digits writes the value zero-padded to the width and reports whether it fitted. When it does
    // not fit, the output stays empty.
    struct Number {
        std::int64_t value;
        int width;
        bool fits;
        const char* text;
    } numbers[] = {{50, 10, true, "0000000050"}, {0, 2, true, "00"},      {-1, 10, false, ""},
                   {12345, 4, false, ""},        {9999, 4, true, "9999"}, {300000000000LL, 10, false, ""}};
    // 50 in width 10 gives "0000000050", and 9999 just fits in 4. 12345 needs five digits, and
    // 300000000000 needs twelve, so both fail. A negative value fails as well.
    for (const Number& n : numbers) {
        CChrArr out;
        EXPECT_EQ(CGiga::Digits(n.value, n.width, out), n.fits) << n.value;
        EXPECT_EQ(S(out), n.text) << n.value;
    }
    // 10.01 zł is 1001 grosze. NaN gives -1, which the callers can test for.
    EXPECT_EQ(CGiga::Grosze(10.01), 1001);
    EXPECT_EQ(CGiga::Grosze(0.0 / 0.0), -1);

    // SaleQuantity returns the quantity in thousandths. The given value settles the rounding:
    // 1.2345 lies between 1.234 and 1.235, and at 100 grosze these give 123.4 and 123.5. So a
    // value of 123 picks 1234 and a value of 124 picks 1235.
    struct Quantity {
        double quantity;
        std::int64_t price, value, thousandths;
    } quantities[] = {{1.2345, 100, 124, 1235}, {1.2345, 100, 123, 1234}, {2.0, 100, 200, 2000}, {0.5, 999, 0, 500}};
    for (const Quantity& q : quantities)
        EXPECT_EQ(CGiga::SaleQuantity(q.quantity, q.price, q.value), q.thousandths) << q.quantity << " " << q.value;
}

TEST(GigaTotal, SixtyFourBitsAndRounding) {
    // A fresh CGiga starts its running total at zero, as the first sum below shows.
    CGiga giga;
    giga.AddToTotal(100000, 30000);  // 1,000.00 zł × 30
    giga.AddToTotal(100000, 30000);
    // Two sales of 1,000.00 zł × 30 make 60,000.00 zł, which is 6,000,000 grosze.
    EXPECT_EQ(giga.m_nReceiptTotal, 6000000);
    giga.ResetTotal();
    giga.AddToTotal(400000000, 30000);  // 4,000,000.00 zł × 30: beyond 32 bits on the way
    // 400000000 grosze × 30000 thousandths is 1.2e13 before dividing by 1000. The result,
    // 12,000,000,000, is itself above 2^31, so the total has to be 64 bits wide.
    EXPECT_EQ(giga.m_nReceiptTotal, 12000000000LL);
    giga.ResetTotal();
    giga.AddToTotal(333, 1500);   // 499.5 → 500
    giga.AddToTotal(333, -1499);  // 499.167 → 499 off
    EXPECT_EQ(giga.m_nReceiptTotal, 1);
    giga.AdjustTotal(10, 1);
    giga.AdjustTotal(4, 4);
    giga.AdjustTotal(100, 7);
    EXPECT_EQ(giga.m_nReceiptTotal, -5);
}

TEST(GigaTotal, VatSlotsOverNine) {
    CGiga giga;
    const double rates[9] = {23.0, 0.0, 5.0, 0.0, -1.0, -3.0, -3.0, -3.0, 7.0};
    struct Case {
        double rate;
        int slot;
    } cases[] = {{23.0, 1}, {0.0, 2}, {-4.0, 4}, {7.0, 9}, {-1.0, 5}, {-3.0, 0}, {-2.0, 0}, {8.0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(giga.FindVatSlot(c.rate, rates), c.slot) << c.rate;
        EXPECT_EQ(giga.m_nError, c.slot ? 0 : 103) << c.rate;
    }
}

// Each record is a mode character, a name padded to 20 characters and the amount in 10 digits of
// grosze. "Gotówka" is seven characters plus thirteen spaces, and "bon_towarowy" is twelve plus
// eight. A space inside a payment name becomes '_'. On the Farex, a name of a further payment
// starts with '-'.
TEST(GigaPaymentRecord, Rules) {
    const std::string due = std::string("Do zapłaty"_w1250);
    const std::string cash = std::string("Gotówka"_w1250);
    struct Case {
        bool farex;
        double cashAmount, further[5], packaging;
        std::int64_t total;
        std::string data;
    } cases[] = {
        {false, 10.00, {0, 0, 0, 0, 0}, 0, 1001, "0" + cash + "             0000001001"},
        {false, 0, {0, 5.0, 0, 0, 7.0}, 0, 0, "1bon_towarowy        0000000700"},
        {true, 0, {0, 0, 0, 0, 7.0}, 0, 0, "2-bon_towarowy       0000000700"},
        {true, 0, {3.0, 0, 0, 0, 0}, 0, 0, "1-karta              0000000300"},
        {false,
         0,
         {0, 0, 0, 0, 0},
         0,
         0,
         "1Do_zap\xB3"
         "aty          0000001200"},
        {true,
         5.0,
         {0, 0, 0, 0, 0},
         0.5,
         0,
         "1Do_zap\xB3"
         "aty          0000001200"},
    };
    // A fresh CGiga for each case, so the Farex flag and the total of one row never carry over to
    // the next.
    for (const Case& c : cases) {
        CGiga giga;
        giga.m_bFarex = c.farex;
        giga.m_nReceiptTotal = c.total;
        GigaPayment pay{};
        pay.dDue = 12.00;
        pay.dCash = c.cashAmount;
        // With 5.00 under "czek" and 7.00 under the bon in the same case, the record holds the bon
        // and 7.00. When no payment is named, including the Farex case with cash and packaging, it
        // is "Do zapłaty" with the full 12.00 due.
        for (int i = 0; i < 5; ++i) pay.dFurther[i] = c.further[i];
        pay.Names[0] = CChrArr("karta");
        pay.Names[1] = CChrArr("czek");
        pay.Names[4] = CChrArr("bon towarowy ");
        pay.dPackaging[1] = c.packaging;
        CChrArr data;
        ASSERT_TRUE(giga.PaymentData(pay, data));
        EXPECT_EQ(S(data), c.data) << due;
    }
}

// A percent rule is kept only when the percent reproduces the difference between the values, and
// otherwise it is sent as an amount. Rules by amount keep the amount given. In every case nTotal
// is the difference between the values, in grosze.
TEST(GigaDiscountRule, PercentKeptTurnedIntoAmountAndMarkup) {
    struct Case {
        int kind;
        double price, quantity, discount, value, discValue;
        int sentKind;
        double sentValue;
        // 10 % of 10.00 is 1.00, which equals 10.00 - 9.00, so it is kept. Against 9.01 the
        // difference is 0.99, so kind 1 with 0.99 is sent. For the markup, 5 % of 20.00 is 1.00:
        // 21.00 keeps it, while 21.10 gives kind 3 with 1.10.
        std::int64_t total;
    } cases[] = {
        {2, 10.00, 1, 10, 10.00, 9.00, 2, 10, 100},   // 10 % of 10.00 is the 1.00 off: kept
        {2, 10.00, 1, 10, 10.00, 9.01, 1, 0.99, 99},  // the values disagree: an amount instead
        {4, 10.00, 2, 5, 20.00, 21.00, 4, 5, 100},    // a markup by percent
        {4, 10.00, 2, 5, 20.00, 21.10, 3, 1.10, 110},
        {1, 10.00, 1, 0.5, 10.00, 9.50, 1, 0.5, 50},  // by amount: the total from the values
        {3, 10.00, 1, 0.5, 10.00, 10.50, 3, 0.5, 50},
    };
    for (const Case& c : cases) {
        FPrnItem line = Sale("x", 23.0, c.price, c.quantity);
        line.nKind = c.kind;
        line.dDiscount = c.discount;
        line.dValue = c.value;
        line.dDiscValue = c.discValue;
        const auto rule = CGIGA_FPRN::DiscountRule(line);
        EXPECT_EQ(rule.nKind, c.sentKind) << c.kind << " " << c.discValue;
        EXPECT_NEAR(rule.dValue, c.sentValue, 1e-9) << c.kind;
        EXPECT_EQ(rule.nTotal, c.total) << c.kind;
    }
}

// True only in the first case, where one packaging line directly follows its sale with the same
// quantity. A different quantity, packaging before the sale, no packaging at all, or two packaging
// lines after one sale each give false.
TEST(GigaDeposit, OnTheNextLineOnlyWhenEveryPackagingFollowsItsSale) {
    struct Case {
        std::vector<FPrnItem> lines;
        bool onNext;
    } cases[] = {
        {{Sale("a", 23, 1, 2), Packaging("b", 0.5, 10, 2)}, true},
        {{Sale("a", 23, 1, 2), Packaging("b", 0.5, 10, 3)}, false},
        {{Packaging("b", 0.5, 10, 1), Sale("a", 23, 1, 1), Packaging("b", 0.5, 10, 1)}, false},
        {{Sale("a", 23, 1, 1), Sale("c", 23, 1, 1)}, false},
        {{Sale("a", 23, 1, 1), Packaging("b", 0.5, 10, 1), Packaging("b", 0.5, 10, 1)}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGIGA_FPRN::DepositOnNextLine(c.lines.data(), static_cast<int>(c.lines.size())), c.onNext);
}

// ---- against the simulated printer ----

class Giga : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the simulated model and the driver type: true means the Farex with type
    // 271, false the Elemis with type 231. The link serves the printer before the driver gets the
    // serial object.
    Giga() : printer(GetParam()) {
        link.Serve(printer);
        serial.SetProgressFn(&ProgressRecorder::Callback);
        driver.AttachSerial(&serial);
        config = Config(GetParam() ? 271 : 231, kCom);
    }
    // Closes the driver before the responder is removed from the peer, so anything sent while
    // closing still reaches the simulator.
    ~Giga() override {
        driver.Close(kCom);
        link.peer.SetResponder(nullptr);
    }
    // Any earlier open is closed and the simulator's line reset first, so each Open starts from a
    // clean exchange.
    void OpenDriver() {
        driver.Close(kCom);
        printer.ResetLine();
        ASSERT_EQ(driver.Open(kCom, &config), 1);
    }
    // Every receipt carries a buyer line with a tax number. The header kind defaults to 0.
    int OpenBill(std::vector<FPrnItem> lines, int headerKind = 0) {
        FPrnBillHeader header{};
        header.nHeaderKind = headerKind;
        SetText(header.szBuyer[1], "NIP 1234567890");
        return driver.OpenBill(kCom, lines.data(), static_cast<int>(lines.size()), &header);
    }
    // Lists the command numbers of the frames the simulator has recorded since its last
    // ClearFrames.
    std::vector<int> Commands() {
        std::vector<int> out;
        for (const sim::GigaFrame& f : printer.Frames()) out.push_back(f.command);
        return out;
    }
    // Returns the data of the first frame with that command, or "?" when none was sent, so a test
    // must clear frames before expecting a later one.
    std::string DataOf(int command) {
        for (const sim::GigaFrame& f : printer.Frames())
            if (f.command == command) return f.data;
        return "?";
    }
    bool Farex() const { return GetParam(); }

    ScopedInstantPauses pauses;
    // Declared before link, so it is destroyed after the link that feeds it.
    sim::GigaSimulator printer;
    LinkOnPty link{kCom};
    COstrel& serial = link.serial;
    CGIGA_FPRN driver;
    ProgressRecorder progress;
    FPrnConfig config{};
};

TEST_P(Giga, ReceiptsOfOneAndTwoLinesPaid) {
    OpenDriver();
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50)}), 1);
    driver.StopAndJoin();
    driver.m_Ping.StopAndJoin();
    FPrnBillTotals totals{};
    totals.dAmount[1] = 3.50;
    totals.dAmount[2] = 3.50;
    FPrnBillFooter footer{};
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    auto receipt = printer.LastReceipt();
    EXPECT_EQ(receipt.end, sim::GigaReceipt::End::Paid);
    ASSERT_TRUE(receipt.payment.has_value());
    EXPECT_FALSE(receipt.payment->belowTotal);
    EXPECT_EQ(receipt.payment->amount, 350);
    // On the Farex every receipt starts with the state read, 47. The other tests show a failed
    // state stops the receipt at 47 alone.
    std::vector<int> one = {91, 30, 33};
    if (Farex()) one.insert(one.begin(), 47);
    EXPECT_EQ(Commands(), one);

    printer.ClearFrames();
    pauses.CountPausesOfThisThreadOnly();  // the Farex keep-alive pauses on its own thread
    pauses.ResetPaused();
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50), Sale("Mleko", 8.0, 2.00, 2)}), 1);
    EXPECT_EQ(pauses.PausedMs(), 1200u);  // 0.1 s before each line, 1.0 s before 39
    totals.dAmount[1] = totals.dAmount[2] = 7.50;
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    std::vector<int> two = {91, 30, 30, 39, 33};
    if (Farex()) two.insert(two.begin(), 47);
    EXPECT_EQ(Commands(), two);
    // 3.50 plus 2 × 2.00 is 7.50, which is 750 grosze.
    EXPECT_EQ(printer.LastReceipt().total, 750);
}

TEST_P(Giga, DepositOnTheNextLineOrKeptForTheEnd) {
    OpenDriver();
    ASSERT_EQ(OpenBill({Sale("Piwo", 23.0, 3.00, 2), Packaging("Butelka", 0.50, 10, 2)}), 1);
    auto receipt = printer.LastReceipt();
    ASSERT_EQ(receipt.lines.size(), 1u);
    EXPECT_EQ(receipt.lines[0].deposit, 50);
    EXPECT_EQ(driver.m_nKept, 0);

    driver.CancelBill(kCom);
    printer.ClearFrames();
    // Three bottles after a sale of two do not match, so the packaging is kept for the end instead
    // of going on the sale line.
    ASSERT_EQ(OpenBill({Sale("Piwo", 23.0, 3.00, 2), Packaging("Butelka", 0.50, 10, 3)}), 1);
    EXPECT_EQ(printer.LastReceipt().lines[0].deposit, 0);
    EXPECT_EQ(driver.m_nKept, 1);
    FPrnBillTotals totals{};
    totals.dAmount[1] = 7.50;
    totals.dAmount[2] = 7.50;
    // 1.50 is the three bottles at 0.50 each, which the kept packaging line sends after the sales.
    totals.dAmount[6] = 1.50;
    FPrnBillFooter footer{};
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    receipt = printer.LastReceipt();
    ASSERT_EQ(receipt.packaging.size(), 1u);
    EXPECT_EQ(receipt.packaging[0].command, 84);
    EXPECT_EQ(receipt.packaging[0].name, "opak.zwr.=0.00");  // the kept line's price
    EXPECT_EQ(receipt.packagingEnds, std::vector<int>{85});
    EXPECT_EQ(receipt.payment->mode, '1');  // a packaging total pays "Do zapłaty"
}

// The Farex sends the full price and a separate discount frame (32). The Elemis gets the
// discounted price directly. Either way the running total ends at 901.
TEST_P(Giga, DiscountsOnlyOnTheFarex) {
    OpenDriver();
    FPrnItem line = Sale("Ser", 23.0, 10.00);
    line.nKind = 2;
    line.dDiscount = 10;
    line.dDiscPrice = 9.01;
    line.dDiscValue = 9.01;
    ASSERT_EQ(OpenBill({line}), 1);
    auto receipt = printer.LastReceipt();
    ASSERT_EQ(receipt.lines.size(), 1u);
    if (Farex()) {
        EXPECT_EQ(receipt.lines[0].price, 1000);
        ASSERT_EQ(receipt.discounts.size(), 1u);
        EXPECT_FALSE(receipt.discounts[0].percent);  // 10 % is not the 0.99 off: an amount
        EXPECT_EQ(DataOf(32), "20000000099");
        EXPECT_EQ(driver.m_Giga.m_nReceiptTotal, 901);
    } else {
        EXPECT_EQ(receipt.lines[0].price, 901);
        EXPECT_TRUE(receipt.discounts.empty());
        EXPECT_EQ(driver.m_Giga.m_nReceiptTotal, 901);
    }
}

// A refused line still returns 1, but it leaves error 999999 and at least 2 s of pauses. After
// clearing the error and reopening, the same receipt can still be cancelled.
TEST_P(Giga, RefusedPrintItemIsDoneWithTheGenericError) {
    OpenDriver();
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50)}), 1);
    printer.FailCommand(30);
    const FPrnItem item = Sale("Mleko", 8.0, 2.00);
    EXPECT_EQ(driver.PrintItem(kCom, &item), 1);
    EXPECT_EQ(driver.m_nError, 999999);
    EXPECT_EQ(pauses.PausedMs() >= 2000u, true);
    driver.m_nError = 0;
    ASSERT_EQ(driver.Reopen(kCom, &config), 1);
    EXPECT_EQ(driver.CancelBill(kCom), 1);
    EXPECT_EQ(printer.LastReceipt().end, sim::GigaReceipt::End::Cancelled);
}

// Each refusing state maps to its own error code, and the receipt stops after the state read
// alone. Only state 7 gives 1255, and its message is the generic one.
TEST_P(Giga, PrinterStatesOnTheFarex) {
    if (!Farex()) GTEST_SKIP();
    OpenDriver();
    struct Case {
        int state, error;
    } cases[] = {{1, 1016}, {2, 1010}, {5, 1016}, {4, 1010}, {7, 1255}};
    for (const Case& c : cases) {
        printer.ClearFrames();
        printer.SetPrinterState(c.state);
        EXPECT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50)}), 0);
        EXPECT_EQ(driver.m_nError, c.error);
        EXPECT_EQ(Commands(), std::vector<int>{47});
    }
    EXPECT_EQ(driver.m_strError, std::string("Nieokreślony błąd"_w1250));
    printer.SetPrinterState(0);
    // A failed state read is tried once more after 2 s.
    printer.ClearFrames();
    // The first reply to 47 comes back short. The repeated read then succeeds, and the receipt
    // goes on with 91 and 30.
    printer.BreakReply(sim::GigaSimulator::ReplyFault::Short, 47);
    pauses.ResetPaused();
    EXPECT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50)}), 1);
    EXPECT_EQ(Commands(), (std::vector<int>{47, 47, 91, 30}));
}

// Report kinds 0 and 6–9 each map to a single command. Kind 4 is refused with 999999.
TEST_P(Giga, ReportsCashDrawerToDoPgmStatusVat) {
    OpenDriver();
    FPrnReportRequest report{};
    const std::pair<int, int> reports[] = {{0, 20}, {6, 87}, {7, 90}, {8, 86}, {9, 88}};
    for (auto [kind, command] : reports) {
        printer.ClearFrames();
        report.nKind = kind;
        EXPECT_EQ(driver.Report(kCom, &report), 1) << kind;
        EXPECT_EQ(Commands(), std::vector<int>{command}) << kind;
    }
    report.nKind = 1;
    SetText(report.szFrom, " 1.02.24");
    SetText(report.szTo, "29.02.24");
    EXPECT_EQ(driver.Report(kCom, &report), 1);
    // " 1.02.24" is read as 010224, followed by the end date 290224 and a trailing 1.
    EXPECT_EQ(DataOf(22), "0102242902241");
    report.nKind = 2;
    report.nFrom = 3;
    report.nTo = 12;
    EXPECT_EQ(driver.Report(kCom, &report), 1);
    EXPECT_EQ(DataOf(21), "000300120");
    report.nKind = 4;
    EXPECT_EQ(driver.Report(kCom, &report), 0);
    EXPECT_EQ(driver.m_nError, 999999);

    FPrnNoFiscRequest cash{};
    cash.nKind = 1;
    cash.dAmount = 100.00;
    EXPECT_EQ(driver.PrintNoFisc(kCom, &cash), 1);
    // The cash-in of 100.00 is sent as 10000 grosze in ten digits.
    EXPECT_EQ(DataOf(35), "0000010000");
    EXPECT_EQ(driver.OpenDrawer(kCom), 1);
    EXPECT_EQ(printer.DrawerOpenings(), 1);
    FPrnPgmData pgm{};
    pgm.nValue2 = 1;
    pgm.nValue3 = 7;
    SetText(pgm.szLine[0], "Sklep");
    EXPECT_EQ(driver.Pgm(kCom, 4, &pgm), 1);
    EXPECT_EQ(DataOf(98), "1007Sklep         ");
    // Without PLU data the check returns 0.
    EXPECT_EQ(driver.CheckPLU(kCom, nullptr, 0), 0);

    FPrnStatus status{};
    FPrnVatRates rates{};
    printer.SetStatusNumber(42);
    ASSERT_EQ(driver.ReadStatus(kCom, &status, &rates), 1);
    EXPECT_EQ(std::string(status.szModel), Farex() ? "FAREX FLEX DF-01" : "ELEMIS GIGA");
    EXPECT_EQ(status.nStatus1, 42);
    EXPECT_EQ(std::string(status.szId[3]).size(), 10u);
    EXPECT_EQ(std::string(status.szId[4]).size(), 5u);
    EXPECT_EQ(rates.dRate[0], 23.0);
    EXPECT_EQ(rates.dRate[4], -1.0);
    EXPECT_EQ(rates.dRate[5], -3.0);
    FPrnVatRates vat{};
    ASSERT_EQ(driver.ReadVAT(kCom, &vat), 1);
    EXPECT_EQ(vat.dRate[1], 8.0);
}

// The draws repeat 7 three times and then 42, so Open keeps drawing until the number differs from
// the 7 already held.
TEST_P(Giga, SequenceFreshAtOpenContinuedByAttach) {
    int draws[] = {7, 7, 7, 42};
    int next = 0;
    driver.m_Giga.m_Random = [&] { return draws[next++ % 4]; };
    driver.m_Giga.m_nSequence = 7;
    OpenDriver();
    EXPECT_EQ(driver.m_Giga.m_nSequence, 42);  // drawn again until it differs from the one held
    driver.m_Giga.m_nSequence = 98;
    // The simulator accepts whatever sequence number the driver sends, since the test sets it by
    // hand.
    printer.ExpectAnySequence();
    ASSERT_EQ(driver.OpenDrawer(kCom), 1);
    ASSERT_EQ(driver.Reopen(kCom, &config), 1);
    ASSERT_EQ(driver.OpenDrawer(kCom), 1);
    const auto frames = printer.Frames();
    ASSERT_GE(frames.size(), 2u);
    // The last drawer command before Reopen went out as 99, one above the 98 that was set. The one
    // after Reopen carries 1: the count is continued, wrapping from 99 to 1, rather than drawn
    // again, and the printer accepts it.
    EXPECT_EQ(frames[frames.size() - 2].sequence, 99);
    EXPECT_EQ(frames.back().sequence, 1);
    EXPECT_TRUE(frames.back().accepted);
}

// The keep-alive runs between calls only on the Farex. A refused Open leaves it running. The next
// line stops it first, so no ping falls inside a frame exchange.
TEST_P(Giga, KeepAliveRunsOnlyOnTheFarexAndSurvivesARefusedOpen) {
    OpenDriver();
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50)}), 1);
    EXPECT_EQ(driver.m_Ping.IsRunning() != 0, Farex());
    // A status job between two calls finds the port held by the receipt.
    EXPECT_EQ(driver.Open(kCom, &config), 0);
    EXPECT_EQ(driver.m_nError, LINK_PORT_IN_USE);
    EXPECT_EQ(driver.m_Ping.IsRunning() != 0, Farex());
    const FPrnItem item = Sale("Mleko", 8.0, 2.00);
    ASSERT_EQ(driver.PrintItem(kCom, &item), 1);
    EXPECT_FALSE(driver.m_Ping.IsRunning());  // stopped and joined before the line went out
    for (const sim::GigaFrame& f : printer.Frames()) EXPECT_TRUE(f.answered) << sim::DescribeFrame(f);
    for (const sim::GigaPing& p : printer.Pings()) EXPECT_FALSE(p.insideExchange);
}

// A packaging line before any sale rules out deposits on the next line, so both packaging lines
// are kept.
TEST_P(Giga, PackagingKeptAtMost256AndAFirstOneIsKept) {
    OpenDriver();
    std::vector<FPrnItem> lines = {Packaging("Skrzynka", 5.00, 10, 1), Sale("Piwo", 23.0, 3.00, 1),
                                   Packaging("Butelka", 0.50, 10, 1)};
    ASSERT_EQ(OpenBill(lines), 1);
    EXPECT_EQ(driver.m_bDepositOnNextLine, 0);
    EXPECT_EQ(driver.m_nKept, 2);

    driver.CancelBill(kCom);
    printer.ClearFrames();
    lines.assign(1, Sale("Piwo", 23.0, 3.00, 1));
    for (int i = 0; i < 257; ++i) lines.push_back(Packaging("Butelka", 0.50, 10, 2));
    // 257 kept lines are one over the limit the test name gives. The receipt is refused with
    // 999999, and the last command sent is 37.
    EXPECT_EQ(OpenBill(lines), 0);
    EXPECT_EQ(driver.m_nError, 999999);
    EXPECT_EQ(Commands().back(), 37);
}

// Runs every Giga test once for each model, named Elemis and Farex.
INSTANTIATE_TEST_SUITE_P(Models, Giga, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("Farex") : std::string("Elemis"); });

// ---- the keep-alive on the test clock ----

// The job's pauses pass at once, so its 120 s pass in no time; the simulated printer stamps each
// byte with the same clock.
class FarexPing : public ::testing::Test {
protected:
    FarexPing() : printer(true) {
        link.Serve(printer);
        giga.m_pSerial = &link.serial;
        EXPECT_EQ(giga.Open(kCom, 1), 1);
    }
    // The keep-alive is joined before the protocol object it writes through is closed.
    ~FarexPing() override {
        ping.StopAndJoin();
        giga.Close();
        link.peer.SetResponder(nullptr);
    }

    ScopedInstantPauses clock;
    sim::GigaSimulator printer;
    LinkOnPty link{kCom};
    CGiga giga;
    CFarexOnUsbPing ping;
};

// A clock only the test moves: a sleep blocks until the test has moved the clock to its end. After
// each move the test waits until the sleeper is asleep again, so whatever fell due has been done,
// and nothing more can happen until the next move.
class SteppedClock final : public dl::platform::Clock {
public:
    explicit SteppedClock(std::uint64_t start) : m_now(start) {}
    std::uint64_t NowMs() override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    // Records when the sleep ends and wakes MoveTo, which is waiting to see the sleeper asleep. It
    // then blocks until the clock reaches that end or the clock is released. Clearing the mark
    // afterwards keeps MoveTo from mistaking the old sleep for a new one.
    void SleepMs(unsigned ms) override {
        std::unique_lock lock(m_mutex);
        const std::uint64_t until = m_now + ms;
        m_sleepingUntil = until;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released || m_now >= until; });
        m_sleepingUntil = 0;
    }
    // Moves the clock to ms; false when the sleeper did not fall asleep again (within 10 s of real
    // time, a fault of the job under test).
    bool MoveTo(std::uint64_t ms) {
        std::unique_lock lock(m_mutex);
        m_now = ms;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_sleepingUntil > m_now; });
    }
    // Every sleep ends at once from now on (for stopping the sleeper).
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_now;
    std::uint64_t m_sleepingUntil = 0;
    bool m_released = false;
};

// The byte goes out exactly 120 s after the start and again 120 s after that: not a step earlier,
// not a step later. The printer stamps each byte with the clock, which stands still until the
// test has seen the byte arrive.
TEST_F(FarexPing, OneByteEvery120SecondsNeitherEarlierNorLater) {
    // The bytes counted once the printer has taken them (and stamped them).
    std::mutex fedMutex;
    std::condition_variable fedChanged;
    std::size_t fed = 0;
    // Counts a byte only after Feed has returned, so by then the printer has already stamped it
    // with the clock.
    link.peer.SetResponder([&](const Bytes& in) {
        Bytes out = printer.Feed(in);
        std::lock_guard lock(fedMutex);
        fed += in.size();
        fedChanged.notify_all();
        return out;
    });
    auto waitFed = [&](std::size_t n) {
        std::unique_lock lock(fedMutex);
        return fedChanged.wait_for(lock, std::chrono::seconds(10), [&] { return fed >= n; });
    };
    constexpr std::uint64_t kStart = 5000;
    SteppedClock stepped(kStart);
    // However the test ends: the keep-alive stopped, then the fixture's clock and responder back.
    struct Restore {
        CFarexOnUsbPing& ping;
        SteppedClock& clock;
        LinkOnPty& link;
        sim::GigaSimulator& printer;
        dl::platform::Clock* previous = &dl::platform::CurrentClock();
        ~Restore() {
            ping.Stop();
            clock.Release();
            ping.StopAndJoin();
            dl::platform::SetClock(previous);
            link.Serve(printer);
        }
    } restore{ping, stepped, link, printer};
    dl::platform::SetClock(&stepped);
    ASSERT_EQ(ping.StartPing(giga), 1);
    struct Step {
        std::uint64_t at;  // after the start
        std::size_t pings;
    };
    // Steps 10 ms either side of each 120 s mark: no ping at 119990, exactly one at 120000, and
    // none extra up to 239990.
    const Step steps[] = {{10, 0},     {119990, 0}, {120000, 1}, {120010, 1},
                          {239990, 1}, {240000, 2}, {359990, 2}, {360000, 3}};
    for (const Step& step : steps) {
        ASSERT_TRUE(stepped.MoveTo(kStart + step.at)) << step.at;
        ASSERT_TRUE(waitFed(step.pings)) << step.at;
        const auto pings = printer.Pings();
        ASSERT_EQ(pings.size(), step.pings) << step.at;
        if (step.pings > 0) {
            // Each ping is stamped exactly kStart plus a whole number of 120 s.
            EXPECT_EQ(pings.back().ms, kStart + 120000 * step.pings) << step.at;
        }
    }
    for (const auto& p : printer.Pings()) EXPECT_FALSE(p.insideExchange);
    const Bytes sent = link.peer.Received();
    // The three pings are the only bytes written: one 'A' each.
    EXPECT_EQ(std::string(sent.begin(), sent.end()), "AAA");
}

// With the link broken by the user, StartPing still succeeds, but the job ends without writing a
// byte. The break is cleared before the fixture's destructor closes the port.
TEST_F(FarexPing, NothingAfterAUserBreak) {
    link.serial.Break();
    ASSERT_EQ(ping.StartPing(giga), 1);
    ping.Join();
    while (ping.IsRunning()) ping.Join();  // ends by itself without writing
    ping.StopAndJoin();
    EXPECT_TRUE(printer.Pings().empty());
    link.serial.ResetBreak();
}

// Without a serial link, Start returns 0 and no job is left running.
TEST(FarexPingPrepare, NeedsASerialLink) {
    CFarexOnUsbPing ping;
    EXPECT_EQ(ping.Start(nullptr, 0), 0);
    EXPECT_FALSE(ping.IsRunning());
}

}  // namespace
