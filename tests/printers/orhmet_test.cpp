// The Orhmet printers: the field formats, the frame dialogue and reader against a hand-scripted
// printer on a pseudo-terminal, and the driver COH_FPRN on the same printer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/cp1250_literal.h"
#include "printers/orhmet/oh_fprn.h"
#include "sim/orhmet/orhmet_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/link_fixture.h"
#include "tests/support/orhmet_scripted_printer.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;
using namespace fprn_test;

namespace {

using orhmet_test::Frame;
using orhmet_test::kRates24;
using orhmet_test::ScriptedOrhmet;

// Tests the Orhmet printer code at three levels: the static field formatters of COrhmet, the frame
// dialogue of a COrhmet wired to ScriptedOrhmet over a pseudo-terminal, and the COH_FPRN driver on
// the same scripted printer and on sim::OrhmetSimulator. The OrhmetLine fixture serves the printer
// on the link, then opens port kCom. OrhmetDriver reuses its members but opens the driver instead.
// Every fixture routes the serial progress callback to ProgressRecorder, so notices can be
// compared. The test clock counts paused and slept milliseconds, which lets the tests check waits
// without sleeping.
constexpr int kCom = 7;

// Copies exactly GetLength bytes, so embedded Mazovia bytes and padding compare byte for byte.
std::string Text(const CChrArr& s) {
    return std::string(reinterpret_cast<const char*>(s.GetData()), static_cast<std::size_t>(s.GetLength()));
}

// Each char is appended as an unsigned char, so Windows-1250 bytes above 0x7F such as 0xEA keep
// their value.
CChrArr Chr(const std::string& s) {
    CChrArr c;
    for (char b : s) c += static_cast<unsigned char>(b);
    return c;
}

// ---- field formats ----

TEST(OrhmetFields, Names) {
    // A name in, and the 18-byte name field expected out.
    struct Case {
        std::string name;
        std::string field;
    };
    // Short names are padded with spaces to 18 bytes and long ones cut at 18. Only the whole
    // phrase "Zaliczka w stawce A" is abbreviated, because the 16-byte prefix "Zaliczka w stawc"
    // is passed through unchanged. Control bytes 0x03 and 0x0D become spaces.
    const Case cases[] = {
        {"Zaliczka w stawce A", "Zal. w st. A      "},
        {"Zaliczka", "Zaliczka          "},
        {"Zaliczka w stawc", "Zaliczka w stawc  "},
        {"Chleb razowy krojony 500g",
         "Chleb razowy kroj"
         "o"},
        {std::string("Mi\xEAso"), "Mi\x91so             "},  // Windows-1250 ę is Mazovia 0x91
        {"A\x03"
         "B\x0D"
         "C",
         "A B C             "},  // ETX would end the frame
    };
    for (const Case& c : cases) EXPECT_EQ(Text(COrhmet::NameField(Chr(c.name))), c.field) << c.name;
}

// Slots 1 to 6 map to the letters A to F, and slot 7 maps to Z.
TEST(OrhmetFields, RateLetters) {
    EXPECT_EQ(std::string({static_cast<char>(COrhmet::RateLetter(1)), static_cast<char>(COrhmet::RateLetter(2)),
                           static_cast<char>(COrhmet::RateLetter(3)), static_cast<char>(COrhmet::RateLetter(4)),
                           static_cast<char>(COrhmet::RateLetter(5)), static_cast<char>(COrhmet::RateLetter(6)),
                           static_cast<char>(COrhmet::RateLetter(7))}),
              "ABCDEFZ");
}

// Amounts go into a 9-byte field, right-aligned with two decimals, so 0.005 rounds up to 0.01.
// 999999.99 is the widest positive value. A minus sign takes a column, so -99999.99 fits and
// -100000 does not. NaN and infinity are refused like values too wide for the field.
TEST(OrhmetFields, Amounts) {
    struct Case {
        double amount;
        const char* field;  // nullptr: too wide, nothing may be sent
    };
    const Case cases[] = {{12.5, "    12.50"},      {50.0, "    50.00"},     {7.5, "     7.50"},
                          {0.0, "     0.00"},       {0.005, "     0.01"},    {-3.2, "    -3.20"},
                          {999999.99, "999999.99"}, {1000000.0, nullptr},    {-99999.99, "-99999.99"},
                          {-100000.0, nullptr},     {std::nan(""), nullptr}, {INFINITY, nullptr}};
    for (const Case& c : cases) {
        CChrArr field;
        // The field is compared only when the call reports that the value fits.
        const bool fits = COrhmet::AmountField(c.amount, field);
        EXPECT_EQ(fits, c.field != nullptr) << c.amount;
        if (fits && c.field) {
            EXPECT_EQ(Text(field), c.field) << c.amount;
        }
    }
}

TEST(OrhmetFields, Quantities) {
    struct Case {
        double quantity;
        int format;
        const char* field;
    };
    const Case cases[] = {{2.0, 0, "2        "},       {1.5, 1, "1.500    "},  {1.5, 0, "2        "},
                          {12345.678, 1, "12345.678"}, {123456.0, 1, nullptr}, {999999999.0, 0, "999999999"},
                          {1e9, 0, nullptr},           {0.25, 2, "0        "}};
    for (const Case& c : cases) {
        CChrArr field;
        const bool fits = COrhmet::QuantityField(c.quantity, c.format, field);
        EXPECT_EQ(fits, c.field != nullptr) << c.quantity << " format " << c.format;
        if (fits && c.field) {
            EXPECT_EQ(Text(field), c.field) << c.quantity;
        }
    }
}

// The frame is laid out as an 18-byte name, a rate letter, a 9-byte amount, a 9-byte quantity and
// a 3-byte percent field.
TEST(OrhmetFields, SaleLineData) {
    COrhmet orhmet;
    EXPECT_EQ(Text(orhmet.SaleLineData(Chr("Chleb"), 1, 12.5, 2, 0, 0.0)), "Chleb             A    12.502          0");
    // A percent of 12.57 appears as "125", so the percent is sent in tenths with the hundredths
    // dropped rather than rounded up to 126.
    EXPECT_EQ(Text(orhmet.SaleLineData(Chr("Ser"), 7, 3.0, 1.5, 1, 12.57)), "Ser               Z     3.001.500    125");
    // Each refused case names the error code it must leave in m_nError.
    struct Refused {
        int slot;
        double price;
        double percent;
        int error;
    };
    // Slots 0 and 8 fall outside 1 to 7. 1e7 is wider than the amount field. The percent must lie
    // from 0 up to just below 100.
    const Refused refused[] = {{0, 1.0, 0, ORHMET_BAD_VAT},
                               {8, 1.0, 0, ORHMET_BAD_VAT},
                               // The protocol has no code for a number wider than its field.
                               {1, 1e7, 0, FPRN_GENERIC_ERROR},
                               {1, 1.0, -0.1, FPRN_GENERIC_ERROR},
                               {1, 1.0, 100.0, FPRN_GENERIC_ERROR}};
    for (const Refused& r : refused) {
        // Resetting the code means each case sees only the error set by its own call.
        orhmet.m_nError = 0;
        EXPECT_TRUE(orhmet.SaleLineData(Chr("X"), r.slot, r.price, 1, 0, r.percent).IsEmpty()) << r.slot;
        EXPECT_EQ(orhmet.m_nError, r.error) << r.slot << " " << r.price << " " << r.percent;
    }
}

// Codes 1 and 103 have their own texts, and other positive codes here fall back to one generic
// text. A negative code is passed on to the link's error table.
TEST(OrhmetFields, ErrorTexts) {
    EXPECT_EQ(COrhmet::ErrorText(1), "Niepoprawny numer funkcji");
    for (int code : {10, 9999, 10000, 10001, 10003, 999999})
        EXPECT_EQ(COrhmet::ErrorText(code), std::string("Nieokreślony błąd"_w1250));
    EXPECT_EQ(COrhmet::ErrorText(103), std::string("Błąd w stawce podatkowej towaru"_w1250));
    EXPECT_EQ(COrhmet::ErrorText(-5), COstrelECR::GetErrorText(-5));
}

// ---- the line ----

class OrhmetLine : public ::testing::Test {
protected:
    // The progress callback is set first so that notices from Open are also routed to the
    // recorder. The printer must be served before Open talks to the line. Resetting the paused
    // time afterwards keeps Open's waits out of each test's totals.
    void SetUp() override {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
        link.Wire(orhmet);
        ASSERT_EQ(orhmet.Open(kCom), 1);
        clock.ResetPaused();
    }
    // Detaches the scripted printer from the peer before the fixture members are destroyed.
    void TearDown() override { peer.SetResponder(nullptr); }

    // Waits (at most 10 s of real time, yielding) until the link holds n bytes from the printer.
    bool InputReaches(std::size_t n) {
        // The deadline uses the real steady clock, not the test clock, so instant test steps
        // cannot cut it short.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (static_cast<std::size_t>(serial.GetInputCount(kCom)) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Members are built in declaration order, so the printer exists before the link serves it, and
    // the peer and serial references below bind to an already built link.
    ScriptedOrhmet printer;
    ScopedTestClock clock{TestClock::kRealSteps};
    LinkOnPty link{kCom};
    PtyPeer& peer = link.peer;
    COstrel& serial = link.serial;
    COrhmet orhmet;
    ProgressRecorder notices;
};

// The line must be 9600 baud, 8 data bits, no parity and 1 stop bit, with no hardware or software
// flow control. Attaching to the port that Open already opened succeeds.
TEST_F(OrhmetLine, OpenSetsTheLine) {
    const SerialSettings& s = serial.Settings();
    EXPECT_EQ(s.nBaud, 9600);
    EXPECT_EQ(s.nDataBits, 8);
    EXPECT_EQ(s.cParity, 'N');
    EXPECT_EQ(s.nStopBits, 1);
    EXPECT_EQ(s.nCtsHandshake, 0);
    EXPECT_EQ(s.nDtrMode, 0);
    EXPECT_EQ(s.nRtsMode, 0);
    EXPECT_EQ(s.nXonXoff, 0);
    EXPECT_EQ(orhmet.Attach(kCom), 1);
}

// Cases with result 0, such as report kind 10, the drawer and slot 8, must put no frame on the
// line. A sale or payment is a command frame followed by a data frame.
TEST_F(OrhmetLine, CommandsAndTheirFrames) {
    struct Case {
        const char* what;
        std::function<int(COrhmet&)> call;
        int result;
        std::vector<std::string> frames;
    };
    // The rates lambda captures this array by reference, so the array must outlive the case table.
    double rates[8];
    const Case cases[] = {
        {"open", [](COrhmet& o) { return o.OpenReceipt(); }, 1, {"P1"}},
        {"cancel", [](COrhmet& o) { return o.CancelReceipt(); }, 1, {"L4"}},
        {"daily", [](COrhmet& o) { return o.DailyReport(6); }, 1, {"Z1"}},
        {"other report", [](COrhmet& o) { return o.DailyReport(10); }, 0, {}},
        {"drawer", [](COrhmet& o) { return o.OpenDrawer(); }, 0, {}},
        {"sale",
         [](COrhmet& o) { return o.SaleLine(Chr("Chleb"), 1, 12.5, 2, Chr("szt"), 0, 0.0); },
         1,
         {"P2", "Chleb             A    12.502          0"}},
        {"payment", [](COrhmet& o) { return o.Payment('G', 50.0, 7.5); }, 1, {"P3", "G    50.00     7.50"}},
        {"finish", [](COrhmet& o) { return o.FinishLines(); }, 1, {"PA"}},
        {"rates", [&rates](COrhmet& o) { return o.ReadVatRates(rates); }, 1, {"D3"}},
        {"slot 8", [](COrhmet& o) { return o.SaleLine(Chr("X"), 8, 1.0, 1, Chr(""), 0, 0.0); }, 0, {}},
    };
    for (const Case& c : cases) {
        // Clearing the frame log per case makes the expected list hold only this case's frames
        // plus the trailing L4.
        printer.Clear();
        EXPECT_EQ(c.call(orhmet), c.result) << c.what;
        // A command after each shows that nothing was left over on the line.
        ASSERT_EQ(orhmet.CancelReceipt(), 1) << c.what;
        std::vector<std::string> expected = c.frames;
        expected.push_back("L4");
        EXPECT_EQ(printer.Frames(), expected) << c.what;
    }
}

// SaleLine pauses 100 ms before it sends anything.
TEST_F(OrhmetLine, SaleLineWaitsATenthFirst) {
    ASSERT_EQ(orhmet.SaleLine(Chr("Chleb"), 1, 1.0, 1, Chr(""), 0, 0.0), 1);
    EXPECT_EQ(clock.PausedMs(), 100u);
}

// Answers of 24 and 28 bytes are accepted, while 25 and 20 bytes are refused. Only the first four
// four-digit groups become rates (2200 gives 22.0), and a group "-100" reads as 0.0. Slots 5, 6
// and 8 always come back as -3.0 and slot 7 as -1.0, even when the answer is refused.
TEST_F(OrhmetLine, VatRates) {
    struct Case {
        std::string data;
        int result;
        double rates[8];
    };
    const Case cases[] = {
        {kRates24, 1, {23.0, 8.0, 5.0, 0.0, -3.0, -3.0, -1.0, -3.0}},
        {"2200070003000000000000001234", 1, {22.0, 7.0, 3.0, 0.0, -3.0, -3.0, -1.0, -3.0}},
        {"-100080005000000000000000", 0, {-3.0, -3.0, -3.0, -3.0, -3.0, -3.0, -1.0, -3.0}},  // 25 bytes
        {"23000800050000000000", 0, {-3.0, -3.0, -3.0, -3.0, -3.0, -3.0, -1.0, -3.0}},
        {"-10008000500000000000000", 1, {0.0, 8.0, 5.0, 0.0, -3.0, -3.0, -1.0, -3.0}},
    };
    for (const Case& c : cases) {
        printer.SetRates(c.data);
        // Slots are pre-filled with 9 to show that every slot is written, including on failure.
        double rates[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(orhmet.ReadVatRates(rates), c.result) << c.data;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(rates[i], c.rates[i]) << c.data << " slot " << i + 1;
        if (c.result == 0) {
            EXPECT_NE(orhmet.m_nError, 0) << c.data;
        }
    }
}

// What the printer sends where "I1" is due, and how the command ends.
TEST_F(OrhmetLine, Acknowledgements) {
    struct Case {
        const char* what;
        std::string raw;
        int result;
        int error;
        bool refusalNotice;
    };
    const Case cases[] = {
        {"plain", Frame("I1") + Frame("D1"), 1, 0, false},
        {"stray bytes first", "xy\x7f" + Frame("I1") + Frame("D1"), 1, 0, false},
        {"tail of a lost frame", "1\x03" + Frame("I1") + Frame("D1"), 1, 0, false},
        {"refused", Frame("E1"), 0, ORHMET_REFUSED, true},
        {"refused in D1", Frame("I1") + Frame("E3"), 0, ORHMET_REFUSED, true},
    };
    for (const Case& c : cases) {
        // The scripted printer answers L4 with these raw bytes instead of its usual reply.
        printer.Acknowledge("L4", c.raw);
        notices.Clear();
        clock.ResetPaused();
        EXPECT_EQ(orhmet.CancelReceipt(), c.result) << c.what;
        EXPECT_EQ(orhmet.m_nError, c.error) << c.what;
        if (c.refusalNotice) {
            EXPECT_EQ(notices.Notices(),
                      (std::vector<Notice>{{1, std::string("Nieokreślony błąd"_w1250), 0, ORHMET_REFUSED, {}}}))
                << c.what;
            EXPECT_EQ(clock.PausedMs(), 2000u) << c.what;
        } else {
            EXPECT_TRUE(notices.Notices().empty()) << c.what;
        }
    }
}

// Answers after which the reader runs into time-outs: the steps pass at once.
TEST_F(OrhmetLine, ReaderGivesUpAfterThreeTries) {
    // minSleptMs is the least test-clock time the failed read must have slept. Silence costs at
    // least 15000 ms, and a bad but non-empty answer at least 10000 ms.
    struct Case {
        const char* what;
        std::string raw;
        int error;
        std::uint64_t minSleptMs;
    };
    const Case cases[] = {
        {"silence", "", LINK_TIMEOUT, 15000},
        {"short frame", Frame("I"), LINK_TIMEOUT, 10000},
        {"chatter", std::string(300, 'x'), LINK_TIMEOUT, 10000},
        {"frame too long", Frame("I1I1I1"), LINK_INPUT_OVERFLOW, 0},
    };
    for (const Case& c : cases) {
        printer.Acknowledge("L4", "");
        // Instant steps let the reader's time-outs elapse on the test clock without real waiting.
        clock.SetInstantSteps(true);
        if (!c.raw.empty()) {
            // The answer is on the line before the reader starts, so that its steps can pass at once.
            peer.Send(c.raw);
            ASSERT_TRUE(InputReaches(c.raw.size())) << c.what;
        }
        // Only the sleeps of this read are measured, against the 18000 ms ceiling below.
        const std::uint64_t before = clock.SleptMs();
        EXPECT_EQ(orhmet.ReadFrame(2).IsEmpty(), true) << c.what;
        EXPECT_EQ(orhmet.m_nError, c.error) << c.what;
        EXPECT_GE(clock.SleptMs() - before, c.minSleptMs) << c.what;
        EXPECT_LE(clock.SleptMs() - before, 18000u) << c.what;
        // Restores real steps so that later cases and the line sends behave normally.
        clock.SetInstantSteps(false);
    }
}

// A break on the serial object must end a silent read with LINK_USER_BREAK in well under a second
// of test-clock sleep.
TEST_F(OrhmetLine, BreakEndsTheReadingAtOnce) {
    printer.Acknowledge("L4", "");
    clock.SetInstantSteps(true);
    serial.Break();
    EXPECT_EQ(orhmet.CancelReceipt(), 0);
    EXPECT_EQ(orhmet.m_nError, LINK_USER_BREAK);
    EXPECT_LT(clock.SleptMs(), 1000u);
    // Clears the break flag on the serial object.
    serial.ResetBreak();
}

// ---- the driver ----

class OrhmetDriver : public OrhmetLine {
protected:
    // Replaces the base SetUp entirely, so the inherited COrhmet member is never wired or opened.
    // The driver is attached to the serial object and opened on kCom with config 210.
    void SetUp() override {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
        driver.AttachSerial(&serial);
        config = Config(210, kCom);
        ASSERT_EQ(driver.Open(kCom, &config), 1);
        clock.ResetPaused();
    }
    // The driver is closed before the base detaches the printer from the peer.
    void TearDown() override {
        driver.Close(kCom);
        OrhmetLine::TearDown();
    }
    // The vector is taken by value and its storage stays valid for the whole call. The header is
    // zero-filled.
    int OpenBill(std::vector<FPrnItem> lines) {
        FPrnBillHeader header{};
        return driver.OpenBill(kCom, lines.data(), static_cast<int>(lines.size()), &header);
    }
    std::vector<int> Codes() const { return notices.Codes(); }

    COH_FPRN driver;
    FPrnConfig config{};
};

// The frame for Sale("Chleb", 23.0, 3.5) once the rates are read. 23.0 sits in slot 1, giving
// letter A, with quantity 1 and percent 0.
const std::string kChleb = "Chleb             A     3.501          0";

// OpenBill reads the rates with D3, opens with P1, and sends P2 plus a data frame per sale line,
// then PA. The packaging line sends no frame but still counts for progress. The discount line goes
// out at dDiscPrice 9.00 under Z, because rate -1.0 is slot 7. Progress is the share of the three
// lines done, truncated: 1 of 3 gives 33 and 2 of 3 gives 66.
TEST_F(OrhmetDriver, WholeReceipt) {
    FPrnItem discounted = Sale("Ser", -1.0, 10.0, 1.5);
    discounted.dDiscPrice = 9.0;
    discounted.nQtyFormat = 1;
    discounted.nKind = 2;  // a discount line goes as a plain sale after discount
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.5), Packaging("Butelka", 0.5), discounted}), 1);
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{"D3", "P1", "P2", kChleb, "P2",
                                                          "Ser               Z     9.001.500      0", "PA"}));
    std::vector<Notice> percents;
    for (const Notice& n : notices.Notices())
        if (n.code == FPRN_PROGRESS_PERCENT) percents.push_back(n);
    EXPECT_EQ(percents,
              (std::vector<Notice>{{5, "Chleb", 33, 0, {}}, {5, "Butelka", 66, 0, {}}, {5, "Ser", 100, 0, {}}}));

    printer.Clear();
    FPrnBillTotals totals{};
    totals.dAmount[1] = 17.0;
    FPrnBillFooter footer{};
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    // A payment of dAmount[1] only goes out under letter G with zero change.
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{"P3", "G    17.00     0.00"}));
}

// As the cases show, dAmount[2] with dAmount[8] gives "G 50.00 7.50". dAmount[3] alone gives K. A
// nonzero dAmount[4] gives C even when dAmount[3] is set. When none of slots 2 to 4 is set, the
// letter is G, dAmount[1] is the amount, and dAmount[8] is not sent.
TEST_F(OrhmetDriver, PaymentLetters) {
    struct Case {
        double amount[10];
        const char* data;
    };
    const Case cases[] = {
        {{0, 40.0, 50.0, 0, 0, 0, 0, 0, 7.5, 0}, "G    50.00     7.50"},
        {{0, 20.0, 0, 20.0, 0, 0, 0, 0, 0, 0}, "K    20.00     0.00"},
        {{0, 20.0, 0, 5.0, 20.0, 0, 0, 0, 0, 0}, "C    20.00     0.00"},
        {{0, 20.0, 0, 0, 0, 0, 0, 0, 3.0, 0}, "G    20.00     0.00"},
    };
    for (const Case& c : cases) {
        FPrnBillTotals totals{};
        std::copy(std::begin(c.amount), std::end(c.amount), totals.dAmount);
        printer.Clear();
        FPrnBillFooter footer{};
        EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 1) << c.data;
        EXPECT_EQ(printer.Frames(), (std::vector<std::string>{"P3", c.data}));
    }
}

// A failure inside a receipt: notice 6 with the code, 2.0 s, then "L4".
TEST_F(OrhmetDriver, FailuresInsideAReceipt) {
    struct Case {
        const char* what;
        std::vector<FPrnItem> lines;
        const char* refuse;  // the command the printer refuses with "E1", or none
        int error;
        std::vector<std::string> frames;
        std::vector<int> codes;
        std::uint64_t pausedMs;
    };
    // pausedMs adds the 100 ms before a P2 line, 2000 ms for a refusal notice with code 1, and
    // 2000 ms for the final notice 6. So a refused P2 gives 4100 ms and a refused P1 gives 4000
    // ms. A receipt of packaging lines alone fails after P1 with the generic error, because no P2
    // is ever sent. Rate 7.0 is not in the printer's table, so it gives ORHMET_BAD_VAT.
    const Case cases[] = {
        {"E1 on a line", {Sale("Chleb", 23.0, 3.5)}, "P2", ORHMET_REFUSED, {"D3", "P1", "P2", "L4"}, {5, 1, 6}, 4100},
        {"E1 on the opening", {Sale("Chleb", 23.0, 3.5)}, "P1", ORHMET_REFUSED, {"D3", "P1", "L4"}, {1, 6}, 4000},
        {"E1 on the end of lines",
         {Sale("Chleb", 23.0, 3.5)},
         "PA",
         ORHMET_REFUSED,
         {"D3", "P1", "P2", kChleb, "PA", "L4"},
         {5, 1, 6},
         4100},
        {"packaging only",
         {Packaging("Butelka", 0.5), Packaging("Skrzynka", 5.0)},
         nullptr,
         FPRN_GENERIC_ERROR,
         {"D3", "P1", "L4"},
         {5, 5, 6},
         2000},
        {"rate not found", {Sale("Chleb", 7.0, 3.5)}, nullptr, ORHMET_BAD_VAT, {"D3", "P1", "L4"}, {5, 6}, 2000},
        {"price wider than its field",
         {Sale("Drogie", 23.0, 10000000.0)},
         nullptr,
         FPRN_GENERIC_ERROR,
         {"D3", "P1", "L4"},
         {5, 6},
         2000},
    };
    for (const Case& c : cases) {
        printer.Clear();
        notices.Clear();
        clock.ResetPaused();
        // The refusal is scripted for this case only and then forgotten, so that the next case's
        // commands are answered normally.
        if (c.refuse) printer.Acknowledge(c.refuse, Frame("E1"));
        EXPECT_EQ(OpenBill(c.lines), 0) << c.what;
        if (c.refuse) printer.Forget(c.refuse);
        EXPECT_EQ(driver.m_nError, c.error) << c.what;
        // The driver's error text must be COrhmet's text for the same code.
        EXPECT_EQ(driver.m_strError, COrhmet::ErrorText(c.error)) << c.what;
        EXPECT_EQ(printer.Frames(), c.frames) << c.what;
        EXPECT_EQ(Codes(), c.codes) << c.what;
        const std::vector<Notice> all = notices.Notices();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), (Notice{6, COrhmet::ErrorText(c.error), 0, c.error, {}})) << c.what;
        EXPECT_EQ(clock.PausedMs(), c.pausedMs) << c.what;
    }
}

TEST_F(OrhmetDriver, EndBillRefusedCancels) {
    struct Case {
        const char* what;
        double amount;
        bool printerRefuses;
        int error;
        std::vector<std::string> frames;
        std::vector<int> codes;
    };
    // In both cases the receipt is cancelled with L4. When the amount does not fit, P3 is never
    // sent and only notice 6 is raised.
    const Case cases[] = {
        {"the printer refuses", 5.0, true, ORHMET_REFUSED, {"P3", "L4"}, {1, 6}},
        // Nothing is sent, and the protocol has no code for it.
        {"amount wider than its field", 1e9, false, FPRN_GENERIC_ERROR, {"L4"}, {6}},
    };
    for (const Case& c : cases) {
        printer.Clear();
        notices.Clear();
        if (c.printerRefuses) printer.Acknowledge("P3", Frame("E1"));
        FPrnBillTotals totals{};
        totals.dAmount[1] = c.amount;
        FPrnBillFooter footer{};
        EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 0) << c.what;
        if (c.printerRefuses) printer.Forget("P3");
        EXPECT_EQ(driver.m_nError, c.error) << c.what;
        EXPECT_EQ(printer.Frames(), c.frames) << c.what;
        EXPECT_EQ(Codes(), c.codes) << c.what;
    }
}

// A packaging line through PrintItem is accepted without any frame. A sale line is refused with
// code 1, then L4, notice 6 and a 2000 ms pause.
TEST_F(OrhmetDriver, PrintItemAfterTheListIsRefused) {
    FPrnItem packaging = Packaging("Butelka", 0.5);
    EXPECT_EQ(driver.PrintItem(kCom, &packaging), 1);
    EXPECT_TRUE(printer.Frames().empty());

    FPrnItem line = Sale("Chleb", 23.0, 3.5);
    EXPECT_EQ(driver.PrintItem(kCom, &line), 0);
    EXPECT_EQ(driver.m_nError, 1);
    EXPECT_EQ(driver.m_strError, "Niepoprawny numer funkcji");
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{"L4"}));
    EXPECT_EQ(notices.Notices(), (std::vector<Notice>{{6, "Niepoprawny numer funkcji", 0, 1, {}}}));
    EXPECT_EQ(clock.PausedMs(), 2000u);
}

// ReadStatus and ReadVAT both fill the rates from the printer's table, and both raise notices 9
// then 4. The 77 placed in the status record shows that ReadStatus leaves it untouched.
TEST_F(OrhmetDriver, RatesForStatusAndVat) {
    for (bool status : {true, false}) {
        notices.Clear();
        FPrnVatRates rates{};
        FPrnStatus st{};
        st.nStatus1 = 77;
        const int result = status ? driver.ReadStatus(kCom, &st, &rates) : driver.ReadVAT(kCom, &rates);
        EXPECT_EQ(result, 1);
        const double expected[8] = {23.0, 8.0, 5.0, 0.0, -3.0, -3.0, -1.0, -3.0};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(rates.dRate[i], expected[i]) << i;
        EXPECT_EQ(st.nStatus1, 77);  // the status record is not written
        EXPECT_EQ(Codes(), (std::vector<int>{9, 4}));
    }
}

TEST_F(OrhmetDriver, CheckPlu) {
    // Each entry starts with slot 9, so an entry the check never reaches keeps it. In the scripted
    // table 23.0 is slot 1, 5.0 is slot 3, and 7.0 is absent.
    FPrnPlu entries[] = {Plu("Chleb", 23.0, 9), Plu("Mleko", 5.0, 9), Plu("Ser", 7.0, 9), Plu("Woda", 8.0, 9)};
    EXPECT_EQ(driver.CheckPLU(kCom, entries, 2), 1);
    EXPECT_EQ(driver.m_nError, 0);
    EXPECT_EQ(entries[0].nSlot, 1);
    EXPECT_EQ(entries[1].nSlot, 3);

    EXPECT_EQ(driver.CheckPLU(kCom, entries, 4), 0);
    EXPECT_EQ(driver.m_nError, ORHMET_BAD_VAT);
    EXPECT_EQ(entries[2].nSlot, 0);
    EXPECT_EQ(entries[3].nSlot, 9);  // the check stops at the first rate not found
}

TEST_F(OrhmetDriver, OperationsWithoutALineCommand) {
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        std::vector<std::string> frames;
    };
    const FPrnNoFiscRequest cashIn = NoFisc(FPRN_NOFISC_CASH_IN, 10.0);
    const FPrnNoFiscRequest cashOut = NoFisc(FPRN_NOFISC_CASH_OUT, 10.0);
    std::vector<Case> cases = {
        {"daily report",
         [&] {
             auto r = Report(0);
             return driver.Report(kCom, &r);
         },
         1,
         {"Z1"}},
        {"cancel", [&] { return driver.CancelBill(kCom); }, 1, {"L4"}},
        {"todo 4", [&] { return driver.ToDo(kCom, 4); }, 1, {"L4"}},
        {"todo 10", [&] { return driver.ToDo(kCom, 10); }, 0, {}},
        {"todo 1", [&] { return driver.ToDo(kCom, 1); }, 0, {}},
        {"cash in", [&] { return driver.PrintNoFisc(kCom, &cashIn); }, 0, {}},
        {"cash out", [&] { return driver.PrintNoFisc(kCom, &cashOut); }, 0, {}},
        {"drawer", [&] { return driver.OpenDrawer(kCom); }, 0, {}},
        {"pgm", [&] { return driver.Pgm(kCom, 1, nullptr); }, 0, {}},
    };
    // Report kinds 1 to 7 are all expected to be refused without a frame.
    for (int kind = 1; kind <= 7; ++kind)
        cases.push_back({"report",
                         [&, kind] {
                             auto r = Report(kind);
                             return driver.Report(kCom, &r);
                         },
                         0,
                         {}});
    for (const Case& c : cases) {
        printer.Clear();
        // Zeroing the code first proves that a refused operation leaves it at 0 rather than
        // keeping an older code.
        driver.m_nError = 0;
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(printer.Frames(), c.frames) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(driver.m_nError, 0) << c.what;  // the job reads 999999
        }
    }
}

}  // namespace

// ---- the driver against the simulated printer, which checks every field it is sent ----

namespace {

class OrhmetOnSimulator : public ::testing::Test {
protected:
    // The simulator checks every field it is sent, unlike the scripted printer, and the driver
    // here is opened with config 212.
    void SetUp() override {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
        driver.AttachSerial(&serial);
        config = Config(212, kCom);
        ASSERT_EQ(driver.Open(kCom, &config), 1);
    }
    void TearDown() override {
        driver.Close(kCom);
        link.peer.SetResponder(nullptr);
    }

    sim::OrhmetSimulator printer;  // outlives the peer's use of it
    ScopedInstantPauses pauses;
    LinkOnPty link{kCom};
    COstrel& serial = link.serial;
    COH_FPRN driver;
    ProgressRecorder notices;
    FPrnConfig config{};
};

// The packaging line prints no line, so three lines remain. Their totals in grosze are 100.00 →
// 10000, 19.99 × 0.255 = 5.097 → 510 and 1.5 × 4 → 600, summing to 11110, which dAmount[3] pays
// under K. The quantity 0.255 in format 1 arrives as 255. Rates 5.0 and -1.0 map to C and Z.
TEST_F(OrhmetOnSimulator, ReceiptAsThePrinterReadsIt) {
    FPrnItem advance = Sale("Zaliczka w stawce A", 23.0, 100.0);
    FPrnItem bulk = Sale("\xA3os\xB9\x9C", 5.0, 19.99, 0.255);  // Windows-1250 "Łosąś"
    bulk.nQtyFormat = 1;
    std::vector<FPrnItem> lines = {advance, Packaging("Butelka", 0.5), bulk, Sale("Woda", -1.0, 1.5, 4)};
    FPrnBillHeader header{};
    ASSERT_EQ(driver.OpenBill(kCom, lines.data(), static_cast<int>(lines.size()), &header), 1);
    FPrnBillTotals totals{};
    totals.dAmount[1] = 111.10;
    totals.dAmount[3] = 111.10;
    FPrnBillFooter footer{};
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);

    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    const sim::OrhmetReceipt receipt = printer.LastReceipt();
    ASSERT_EQ(receipt.lines.size(), 3u);
    // Converts the Mazovia bytes the printer received back to UTF-8, to check the abbreviation and
    // the Polish letters.
    EXPECT_EQ(sim::orhmet::MazoviaToUtf8(receipt.lines[0].name), "Zal. w st. A      ");
    EXPECT_EQ(sim::orhmet::MazoviaToUtf8(receipt.lines[1].name), "Łosąś             ");
    EXPECT_EQ(receipt.lines[1].rate, 'C');
    EXPECT_EQ(receipt.lines[1].quantity, 255);
    EXPECT_EQ(receipt.lines[2].rate, 'Z');
    EXPECT_EQ(receipt.total, 10000 + 510 + 600);
    EXPECT_EQ(receipt.paymentForm, 'K');
    EXPECT_EQ(receipt.paid, 11110);
}

// The simulator's rate answers of 24 and 28 bytes are accepted. Lengths of 25, 20 and 0 bytes fail
// with an error code set.
TEST_F(OrhmetOnSimulator, RateAnswerLengths) {
    struct Case {
        std::size_t length;
        int result;
    };
    for (const Case& c : {Case{24, 1}, Case{28, 1}, Case{25, 0}, Case{20, 0}, Case{0, 0}}) {
        printer.SetVatAnswerLength(c.length);
        FPrnVatRates rates{};
        // Cleared so that a failed read must set its own code.
        driver.m_nError = 0;
        EXPECT_EQ(driver.ReadVAT(kCom, &rates), c.result) << c.length;
        if (c.result == 1) {
            EXPECT_EQ(std::vector<double>(rates.dRate, rates.dRate + 8),
                      (std::vector<double>{23, 8, 5, 0, -3.0, -3.0, -1.0, -3.0}));
        } else {
            EXPECT_NE(driver.m_nError, 0) << c.length;
        }
    }
}

// After a refused P3, EndBill fails with ORHMET_REFUSED. The simulator then counts one cancelled
// receipt, and L4 is the last command it received.
TEST_F(OrhmetOnSimulator, RefusedPaymentCancelsTheReceipt) {
    FPrnItem line = Sale("Chleb", 8.0, 4.0);
    FPrnBillHeader header{};
    ASSERT_EQ(driver.OpenBill(kCom, &line, 1, &header), 1);
    printer.Refuse("P3", sim::OrhmetStage::Done);
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 4.0;
    FPrnBillFooter footer{};
    EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 0);
    EXPECT_EQ(driver.m_nError, ORHMET_REFUSED);
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_EQ(printer.Commands().back(), "L4");
}

}  // namespace
