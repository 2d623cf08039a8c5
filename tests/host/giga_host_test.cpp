// The Elemis Giga (231) and Farex Flex (271) printers driven as an ERP drives them: libnorrat loaded
// with dlopen, only its exports called, the job polled with FPrnIsDone and read back with FPrnError.
// The printer is the simulator on a pseudo-terminal of its own. The library is the test build whose
// pauses run a hundred times faster, the Farex keep-alive's 120 s among them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/giga/giga_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/norrat_exports.h"

namespace {

using fprn_test::Packaging;
using fprn_test::Sale;

constexpr int kCom = 10;
constexpr const char kLibrary[] = NORRAT_FAST_SO;

class GigaHost : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(printer.Start(error)) << error;
        setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), printer.PtyPath().c_str(), 1);
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
    }
    ~GigaHost() override {
        // Unloading while the keep-alive may still run: the library ends it first.
        if (handle) dlclose(handle);
        printer.Stop();
    }
    int Finish(int started) {
        if (started != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::yield();
        }
        return api.FPrnError();
    }
    int OpenBill(std::vector<FPrnItem> lines) {
        FPrnBillHeader header{};
        return Finish(api.FPrnOpenBill(&config, lines.data(), static_cast<int>(lines.size()), &header));
    }
    int EndBill(double total) {
        FPrnBillTotals totals{};
        totals.dAmount[1] = total;
        totals.dAmount[2] = total;
        FPrnBillFooter footer{};
        return Finish(api.FPrnEndBill(&config, &totals, &footer));
    }
    bool Farex() const { return GetParam() == 271; }
    void ExpectNoPingInsideAFrame() {
        for (const sim::GigaPing& p : printer.Pings()) EXPECT_FALSE(p.insideExchange);
        for (const sim::GigaFrame& f : printer.Frames()) EXPECT_TRUE(f.answered) << sim::DescribeFrame(f);
    }

    sim::GigaSimulator printer{GetParam() == 271};
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    ProgressRecorder progress;
    const FPrnConfig config = fprn_test::Config(GetParam(), kCom, {}, &ProgressRecorder::Callback);
};

TEST_P(GigaHost, ReceiptLineByLine) {
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50), Sale("Piwo", 23.0, 3.00, 2), Packaging("Butelka", 0.50, 10, 2)}), 0);
    const FPrnItem item = Sale("Mleko", 8.0, 2.00);
    ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &item)), 0);
    ASSERT_EQ(EndBill(12.50), 0);
    const sim::GigaReceipt receipt = printer.LastReceipt();
    EXPECT_EQ(receipt.end, sim::GigaReceipt::End::Paid);
    ASSERT_EQ(receipt.lines.size(), 3u);
    EXPECT_EQ(receipt.lines[1].deposit, 50);
    EXPECT_EQ(receipt.total, 1250);
    ASSERT_TRUE(receipt.payment.has_value());
    EXPECT_FALSE(receipt.payment->belowTotal);
    ExpectNoPingInsideAFrame();
}

TEST_P(GigaHost, RefusedLineIsDoneAndCancelReattaches) {
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50)}), 0);
    printer.FailCommand(30);
    const FPrnItem item = Sale("Mleko", 8.0, 2.00);
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &item)), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0);
    EXPECT_EQ(printer.LastReceipt().end, sim::GigaReceipt::End::Cancelled);
}

TEST_P(GigaHost, KeptAliveBetweenTheCallsOfAReceiptOnlyOnTheFarex) {
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50)}), 0);
    if (Farex()) {
        // 120 s of the library's clock pass in about 1.2 s.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (printer.Pings().empty() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_FALSE(printer.Pings().empty());
    }
    const FPrnItem item = Sale("Mleko", 8.0, 2.00);
    ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &item)), 0);
    ASSERT_EQ(EndBill(5.50), 0);
    if (!Farex()) {
        EXPECT_TRUE(printer.Pings().empty());
    }
    ExpectNoPingInsideAFrame();
}

// The open receipt holds the port, so a status read between two calls is refused with the link's
// code. It must leave nothing behind: the refused open's code is not the next job's, and the
// keep-alive goes on. Once the next line right away, once after the keep-alive wrote again.
TEST_P(GigaHost, StatusReadBetweenTwoCallsLeavesTheReceiptGoingOn) {
    for (const bool waitForPing : {false, true}) {
        SCOPED_TRACE(waitForPing ? "after a keep-alive byte" : "at once");
        ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.50)}), 0);
        const std::size_t pingsBefore = printer.Pings().size();
        EXPECT_EQ(api.FPrnReadStatus(&config, [](FPrnStatus*, FPrnVatRates*) {}), 0);
        EXPECT_EQ(api.FPrnIsDone(), 1);
        EXPECT_EQ(api.FPrnError(), LINK_PORT_IN_USE);
        if (Farex() && waitForPing) {
            // 120 s of the library's clock pass in about 1.2 s, with no host call.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (printer.Pings().size() == pingsBefore && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            EXPECT_GT(printer.Pings().size(), pingsBefore) << "the keep-alive did not resume";
        }
        const FPrnItem item = Sale("Mleko", 8.0, 2.00);
        ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &item)), 0);
        ASSERT_EQ(EndBill(5.50), 0);
        const sim::GigaReceipt receipt = printer.LastReceipt();
        EXPECT_EQ(receipt.end, sim::GigaReceipt::End::Paid);
        EXPECT_EQ(receipt.lines.size(), 2u);
        EXPECT_EQ(receipt.total, 550);
    }
    if (!Farex()) {
        EXPECT_TRUE(printer.Pings().empty());
    }
    ExpectNoPingInsideAFrame();
}

INSTANTIATE_TEST_SUITE_P(Models, GigaHost, ::testing::Values(231, 271),
                         [](const auto& p) { return p.param == 271 ? std::string("Farex") : std::string("Elemis"); });

}  // namespace
