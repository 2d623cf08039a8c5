// The Elavon PIN-entry device (type 900) driven as a host drives it: libtendra or libnorrat loaded
// with dlopen, only the exports called (EftDoTransaction, the status read and the report), the job
// polled until done and read back with the error, its text and the response texts. Behind the
// service are the PED operations libbrisko runs, and behind them the PED simulator, each test's on a
// loopback address of its own from 127.0.0.200 on (connection kind 11: the PED has fixed ports, so
// the address is what keeps parallel tests apart; its last octet above 127 also shows that the
// address reaches the PED link as unsigned octets). The libraries are test builds whose pauses run a
// hundred times faster and whose message boxes the test answers (tests/host/box_answers.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/ped/ped_simulator.h"
#include "tendra.h"
#include "tests/cardterm/ped_message_bytes.h"
#include "tests/support/eft_exports.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/private_temp_folder.h"
#include "tests/support/progress_recorder.h"

namespace {

using namespace pedbytes;
using sim::ped::PedAnswerScript;
using sim::ped::PedOperation;
using sim::ped::PedRequest;
using sim::ped::PedSimulator;
using sim::ped::PedTag;

// Texts as the library sends them (Windows-1250), written here byte by byte.
const std::string kLabelSale = "Przyj\xeato kwot\xea";
const std::string kLabelRefund =
    "Zwr\xf3"
    "cono kwot\xea";
const std::string kUnspecified =
    "Nieokre\x9clony b\xb3\xb9"
    "d";
const std::string kNoConnection =
    "Brak po\xb3\xb9"
    "czenia z terminalem";
const std::string kErrorNumber =
    "B\xb3\xb9"
    "d nr ";
const std::string kBusy =
    "Terminal jest zaj\xeaty wykonywaniem innej operacji - poczekaj na jej zako\xf1"
    "czenie.";
const std::string kNotReadyInTime =
    "Terminal p\xb3"
    "atniczy nie zg\xb3osi\xb3 gotowo\x9c\xe6 w wyznaczonym czasie. Upewnij si\xea, \xbf"
    "e na terminalu nie jest wykonywana inna operacja";
const std::string kOtherOperation =
    ". Upewnij si\xea, \xbf"
    "e na terminalu nie jest wykonywana inna operacja";
const std::string kUpdateSoftware =
    "Sprawd\x9f w serwisie firmy Elavon, czy nie nale\xbfy zaktualizowa\xe6 wersj\xea oprogramowania na "
    "terminalu.";

std::string Name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tendra" : "Norrat"; }

// The PED's answers that the tests set: its transaction status, its state byte.
PedAnswerScript Values(std::map<sim::ped::Tag, std::string> values) {
    PedAnswerScript script;
    script.values = std::move(values);
    return script;
}
PedAnswerScript Reply(PedAnswerScript::Reply reply) {
    PedAnswerScript script;
    script.reply = reply;
    return script;
}
const sim::ped::Tag kRequestId = PedTag(2, 0);
const sim::ped::Tag kStatus = PedTag(2, 14);
const sim::ped::Tag kStateByte = PedTag(8, 4);

// Starts the PED on the next loopback address from 127.0.0.200 on; an address another process holds
// (a test run of another tree) is passed over.
bool StartPed(PedSimulator& ped, std::string& address) {
    static int nextHost = 200;
    std::string error;
    while (nextHost < 255) {
        address = "127.0.0." + std::to_string(nextHost++);
        sim::ped::PedSimulatorConfig pedConfig;
        pedConfig.address = address;
        if (ped.Start(pedConfig, error)) return true;
    }
    ADD_FAILURE() << error;
    return false;
}

// A job's configuration for the PED at the address (connection kind 11).
FPrnConfig PedConfig(const std::string& address) {
    FPrnConfig config =
        fprn_test::Config(EFT_TERMINAL_ELAVON, ConfigAddress(address), {}, &ProgressRecorder::Callback);
    config.nConnection = FPRN_CONNECTION_TCP;
    config.nTcpPort = 3000;  // not used: the PED's ports are fixed
    return config;
}

class ElavonHost : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        boxLog = TestTempFolder() + "/boxes.txt";
        setenv("DL_TEST_BOX_LOG", boxLog.c_str(), 1);
        unsetenv("DL_TEST_BOX_ANSWER");
        ped.SetPauseHook([](std::chrono::milliseconds, int) { return true; });
        ASSERT_TRUE(StartPed(ped, address));
        config = PedConfig(address);
        ASSERT_EQ(api.Create(nullptr), 1);
        g_statusCalls = 0;
    }
    ~ElavonHost() override {
        // The PED goes first: a libbrisko call still waiting for it ends, and the library can unload.
        ped.Stop();
        if (handle) dlclose(handle);
        unsetenv("DL_TEST_BOX_ANSWER");
        unsetenv("DL_TEST_BOX_LOG");
    }

    int Finish(int started) {
        if (started != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool broken = false;
        while (!api.IsDone()) {
            if (!broken && std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                // Should the break not end it, the PED goes too.
                api.BreakJob();
                ped.Stop();
                broken = true;
            }
            std::this_thread::yield();
        }
        return api.Error();
    }
    int Transaction(int kind, double amount, double cashBack = 0) {
        FPrnNoFiscRequest request = fprn_test::NoFisc(kind, amount);
        request.dCashBack = cashBack;
        return Finish(api.DoTransaction(&config, &request));
    }
    int Settlement(int kind = FPRN_REPORT_DAILY) {
        const FPrnReportRequest report = fprn_test::Report(kind);
        return Finish(api.Report(&config, &report));
    }

    // The operator texts (progress code 5) in order.
    std::vector<std::string> Shown() const { return progress.Texts(FPRN_PROGRESS_PERCENT); }
    std::size_t Count(const std::string& text) const { return progress.Count(FPRN_PROGRESS_PERCENT, text); }
    std::size_t Boxes() const { return AnsweredBoxes(boxLog); }
    std::string Response(int index) const { return api.Response(index); }
    void ExpectResponsesEmpty() const {
        for (int index : {-1, 0, 1, 2, 3, 4}) EXPECT_EQ(Response(index), "") << index;
    }

    // The requests the PED took, by kind: "state", "transaction", "last", "settlement".
    std::vector<std::string> Kinds() const {
        std::vector<std::string> out;
        for (const PedRequest& r : ped.Requests()) {
            switch (r.header.type) {
                case sim::ped::kStateType: out.push_back("state"); break;
                case sim::ped::kTransactionType: out.push_back("transaction"); break;
                case sim::ped::kLastTransactionType: out.push_back("last"); break;
                case sim::ped::kSettlementType: out.push_back("settlement"); break;
                default: out.push_back("?");
            }
        }
        return out;
    }
    // The request identifiers of the transactions and settlements, in order.
    std::vector<std::string> RequestIds() const {
        std::vector<std::string> out;
        for (const PedRequest& r : ped.Requests())
            if (const std::string* id = r.Value(kRequestId)) out.push_back(*id);
        return out;
    }
    std::vector<PedRequest> Of(std::uint16_t type) const {
        std::vector<PedRequest> out;
        for (const PedRequest& r : ped.Requests())
            if (r.header.type == type) out.push_back(r);
        return out;
    }

    PedSimulator ped;
    std::string address;
    void* handle = dlopen(GetParam() ? TENDRA_EFT_SO : NORRAT_EFT_SO, RTLD_NOW | RTLD_LOCAL);
    EftExports api{handle, GetParam()};
    ProgressRecorder progress;
    FPrnConfig config{};
    std::string boxLog;

};

INSTANTIATE_TEST_SUITE_P(BothLibraries, ElavonHost, ::testing::Values(true, false), Name);

TEST_P(ElavonHost, ApprovedSale) {
    // libbrisko's own settings name another PED, with TLS: a host's calls of its exports use them,
    // the service's jobs never do (or the plain PED would hear nothing it understands).
    void* brisko = dlopen(BRISKO_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(brisko, nullptr) << dlerror();
    const auto setTls = reinterpret_cast<int (*)(int)>(dlsym(brisko, "ElavonSetSSLEnablement"));
    const auto setAddress = reinterpret_cast<int (*)(const char*)>(dlsym(brisko, "ElavonSetTerminalIPAddress"));
    ASSERT_NE(setTls, nullptr);
    ASSERT_NE(setAddress, nullptr);
    ASSERT_EQ(setTls(1), 0);
    ASSERT_EQ(setAddress("127.0.0.1"), 0);
    ped.SetScript(PedOperation::kTransaction, Values({{PedTag(2, 21), "A1B2C3"},
                                                      {PedTag(1, 8), "4242"},
                                                      {PedTag(2, 27), "000000001999"},
                                                      {PedTag(2, 28), "000000000250"}}));
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 19.99, 5.00), 0);
    EXPECT_EQ(api.ErrMsg(), kUnspecified);  // code 0 has no text of its own
    // The PED's state, the sale, then its state and last transaction once more.
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"state", "transaction", "state", "last"}));
    const auto sales = Of(sim::ped::kTransactionType);
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0].raw, Message(0x0200, E(2, 0, "01") + E(2, 1, "000000001999") + E(2, 5, kLabelSale) +
                                                E(2, 9, "0") + E(2, 91, Byte(0))));
    EXPECT_EQ(Response(1), "A1B2C3");
    for (int index : {-1, 0, 4}) EXPECT_EQ(Response(index), "4242") << index;
    if (GetParam()) {
        EXPECT_EQ(Response(2), "         19.99");
        EXPECT_EQ(Response(3), "          2.50");
    } else {
        EXPECT_EQ(Response(2), "4242");
        EXPECT_EQ(Response(3), "4242");
    }    dlclose(brisko);
}

TEST_P(ElavonHost, RequestRecordsAsThePedReceivesThem) {
    struct Case {
        const char* what;
        int kind;
        double amount;
        double cashBack;
        const char* id;  // each request takes the next identifier
        Wire body;       // after the request identifier
    };
    const Case cases[] = {
        {"sale with cash-back", EFT_KIND_SALE_CASHBACK, 12.34, 50.00, "01",
         E(2, 1, "000000001234") + E(2, 5, kLabelSale) + E(2, 9, "5") + E(2, 2, "000000005000") + E(2, 6, "CashBack") +
             E(2, 91, Byte(0))},
        {"refund", EFT_KIND_REFUND, 12.34, 3.00, "02",
         E(2, 1, "000000001234") + E(2, 5, kLabelRefund) + E(2, 9, "1") + E(2, 91, Byte(0))},
        {"sale of 0.00", EFT_KIND_SALE, 0.00, 0, "03",
         E(2, 1, "000000000000") + E(2, 5, kLabelSale) + E(2, 9, "0") + E(2, 91, Byte(0))},
        {"cash-back of 0.00 is a plain sale", EFT_KIND_SALE_CASHBACK, 0.29, 0, "04",
         E(2, 1, "000000000029") + E(2, 5, kLabelSale) + E(2, 9, "0") + E(2, 91, Byte(0))},
        {"the largest amount", EFT_KIND_SALE, 42949672.95, 0, "05",
         E(2, 1, "004294967295") + E(2, 5, kLabelSale) + E(2, 9, "0") + E(2, 91, Byte(0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ped.ClearRecords();
        ASSERT_EQ(Transaction(c.kind, c.amount, c.cashBack), 0);
        const auto sent = Of(sim::ped::kTransactionType);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].raw, Message(0x0200, E(2, 0, c.id) + c.body));
    }
    // An amount the record cannot carry is never sent.
    for (const double amount : {42949672.96, 1e300}) {
        ped.ClearRecords();
        EXPECT_EQ(Transaction(EFT_KIND_SALE, amount), 3) << amount;
        EXPECT_EQ(api.ErrMsg(), std::string("Bad Request Format"));
        EXPECT_EQ(Kinds(), (std::vector<std::string>{"state"}));
        ExpectResponsesEmpty();
    }
}

TEST_P(ElavonHost, DeclineShowsTheStatusAndItsNumber) {
    struct Case {
        const char* status;
        std::string line;
    };
    const Case cases[] = {
        {"13", kErrorNumber + "D:CashBack exceed maximum limit"},
        {"31", kErrorNumber + "1F:Status transakcji nieokre\x9clony"},
        {"01", kErrorNumber + "1:Brak autoryzacji"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ped.SetScript(PedOperation::kTransaction, {});
        ASSERT_EQ(Transaction(EFT_KIND_SALE, 5.00), 0);  // a success first, whose texts must go
        ASSERT_NE(Response(1), "");
        ped.SetScript(PedOperation::kTransaction, Values({{kStatus, c.status}}));
        ped.ClearRecords();
        progress.Clear();
        EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
        EXPECT_EQ(api.ErrMsg(), kUnspecified);
        ExpectResponsesEmpty();
        // Shown as the outcome, then twice as the closing wait ends.
        EXPECT_EQ(Count(c.line), 3u);
        EXPECT_EQ(Kinds(), (std::vector<std::string>{"state", "transaction", "state", "last"}));
    }
}

TEST_P(ElavonHost, BusyPedAndTheBusyQuestion) {
    ped.SetScript(PedOperation::kState, Values({{kStateByte, Byte(2)}}));
    // No, the default answer: asked at every one of the sixteen attempts.
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Boxes(), 16u);
    EXPECT_EQ(Count(kBusy), 16u);
    EXPECT_EQ(Count(kNotReadyInTime), 1u);
    EXPECT_EQ(Kinds(), std::vector<std::string>(16, "state"));
    // Yes: the transaction is given up at once.
    ped.ClearRecords();
    progress.Clear();
    std::remove(boxLog.c_str());
    setenv("DL_TEST_BOX_ANSWER", "6", 1);
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Boxes(), 1u);
    EXPECT_EQ(Count(kNotReadyInTime), 0u);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"state"}));
}

TEST_P(ElavonHost, PedOutOfPaperOrInAnUnknownState) {
    struct Case {
        unsigned char state;
        std::string shown;
    };
    const Case cases[] = {
        {20,
         "Terminal zg\xb3"
         "asza brak papieru"},
        {0, "Stan terminal nieokre\x9clony"},
        {21, "Stan terminal nieokre\x9clony"},
        {255, "Stan terminal nieokre\x9clony"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        ped.SetScript(PedOperation::kState, Values({{kStateByte, Byte(c.state)}}));
        ped.ClearRecords();
        progress.Clear();
        EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), FPRN_GENERIC_ERROR);
        EXPECT_EQ(Count(c.shown), 1u);
        EXPECT_EQ(Boxes(), 0u);
        EXPECT_EQ(Kinds(), (std::vector<std::string>{"state"}));
    }
}

TEST_P(ElavonHost, ThreeFailedTransactionCallsWithOneRequestIdentifier) {
    struct Case {
        const char* what;
        PedAnswerScript::Reply reply;
        int error;
        std::string errorText;
        std::string shown;
    };
    const Case cases[] = {
        {"closed without an answer", PedAnswerScript::Reply::kClose, 10, "No Received Data", kUpdateSoftware},
        {"reset", PedAnswerScript::Reply::kReset, 6, "Reception Error", "Reception Error" + kOtherOperation},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ped.SetScript(PedOperation::kTransaction, Reply(c.reply));
        ped.ClearRecords();
        progress.Clear();
        EXPECT_EQ(Transaction(EFT_KIND_SALE, 5.00), c.error);
        EXPECT_EQ(api.ErrMsg(), c.errorText);
        EXPECT_EQ(Count(c.shown), 1u);
        ExpectResponsesEmpty();
        EXPECT_EQ(Kinds(), (std::vector<std::string>{"state", "transaction", "transaction", "transaction"}));
        const std::vector<std::string> sent = RequestIds();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[1], sent[0]);
        EXPECT_EQ(sent[2], sent[0]);
        ids.push_back(sent[0]);
    }
    // A failed transaction leaves the counter where it was: the next request takes the next one.
    EXPECT_EQ(ids, (std::vector<std::string>{"01", "02"}));
}

TEST_P(ElavonHost, RequestIdentifiersFollowThePed) {
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 1.00), 0);  // "01", and the PED reports "01" as its last
    ped.SetScript(PedOperation::kSettlement, Reply(PedAnswerScript::Reply::kClose));
    EXPECT_EQ(Settlement(), 10);  // "02" fails: the counter goes to 99
    ped.SetScript(PedOperation::kSettlement, {});
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 1.00), 0);  // "00"
    ASSERT_EQ(Settlement(), 0);                      // "01"
    // The PED reports another identifier as its last: the counter takes it over.
    ped.SetScript(PedOperation::kLastTransaction, Values({{kRequestId, "98"}}));
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 1.00), 0);  // "02", the PED's last "98"
    ped.SetScript(PedOperation::kLastTransaction, {});
    ASSERT_EQ(Settlement(), 0);  // "99"
    ASSERT_EQ(Settlement(), 0);  // "00"
    // A last-transaction query that fails sets the counter to 99 too, and fails the transaction
    // the PED approved.
    ped.SetScript(PedOperation::kLastTransaction, Reply(PedAnswerScript::Reply::kClose));
    EXPECT_EQ(Transaction(EFT_KIND_SALE, 1.00), 10);  // "01"
    EXPECT_EQ(Count("No Received Data"), 1u);
    ExpectResponsesEmpty();
    ped.SetScript(PedOperation::kLastTransaction, {});
    ASSERT_EQ(Settlement(), 0);  // "00"
    EXPECT_EQ(RequestIds(), (std::vector<std::string>{"01", "02", "00", "01", "02", "99", "00", "01", "00"}));
}

TEST_P(ElavonHost, SettlementAsReportKindZero) {
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 7.00), 0);
    ped.ClearRecords();
    ASSERT_EQ(Settlement(), 0);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"settlement"}));
    EXPECT_EQ(ped.BatchSize(), 0u);
    // A failed settlement fails the report with libbrisko's code.
    ped.SetScript(PedOperation::kSettlement, Reply(PedAnswerScript::Reply::kReset));
    EXPECT_EQ(Settlement(), 6);
    EXPECT_EQ(api.ErrMsg(), std::string("Reception Error"));
    // Another kind reaches nothing.
    ped.ClearRecords();
    EXPECT_EQ(Settlement(FPRN_REPORT_PERIODIC_DATES), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(Kinds().empty());
}

TEST_P(ElavonHost, StatusReadGivesThePedState) {
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    ASSERT_EQ(g_statusCalls, 1);
    EXPECT_STREQ(g_status.szModel, "Elavon iCT220 EFT Terminal");
    EXPECT_EQ(g_status.nCounter[1], 1);
    for (double rate : g_rates.dRate) EXPECT_EQ(rate, -3.0);
    ped.SetScript(PedOperation::kState, Values({{kStateByte, Byte(20)}}));
    ASSERT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 0);
    EXPECT_EQ(g_status.nCounter[1], 20);
    // A PED that is not there: three tries, then a failed job with the PED link's code.
    ped.Stop();
    EXPECT_EQ(Finish(api.ReadStatus(&config, &OnStatus)), 1);
    EXPECT_EQ(api.ErrMsg(), kNoConnection);
    EXPECT_EQ(g_statusCalls, 2);
}

TEST_P(ElavonHost, TerminalCheckAndNoOperation) {
    EXPECT_EQ(Transaction(EFT_KIND_STATUS_CHECK, 0), 0);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"state"}));
    EXPECT_EQ(Transaction(EFT_KIND_NO_OPERATION, 0), 0);
    EXPECT_EQ(Transaction(6, 5.00), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"state"}));
    ped.Stop();
    EXPECT_EQ(Transaction(EFT_KIND_STATUS_CHECK, 0), 1);
    EXPECT_EQ(api.ErrMsg(), kNoConnection);
}

TEST_P(ElavonHost, ConnectionRules) {
    struct Case {
        const char* what;
        int connection;
        int port;
    };
    const Case cases[] = {
        {"TCP without an address", FPRN_CONNECTION_TCP, 0},
        {"no TCP and port 0", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FPrnConfig other = config;
        other.nConnection = c.connection;
        other.nPort = c.port;
        fprn_test::SetText(other.szHost, "127.0.0.1");
        const FPrnNoFiscRequest sale = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
        EXPECT_EQ(api.DoTransaction(&other, &sale), 0);  // the job does not start
        EXPECT_EQ(api.IsDone(), 1);
        EXPECT_EQ(api.Error(), FPRN_GENERIC_ERROR);
    }
    // An address libbrisko refuses (first octet 0) fails the open with its code.
    FPrnConfig refused = config;
    refused.nPort = 0x00010203;
    const FPrnNoFiscRequest sale = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
    EXPECT_EQ(api.DoTransaction(&refused, &sale), 0);
    EXPECT_EQ(api.IsDone(), 1);
    EXPECT_EQ(api.Error(), 3);
    EXPECT_EQ(api.ErrMsg(), std::string("Bad Request Format"));
    EXPECT_TRUE(Kinds().empty());
}

TEST_P(ElavonHost, BreakEndsTheTries) {
    ped.SetScript(PedOperation::kTransaction, Reply(PedAnswerScript::Reply::kClose));
    ped.HoldAt(sim::ped::PedState::kPinEntry);
    FPrnNoFiscRequest sale = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
    ASSERT_EQ(api.DoTransaction(&config, &sale), 1);
    ASSERT_TRUE(ped.WaitForState(sim::ped::PedState::kPinEntry, std::chrono::seconds(30)));
    // The break ends the wait for the PED's answer at once: the PED is still holding the sale.
    EXPECT_EQ(api.BreakJob(), 1);
    ASSERT_TRUE(api.WaitDone(std::chrono::seconds(60)));
    EXPECT_EQ(api.Error(), -7);
    EXPECT_EQ(api.ErrMsg(), std::string("Transmisja przerwana przez u\xbfytkownika"));
    ped.HoldAt(std::nullopt);
    ped.Release();
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"state", "transaction"}));
}

// A PED that drips its answer and then stops (its next byte held until the PED goes): a break ends
// the job at once, however long the wait had left.
TEST_P(ElavonHost, BreakEndsADrippingAnswerAtOnce) {
    PedAnswerScript drip;
    drip.pieces = PedAnswerScript::Pieces::kByteByByte;
    drip.pieceGap = std::chrono::milliseconds(1900);
    ped.SetScript(PedOperation::kState, drip);
    ped.SetPauseHook([](std::chrono::milliseconds, int stopFd) {
        pollfd p{stopFd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        return false;
    });
    FPrnNoFiscRequest sale = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
    ASSERT_EQ(api.DoTransaction(&config, &sale), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ped.Requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(Kinds(), (std::vector<std::string>{"state"}));
    EXPECT_EQ(api.BreakJob(), 1);
    ASSERT_TRUE(api.WaitDone(std::chrono::seconds(60)));
    EXPECT_EQ(api.Error(), -7);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"state"}));  // no more tries after the break
}

// libtendra and libnorrat in one process, each running sales on its own PED at the same time: every
// sale reaches its own PED, and every job reads its own PED's answer.
TEST(ElavonTwoLibraries, EachJobTalksToItsOwnPed) {
    struct Till {
        void* handle;
        EftExports api;
        PedSimulator ped;
        std::string address;
        FPrnConfig config{};
        std::string reference;
        std::vector<std::string> amounts;  // the grosz of the sales it sent
        std::vector<std::string> failures;
    };
    void* tendra = dlopen(TENDRA_EFT_SO, RTLD_NOW | RTLD_LOCAL);
    void* norrat = dlopen(NORRAT_EFT_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(tendra, nullptr) << dlerror();
    ASSERT_NE(norrat, nullptr) << dlerror();
    Till tills[2] = {{tendra, EftExports(tendra, true)}, {norrat, EftExports(norrat, false)}};
    constexpr int kSales = 20;
    for (int t = 0; t < 2; ++t) {
        Till& till = tills[t];
        ASSERT_TRUE(StartPed(till.ped, till.address));
        till.ped.SetPauseHook([](std::chrono::milliseconds, int) { return true; });
        till.reference = t == 0 ? "111111" : "222222";
        till.ped.SetScript(PedOperation::kTransaction, Values({{PedTag(1, 8), till.reference}}));
        till.config = PedConfig(till.address);
        ASSERT_EQ(till.api.Create(nullptr), 1);
        for (int n = 1; n <= kSales; ++n) {
            char grosz[16];
            std::snprintf(grosz, sizeof grosz, "%012d", (t + 1) * 10000 + n);
            till.amounts.push_back(grosz);
        }
    }
    const auto sell = [&](Till& till) {
        for (const std::string& grosz : till.amounts) {
            FPrnNoFiscRequest sale = fprn_test::NoFisc(EFT_KIND_SALE, std::stoi(grosz) / 100.0);
            if (till.api.DoTransaction(&till.config, &sale) != 1 || !till.api.WaitDone(std::chrono::seconds(60))) {
                till.failures.push_back(grosz + ": not run");
                continue;
            }
            if (const int error = till.api.Error(); error != 0)
                till.failures.push_back(grosz + ": error " + std::to_string(error));
            if (const std::string reference = till.api.Response(0); reference != till.reference)
                till.failures.push_back(grosz + ": reference " + reference);
        }
    };
    std::thread first(sell, std::ref(tills[0]));
    std::thread second(sell, std::ref(tills[1]));
    first.join();
    second.join();
    for (Till& till : tills) {
        SCOPED_TRACE(till.address);
        EXPECT_EQ(till.failures, std::vector<std::string>{});
        std::vector<std::string> received;
        for (const PedRequest& r : till.ped.Requests())
            if (r.header.type == sim::ped::kTransactionType)
                if (const std::string* amount = r.Value(PedTag(2, 1))) received.push_back(*amount);
        EXPECT_EQ(received, till.amounts);
        till.ped.Stop();
    }
    dlclose(norrat);
    dlclose(tendra);
}

TEST_P(ElavonHost, NothingOfTheAnswersIsShownOrWritten) {
    const std::string card = "4999888877776666";
    ped.SetScript(PedOperation::kTransaction, Values({{PedTag(2, 18), card}}));
    ped.SetScript(PedOperation::kLastTransaction, Values({{PedTag(2, 18), card}, {PedTag(2, 21), "LAST77"}}));
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 5.00), 0);
    ASSERT_EQ(Settlement(), 0);
    ASSERT_EQ(Transaction(EFT_KIND_REFUND, 5.00), 0);
    for (const Notice& n : progress.Notices()) {
        EXPECT_EQ(n.text.find(card), std::string::npos) << n.text;
        EXPECT_EQ(n.text.find("LAST77"), std::string::npos) << n.text;
    }
    for (int index : {0, 1, 2, 3}) EXPECT_EQ(Response(index).find(card), std::string::npos);
    EXPECT_NE(Response(1), "LAST77");
    // The traffic dumps and trace logs of the test's folder, and whatever else landed there.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TestTempFolder())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(card), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("LAST77"), std::string::npos) << entry.path();
    }
}

}  // namespace
