// The PayTel (type 904) and ITCARD (type 905) terminals driven as a host drives them: libtendra or
// libnorrat loaded with dlopen, only the exports called, the job polled until done and read back with
// the error, its text and the response texts. The terminal is the simulator, on port 5002 or 5555
// of a loopback address of each test's own or on a pseudo-terminal; it keeps every breach of the
// protocol it sees, and each test ends by asking for none. The libraries are the test builds whose
// pauses run a hundred times faster and whose message boxes the test answers; the coder stand-in
// lies beside them.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/paytel/paytel_simulator.h"
#include "tendra.h"
#include "tests/support/eft_exports.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/private_temp_folder.h"
#include "tests/support/progress_recorder.h"

namespace {

using sim::PayTelFault;
using sim::PayTelStep;
using Wire = std::vector<std::string>;

// Polish texts as the library sends them (Windows-1250), byte by byte.
const std::string kDeclined =
    "Transakcja odrzucona (odmowa lub b\xb3\xb9"
    "d)";
const std::string kErrorNumber =
    "B\xb3\xb9"
    "d nr ";
const std::string kCustomerCopy = "DRUKOWA\xc6 KOPI\xca DLA KLIENTA?";

enum class Line { kTcp, kPty };
struct Param {
    bool tendra;
    Line line;
    bool itcard;
};
std::string Name(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.tendra ? "Tendra" : "Norrat") + (info.param.itcard ? "Itcard" : "PayTel") +
           (info.param.line == Line::kTcp ? "Tcp" : "Pty");
}

constexpr int kCom = 13;

// Each test its own loopback address (127.0.0.40 and up).
int g_nextHost = 40;

class PayTelHost : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        boxLog = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/paytel_boxes_" +
                 std::to_string(getpid()) + ".txt";
        std::remove(boxLog.c_str());
        setenv("DL_TEST_BOX_LOG", boxLog.c_str(), 1);
        unsetenv("DL_TEST_BOX_ANSWER");
        std::string error;
        config = fprn_test::Config(Itcard() ? EFT_TERMINAL_ITCARD : EFT_TERMINAL_PAYTEL, kCom, {},
                                   &ProgressRecorder::Callback);
        if (Tcp()) {
            const std::string address = ServeOnNextLoopback(
                g_nextHost, 149, [&](const std::string& at) { return terminal.StartTcp(error, at); });
            ASSERT_FALSE(address.empty()) << error;
            config.nPort = ConfigAddress(address);
            config.nConnection = FPRN_CONNECTION_TCP;
            config.nTcpPort = 1234;  // replaced by the terminal's own port
        } else {
            ASSERT_TRUE(terminal.StartPty(error)) << error;
            setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), terminal.PtyPath().c_str(), 1);
        }
        ASSERT_EQ(api.Create(nullptr), 1);
        g_statusCalls = 0;
        g_status = FPrnStatus{};
    }
    void TearDown() override { EXPECT_EQ(terminal.Violations(), Wire{}); }
    ~PayTelHost() override {
        if (handle) dlclose(handle);
        terminal.Stop();
        std::remove(boxLog.c_str());
        unsetenv("DL_TEST_BOX_ANSWER");
        unsetenv("DL_TEST_BOX_LOG");
    }

    bool Tcp() const { return GetParam().line == Line::kTcp; }
    bool Itcard() const { return GetParam().itcard; }
    int Finish(int started) {
        if (started != 1) return -1000;
        if (!api.WaitDone(std::chrono::seconds(60))) ADD_FAILURE() << "the job did not end";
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
    // A status query and its answer.
    static Wire Status(bool coded = false) {
        const std::string star = coded ? "*" : "";
        return {"P:T1" + star, "T:ACK", "T:T2" + star, "P:ACK"};
    }
    // The ready check, the start's query, the request (coded for PayTel), then the terminal's messages.
    Wire Sale(const Wire& messages) const {
        Wire wire = Status();
        const Wire second = Status();
        wire.insert(wire.end(), second.begin(), second.end());
        wire.push_back(Itcard() ? "P:S1" : "P:S1*");
        wire.push_back("T:ACK");
        for (const std::string& m : messages) {
            wire.push_back("T:" + m);
            wire.push_back("P:ACK");
        }
        return wire;
    }
    std::string Coded(const std::string& type) const { return Itcard() ? type : type + "*"; }

    sim::PayTelSimulator terminal{GetParam().itcard};
    void* handle = dlopen(GetParam().tendra ? TENDRA_EFT_SO : NORRAT_EFT_SO, RTLD_NOW | RTLD_LOCAL);
    EftExports api{handle, GetParam().tendra};
    ProgressRecorder progress;
    FPrnConfig config{};
    std::string boxLog;
};

INSTANTIATE_TEST_SUITE_P(BothLibrariesBothLines, PayTelHost,
                         ::testing::Values(Param{true, Line::kTcp, false}, Param{true, Line::kPty, false},
                                           Param{false, Line::kTcp, false}, Param{false, Line::kPty, false},
                                           Param{true, Line::kTcp, true}, Param{true, Line::kPty, true}),
                         Name);

TEST_P(PayTelHost, ApprovedSale) {
    terminal.SetIdentifier("AB12XY");
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 12.34), 0);
    EXPECT_EQ(api.ErrMsg(), std::string("Function processed successfully"));
    const Wire sale = Sale({"I1", "L1", Coded("S2")});
    EXPECT_EQ(WireOf(sale), sale);
    const auto sales = terminal.Transactions();
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0], (std::vector<std::string>{"S1", "S", "Stelvo Depot", "/", "000000001234", "000000001234",
                                                  "000000000000", "PLN", "000000000000", "000000000000"}));
    EXPECT_EQ(Response(1), "AUTH01 CARD");
    if (GetParam().tendra) {
        EXPECT_EQ(Response(2), "         12.34");
        EXPECT_EQ(Response(3), "          0.00");
    }
    EXPECT_EQ(Response(0), "REF0001");
    EXPECT_GE(Count("Prosze wlozyc karte"), 1u);
    EXPECT_GE(Count("Laczenie"), 1u);
}

TEST_P(PayTelHost, CashBackAndRefund) {
    ASSERT_EQ(Transaction(EFT_KIND_SALE_CASHBACK, 100.00, 20.00), 0);
    if (GetParam().tendra) {
        EXPECT_EQ(Response(3), "         20.00");
    }
    terminal.ClearWire();
    if (Itcard()) {
        ASSERT_EQ(Transaction(EFT_KIND_REFUND, 15.00), 0);
        const auto done = terminal.Transactions();
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done[1][1], "Z");
        EXPECT_EQ(done[1][4], "000000001500");
    } else {
        // PayTel terminals take no refund from us: refused before anything is sent.
        EXPECT_EQ(Transaction(EFT_KIND_REFUND, 15.00), FPRN_GENERIC_ERROR);
        ExpectResponsesEmpty();
        const Wire wire = terminal.Wire();
        EXPECT_EQ(std::count(wire.begin(), wire.end(), "P:S1*"), 0);
        EXPECT_EQ(terminal.Transactions().size(), 1u);
        EXPECT_GE(Count(kDeclined), 1u);
    }
    const auto done = terminal.Transactions();
    EXPECT_EQ(done[0][8], "000000002000");
}

TEST_P(PayTelHost, DeclinesAndFailedResults) {
    struct Case {
        int code;
        std::string text;
        std::string firstLine;
    };
    const Case cases[] = {{1, "ODMOWA", kErrorNumber + "0:ODMOWA"}, {5, "", kErrorNumber + "AA:" + kDeclined}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        PayTelStep result = PayTelStep::Result(c.code, c.text);
        result.coded = true;
        terminal.SetScript({PayTelStep::Progress(20, "KARTA"), result});
        progress.Clear();
        // The job ends with the code the last poll left: no message was waiting.
        EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), LINK_TIMEOUT);
        ExpectResponsesEmpty();
        EXPECT_GE(Count(c.firstLine), 1u);
        EXPECT_GE(Count(kErrorNumber + "1:" + kDeclined), 1u);
    }
}

TEST_P(PayTelHost, ProgressStatesAndQuestions) {
    // An I1 with a state outside the list shows its text; a terminal T1 is answered on the way.
    std::vector<PayTelStep> script = {PayTelStep::Progress(155, "KOPIA"), PayTelStep::Progress(90, "PIN"),
                                      PayTelStep::Query(), PayTelStep::HostWait(300, "HOST")};
    if (Itcard()) {
        script.push_back(PayTelStep::Interaction("ZBLIZ KARTE"));
        script.push_back(PayTelStep::Question(kCustomerCopy));
        script.push_back(PayTelStep::Question("CZY KONTYNUOWAC?"));
    }
    script.push_back(PayTelStep::Result(0, ""));
    script.back().coded = true;
    terminal.SetScript(script);
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 7.00), 0);
    EXPECT_GE(Count("KOPIA"), 1u);
    EXPECT_GE(Count("PIN"), 1u);
    EXPECT_GE(Count("HOST"), 1u);
    // The terminal's T1 after the I1 with 90 keeps that state: its text stays until the L1.
    const std::vector<std::string> shown = Shown();
    const auto pin = std::find(shown.begin(), shown.end(), "PIN");
    const auto host = std::find(shown.begin(), shown.end(), "HOST");
    ASSERT_TRUE(pin < host);
    EXPECT_TRUE(std::all_of(pin, host, [](const std::string& text) { return text == "PIN"; }));
    if (Itcard()) {
        EXPECT_GE(Count("ZBLIZ KARTE"), 1u);
        EXPECT_EQ(terminal.Answers(), (Wire{"", "2", "1"}));
    }
    EXPECT_EQ(Boxes(), 0u);  // nobody is asked
}

TEST_P(PayTelHost, InteractionToAPayTelTerminalEndsThePolling) {
    if (Itcard()) GTEST_SKIP() << "ITCARD answers K3";
    terminal.SetScript({PayTelStep::Progress(20, "KARTA"), PayTelStep::Interaction("ZBLIZ KARTE")});
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    ExpectResponsesEmpty();
    EXPECT_EQ(terminal.Answers(), Wire{});
    // The K3 stays unanswered: the terminal still waits for its K0.
    terminal.ClearFaults();
}

TEST_P(PayTelHost, BreakWhilePolling) {
    terminal.SetScript({PayTelStep::HostWait(600, "HOST")});
    const FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
    ASSERT_EQ(api.DoTransaction(&config, &request), 1);
    // Broken once the POS polls: it has acknowledged the terminal's L1.
    const Wire polling = Sale({"L1"});
    ASSERT_EQ(WireOf(polling), polling);
    EXPECT_EQ(api.BreakJob(), 1);
    EXPECT_EQ(Finish(1), LINK_USER_BREAK);
    ExpectResponsesEmpty();
    // The cancel went out although the break was set.
    const auto cancelled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (terminal.Cancels() == 0 && std::chrono::steady_clock::now() < cancelled) std::this_thread::yield();
    EXPECT_GE(terminal.Cancels(), 1);
    EXPECT_LE(terminal.Cancels(), 3);
}

TEST_P(PayTelHost, StatusRead) {
    terminal.SetIdentifier("AB12XY");
    terminal.SetPaired(true);
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    ASSERT_EQ(g_statusCalls, 1);
    EXPECT_STREQ(g_status.szModel, Itcard() ? "ITCARD TID: AB12XY" : "PayTel TID: AB12XY");
    EXPECT_EQ(g_status.nCounter[1], 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_rates.dRate[i], -3.0) << i;
    Wire expected = Status();
    if (!Itcard()) {
        for (int i = 0; i < 2; ++i) {
            const Wire coded = Status(true);
            expected.insert(expected.end(), coded.begin(), coded.end());
        }
    }
    EXPECT_EQ(WireOf(expected), expected);
    EXPECT_EQ(Boxes(), 0u);
    // A status read that fails leaves a code, never 0.
    terminal.Fault(PayTelFault::kNak, 3);
    EXPECT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), FPRN_GENERIC_ERROR);
}

TEST_P(PayTelHost, PairingOffered) {
    if (Itcard()) GTEST_SKIP() << "ITCARD terminals are not paired";
    terminal.SetIdentifier("AB12XY");
    terminal.SetPairing(0, "KLUCZ-TERMINALA", "123456", 0);
    // No: nothing more happens, and the question comes again at the next read.
    for (int read = 1; read <= 2; ++read) {
        ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
        EXPECT_STREQ(g_status.szModel, "PayTel TID: ");
        EXPECT_EQ(g_status.nCounter[1], 1);
        EXPECT_EQ(Boxes(), static_cast<std::size_t>(read));
    }
    EXPECT_FALSE(terminal.Paired());
    // Yes: the pairing runs, and the next read names the terminal.
    setenv("DL_TEST_BOX_ANSWER", "6", 1);
    terminal.ClearWire();
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    EXPECT_TRUE(terminal.Paired());
    const Wire wire = terminal.Wire();
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "P:B1"), 1);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "P:B3"), 1);
    // The key and the code crossed the line only: the dumps the read left in the test's own temporary
    // folder (its ten last frames of each kind) hold the status queries around the pairing, never it.
    bool sawQuery = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TestTempFolder())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* secret : {"KLUCZ-TERMINALA", "123456"})
            EXPECT_EQ(content.find(secret), std::string::npos) << entry.path() << " holds " << secret;
        sawQuery = sawQuery || content.find("T1") != std::string::npos;
    }
    EXPECT_TRUE(sawQuery);
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    EXPECT_STREQ(g_status.szModel, "PayTel TID: AB12XY");
}

TEST_P(PayTelHost, Settlement) {
    FPrnReportRequest report{};
    ASSERT_EQ(Finish(api.Report(&config, &report)), 0);
    EXPECT_EQ(terminal.Reports(), Wire{"020"});
    // Never acknowledged: no settlement.
    terminal.Fault(PayTelFault::kNak, 3);
    EXPECT_EQ(Finish(api.Report(&config, &report)), FPRN_GENERIC_ERROR);
    // Another kind never reaches the terminal.
    report.nKind = 1;
    terminal.ClearWire();
    EXPECT_NE(Finish(api.Report(&config, &report)), 0);
    const Wire wire = terminal.Wire();
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "P:M1"), 0);
}

TEST_P(PayTelHost, TerminalCheckAndNoOperation) {
    EXPECT_EQ(Transaction(EFT_KIND_STATUS_CHECK, 0), 0);
    EXPECT_EQ(WireOf(Status()), Status());
    terminal.Fault(PayTelFault::kNak, 3);
    EXPECT_EQ(Transaction(EFT_KIND_STATUS_CHECK, 0), FPRN_GENERIC_ERROR);
    terminal.ClearFaults();
    EXPECT_EQ(Transaction(EFT_KIND_NO_OPERATION, 0), 0);
    if (Tcp()) {
        // No connection by host name: the open fails.
        config.nPort = 0;
        fprn_test::SetText(config.szHost, "terminal.local");
        terminal.ClearWire();
        EXPECT_EQ(Transaction(EFT_KIND_NO_OPERATION, 0), -1000);  // the job does not start
        EXPECT_EQ(api.Error(), FPRN_GENERIC_ERROR);
        EXPECT_TRUE(terminal.Wire().empty());
    }
}

TEST_P(PayTelHost, SerialSpeedOfTheVariant) {
    if (Tcp()) GTEST_SKIP() << "a serial line only";
    EXPECT_EQ(Transaction(EFT_KIND_STATUS_CHECK, 0), 0);
    // The pseudo-terminal keeps the line settings the library left: ITCARD 115200, PayTel 19200, 8N1.
    const int fd = open(terminal.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&line), Itcard() ? B115200 : B19200);
    EXPECT_EQ(cfgetispeed(&line), Itcard() ? B115200 : B19200);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
}

// Cases that need one library and one line only.
class PayTelHostOnce : public PayTelHost {};
INSTANTIATE_TEST_SUITE_P(OneLibraryOneLine, PayTelHostOnce, ::testing::Values(Param{true, Line::kTcp, false}), Name);

TEST_P(PayTelHostOnce, SilenceToTheDeadline) {
    // 120 s of the library's clock after the last message: the poll that finds the deadline passed
    // ends the job with the link's time-out.
    terminal.SetScript({PayTelStep::Progress(90, "PIN")});
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), LINK_TIMEOUT);
    ExpectResponsesEmpty();
    EXPECT_GE(Count("PIN"), 1u);
    EXPECT_EQ(Shown().back(), kDeclined);
    EXPECT_EQ(terminal.Cancels(), 0);
}

TEST(PayTelNorrat, ItcardAndRefundRefused) {
    void* handle = dlopen(NORRAT_EFT_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    {
        EftExports api{handle, false};
        ASSERT_EQ(api.Create(nullptr), 1);
        FPrnConfig config = fprn_test::Config(EFT_TERMINAL_ITCARD, kCom);
        const FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
        EXPECT_NE(api.DoTransaction(&config, &request), 1);
    }
    dlclose(handle);
}

}  // namespace
