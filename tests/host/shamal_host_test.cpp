// The Shamal printers (type 237) driven as an ERP drives them: libnorrat loaded with dlopen, only its
// exports called, each job polled with FPrnIsDone and read back with FPrnError and FPrnErrMsg. The
// printer is the simulator on a pseudo-terminal of its own. The library is the test build whose
// pauses run a hundred times faster (tests/host/fast_pauses.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/shamal/shamal_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/norrat_exports.h"

namespace {

using fprn_test::Footer;
using fprn_test::NoFisc;
using fprn_test::Packaging;
using fprn_test::Plu;
using fprn_test::Report;
using fprn_test::Sale;
using fprn_test::SetText;
using Fault = sim::ShamalSimulator::ReplyFault;

// The constructor points the variable FPRN_COM12 at the simulator's pseudo-terminal, and the
// config names the same port, so jobs reach the simulator through it.
constexpr int kCom = 12;
constexpr int kType = 237;

// Filled only by the callbacks below and reset in every fixture's constructor, so a test never
// sees values left by an earlier one.
FPrnStatus g_status;
FPrnVatRates g_rates;
// Copies both structs the library passes so the test body can check them after Finish has
// returned.
void DL_CDECL OnStatus(FPrnStatus* status, FPrnVatRates* rates) {
    g_status = *status;
    g_rates = *rates;
}
void DL_CDECL OnVat(FPrnVatRates* rates) { g_rates = *rates; }

// Members are built in declaration order before the constructor body runs. The simulator object
// and the dlopen of the library come first, then api from that handle, then the config.
class ShamalHost : public ::testing::Test {
protected:
    ShamalHost() {
        std::string error;
        // A failed start is recorded but the constructor goes on, so each test still runs and
        // fails on its own expectations.
        started = printer.Start(error);
        EXPECT_TRUE(started) << error;
        // Overwrite is on because each test gets a new pseudo-terminal path. The variable is set
        // before any export is called.
        setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), printer.PtyPath().c_str(), 1);
        // StatusAndVat expects "01.02.24" and "09:05" as the date and time, taken from this fixed
        // clock.
        printer.SetClock({2024, 2, 1, 9, 5, 7});
        EXPECT_NE(handle, nullptr) << dlerror();
        if (handle) {
            // FPrnCreate must answer 1 before any job export is used.
            EXPECT_EQ(api.FPrnCreate(nullptr), 1);
        }
        g_status = FPrnStatus{};
        g_rates = FPrnVatRates{};
    }
    // The library is closed before the simulator stops.
    ~ShamalHost() override {
        if (handle) dlclose(handle);
        printer.Stop();
    }

    // Waits for the job the export started and returns FPrnError; -1000 when it did not start.
    int Finish(int begun) {
        // An export that started its job returns 1; any other value skips the wait and yields
        // -1000, a code no job returns in these tests.
        if (begun != 1) return -1000;
        // After the 60 s deadline, every pass records a failure and asks again for a break, until
        // FPrnIsDone finally reports the job over.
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

    // Every frame the simulator recorded, one per line, streamed after failing assertions.
    std::string Describe() const {
        std::string out;
        for (const auto& f : printer.Frames()) out += sim::DescribeFrame(f) + "\n";
        return out;
    }

    // lines and header stay alive for the whole job because Finish blocks until FPrnIsDone. A kind
    // of 1 with a buyer opens an invoice, as in Invoice.
    int Open(std::vector<FPrnItem> lines, int kind = 0, const char* buyer = "") {
        FPrnBillHeader header{};
        header.nHeaderKind = kind;
        SetText(header.szBuyer[0], buyer);
        return Finish(api.FPrnOpenBill(&config, lines.data(), static_cast<int>(lines.size()), &header));
    }
    int Item(const FPrnItem& item) { return Finish(api.FPrnPrintItem(&config, &item)); }
    int End(const FPrnBillTotals& totals, const FPrnBillFooter& footer = FPrnBillFooter{}) {
        return Finish(api.FPrnEndBill(&config, &totals, &footer));
    }
    // Only the amount due in slot 1 and cash in slot 2. PaymentForms shows that cash is never sent
    // as a payment form.
    static FPrnBillTotals Totals(double due, double cash) {
        FPrnBillTotals totals{};
        totals.dAmount[1] = due;
        totals.dAmount[2] = cash;
        return totals;
    }

    sim::ShamalSimulator printer;
    bool started = false;
    void* handle = dlopen(NORRAT_FAST_SO, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    ProgressRecorder progress;
    FPrnConfig config = fprn_test::Config(kType, kCom, {}, &ProgressRecorder::Callback);
};

// ---- receipts ----

TEST_F(ShamalHost, ReceiptWithDepositsVoidedLinesAndReturnedPackaging) {
    // Packaging lines become deposits rather than sale lines. The four lines are Chleb, the two
    // Woda items and the weighed Ser.
    ASSERT_EQ(Open({Packaging("Butelka", 0.50), Sale("Chleb \xBF\xF3\xB3ty", 23.0, 4.50, 2, "szt"),
                    Packaging("Skrzynka", 0.30)}),
              0)
        << Describe();
    FPrnItem voided = Sale("Woda", 8.0, 1.50, 1, "szt.");
    // Kind 7 makes this line a voided one, checked as lines[2].voided.
    voided.nKind = 7;
    // The extra arguments make this a returned packaging line. Two units at 0.25 read back as
    // quantity 2000, price 25 and value 50.
    FPrnItem returned = Packaging("Butelka", 0.50, 11, 2);
    returned.dPrice = 0.25;
    // With nQtyFormat 1, the 0.25 kg quantity reaches the printer as 250, in thousandths.
    FPrnItem weighed = Sale("Ser", 5.0, 12.00, 0.25, "kg");
    weighed.nQtyFormat = 1;
    for (const FPrnItem& item : {Sale("Woda", 8.0, 1.50, 1, "szt."), voided, returned, Packaging("Kaucja", 1.00, 12),
                                 Packaging("Zwrot", 0.20, 13), weighed})
        ASSERT_EQ(Item(item), 0) << Describe();
    FPrnBillTotals totals = Totals(15.00, 0.0);
    // Slot 4 (10.00) arrives as form 2 with 1000 and slot 5 (5.00) as form 3. Slot 7 carries the
    // returned packaging amount.
    totals.dAmount[4] = 10.00;
    totals.dAmount[5] = 5.00;
    totals.dAmount[7] = 0.50;
    ASSERT_EQ(End(totals), 0) << Describe();

    for (const auto& f : printer.Frames()) EXPECT_TRUE(f.Accepted()) << Describe();
    const sim::ShamalReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, sim::ShamalReceipt::End::Closed);
    EXPECT_EQ(r.closedBy, "%f");
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0].name, sim::Utf8ToCp852("Chleb żółty"));
    EXPECT_EQ(r.lines[0].unit, 1);
    EXPECT_EQ(r.lines[2].voided, true);
    EXPECT_EQ(r.lines[3].unit, 3);
    EXPECT_EQ(r.lines[3].slot, 3);
    EXPECT_EQ(r.lines[3].quantity, 250);
    // Deposits are in grosze, in item order: Butelka 0.50, Skrzynka 0.30 and Kaucja 1.00 give 50,
    // 30 and 100. Zwrot and the returned Butelka are absent.
    EXPECT_EQ(r.deposits, (std::vector<std::int64_t>{50, 30, 100}));
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[0].form, 2);
    EXPECT_EQ(r.payments[0].amount, 1000);
    EXPECT_EQ(r.payments[1].form, 3);
    ASSERT_EQ(r.returned.size(), 1u);
    EXPECT_EQ(r.returned[0].quantity, 2000);
    EXPECT_EQ(r.returned[0].price, 25);
    EXPECT_EQ(r.returned[0].value, 50);
    EXPECT_TRUE(r.packagingEnded);
}

// Each case maps slots 0–5 of dAmount to the forms sent. Slot 3 becomes form 4 only when
// szPaymentName is exactly "przelew", and form 1 otherwise. Slots 4 and 5 become forms 2 and 3.
TEST_F(ShamalHost, PaymentForms) {
    struct Case {
        double amount[6];
        const char* name;
        std::vector<std::pair<int, std::int64_t>> forms;
    } cases[] = {
        {{10, 10, 0, 0, 0, 0}, "", {{4, 1000}}},        // the whole amount alone
        {{0, 10, 2, 8, 0, 0}, "przelew", {{4, 800}}},   // a transfer
        {{0, 10, 2, 8, 0, 0}, "przelew ", {{1, 800}}},  // not exactly the name
        {{0, 10, 10, 0, 0, 0}, "", {}},                 // cash is never sent
        {{0, 10, 1, 3, 4, 2}, "", {{1, 300}, {2, 400}, {3, 200}}},
    };
    // All cases run in one fixture, one receipt after another, each opened and closed before the
    // next.
    for (const Case& c : cases) {
        ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
        FPrnBillTotals totals{};
        for (int i = 0; i < 6; ++i) totals.dAmount[i] = c.amount[i];
        SetText(totals.szPaymentName, c.name);
        ASSERT_EQ(End(totals), 0) << Describe();
        std::vector<std::pair<int, std::int64_t>> forms;
        for (const auto& p : printer.LastReceipt().payments) forms.emplace_back(p.form, p.amount);
        EXPECT_EQ(forms, c.forms) << c.name;
    }
}

TEST_F(ShamalHost, Invoice) {
    // Header kind 1 makes the receipt an invoice. It closes with "%h" instead of "%f".
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}, 1, "Firma \xA3\xF3\x9F\xBF"), 0) << Describe();
    FPrnBillTotals totals = Totals(10.00, 10.00);
    SetText(totals.szCode, "FV/1/2024");
    ASSERT_EQ(End(totals, Footer({"Jan Nowak", "ul. Krótka 1", "00-001 Warszawa", "NIP 1234567890", "uwagi"})), 0)
        << Describe();
    const sim::ShamalReceipt r = printer.LastReceipt();
    EXPECT_TRUE(r.invoice);
    EXPECT_EQ(r.buyer, sim::Utf8ToCp852("Firma Łóźż"));
    EXPECT_EQ(r.closedBy, "%h");
    ASSERT_EQ(r.invoiceTexts.size(), 5u);
    // Footer texts reach the printer padded to 40 characters (9 letters plus 31 spaces), except
    // the last one, which is sent as is.
    EXPECT_EQ(r.invoiceTexts[0], "Jan Nowak" + std::string(31, ' '));
    EXPECT_EQ(r.invoiceTexts[4], "uwagi");
    EXPECT_EQ(r.codeText, "FV/1/2024");
}

TEST_F(ShamalHost, ReturnedPackagingAloneAtTheEnd) {
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
    FPrnBillTotals totals = Totals(10.00, 10.00);
    // Returned packaging with no packaging item: 1.20 arrives as one unit, quantity 1000 and value
    // 120.
    totals.dAmount[7] = 1.20;
    ASSERT_EQ(End(totals), 0) << Describe();
    const sim::ShamalReceipt r = printer.LastReceipt();
    ASSERT_EQ(r.returned.size(), 1u);
    EXPECT_EQ(r.returned[0].quantity, 1000);
    EXPECT_EQ(r.returned[0].value, 120);
    EXPECT_TRUE(r.packagingEnded);
}

// ---- failures ----

TEST_F(ShamalHost, PrinterErrorInOpenBillCancels) {
    // Printer error 10 reaches the host as 1010. A failure while opening cancels the receipt.
    printer.FailCommand("%c", 10);
    EXPECT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 1010);
    EXPECT_STREQ(api.FPrnErrMsg(), "Brak papieru");
    EXPECT_EQ(printer.LastReceipt().end, sim::ShamalReceipt::End::Cancelled) << Describe();
}

TEST_F(ShamalHost, PrinterErrorInPrintItemIsDoneAndCancelBillReattaches) {
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
    // A failed item ends its job but leaves the receipt open. FPrnCancelBill then finishes with 0
    // and cancels it.
    printer.FailCommand("%c", 10);
    EXPECT_EQ(Item(Sale("Woda", 8.0, 1.50)), 1010);
    EXPECT_STREQ(api.FPrnErrMsg(), "Brak papieru");
    EXPECT_TRUE(printer.ReceiptOpen());
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0) << Describe();
    EXPECT_EQ(printer.LastReceipt().end, sim::ShamalReceipt::End::Cancelled);
}

TEST_F(ShamalHost, PrinterErrorInEndBillLeavesTheReceiptOpen) {
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
    // A failed close neither cancels the receipt nor reports a cancellation.
    printer.FailCommand("%f", 10);
    EXPECT_EQ(End(Totals(10.00, 10.00)), 1010);
    EXPECT_TRUE(printer.ReceiptOpen()) << Describe();
    EXPECT_EQ(printer.ReceiptsCancelled(), 0);
}

// The protocol has no code for a number wider than its field: the refusal reads 999999, and the
// line never reaches the printer.
TEST_F(ShamalHost, NumbersWiderThanTheirFieldsReadTheGenericCode) {
    // The message the library gives for code 999999.
    const char* const unknown = "Nieokre\x9Clony b\xB3\xB9"
                                "d";
    // A price of 1e9 does not fit its field, so the open fails, the receipt is cancelled with no
    // lines, and no sale frame is sent.
    EXPECT_EQ(Open({Sale("Drogie", 23.0, 1e9)}), 999999);
    EXPECT_STREQ(api.FPrnErrMsg(), unknown);
    EXPECT_EQ(printer.LastReceipt().end, sim::ShamalReceipt::End::Cancelled) << Describe();
    EXPECT_TRUE(printer.LastReceipt().lines.empty()) << Describe();

    ASSERT_EQ(Open({Sale("Chleb", 23.0, 10.00)}), 0) << Describe();
    // Inside an open receipt the too-wide item is refused, but the receipt stays open with only
    // its first line.
    EXPECT_EQ(Item(Sale("Drogie", 23.0, 1e9)), 999999);
    EXPECT_STREQ(api.FPrnErrMsg(), unknown);
    EXPECT_TRUE(printer.ReceiptOpen());
    EXPECT_EQ(printer.LastReceipt().lines.size(), 1u) << Describe();
}

TEST_F(ShamalHost, BrokenRepliesReachTheHost) {
    // A bad check on the "*c" reply reads 10001, and a bad sequence reads 10000. The plain read
    // afterwards shows the session recovers.
    const std::pair<Fault, int> cases[] = {{Fault::BadCheck, 10001}, {Fault::BadSequence, 10000}};
    for (auto [fault, error] : cases) {
        printer.BreakReply(fault, "*c");
        EXPECT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), error);
    }
    EXPECT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0) << Describe();
}

TEST_F(ShamalHost, UnsupportedOperationsNeverReadAsSuccess) {
    // Report kind 5, non-fiscal kind 3 and payment kind 1 are not supported by this printer. They
    // must come back as errors, never as 0.
    auto report = Report(5);
    EXPECT_EQ(Finish(api.FPrnReport(&config, &report)), 999999);
    auto other = NoFisc(3, 0);
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &other)), 999999);
    FPrnBillTotals totals = Totals(1, 1);
    totals.nPaymentKind = 1;
    EXPECT_NE(End(totals), 0);
}

// ---- queries and other operations ----

TEST_F(ShamalHost, StatusAndVat) {
    ASSERT_EQ(Finish(api.FPrnReadStatus(&config, &OnStatus)), 0) << Describe();
    EXPECT_STREQ(g_status.szModel, "Shamal FS 1.00");
    EXPECT_STREQ(g_status.szId[1], "ABC12345678");
    EXPECT_STREQ(g_status.szId[3], "01.02.24");
    EXPECT_STREQ(g_status.szId[4], "09:05");
    // FPrnReadStatus and FPrnReadVAT both deliver this same eight-entry table. g_rates is cleared
    // between them so the second check cannot pass on leftovers.
    const double expected[8] = {23.0, 8.0, 5.0, 0.0, -1.0, -3.0, -3.0, -3.0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_rates.dRate[i], expected[i]) << i;
    g_rates = FPrnVatRates{};
    ASSERT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_rates.dRate[i], expected[i]) << i;
}

TEST_F(ShamalHost, CheckPluBothWays) {
    FPrnPlu entries[] = {Plu("Chleb", 23.0), Plu("Mleko", 8.0)};
    // A match fills nSlot with the printer's slot, here 1 and 2.
    ASSERT_EQ(Finish(api.FPrnCheckPLU(&config, entries, 2)), 0) << Describe();
    EXPECT_EQ(entries[0].nSlot, 1);
    EXPECT_EQ(entries[1].nSlot, 2);
    EXPECT_EQ(printer.CheckedNames().size(), 2u);
    // Mleko at 7.0 instead of 8.0 fails with 103, yet Chleb before it still gets slot 1.
    FPrnPlu missing[] = {Plu("Chleb", 23.0), Plu("Mleko", 7.0)};
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, missing, 2)), 103);
    EXPECT_EQ(missing[0].nSlot, 1);
}

TEST_F(ShamalHost, ReportsCashCashierDrawerToDo) {
    // Report kinds 0, 1, 3, 7 and 8, plus kind 2 below, give the six reports counted.
    for (auto r : {Report(0, "01.02.24"), Report(1, "01.02.24", "09.02.24"), Report(3, "01.02.24", "09.02.24"),
                   Report(7), Report(8)})
        EXPECT_EQ(Finish(api.FPrnReport(&config, &r)), 0) << r.nKind << Describe();
    auto numbers = Report(2);
    numbers.nFrom = 1;
    numbers.nTo = 20;
    EXPECT_EQ(Finish(api.FPrnReport(&config, &numbers)), 0) << Describe();
    EXPECT_EQ(printer.Reports().size(), 6u);

    // Kind 1 pays cash in and kind 2 takes it out. 20.50 arrives as 2050.
    auto in = NoFisc(1, 100.00);
    auto out = NoFisc(2, 20.50);
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &in)), 0) << Describe();
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &out)), 0) << Describe();
    ASSERT_EQ(printer.CashMoves().size(), 2u);
    EXPECT_EQ(printer.CashMoves()[1].amount, 2050);

    // Kind 10 logs a cashier in from szText1 and szText3, joined as "Kowalska/7". Kind 11 logs out
    // with the same texts.
    auto login = NoFisc(10, 0);
    SetText(login.szText1, "Kowalska");
    SetText(login.szText3, "7");
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &login)), 0) << Describe();
    EXPECT_EQ(printer.Cashier().value_or(""), "Kowalska/7");
    auto logout = login;
    logout.nKind = 11;
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &logout)), 0) << Describe();

    // These three calls together count as two drawer openings.
    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 1)), 0);
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 2)), 0);
    EXPECT_EQ(printer.DrawerOpenings(), 2);
}

}  // namespace
