// The First Data terminal (type 903) driven as a host drives it: libtendra or libnorrat loaded with
// dlopen, only the exports called, the job polled until done and read back with the error, its text
// and the response texts. The terminal is the simulator, on a loopback address and port of each
// test's own or on a pseudo-terminal; it keeps every breach of the protocol it sees, and each test
// ends by asking for none. The libraries are the test builds whose pauses run a hundred times faster
// and whose message boxes the test answers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/firstdata/firstdata_simulator.h"
#include "tendra.h"
#include "tests/support/eft_exports.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"

namespace {

using sim::FirstDataFault;
using sim::FirstDataStep;
using Wire = std::vector<std::string>;

// Polish texts as the library sends them (Windows-1250), byte by byte.
const std::string kDeclined =
    "Transakcja odrzucona (odmowa lub b\xb3\xb9"
    "d)";
const std::string kErrorNumber =
    "B\xb3\xb9"
    "d nr ";
const std::string kBusy = "Transakcja rozpocz\xeata - poczekaj na jej zako\xf1"
                          "czenie.";

enum class Line { kTcp, kPty };
struct Param {
    bool tendra;
    Line line;
};
std::string Name(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.tendra ? "Tendra" : "Norrat") + (info.param.line == Line::kTcp ? "Tcp" : "Pty");
}

constexpr int kCom = 12;

// The identification exchange as each line carries it.
Wire Identification(bool tcp) {
    if (tcp) return {"P:2841111", "T:2840000"};
    return {"P:2841111", "T:ACK", "T:2840000", "P:ACK", "P:DLE EOT"};
}
// A message of the terminal's own, as each line carries it.
Wire Unasked(bool tcp, const std::string& code) {
    if (tcp) return {"T:" + code};
    return {"T:" + code, "P:ACK"};
}
Wire operator+(Wire a, const Wire& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test its own loopback address (127.0.0.150 and up; other tests keep below).
int g_nextHost = 150;

class FirstDataHost : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        boxLog = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/fd_boxes.txt";
        std::remove(boxLog.c_str());
        setenv("DL_TEST_BOX_LOG", boxLog.c_str(), 1);
        unsetenv("DL_TEST_BOX_ANSWER");
        std::string error;
        // The terminal's gaps between its own messages only note the delay.
        terminal.SetPauseHook([](std::chrono::milliseconds, int) { return true; });
        config = fprn_test::Config(EFT_TERMINAL_FIRST_DATA, kCom, {}, &ProgressRecorder::Callback);
        if (Tcp()) {
            const std::string address = ServeOnNextLoopback(
                g_nextHost, 254, [&](const std::string& at) { return terminal.StartTcp(error, at, 0); });
            ASSERT_FALSE(address.empty()) << error;
            config.nPort = ConfigAddress(address);
            config.nConnection = FPRN_CONNECTION_TCP;
            config.nTcpPort = terminal.TcpPort();  // no fixed port: the host's is used
        } else {
            ASSERT_TRUE(terminal.StartPty(error)) << error;
            setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), terminal.PtyPath().c_str(), 1);
        }
        ASSERT_EQ(api.Create(nullptr), 1);
        g_statusCalls = 0;
    }
    void TearDown() override {
        std::string all;
        for (const auto& w : terminal.Wire()) all += w + " ";
        EXPECT_EQ(terminal.Violations(), Wire{}) << all;
    }
    ~FirstDataHost() override {
        if (handle) dlclose(handle);
        terminal.Stop();
        unsetenv("DL_TEST_BOX_ANSWER");
        unsetenv("DL_TEST_BOX_LOG");
    }

    bool Tcp() const { return GetParam().line == Line::kTcp; }
    int Finish(int started) {
        if (started != 1) return -1000;
        if (!api.WaitDone(std::chrono::seconds(90))) ADD_FAILURE() << "the job did not end";
        // The POS's last bytes (an ACK, DLE EOT) may still be on their way to the terminal.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!terminal.Settled() && std::chrono::steady_clock::now() < settle) std::this_thread::yield();
        return api.Error();
    }
    int Transaction(int kind, double amount, double cashBack = 0) {
        FPrnNoFiscRequest request = fprn_test::NoFisc(kind, amount);
        request.dCashBack = cashBack;
        return Finish(api.DoTransaction(&config, &request));
    }
    // The operator texts (progress code 5) in order.
    std::vector<std::string> Shown() const { return progress.Texts(FPRN_PROGRESS_PERCENT); }
    std::size_t Count(const std::string& text) const { return progress.Count(FPRN_PROGRESS_PERCENT, text); }
    std::size_t Boxes() const { return AnsweredBoxes(boxLog); }
    // The conversation once the terminal has taken in at least as much as expected: the POS's last
    // bytes may still be on their way when its job ends.
    Wire WireOf(const Wire& expected) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Wire wire = terminal.Wire();
        while (wire.size() < expected.size() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
            wire = terminal.Wire();
        }
        return wire;
    }
    std::string Response(int index) const { return api.Response(index); }
    void ExpectResponsesEmpty() const {
        for (int index : {-1, 0, 1, 2, 3, 4}) EXPECT_EQ(Response(index), "") << index;
    }
    // Ready check, start's identification, the request; then the terminal's messages; then the
    // serial line's closing identification.
    Wire Sale(const std::vector<std::string>& codes) const {
        Wire wire = Identification(Tcp()) + Identification(Tcp()) + Wire{"P:2811011"};
        if (!Tcp()) wire.push_back("T:ACK");
        for (const std::string& code : codes) wire = wire + Unasked(Tcp(), code);
        if (!Tcp()) wire = wire + Identification(false);
        return wire;
    }

    sim::FirstDataSimulator terminal;
    void* handle = dlopen(GetParam().tendra ? TENDRA_EFT_SO : NORRAT_EFT_SO, RTLD_NOW | RTLD_LOCAL);
    EftExports api{handle, GetParam().tendra};
    ProgressRecorder progress;
    FPrnConfig config{};
    std::string boxLog;
};

INSTANTIATE_TEST_SUITE_P(BothLibrariesBothLines, FirstDataHost,
                         ::testing::Values(Param{true, Line::kTcp}, Param{true, Line::kPty}, Param{false, Line::kTcp},
                                           Param{false, Line::kPty}),
                         Name);

TEST_P(FirstDataHost, ApprovedSale) {
    terminal.QueueIdentities({{"0", "FIRST"}, {"0", "SECOND"}});
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 12.50), 0);
    EXPECT_EQ(api.ErrMsg(), std::string("Function processed successfully"));
    const Wire sale = Sale({"2820010", "2830110", "2820010", "2810000"});
    EXPECT_EQ(WireOf(sale), sale);
    const auto sales = terminal.Transactions();
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0].type, "00");
    EXPECT_EQ(sales[0].amount, "000000001250");
    EXPECT_EQ(sales[0].cashBack, "");
    EXPECT_EQ(Response(1), "123456");
    // The reference of the reply just before the request.
    for (int index : {-1, 0, 4}) EXPECT_EQ(Response(index), "SECOND") << index;
    EXPECT_EQ(Response(2), GetParam().tendra ? "         12.50" : "SECOND");
    EXPECT_EQ(Response(3), GetParam().tendra ? "          0.00" : "SECOND");
    EXPECT_GE(Count("PROSZE WLOZYC KARTE"), 1u);
    EXPECT_GE(Count("\xa3\xb9" "czenie z hostem autoryzacyjnym"), 1u);
    EXPECT_GE(Count("ZGODA KOD AUT: 123456"), 1u);
}

TEST_P(FirstDataHost, RefundAndCashBack) {
    ASSERT_EQ(Transaction(EFT_KIND_REFUND, 12.50, 3.00), 0);
    if (GetParam().tendra) {
        EXPECT_EQ(Response(2), "         12.50");
        EXPECT_EQ(Response(3), "          0.00");
    }
    ASSERT_EQ(Transaction(EFT_KIND_SALE_CASHBACK, 100.00, 20.00), 0);
    if (GetParam().tendra) {
        EXPECT_EQ(Response(2), "        100.00");
        EXPECT_EQ(Response(3), "         20.00");
    }
    const auto done = terminal.Transactions();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].type, "20");
    EXPECT_EQ(done[0].amount, "000000001250");
    EXPECT_EQ(done[1].type, "09");
    EXPECT_EQ(done[1].amount, "000000012000");
    EXPECT_EQ(done[1].cashBack, "000000002000");
}

TEST_P(FirstDataHost, DeclinedAndFailedResults) {
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 5.00), 0);  // a success first, whose texts must go
    ASSERT_NE(Response(1), "");
    struct Case {
        const char* result;
        std::string first;  // the error line of the result
    };
    const Case cases[] = {{"1000", kErrorNumber + "0:" + kDeclined}, {"9999", kErrorNumber + "AA:" + kDeclined}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        sim::FirstDataScript script;
        script.steps = {FirstDataStep::Result(c.result)};
        terminal.SetScript(script);
        progress.Clear();
        EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
        ExpectResponsesEmpty();
        EXPECT_GE(Count(c.first), 1u);
        // The next poll without a message reports 170 with error number 1.
        EXPECT_GE(Count(kErrorNumber + "1:" + kDeclined), 1u);
    }
}

TEST_P(FirstDataHost, BusyTerminal) {
    terminal.SetResting({"1", std::nullopt});
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Boxes(), 16u);  // asked at every attempt, the default answer No each time
    EXPECT_GE(Count(kBusy), 1u);
    std::remove(boxLog.c_str());
    setenv("DL_TEST_BOX_ANSWER", "6", 1);
    terminal.ClearWire();
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Boxes(), 1u);
    Wire expected = Identification(Tcp()) + Identification(Tcp());
    if (!Tcp()) expected = expected + Identification(false);
    EXPECT_EQ(WireOf(expected), expected);
    EXPECT_TRUE(terminal.Transactions().empty());
}

TEST_P(FirstDataHost, MobilePaymentQuestionIsAnswered) {
    sim::FirstDataScript script;
    script.steps = {FirstDataStep::MobileQuestion(), FirstDataStep::Result("0000")};
    terminal.SetScript(script);
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 5.00), 0);
    EXPECT_EQ(terminal.Answers(), Wire{"|2821000|01|001|1|"});
    Wire answer{"P:2821000"};
    if (!Tcp()) answer.push_back("T:ACK");
    Wire expected = Identification(Tcp()) + Identification(Tcp()) + Wire{"P:2811011"};
    if (!Tcp()) expected.push_back("T:ACK");
    expected = expected + Unasked(Tcp(), "2820010") + answer + Unasked(Tcp(), "2810000");
    if (!Tcp()) expected = expected + Identification(false);
    EXPECT_EQ(WireOf(expected), expected);
    // Answered at once, so the seller's decision is never shown; the card wait may repeat while the
    // terminal is quiet.
    EXPECT_GE(Count("Oczekiwanie na dane karty p\xb3" "atniczej"), 1u);
    EXPECT_EQ(Count("Oczekiwanie na decyzj\xea" " sprzedawcy (operatora terminala)."), 0u);
}

TEST_P(FirstDataHost, SilenceAfterTheHostConnectionRunsToTheDeadline) {
    // The deadline is the protocol's own, the same in both libraries: one of them shows it on each line.
    if (!GetParam().tendra) GTEST_SKIP() << "shown through libtendra";
    for (const char* seconds : {"300", "30"}) {
        SCOPED_TRACE(seconds);
        sim::FirstDataScript script;
        script.steps = {FirstDataStep::HostConnection(seconds)};
        terminal.SetScript(script);
        EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), LINK_TIMEOUT);
        ExpectResponsesEmpty();
    }
}

TEST_P(FirstDataHost, SilentTerminal) {
    terminal.Line().SetSilent(true);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), LINK_TIMEOUT);
    EXPECT_TRUE(terminal.Transactions().empty());
}

TEST_P(FirstDataHost, RefusedFrameBeforeAndAfterTheResult) {
    // Before the result: the transaction fails. After it: the approval stands.
    const FirstDataFault fault = Tcp() ? FirstDataFault::kNotEnclosed : FirstDataFault::kWrongLrc;
    sim::FirstDataScript script;
    script.steps = {FirstDataStep::Text("PROSZE WLOZYC KARTE"), FirstDataStep::Result("0000"),
                    FirstDataStep::Text("DZIEKUJEMY")};
    terminal.SetScript(script);
    terminal.Fault(fault, 1, 2);  // past the two identification replies
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    ExpectResponsesEmpty();
    terminal.ClearFaults();
    terminal.Fault(fault, 1, 4);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), 0);
    EXPECT_EQ(Response(1), "");
}

TEST_P(FirstDataHost, BreakWhilePollingASilentTerminal) {
    sim::FirstDataScript script;
    script.steps = {FirstDataStep::HostConnection("600")};
    terminal.SetScript(script);
    const FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
    ASSERT_EQ(api.DoTransaction(&config, &request), 1);
    const std::uint64_t frames = Tcp() ? 3 : 8;  // through the request (and the ACK of the message)
    ASSERT_TRUE(terminal.WaitForFrames(frames, std::chrono::seconds(30)));
    EXPECT_EQ(api.BreakJob(), 1);
    EXPECT_EQ(Finish(1), LINK_USER_BREAK);
    ExpectResponsesEmpty();
    // Nothing goes out after the break: no closing identification.
    const Wire wire = terminal.Wire();
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "P:2841111"), 2);
}

TEST_P(FirstDataHost, StatusRead) {
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    ASSERT_EQ(g_statusCalls, 1);
    EXPECT_STREQ(g_status.szModel, "FirstData iCT220 EFT Terminal");
    EXPECT_EQ(g_status.nCounter[1], 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_rates.dRate[i], -3.0) << i;
    terminal.SetResting({"1", std::nullopt});
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    EXPECT_EQ(g_status.nCounter[1], 0);
    // A status reply the POS does not take is a failed job with a code, never error 0.
    terminal.SetResting({"7", std::nullopt});
    EXPECT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), FPRN_GENERIC_ERROR);
    EXPECT_EQ(g_statusCalls, 2);
}

TEST_P(FirstDataHost, Report) {
    FPrnReportRequest report{};
    ASSERT_EQ(Finish(api.Report(&config, &report)), 0);
    EXPECT_EQ(terminal.Reports(), 1);
    Wire expected{"P:2881111", "T:2880100"};
    if (!Tcp()) expected = {"P:2881111", "T:ACK", "T:2880100", "P:ACK", "P:DLE EOT"};
    EXPECT_EQ(WireOf(expected), expected);
    terminal.SetReportReply("|2830010|");
    EXPECT_EQ(Finish(api.Report(&config, &report)), FPRN_GENERIC_ERROR);
    terminal.Fault(FirstDataFault::kRefuse);
    if (!Tcp()) {
        EXPECT_EQ(Finish(api.Report(&config, &report)), FPRN_GENERIC_ERROR);
    }
    terminal.ClearFaults();
    terminal.ClearWire();
    report.nKind = 1;
    EXPECT_EQ(Finish(api.Report(&config, &report)), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(terminal.Wire().empty());
}

TEST_P(FirstDataHost, TerminalCheckAndNoOperation) {
    terminal.SetResting({"2", std::nullopt});
    EXPECT_EQ(Transaction(EFT_KIND_STATUS_CHECK, 0), 0);  // busy or not
    EXPECT_EQ(WireOf(Identification(Tcp())), Identification(Tcp()));
    EXPECT_EQ(Transaction(EFT_KIND_NO_OPERATION, 0), 0);
    EXPECT_EQ(WireOf(Identification(Tcp())), Identification(Tcp()));
}

// ---- one line is enough for these ----

class FirstDataHostTcp : public FirstDataHost {};
INSTANTIATE_TEST_SUITE_P(BothLibraries, FirstDataHostTcp,
                         ::testing::Values(Param{true, Line::kTcp}, Param{false, Line::kTcp}), Name);

TEST_P(FirstDataHostTcp, LostConnectionLooksLikeSilence) {
    sim::FirstDataScript script;
    script.steps = {FirstDataStep::Text("PROSZE WLOZYC KARTE"), FirstDataStep::Text("ZA CHWILE"),
                    FirstDataStep::Result("0000")};
    terminal.SetScript(script);
    terminal.Line().DropLine(3);  // the two identification replies and the first text
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), LINK_TIMEOUT);
    EXPECT_GE(Count("PROSZE WLOZYC KARTE"), 1u);
    EXPECT_EQ(Count("ZA CHWILE"), 0u);
    ExpectResponsesEmpty();
}

TEST_P(FirstDataHostTcp, NoConnectionByHostName) {
    config.nPort = 0;
    fprn_test::SetText(config.szHost, "terminal.local");
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), -1000);  // the job does not start
    EXPECT_EQ(api.Error(), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(terminal.Wire().empty());
    EXPECT_EQ(Transaction(EFT_KIND_NO_OPERATION, 0), -1000);
}

// ---- the serial line's own acknowledgements ----

class FirstDataHostPty : public FirstDataHost {};
INSTANTIATE_TEST_SUITE_P(BothLibraries, FirstDataHostPty,
                         ::testing::Values(Param{true, Line::kPty}, Param{false, Line::kPty}), Name);

TEST_P(FirstDataHostPty, NakThreeTimesAndRefusal) {
    terminal.Fault(FirstDataFault::kNak, 3);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    Wire nak{"P:2841111", "T:NAK"};
    const Wire naks = nak + nak + nak + Identification(false);
    EXPECT_EQ(WireOf(naks), naks);
    terminal.ClearWire();
    terminal.Fault(FirstDataFault::kRefuse);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    const Wire refused = Wire{"P:2841111", "T:DLE EOT"} + Identification(false);
    EXPECT_EQ(WireOf(refused), refused);
}

}  // namespace
