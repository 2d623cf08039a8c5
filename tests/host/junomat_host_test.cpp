// The multi-application terminal (type 901) driven as a host drives it: libtendra or libnorrat loaded
// with dlopen, only the exports called, the job polled until done and read back. Behind the service
// is the real libjunomat (beside the test builds), and behind that the simulated terminal on a
// pseudo-terminal or on UDP at an address of each test's own. The libraries are the test builds
// whose pauses run faster (twenty times here) and whose message boxes the test answers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/junomat-terminal/junomat_terminal_simulator.h"
#include "tendra.h"
#include "tests/support/eft_exports.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/private_temp_folder.h"
#include "tests/support/progress_recorder.h"

namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using sim::JunomatFault;
using sim::JunomatFrame;
using sim::JunomatUnit;
using sim::JunomatUnitKind;

// Polish texts as the library sends them (Windows-1250), byte by byte.
const std::string kExchanging =
    "Wymiana danych z terminalem p\xb3"
    "atniczym";
const std::string kErrorNumber =
    "B\xb3\xb9"
    "d nr ";
const std::string kAborted = "Operacja przerwana przez u\xbfytkownika";
const std::string kInternal =
    "B\xb3\xb9"
    "d \x96 problem z wykonaniem operacji wewn\xeatrznej";
const std::string kParameters = "Nieprawid\xb3owe parametry przekazane do funkcji";
const std::string kWaiting =
    "Oczekiwanie na gotowo\x9c\xe6 terminala p\xb3"
    "atniczego";
const std::string kTimeout =
    "Nast\xb9pi\xb3 timeout wywo\xb3"
    "ania";
const std::vector<std::string> kPhaseTexts = {
    "Analiza pakietu, wyb\xf3r aplikacji do uruchomienia",
    "Weryfikacja autentyczno\x9c"
    "ci u\xbfytkownika",
    "G\xb3osowa autoryzacja transakcji",
    "Ostateczne zako\xf1"
    "czenie przetwarzania transakcji",
};

constexpr int kCom = 9;
constexpr const char* kTid = "12345678";

enum class Line { kPty, kUdp };
struct Param {
    bool tendra;
    Line line;
};
std::string Name(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.tendra ? "Tendra" : "Norrat") + (info.param.line == Line::kPty ? "Pty" : "Udp");
}

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

JunomatFrame Phase(const char* phase) { return JunomatFrame{1, 52, phase, {}}; }

// The terminal numbers its transactions: each final with a record carries a STAN of its own, as the
// library, loaded once for the process, takes a final equal in every byte to the last one with a STAN
// for that one again.
unsigned g_stan = 123;

// A final payment message: 12.34 with cash-back 5.00, authorisation code A12345.
JunomatFrame Final(const std::string& code, bool withRecord = true) {
    JunomatFrame f{1, 51, code, {{0xDF01, {0x01}}, {0xDF02, {0x12, 0x34}}}};
    if (withRecord) {
        const unsigned stan = g_stan++ % 10000;  // packed decimal, four digits
        f.fields.push_back({0xDF03,
                            {static_cast<std::uint8_t>((stan / 1000) << 4 | (stan / 100) % 10),
                             static_cast<std::uint8_t>((stan / 10) % 10 << 4 | stan % 10)}});
        f.fields.push_back({0xDF04, B("A12345")});
        f.fields.push_back({0xDF08, {0x12, 0x34, 0x56, 0x78}});
        f.fields.push_back({0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}});
        f.fields.push_back({0xDF09, B("4111223333444556")});
        f.fields.push_back({0xDF0C, {0x05, 0x00}});
    }
    return f;
}

// The currency question of dialog 0A0B0C0D: EUR.
JunomatFrame Question() {
    return JunomatFrame{1,
                        70,
                        "",
                        {{0xDF5A, {0x00}},
                         {0xDF5C, {0x01}},
                         {0xDF5B, {0x0A, 0x0B, 0x0C, 0x0D}},
                         {0xDF90, {0x01}},
                         {0xDF91, {0x09, 0x78}},
                         {0xDF92, B("EUR")},
                         {0xDF93, {0x30, 0x00, 0x12, 0x34}},
                         {0xDF94, B("4.2801 PLN")}}};
}

// Each UDP test its own terminal address (127.0.42.n) and host address (127.0.42.100+n).
int g_nextHost = 1;

class JunomatHost : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        // The library's working folder, where libjunomat keeps its journal and logs, is the folder
        // the service library was loaded in.
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home = here;
        // libjunomat writes every authorised payment to its journal with a full sync before it hands
        // over the result: a folder in memory keeps that from eating the flow's first second.
        char shm[] = "/dev/shm/junomat-host-XXXXXX";
        if (mkdtemp(shm)) workFolder = shm;
        ASSERT_EQ(chdir(workFolder.empty() ? TestTempFolder().c_str() : workFolder.c_str()), 0);
        // Pauses ten times faster, not a hundred: the flow gives the terminal one second (here
        // 100 ms, room for a loaded machine) for its first report, and libjunomat delivers it in
        // real time.
        setenv("DL_TEST_PAUSE_DIVISOR", "10", 1);
        handle = dlopen(GetParam().tendra ? TENDRA_EFT_SO : NORRAT_EFT_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        api = std::make_unique<EftExports>(handle, GetParam().tendra);
        boxLog = TestTempFolder() + "/boxes.txt";
        setenv("DL_TEST_BOX_LOG", boxLog.c_str(), 1);
        unsetenv("DL_TEST_BOX_ANSWER");
        config = fprn_test::Config(EFT_TERMINAL_MULTIAPP, kCom, kTid, &ProgressRecorder::Callback);
        std::string error;
        if (Udp()) {
            const int n = g_nextHost++;
            const std::string terminalAddress = "127.0.42." + std::to_string(n);
            setenv("JUNOMAT_HOST_ADDR", ("127.0.42." + std::to_string(100 + n)).c_str(), 1);
            setenv("JUNOMAT_BROADCAST_ADDR", terminalAddress.c_str(), 1);
            ASSERT_TRUE(terminal.StartUdp(error, terminalAddress, 5010, 5000)) << error;
            config.nConnection = FPRN_CONNECTION_TCP;
            config.nPort = (127 << 24) | (38 << 8) | n;  // any address: the terminal is found by broadcast
        } else {
            ASSERT_TRUE(terminal.StartPty(error)) << error;
            setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), terminal.PtyPath().c_str(), 1);
        }
        ASSERT_EQ(api->Create(nullptr), 1);
        g_statusCalls = 0;
    }
    void TearDown() override {
        for (const JunomatUnit& u : terminal.Frames())
            // Every frame of the host is good: refused only when the test made the terminal refuse it.
            if (u.fromHost && u.kind == JunomatUnitKind::kFrame && u.note.find("(fault)") == std::string::npos) {
                EXPECT_TRUE(u.accepted) << sim::DescribeUnit(u);
            }
        terminal.Stop();
        if (handle) dlclose(handle);
        unsetenv("DL_TEST_BOX_ANSWER");
        unsetenv("DL_TEST_BOX_LOG");
        unsetenv("JUNOMAT_HOST_ADDR");
        unsetenv("JUNOMAT_BROADCAST_ADDR");
        if (!home.empty()) {
            EXPECT_EQ(chdir(home.c_str()), 0);
        }
        if (!workFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(workFolder, ignored);
        }
    }

    bool Udp() const { return GetParam().line == Line::kUdp; }
    bool Tendra() const { return GetParam().tendra; }
    int Finish(int started) {
        if (started != 1) return -1000;
        if (!api->WaitDone(60s)) ADD_FAILURE() << "the job did not end";
        return api->Error();
    }
    int Transaction(int kind, double amount, double cashBack = 0) {
        FPrnNoFiscRequest request = fprn_test::NoFisc(kind, amount);
        request.dCashBack = cashBack;
        return Finish(api->DoTransaction(&config, &request));
    }
    // The terminal answers the sale with these frames, the first in the same write as its ACK.
    void AnswerSale(const std::vector<JunomatFrame>& frames) {
        terminal.SetFault(JunomatFault::kFrameAfterAck);
        terminal.AnswerWith(1, 1, frames);
    }
    // The operator texts (progress code 5) in order.
    std::vector<std::string> Shown() const { return progress.Texts(FPRN_PROGRESS_PERCENT); }
    std::string ShownLines() const {
        std::string all;
        for (const std::string& text : Shown()) all += text + "\n";
        return all;
    }
    std::size_t Count(const std::string& text) const { return progress.Count(FPRN_PROGRESS_PERCENT, text); }
    // Waits (with a guard against a hang) until the operator has been shown the text.
    bool WaitShown(const std::string& text) const {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (Count(text) == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }
    // Every message box the library showed, as the test build logged it: "text -> answer" each.
    std::string BoxLog() const {
        std::ifstream in(boxLog, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The host's frames as the terminal read them.
    std::vector<JunomatUnit> Requests() const {
        std::vector<JunomatUnit> units;
        for (const JunomatUnit& u : terminal.Frames())
            if (u.fromHost && u.kind == JunomatUnitKind::kFrame) units.push_back(u);
        return units;
    }
    std::vector<JunomatUnit> Requests(int app, int op) const {
        std::vector<JunomatUnit> units;
        for (const JunomatUnit& u : Requests())
            if (u.app == app && u.op == op) units.push_back(u);
        return units;
    }
    std::string Response(int index) const { return api->Response(index); }
    void ExpectResponsesEmpty() const {
        for (int index : {-1, 0, 1, 2, 3, 4}) EXPECT_EQ(Response(index), "") << index;
    }

    sim::JunomatTerminalSimulator terminal{12345678};
    std::string home;
    std::string workFolder;
    void* handle = nullptr;
    std::unique_ptr<EftExports> api;
    ProgressRecorder progress;
    FPrnConfig config{};
    std::string boxLog;
};

// What each library and each line carries its own way runs on all four; the flow's other ends on
// one line per library.
class JunomatHostTwice : public JunomatHost {};

INSTANTIATE_TEST_SUITE_P(BothLibrariesBothLines, JunomatHost,
                         ::testing::Values(Param{true, Line::kPty}, Param{true, Line::kUdp}, Param{false, Line::kPty},
                                           Param{false, Line::kUdp}),
                         Name);
INSTANTIATE_TEST_SUITE_P(EachLibraryOneLine, JunomatHostTwice,
                         ::testing::Values(Param{true, Line::kUdp}, Param{false, Line::kPty}), Name);

TEST_P(JunomatHost, ApprovedSaleThroughItsPhases) {
    // Each phase is sent once the operator saw the one before: every phase is seen by the flow.
    AnswerSale({Phase("00")});
    FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 12.34);
    ASSERT_EQ(api->DoTransaction(&config, &request), 1);
    ASSERT_TRUE(WaitShown(kPhaseTexts[0]));
    const char* next[] = {"02", "04", "09"};
    for (int i = 0; i < 3; ++i) {
        terminal.Send(Phase(next[i]));
        ASSERT_TRUE(WaitShown(kPhaseTexts[static_cast<std::size_t>(i) + 1]));
    }
    const JunomatFrame final = Final("00");
    terminal.Send(final);
    ASSERT_EQ(Finish(1), 0);

    // The readiness check, then after the pause the sale: 12.34, flags 0x8002, nothing else.
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].app, 1);
    EXPECT_EQ(requests[0].op, 99);
    EXPECT_TRUE(requests[0].fields.empty());  // no terminal id asked for: no DF08
    EXPECT_EQ(requests[1].raw, sim::JunomatFramed(JunomatFrame{
                                   1, 1, "", {{0xDF01, {0x01}}, {0xDF02, {'!', 0x12, 0x34}}, {0xDF0B, {0x00, 0x02}}}}));
    // The 3.0 s pause (0.15 s on the test build's clock) before the sale.
    EXPECT_GE(requests[1].time - requests[0].time, 150ms);
    // The terminal's frames: the answer to the check, the phases, then the final.
    std::vector<Bytes> sent;
    for (const JunomatUnit& u : terminal.Frames())
        if (!u.fromHost && u.kind == JunomatUnitKind::kFrame) sent.push_back(u.raw);
    std::vector<Bytes> expected = {sim::JunomatFramed(JunomatFrame{1, 99, "00", {{0xDF08, {0x12, 0x34, 0x56, 0x78}}}})};
    for (const char* phase : {"00", "02", "04", "09"}) expected.push_back(sim::JunomatFramed(Phase(phase)));
    expected.push_back(sim::JunomatFramed(final));
    EXPECT_EQ(sent, expected);

    EXPECT_EQ(Response(1), "A12345");
    if (Tendra()) {
        EXPECT_EQ(Response(2), "         12.34");
        EXPECT_EQ(Response(3), "          5.00");
    } else {
        EXPECT_EQ(Response(2), kTid);
        EXPECT_EQ(Response(3), kTid);
    }
    for (int index : {-1, 0, 4}) EXPECT_EQ(Response(index), kTid) << index;
    // The phases in the client's own words, in order, none shown after the approval.
    std::vector<std::string> phases;
    for (const std::string& text : Shown())
        if (phases.empty() || phases.back() != text) phases.push_back(text);
    const auto first = std::find(phases.begin(), phases.end(), kPhaseTexts[0]);
    ASSERT_NE(first, phases.end());
    EXPECT_EQ(std::vector<std::string>(first, phases.end()), kPhaseTexts);
}

TEST_P(JunomatHost, SalesRefundsAndCashBackGoInGrosz) {
    struct Case {
        const char* name;
        int kind;
        double amount, cashBack;
        std::vector<sim::JunomatField> fields;
    };
    const std::vector<Case> cases = {
        {"cash-back",
         EFT_KIND_SALE_CASHBACK,
         10.00,
         20.00,
         {{0xDF01, {0x08}}, {0xDF02, {'!', 0x10, 0x00}}, {0xDF0C, {'!', 0x20, 0x00}}, {0xDF0B, {0x00, 0x02}}}},
        {"refund", EFT_KIND_REFUND, 10.00, 0, {{0xDF01, {0x03}}, {0xDF02, {'!', 0x10, 0x00}}, {0xDF0B, {0x00, 0x02}}}},
        {"19.99", EFT_KIND_SALE, 19.99, 0, {{0xDF01, {0x01}}, {0xDF02, {'!', 0x19, 0x99}}, {0xDF0B, {0x00, 0x02}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A result without phases before it: the payment still succeeds.
        AnswerSale({Final("00")});
        ASSERT_EQ(Transaction(c.kind, c.amount, c.cashBack), 0) << ShownLines();
        const auto sales = Requests(1, 1);
        ASSERT_FALSE(sales.empty());
        EXPECT_EQ(sales.back().raw, sim::JunomatFramed(JunomatFrame{1, 1, "", c.fields}));
        EXPECT_EQ(Response(1), "A12345");
    }
}

TEST_P(JunomatHostTwice, DeclinesShowTheirNumberAndText) {
    struct Case {
        const char* code;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"01", kErrorNumber + "0:Transakcja odrzucona przez hosta"},
        {"06", kErrorNumber + "21:B\xb3\xb9"
                              "d autoryzacji kodu PIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        progress.Clear();
        AnswerSale({Phase("00"), Final(c.code, false)});
        EXPECT_EQ(Transaction(EFT_KIND_SALE, 12.34), FPRN_GENERIC_ERROR);
        EXPECT_GE(Count(c.line), 2u);
        EXPECT_EQ(Shown().back(), c.line);
        ExpectResponsesEmpty();
    }
}

TEST_P(JunomatHost, CurrencyOfferIsAnsweredOnce) {
    struct Case {
        const char* answer;
        std::uint8_t choice;  // as the terminal reads it: 2 accepted, 1 refused
    };
    for (const Case& c : {Case{"6", 0x02}, Case{"7", 0x01}}) {
        SCOPED_TRACE(c.answer);
        setenv("DL_TEST_BOX_ANSWER", c.answer, 1);
        std::remove(boxLog.c_str());
        AnswerSale({Phase("00"), Question()});
        terminal.AnswerWith(1, 71, {Final("00")});
        ASSERT_EQ(Transaction(EFT_KIND_SALE, 12.34), 0);
        const auto answers = Requests(1, 71);
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back().raw, sim::JunomatFramed(JunomatFrame{
                                          1, 71, "", {{0xDF5B, {0x0A, 0x0B, 0x0C, 0x0D}}, {0xDF5D, {c.choice}}}}));
        EXPECT_EQ(BoxLog(), std::string("Oczekiwanie na decyzj\xea sprzedawcy (operatora terminala).\nCzy p\xb3"
                                        "atno\x9c\xe6 za transakcj\xea ma zosta\xe6 wykonana w walucie (EUR) ? -> ") +
                                c.answer + "\n");
        EXPECT_EQ(Response(1), "A12345");
    }
}

TEST_P(JunomatHostTwice, TerminalThatRefusesEverySale) {
    FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 12.34);
    ASSERT_EQ(api->DoTransaction(&config, &request), 1);
    // Once the readiness check went through, every frame is refused.
    ASSERT_TRUE(terminal.WaitFor(JunomatUnitKind::kFrame, true, 1, 10s));
    terminal.SetFault(JunomatFault::kNakNext, 1000);
    EXPECT_EQ(Finish(1), 1);
    terminal.ClearFaults();
    EXPECT_EQ(api->ErrMsg(), kTimeout);
    EXPECT_EQ(Count(kWaiting), 1u);
    EXPECT_EQ(Count("Terminal p\xb3"
                    "atniczy nie zg\xb3osi\xb3 gotowo\x9c\xe6 w wyznaczonym czasie. Upewnij si\xea, \xbf"
                    "e na terminalu nie jest wykonywana inna operacja"),
              1u);
    // Sixteen starts, each sent as often as the library tries one.
    const std::size_t sales = Requests(1, 1).size();
    EXPECT_EQ(sales % 16, 0u) << sales;
    EXPECT_GE(sales, 16u);
    ExpectResponsesEmpty();
}

TEST_P(JunomatHostTwice, NoPhaseWithinTheFirstSecondFails) {
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 12.34), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Shown().back(), kInternal);
    EXPECT_EQ(Requests(1, 1).size(), 1u);
}

TEST_P(JunomatHostTwice, SaleTheLibraryRefuses) {
    ASSERT_EQ(Transaction(EFT_KIND_SALE, 1000000.00), 4);
    EXPECT_EQ(api->ErrMsg(), kParameters);
    EXPECT_EQ(Count(kParameters + ". Upewnij si\xea, \xbf"
                                  "e na terminalu nie jest wykonywana inna operacja"),
              1u);
    EXPECT_TRUE(Requests(1, 1).empty());
}

TEST_P(JunomatHost, OpenFailuresKeepTheLibrarysCode) {
    // A terminal id the library does not take (cut to 15 characters, still not eight digits).
    fprn_test::SetText(config.szDeviceId, "12345678901234567890");
    FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 1.00);
    EXPECT_EQ(api->DoTransaction(&config, &request), 0);
    EXPECT_EQ(api->IsDone(), 1);
    EXPECT_EQ(api->Error(), 4);
    EXPECT_EQ(api->ErrMsg(), kParameters);
    fprn_test::SetText(config.szDeviceId, kTid);
    if (Udp()) {
        // The terminal answers discovery with 'x': held by another host.
        terminal.HoldFor(0x7F000001u);
        EXPECT_EQ(api->DoTransaction(&config, &request), 0);
        EXPECT_EQ(api->Error(), 3);
        EXPECT_EQ(api->ErrMsg(), std::string("Terminal wyw\xb3"
                                             "aszczony przez innego hosta"));
        terminal.HoldFor(std::nullopt);
    }
    // No address, no port: no connection, and no code of the library's.
    config.nConnection = FPRN_CONNECTION_TCP;
    config.nPort = 0;
    EXPECT_EQ(api->DoTransaction(&config, &request), 0);
    EXPECT_EQ(api->Error(), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(Requests().empty());
}

TEST_P(JunomatHostTwice, EndOfDayReportGivesTheTerminalTenRounds) {
    FPrnReportRequest report{};
    ASSERT_EQ(Finish(api->Report(&config, &report)), 0);
    const auto requests = Requests(1, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, sim::JunomatFramed(JunomatFrame{1, 1, "", {{0xDF01, {0x70}}, {0xDF02, {0x00}}}}));
    std::vector<int> rounds;
    for (const Notice& n : progress.Notices())
        if (n.code == FPRN_PROGRESS_PERCENT && n.text == kExchanging) rounds.push_back(n.percent);
    EXPECT_EQ(rounds, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

TEST_P(JunomatHost, StatusRead) {
    ASSERT_EQ(Finish(api->ReadStatus(&config, &OnStatus)), 0);
    ASSERT_EQ(g_statusCalls, 1);
    EXPECT_STREQ(g_status.szModel, "Tervane iCT220 EFT Terminal");
    EXPECT_EQ(g_status.nCounter[1], 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_rates.dRate[i], -3.0) << i;
    EXPECT_EQ(Requests(1, 99).size(), 1u);
}

TEST_P(JunomatHostTwice, BreakInTheOutcomeWait) {
    AnswerSale({Phase("00")});
    FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 12.34);
    ASSERT_EQ(api->DoTransaction(&config, &request), 1);
    ASSERT_TRUE(WaitShown(kPhaseTexts[0]));
    EXPECT_EQ(api->BreakJob(), 1);
    EXPECT_EQ(Finish(1), FPRN_GENERIC_ERROR);
    EXPECT_GE(Count(kErrorNumber + "40:" + kAborted), 1u);
    ExpectResponsesEmpty();
}

// Without libjunomat beside the library nor anywhere the system looks, the job does not start.
TEST(JunomatAbsent, OpenFailsWithTheGenericError) {
    void* handle = dlopen(TENDRA_NO_JUNOMAT_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    {
        EftExports api(handle, true);
        ASSERT_EQ(api.Create(nullptr), 1);
        const FPrnConfig config = fprn_test::Config(EFT_TERMINAL_MULTIAPP, kCom, kTid);
        const FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 1.00);
        EXPECT_EQ(api.DoTransaction(&config, &request), 0);
        EXPECT_EQ(api.IsDone(), 1);
        EXPECT_EQ(api.Error(), FPRN_GENERIC_ERROR);
        EXPECT_EQ(dlopen("libjunomat.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
    dlclose(handle);
}

}  // namespace
