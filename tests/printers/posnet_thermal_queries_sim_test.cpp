// The queries, reports and settings of CPosnetThermal against the simulated Posnet printer (its
// own reading of the protocol) over a pseudo-terminal: the status, VAT-rate, version and clock
// replies on every model, and the commands outside a receipt carried out by the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "printers/posnet-thermal/posnet_thermal.h"
#include "sim/posnet/posnet_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/posnet_sim_testing.h"
#include "tests/printers/posnet_test_support.h"

using namespace posnet_test;
using fprn_test::Plu;

namespace {

// Checks the CPosnetThermal driver against a simulated Posnet printer, reached through a
// pseudo-terminal on port kCom, for its queries and the commands it sends outside a receipt. Start
// builds a fresh simulator for one model and serves it on the link. It then wires the driver to
// that link, opening the port on the first round and only attaching on later rounds of a loop. The
// simulator records every frame, so Traffic prints the exchange on failure and ExpectAllAccepted
// checks that none was refused. Pauses are made instant for the fixture's lifetime.
constexpr int kCom = 9;

class PosnetThermalQueriesOnSimulator : public ::testing::Test {
protected:
    // Tests loop over models within one fixture, so this is called many times on the same driver;
    // only the first call opens the port.
    void Start(int model) {
        // The peer lets go of the printer of the last round (waiting for a feed already running)
        // before that printer is replaced.
        link.peer.SetResponder(nullptr);
        printer = std::make_unique<sim::PosnetSimulator>(model);
        link.Serve(*printer);
        link.Wire(posnet);
        // opened becomes true only after Open succeeded, so a failed first Open is retried by Open
        // rather than Attach.
        if (opened) {
            ASSERT_EQ(posnet.Attach(kCom, model), 1);
        } else {
            ASSERT_EQ(posnet.Open(kCom, model), 1);
            opened = true;
        }
    }
    // Detaching the responder before members are destroyed stops the peer from feeding a simulator
    // that is about to go away.
    void TearDown() override { link.peer.SetResponder(nullptr); }
    // Formats the simulator's recorded frames so a failing expectation shows the whole exchange.
    std::string Traffic() const { return Describe(printer->Frames()); }
    void ExpectAllAccepted() const {
        for (const auto& f : printer->Frames()) EXPECT_TRUE(f.accepted) << Traffic();
    }

    std::unique_ptr<sim::PosnetSimulator> printer;  // outlives the peer that feeds it
    ScopedInstantPauses pauses;
    // Declared after printer, so the link is destroyed before the simulator it serves.
    LinkOnPty link{kCom};
    CPosnetThermal posnet;
    bool opened = false;
};

using Rates = std::vector<double>;

// The status on every model of the older status query (the newer models answer "#s" "23" only), the
// printer out of paper and listing its default rates: whether the
// model reads the DLE byte (online and out of paper then both show), and the eight rate slots.
TEST_F(PosnetThermalQueriesOnSimulator, StatusOnEveryModel) {
    // dle is the value expected in both nOnline and nPaperOut, 1 on models that read the DLE byte
    // and 0 on the others; rates holds the eight expected slots.
    struct Case {
        int model;
        int dle;
        Rates rates;
    };
    const Case cases[] = {
        {1, 1, {23, 8, 5, 0, -3, -3, -3, -3}}, {2, 1, {23, 8, 5, 0, -3, -3, -3, -3}},
        {3, 1, {23, 8, 5, 0, -3, -3, -3, -3}}, {4, 1, {23, 8, 5, 0, -1, 0, -3, -3}},
        {5, 0, {23, 8, 5, 0, -3, -3, -3, -3}}, {6, 0, {23, 8, 5, 0, -3, -3, -3, -3}},
        {7, 0, {23, 8, 5, 0, -3, -3, -3, -3}}, {9, 1, {23, 8, 5, 0, 0, 0, -3, -3}},
        {12, 0, {23, 8, 5, 0, -1, 0, -3, -3}}, {15, 1, {23, 8, 5, 0, 0, 0, -3, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Start(c.model);
        // Each model needs the clock and paper state set again, because Start replaced the
        // simulator.
        printer->SetClock({2024, 2, 1, 9, 5, 7});
        printer->SetPaperOut(true);
        PosnetStatusInfo info;
        // Filling the struct with 0x5A makes any field the driver leaves unwritten fail its check;
        // for example, a missed nMechanismError would not read 0.
        std::memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(posnet.ReadPrinterStatus(info), 1) << Traffic();
        EXPECT_EQ(info.nOnline, c.dle);
        EXPECT_EQ(info.nPaperOut, c.dle);
        EXPECT_EQ(info.nMechanismError, 0);
        // The clock set to 2024-02-01 comes back as day, month and two-digit year, "01.02.24".
        EXPECT_STREQ(info.szStatusDate, "01.02.24");
        EXPECT_EQ(Rates(info.dStatusRates, info.dStatusRates + 8), c.rates);
        EXPECT_STREQ(info.szStatusText, "ABC12345678");
        ExpectAllAccepted();
    }
}

// The rate slots the driver reads from four lists the printer gives, on every model of the older
// status query; a list longer
// than the model's slots is no reply of that model and is refused.
TEST_F(PosnetThermalQueriesOnSimulator, VatRatesOnEveryModel) {
    // Four rate lists of six, seven, four and eight entries, sent unchanged to every model.
    const Rates lists[4] = {
        {23, 8, 5, 0, 99.99, 99.99},
        {23, 8, 5, 0, 7, 3, 0},
        {22, 7, 3, 0},
        {1, 2, 3, 4, 5, 6, 7, 8},
    };
    const Rates kRefused;
    struct Case {
        int model;
        Rates rates[4];  // from each list
    };
    const Case cases[] = {
        {1, {{23, 8, 5, 0, 99.99, 99.99, -1, -3}, kRefused, {22, 7, 3, 0, -3, -3, -1, -3}, kRefused}},
        {2, {{23, 8, 5, 0, 99.99, 99.99, -1, -3}, kRefused, {22, 7, 3, 0, -3, -3, -1, -3}, kRefused}},
        {3, {{23, 8, 5, 0, 99.99, 99.99, -1, -3}, {23, 8, 5, 0, 7, 3, 0, -3}, {22, 7, 3, 0, -3, -3, -1, -3}, kRefused}},
        {4, {{23, 8, 5, 0, -1, 0, -3, -3}, {23, 8, 5, 0, -1, 0, -3, -3}, {22, 7, 3, 0, -1, 0, -3, -3}, kRefused}},
        {5, {{23, 8, 5, 0, -3, -3, -1, -3}, kRefused, {22, 7, 3, 0, -3, -3, -1, -3}, kRefused}},
        {6, {{23, 8, 5, 0, -3, -3, -1, -3}, kRefused, {22, 7, 3, 0, -3, -3, -1, -3}, kRefused}},
        {7, {{23, 8, 5, 0, -3, -3, -1, -3}, kRefused, {22, 7, 3, 0, -3, -3, -1, -3}, kRefused}},
        {9, {{23, 8, 5, 0, 99.99, 99.99, -1, -3}, {23, 8, 5, 0, 7, 3, 0, -3}, {22, 7, 3, 0, -3, -3, -1, -3}, kRefused}},
        {12, {{23, 8, 5, 0, -1, 0, -3, -3}, kRefused, {22, 7, 3, 0, -1, 0, -3, -3}, kRefused}},
        {15,
         {{23, 8, 5, 0, 99.99, 99.99, -1, -3}, {23, 8, 5, 0, 7, 3, 0, -3}, {22, 7, 3, 0, -3, -3, -1, -3}, kRefused}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::to_string(c.model) + " list " + std::to_string(i));
            // A fresh simulator per list keeps one list's reply from affecting the next.
            Start(c.model);
            printer->SetVatRates(lists[i]);
            // Zeroed so a refused read leaves known contents, though only accepted reads are
            // compared.
            double rates[8] = {};
            const bool refused = c.rates[i].empty();
            ASSERT_EQ(posnet.ReadVatRates(rates), refused ? 0 : 1) << Traffic();
            if (!refused) {
                EXPECT_EQ(Rates(rates, rates + 8), c.rates[i]) << Traffic();
            }
        }
    }
}

TEST_F(PosnetThermalQueriesOnSimulator, VersionAndClock) {
    // Model 20 joins the models of the status tests here.
    for (int model : {3, 4, 9, 15, 20}) {
        SCOPED_TRACE(model);
        Start(model);
        CChrArr version;
        ASSERT_EQ(posnet.ReadVersion(version), 1) << Traffic();
        EXPECT_FALSE(version.IsEmpty());
        printer->SetClock({2024, 2, 1, 9, 5, 7});
        CChrArr date, time;
        ASSERT_EQ(posnet.ReadClock(date, time), 1) << Traffic();
        EXPECT_EQ(Text(date), "01.02.24");
        // The time is read to the minute, so the simulator's 7 seconds are dropped: 09:05:07 gives
        // "09:05".
        EXPECT_EQ(Text(time), "09:05");
    }
}

TEST_F(PosnetThermalQueriesOnSimulator, SetClockThenReadIt) {
    Start(20);
    ASSERT_EQ(posnet.SetClock(Chr("31.12.25"), Chr("23:59")), 1) << Traffic();
    const sim::PosnetClock clock = printer->Clock();
    EXPECT_EQ(clock.year, 2025);
    EXPECT_EQ(clock.month, 12);
    EXPECT_EQ(clock.day, 31);
    EXPECT_EQ(clock.hour, 23);
    EXPECT_EQ(clock.minute, 59);
    EXPECT_EQ(clock.second, 0);
    CChrArr date, time;
    ASSERT_EQ(posnet.ReadClock(date, time), 1);
    EXPECT_EQ(Text(date), "31.12.25");
    EXPECT_EQ(Text(time), "23:59");
}

TEST_F(PosnetThermalQueriesOnSimulator, ItemNamesAreChecked) {
    for (int model : {1, 12, 20, 23}) {
        SCOPED_TRACE(model);
        Start(model);
        // The second name is made of bytes above 0x7F, so the check covers non-ASCII text as well
        // as plain names.
        FPrnPlu entries[3] = {Plu("Chleb", 0, 1), Plu("\xA3\xF3\x64\x9F", 0, 2), Plu("Woda", 0, 7)};
        EXPECT_EQ(posnet.CheckItemNames(entries, 3), 1) << Traffic();
        ExpectAllAccepted();
        // The printer takes receipts again afterwards.
        EXPECT_EQ(posnet.BeginReceipt(), 1) << Traffic();
    }
}

TEST_F(PosnetThermalQueriesOnSimulator, ReportsCashAndSettings) {
    for (int model : {1, 3, 5, 9, 12, 15, 20, 23}) {
        SCOPED_TRACE(model);
        Start(model);
        // Every call in this round must succeed on each listed model, and the frames must all be
        // accepted.
        EXPECT_EQ(posnet.SetMode(0), 1) << Traffic();
        EXPECT_EQ(posnet.SetLevel(5), 1) << Traffic();
        EXPECT_EQ(posnet.SetLevel(20), 1) << Traffic();
        EXPECT_EQ(posnet.DailyReport(Chr("01.02.24")), 1) << Traffic();
        EXPECT_EQ(posnet.SimpleReport(9), 1) << Traffic();
        EXPECT_EQ(posnet.SimpleReport(12), 1) << Traffic();
        EXPECT_EQ(posnet.PeriodicReport(10, Chr("01.01.24"), Chr("31.01.24")), 1) << Traffic();
        // A day padded with a leading space instead of a zero is also accepted.
        EXPECT_EQ(posnet.PeriodicReport(11, Chr(" 1.01.24"), Chr("31.01.24")), 1) << Traffic();
        EXPECT_EQ(posnet.CashInOut(2, 100), 1) << Traffic();
        EXPECT_EQ(posnet.CashInOut(3, 20.5), 1) << Traffic();
        EXPECT_EQ(posnet.CashInOut(5, 1), 1) << Traffic();
        EXPECT_EQ(posnet.CashierLogin(Chr("Kasa 1"), Chr("\xA3ucja")), 1) << Traffic();
        EXPECT_EQ(posnet.ShiftReport(Chr("Zmiana 1"), Chr("Kasjer")), 1) << Traffic();
        EXPECT_EQ(posnet.CashierLogout(Chr("Kasa 1"), Chr("\xA3ucja")), 1) << Traffic();
        ExpectAllAccepted();
    }
}

// With a receipt open, the report and cash calls return 0 while m_nError stays 0.
TEST_F(PosnetThermalQueriesOnSimulator, CommandsOutsideReceiptAreRefusedInsideOne) {
    Start(20);
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    EXPECT_EQ(posnet.SimpleReport(9), 0);
    EXPECT_EQ(posnet.m_nError, 0);
    EXPECT_EQ(posnet.CashInOut(2, 10), 0);
    EXPECT_EQ(posnet.m_nError, 0);
}

TEST_F(PosnetThermalQueriesOnSimulator, PackagingReturnSlip) {
    Start(20);
    EXPECT_EQ(posnet.PackagingReturnSlip(Chr(" Butelka "), 0.5), 1) << Traffic();
    ExpectAllAccepted();
    EXPECT_EQ(printer->ReceiptsClosed(), 0);

    // Models 9 and 15 know no slip: a receipt with one packaging return, closed with zero amounts.
    for (int model : {9, 15}) {
        SCOPED_TRACE(model);
        Start(model);
        EXPECT_EQ(posnet.PackagingReturnSlip(Chr("Butelka"), 0.5), 1) << Traffic();
        ExpectAllAccepted();
        // On models 9 and 15 the slip instead becomes a whole receipt, which the simulator keeps
        // as its last one.
        const sim::PosnetReceipt r = printer->LastReceipt();
        EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed);
        ASSERT_EQ(r.packaging.size(), 1u);
        EXPECT_EQ(r.packaging[0].code, 10);
        // The 0.5 passed in arrives as 50, in hundredths, while the receipt's total and payment
        // stay 0.
        EXPECT_EQ(r.packaging[0].amount, 50);
        EXPECT_EQ(r.total, 0);
        EXPECT_EQ(r.paid, 0);
    }
}

TEST_F(PosnetThermalQueriesOnSimulator, PackagingReturnSlipCancelledWhenRefused) {
    Start(15);
    // The simulator refuses frames of that command, so the slip fails partway, after its receipt
    // has been opened.
    printer->Refuse("$d");
    EXPECT_EQ(posnet.PackagingReturnSlip(Chr("Butelka"), 0.5), 0);
    EXPECT_FALSE(printer->ReceiptOpen()) << Traffic();
    // The driver then cancels that receipt instead of leaving it open, so exactly one cancellation
    // is counted.
    EXPECT_EQ(printer->ReceiptsCancelled(), 1);
}

TEST_F(PosnetThermalQueriesOnSimulator, FormPrintout) {
    // Any message box raised during the test is answered Ok at once, without a user; the previous
    // handler is put back at the end.
    auto old = dl::platform::SetMessageBoxHandler(
        [](const dl::platform::MessageBoxRequest&) { return int(dl::platform::kAnswerOk); });
    Start(20);
    // Value-initialised so every field not set below is zero and every string is empty.
    PosnetFormData form{};
    std::strcpy(form.szFormText1, "Raport");
    std::strcpy(form.szFormText2, "Kasa 1");
    form.nFormCount1 = 2;
    std::strcpy(form.szFormLines1[0], "A");
    std::strcpy(form.szFormLines1[1], "B");
    std::strcpy(form.szFormFrom, "01.02.24 08:00");
    std::strcpy(form.szFormTo, "01.02.24 16:00");
    form.dFormValue1 = 10;
    form.nFormNumber1 = 3;
    EXPECT_EQ(posnet.FormPrintout(form), 1) << Traffic();
    ExpectAllAccepted();
    dl::platform::SetMessageBoxHandler(old);
}

TEST_F(PosnetThermalQueriesOnSimulator, BrokenStatusReplies) {
    // Each broken reply kind is paired with the m_nError code the driver must report for it.
    const std::pair<sim::PosnetSimulator::BrokenReply, int> cases[] = {
        {sim::PosnetSimulator::BrokenReply::BadStart, POSNET_BAD_REPLY_START},
        {sim::PosnetSimulator::BrokenReply::BadEnd, POSNET_BAD_REPLY_END},
        // Last: the overflow stays the serial link's last error, which a later attach refuses.
        {sim::PosnetSimulator::BrokenReply::NoEscape, POSNET_REPLY_TOO_LONG},
    };
    // Every case attaches again to a new model 1 simulator, so the recovery from the previous
    // broken reply is exercised too.
    for (const auto& [kind, error] : cases) {
        Start(1);
        printer->SetBrokenReply(kind);
        // Left uninitialised because only the failing return value and m_nError are checked.
        double rates[8];
        EXPECT_EQ(posnet.ReadVatRates(rates), 0);
        EXPECT_EQ(posnet.m_nError, error);
    }
}

}  // namespace
