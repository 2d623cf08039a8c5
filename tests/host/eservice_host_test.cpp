// The eService terminal (type 902) driven as a host drives it: libtendra or libnorrat loaded with
// dlopen, only the exports called (EftDoTransaction, the status read and the report), the job polled
// until done and read back with the error, its text and the response texts. The terminal is the
// simulator, on a loopback address of each test's own (port 3000) or on a pseudo-terminal. The
// libraries are test builds whose pauses run a hundred times faster and whose message boxes the
// test answers (tests/host/box_answers.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/eservice/eservice_simulator.h"
#include "tendra.h"
#include "tests/support/eft_exports.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/private_temp_folder.h"
#include "tests/support/progress_recorder.h"

namespace {

// Polish texts as the library sends them (Windows-1250), written here byte by byte.
const std::string kWaiting =
    "Oczekiwanie na gotowo\x9c\xe6 terminala p\xb3"
    "atniczego";
const std::string kNotReadyInTime =
    "Terminal p\xb3"
    "atniczy nie zg\xb3osi\xb3 gotowo\x9c\xe6 w wyznaczonym czasie. Upewnij si\xea, \xbf"
    "e na terminalu nie jest wykonywana inna operacja";
const std::string kBusyQuestion =
    "Terminal jest zaj\xeaty wykonywaniem innej operacji.\nCzy chcesz anulowa\xe6 transakcje ?";
const std::string kErrorNumber =
    "B\xb3\xb9"
    "d nr ";
const std::string kResultReady =
    "Oczekiwanie na zako\xf1"
    "czenie przetwarzania transakcji";
const std::string kAborted = "Operacja przerwana przez u\xbfytkownika";

enum class Line { kTcp, kPty };
struct Param {
    bool tendra;
    Line line;
};
std::string Name(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.tendra ? "Tendra" : "Norrat") + (info.param.line == Line::kTcp ? "Tcp" : "Pty");
}

constexpr int kCom = 11;

// Each test its own loopback address (127.0.0.100 and up; the other programs of the tree keep below),
// so that tests never meet on port 3000. An address another process holds is passed over.
int g_nextHost = 100;
class EServiceHost : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        boxLog = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/boxes.txt";
        std::remove(boxLog.c_str());
        setenv("DL_TEST_BOX_LOG", boxLog.c_str(), 1);
        unsetenv("DL_TEST_BOX_ANSWER");
        std::string error;
        // The terminal's own waits (the gap between the pieces of an answer) only note the delay.
        terminal.SetPauseHook([](std::chrono::milliseconds, int) { return true; });
        config = fprn_test::Config(EFT_TERMINAL_ESERVICE, kCom, {}, &ProgressRecorder::Callback);
        if (GetParam().line == Line::kTcp) {
            const std::string address = ServeOnNextLoopback(
                g_nextHost, 254, [&](const std::string& at) { return terminal.StartTcp(error, at); });
            ASSERT_FALSE(address.empty()) << error;
            config.nPort = ConfigAddress(address);
            config.nConnection = FPRN_CONNECTION_TCP;
            config.nTcpPort = 5000;  // the service goes to port 3000 whatever is given
        } else {
            ASSERT_TRUE(terminal.StartPty(error)) << error;
            setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), terminal.PtyPath().c_str(), 1);
        }
        ASSERT_EQ(api.Create(nullptr), 1);
        g_statusCalls = 0;
    }
    ~EServiceHost() override {
        if (handle) dlclose(handle);
        terminal.Stop();
        unsetenv("DL_TEST_BOX_ANSWER");
        unsetenv("DL_TEST_BOX_LOG");
    }

    int Finish(int started) {
        if (started != 1) return -1000;
        if (!api.WaitDone(std::chrono::seconds(60))) ADD_FAILURE() << "the job did not end";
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
    std::string Response(int index) const { return api.Response(index); }
    void ExpectResponsesEmpty() const {
        for (int index : {-1, 0, 1, 2, 3, 4}) EXPECT_EQ(Response(index), "") << index;
    }

    sim::EServiceSimulator terminal;
    void* handle = dlopen(GetParam().tendra ? TENDRA_EFT_SO : NORRAT_EFT_SO, RTLD_NOW | RTLD_LOCAL);
    EftExports api{handle, GetParam().tendra};
    ProgressRecorder progress;
    FPrnConfig config{};
    std::string boxLog;
};

INSTANTIATE_TEST_SUITE_P(BothLibrariesBothLines, EServiceHost,
                         ::testing::Values(Param{true, Line::kTcp}, Param{true, Line::kPty}, Param{false, Line::kTcp},
                                           Param{false, Line::kPty}),
                         Name);

TEST_P(EServiceHost, ApprovedSale) {
    sim::EServiceTransactionScript script;
    script.result.authorisation = "AUTH77";
    script.result.reference = "REF0042";
    script.result.secondAmount = "250";
    terminal.SetTransactionScript(script);
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 19.99), 0);
    EXPECT_EQ(api.ErrMsg(), std::string("Function processed successfully"));
    // Ready check, status, sale; the card, the PIN, the host; the result ready, read; idle.
    EXPECT_EQ(terminal.Types(), (std::vector<int>{20, 20, 21, 20, 20, 20, 20, 22, 20}));
    const auto sales = terminal.Transactions();
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_FALSE(sales[0].refund);
    EXPECT_EQ(sales[0].grosz, 1999);
    EXPECT_EQ(Response(1), "AUTH77");
    for (int index : {-1, 0, 4}) EXPECT_EQ(Response(index), "REF0042") << index;
    if (GetParam().tendra) {
        EXPECT_EQ(Response(2), "         19.99");
        EXPECT_EQ(Response(3), "          2.50");
    } else {
        EXPECT_EQ(Response(2), "REF0042");
        EXPECT_EQ(Response(3), "REF0042");
    }
    EXPECT_EQ(Count(kWaiting), 0u);
    // Shown for the card, and again while the PIN is asked (that state brings no text of its own).
    EXPECT_EQ(Count("Oczekiwanie na dane karty p\xb3"
                    "atniczej"),
              2u);
}

TEST_P(EServiceHost, RefundAndCashBack) {
    ASSERT_EQ(Transaction(EFT_KIND_REFUND, 12.50, 3.00), 0);
    ASSERT_EQ(Transaction(EFT_KIND_SALE_CASHBACK, 0.29, 5.00), 0);
    const auto done = terminal.Transactions();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_TRUE(done[0].refund);
    EXPECT_EQ(done[0].grosz, 1250);
    EXPECT_FALSE(done[1].refund);
    EXPECT_EQ(done[1].grosz, 29);
    EXPECT_EQ(Response(1), "A12345");
}

TEST_P(EServiceHost, DeclineAndAbortLeaveNoResponse) {
    struct Case {
        const char* resultCode;
        std::string shown;
    };
    const Case cases[] = {{"1", kErrorNumber + "0:" + kResultReady}, {"7", kErrorNumber + "AA:" + kAborted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resultCode);
        ASSERT_EQ(Transaction(EFT_KIND_SALE, 5.00), 0);  // a success first, whose texts must go
        ASSERT_NE(Response(1), "");
        sim::EServiceTransactionScript script;
        script.result.resultCode = c.resultCode;
        terminal.SetTransactionScript(script);
        progress.Clear();
        EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
        ExpectResponsesEmpty();
        EXPECT_EQ(Count(c.shown), 1u);
        terminal.SetTransactionScript({});
    }
}

TEST_P(EServiceHost, TerminalThatNeverBecomesReady) {
    // The ready check is answered; every later status request gets "Generic error".
    terminal.FailMessage(20, "1", sim::EServiceSimulator::kAlways, 1);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), 1);
    EXPECT_EQ(api.ErrMsg(), std::string("Generic error"));
    EXPECT_EQ(terminal.Types(), std::vector<int>(17, 20));
    EXPECT_EQ(Count(kWaiting), 1u);
    EXPECT_EQ(Count(kNotReadyInTime), 1u);
    EXPECT_TRUE(terminal.Transactions().empty());
}

TEST_P(EServiceHost, BusyTerminalAnsweredNo) {
    sim::EServiceStatus busy;
    busy.state = 8;
    terminal.SetResting(busy);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Boxes(), 16u);  // asked at every attempt, the default answer No each time
    EXPECT_EQ(Count(kNotReadyInTime), 1u);
    EXPECT_TRUE(terminal.Transactions().empty());
}

TEST_P(EServiceHost, BusyTerminalAnsweredYes) {
    sim::EServiceStatus busy;
    busy.state = 8;
    terminal.SetResting(busy);
    setenv("DL_TEST_BOX_ANSWER", "6", 1);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Boxes(), 1u);
    EXPECT_EQ(terminal.Types(), (std::vector<int>{20, 20}));
    EXPECT_EQ(Count(kNotReadyInTime), 0u);
    std::ifstream in(boxLog, std::ios::binary);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "Terminal jest zaj\xeaty wykonywaniem innej operacji.");
}

TEST_P(EServiceHost, WrongCheckByteIsACommunicationError) {
    terminal.BreakAnswer(sim::EServiceFault::kWrongCheck, 21);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    // The start ends at once with the step's own message.
    EXPECT_EQ(terminal.Types(), (std::vector<int>{20, 20, 21}));
    EXPECT_EQ(Shown().back(), "Status transakcji nieokre\x9clony");
    EXPECT_EQ(Count(kWaiting), 0u);
    ExpectResponsesEmpty();
}

TEST_P(EServiceHost, AnswersInPiecesAreJoined) {
    // Every answer in two writes: all but the check byte, then the check byte; and one cut early.
    terminal.BreakAnswer(sim::EServiceFault::kPieces, sim::EServiceSimulator::kAnyType,
                         sim::EServiceSimulator::kAlways);
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 7.00), 0);
    terminal.ClearFaults();
    terminal.BreakAnswer(sim::EServiceFault::kPieces, 22, 1, 3);
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 8.00), 0);
    EXPECT_EQ(terminal.Transactions().size(), 2u);
    EXPECT_EQ(Response(1), "A12345");
}

TEST_P(EServiceHost, BreakDuringTheOutcomeWait) {
    sim::EServiceTransactionScript script;
    sim::EServiceStatus card;
    card.state = 1;
    card.repeat = 0;  // waits for the card for ever
    script.steps = {card};
    terminal.SetTransactionScript(script);
    FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
    ASSERT_EQ(api.DoTransaction(&config, &request), 1);
    ASSERT_TRUE(terminal.WaitForFrames(8, std::chrono::seconds(30)));
    EXPECT_EQ(api.BreakJob(), 1);
    EXPECT_EQ(Finish(1), LINK_USER_BREAK);
    ExpectResponsesEmpty();
}

TEST_P(EServiceHost, StatusRead) {
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    ASSERT_EQ(g_statusCalls, 1);
    EXPECT_STREQ(g_status.szModel, "eService iCT220 EFT Terminal");
    EXPECT_EQ(g_status.nCounter[1], 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_rates.dRate[i], -3.0) << i;
    sim::EServiceStatus busy;
    busy.state = 8;
    terminal.SetResting(busy);
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    EXPECT_EQ(g_status.nCounter[1], 0);
    // A refused status read is a failed job with the terminal's code, never error 0.
    terminal.FailMessage(20, "B");
    EXPECT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 11);
    EXPECT_EQ(api.ErrMsg(), std::string("Low battery level, transaction denied"));
    EXPECT_EQ(g_statusCalls, 2);
}

// A card number in the terminal's answer, whole and sent in two writes split inside it, reaches the
// trace and the received-traffic dumps only masked; the other runs of digits stay as they came.
TEST_P(EServiceHost, CardNumbersOnDiskAreMasked) {
    const auto files = [](const std::string& prefix) {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(TestTempFolder())) {
            if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
            std::ifstream in(e.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            all += '\n';
        }
        return all;
    };
    sim::EServiceStatus status;
    status.text = "4111111111111111";  // STX "20" FS "0" FS "0" FS, then the number
    status.prompt = "nr 4111111111111112 id 411111111117 karta 5555555555554444";
    terminal.SetResting(status);
    for (const bool pieces : {false, true}) {
        SCOPED_TRACE(pieces ? "in two writes" : "whole");
        if (pieces) terminal.BreakAnswer(sim::EServiceFault::kPieces, 20, sim::EServiceSimulator::kAlways, 8 + 9);
        ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
        const std::string trace = files("TQDATA_");
        const std::string received = files("TQR_");
        for (const std::string& text : {trace, received}) {
            EXPECT_EQ(text.find("4111111111111111"), std::string::npos) << text;
            EXPECT_EQ(text.find("5555555555554444"), std::string::npos) << text;
            EXPECT_NE(text.find("\x1c" "411111******1111\x1c"), std::string::npos) << text;
            EXPECT_NE(text.find("nr 4111111111111112 id 411111111117 karta 555555******4444"), std::string::npos)
                << text;
        }
    }
}

TEST_P(EServiceHost, SettlementReport) {
    FPrnReportRequest report{};
    ASSERT_EQ(Finish(api.Report(&config, &report)), 0);
    EXPECT_EQ(terminal.Reports(), 1);
    EXPECT_EQ(terminal.ReportEnds(), 1);
    EXPECT_EQ(terminal.State(), 0);
    // A report the terminal refuses is a failed job with the terminal's code.
    terminal.FailMessage(21, "7");
    EXPECT_EQ(Finish(api.Report(&config, &report)), 7);
    EXPECT_EQ(api.ErrMsg(), std::string("Wrong order of calls (function not possible to call in current terminal state)"));
    EXPECT_EQ(terminal.Reports(), 1);
    // Another kind reaches nothing.
    report.nKind = 1;
    terminal.ClearFrames();
    EXPECT_EQ(Finish(api.Report(&config, &report)), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(terminal.Types().empty());
}

TEST_P(EServiceHost, TerminalCheckAndNoOperation) {
    EXPECT_EQ(Transaction(EFT_KIND_STATUS_CHECK, 0), 0);
    EXPECT_EQ(terminal.Types(), (std::vector<int>{20}));
    EXPECT_EQ(Transaction(EFT_KIND_NO_OPERATION, 0), 0);
    EXPECT_EQ(terminal.Types(), (std::vector<int>{20}));
    // Types beside the terminals' are refused at once.
    for (int type : {899, 906}) {
        FPrnConfig other = config;
        other.nDeviceType = type;
        const FPrnNoFiscRequest sale = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
        EXPECT_EQ(api.DoTransaction(&other, &sale), 0) << type;
        EXPECT_EQ(api.IsDone(), 1) << type;
    }
    // Kinds that are no card transaction end the job without a request.
    EXPECT_EQ(Transaction(6, 5.00), FPRN_GENERIC_ERROR);
    EXPECT_EQ(terminal.Types(), (std::vector<int>{20}));
}

// ---- one line is enough for these ----

class EServiceHostTcp : public EServiceHost {};
INSTANTIATE_TEST_SUITE_P(BothLibraries, EServiceHostTcp,
                         ::testing::Values(Param{true, Line::kTcp}, Param{false, Line::kTcp}), Name);

TEST_P(EServiceHostTcp, TerminalThatStopsAnsweringMidTransaction) {
    // After the ready check, the start's status and the sale, the terminal falls silent.
    terminal.BreakAnswer(sim::EServiceFault::kSilence, sim::EServiceSimulator::kAnyType,
                         sim::EServiceSimulator::kAlways, 0, 3);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), LINK_TIMEOUT);
    EXPECT_EQ(terminal.Transactions().size(), 1u);
    ExpectResponsesEmpty();
}

TEST_P(EServiceHostTcp, HostNameInsteadOfAnAddressIsNotServed) {
    config.nPort = 0;
    fprn_test::SetText(config.szHost, "terminal.local");
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), -1000);  // the job does not start
    EXPECT_EQ(api.Error(), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(terminal.Types().empty());
}

}  // namespace
