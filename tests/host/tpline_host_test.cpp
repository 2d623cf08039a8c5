// The TP-Line printers (types 205 and 217) driven as an ERP drives them: libnorrat loaded with dlopen,
// only its exports called, each job polled with FPrnIsDone and read back with FPrnError and
// FPrnErrMsg. The printer is the simulator on a pseudo-terminal of its own. The library is the test
// build whose pauses run a hundred times faster (tests/host/fast_pauses.cpp); the paths that wait out
// whole time-outs, and the pauses themselves, are covered by tests/printers/tpline_test.cpp.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/tpline/tpline_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/norrat_exports.h"
#include "tests/support/progress_recorder.h"

namespace {

using fprn_test::NoFisc;
using fprn_test::Packaging;
using fprn_test::Plu;
using fprn_test::Report;
using fprn_test::Sale;
using fprn_test::SetText;
using sim::TpLineFault;
using sim::TpLineReceipt;

// Port number used both in the config and in the FPRN_COM variable pointed at the simulator's
// terminal.
constexpr int kCom = 14;

FPrnStatus g_status;
FPrnVatRates g_rates;
// Copies the structures so the assertions can read them after the job has ended.
void DL_CDECL OnStatus(FPrnStatus* status, FPrnVatRates* rates) {
    g_status = *status;
    g_rates = *rates;
}
void DL_CDECL OnVat(FPrnVatRates* rates) { g_rates = *rates; }

// Turns the simulator's command log into a string so it can be compared with literals such as
// "XY0\x13".
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Parameterised by printer type; GetParam supplies it to config.
class TpLineHost : public ::testing::TestWithParam<int> {
protected:
    // Unlike SparkHost, the ASSERTs here end the test when the library or the terminal is missing.
    // The terminal path is read only after StartOnPty, and FPrnCreate comes after the variable is
    // set.
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(printer.StartOnPty(error)) << error;
        setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), printer.PtyPath().c_str(), 1);
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
        // Cleared so that only this test's jobs fill them.
        g_status = FPrnStatus{};
        g_rates = FPrnVatRates{};
    }
    ~TpLineHost() override {
        // The library is closed before the simulator stops serving.
        if (handle) dlclose(handle);
        printer.StopServing();
    }

    // Waits for the job the export started and returns FPrnError; -1000 when it did not start.
    int Finish(int begun) {
        // -1000 is none of the results the tests expect, so an export that did not start fails
        // every comparison.
        if (begun != 1) return -1000;
        // Once the bound has passed, each pass records a failure and requests a break; the loop
        // ends only when FPrnIsDone reports the job over.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return api.FPrnError();
    }
    std::string Describe() const {
        std::string out;
        for (const auto& f : printer.Frames()) out += sim::DescribeFrame(f) + "\n";
        return out;
    }
    // The command bytes the printer received since the last call.
    std::string Commands() {
        // The log is cumulative, and m_seen marks how much was already returned, so a call whose
        // result is thrown away just moves the mark past earlier jobs. std::min keeps substr in
        // range if the log is shorter than the mark.
        const std::string all = Text(printer.Commands());
        std::string fresh = all.substr(std::min(m_seen, all.size()));
        m_seen = all.size();
        return fresh;
    }

    int Open(std::vector<FPrnItem> lines) {
        FPrnBillHeader header{};
        return Finish(api.FPrnOpenBill(&config, lines.data(), static_cast<int>(lines.size()), &header));
    }
    int Item(const FPrnItem& item) { return Finish(api.FPrnPrintItem(&config, &item)); }
    int End(const FPrnBillTotals& totals) {
        FPrnBillFooter footer{};
        return Finish(api.FPrnEndBill(&config, &totals, &footer));
    }
    // TP-Line layout: the total goes in dAmount[0], cash in [2], form 3 in [3] and form 4 in [4].
    // form4 is the third parameter, so Totals(10, 6, 4) means cash 6 and 4 in form 4.
    static FPrnBillTotals Totals(double total, double cash, double form4 = 0, double form3 = 0) {
        FPrnBillTotals totals{};
        totals.dAmount[0] = total;
        totals.dAmount[2] = cash;
        totals.dAmount[3] = form3;
        totals.dAmount[4] = form4;
        return totals;
    }
    // Sale plus a kind and a discount. In these tests kind 2 with 10.0 reads back as 10 % off
    // (1000), kind 1 with 0.50 as 0.50 off (50), kind 4 with 50.0 as a percent markup, and kind 5
    // voids the earlier matching line.
    static FPrnItem Line(const char* name, double rate, double price, int kind, double discount = 0,
                         double quantity = 1) {
        FPrnItem item = Sale(name, rate, price, quantity);
        item.nKind = kind;
        item.dDiscount = discount;
        return item;
    }
    std::vector<int> Codes() const { return progress.Codes(); }

    sim::TpLineSimulator printer;
    void* handle = dlopen(NORRAT_FAST_SO, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    ProgressRecorder progress;
    const FPrnConfig config = fprn_test::Config(GetParam(), kCom, {}, &ProgressRecorder::Callback);
    // Read position in the command log; only Commands() moves it.
    std::size_t m_seen = 0;
};

// ---- receipts ----

TEST_P(TpLineHost, ReceiptWithDiscountsVoidsPackagingAndTwoPayments) {
    // The kind-5 Mleko adds no line. It voids the discounted Mleko, which stays as lines[1] marked
    // voided, and the packaging gives no line, so lines[2] is the Ser from Item.
    ASSERT_EQ(Open({Sale("Chleb \xBF\xF3\xB3ty", 23.0, 4.50, 2), Line("Mleko", 8.0, 3.00, 2, 10.0),
                    Packaging("Butelka", 0.50), Line("Mleko", 8.0, 3.00, 5)}),
              0)
        << Describe();
    EXPECT_EQ(Commands(), "XY01127");
    // Ser at 12.00 for a quantity of 0.25 (250), less 0.50 (adjustBy 50).
    ASSERT_EQ(Item(Line("Ser", 5.0, 12.00, 1, 0.50, 0.25)), 0) << Describe();
    ASSERT_EQ(Item(Packaging("Zwrot", 0.50, 11)), 0);
    EXPECT_EQ(Commands(), "13");
    // 11.50 = 2 × 4.50 + 0.25 × 12.00 − 0.50, with the voided Mleko adding nothing. Cash of 10.00
    // plus 1.50 in form 4 cover it.
    ASSERT_EQ(End(Totals(11.50, 10.00, 1.50)), 0) << Describe();
    EXPECT_EQ(Commands(), "\x06\x07");  // the payments cover the total: no '6'

    for (const auto& f : printer.Frames()) EXPECT_TRUE(f.accepted) << Describe();
    const TpLineReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, TpLineReceipt::End::Closed);
    EXPECT_TRUE(r.closedByPayment);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].name, sim::tpline::Utf8ToMazovia("Chleb żółty"));
    EXPECT_EQ(r.lines[0].quantity, 2000);
    EXPECT_EQ(r.lines[0].price, 450);
    EXPECT_EQ(r.lines[0].slot, 1);
    EXPECT_EQ(r.lines[1].adjust, sim::TpLineSaleLine::Adjust::PercentOff);
    EXPECT_EQ(r.lines[1].adjustBy, 1000);
    EXPECT_TRUE(r.lines[1].voided);
    EXPECT_EQ(r.lines[2].slot, 3);
    EXPECT_EQ(r.lines[2].quantity, 250);
    EXPECT_EQ(r.lines[2].adjust, sim::TpLineSaleLine::Adjust::Amount);
    EXPECT_EQ(r.lines[2].adjustBy, 50);
    EXPECT_EQ(r.total, 1150);
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[0].amount, 1000);
    EXPECT_EQ(r.payments[1].command, 0x07);
    // When no text is given, the second payment carries text1 of 16 spaces.
    EXPECT_EQ(r.payments[1].text1, std::string(16, ' '));
}

TEST_P(TpLineHost, WholeReceiptInOneJob) {
    // 7.00 = 4.00 + 2.00 with a 50 % markup, paid in cash to the cent.
    std::vector<FPrnItem> lines = {Sale("Chleb", 23.0, 4.00), Line("Mleko", 8.0, 2.00, 4, 50.0)};
    FPrnBillHeader header{};
    const FPrnBillTotals totals = Totals(7.00, 7.00);
    FPrnBillFooter footer{};
    ASSERT_EQ(Finish(api.FPrnPrintBill(&config, lines.data(), 2, &header, &totals, &footer)), 0) << Describe();
    EXPECT_EQ(Commands(), "XY0114\x06");
    const TpLineReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, TpLineReceipt::End::Closed);
    EXPECT_EQ(r.total, 700);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1].adjust, sim::TpLineSaleLine::Adjust::PercentOn);
}

TEST_P(TpLineHost, EndBillCases) {
    // Each case ends a receipt of 10.00. Cash alone or with form 4 goes as \x06 and \x07, and form
    // 3 as \x08. '6' closes the receipt only when the payments fall short of the total or all
    // amounts are zero. Payment kinds 3 and 5 fail with 999999 and abandon the receipt with \x13.
    struct Case {
        const char* what;
        FPrnBillTotals totals;
        int kind;
        int error;
        std::string commands;
        TpLineReceipt::End end;
    } cases[] = {
        {"cash and form 4 cover", Totals(10, 6, 4), 0, 0, "\x06\x07", TpLineReceipt::End::Closed},
        {"form 3 covers", Totals(10, 0, 0, 10), 0, 0, "\x08", TpLineReceipt::End::Closed},
        {"cash short", Totals(10, 5), 0, 0,
         "\x06"
         "6",
         TpLineReceipt::End::Closed},
        {"all zero", Totals(0, 0), 0, 0, "6", TpLineReceipt::End::Closed},
        // Amounts a hair apart in binary are the same hundredths on the printer: the cash that the
        // printer counts as covering the total is taken as covering it here too.
        {"cash of a total a hair above", Totals(std::nextafter(10.0, 11.0), 10), 0, 0, "\x06",
         TpLineReceipt::End::Closed},
        {"cash a hair below the total", Totals(10, std::nextafter(10.0, 9.0)), 0, 0, "\x06",
         TpLineReceipt::End::Closed},
        {"cash covering, form 4 not sent", Totals(std::nextafter(10.0, 11.0), 10, 4), 0, 0, "\x06",
         TpLineReceipt::End::Closed},
        {"cash and form 4 a hair short", Totals(std::nextafter(10.0, 11.0), 6, 4), 0, 0, "\x06\x07",
         TpLineReceipt::End::Closed},
        {"percent off the whole", Totals(9, 9), 2, 0, "52\x06", TpLineReceipt::End::Closed},
        {"kind 3", Totals(10, 10), 3, 999999, "5\x13", TpLineReceipt::End::Abandoned},
        {"kind 5", Totals(10, 10), 5, 999999, "5\x13", TpLineReceipt::End::Abandoned},
    };
    // Not const, because each case's totals are changed before use.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
        // Moves the log mark past Open's frames so that only End's frames are compared.
        Commands();
        progress.Clear();
        // Payment kind 2 with a total of 9.00 is sent as '5' and '2' before the cash \x06;
        // dAmount[9] is set to the receipt's 10.0 in every case.
        c.totals.nPaymentKind = c.kind;
        c.totals.dAmount[9] = 10.0;
        EXPECT_EQ(End(c.totals), c.error) << Describe();
        EXPECT_EQ(Commands(), c.commands);
        EXPECT_EQ(printer.LastReceipt().end, c.end);
        EXPECT_FALSE(printer.ReceiptOpen());
        if (c.error != 0) {
            EXPECT_STREQ(api.FPrnErrMsg(), "Nieokre\x9Clony b\xB3\xB9\x64");
        }
        const std::vector<int> codes = Codes();
        // A failed end gives exactly one device-error notice; a successful end gives none.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), FPRN_PROGRESS_DEVICE_ERROR), c.error ? 1 : 0);
    }
}

TEST_P(TpLineHost, LinesThatAbandonTheReceipt) {
    // Cases whose traffic ends "XY0\x13" fail before the sale line '1' is sent. Those ending
    // "XY01\x13" send the line and then fail. A rate without a slot gives 103; the others give
    // 999999.
    struct Case {
        const char* what;
        FPrnItem line;
        int error;
        std::string commands;
    } cases[] = {
        {"a rate without a slot", Sale("Chleb", 7.0, 1.00), 103, "XY0\x13"},
        {"a markup amount", Line("Chleb", 23.0, 1.00, 3, 0.10), 999999, "XY01\x13"},
        {"a discount of 100 %", Line("Chleb", 23.0, 1.00, 2, 100.0), 999999, "XY01\x13"},
        {"a negative price", Sale("Chleb", 23.0, -1.00), 999999, "XY0\x13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Open({c.line}), c.error) << Describe();
        EXPECT_EQ(Commands(), c.commands);
        EXPECT_EQ(printer.LastReceipt().end, TpLineReceipt::End::Abandoned);
    }
}

TEST_P(TpLineHost, PrintItemFailures) {
    // A refused line abandons the receipt.
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
    // Refusing '1' makes the next sale line fail; the refusal is lifted at once so the second Open
    // can send its line.
    printer.Refuse('1');
    EXPECT_EQ(Item(Sale("Woda", 8.0, 1.50)), 999999);
    printer.Unrefuse('1');
    EXPECT_EQ(printer.LastReceipt().end, TpLineReceipt::End::Abandoned) << Describe();

    // A packaging line of no packaging kind fails without a frame; the receipt stays for a cancel.
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
    Commands();
    // A third argument of 0 gives a packaging kind the library rejects without sending anything.
    EXPECT_EQ(Item(Packaging("Butelka", 0.50, 0)), 999999);
    EXPECT_EQ(Commands(), "");
    EXPECT_TRUE(printer.ReceiptOpen());
    // The receipt left open is cancelled with '8'.
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0) << Describe();
    EXPECT_EQ(Commands(), "8");
    EXPECT_EQ(printer.LastReceipt().end, TpLineReceipt::End::Cancelled);
}

TEST_P(TpLineHost, DamagedAnswersReachTheHost) {
    // A wrong check on every 'X' reply: the query is sent three times, then the job ends with
    // 9999.
    printer.AddFault('X', TpLineFault{.kind = TpLineFault::Kind::WrongCheck, .times = 0});
    EXPECT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 9999);
    EXPECT_EQ(Commands(), "XXX");
    printer.ClearFaults();
    // A refusal is not retried: one 'X' and 999999. The fault lasts one time, so the next read
    // succeeds.
    printer.AddFault('X', TpLineFault{.kind = TpLineFault::Kind::Refuse, .times = 1});
    EXPECT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 999999);
    EXPECT_EQ(Commands(), "X");
    EXPECT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0) << Describe();
}

// One acknowledgement comes back with a wrong check byte (or echo), the command itself carried out. A
// sale line, a payment, the close, a report or cash in is not sent again (the printer would do it
// twice): the job fails with the checksum error (the generic failure for the echo) and the printer
// holds the command once. The rates and the drawer are asked again and succeed.
TEST_P(TpLineHost, ADamagedAcknowledgementIsNeverAnsweredWithASecondFiscalFrame) {
    const auto daily = Report(0);
    const auto cashIn = NoFisc(1, 100.00);
    // Ends the receipt only when Open succeeded; otherwise it returns Open's error.
    const auto receipt = [this](const FPrnBillTotals& totals) {
        const int opened = Open({Sale("Chleb", 23.0, 4.00), Sale("Mleko", 8.0, 3.00)});
        return opened != 0 ? opened : End(totals);
    };
    // The whole receipt in one job: a failed line is followed by the job's cancel, which the
    // printer refuses once the receipt is abandoned.
    const auto wholeReceipt = [this] {
        std::vector<FPrnItem> lines = {Sale("Chleb", 23.0, 4.00), Sale("Mleko", 8.0, 3.00)};
        FPrnBillHeader header{};
        const FPrnBillTotals totals = Totals(7.00, 7.00);
        FPrnBillFooter footer{};
        return Finish(api.FPrnPrintBill(&config, lines.data(), 2, &header, &totals, &footer));
    };
    using Ending = TpLineReceipt::End;
    struct Case {
        const char* what;
        std::uint8_t damaged;  // the command whose acknowledgement is damaged (0: none)
        // With '1' and after 1, it is the second sale line's acknowledgement that is damaged, not
        // the first's.
        int after;             // commands of that byte acknowledged whole before it
        std::function<int()> run;
        int error;
        std::string commands;
        std::function<void(const sim::TpLineTally& before)> check;
        TpLineFault::Kind kind = TpLineFault::Kind::WrongCheck;
    } cases[] = {
        {"a clean receipt", 0, 0, [&] { return receipt(Totals(7.00, 7.00)); }, 0, "XY011\x06",
         [&](const sim::TpLineTally& before) {
             const TpLineReceipt r = printer.LastReceipt();
             EXPECT_EQ(r.end, Ending::Closed);
             EXPECT_EQ(r.lines.size(), 2u);
             EXPECT_EQ(r.total, 700);
             EXPECT_EQ(printer.Tally().receiptsClosed, before.receiptsClosed + 1);
         }},
        {"the second sale line", '1', 1, [&] { return receipt(Totals(7.00, 7.00)); }, 9999, "XY011\x13",
         [&](const sim::TpLineTally&) {
             const TpLineReceipt r = printer.LastReceipt();
             EXPECT_EQ(r.end, Ending::Abandoned);
             ASSERT_EQ(r.lines.size(), 2u);
             // The damaged line was carried out once, at 3.00, and never sent again; \x13 abandons
             // the receipt.
             EXPECT_EQ(r.lines[1].price, 300);
         }},
        // A wrong echo has no code of the protocol's: the notice and the job read the generic failure.
        {"the second sale line, its echo wrong", '1', 1, [&] { return receipt(Totals(7.00, 7.00)); }, 999999,
         "XY011\x13",
         [&](const sim::TpLineTally&) {
             EXPECT_EQ(printer.LastReceipt().end, Ending::Abandoned);
             EXPECT_EQ(printer.LastReceipt().lines.size(), 2u);
         },
         TpLineFault::Kind::WrongEcho},
        {"a clean receipt in one job", 0, 0, wholeReceipt, 0, "XY011\x06",
         [&](const sim::TpLineTally& before) {
             EXPECT_EQ(printer.LastReceipt().end, Ending::Closed);
             EXPECT_EQ(printer.Tally().receiptsClosed, before.receiptsClosed + 1);
         }},
        // The job's cancel is refused (the receipt is abandoned already): the checksum error stays.
        {"the second sale line of a receipt in one job", '1', 1, wholeReceipt, 9999,
         "XY011\x13"
         "8",
         [&](const sim::TpLineTally&) {
             const TpLineReceipt r = printer.LastReceipt();
             EXPECT_EQ(r.end, Ending::Abandoned);
             ASSERT_EQ(r.lines.size(), 2u);
             EXPECT_EQ(r.lines[1].price, 300);
         }},
        {"the payment", 0x06, 0, [&] { return receipt(Totals(7.00, 7.00)); }, 9999, "XY011\x06\x13",
         [&](const sim::TpLineTally& before) {
             const TpLineReceipt r = printer.LastReceipt();
             EXPECT_EQ(r.end, Ending::Closed);  // the payment closed it; the abandoning finds none open
             EXPECT_EQ(r.payments.size(), 1u);
             // The single 7.00 payment was taken before its acknowledgement came back damaged.
             EXPECT_EQ(r.paid, 700);
             EXPECT_EQ(printer.Tally().receiptsClosed, before.receiptsClosed + 1);
         }},
        {"the close", '6', 0, [&] { return receipt(Totals(7.00, 5.00)); }, 9999,
         "XY011\x06"
         "6\x13",
         [&](const sim::TpLineTally& before) {
             const TpLineReceipt r = printer.LastReceipt();
             EXPECT_EQ(r.end, Ending::Closed);
             // Cash of 5.00 against 7.00 falls short, so '6' closes the receipt, and that close
             // took effect though its acknowledgement was damaged.
             EXPECT_FALSE(r.closedByPayment);
             EXPECT_EQ(printer.Tally().receiptsClosed, before.receiptsClosed + 1);
         }},
        {"the daily report", '@', 0, [&] { return Finish(api.FPrnReport(&config, &daily)); }, 9999, "@",
         [&](const sim::TpLineTally& before) {
             // The report ran once, while the job still fails with 9999.
             EXPECT_EQ(printer.Tally().dailyReports, before.dailyReports + 1);
         }},
        {"cash in", 'h', 0, [&] { return Finish(api.FPrnPrintNoFisc(&config, &cashIn)); }, 9999, "h",
         [&](const sim::TpLineTally& before) { EXPECT_EQ(printer.Tally().cashIn, before.cashIn + 10000); }},
        {"the rates, asked again", 'X', 0, [&] { return Finish(api.FPrnReadVAT(&config, &OnVat)); }, 0, "XXY",
         [&](const sim::TpLineTally&) {
             // The rates are asked again: 'X' twice, then 'Y', and the job succeeds.
             const double expected[8] = {23, 8, 5, 0, -3, -3, -1, -3};
             EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8),
                       std::vector<double>(expected, expected + 8));
         }},
        {"the drawer, opened again", 0x83, 0, [&] { return Finish(api.FPrnOpenDrawer(&config)); }, 0,
         "\x83\x83",
         [&](const sim::TpLineTally& before) {
             // The drawer command is sent again, and the printer opens the drawer both times.
             EXPECT_EQ(printer.Tally().drawerOpenings, before.drawerOpenings + 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's fault before this case's fault is added.
        printer.ClearFaults();
        if (c.damaged != 0)
            printer.AddFault(c.damaged, TpLineFault{.kind = c.kind, .after = c.after});
        Commands();
        progress.Clear();
        // Snapshot taken before the job, so each check counts only what this case added.
        const sim::TpLineTally before = printer.Tally();
        EXPECT_EQ(c.run(), c.error) << Describe();
        EXPECT_EQ(Commands(), c.commands);
        // Whether the receipt closed, was abandoned or never opened, none is left open.
        EXPECT_FALSE(printer.ReceiptOpen());
        c.check(before);
        // The notice of a failed step inside a receipt names the code and text the job ends with.
        for (const Notice& n : progress.Notices()) {
            if (n.code != FPRN_PROGRESS_DEVICE_ERROR) continue;
            EXPECT_EQ(n.error, c.error);
            EXPECT_EQ(n.text, api.FPrnErrMsg());
        }
    }
}

TEST_P(TpLineHost, BreakInTheSilenceOfAReceiptAbandonsIt) {
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
    Commands();
    // The count before the next command, so the waits below detect the sale line and then the
    // frame after the break.
    const std::uint64_t before = printer.FrameCount();
    // From here the simulator does not answer, so the library waits on the line for the sale
    // line's reply.
    printer.Line().SetSilent(true);
    const FPrnItem item = Sale("Woda", 8.0, 1.50);
    ASSERT_EQ(api.FPrnPrintItem(&config, &item), 1);
    // The sale line has arrived, so the break lands in that wait.
    ASSERT_TRUE(printer.WaitForFrames(before + 1, std::chrono::seconds(10)));
    EXPECT_EQ(api.FPrnBreakJob(), 1);
    EXPECT_EQ(Finish(1), LINK_USER_BREAK);
    EXPECT_STREQ(api.FPrnErrMsg(), "Transmisja przerwana przez u\xBFytkownika");
    // One more frame after the break: the abandoning \x13.
    ASSERT_TRUE(printer.WaitForFrames(before + 2, std::chrono::seconds(10)));
    EXPECT_EQ(Commands(), "1\x13");  // no second try after the break; the receipt abandoned
    EXPECT_EQ(printer.LastReceipt().end, TpLineReceipt::End::Abandoned);
}

// ---- queries ----

TEST_P(TpLineHost, StatusFromTenQueries) {
    // As they reach FPrnStatus below: r, q, p and f2 go to nCounter[1] to [4], f3 to nStatus2, and
    // qNumber and fNumber to nValue[2] and nValue[3].
    sim::TpLineInfo info;
    info.p = 7;
    info.r = 9;
    info.q = 4;
    info.qNumber = 1234;
    info.fNumber = 42;
    info.f2 = 5;
    info.f3 = 6;
    printer.SetInfo(info);
    // Seconds are dropped: 09:05:07 reads back as "09:05", and 15 December 2026 as "15.12.26".
    printer.SetClock({2026, 12, 15, 9, 5, 7});
    ASSERT_EQ(Finish(api.FPrnReadStatus(&config, &OnStatus)), 0) << Describe();
    // Ten distinct commands, with 'X' sent twice.
    EXPECT_EQ(Commands(), "eSfPTUQXXYR");
    EXPECT_STREQ(g_status.szId[0], "5260001246");
    EXPECT_STREQ(g_status.szId[1], "TPL0012345");
    EXPECT_STREQ(g_status.szId[2], "02.01.23");
    EXPECT_STREQ(g_status.szId[3], "15.12.26");
    EXPECT_STREQ(g_status.szId[4], "09:05");
    EXPECT_EQ(g_status.nStatus2, 6);
    EXPECT_EQ(g_status.nValue[2], 1234);
    EXPECT_EQ(g_status.nValue[3], 42);
    EXPECT_EQ(g_status.nCounter[0], 1);  // the rate record
    EXPECT_EQ(g_status.nCounter[1], 9);
    EXPECT_EQ(g_status.nCounter[2], 4);
    EXPECT_EQ(g_status.nCounter[3], 7);
    EXPECT_EQ(g_status.nCounter[4], 5);
    const double expected[8] = {23, 8, 5, 0, -3, -3, -1, -3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_rates.dRate[i], expected[i]) << i;

    // After a receipt the day's count and the time of the last receipt come from 'e'.
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
    ASSERT_EQ(End(Totals(10, 10)), 0) << Describe();
    ASSERT_EQ(Finish(api.FPrnReadStatus(&config, &OnStatus)), 0) << Describe();
    // The day's receipt count after one closed receipt; szText holds that receipt's time from the
    // simulator clock.
    EXPECT_EQ(g_status.nValue[0], 1);
    EXPECT_STREQ(g_status.szText, "09:05");
}

TEST_P(TpLineHost, BreakWhileWaitingForR) {
    // The simulator stays silent at the data stage of 'R', the last of the status queries.
    printer.AddFault('R', TpLineFault{.kind = TpLineFault::Kind::Silent, .stage = sim::TpLineStage::Data});
    ASSERT_EQ(api.FPrnReadStatus(&config, &OnStatus), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reads the log directly rather than through Commands(), so the mark stays put, and spins
    // until 'R' arrives or 30 seconds pass.
    while (Text(printer.Commands()).find('R') == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(api.FPrnBreakJob(), 1);
    EXPECT_EQ(Finish(1), LINK_USER_BREAK);
}

TEST_P(TpLineHost, VatRecords) {
    // For record 3, the six simulator rates fill the first six places, each -1 reading back as -3,
    // and -1 and -3 follow. Record 0 is read from 'X' alone and gives the values listed.
    struct Case {
        int record;
        std::array<int, 6> rates;
        std::vector<double> expected;
        std::string commands;
    } cases[] = {
        {0, {23, 8, 5, 0, -1, -1}, {22, 7, 0, -3, -3, -3, -1, -3}, "X"},
        {3, {23, 8, -1, 0, 5, -1}, {23, 8, -3, 0, 5, -3, -1, -3}, "XY"},
    };
    for (const Case& c : cases) {
        printer.SetVatRecord(c.record, c.rates);
        ASSERT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0) << Describe();
        EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8), c.expected) << c.record;
        EXPECT_EQ(Commands(), c.commands);
    }
}

TEST_P(TpLineHost, CheckPluWritesSlotsAndFails) {
    FPrnPlu entries[] = {Plu("Chleb", 23.0), Plu("Mleko", 8.0), Plu("Woda", 0.0)};
    // Slots are written though the job fails: 23.0, 8.0 and 0.0 take slots 1, 2 and 4, their
    // places in the printer's table plus one. Only 'X' and 'Y' are sent.
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, entries, 3)), 999999);
    EXPECT_EQ(entries[0].nSlot, 1);
    EXPECT_EQ(entries[1].nSlot, 2);
    EXPECT_EQ(entries[2].nSlot, 4);
    EXPECT_EQ(Commands(), "XY");
    FPrnPlu missing[] = {Plu("Chleb", 7.0, 9), Plu("Mleko", 8.0, 9)};
    // 7.0 has no slot, so the first entry gets 0 and the job fails with 103.
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, missing, 2)), 103);
    EXPECT_EQ(missing[0].nSlot, 0);
    EXPECT_EQ(missing[1].nSlot, 9);  // not looked at after the first without a slot
    // Neither call sends any names to the printer.
    EXPECT_TRUE(printer.Names().empty());
}

// ---- the other operations ----

TEST_P(TpLineHost, ReportsCashDrawerToDoAndSettings) {
    auto dates = Report(1, "01.02.24", "09.02.24");
    auto numbers = Report(2);
    numbers.nFrom = 12;
    numbers.nTo = 345;
    auto numbers9 = Report(3);
    numbers9.nFrom = 1;
    numbers9.nTo = 9999;
    for (const auto& r : {Report(0), dates, numbers, numbers9, Report(4), Report(5), Report(6)})
        EXPECT_EQ(Finish(api.FPrnReport(&config, &r)), 0) << r.nKind << Describe();
    // Report kinds 0 to 6 send '@', 'A', 'B', 'F', 'C', 'D' and 'E', in that order.
    EXPECT_EQ(Commands(), "@ABFCDE");
    const auto reports = printer.Reports();
    ASSERT_EQ(reports.size(), 7u);
    // Dates go as decimal digit pairs, one pair per byte: "01.02.24" gives 0x01 0x02 0x24.
    EXPECT_EQ(reports[1].second, (std::vector<std::uint8_t>{0x01, 0x02, 0x24, 0x09, 0x02, 0x24}));
    // Numbers go as two bytes of digit pairs, low pair first: 12 gives 0x12 0x00 and 345 gives
    // 0x45 0x03.
    EXPECT_EQ(reports[2].second, (std::vector<std::uint8_t>{0x12, 0x00, 0x45, 0x03}));

    auto in = NoFisc(1, 100.00);
    SetText(in.szText1,
            "Wp\xB3"
            "ata");
    SetText(in.szLine[0], "Kasjer 1");
    auto out = NoFisc(2, 20.50);
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &in)), 0) << Describe();
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &out)), 0) << Describe();
    EXPECT_EQ(Commands(), "hi");
    // Tallies are in hundredths: 100.00 and 20.50 give 10000 and 2050.
    EXPECT_EQ(printer.Tally().cashIn, 10000);
    EXPECT_EQ(printer.Tally().cashOut, 2050);

    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 1)), 0);
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 3)), 0);
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 4)), 0);
    EXPECT_EQ(Commands(), "\x83\x81\x80\x13");
    EXPECT_EQ(printer.Tally().drawerOpenings, 1);

    FPrnPgmData pgm{};
    SetText(pgm.szText1, "29.02.24");
    SetText(pgm.szText2, "13:45");
    pgm.nValue2 = 1234;
    pgm.nValue3 = 42;
    pgm.nValue6 = 1;
    // One data block serves all five settings jobs.
    for (int n : {2, 3, 4, 5, 9}) EXPECT_EQ(Finish(api.FPrnPgm(&config, n, &pgm)), 0) << n << Describe();
    EXPECT_EQ(Commands(), "\x11\x10\x16\x17\x14");
    // The date "29.02.24" and the time "13:45" reach the clock as 29 February 2024 at 13:45.
    const sim::TpLineClock clock = printer.Clock();
    EXPECT_EQ(clock.day, 29);
    EXPECT_EQ(clock.month, 2);
    EXPECT_EQ(clock.year, 2024);
    EXPECT_EQ(clock.hour, 13);
    EXPECT_EQ(clock.minute, 45);
    // nValue2 lands in value4 and nValue3 in value2.
    EXPECT_EQ(printer.Settings().value4, 1234);
    EXPECT_EQ(printer.Settings().value2, 42);
    EXPECT_EQ(printer.Settings().switchValue, 1);
}

TEST_P(TpLineHost, RefusedKindsSendNothing) {
    FPrnPgmData pgm{};
    SetText(pgm.szText1, "31.02.24");
    pgm.nValue2 = 10000;
    pgm.nValue3 = 100;
    auto reversed = Report(2);
    reversed.nFrom = 5;
    reversed.nTo = 4;
    auto shortDate = Report(1, "1.02.24", "09.02.24");
    FPrnBillHeader header{};
    struct Case {
        const char* what;
        std::function<int()> start;
    } cases[] = {
        {"report 7",
         [&] {
             auto r = Report(7);
             return api.FPrnReport(&config, &r);
         }},
        {"report by numbers 5..4", [&] { return api.FPrnReport(&config, &reversed); }},
        {"report from 1.02.24", [&] { return api.FPrnReport(&config, &shortDate); }},
        {"non-fiscal 3",
         [&] {
             auto r = NoFisc(3, 1.0);
             return api.FPrnPrintNoFisc(&config, &r);
         }},
        {"cash in of -1",
         [&] {
             auto r = NoFisc(1, -1.0);
             return api.FPrnPrintNoFisc(&config, &r);
         }},
        {"todo 2", [&] { return api.FPrnToDo(&config, 2); }},
        {"todo 5", [&] { return api.FPrnToDo(&config, 5); }},
        {"pgm 1", [&] { return api.FPrnPgm(&config, 1, &pgm); }},
        {"pgm 3 with 31.02", [&] { return api.FPrnPgm(&config, 3, &pgm); }},
        {"pgm 4 with 10000", [&] { return api.FPrnPgm(&config, 4, &pgm); }},
        {"pgm 5 with 100", [&] { return api.FPrnPgm(&config, 5, &pgm); }},
        {"open bill of no lines", [&] { return api.FPrnOpenBill(&config, nullptr, 0, &header); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Finish(c.start()), 999999) << c.what;
        EXPECT_EQ(Commands(), "") << c.what;
    }
}

// Every TEST_P above runs once for type 205 and once for type 217.
INSTANTIATE_TEST_SUITE_P(Types, TpLineHost, ::testing::Values(205, 217));

}  // namespace
