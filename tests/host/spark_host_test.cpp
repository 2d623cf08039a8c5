// The Spark printers (type 236) driven as an ERP drives them: libnorrat loaded with dlopen, only its
// exports called, each job polled with FPrnIsDone and read back with FPrnError and FPrnErrMsg. The
// printer is the simulator on a pseudo-terminal of its own. The library is the test build whose
// pauses run a hundred times faster (tests/host/fast_pauses.cpp); time-outs on the line keep their
// real length and are covered by the driver tests (tests/printers/spark_test.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/spark/spark_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/norrat_exports.h"
#include "tests/support/progress_recorder.h"

namespace {

using fprn_test::NoFisc;
using fprn_test::Packaging;
using fprn_test::Plu;
using fprn_test::Report;
using fprn_test::Sale;
using sim::SparkFault;
using sim::SparkSimulator;

// Port number used both in the config and in the FPRN_COM variable the fixture points at the
// simulator's pseudo-terminal, so the two uses must carry the same value.
constexpr int kCom = 14;
// Printer type handed to fprn_test::Config for every job in this file.
constexpr int kType = 236;
// Windows-1250 of the texts the library returns.
const std::string kUnknownError =
    "Nieokre\x9Clony b\xB3\xB9"
    "d";
// Text FPrnErrMsg returns with error 103 when a rate matches none of the printer's rates, as in
// the "rate not found" case and in ArticleNames.
const std::string kVatError =
    "B\xB3\xB9"
    "d w stawce podatkowej towaru";
// Message that goes with error 1 in LateLines, when a sale line comes after the list was closed.
const std::string kRefusedLine = "Niepoprawny numer funkcji";
// Rates the simulator reports, compared place by place with FPrnVatRates.dRate. A line's slot is
// its rate's place here plus one: 23.0 gives slot 1, 8.0 slot 2 and -1.0 slot 7 in WholeReceipt
// and ArticleNames.
const std::vector<double> kRates = {23.0, 8.0, 0.0, 5.0, -3.0, -3.0, -1.0, -3.0};

// Filled only by the callbacks below and reset by the fixture, so each test sees values from its
// own jobs.
FPrnStatus g_status;
FPrnVatRates g_rates;
// Copies the structures the pointers refer to, so the assertions can read them after the job has
// ended.
void DL_CDECL OnStatus(FPrnStatus* status, FPrnVatRates* rates) {
    g_status = *status;
    g_rates = *rates;
}
void DL_CDECL OnVat(FPrnVatRates* rates) { g_rates = *rates; }

// Expected name field of a line or an article: the simulator's encoding of the text, padded with
// spaces or cut to exactly 28 bytes, so "Ser" becomes "Ser" followed by 25 spaces.
std::string Name28(const std::string& utf8) {
    std::string name = sim::Utf8ToSpark(utf8);
    name.resize(28, ' ');
    return name;
}

class SparkHost : public ::testing::Test {
protected:
    // A failed start or load is reported but does not stop construction; FPrnCreate is called only
    // when the library loaded.
    SparkHost() {
        std::string error;
        started = printer.Start(error);
        EXPECT_TRUE(started) << error;
        // Set after Start so that PtyPath names the running simulator's terminal; the number in
        // the variable's name comes from kCom.
        setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), printer.PtyPath().c_str(), 1);
        // StatusAndRates expects this clock back as "15.02.26" and "09:05".
        printer.SetClock({2026, 2, 15, 9, 5});
        EXPECT_NE(handle, nullptr) << dlerror();
        if (handle) {
            EXPECT_EQ(api.FPrnCreate(nullptr), 1);
        }
        // Cleared after FPrnCreate, so only callbacks from this test's jobs leave values here.
        g_status = FPrnStatus{};
        g_rates = FPrnVatRates{};
    }
    ~SparkHost() override {
        // The library is closed before the simulator stops.
        if (handle) dlclose(handle);
        printer.Stop();
    }

    // Waits for the job the export started and returns FPrnError; -1000 when it did not start.
    int Finish(int begun) {
        // -1000 is none of the results the tests expect, so an export that did not start fails
        // every comparison.
        if (begun != 1) return -1000;
        // Real-time bound. Once it has passed, each pass of the loop records a failure and asks
        // for a break, but the loop still ends only when FPrnIsDone reports the job over.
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
    // The command bytes of what the printer received, with 'E' for a status query and 'A' for an ACK.
    std::string Traffic() const {
        // One character per received frame, in order, with '?' for any other kind. So "EE!A7"
        // reads as two status queries, '!', an acknowledgement and '7'.
        std::string out;
        for (const sim::SparkFrame& f : printer.Frames()) {
            if (f.kind == sim::SparkFrame::Kind::Command) out += static_cast<char>(f.command);
            else if (f.kind == sim::SparkFrame::Kind::Enq) out += 'E';
            else if (f.kind == sim::SparkFrame::Kind::Ack) out += 'A';
            else out += '?';
        }
        return out;
    }
    // lines is taken by value and sized from itself, so a temporary list stays alive for the whole
    // job; the header stays zeroed.
    int Open(std::vector<FPrnItem> lines) {
        FPrnBillHeader header{};
        return Finish(api.FPrnOpenBill(&config, lines.data(), static_cast<int>(lines.size()), &header));
    }
    // Spark layout: the total goes in dAmount[1], cash in [2], card in [3] and cheque in [4].
    // Place 0 stays zero, unlike TpLineHost::Totals.
    int End(double total, double cash, double card = 0, double cheque = 0) {
        FPrnBillTotals totals{};
        totals.dAmount[1] = total;
        totals.dAmount[2] = cash;
        totals.dAmount[3] = card;
        totals.dAmount[4] = cheque;
        FPrnBillFooter footer{};
        return Finish(api.FPrnEndBill(&config, &totals, &footer));
    }
    std::string ErrMsg() const { return api.FPrnErrMsg(); }
    // Keeps the recorded notices of one code, in the order they arrived.
    std::vector<Notice> NoticesOf(int code) const {
        std::vector<Notice> out;
        for (const Notice& n : progress.Notices())
            if (n.code == code) out.push_back(n);
        return out;
    }

    SparkSimulator printer;
    bool started = false;
    // Declared above api, which is built from it, so the member order must keep it there. RTLD_NOW
    // resolves every symbol at load time.
    void* handle = dlopen(NORRAT_FAST_SO, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    ProgressRecorder progress;
    // Progress notices reach the recorder through this callback and are read back through
    // progress.
    FPrnConfig config = fprn_test::Config(kType, kCom, {}, &ProgressRecorder::Callback);
};

// ---- receipts ----

TEST_F(SparkHost, WholeReceipt) {
    // Sent at the discount price: the receipt holds price 900 for 9.00 and quantity 1500 for 1.5,
    // so prices are in hundredths and quantities in thousandths.
    FPrnItem discounted = Sale("Ser", 8.0, 10.00, 1.5);
    discounted.dDiscPrice = 9.00;
    discounted.nKind = 2;  // a discount line goes as a plain sale after discount
    // Four lines go in and three come out. The packaging line is not a receipt line, so Woda is
    // lines[1] and the discounted Ser is lines[2].
    ASSERT_EQ(Open({Sale("Chleb \xBF\xF3\xB3ty", 23.0, 3.50, 2, "szt"), Packaging("Butelka", 0.50),
                    Sale("Woda", -1.0, 1.99), discounted}),
              0)
        << Describe();
    // Two status queries, three frames for the lines, then '4', which closes the list.
    EXPECT_EQ(Traffic(), "EE! \"4");
    std::vector<int> percents;
    for (const Notice& n : NoticesOf(FPRN_PROGRESS_PERCENT)) percents.push_back(n.percent);
    // One progress notice per input line, the packaging line included: 100 / 4 = 25 each.
    EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_TRUE(printer.ReceiptOpen());

    // 22.49 = 2 × 3.50 + 1.99 + 1.5 × 9.00, with the 0.50 packaging left out of the total. The
    // single payment carries the 30.00 cash, not the total.
    ASSERT_EQ(End(22.49, 30.00), 0) << Describe();
    EXPECT_EQ(printer.ReceiptsClosed(), 1) << Describe();
    const sim::SparkReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, sim::SparkReceipt::End::Closed);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].slot, 1);
    EXPECT_EQ(r.lines[0].price, 350);
    EXPECT_EQ(r.lines[0].quantity, 2000);
    EXPECT_EQ(r.lines[0].name, Name28("Chleb żółty"));
    EXPECT_EQ(r.lines[1].slot, 7);
    EXPECT_EQ(r.lines[2].slot, 2);
    EXPECT_EQ(r.lines[2].price, 900);
    EXPECT_EQ(r.lines[2].quantity, 1500);
    EXPECT_EQ(r.total, 2249);
    ASSERT_EQ(r.payments.size(), 1u);
    EXPECT_EQ(r.payments[0].form, '8');
    EXPECT_EQ(r.payments[0].amount, 3000);
    for (const auto& f : printer.Frames()) EXPECT_TRUE(f.accepted) << Describe();
}

TEST_F(SparkHost, PaymentForms) {
    struct Case {
        double cash, card, cheque;
        char form;
    };
    // The form follows the non-zero amounts: cash alone gives '8', card alone '7', a cheque '6'
    // even beside a card, and no amounts '8'. Every case expects the amount 700.
    const Case cases[] = {{7.0, 0, 0, '8'}, {0, 7.0, 0, '7'}, {0, 2.0, 7.0, '6'}, {0, 0, 0, '8'}};
    for (const Case& c : cases) {
        ASSERT_EQ(Open({Sale("Chleb", 23.0, 3.50, 2)}), 0) << Describe();
        EXPECT_EQ(End(7.0, c.cash, c.card, c.cheque), 0) << Describe();
        const sim::SparkReceipt r = printer.LastReceipt();
        EXPECT_EQ(r.end, sim::SparkReceipt::End::Closed) << c.form;
        ASSERT_EQ(r.payments.size(), 1u);
        EXPECT_EQ(r.payments[0].form, c.form);
        EXPECT_EQ(r.payments[0].amount, 700);
    }
}

TEST_F(SparkHost, PrintBillInOneJob) {
    FPrnItem line = Sale("Chleb", 23.0, 3.50, 2);
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 7.00;
    FPrnBillFooter footer{};
    ASSERT_EQ(Finish(api.FPrnPrintBill(&config, &line, 1, &header, &totals, &footer)), 0) << Describe();
    // One job sends the queries, the line, the '4' that closes the list and the payment '2', the
    // command FailedPaymentCancels refuses.
    EXPECT_EQ(Traffic(), "EE!42");
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
}

// The whole-receipt job cancels when its lines fail, and the cancel succeeds: the job must still
// not read 0 when nothing was printed, also where the lines failed without the printer's code.
TEST_F(SparkHost, PrintBillWhoseLinesFailWithoutACode) {
    struct Case {
        const char* what;
        std::function<void(SparkSimulator&)> fault;
        int count;
        std::string traffic;
    };
    // With no lines only the cancel '7' goes out. With a short status reply the job stops after
    // its first query and cancels. Both cases must end in the generic error although the cancel
    // succeeds.
    const Case cases[] = {
        {"no lines", [](SparkSimulator&) {}, 0, "7"},
        {"broken status frame",
         [](SparkSimulator& p) { p.BreakReply(SparkSimulator::kStatusReply, sim::SparkReplyFault::Short); }, 1, "E7"},
    };
    FPrnItem line = Sale("Chleb", 23.0, 3.50, 2);
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 7.00;
    FPrnBillFooter footer{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault(printer);
        printer.ClearFrames();
        EXPECT_EQ(Finish(api.FPrnPrintBill(&config, &line, c.count, &header, &totals, &footer)), FPRN_GENERIC_ERROR)
            << Describe();
        EXPECT_EQ(ErrMsg(), kUnknownError);
        EXPECT_EQ(Traffic(), c.traffic) << Describe();
        EXPECT_EQ(printer.ReceiptsClosed(), 0);
        // Faults are cleared after each case so the next one starts from a sound line.
        printer.ClearFaults();
    }
}

// A line after OpenBill: '4' has closed the list, so a sale line is refused and the receipt
// cancelled; a packaging line is left out as OpenBill leaves it out.
TEST_F(SparkHost, LateLines) {
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 3.50, 2)}), 0);
    printer.ClearFrames();
    FPrnItem packaging = Packaging("Butelka", 0.50);
    // After Open a packaging line sends nothing and returns 0.
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &packaging)), 0);
    EXPECT_EQ(Traffic(), "");

    FPrnItem late = Sale("Ser", 23.0, 5.00);
    // The late sale fails with 1 without reaching the printer; the only frame is the cancel '7'.
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &late)), 1);
    EXPECT_EQ(ErrMsg(), kRefusedLine);
    EXPECT_EQ(Traffic(), "7");
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(NoticesOf(FPRN_PROGRESS_DEVICE_ERROR), (std::vector<Notice>{{6, kRefusedLine, 0, 1, {}}}));
}

// A failure inside a receipt: notice 6 with the job's error, then '7'.
TEST_F(SparkHost, FailuresCancelTheReceipt) {
    struct Case {
        const char* what;
        std::function<void(SparkSimulator&)> fault;
        std::vector<FPrnItem> lines;
        int error;
        std::string text;
        std::string traffic;
    };
    // By traffic: a refused line is acknowledged ('A') and then cancelled. A line that is always
    // NAKed goes out twice before the cancel. A printer that is not ready gets no line at all. An
    // unknown rate sends the first line and stops before the second. A negative price sends no
    // line.
    const Case cases[] = {
        {"refused line (ENQ)",
         [](SparkSimulator& p) { p.Refuse('!'); },
         {Sale("Chleb", 23.0, 3.50)},
         FPRN_GENERIC_ERROR,
         kUnknownError,
         "EE!A7"},
        {"NAK twice",
         [](SparkSimulator& p) { p.NakAlways('!'); },
         {Sale("Chleb", 23.0, 3.50)},
         FPRN_GENERIC_ERROR,
         kUnknownError,
         "EE!!7"},
        {"not ready",
         [](SparkSimulator& p) { p.SetReady(false); },
         {Sale("Chleb", 23.0, 3.50)},
         FPRN_GENERIC_ERROR,
         kUnknownError,
         "EE7A"},  // a printer that is not ready refuses the cancel too
        {"rate not found",
         [](SparkSimulator&) {},
         {Sale("Chleb", 23.0, 3.50), Sale("Ser", 7.0, 1.0)},
         103,
         kVatError,
         "EE!7"},
        {"negative price",
         [](SparkSimulator&) {},
         {Sale("Chleb", 23.0, -3.50)},
         FPRN_GENERIC_ERROR,
         kUnknownError,
         "EE7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault(printer);
        printer.ClearFrames();
        progress.Clear();
        EXPECT_EQ(Open(c.lines), c.error) << Describe();
        EXPECT_EQ(ErrMsg(), c.text);
        EXPECT_EQ(Traffic(), c.traffic) << Describe();
        // The notice carries the same text and code the job reports.
        EXPECT_EQ(NoticesOf(FPRN_PROGRESS_DEVICE_ERROR), (std::vector<Notice>{{6, c.text, 0, c.error, {}}}));
        EXPECT_FALSE(printer.ReceiptOpen());
        printer.ClearFaults();
        // Each fault any case sets is undone here, so the next case meets a ready printer that
        // refuses nothing.
        printer.Unrefuse('!');
        printer.SetReady(true);
    }
}

TEST_F(SparkHost, NakOnceIsMendedBySendingAgain) {
    printer.NakOnce('!');
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 3.50)}), 0) << Describe();
    // The NAKed line is sent once more and the second copy is accepted, so the receipt holds one
    // line and '4' closes the list.
    EXPECT_EQ(Traffic(), "EE!!4");
    ASSERT_EQ(printer.LastReceipt().lines.size(), 1u);
}

TEST_F(SparkHost, FailedPaymentCancels) {
    ASSERT_EQ(Open({Sale("Chleb", 23.0, 3.50)}), 0);
    printer.ClearFrames();
    printer.Refuse('2');
    EXPECT_EQ(End(3.50, 3.50), FPRN_GENERIC_ERROR) << Describe();
    // The refused payment is acknowledged, then the receipt is cancelled.
    EXPECT_EQ(Traffic(), "2A7");
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
}

// The operator breaks off while the printer stays silent in the middle of a receipt.
TEST_F(SparkHost, BreakInASilentRead) {
    printer.AddFault('!', SparkFault{SparkFault::Kind::Silence, 0, 1});
    FPrnItem line = Sale("Chleb", 23.0, 3.50);
    FPrnBillHeader header{};
    ASSERT_EQ(api.FPrnOpenBill(&config, &line, 1, &header), 1);
    // Three frames (two queries and '!') mean the library is waiting for the unanswered reply when
    // the break arrives.
    ASSERT_TRUE(printer.WaitForFrames(3, std::chrono::seconds(10)));
    EXPECT_EQ(api.FPrnBreakJob(), 1);
    // The job already started above, so Finish is given 1 and only waits for the end; -7 is what
    // the break leaves.
    EXPECT_EQ(Finish(1), -7);
    EXPECT_EQ(ErrMsg(), "Transmisja przerwana przez u\xBFytkownika");
}

// ---- the other operations ----

TEST_F(SparkHost, OperationsAndTheirFrames) {
    const FPrnReportRequest reports[] = {Report(0), Report(4), Report(5)};
    for (const FPrnReportRequest& r : reports) EXPECT_EQ(Finish(api.FPrnReport(&config, &r)), 0) << Describe();
    // Of the three report kinds sent above, only one counts as a daily report in the simulator.
    EXPECT_EQ(printer.DailyReports(), 1);
    const FPrnNoFiscRequest cashIn = NoFisc(FPRN_NOFISC_CASH_IN, 100.00);
    const FPrnNoFiscRequest cashOut = NoFisc(FPRN_NOFISC_CASH_OUT, 12.34);
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &cashIn)), 0) << Describe();
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &cashOut)), 0) << Describe();
    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(Finish(api.FPrnToDo(&config, n)), 0) << n;
    // Thirteen frames for all the jobs above, checked as one sequence in order.
    EXPECT_EQ(Traffic(), "IDx9t9t07a7be");

    const std::vector<sim::SparkCashMove> moves = printer.CashMoves();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_TRUE(moves[0].in);
    // Amounts are kept in hundredths: 100.00 gives 10000 and 12.34 gives 1234.
    EXPECT_EQ(moves[0].amount, 10000);
    EXPECT_FALSE(moves[1].in);
    EXPECT_EQ(moves[1].amount, 1234);
    EXPECT_EQ(printer.DrawerOpenings(), 1);
}

// Kinds the printer has no command for fail with 999999 and send nothing.
TEST_F(SparkHost, RefusedKindsSendNothing) {
    const FPrnReportRequest periodic = Report(2);
    EXPECT_EQ(Finish(api.FPrnReport(&config, &periodic)), FPRN_GENERIC_ERROR);
    const FPrnNoFiscRequest login = NoFisc(FPRN_NOFISC_CASHIER_LOGIN, 0);
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &login)), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 5)), FPRN_GENERIC_ERROR);
    FPrnPgmData pgm{};
    EXPECT_EQ(Finish(api.FPrnPgm(&config, 1, &pgm)), FPRN_GENERIC_ERROR);
    FPrnBillHeader header{};
    FPrnItem none{};
    // Unlike FPrnPrintBill with no lines, which still sends '7', FPrnOpenBill with no lines sends
    // nothing at all.
    EXPECT_EQ(Finish(api.FPrnOpenBill(&config, &none, 0, &header)), FPRN_GENERIC_ERROR);
    // 5e7 is 50 000 000; this amount is also refused before any frame is sent.
    const FPrnNoFiscRequest tooMuch = NoFisc(FPRN_NOFISC_CASH_IN, 5e7);
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &tooMuch)), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Traffic(), "");
}

TEST_F(SparkHost, StatusAndRates) {
    printer.SetUniqueNumber("XYZ98765432");
    printer.SetReceiptNumber(321);
    ASSERT_EQ(Finish(api.FPrnReadStatus(&config, &OnStatus)), 0) << Describe();
    EXPECT_STREQ(g_status.szId[1], "XYZ98765432");
    // The date from the clock the fixture set, written as day.month.two-digit year.
    EXPECT_STREQ(g_status.szId[3], "15.02.26");
    EXPECT_STREQ(g_status.szId[4], "09:05");
    EXPECT_EQ(g_status.nValue[0], 321);
    EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8), kRates);
    // The job may end before the simulator has read the closing acknowledgement.
    ASSERT_TRUE(printer.WaitForFrames(3, std::chrono::seconds(10)));
    // The status query, the 'S' reply and the closing acknowledgement.
    EXPECT_EQ(Traffic(), "ESA");

    // Cleared so that the second comparison shows FPrnReadVAT filled the rates itself.
    g_rates = FPrnVatRates{};
    ASSERT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0);
    EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8), kRates);

    // A broken 'S' reply: the status job fails and nothing is acknowledged.
    printer.ClearFrames();
    printer.BreakReply('S', sim::SparkReplyFault::Short);
    EXPECT_EQ(Finish(api.FPrnReadStatus(&config, &OnStatus)), FPRN_GENERIC_ERROR);
    // Only the query and the reply: no acknowledgement follows a broken reply.
    EXPECT_EQ(Traffic(), "ES");
}

TEST_F(SparkHost, ArticleNames) {
    std::vector<FPrnPlu> hundred;
    // Alternating rates 23.0 and -1.0 give slots 1 and 7, written back into the array.
    for (int i = 0; i < 100; ++i) hundred.push_back(Plu(i % 2 ? "Woda" : "Chleb \xBF\xF3\xB3ty", i % 2 ? -1.0 : 23.0));
    ASSERT_EQ(Finish(api.FPrnCheckPLU(&config, hundred.data(), 100)), 0) << Describe();
    EXPECT_EQ(hundred[0].nSlot, 1);
    EXPECT_EQ(hundred[1].nSlot, 7);
    const std::vector<sim::SparkNameBatch> batches = printer.NameBatches();
    ASSERT_EQ(batches.size(), 1u);
    // All hundred names go in one batch, which the simulator marks finished.
    EXPECT_TRUE(batches[0].finished);
    ASSERT_EQ(batches[0].names.size(), 100u);
    EXPECT_EQ(batches[0].names[0].name, Name28("Chleb żółty"));
    EXPECT_EQ(batches[0].names[1].slot, 7);

    printer.ClearFrames();
    // 101 articles are more than the job takes: it fails after one status query, yet the slots are
    // still written, so the last article gets slot 2 for rate 8.0.
    std::vector<FPrnPlu> tooMany(101, Plu("Chleb", 8.0));
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, tooMany.data(), 101)), FPRN_GENERIC_ERROR);
    EXPECT_EQ(tooMany[100].nSlot, 2);
    EXPECT_EQ(Traffic(), "E");

    // The second article's rate matches none, so its slot becomes 0 and the job fails with 103.
    // The third keeps the 5 it came with, and only two queries are sent, with no names.
    FPrnPlu unknown[] = {Plu("Chleb", 23.0), Plu("Ser", 7.0, 5), Plu("Woda", 8.0, 5)};
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, unknown, 3)), 103);
    EXPECT_EQ(ErrMsg(), kVatError);
    EXPECT_EQ(unknown[0].nSlot, 1);
    EXPECT_EQ(unknown[1].nSlot, 0);
    EXPECT_EQ(unknown[2].nSlot, 5);
    EXPECT_EQ(Traffic(), "EE");
}

}  // namespace
