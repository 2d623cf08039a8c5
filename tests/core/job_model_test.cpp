// The job model end to end inside one process: the front end, CLogicFPrn and CThreadJob driving a
// scripted device object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>

#include "core/cp1250_literal.h"
#include "core/front_end.h"
#include "tests/support/fake_driver.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// The device table maps 200 to DriverId::PT, variant 1. SetUp fills that slot with `printer`, so
// jobs configured with this code reach that fake.
constexpr int kPosnet = 200;  // served by the older Posnet driver's slot, held by the fake here

// A configuration whose device-id words script the fake device.
FPrnConfig Config(int type = kPosnet, const char* script = "", int port = 3) {
    // Progress goes to ProgressRecorder::Callback, and every test reads the notices back through
    // `progress`.
    FPrnConfig c = fprn_test::Config(type, port, script, &ProgressRecorder::Callback);
    c.nBaud = 9600;
    return c;
}

// Only the name shows up in the fake's call log, as in "OpenBill(2,L0,L1;)". The two numbers are
// the same for every line.
FPrnItem Item(std::string_view name) { return fprn_test::Sale(name, 23.0, 2.50); }

class JobModel : public ::testing::Test {
protected:
    void SetUp() override {
        // Three fakes are registered, under PT, EFT and PAY. Pointers to the objects Emplace
        // returns are kept so tests can inspect their calls and state afterwards.
        fe = std::make_unique<CFrontEnd>(kind(), [this](CDeviceRegistry& r) {
            printer = &r.Emplace<CFakeDriver>(DriverId::PT);
            terminal = &r.Emplace<CFakeDriver>(DriverId::EFT);
            paytel = &r.Emplace<CFakeDriver>(DriverId::PAY);
        });
        // Without Create, a front end reports FPRN_GENERIC_ERROR (see JobModelLoad), so each test
        // starts from a created library whose error is 0.
        fe->Create(nullptr);
    }
    // TerminalLibrary overrides this to run the same fixture as the Tendra service.
    virtual ServiceKind kind() const { return ServiceKind::Norrat; }

    // Polls like a host until the job is done (the limit only guards against a hang).
    void WaitDone() {
        // A failed ASSERT inside this void helper returns only from WaitDone. The calling test
        // then carries on, and its later expectations report the fallout.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fe->IsDone()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "job did not end";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The loop spins until the fake has logged a call and reports itself running. "hold" scripts
    // keep the job at that point, so a BreakJob or a second start lands mid-job. Unlike WaitDone,
    // this has no time limit.
    void WaitRunning(CFakeDriver* d) {
        while (d->Calls().empty() || d->IsRunning() == 0) std::this_thread::yield();
    }
    // Returns OpenBill's start result. With 1, a worker was started and this waits for it to
    // finish; with 0, nothing was started and nothing is awaited. Lines are named L0, L1, and so
    // on.
    int RunOpenBill(const FPrnConfig& c, int lines = 2) {
        std::vector<FPrnItem> items;
        for (int i = 0; i < lines; ++i) items.push_back(Item("L" + std::to_string(i)));
        FPrnBillHeader h{};
        const int started = fe->OpenBill(&c, items.data(), lines, &h);
        if (started) WaitDone();
        return started;
    }

    ProgressRecorder progress;
    std::unique_ptr<CFrontEnd> fe;
    CFakeDriver* printer = nullptr;
    CFakeDriver* terminal = nullptr;
    CFakeDriver* paytel = nullptr;
    // Zero-initialised and shared by the EndBill and PrintBill tests. With nothing set, EndBill
    // logs an amount of "0.00" and an empty footer.
    FPrnBillTotals totals{};
    FPrnBillFooter footer{};
};

// Converted once to std::string, so comparisons with notice text go through string equality.
const std::string kWait(std::string("Proszę czekać..."_w1250));

TEST_F(JobModel, OpenBillKeepsTheLinkOpenAndReportsEveryStep) {
    const FPrnConfig c = Config();
    ASSERT_EQ(RunOpenBill(c), 1);
    EXPECT_EQ(fe->Error(), 0);
    EXPECT_THAT(printer->CallNames(), ElementsAre("Open(3)", "OpenBill(2,L0,L1;)"));
    const auto n = progress.Notices();
    // The two 5s are consecutive item notices. The second (n[4]) reaches 100 percent.
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 5, 5, 10, 11));
    EXPECT_EQ(n[1].text, std::string("Drukowanie pozycji"_w1250));
    EXPECT_EQ(n[2].text, kWait);
    EXPECT_EQ(n[4].percent, 100);
    // The link opening is announced on the caller's thread, everything after on the worker.
    EXPECT_EQ(n[0].thread, std::this_thread::get_id());
    for (std::size_t i = 1; i < n.size(); ++i) EXPECT_NE(n[i].thread, std::this_thread::get_id());
    // OpenBill leaves the link open and connected so the receipt can go on. Other jobs end with
    // Close.
    EXPECT_TRUE(printer->LinkOpen());
    EXPECT_TRUE(printer->m_bConnected);
}

// Each later receipt step reattaches with Reopen on the same port. Only EndBill closes the link.
TEST_F(JobModel, ReceiptContinuesThroughReopenAndClosesAtTheEnd) {
    const FPrnConfig c = Config();
    ASSERT_EQ(RunOpenBill(c), 1);
    FPrnItem item = Item("Chleb");
    ASSERT_EQ(fe->PrintItem(&c, &item), 1);
    WaitDone();
    totals.dAmount[0] = 12.5;
    fprn_test::SetText(footer.szLine[0], "Kasa 1");
    // Cleared so that the codes below count only the EndBill job's notices.
    progress.Clear();
    ASSERT_EQ(fe->EndBill(&c, &totals, &footer), 1);
    WaitDone();
    EXPECT_EQ(fe->Error(), 0);
    EXPECT_THAT(printer->CallNames(), ElementsAre("Open(3)", "OpenBill(2,L0,L1;)", "Reopen(3)", "PrintItem(Chleb)",
                                                  "Reopen(3)", "EndBill(12.50;Kasa 1;session=0)", "Close(3)"));
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 10, 11));
    EXPECT_EQ(progress.Notices()[1].text, std::string("Drukowanie stopki"_w1250));
}

// With no receipt open, Reopen fails on the caller's thread with LINK_NOT_OPEN and no worker
// starts. That is why every notice carries the test thread's id.
TEST_F(JobModel, EndBillWithoutAnOpenReceiptNeverOpensTheLink) {
    const FPrnConfig c = Config();
    EXPECT_EQ(fe->EndBill(&c, &totals, &footer), 0);
    EXPECT_FALSE(fe->Busy());
    EXPECT_EQ(fe->Error(), LINK_NOT_OPEN);
    EXPECT_EQ(std::string(fe->ErrMsg()), GetSerialErrorText(LINK_NOT_OPEN));
    EXPECT_THAT(printer->CallNames(), ElementsAre("Reopen(3)"));
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 8, 8));
    for (const Notice& n : progress.Notices()) EXPECT_EQ(n.thread, std::this_thread::get_id());
}

// Reopen fails (notice 8), then the cancel opens the link itself, cancels and closes. The job
// still counts as a success.
TEST_F(JobModel, CancelFallsBackToOpenWhenNothingIsOpen) {
    const FPrnConfig c = Config();
    ASSERT_EQ(fe->CancelBill(&c), 1);
    WaitDone();
    EXPECT_THAT(printer->CallNames(), ElementsAre("Reopen(3)", "Open(3)", "CancelBill", "Close(3)"));
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 8, 1, 2, 4, 10, 11));
    EXPECT_EQ(progress.Notices()[3].text, std::string("Anulacja paragonu"_w1250));
    EXPECT_EQ(fe->Error(), 0);  // the failed reopen is not the cancel's result
}

// An exception thrown from Open is reported like a failed open: FPRN_GENERIC_ERROR, notice 8, and
// no worker.
TEST_F(JobModel, AnOpenThatThrowsIsAFailedOpen) {
    const FPrnConfig c = Config(kPosnet, "open-throw");
    EXPECT_EQ(fe->OpenDrawer(&c), 0);
    EXPECT_FALSE(fe->Busy());
    EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 8));
    EXPECT_EQ(progress.Notices()[1].error, FPRN_GENERIC_ERROR);
}

// Create returns 1 while a job holds. The pending break still ends that job with LINK_USER_BREAK,
// and Current stays the printer fake.
TEST_F(JobModel, CreateWhileAJobRunsChangesNothing) {
    const FPrnConfig c = Config(kPosnet, "hold");
    ASSERT_EQ(fe->OpenDrawer(&c), 1);
    WaitRunning(printer);
    EXPECT_EQ(fe->Error(), 0);  // not known yet
    EXPECT_STREQ(fe->ErrMsg(), "");
    EXPECT_EQ(fe->BreakJob(), 1);
    EXPECT_EQ(fe->Create(nullptr), 1);  // must neither clear the break nor detach the job
    WaitDone();
    EXPECT_EQ(fe->Current(), printer);
    EXPECT_EQ(fe->Error(), LINK_USER_BREAK);
    EXPECT_EQ(progress.Codes().back(), 11);
}

// The last notice is always 8. The middle notice depends on the code: link codes -2 and -4 give 8,
// while -5 and 31 give 6. ErrMsg comes from the device's own ErrorText for that code.
TEST_F(JobModel, FailedOpenStartsNoWorker) {
    struct Case {
        const char* script;
        int error;
        int notice;  // link failures -1..-4 are notice 8, device errors 6
    };
    // Each case first clears progress, so ElementsAre sees only that attempt's three notices.
    for (const Case& k : {Case{"open-fail=-2", -2, 8}, Case{"open-fail=-4", -4, 8}, Case{"open-fail=-5", -5, 6},
                          Case{"open-fail=31", 31, 6}}) {
        SCOPED_TRACE(k.script);
        progress.Clear();
        const FPrnConfig c = Config(kPosnet, k.script);
        EXPECT_EQ(fe->OpenDrawer(&c), 0);
        EXPECT_FALSE(fe->Busy());
        EXPECT_EQ(fe->IsDone(), 1);
        EXPECT_EQ(fe->Error(), k.error);
        EXPECT_EQ(std::string(fe->ErrMsg()), printer->ErrorText(k.error));
        EXPECT_THAT(progress.Codes(), ElementsAre(1, k.notice, 8));
        EXPECT_EQ(progress.Notices()[1].error, k.error);
    }
}

TEST_F(JobModel, StatusReachesTheCallbackOnTheWorker) {
    // These are static because the callback is a captureless lambda. Without captures it can
    // convert to a plain function pointer, so it can only reach statics.
    static std::thread::id seenOn;
    static FPrnStatus seen;
    static FPrnVatRates seenRates;
    const FPrnConfig c = Config();
    ASSERT_EQ(fe->ReadStatus(&c,
                             [](FPrnStatus* s, FPrnVatRates* r) {
                                 seenOn = std::this_thread::get_id();
                                 seen = *s;
                                 seenRates = *r;
                             }),
              1);
    WaitDone();
    EXPECT_EQ(fe->Error(), 0);
    EXPECT_NE(seenOn, std::this_thread::get_id());
    EXPECT_STREQ(seen.szModel, "FAKE-1");
    EXPECT_EQ(seenRates.dRate[0], 23.0);
    // Both rates come from the fake. The test only checks that the whole table is handed over,
    // including slot 6.
    EXPECT_EQ(seenRates.dRate[6], -3.0);
    EXPECT_EQ(progress.Notices()[1].text, std::string("Odczyt statusu drukarki"_w1250));
}

// A null callback makes ReadStatus return 0 yet leaves the library busy. Every start is refused
// until IsDone is polled, which clears it; after that, jobs start again.
TEST_F(JobModel, StatusWithoutCallbackLeavesTheLibraryBusyUntilPolled) {
    const FPrnConfig c = Config();
    EXPECT_EQ(fe->ReadStatus(&c, nullptr), 0);
    EXPECT_TRUE(fe->Busy());
    EXPECT_EQ(fe->OpenDrawer(&c), 0);
    EXPECT_EQ(fe->PgmVAT(&c), 0);
    EXPECT_EQ(fe->IsDone(), 1);
    EXPECT_FALSE(fe->Busy());
    EXPECT_EQ(fe->OpenDrawer(&c), 1);
    WaitDone();
    // Three calls means only the drawer job reached the device.
    EXPECT_TRUE(printer->Calls().size() == 3);  // Open, OpenDrawer, Close: the status job never ran
}

TEST_F(JobModel, VatRatesWithAndWithoutCallback) {
    static FPrnVatRates got;
    const FPrnConfig c = Config();
    ASSERT_EQ(fe->ReadVAT(&c, [](FPrnVatRates* r) { got = *r; }), 1);
    WaitDone();
    EXPECT_EQ(got.dRate[1], 8.0);
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 10, 11));

    progress.Clear();
    ASSERT_EQ(fe->ReadVAT(&c, nullptr), 1);
    WaitDone();
    EXPECT_THAT(printer->CallNames(), Contains("ReadVAT"));
    // Without a callback, the rates are still read from the device. The job then ends with notice
    // 7 and FPRN_GENERIC_ERROR.
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 7, 11));  // read, then nobody to hand them to
    EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
}

// 300 lines go in and the device receives 250. The test clock records the pause before the footer,
// which must be at least 1000 ms. JobArea reports the truncated count.
TEST_F(JobModel, PrintBillCopiesAtMost250LinesAndPausesBeforeTheFooter) {
    ScopedTestClock clock;
    std::vector<FPrnItem> lines(300, Item("X"));
    FPrnBillHeader header{};
    std::snprintf(header.szText, sizeof header.szText, "H");
    totals.dAmount[0] = 99.99;
    const FPrnConfig c = Config();
    ASSERT_EQ(fe->PrintBill(&c, lines.data(), 300, &header, &totals, &footer), 1);
    // The job works on its own copies: the host may reuse its records at once.
    lines.assign(300, Item("Y"));
    header.szText[0] = 'Z';
    totals.dAmount[0] = 1;
    WaitDone();
    EXPECT_EQ(fe->Error(), 0);
    const auto calls = printer->CallNames();
    ASSERT_EQ(calls.size(), 4u);
    // The first 14 characters are the count and the first line's name. The header text closes the
    // call, as in ";H)".
    EXPECT_EQ(calls[1].substr(0, 14), "OpenBill(250,X");
    EXPECT_EQ(calls[1].find('Y'), std::string::npos);
    EXPECT_EQ(calls[1].substr(calls[1].size() - 3), ";H)");
    EXPECT_EQ(calls[2], "EndBill(99.99;;session=0)");
    EXPECT_GE(clock.SleptMs(), 1000u);
    EXPECT_EQ(fe->JobArea().nLineCount, 250);
}

// A line failure makes the job cancel the receipt. The cancel's success (notice 10) does not
// replace the line's code 77.
TEST_F(JobModel, PrintBillWhoseLinesFailCancelsAndReportsTheLineError) {
    ScopedTestClock clock;
    FPrnItem line = Item("A");
    FPrnBillHeader header{};
    const FPrnConfig c = Config(kPosnet, "bill-fail=77");
    ASSERT_EQ(fe->PrintBill(&c, &line, 1, &header, &totals, &footer), 1);
    WaitDone();
    EXPECT_THAT(printer->CallNames(), ElementsAre("Open(3)", "OpenBill(1,A;)", "CancelBill", "Close(3)"));
    const auto n = progress.Notices();
    EXPECT_EQ(n[3].text, std::string("Anulacja paragonu"_w1250));
    EXPECT_EQ(n[n.size() - 2].code, 10);  // the cancellation succeeded...
    EXPECT_EQ(fe->Error(), 77);           // ...and the host still learns why the receipt failed
    EXPECT_GE(clock.SleptMs(), 1000u);

    // Lines that failed without a code of their own still tell the host the receipt was not printed.
    const FPrnConfig silent = Config(kPosnet, "bill-fail=0");
    ASSERT_EQ(fe->PrintBill(&silent, &line, 1, &header, &totals, &footer), 1);
    WaitDone();
    // The second-to-last notice is the cancellation's success. The last is the job's end.
    EXPECT_EQ(progress.Notices()[progress.Notices().size() - 2].code, 10);
    EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
}

TEST_F(JobModel, UserBreakEndsTheWaitOfTheRunningJob) {
    const FPrnConfig c = Config(kPosnet, "hold");
    // With no job running, BreakJob returns 0 and sets nothing that could hit the next job.
    EXPECT_EQ(fe->BreakJob(), 0);  // nothing runs
    ASSERT_EQ(fe->Report(&c, &(const FPrnReportRequest&)FPrnReportRequest{}), 1);
    WaitRunning(printer);
    EXPECT_EQ(fe->IsDone(), 0);
    EXPECT_EQ(fe->BreakJob(), 1);
    WaitDone();
    EXPECT_EQ(fe->Error(), LINK_USER_BREAK);
    EXPECT_EQ(std::string(fe->ErrMsg()), std::string("Transmisja przerwana przez użytkownika"_w1250));
    // After a user break, the job ends with notice 7 rather than 10.
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 7, 11));
    // The break flags are cleared by the next job's attach.
    const FPrnConfig next = Config();
    ASSERT_EQ(fe->OpenDrawer(&next), 1);
    WaitDone();
    EXPECT_EQ(fe->Error(), 0);
}

// A start while a job runs returns 0 and leaves the job area alone. It still holds port 3, the
// drawer job and header kind 0, not the other request's 9 or 5.
TEST_F(JobModel, SecondJobWhileOneRunsIsRefusedAndTouchesNothing) {
    const FPrnConfig c = Config(kPosnet, "hold", 3);
    ASSERT_EQ(fe->OpenDrawer(&c), 1);
    WaitRunning(printer);
    FPrnConfig other = Config(kPosnet, "", 9);
    FPrnBillHeader header{};
    header.nHeaderKind = 5;
    FPrnItem line = Item("B");
    EXPECT_EQ(fe->OpenBill(&other, &line, 1, &header), 0);
    EXPECT_EQ(fe->PgmVAT(&other), 0);
    EXPECT_EQ(fe->JobArea().config.nPort, 3);
    EXPECT_EQ(fe->JobArea().nJob, FPRN_JOB_OPEN_DRAWER);
    EXPECT_EQ(fe->JobArea().header.nHeaderKind, 0);
    // The break ends the held job, so WaitDone returns instead of running into its limit.
    fe->BreakJob();
    WaitDone();
}

// The list includes 203 and 902, which the device table serves (F6, MCX) but which have no fake
// registered here, and 905, which the Norrat service refuses. Refusals start nothing and call no
// device.
TEST_F(JobModel, TypesWithoutADriverAreRefused) {
    for (int type : {0, 199, 203, 225, 256, 285, 899, 902, 905, 906, -1, INT_MAX}) {
        SCOPED_TRACE(type);
        const FPrnConfig c = Config(type);
        EXPECT_EQ(fe->OpenDrawer(&c), 0);
        EXPECT_FALSE(fe->Busy());
    }
    EXPECT_TRUE(printer->Calls().empty());
    EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
}

// The last job succeeded, yet a refused type's message is the printer's text for
// FPRN_GENERIC_ERROR.
TEST_F(JobModel, RefusedTypeGivesItsTextWithoutAskingForTheCode) {
    ASSERT_EQ(RunOpenBill(Config()), 1);
    const FPrnConfig refused = Config(256);
    EXPECT_EQ(fe->OpenDrawer(&refused), 0);
    EXPECT_EQ(std::string(fe->ErrMsg()), printer->ErrorText(FPRN_GENERIC_ERROR));
}

// Unlike the message, the error code stays the previous job's 55.
TEST_F(JobModel, RefusedTypeKeepsThePreviousJobsError) {
    ASSERT_EQ(RunOpenBill(Config(kPosnet, "fail=55")), 1);
    const FPrnConfig refused = Config(225);
    EXPECT_EQ(fe->OpenDrawer(&refused), 0);
    EXPECT_EQ(fe->Error(), 55);
}

// The fake fails with code 0 in every kind of job that starts, and each one reports
// FPRN_GENERIC_ERROR along with the current device's text for it.
TEST_F(JobModel, AJobThatFailsWithoutACodeReads999999) {
    const FPrnConfig c = Config(kPosnet, "fail=0");
    FPrnBillHeader header{};
    FPrnItem item = Item("X");
    FPrnPlu plu[1] = {{"X", 23.0, 0}};
    FPrnReportRequest report{};
    FPrnNoFiscRequest cashIn = fprn_test::NoFisc(FPRN_NOFISC_CASH_IN, 0);  // a failed kind other than 5 is finished
    FPrnPgmData pgm{};
    // (An item or an end of receipt needs the receipt's link still open, which a failed opening
    // does not leave: those jobs do not start at all.)
    const std::pair<const char*, std::function<int()>> jobs[] = {
        {"open bill", [&] { return fe->OpenBill(&c, nullptr, 0, &header); }},
        {"print bill", [&] { return fe->PrintBill(&c, &item, 1, &header, &totals, &footer); }},
        {"cancel bill", [&] { return fe->CancelBill(&c); }},
        {"check PLU", [&] { return fe->CheckPLU(&c, plu, 1); }},
        {"status", [&] { return fe->ReadStatus(&c, [](FPrnStatus*, FPrnVatRates*) {}); }},
        {"VAT", [&] { return fe->ReadVAT(&c, [](FPrnVatRates*) {}); }},
        {"report", [&] { return fe->Report(&c, &report); }},
        {"non-fiscal", [&] { return fe->PrintNoFisc(&c, &cashIn); }},
        {"drawer", [&] { return fe->OpenDrawer(&c); }},
        {"pgm", [&] { return fe->Pgm(&c, 1, &pgm); }},
        {"to-do", [&] { return fe->ToDo(&c, 1); }},
    };
    // Jobs run one after another on the same front end. A refused start stops the whole test,
    // because ASSERT returns from it.
    for (const auto& [name, start] : jobs) {
        SCOPED_TRACE(name);
        ASSERT_EQ(start(), 1);
        WaitDone();
        EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
        EXPECT_EQ(fe->ErrMsg(), fe->Current()->ErrorText(FPRN_GENERIC_ERROR));
    }
    FPrnNoFiscRequest cardSale = fprn_test::NoFisc(FPRN_NOFISC_CARD_SALE, 0);
    ASSERT_EQ(fe->PrintNoFisc(&c, &cardSale), 1);
    WaitDone();
    // The card sale's failure gives the same generic code, even though the kind counts as
    // unfinished.
    EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);  // a failed card sale stays unfinished
}

// Codes with no step behind them still open and close the link but make no device call. They end
// with notice 7 and FPRN_GENERIC_ERROR. The values include zero, negatives and both int limits.
TEST_F(JobModel, ProgrammingAndToDoCodesWithoutAStepFail) {
    FPrnPgmData data{};
    std::snprintf(data.szText1, sizeof data.szText1, "P");
    const FPrnConfig c = Config();
    for (int n : {0, 12, 80, -19, -12, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(n);
        printer->ClearCalls();
        progress.Clear();
        ASSERT_EQ(fe->Pgm(&c, n, &data), 1);
        WaitDone();
        EXPECT_THAT(printer->CallNames(), ElementsAre("Open(3)", "Close(3)"));
        EXPECT_THAT(progress.Codes(), ElementsAre(1, 7, 11));
        EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
        printer->ClearCalls();
        ASSERT_EQ(fe->ToDo(&c, n), 1);
        WaitDone();
        EXPECT_THAT(printer->CallNames(), ElementsAre("Open(3)", "Close(3)"));
        EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
    }
    printer->ClearCalls();
    ASSERT_EQ(fe->Pgm(&c, 11, &data), 1);
    WaitDone();
    ASSERT_EQ(fe->ToDo(&c, 5), 1);
    WaitDone();
    EXPECT_THAT(printer->CallNames(),
                ElementsAre("Open(3)", "Pgm(11,P)", "Close(3)", "Open(3)", "ToDo(5)", "Close(3)"));
}

// Null records and negative counts are refused before any device call. The first receipt leaves a
// current object, so the refusals are not caused by a missing device.
TEST_F(JobModel, MissingRecordsAndNegativeCountsStartNothing) {
    ASSERT_EQ(RunOpenBill(Config()), 1);  // some object is current
    const FPrnConfig c = Config();
    FPrnBillHeader h{};
    FPrnItem line = Item("A");
    FPrnPlu plu{};
    EXPECT_EQ(fe->OpenBill(nullptr, &line, 1, &h), 0);
    EXPECT_EQ(fe->OpenBill(&c, &line, 1, nullptr), 0);
    EXPECT_EQ(fe->OpenBill(&c, nullptr, 1, &h), 0);
    EXPECT_EQ(fe->OpenBill(&c, &line, -1, &h), 0);
    EXPECT_EQ(fe->PrintBill(&c, &line, -5, &h, &totals, &footer), 0);
    EXPECT_EQ(fe->PrintBill(&c, &line, 1, &h, nullptr, &footer), 0);
    EXPECT_EQ(fe->PrintItem(&c, nullptr), 0);
    EXPECT_EQ(fe->EndBill(&c, &totals, nullptr), 0);
    EXPECT_EQ(fe->CheckPLU(&c, &plu, -1), 0);
    EXPECT_EQ(fe->Report(&c, nullptr), 0);
    EXPECT_EQ(fe->PrintNoFisc(&c, nullptr), 0);
    EXPECT_EQ(fe->Pgm(&c, 1, nullptr), 0);
    EXPECT_EQ(fe->ReadStatus(nullptr, nullptr), 0);
    EXPECT_EQ(fe->PgmVAT(nullptr), 0);
    EXPECT_EQ(fe->EftDoTransaction(nullptr, nullptr), 0);
    EXPECT_FALSE(fe->Busy());
    EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
    // Two calls means no refused start reached the fake.
    EXPECT_EQ(printer->Calls().size(), 2u);  // only the first receipt's Open and OpenBill
}

// CheckPLU writes each entry's slot back into the host's array. With the fake's rates, 8.0 gives
// slot 2, 7.0 gives 0 and 0.0 gives 4.
TEST_F(JobModel, CheckPluWritesTheSlotsIntoTheHostsEntries) {
    FPrnPlu plu[3]{};
    plu[0].dVatRate = 8.0;
    plu[1].dVatRate = 7.0;
    plu[2].dVatRate = 0.0;
    const FPrnConfig c = Config();
    ASSERT_EQ(fe->CheckPLU(&c, plu, 3), 1);
    WaitDone();
    EXPECT_EQ(plu[0].nSlot, 2);
    EXPECT_EQ(plu[1].nSlot, 0);
    EXPECT_EQ(plu[2].nSlot, 4);
}

// Host fields are filled with no terminator at all. The job area's copies still end with NUL,
// holding 63 and 255 characters.
TEST_F(JobModel, FieldsWithoutTerminatorAreCutToTheirWidth) {
    FPrnConfig c = Config();
    std::memset(c.szDeviceId, 'D', sizeof c.szDeviceId);
    std::memset(c.szHost, 'H', sizeof c.szHost);
    ASSERT_EQ(fe->OpenDrawer(&c), 1);
    WaitDone();
    EXPECT_EQ(std::strlen(fe->JobArea().config.szDeviceId), 63u);
    EXPECT_EQ(std::strlen(fe->JobArea().config.szHost), 255u);
}

// An exception thrown by a step after the link is open fails the job with FPRN_GENERIC_ERROR and
// codes 1, 2, 4, 7, 11.
TEST_F(JobModel, AStepThatThrowsFailsWithTheGenericError) {
    const FPrnConfig c = Config(kPosnet, "throw");
    ASSERT_EQ(fe->OpenDrawer(&c), 1);
    WaitDone();
    EXPECT_EQ(fe->Error(), FPRN_GENERIC_ERROR);
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 7, 11));
}

// The counter is atomic because the worker thread increments it while the test thread reads it.
std::atomic<int> g_earlierCalls{0};
void EarlierCallback(int, const char*, int, int) { ++g_earlierCalls; }

// The second start fails before any worker starts, and the third runs with no callback. The count
// staying at `afterFirst` shows neither fell back to the first job's callback.
TEST_F(JobModel, AJobNeverCallsTheCallbackOfAnEarlierJob) {
    FPrnConfig first = Config();
    first.pfnProgress = &EarlierCallback;
    ASSERT_EQ(fe->OpenDrawer(&first), 1);
    WaitDone();
    const int afterFirst = g_earlierCalls.load();
    EXPECT_GT(afterFirst, 0);
    FPrnConfig second = Config(kPosnet, "open-fail=-2");
    second.pfnProgress = nullptr;
    EXPECT_EQ(fe->OpenDrawer(&second), 0);
    second = Config();
    second.pfnProgress = nullptr;
    ASSERT_EQ(fe->OpenDrawer(&second), 1);
    WaitDone();
    EXPECT_EQ(g_earlierCalls.load(), afterFirst);
}

// The first terminal job latches its configuration (port 5, type 900, host) and opens the session
// in the working folder. A later sale under type 904, port 7 keeps that latch. The printer's
// EndBill then receives session=900 and port 5. A no-operation request clears the latch, and so
// does a failed request, which leaves error 12.
TEST_F(JobModel, TerminalSessionLatchKeepsTheFirstConnection) {
    FPrnNoFiscRequest req{};
    FPrnConfig term = Config(900, "", 5);
    std::snprintf(term.szHost, sizeof term.szHost, "10.0.0.5");
    req.nKind = EFT_KIND_STATUS_CHECK;
    ASSERT_EQ(fe->EftDoTransaction(&term, &req), 1);
    WaitDone();
    EXPECT_TRUE(fe->JobArea().latch.bSet);
    EXPECT_TRUE(terminal->m_bSessionOpen);
    EXPECT_STREQ(terminal->m_Session.szHost, "10.0.0.5");
    EXPECT_EQ(terminal->m_strFolder, fe->WorkingFolder());

    FPrnConfig other = Config(904, "", 7);  // a later terminal configuration does not replace it
    req.nKind = EFT_KIND_SALE;
    ASSERT_EQ(fe->EftDoTransaction(&other, &req), 1);
    WaitDone();
    EXPECT_EQ(fe->JobArea().latch.kept.nPort, 5);
    EXPECT_EQ(fe->JobArea().latch.kept.nDeviceType, 900);

    ASSERT_EQ(RunOpenBill(Config()), 1);  // the end of a receipt sees the kept terminal
    ASSERT_EQ(fe->EndBill(&(const FPrnConfig&)Config(), &totals, &footer), 1);
    WaitDone();
    EXPECT_THAT(printer->CallNames(), Contains("EndBill(0.00;;session=900)"));
    EXPECT_EQ(printer->m_Session.nPort, 5);

    req.nKind = EFT_KIND_NO_OPERATION;
    ASSERT_EQ(fe->EftDoTransaction(&term, &req), 1);
    WaitDone();
    EXPECT_FALSE(fe->JobArea().latch.bSet);
    EXPECT_FALSE(terminal->m_bSessionOpen);

    req.nKind = EFT_KIND_STATUS_CHECK;  // a failed request also ends the session
    ASSERT_EQ(fe->EftDoTransaction(&term, &req), 1);
    WaitDone();
    ASSERT_TRUE(fe->JobArea().latch.bSet);
    const FPrnConfig failing = Config(900, "fail=12", 5);
    ASSERT_EQ(fe->EftDoTransaction(&failing, &req), 1);
    WaitDone();
    EXPECT_FALSE(fe->JobArea().latch.bSet);
    EXPECT_EQ(fe->Error(), 12);
}

// A card transaction under a printer type is refused without touching the latch. Type 905 is
// refused under Norrat and its PAY fake is never called.
TEST_F(JobModel, CardTransactionOnlyForTerminalTypes) {
    FPrnNoFiscRequest req = fprn_test::NoFisc(EFT_KIND_SALE, 0);
    const FPrnConfig printerConfig = Config();
    EXPECT_EQ(fe->EftDoTransaction(&printerConfig, &req), 0);
    EXPECT_FALSE(fe->Busy());
    EXPECT_FALSE(fe->JobArea().latch.bSet);
    const FPrnConfig itcard = Config(905);  // served by the terminal library only
    EXPECT_EQ(fe->EftDoTransaction(&itcard, &req), 0);
    EXPECT_TRUE(paytel->Calls().empty());
}

// Index 1 gives "R0", and every other index tried gives "R1", negatives and 0 included.
TEST_F(JobModel, TransactionResponsesByIndex) {
    FPrnNoFiscRequest req = fprn_test::NoFisc(EFT_KIND_SALE, 0);
    const FPrnConfig c = Config(900);
    ASSERT_EQ(fe->EftDoTransaction(&c, &req), 1);
    WaitDone();
    EXPECT_STREQ(fe->EftGetTransactionResponse(1), "R0");
    for (int other : {0, 2, 3, 4, -1}) EXPECT_STREQ(fe->EftGetTransactionResponse(other), "R1");
}

// The call order matters. Before Create, ErrMsg first gives the creation-failure text; once
// Error() has been called, it gives the Polish text for FPRN_GENERIC_ERROR. With no registry
// callback, a fresh object answers "" for the transaction response.
TEST(JobModelLoad, ErrorBeforeAnyJobSelectsTheDefaultObject) {
    CFrontEnd fe(ServiceKind::Norrat, nullptr);
    EXPECT_STREQ(fe.ErrMsg(), "Failed to create OLE ECR Control");
    EXPECT_EQ(fe.Error(), FPRN_GENERIC_ERROR);
    EXPECT_EQ(std::string(fe.ErrMsg()), std::string("Nieokreślony błąd"_w1250));
    CFrontEnd fresh(ServiceKind::Norrat, nullptr);
    EXPECT_STREQ(fresh.EftGetTransactionResponse(1), "");
    EXPECT_EQ(fresh.Error(), FPRN_GENERIC_ERROR);
    CFrontEnd created(ServiceKind::Norrat, nullptr);
    EXPECT_EQ(created.Create(nullptr), 1);
    EXPECT_EQ(created.Error(), 0);
    EXPECT_EQ(std::string(created.ErrMsg()), std::string("Bez błędu"_w1250));
    EXPECT_EQ(created.Delete(), 1);
}

// No ProgressRecorder lives in this test, so the callback is cleared. Destroying the front end
// while "hold" keeps the job waiting must end that job.
TEST(JobModelLoad, UnloadWhileAJobWaitsEndsTheJob) {
    auto fe = std::make_unique<CFrontEnd>(ServiceKind::Norrat,
                                          [](CDeviceRegistry& r) { r.Emplace<CFakeDriver>(DriverId::PT); });
    FPrnConfig c = Config(kPosnet, "hold");
    c.pfnProgress = nullptr;
    ASSERT_EQ(fe->OpenDrawer(&c), 1);
    fe.reset();  // breaks the wait and joins the worker; must not hang or crash
    SUCCEED();
}

// Same fixture and fakes, served as the terminal-only Tendra library.
class TerminalLibrary : public JobModel {
    ServiceKind kind() const override { return ServiceKind::Tendra; }
};

// Printer type 200 is refused without touching its fake, while type 905 runs on the PAY fake.
// Indexes 2 and 3 give their own responses, and 9 gives "R1".
TEST_F(TerminalLibrary, ServesTerminalTypesOnly) {
    FPrnNoFiscRequest req = fprn_test::NoFisc(EFT_KIND_SALE, 0);
    const FPrnConfig printerConfig = Config(kPosnet);
    EXPECT_EQ(fe->ReadStatus(&printerConfig, [](FPrnStatus*, FPrnVatRates*) {}), 0);
    EXPECT_TRUE(printer->Calls().empty());
    const FPrnConfig itcard = Config(905);
    ASSERT_EQ(fe->EftDoTransaction(&itcard, &req), 1);
    WaitDone();
    EXPECT_THAT(paytel->CallNames(), ElementsAre("Open(3)", "PrintNoFisc(5)", "Close(3)"));
    EXPECT_STREQ(fe->EftGetTransactionResponse(1), "R0");
    EXPECT_STREQ(fe->EftGetTransactionResponse(2), "R3");
    EXPECT_STREQ(fe->EftGetTransactionResponse(3), "R4");
    EXPECT_STREQ(fe->EftGetTransactionResponse(9), "R1");
}

}  // namespace
