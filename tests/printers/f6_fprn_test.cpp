// CF6_FPRN against the simulated printer on a pseudo-terminal, with the pauses on the test clock:
// the model rules that take time (the second after each sale line, the drawer's second try), the
// failure report with its 2 s, the recoveries, and a printer that stops answering in the middle of
// a receipt, whose time-outs pass at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/cp1250_literal.h"
#include "platform/clock.h"
#include "printers/elzab/f6_fprn.h"
#include "sim/elzab/elzab_simulator.h"
#include "tests/support/elzab_sim_testing.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;
using fprn_test::Sale;

namespace {

constexpr int kCom = 9;

std::string W(std::string_view s) { return std::string(s); }

// A clock whose time stands until the printer has recorded a number of frames (its first pause waits
// for them, bounded by a guard), and moves at once after that.
class GatedClock final : public dl::platform::Clock {
public:
    GatedClock(const sim::ElzabSimulator& printer, std::uint64_t frames) : m_printer(printer), m_frames(frames) {}
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override {
        if (!m_opened.exchange(true)) m_printer.WaitForFrames(m_frames, std::chrono::seconds(10));
        m_now += ms;
    }

private:
    const sim::ElzabSimulator& m_printer;
    const std::uint64_t m_frames;
    std::atomic<bool> m_opened{false};
    std::atomic<std::uint64_t> m_now{1000};
};

class F6Driver : public ::testing::Test {
protected:
    ~F6Driver() override {
        driver.Close(kCom);
        printer.reset();
        unsetenv("FPRN_COM9");
    }

    // The printer of a model on its pseudo-terminal, and the driver opened on it as a type.
    void Start(int type, int model, int family = 17) {
        printer = std::make_unique<sim::ElzabSimulator>(model, family);
        std::string error;
        ASSERT_TRUE(printer->StartOnPty(error)) << error;
        setenv("FPRN_COM9", printer->PtyPath().c_str(), 1);
        serial.SetProgressFn(&ProgressRecorder::Callback);
        config = fprn_test::Config(type, kCom);
        driver.m_pSerial = &serial;
        ASSERT_EQ(driver.Open(kCom, &config), 1);
        EXPECT_EQ(driver.m_Fp.m_nModel, model);
    }

    // Waits until the printer has taken n commands in all (the last ones may get no answer).
    void Taken(std::uint64_t n) { ASSERT_TRUE(printer->WaitForFrames(n, std::chrono::seconds(10))); }

    std::vector<Notice> DeviceErrors() const {
        std::vector<Notice> out;
        for (const Notice& n : notices.Notices())
            if (n.code == FPRN_PROGRESS_DEVICE_ERROR) out.push_back(n);
        return out;
    }

    ScopedInstantPauses clock;
    std::unique_ptr<sim::ElzabSimulator> printer;
    COstrel serial;
    CF6_FPRN driver;
    FPrnConfig config{};
    ProgressRecorder notices;
    FPrnBillHeader header{};
};

TEST_F(F6Driver, ModelZeroWaitsASecondAfterEachSaleLine) {
    struct Case {
        int type;
        int model;
        unsigned pausedMs;
    };
    for (const Case& c : {Case{204, 0, 3000}, Case{228, 0, 3000}, Case{203, 1, 0}, Case{240, 3, 0}}) {
        SCOPED_TRACE(c.type);
        Start(c.type, c.model);
        const FPrnItem lines[3] = {Sale("Chleb razowy", 23.0, 1.00), Sale("Bulki pszenne", 8.0, 2.00),
                                   Sale("Woda mineralna", 5.0, 3.00)};
        clock.ResetPaused();
        EXPECT_EQ(driver.OpenBill(kCom, lines, 3, &header), 1) << Describe(printer->Frames());
        EXPECT_EQ(clock.PausedMs(), c.pausedMs);
        EXPECT_EQ(driver.m_dReceiptTotal, 6.00);
        driver.Close(kCom);
    }
}

TEST_F(F6Driver, PrinterStateIsReportedAndTheLineLeftAlone) {
    Start(240, 3);
    printer->SetPaperOut(true);
    const FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    clock.ResetPaused();
    EXPECT_EQ(driver.OpenBill(kCom, &line, 1, &header), 0);
    EXPECT_EQ(driver.m_nError, 1010);
    EXPECT_EQ(driver.m_strError, W("Brak papieru"_w1250));
    EXPECT_EQ(clock.PausedMs(), 2000u);
    EXPECT_EQ(DeviceErrors(), (std::vector<Notice>{{FPRN_PROGRESS_DEVICE_ERROR, W("Brak papieru"_w1250), 0, 1010}}));
}

TEST_F(F6Driver, DrawerAfterTheReceiptTriesTwice) {
    Start(203, 1);
    const FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    ASSERT_EQ(driver.OpenBill(kCom, &line, 1, &header), 1);
    Taken(6);
    FPrnBillTotals totals{};
    totals.dAmount[0] = 1.00;
    totals.dAmount[2] = 1.00;
    FPrnBillFooter footer{};
    footer.nOpenDrawer = 1;
    footer.nDrawerDelayMs = 5000;  // not used
    printer->RefuseNext('W');
    clock.ResetPaused();
    EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    EXPECT_EQ(clock.PausedMs(), 1500u);
    EXPECT_EQ(printer->DrawerOpenings(), 1);
    EXPECT_EQ(printer->ReceiptsClosed(), 1);
}

TEST_F(F6Driver, PrinterThatStopsAnsweringMidReceipt) {
    Start(204, 0);
    const FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    ASSERT_EQ(driver.OpenBill(kCom, &line, 1, &header), 1);
    Taken(6);
    printer->Line().SetSilent(true);
    FPrnBillTotals totals{};
    totals.dAmount[0] = 1.00;
    FPrnBillFooter footer = fprn_test::Footer({"Dziekujemy"});
    footer.nLineCode[0] = '0';
    {
        // The 10 s of the read pass at once, but only once the printer has taken the three
        // commands: the failure empties the line's queues, which on a pseudo-terminal also drops
        // what the printer has not read yet.
        GatedClock gated(*printer, 9);
        dl::platform::SetClock(&gated);
        EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 0);
        dl::platform::SetClock(&clock.clock());
    }
    EXPECT_EQ(driver.m_nError, LINK_TIMEOUT);
    EXPECT_EQ(driver.m_strError, W("Błąd obsługi portu szeregowego: czas oczekiwania upłynął"_w1250));
    EXPECT_EQ(DeviceErrors().size(), 1u);
    // The printer still took what needs no answer; only '$' went unanswered.
    Taken(9);
    EXPECT_EQ(printer->ReceiptsClosed(), 1);
    const sim::Bytes commands = printer->Commands();
    EXPECT_EQ(std::string(commands.end() - 3, commands.end()), "\x07\x09$");
}

TEST_F(F6Driver, NextJobAttachesAfterAReadThatTimedOut) {
    Start(240, 3);
    const FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    ASSERT_EQ(driver.OpenBill(kCom, &line, 1, &header), 1);
    Taken(6);
    printer->Line().SetSilent(true);
    FPrnVatRates rates{};
    clock.SetInstantSteps(true);  // the time-outs of the silent printer pass at once
    EXPECT_EQ(driver.ReadVAT(kCom, &rates), 0);
    clock.SetInstantSteps(false);
    EXPECT_EQ(driver.m_nError, LINK_TIMEOUT);
    // The printer answers again: the time-out belongs to the job that saw it, not to the next one,
    // which takes the receipt over and cancels it.
    printer->Line().SetSilent(false);
    EXPECT_EQ(driver.Reopen(kCom, &config), 1) << driver.m_nError;
    EXPECT_EQ(driver.CancelBill(kCom), 1);
}

TEST_F(F6Driver, CancelWithoutATotalToSend) {
    Start(204, 0);
    // Nothing printed yet: the cancel is '#' alone.
    EXPECT_EQ(driver.CancelBill(kCom), 1);
    Taken(1);
    EXPECT_EQ(printer->Commands(), sim::Bytes({'#'}));
    // A running total below zero (a voided line larger than the sales) is not sent either.
    driver.m_dReceiptTotal = -2.50;
    EXPECT_EQ(driver.CancelBill(kCom), 1);
    Taken(2);
    EXPECT_EQ(printer->Commands(), sim::Bytes({'#', '#'}));
}

TEST_F(F6Driver, OtherFailuresEmptyTheLine) {
    Start(203, 1);
    printer->SetStatusBits(2, 0x09);
    const FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    EXPECT_EQ(driver.OpenBill(kCom, &line, 1, &header), 0);
    EXPECT_EQ(driver.m_nError, 1000);
    EXPECT_EQ(driver.m_strError, W("Nieokreślony błąd"_w1250));
    EXPECT_EQ(DeviceErrors().size(), 1u);
    EXPECT_EQ(driver.m_Fp.m_nError, 0);  // emptied, and the error kept by the driver
}

}  // namespace
