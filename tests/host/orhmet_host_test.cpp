// The Orhmet printers driven as an ERP drives them: libnorrat loaded with dlopen, only its exports
// called, the job polled with FPrnIsDone and read back with FPrnError and FPrnErrMsg. The printer
// is the simulator on a pseudo-terminal of its own. The library is the test build of libnorrat whose pauses (0.1 s
// before each line, 2.0 s after a failure) run a hundred times faster; time-outs on the line keep
// their real length and are covered by the driver tests (tests/printers/orhmet_test.cpp).
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/orhmet/orhmet_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/norrat_exports.h"

namespace {

using fprn_test::Packaging;
using fprn_test::Plu;
using fprn_test::Report;
using fprn_test::Sale;
using ::testing::ElementsAre;

// The COM number shared by the config and by the variable FPRN_COM9, which SetUp points at the
// simulator's pseudo-terminal.
constexpr int kCom = 9;
constexpr const char kLibrary[] = NORRAT_FAST_SO;
// Windows-1250 of the texts the library returns.
const std::string kUnknownError =
    "Nieokre\x9Clony b\xB3\xB9"
    "d";
// The text expected with error 103, when a sale's rate is not one the printer holds.
const std::string kVatError =
    "B\xB3\xB9"
    "d w stawce podatkowej towaru";
// The data frame expected for the sale line Sale("Chleb", 23.0, 3.50, 2) in WholeReceipt.
const std::string kChleb = "Chleb             A     3.502          0";

// A global because the read callbacks are lambdas without captures, which convert to plain
// function pointers. Each test zeroes it before a read, so a callback that never runs leaves zeros
// rather than the previous read's rates.
FPrnVatRates g_rates;

class OrhmetHost : public ::testing::Test {
protected:
    // FPRN_COM9 is set before FPrnCreate and before any job, so every export this fixture calls
    // sees the pseudo-terminal's path.
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(printer.StartOnPty(error)) << error;
        setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), printer.PtyPath().c_str(), 1);
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
    }
    // dlclose runs only when dlopen succeeded; the simulator stops after the library is closed.
    ~OrhmetHost() override {
        if (handle) dlclose(handle);
        printer.StopServing();
    }

    // The frames the printer received: a command by its code, a data frame by its bytes.
    std::vector<std::string> Traffic() const {
        std::vector<std::string> out;
        for (const sim::OrhmetFrame& f : printer.Frames())
            out.push_back(f.kind == sim::OrhmetFrame::Kind::Command ? f.code : f.data);
        return out;
    }

    // Waits for the job the export started and returns FPrnError; -1000 when it did not start.
    int Finish(int started) {
        if (started != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return api.FPrnError();
    }
    // The lines and the header stay alive until Finish returns after the job ends, so nothing the
    // export was given goes out of scope while it runs.
    int OpenBill(std::vector<FPrnItem> lines) {
        FPrnBillHeader header{};
        return Finish(api.FPrnOpenBill(&config, lines.data(), static_cast<int>(lines.size()), &header));
    }
    // Slot 1 holds the total, 2 cash, 3 card, 4 cheque and 8 change. For example, a total of 8.99,
    // cash of 10.00 and change of 1.01 give the frame "G    10.00     1.01".
    int EndBill(double total, double cash, double card, double cheque, double change = 0.0) {
        FPrnBillTotals totals{};
        totals.dAmount[1] = total;
        totals.dAmount[2] = cash;
        totals.dAmount[3] = card;
        totals.dAmount[4] = cheque;
        totals.dAmount[8] = change;
        FPrnBillFooter footer{};
        return Finish(api.FPrnEndBill(&config, &totals, &footer));
    }
    // Keeps the recorded notices of one code in the order they arrived.
    std::vector<Notice> NoticesOf(int code) const {
        std::vector<Notice> out;
        for (const Notice& n : progress.Notices())
            if (n.code == code) out.push_back(n);
        return out;
    }

    sim::OrhmetSimulator printer;
    // Declared after printer and before api, so the library is loaded before api is built from its
    // handle.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    ProgressRecorder progress;
    // Every call in this fixture gets the same config, whose callback feeds progress.
    const FPrnConfig config = fprn_test::Config(211, kCom, {}, &ProgressRecorder::Callback);
};

// The packaging line reaches the printer as no frame at all. The two sale lines each follow a
// "P2", and the three lines give the percents 33, 66 and 100. The total is 2 × 3.50 + 1.99 = 8.99,
// without the 0.50 of packaging.
TEST_F(OrhmetHost, WholeReceipt) {
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50, 2), Packaging("Butelka", 0.50), Sale("Woda", -1.0, 1.99)}), 0);
    EXPECT_EQ(Traffic(), (std::vector<std::string>{"D3", "P1", "P2", kChleb, "P2",
                                                   "Woda              Z     1.991          0", "PA"}));
    std::vector<int> percents;
    for (const Notice& n : NoticesOf(FPRN_PROGRESS_PERCENT)) percents.push_back(n.percent);
    EXPECT_THAT(percents, ElementsAre(33, 66, 100));

    printer.ClearFrames();
    ASSERT_EQ(EndBill(8.99, 10.00, 0, 0, 1.01), 0);
    EXPECT_EQ(Traffic(), (std::vector<std::string>{"P3", "G    10.00     1.01"}));
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    const sim::OrhmetReceipt receipt = printer.LastReceipt();
    // The simulator keeps the total in hundredths: 8.99 becomes 899.
    EXPECT_EQ(receipt.total, 899);
    EXPECT_EQ(receipt.paymentForm, 'G');
}

// Cash gives G and card gives K. When both a card amount and a cheque are given, C wins. With no
// amount at all the frame is still G, and every frame carries the total, 7.00.
TEST_F(OrhmetHost, PaymentForms) {
    struct Case {
        double cash, card, cheque;
        const char* data;
    };
    const Case cases[] = {{7.0, 0, 0, "G     7.00     0.00"},
                          {0, 7.0, 0, "K     7.00     0.00"},
                          {0, 2.0, 7.0, "C     7.00     0.00"},
                          {0, 0, 0, "G     7.00     0.00"}};
    for (const Case& c : cases) {
        ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50, 2)}), 0);
        printer.ClearFrames();
        EXPECT_EQ(EndBill(7.0, c.cash, c.card, c.cheque), 0) << c.data;
        EXPECT_EQ(Traffic(), (std::vector<std::string>{"P3", c.data}));
    }
}

// A refusal: notice 1 with 9999 where the frame came, notice 6 with the job's error, then "L4".
TEST_F(OrhmetHost, RefusedLineCancelsTheReceipt) {
    // Only the command "P2" is refused, so "D3" and "P1" pass and the cancel "L4" follows right
    // after it.
    printer.Refuse("P2");
    EXPECT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50, 2)}), 9999);
    EXPECT_EQ(std::string(api.FPrnErrMsg()), kUnknownError);
    EXPECT_EQ(Traffic(), (std::vector<std::string>{"D3", "P1", "P2", "L4"}));
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(NoticesOf(1).back(), (Notice{1, kUnknownError, 0, 9999, {}}));
    EXPECT_THAT(NoticesOf(FPRN_PROGRESS_DEVICE_ERROR), ElementsAre(Notice{6, kUnknownError, 0, 9999, {}}));
}

// Each case fails before any "P2", so the printer sees only "D3", "P1" and the cancel. Rate 7.0 is
// not among 23, 8, 5 and 0, the rates that RatesThroughTheCallbacks reads.
TEST_F(OrhmetHost, ReceiptsThatCannotBePrinted) {
    struct Case {
        const char* what;
        std::vector<FPrnItem> lines;
        int error;
        std::string text;
    };
    const Case cases[] = {
        {"packaging only", {Packaging("Butelka", 0.50)}, FPRN_GENERIC_ERROR, kUnknownError},
        {"rate not found", {Sale("Chleb", 7.0, 3.50)}, 103, kVatError},
        // The protocol has no code of its own for a number wider than its field.
        {"price wider than its field", {Sale("Drogie", 23.0, 10000000.0)}, FPRN_GENERIC_ERROR, kUnknownError},
    };
    for (const Case& c : cases) {
        printer.ClearFrames();
        EXPECT_EQ(OpenBill(c.lines), c.error) << c.what;
        EXPECT_EQ(std::string(api.FPrnErrMsg()), c.text) << c.what;
        EXPECT_EQ(Traffic(), (std::vector<std::string>{"D3", "P1", "L4"})) << c.what;
    }
}

// The payment is refused before "P3" is sent, so the cancel is the only frame.
TEST_F(OrhmetHost, PaymentWiderThanItsFieldCancelsWithTheGenericCode) {
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50, 2)}), 0);
    printer.ClearFrames();
    EXPECT_EQ(EndBill(1e9, 1e9, 0, 0), FPRN_GENERIC_ERROR);
    EXPECT_EQ(std::string(api.FPrnErrMsg()), kUnknownError);
    EXPECT_EQ(Traffic(), (std::vector<std::string>{"L4"}));
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
}

// A packaging line is left out as OpenBill leaves it out; a sale line can no longer be printed.
TEST_F(OrhmetHost, LineAfterTheListIsRefused) {
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50, 2)}), 0);
    printer.ClearFrames();
    FPrnItem packaging = Packaging("Butelka", 0.50);
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &packaging)), 0);
    EXPECT_TRUE(Traffic().empty());

    FPrnItem late = Sale("Ser", 23.0, 5.00);
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &late)), 1);
    EXPECT_EQ(std::string(api.FPrnErrMsg()), "Niepoprawny numer funkcji");
    EXPECT_EQ(Traffic(), (std::vector<std::string>{"L4"}));
    EXPECT_THAT(NoticesOf(FPRN_PROGRESS_DEVICE_ERROR), ElementsAre(Notice{6, "Niepoprawny numer funkcji", 0, 1, {}}));
}

// Each read sends one "D3". Both callbacks receive the same eight rates.
TEST_F(OrhmetHost, RatesThroughTheCallbacks) {
    const std::vector<double> expected = {23, 8, 5, 0, -3.0, -3.0, -1.0, -3.0};
    std::memset(&g_rates, 0, sizeof g_rates);
    ASSERT_EQ(Finish(api.FPrnReadVAT(&config, [](FPrnVatRates* r) { g_rates = *r; })), 0);
    EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8), expected);

    std::memset(&g_rates, 0, sizeof g_rates);
    ASSERT_EQ(Finish(api.FPrnReadStatus(&config, [](FPrnStatus*, FPrnVatRates* r) { g_rates = *r; })), 0);
    EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8), expected);
    EXPECT_EQ(Traffic(), (std::vector<std::string>{"D3", "D3"}));
}

// The slots follow each rate's place in the printer's list: 23 is first, so slot 1; 5 is third, so
// slot 3; -1 is seventh, so slot 7. Rate 7.0 is not in the list, so Ser's slot comes back 0 and
// the call ends with 103.
TEST_F(OrhmetHost, CheckPluBothWays) {
    FPrnPlu known[] = {Plu("Chleb", 23.0), Plu("Mleko", 5.0), Plu("Woda", -1.0)};
    ASSERT_EQ(Finish(api.FPrnCheckPLU(&config, known, 3)), 0);
    EXPECT_EQ(known[0].nSlot, 1);
    EXPECT_EQ(known[1].nSlot, 3);
    EXPECT_EQ(known[2].nSlot, 7);

    FPrnPlu unknown[] = {Plu("Chleb", 23.0), Plu("Ser", 7.0, 5), Plu("Woda", 8.0, 5)};
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, unknown, 3)), 103);
    EXPECT_EQ(unknown[0].nSlot, 1);
    EXPECT_EQ(unknown[1].nSlot, 0);
    EXPECT_EQ(unknown[2].nSlot, 5);
}

// The report, the refused report, the cancel and FPrnToDo with 4 are four calls that leave three
// frames in all.
TEST_F(OrhmetHost, ReportsAndCancel) {
    const FPrnReportRequest daily = Report(0);
    EXPECT_EQ(Finish(api.FPrnReport(&config, &daily)), 0);
    const FPrnReportRequest periodic = Report(4);
    EXPECT_EQ(Finish(api.FPrnReport(&config, &periodic)), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0);
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 4)), 0);
    EXPECT_EQ(Traffic(), (std::vector<std::string>{"Z1", "L4", "L4"}));
}

}  // namespace
