// CPosnetThermal against the simulated Posnet printer (its own reading of the protocol) over a
// pseudo-terminal, and once over TCP: whole receipts, the check rule on every model, the closes and
// the printer's ways of failing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/cp1250_literal.h"
#include "printers/posnet-thermal/posnet_thermal.h"
#include "sim/posnet/posnet_simulator.h"
#include "tests/support/posnet_sim_testing.h"
#include "tests/printers/posnet_test_support.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;
using namespace posnet_test;

namespace {

// Drives CPosnetThermal through receipts and exchanges against a simulated Posnet printer that
// keeps every frame it got, whether it carried it out, and the receipt it built. The fixture's
// Start makes the simulator for a model, lets the pseudo-terminal link answer from it, wires the
// driver onto the link and opens the port. Each test then calls driver methods and checks the
// simulator's Frames() and LastReceipt(). ScopedInstantPauses adds up the driver's pauses instead
// of waiting, so their length is asserted in milliseconds. A last test repeats a receipt over TCP
// with its own printer and link.
constexpr int kCom = 8;

// Copies a view, such as a _w1250 literal, into a std::string so that EXPECT_EQ compares contents.
std::string W(std::string_view s) { return std::string(s); }

// Checks each frame separately, so a refused frame fails the test even when the driver call
// reported success; the message carries the whole traffic.
void ExpectAllAccepted(const sim::PosnetSimulator& printer) {
    const auto frames = printer.Frames();
    for (const auto& f : frames) EXPECT_TRUE(f.accepted) << Describe(frames);
}

class PosnetThermalOnSimulator : public ::testing::Test {
protected:
    // The simulator must exist before link.Serve hands it to the peer, and the driver must be
    // wired to the link before Open reaches the port.
    void Start(int model) {
        printer = std::make_unique<sim::PosnetSimulator>(model);
        link.Serve(*printer);
        link.Wire(posnet);
        ASSERT_EQ(posnet.Open(kCom, model), 1);
    }
    // Drops the peer's responder before the members are destroyed, so nothing calls into the
    // printer while the fixture is torn down.
    void TearDown() override { peer.SetResponder(nullptr); }

    std::unique_ptr<sim::PosnetSimulator> printer;  // outlives the peer that feeds it
    ScopedInstantPauses pauses;                     // the closes' 3 s pass at once; the printer answers in real time
    LinkOnPty link{kCom};
    PtyPeer& peer = link.peer;
    COstrel& serial = link.serial;
    CPosnetThermal posnet;
};

TEST_F(PosnetThermalOnSimulator, WholeReceiptWithCashClose) {
    Start(20);
    // The empty second header line still reaches the printer, as a single space (see the header
    // check below).
    ASSERT_EQ(posnet.BeginReceiptWithLines(Chr("NIP 123"), CChrArr(), Chr("Klient \xA3\xF3\x64\x9F")), 1)
        << Describe(printer->Frames());
    ASSERT_EQ(posnet.SaleLine(1, Chr("Chleb \xBFytni"), 1, 3.5, 2, Chr("szt"), 0, 7.0), 1)
        << Describe(printer->Frames());
    // The unit " kg " arrives trimmed to "kg", and the third argument 2 gives rate 'B' where 1
    // gave 'A'.
    ASSERT_EQ(posnet.SaleLine(2, Chr("Ser"), 2, 20.0, 0.25, Chr(" kg "), 0, 5.0), 1) << Describe(printer->Frames());
    ASSERT_EQ(posnet.SaleLine(3, Chr("Woda"), 3, 1.5, 4, Chr("but"), 1, 6.0), 1) << Describe(printer->Frames());
    ASSERT_EQ(posnet.CloseReceipt(18.0, 20.0), 1) << Describe(printer->Frames());
    ExpectAllAccepted(*printer);

    const sim::PosnetReceipt r = printer->LastReceipt();
    EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed);
    EXPECT_EQ(r.closedBy, "$e");
    EXPECT_EQ(r.header, (std::vector<std::string>{"NIP 123", " ", sim::Utf8ToMazovia("Klient Łódź")}));
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].name, sim::Utf8ToMazovia("Chleb żytni"));
    // Quantity 2 is sent as "2." and stored with four decimals (2 -> 20000); 0.25 gives "0.25" and
    // 2500, while 4 goes out as "4.0".
    EXPECT_EQ(r.lines[0].quantityText, "2. szt");
    EXPECT_EQ(r.lines[0].quantity, 20000);
    EXPECT_EQ(r.lines[0].unit, "szt");
    EXPECT_EQ(r.lines[0].rate, 'A');
    // Amounts are kept in hundredths: price 3.50 -> 350, value 7.00 -> 700.
    EXPECT_EQ(r.lines[0].price, 350);
    EXPECT_EQ(r.lines[0].value, 700);
    EXPECT_EQ(r.lines[1].quantityText, "0.25 kg");
    EXPECT_EQ(r.lines[1].quantity, 2500);
    EXPECT_EQ(r.lines[1].rate, 'B');
    EXPECT_EQ(r.lines[2].quantityText, "4.0 but");
    EXPECT_EQ(r.lines[2].number, 3);
    // Total 18.00 and paid 20.00 are the two arguments of CloseReceipt, again in hundredths.
    EXPECT_EQ(r.total, 1800);
    EXPECT_EQ(r.paid, 2000);
    EXPECT_EQ(printer->ReceiptsClosed(), 1);
    EXPECT_FALSE(printer->ReceiptOpen());
    // Only the close pauses: exactly one 3 s pause in the whole receipt.
    EXPECT_EQ(pauses.PausedMs(), 3000u);
}

TEST_F(PosnetThermalOnSimulator, FixedWidthLinesDiscountsAndPackaging) {
    Start(17);
    // With padding on, the name is filled to 40 characters plus CR and the quantity is
    // right-aligned in 16 characters plus CR (11 spaces + "1. op").
    posnet.m_bPadLines = true;
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    ASSERT_EQ(posnet.SaleLineWithDiscount(1, Chr("Kawa"), 1, 10.0, 1, Chr("op"), 0, 10.0, 1, 1.5), 1)
        << Describe(printer->Frames());
    ASSERT_EQ(posnet.SaleLineWithDiscount(2, Chr("Herbata"), 2, 8.0, 2, Chr("op"), 0, 16.0, 4, 10), 1)
        << Describe(printer->Frames());
    ASSERT_EQ(posnet.PackagingIssue(42, 2, 1.0), 1) << Describe(printer->Frames());
    ASSERT_EQ(posnet.PackagingReturn(42, 1, -0.5), 1) << Describe(printer->Frames());
    ASSERT_EQ(posnet.PackagingAmount(0.5), 1) << Describe(printer->Frames());
    ExpectAllAccepted(*printer);
    const sim::PosnetReceipt r = printer->LastReceipt();
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].data.substr(0, 41), "Kawa" + std::string(36, ' ') + "\r");
    EXPECT_EQ(r.lines[0].data.substr(41, 17), std::string(11, ' ') + "1. op\r");
    EXPECT_EQ(r.lines[0].quantityText, "1. op");
    EXPECT_EQ(r.lines[0].discountKind, 1);
    // Discount kind and value pass through: kind 1 with 1.5 -> 150, kind 4 with 10 -> 1000.
    EXPECT_EQ(r.lines[0].discount, 150);
    EXPECT_EQ(r.lines[1].discountKind, 4);
    EXPECT_EQ(r.lines[1].discount, 1000);
    // Three packaging records: the issue (code 6, 1.00 -> 100), the return (code 11, -0.5 stored
    // as 50) and the amount-only line (code 6 with number 0).
    ASSERT_EQ(r.packaging.size(), 3u);
    EXPECT_EQ(r.packaging[0].code, 6);
    EXPECT_EQ(r.packaging[0].number, 42);
    EXPECT_EQ(r.packaging[0].quantity, "2");
    EXPECT_EQ(r.packaging[0].amount, 100);
    EXPECT_EQ(r.packaging[1].code, 11);
    EXPECT_EQ(r.packaging[1].amount, 50);
    EXPECT_EQ(r.packaging[2].code, 6);
    EXPECT_EQ(r.packaging[2].number, 0);
    // Cancelling ends the receipt without a close; the cancel counter goes up instead.
    ASSERT_EQ(posnet.CancelReceipt(), 1) << Describe(printer->Frames());
    EXPECT_EQ(printer->ReceiptsCancelled(), 1);
    EXPECT_FALSE(printer->ReceiptOpen());
}

// The simulated printer carries out a frame only when the check stands exactly where the model
// wants it.
TEST_F(PosnetThermalOnSimulator, CheckRuleAgreesOnEveryModel) {
    // Every model starts from scratch: the responder is dropped before the old printer is freed,
    // and the port is closed so Start can open it again.
    for (int model = 1; model <= 23; ++model) {
        SCOPED_TRACE(model);
        peer.SetResponder(nullptr);
        printer.reset();
        serial.Close(kCom, 0, 0);
        Start(model);
        ASSERT_EQ(posnet.BeginReceipt(), 1) << Describe(printer->Frames());
        ASSERT_EQ(posnet.SaleLine(1, Chr("X"), 1, 5.0, 1, Chr("szt"), 0, 5.0), 1) << Describe(printer->Frames());
        // Each of the four variants is sent once with a packaging number and once with number 0;
        // every frame must be carried out.
        for (int variant = 0; variant < 4; ++variant) {
            EXPECT_EQ(posnet.PackagingCommand(7, 1, 1.0, variant), 1) << variant << "\n" << Describe(printer->Frames());
            EXPECT_EQ(posnet.PackagingCommand(0, 0, 1.0, variant), 1) << variant << "\n" << Describe(printer->Frames());
        }
        EXPECT_EQ(posnet.PackagingAmount(1.0), 1) << Describe(printer->Frames());
        EXPECT_EQ(posnet.OpenDrawer(), 1) << Describe(printer->Frames());
        EXPECT_EQ(posnet.CancelReceipt(), 1) << Describe(printer->Frames());
        ExpectAllAccepted(*printer);
    }
}

TEST_F(PosnetThermalOnSimulator, ClosesWithFooterLinesAndTheCashRuleOfModel23) {
    Start(23);
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    ASSERT_EQ(posnet.SaleLine(1, Chr("Chleb"), 1, 50.0, 1, Chr("szt"), 0, 50.0), 1) << Describe(printer->Frames());
    // A payment below the total is sent as 0.00 on model 23.
    ASSERT_EQ(posnet.CloseReceipt(50.0, 20.0), 1) << Describe(printer->Frames());  // goes out as 0.00
    EXPECT_EQ(printer->LastReceipt().paid, 0);
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    ASSERT_EQ(posnet.SaleLine(1, Chr("Chleb"), 1, 10.0, 1, Chr("szt"), 0, 10.0), 1) << Describe(printer->Frames());
    ASSERT_EQ(posnet.CloseReceiptWithLines(10.0, 10.0, 0, 0.0, Chr("Linia 1"), CChrArr(), Chr("Linia 3")), 1)
        << Describe(printer->Frames());
    const sim::PosnetReceipt r = printer->LastReceipt();
    // The empty middle footer line is left out, unlike the empty header line that went out as a
    // space.
    EXPECT_EQ(r.footer, (std::vector<std::string>{"Linia 1", "Linia 3"}));
    EXPECT_EQ(r.total, 1000);
    EXPECT_EQ(r.paid, 1000);
    ExpectAllAccepted(*printer);
}

// Value-initialised structs: every amount, count and text starts at zero, and each test sets only
// what it needs.
PosnetCloseTotals Totals() { return PosnetCloseTotals{}; }
PosnetCloseFooter Footer() { return PosnetCloseFooter{}; }

// Model 9 closes with a discount close ("$x"): total 20 -> 2000, paid 10 -> 1000, two footer lines
// and the first form name.
TEST_F(PosnetThermalOnSimulator, DiscountClose) {
    Start(9);
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    ASSERT_EQ(posnet.SaleLine(1, Chr("Chleb"), 1, 4.0, 5, Chr("szt"), 0, 20.0), 1) << Describe(printer->Frames());
    PosnetCloseTotals t = Totals();
    PosnetCloseFooter f = Footer();
    t.dTotal = 20;
    t.dPaid = 10;
    t.dPayment1 = 10;
    f.nLineCount = 2;
    std::strcpy(f.szLine[0], "Dzi\xEAkujemy");
    std::strcpy(f.szLine[1], "Zapraszamy");
    std::strcpy(f.szFormName[0], "Karta");
    ASSERT_EQ(posnet.ReceiptDiscount(t, f), 1) << Describe(printer->Frames());
    ExpectAllAccepted(*printer);
    const sim::PosnetReceipt r = printer->LastReceipt();
    EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed);
    EXPECT_EQ(r.closedBy, "$x");
    EXPECT_EQ(r.total, 2000);
    EXPECT_EQ(r.paid, 1000);
    EXPECT_EQ(r.footer, (std::vector<std::string>{sim::Utf8ToMazovia("Dziękujemy"), "Zapraszamy"}));
    ASSERT_GE(r.formNames.size(), 1u);
    EXPECT_EQ(r.formNames[0], "Karta");
}

// On model 20, PaymentForms closes with "$y": the first payment goes out as form 1 under the first
// form name, and the named payment as form 4 with the "płat:" prefix.
TEST_F(PosnetThermalOnSimulator, PaymentFormsClose) {
    Start(20);
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    ASSERT_EQ(posnet.SaleLine(1, Chr("Buty"), 1, 100.0, 1, Chr("para"), 0, 100.0), 1) << Describe(printer->Frames());
    PosnetCloseTotals t = Totals();
    PosnetCloseFooter f = Footer();
    t.dTotal = 100;
    t.dPayment1 = 60;
    t.dNamedPayment = 40;
    std::strcpy(f.szFormName[0], "Karta");
    std::strcpy(f.szPaymentName, "Bon");
    std::strcpy(f.szTaxNumber, "5260001246");
    f.nLineCount = 1;
    std::strcpy(f.szLine[0], "Transakcja kart\xB9");
    ASSERT_EQ(posnet.PaymentForms(t, f), 1) << Describe(printer->Frames());
    ExpectAllAccepted(*printer);
    const sim::PosnetReceipt r = printer->LastReceipt();
    EXPECT_EQ(r.closedBy, "$y");
    EXPECT_EQ(r.total, 10000);
    EXPECT_EQ(r.taxNumber, "5260001246");
    EXPECT_EQ(r.footer, std::vector<std::string>{sim::Utf8ToMazovia("Transakcja kartą")});
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[0].form, 1);
    EXPECT_EQ(r.payments[0].name, "Karta");
    EXPECT_EQ(r.payments[0].amount, 6000);
    EXPECT_EQ(r.payments[1].form, 4);
    EXPECT_EQ(r.payments[1].name, sim::Utf8ToMazovia("płat:Bon"));
    EXPECT_EQ(r.payments[1].amount, 4000);

    // A footer whose first line is empty: the printer gets exactly the lines counted.
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    ASSERT_EQ(posnet.SaleLine(1, Chr("Buty"), 1, 100.0, 1, Chr("para"), 0, 100.0), 1) << Describe(printer->Frames());
    // The same totals and footer structs are reused; only the footer lines change.
    f.nLineCount = 2;
    f.szLine[0][0] = '\0';
    std::strcpy(f.szLine[1], "Dzi\xEAkujemy");
    ASSERT_EQ(posnet.PaymentForms(t, f), 1) << Describe(printer->Frames());
    const sim::PosnetReceipt second = printer->LastReceipt();
    EXPECT_EQ(second.footer, std::vector<std::string>{sim::Utf8ToMazovia("Dziękujemy")});
    ASSERT_EQ(second.payments.size(), 2u);
    EXPECT_EQ(second.payments[0].name, "Karta");
    ExpectAllAccepted(*printer);
}

// A refused sale line fails with m_nError left at 0, while the status queries on the same link
// still get their replies.
TEST_F(PosnetThermalOnSimulator, RefusedCommandAndStatusQuery) {
    Start(12);
    printer->Refuse("$l");
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    EXPECT_EQ(posnet.SaleLine(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1), 0);
    EXPECT_EQ(posnet.m_nError, 0);
    CChrArr reply;
    // The "#s" status query answers "1#X…" and the "#v" query "1#R…"; the first frame of each
    // reply is checked.
    ASSERT_EQ(posnet.ExchangeWithRetry(Chr("0"), Chr("#s"), reply, 3), 1) << Describe(printer->Frames());
    EXPECT_EQ(Text(reply).substr(0, 3), "1#X");
    reply.RemoveAll();
    ASSERT_EQ(posnet.ExchangeWithRetry(CChrArr(), Chr("#v"), reply, 3), 1);
    EXPECT_EQ(Text(reply).substr(0, 3), "1#R");
}

TEST_F(PosnetThermalOnSimulator, BrokenRepliesGiveTheirCodes) {
    Start(1);
    struct Case {
        sim::PosnetSimulator::BrokenReply kind;
        int error;
    };
    // Each broken reply kind maps to its own error code once all 3 tries fail.
    const Case cases[] = {{sim::PosnetSimulator::BrokenReply::BadStart, 10006},
                          {sim::PosnetSimulator::BrokenReply::NoEscape, 10004},
                          {sim::PosnetSimulator::BrokenReply::BadEnd, 10002}};
    for (const Case& c : cases) {
        printer->SetBrokenReply(c.kind);
        // Paused time is reset per case so that each window covers only that case's retries.
        pauses.ResetPaused();
        CChrArr reply;
        EXPECT_EQ(posnet.ExchangeWithRetry(Chr("1"), Chr("#s"), reply, 3), 0);
        EXPECT_EQ(posnet.m_nError, c.error);
        // The last two tries are 0.2 s apart; what is left of a broken reply may add the 0.1 s
        // settle before a frame.
        EXPECT_GE(pauses.PausedMs(), 400u);
        EXPECT_LE(pauses.PausedMs(), 600u);
    }
    printer->SetBrokenReply(sim::PosnetSimulator::BrokenReply::None);
    CChrArr reply;
    // With the faults off, a single try is enough.
    EXPECT_EQ(posnet.ExchangeWithRetry(Chr("1"), Chr("#s"), reply, 1), 1);  // the line is clean again
}

TEST_F(PosnetThermalOnSimulator, PrinterProblemsAreWaitedOut) {
    Start(18);
    ProgressRecorder notices;
    // Notices from the serial link reach the recorder, which the cashier thread polls.
    serial.SetProgressFn(&ProgressRecorder::Callback);
    ASSERT_EQ(posnet.BeginReceipt(), 1);
    printer->SetPaperOut(true);
    // SaleLine waits while the printer reports no paper; the thread puts paper back only after the
    // first notice shows the wait began.
    std::thread cashier([&] {
        while (notices.Notices().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        printer->SetPaperOut(false);  // paper put in
    });
    EXPECT_EQ(posnet.SaleLine(1, Chr("X"), 1, 2, 1, Chr("szt"), 0, 2), 1) << Describe(printer->Frames());
    cashier.join();
    const auto got = notices.Notices();
    ASSERT_GE(got.size(), 2u);
    // The first notice is the paper-out message and the last the please-wait one given when work
    // resumes.
    EXPECT_EQ(got.front().text, W("Brak papieru ..."_w1250));
    EXPECT_EQ(got.back().text, W("Proszę czekać ..."_w1250));
    EXPECT_EQ(printer->LastReceipt().lines.size(), 1u);
}

TEST_F(PosnetThermalOnSimulator, SilentPrinter) {
    Start(20);
    printer->SetSilent(true);
    // The test clock lets the link's time-outs run out without real waiting, so the call returns
    // LINK_TIMEOUT at once.
    ScopedTestClock clock;  // nothing is awaited: the time-outs pass at once
    EXPECT_EQ(posnet.BeginReceipt(), 0);
    EXPECT_EQ(posnet.m_nError, LINK_TIMEOUT);
}

TEST(PosnetThermalOnSimulatorTcp, ReceiptOverTcp) {
    // Model 21 over TCP; the printer is declared first so it is destroyed after the link.
    sim::PosnetSimulator printer(21);
    LinkOnTcp link;  // destroyed before the printer: nothing feeds it after
    link.Serve(printer);
    ScopedInstantPauses pauses;
    CPosnetThermal posnet;
    link.Wire(posnet);
    ASSERT_EQ(posnet.OpenTcp(LinkOnTcp::kAddress, link.Port(), 21), 1);
    ASSERT_EQ(posnet.BeginReceipt(), 1) << Describe(printer.Frames());
    // Rate argument 7 gives rate 'G' on the printer.
    ASSERT_EQ(posnet.SaleLine(1, Chr("Pi\xEA\xE6"), 7, 2.5, 2, Chr("szt"), 0, 5.0), 1) << Describe(printer.Frames());
    ASSERT_EQ(posnet.PackagingIssue(3, 1, 0.5), 1) << Describe(printer.Frames());
    ASSERT_EQ(posnet.CloseReceipt(5.0, 5.0), 1) << Describe(printer.Frames());
    ExpectAllAccepted(printer);
    const sim::PosnetReceipt r = printer.LastReceipt();
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].name, sim::Utf8ToMazovia("Pięć"));
    EXPECT_EQ(r.lines[0].rate, 'G');
    EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed);
    // Close reports success on the TCP link too.
    EXPECT_EQ(posnet.Close(), 1);
}

}  // namespace
