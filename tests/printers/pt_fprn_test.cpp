// CPT_FPRN, the driver of the older Posnet command set, called the way the job model calls it,
// against the simulated printer on a pseudo-terminal and the fake terminal program. Pauses pass at
// once and are added up (the link's own waits stay real), so the failure pause, the drawer
// back-off, the card waits and the 600 s limit of the card polling are checked to the millisecond
// without making anyone wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "core/cp1250_literal.h"
#include "platform/ui.h"
#include "printers/posnet-thermal/pt_fprn.h"
#include "sim/posnet/posnet_simulator.h"
#include "tests/support/posnet_sim_testing.h"
#include "tests/cardterm/fake_terminal_program.h"
#include "tests/printers/posnet_test_support.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/link_fixture.h"
#include "tests/support/private_temp_folder.h"

using namespace dl::literals;
using namespace posnet_test;
using namespace fprn_test;
using ::testing::ElementsAre;
using Fake = FakeTerminalProgram;

namespace {

constexpr int kCom = 9;
constexpr const char kTerminal[] = "OICEFTerminal.OEFTTerminal.1";
constexpr const char kAuthorization[] = "OICFiscalPrinterLib.OICFPEFTAuthorization";

std::string W(std::string_view s) { return std::string(s); }

int CountLog(const std::string& part) {
    const auto log = Fake::Log();
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

class PtDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // The traffic dumps and card-payment traces go to the test's private folder.
        ASSERT_FALSE(folder.empty());
        setenv("DL_AUTOMATION_PROVIDER", FAKE_PROGRAM_SO, 1);
        Fake::Reset();
        serial.SetProgressFn(&ProgressRecorder::Callback);
        driver.AttachSerial(&serial);
        dl::platform::SetMessageBoxHandler([this](const dl::platform::MessageBoxRequest& box) {
            boxes.push_back(box);
            if (answers.empty()) return box.defaultAnswer;
            const int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    }
    void TearDown() override {
        dl::platform::SetMessageBoxHandler({});
        driver.Close(kCom);
        peer.SetResponder(nullptr);
    }

    // The printer of the type's model on the pseudo-terminal, opened through the driver.
    void Start(int type, int options = 0) {
        peer.SetResponder(nullptr);
        printer = std::make_unique<sim::PosnetSimulator>(CPT_FPRN::ModelOf(type));
        printer->SetClock({2024, 2, 1, 9, 5, 7});
        link.Serve(*printer);
        driver.AttachSerial(&serial);  // as every job does: no error yet
        config = Config(type, kCom);
        config.nOptions = options;
        ASSERT_EQ(driver.Open(kCom, &config), 1);
        progress.Clear();
        pauses.ResetPaused();
    }

    // A receipt opened with one sale line of 10.00 at 23 %.
    void OpenReceipt() {
        FPrnBillHeader header{};
        FPrnItem line = Sale("Chleb", 23.0, 10.00);
        ASSERT_EQ(driver.OpenBill(kCom, &line, 1, &header), 1) << Describe(printer->Frames());
        printer->ClearFrames();
        progress.Clear();
        pauses.ResetPaused();
    }

    std::vector<sim::PosnetFrame> Frames() const { return printer->Frames(); }

    std::unique_ptr<sim::PosnetSimulator> printer;  // outlives the peer's use of it
    ScopedInstantPauses pauses;
    LinkOnPty link{kCom};
    PtyPeer& peer = link.peer;
    COstrel& serial = link.serial;
    CPT_FPRN driver;
    ProgressRecorder progress;
    FPrnConfig config{};
    std::vector<dl::platform::MessageBoxRequest> boxes;
    std::vector<int> answers;
    const std::string folder = TestTempFolder();
};

TEST(PtModels, EveryServedTypeHasItsModel) {
    const std::pair<int, int> cases[] = {{200, 1}, {202, 1}, {213, 1},  {214, 1},  {201, 2}, {215, 3},
                                         {216, 3}, {219, 4}, {254, 4},  {207, 5},  {208, 5}, {209, 6},
                                         {220, 7}, {221, 9}, {206, 12}, {218, 12}, {222, 1}, {0, 1}};
    for (const auto& [type, model] : cases) EXPECT_EQ(CPT_FPRN::ModelOf(type), model) << type;
}

// ---- receipt ----

// The end of a receipt by model: the close each model uses, the payment-kind check of models 2,
// 3, 4, 6, 7 and 9 (a kind other than 0, 2, 4 cancels the receipt without a close), and on models
// 4 and 12 the deposits: the refund printed as a cancelling packaging line ("$l" 0), both taken
// into the total.
TEST_F(PtDriver, ReceiptEndByModel) {
    struct Case {
        int type;
        int paymentKind;
        double deposit;
        double depositReturn;
        std::vector<std::string> commands;
        int result;
        std::int64_t total;
    };
    const Case cases[] = {
        {200, 0, 0, 0, {"$e 1;00"}, 1, 1000},  {200, 1, 0, 0, {"$e 1;00"}, 1, 1000},
        {207, 1, 0, 0, {"$e 1;00"}, 1, 1000},  {201, 0, 0, 0, {"$e 1;0;1"}, 1, 1000},
        {201, 1, 0, 0, {"$e 0"}, 0, 0},        {209, 3, 0, 0, {"$e 0"}, 0, 0},
        {220, 4, 0, 0, {"$e 1;0;1"}, 1, 1000}, {215, 2, 0, 0, {"$x 1;0;0;0;1;0;0;0;0;0;0"}, 1, 1000},
        {221, 5, 0, 0, {"$e 0"}, 0, 0},        {219, 0, 1.00, 0.50, {"$l 0", "$x 1;0;0;0;1;0;0;0;1;1;0"}, 1, 1050},
        {219, 1, 0, 0, {"$e 0"}, 0, 0},        {206, 7, 1.00, 0.50, {"$l 0", "$e 1;0;1"}, 1, 1050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " kind " + std::to_string(c.paymentKind));
        Start(c.type);
        OpenReceipt();
        if (c.deposit > 0) {
            // The deposits charged are on the receipt already, as packaging lines.
            const FPrnItem bottle = Packaging("Butelka", c.deposit);
            ASSERT_EQ(driver.PrintItem(kCom, &bottle), 1) << Describe(Frames());
            printer->ClearFrames();
            pauses.ResetPaused();
        }
        FPrnBillTotals totals{};
        totals.dAmount[1] = 10.00;
        totals.dAmount[2] = 20.00;
        totals.dAmount[6] = c.deposit;
        totals.dAmount[7] = c.depositReturn;
        totals.nPaymentKind = c.paymentKind;
        const FPrnBillFooter footer = Footer({"Kasa 1"});
        EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), c.result) << Describe(Frames());
        EXPECT_EQ(Commands(Frames()), c.commands) << Describe(Frames());
        const sim::PosnetReceipt r = printer->LastReceipt();
        if (c.result == 1) {
            EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed) << Describe(Frames());
            EXPECT_EQ(r.total, c.total);
            EXPECT_EQ(pauses.PausedMs(), 3000u);  // the close's own pause
            EXPECT_EQ(driver.m_nError, 0);
        } else {
            // Nothing was sent: the receipt failure sequence cancels the receipt after 2 s.
            EXPECT_EQ(r.end, sim::PosnetReceipt::End::Cancelled) << Describe(Frames());
            EXPECT_EQ(pauses.PausedMs(), 2000u);
            EXPECT_THAT(progress.Codes(), ElementsAre(FPRN_PROGRESS_DEVICE_ERROR));
        }
        driver.Close(kCom);
    }
}

// A failed command inside a receipt: its code and text go to the job and to a code-6 notice, a
// 2 s pause follows, then the receipt is cancelled (CAN, "$e" 0).
TEST_F(PtDriver, ReceiptFailureSequence) {
    Start(200);
    OpenReceipt();
    FPrnItem unknownRate = Sale("Sok", 7.0, 3.00);
    EXPECT_EQ(driver.PrintItem(kCom, &unknownRate), 0);
    EXPECT_EQ(driver.m_nError, 103);
    EXPECT_EQ(driver.m_strError, W("Błędne oznaczenie stawki PTU (lub brak)"_w1250));
    ASSERT_EQ(progress.Notices().size(), 2u);
    EXPECT_EQ(progress.Notices()[1], (Notice{FPRN_PROGRESS_DEVICE_ERROR, driver.m_strError, 0, 103, {}}));
    EXPECT_EQ(pauses.PausedMs(), 2000u);
    EXPECT_THAT(Commands(Frames()), ElementsAre("$e 0"));  // no sale line went out
    EXPECT_EQ(printer->ReceiptsCancelled(), 1);

    // A line the printer refuses leaves no code of its own.
    OpenReceipt();
    printer->Refuse("$l");
    FPrnItem refused = Sale("Sok", 23.0, 3.00);
    EXPECT_EQ(driver.PrintItem(kCom, &refused), 0);
    EXPECT_EQ(driver.m_nError, 0);
    EXPECT_THAT(Commands(Frames()), ElementsAre("$l 002", "$e 0"));
    EXPECT_EQ(printer->ReceiptsCancelled(), 2);
}

// The printer stops answering in the middle of a receipt: the line fails with the link's time-out,
// which the host is told, and the cancellation is still sent.
TEST_F(PtDriver, PrinterStopsAnsweringMidReceipt) {
    Start(200);
    OpenReceipt();
    printer->SetSilent(true);
    pauses.SetInstantSteps(true);  // nothing will come: the link's time-outs pass at once
    FPrnItem line = Sale("Sok", 23.0, 3.00);
    EXPECT_EQ(driver.PrintItem(kCom, &line), 0);
    pauses.SetInstantSteps(false);
    EXPECT_EQ(pauses.PausedMs(), 2000u);
    EXPECT_EQ(driver.m_nError, LINK_TIMEOUT);
    EXPECT_EQ(Texts(progress.Notices(), FPRN_PROGRESS_DEVICE_ERROR),
              std::vector<std::string>{W("Błąd obsługi połączenia: czas oczekiwania upłynął"_w1250)});
    for (int i = 0; i < 10000 && printer->ReceiptsCancelled() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(printer->ReceiptsCancelled(), 1);  // it still carried out what it got
    EXPECT_EQ(driver.m_nItemCount, 1);
}

// Outside a receipt a failed operation passes the link's code on, so that the host does not take a
// printer that stopped answering for one that did the job; a refusal leaves no code.
TEST_F(PtDriver, OperationsOutsideAReceiptPassLinkFailuresOn) {
    Start(200);
    const FPrnReportRequest report = Report(9);
    FPrnVatRates rates{};
    printer->Refuse("$d");
    printer->Refuse("#t");
    EXPECT_EQ(driver.OpenDrawer(kCom), 0);
    EXPECT_EQ(driver.m_nError, 0);
    EXPECT_EQ(driver.Report(kCom, &report), 0);
    EXPECT_EQ(driver.m_nError, 0);

    printer->SetSilent(true);
    pauses.SetInstantSteps(true);  // nothing will come: the link's time-outs pass at once
    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"drawer", [&] { return driver.OpenDrawer(kCom); }},
        {"report", [&] { return driver.Report(kCom, &report); }},
        {"rates", [&] { return driver.ReadVAT(kCom, &rates); }},
        {"todo", [&] { return driver.ToDo(kCom, 5); }},
        {"cancel", [&] { return driver.CancelBill(kCom); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        driver.m_nError = 0;
        EXPECT_EQ(operation(), 0);
        EXPECT_EQ(driver.m_nError, LINK_TIMEOUT);
        EXPECT_EQ(driver.m_strError, W("Błąd obsługi połączenia: czas oczekiwania upłynął"_w1250));
    }
    pauses.SetInstantSteps(false);
}

// Packaging lines ahead of the first sale line wait for it and go out as one sum; a receipt of
// packaging lines only prints the sum at the end.
TEST_F(PtDriver, DeferredPackaging) {
    struct Case {
        int type;
        std::vector<FPrnItem> lines;
        std::vector<std::string> commands;
        std::vector<std::string> data;  // of the packaging frame
        int itemCount;
    };
    const Case cases[] = {
        {200,
         {Packaging("A", 0.50), Packaging("B", 0.25), Sale("Chleb", 23.0, 2.0), Packaging("C", 1.0)},
         {"$h 0", "$l 001", "$d 6", "$d 6"},
         {"0.75/", "1.00/"},
         1},
        {206,
         {Packaging("A", 0.50), Packaging("B", 0.25), Sale("Chleb", 23.0, 2.0), Packaging("C", 1.0)},
         {"$h 0", "$l 001", "$l 002", "$l 003"},
         {"1\r1\rP/0.75/0.75/", "1\r1\rP/1.00/1.00/"},
         3},
        {200, {Packaging("A", 0.50), Packaging("B", 0.25)}, {"$h 0", "$d 6"}, {"0.75/"}, 0},
        {219, {Packaging("A", 0.50), Packaging("B", 0.25)}, {"$h 0", "$l 001"}, {"1\r1\rP/0.75/0.75/"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Start(c.type);
        printer->ClearFrames();
        FPrnBillHeader header{};
        std::vector<FPrnItem> lines = c.lines;
        EXPECT_EQ(driver.OpenBill(kCom, lines.data(), static_cast<int>(lines.size()), &header), 1)
            << Describe(Frames());
        auto commands = Commands(Frames());
        commands.erase(commands.begin());  // the rate query
        EXPECT_EQ(commands, c.commands) << Describe(Frames());
        std::vector<std::string> data;
        for (const auto& f : Frames())
            if (f.mnemonic == "$d" || (f.mnemonic == "$l" && f.data.find("P/") != std::string::npos))
                data.push_back(f.data);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(driver.m_nItemCount, c.itemCount);
        for (const auto& f : Frames()) EXPECT_TRUE(f.accepted) << Describe(Frames());
        EXPECT_EQ(driver.CancelBill(kCom), 1);
        driver.Close(kCom);
    }
}

// One packaging line added to an open receipt, by model and line kind.
TEST_F(PtDriver, PackagingItemByModel) {
    struct Case {
        int type;
        const char* name;
        int kind;
        std::vector<std::string> commands;
        std::string data;
        int itemCount;
    };
    const Case cases[] = {
        {221, "000042 Butelka", 10, {"$d 6;1"}, "0.50/0042\r2\r", 1},
        {221, "000042 Butelka", 11, {"$d 10;1"}, "0.50/0042\r2\r", 1},
        {221, "000042 Butelka", 12, {"$d 7;1"}, "0.50/0042\r2\r", 1},
        {221, "000042 Butelka", 13, {"$d 11;1"}, "0.50/0042\r2\r", 1},
        {221, "Butelka", 10, {"$d 6;1"}, "0.50/0001\r2\r", 1},  // no number: packaging 1
        {200, "Butelka", 10, {"$d 6"}, "0.50/", 1},
        {200, "Butelka", 11, {}, "", 1},  // returns: nothing on these models
        {200, "Butelka", 13, {}, "", 1},
        {219, "Butelka", 10, {"$l 002"}, "1\r1\rP/0.50/0.50/", 2},
        {206, "Butelka", 12, {}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.name + " kind " + std::to_string(c.kind));
        Start(c.type);
        OpenReceipt();
        const FPrnItem item = Packaging(c.name, 0.50, c.kind, 2);
        EXPECT_EQ(driver.PrintItem(kCom, &item), 1) << Describe(Frames());
        EXPECT_EQ(Commands(Frames()), c.commands) << Describe(Frames());
        if (!c.commands.empty()) {
            EXPECT_EQ(Frames()[0].data, c.data);
            EXPECT_TRUE(Frames()[0].accepted) << Describe(Frames());
        }
        EXPECT_EQ(driver.m_nItemCount, c.itemCount);
        EXPECT_EQ(driver.CancelBill(kCom), 1);
        driver.Close(kCom);
    }
}

// Model 9 sets the mode before a receipt and before a status read, once more on failure; two
// failures end the job before anything else goes out, without an error code.
TEST_F(PtDriver, ModeCommandOfModel9) {
    Start(221);
    printer->Refuse("#e");
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb", 23.0, 2.0);
    EXPECT_EQ(driver.OpenBill(kCom, &line, 1, &header), 0);
    EXPECT_EQ(driver.m_nError, 0);
    EXPECT_THAT(Commands(Frames()), ElementsAre("#e 0", "#e 0"));
    printer->ClearFrames();
    FPrnStatus status{};
    FPrnVatRates rates{};
    EXPECT_EQ(driver.ReadStatus(kCom, &status, &rates), 0);
    EXPECT_THAT(Commands(Frames()), ElementsAre("#e 0", "#e 0"));
    EXPECT_EQ(rates.dRate[6], -1.0);
    EXPECT_EQ(rates.dRate[7], -3.0);
}

// Fixed-width sale lines follow bit 5 of the options.
TEST_F(PtDriver, FixedWidthLinesFromTheOptions) {
    Start(200, FPRN_OPTION_FIXED_SALE_LINES);
    OpenReceipt();
    FPrnItem line = Sale("Sok", 23.0, 3.00, 1, "szt");
    ASSERT_EQ(driver.PrintItem(kCom, &line), 1) << Describe(Frames());
    EXPECT_EQ(Frames()[0].data.substr(0, 41), "Sok" + std::string(37, ' ') + "\r");
}

// The drawer after a receipt: at once (retried after 0.5 s and 1 s), after 0.5 s (retried after
// 1 s), or after the delay given. A negative delay counts as none.
TEST_F(PtDriver, DrawerBackOff) {
    struct Case {
        int delayMs;
        bool refused;
        int attempts;
        std::uint64_t pausedMs;  // besides the close's 3 s
    };
    const Case cases[] = {
        {0, false, 1, 0},     {0, true, 3, 1500},   {499, true, 3, 1500},   {500, false, 1, 500},
        {700, true, 2, 1500}, {999, false, 1, 500}, {1000, false, 1, 1000}, {2500, true, 1, 2500},
        {-1, false, 1, 0},    {-1, true, 3, 1500},  {INT_MIN, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.delayMs) + (c.refused ? " refused" : ""));
        Start(200);
        OpenReceipt();
        if (c.refused) printer->Refuse("$d");
        FPrnBillTotals totals{};
        totals.dAmount[1] = totals.dAmount[2] = 10.00;
        FPrnBillFooter footer{};
        footer.nOpenDrawer = 1;
        footer.nDrawerDelayMs = c.delayMs;
        EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
        const auto commands = Commands(Frames());
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "$d 1"), c.attempts) << Describe(Frames());
        EXPECT_EQ(pauses.PausedMs(), 3000 + c.pausedMs);
        EXPECT_EQ(driver.m_nError, 0);
        driver.Close(kCom);
    }
    // No drawer asked for: none opened.
    Start(200);
    OpenReceipt();
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 10.00;
    FPrnBillFooter footer{};
    EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    EXPECT_THAT(Commands(Frames()), ElementsAre("$e 1;00"));
}

// ---- card sale (non-fiscal kind 5) ----

const std::string kStarting = W("Uruchomianie terminala płatniczego"_w1250);
const std::string kExchanging = W("Wymiana danych z terminalem płatniczym"_w1250);
const std::string kCommunication = W("Błąd komunikacji z terminalem - skontaktuj się z serwisem."_w1250);
const std::string kNotReady =
    W("Terminal płatniczy nie zgłosił gotowość w wyznaczonym czasie - skontaktuj się z serwisem."_w1250);
const std::string kApproved = W("Drukowanie potwierdzenia (pozytywna autoryzacja)"_w1250);
const std::string kCompleted = W("Transakcja zakończona poprawnie"_w1250);
const std::string kProgramLost = W("Błąd komunikacji z programem Celto S1 - skontaktuj się z serwisem."_w1250);

struct CardCase {
    const char* name;
    std::function<void()> script;
    std::vector<int> answers;  // to the busy question
    int result;
    std::uint64_t pausedMs;
    std::vector<std::string> notices;
    int startCalls;
    int yieldCalls;
    int minimizeCalls;
};

void ScriptStates(std::vector<int> states, int flags = 0) {
    std::vector<FakeAnswer> answers;
    for (int s : states) answers.push_back(FakeAnswer::Int(s));
    Fake::Script(kAuthorization, 216, answers);
    Fake::Script(kAuthorization, 217, {FakeAnswer::Int(flags)});
}

void ScriptStart(std::vector<bool> accepted, const std::string& result) {
    std::vector<FakeAnswer> answers;
    for (bool a : accepted) answers.push_back(FakeAnswer::Bool(a));
    Fake::Script(kTerminal, 1, answers);
    Fake::Script(kAuthorization, 211, {FakeAnswer::Text(result)});
}

const std::string kBusy = W("Terminal jest zajęty wykonywaniem innej operacji - poczekaj na jej zakończenie."_w1250);
const std::string kFailed1A = W("Błąd nr 1A:Karta odrzucona"_w1250);

const CardCase kCardCases[] = {
    {"approved",
     [] {
         ScriptStates({140, 160});
     },
     {},
     1,
     0,
     {kStarting, kExchanging, kApproved, kCompleted},
     1,
     0,
     0},
    {"approved, printer wanted",
     [] {
         ScriptStates({140, 160}, 1);
     },
     {},
     1,
     0,
     {kStarting, kExchanging, kApproved, kCompleted},
     1,
     1,
     0},
    {"never ready",
     [] { ScriptStart({false}, "999998"); },
     {},
     0,
     16 * 1000 + 2000,
     {kStarting, kExchanging, W("Oczekiwanie na gotowość terminala płatniczego"_w1250), kNotReady},
     16,
     0,
     0},
    {"busy, wait for it",
     [] {
         ScriptStart({false, true}, "999997");
         ScriptStates({140, 160});
     },
     {dl::platform::kAnswerNo},
     1,
     3000,
     {kStarting, kExchanging, kBusy, kApproved, kCompleted},
     2,
     0,
     0},
    {"busy, cancel",
     [] { ScriptStart({false}, "999997"); },
     {dl::platform::kAnswerYes},
     0,
     5000,
     {kStarting, kExchanging, kBusy, kBusy},
     1,
     0,
     0},
    {"parameter error",
     [] { ScriptStart({false}, "201"); },
     {},
     0,
     5000,
     {kStarting, kExchanging, W("Błąd parametrów transakcji płatniczej - skontaktuj się z serwisem."_w1250)},
     1,
     0,
     0},
    {"terminal error",
     [] { ScriptStart({false}, "5"); },
     {},
     0,
     5000,
     {kStarting, kExchanging, W("Terminal płatniczy zgłasza błąd - skontaktuj się z serwisem."_w1250)},
     1,
     0,
     0},
    {"program lost at the start",
     [] { Fake::Script(kTerminal, 1, {FakeAnswer::Fail()}); },
     {},
     0,
     5000 + 3000,
     {kStarting, kExchanging, kCommunication, kCommunication},
     1,
     0,
     0},
    {"failed",
     [] {
         ScriptStates({170});
         Fake::Script(kAuthorization, 214, {FakeAnswer::Text("Karta odrzucona")});
         Fake::Script(kAuthorization, 215, {FakeAnswer::Int(0x1A)});
     },
     {},
     0,
     2000,
     {kStarting, kExchanging, kFailed1A, kFailed1A, kFailed1A},
     1,
     0,
     1},
    {"failed after approval",
     [] {
         ScriptStates({140, 170});
         Fake::Script(kAuthorization, 214, {FakeAnswer::Text("Karta odrzucona")});
         Fake::Script(kAuthorization, 215, {FakeAnswer::Int(0x1A)});
     },
     {},
     0,
     3000,
     {kStarting, kExchanging, kApproved, kFailed1A},
     1,
     0,
     0},
    {"program lost after approval",
     [] {
         ScriptStates({140});
         Fake::Script(kTerminal, 2, {FakeAnswer::Bool(true), FakeAnswer::Bool(false)});
     },
     {},
     0,
     3000,
     {kStarting, kExchanging, kApproved, kProgramLost},
     1,
     0,
     0},
    {"program lost while polling",
     [] { Fake::Script(kTerminal, 2, {FakeAnswer::Bool(false)}); },
     {},
     0,
     0,
     {kStarting, kExchanging, kProgramLost},
     1,
     0,
     0},
    {"printer not taken",
     [] {
         ScriptStates({140}, 1);
         Fake::Script(kTerminal, 3, {FakeAnswer::Bool(false)});
     },
     {},
     0,
     0,
     {kStarting, kExchanging, kApproved},
     1,
     1,
     0},
    {"no final state",
     [] { ScriptStates({20}); },
     {},
     0,
     600 * 1000,
     {kStarting, kExchanging, W("Oczekiwanie na dane karty płatniczej"_w1250), kNotReady},
     1,
     0,
     0},
};

TEST_F(PtDriver, CardSalePaths) {
    for (const CardCase& c : kCardCases) {
        SCOPED_TRACE(c.name);
        Start(200);
        Fake::Reset();
        const int live = Fake::LiveObjects();
        c.script();
        answers = c.answers;
        boxes.clear();
        // Ten minutes of polling: each pause round counts for 10 s, so the polls come 10 s apart
        // instead of 0.1 s.
        const bool longWait = c.pausedMs >= 600 * 1000;
        if (longWait) pauses.SetScale(1000);
        const FPrnNoFiscRequest sale = CardSale(12.34);
        EXPECT_EQ(driver.PrintNoFisc(kCom, &sale), c.result);
        pauses.SetScale(1);
        EXPECT_EQ(driver.m_nError, c.result == 1 ? 0 : 9999);
        if (c.result != 1) {
            EXPECT_EQ(driver.m_strError, W("Nieokreślony błąd : 9999"_w1250));
        }
        EXPECT_EQ(Texts(progress.Notices(), FPRN_PROGRESS_PHASE).size(), 1u);
        EXPECT_EQ(Texts(progress.Notices(), FPRN_PROGRESS_PERCENT), c.notices);
        // The 600 s limit is looked at between polls.
        if (longWait) {
            EXPECT_GE(pauses.PausedMs(), c.pausedMs);
            EXPECT_LE(pauses.PausedMs(), c.pausedMs + 10000);
            EXPECT_EQ(CountLog(".call 2 ("), 61);
        } else {
            EXPECT_EQ(pauses.PausedMs(), c.pausedMs);
        }
        EXPECT_EQ(CountLog(".call 1 ("), c.startCalls);
        EXPECT_EQ(CountLog(".put 207 \"1234\""), c.startCalls);
        EXPECT_EQ(CountLog(".call 3 ("), c.yieldCalls);
        EXPECT_EQ(CountLog(".call 7 ("), c.minimizeCalls);
        EXPECT_EQ(static_cast<int>(boxes.size()), static_cast<int>(c.answers.size()));
        for (const auto& box : boxes) {
            EXPECT_EQ(box.text,
                      W("Terminal jest zajęty wykonywaniem innej operacji.\nCzy chcesz anulować transakcje ?"_w1250));
            EXPECT_EQ(box.buttons, dl::platform::kButtonsYesNo);
            EXPECT_EQ(box.defaultAnswer, dl::platform::kAnswerNo);
        }
        // The terminal program is let go, the printer link is open again and nothing went to the
        // printer meanwhile.
        EXPECT_EQ(Fake::LiveObjects(), live + CountLog("create OICFiscalPrinterLib.OICFiscalPrinter #"));
        EXPECT_TRUE(serial.IsOpen());
        EXPECT_TRUE(Frames().empty()) << Describe(Frames());
        EXPECT_EQ(driver.OpenDrawer(kCom), 1);
        driver.Close(kCom);
    }
}

TEST_F(PtDriver, CardWaitingNoticeCountsItsAttempt) {
    Start(200);
    ScriptStart({false}, "999998");
    const FPrnNoFiscRequest sale = CardSale(1.00);
    EXPECT_EQ(driver.PrintNoFisc(kCom, &sale), 0);
    const auto notices = progress.Notices();
    const auto waiting = std::find_if(notices.begin(), notices.end(), [](const Notice& n) {
        return n.text == W("Oczekiwanie na gotowość terminala płatniczego"_w1250);
    });
    ASSERT_NE(waiting, notices.end());
    EXPECT_EQ(waiting->percent, 10);
}

// A refund is not carried out: failure without an error code, nothing sent anywhere.
TEST_F(PtDriver, CardRefundDoesNothing) {
    Start(200);
    FPrnNoFiscRequest refund = CardSale(5.00);
    refund.nKind = FPRN_NOFISC_CARD_REFUND;
    EXPECT_EQ(driver.PrintNoFisc(kCom, &refund), 0);
    EXPECT_EQ(driver.m_nError, 0);
    EXPECT_TRUE(Fake::Log().empty());
    EXPECT_TRUE(peer.Received().empty());
}

// The card sale writes its trace file: the calls, the states as six digits and the texts.
TEST_F(PtDriver, CardSaleTrace) {
    Start(200);
    ScriptStates({10, 140, 160});
    const FPrnNoFiscRequest sale = CardSale(1.00);
    EXPECT_EQ(driver.PrintNoFisc(kCom, &sale), 1);

    std::string trace;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("TQDATA_", 0) != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        trace = text.str();
    }
    std::vector<std::size_t> at;
    for (const char* part :
         {"PosTerminal_Init", "PosTerminal_StartTransaction OK", "000010", "000140", "000160", "PosTerminal_Close"}) {
        at.push_back(trace.find(part));
        EXPECT_NE(at.back(), std::string::npos) << part << "\n" << trace;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << trace;
    EXPECT_NE(trace.find(W("Transakcja rozpoczęta"_w1250)), std::string::npos) << trace;
}

// On TCP the link is connected again after the card payment.
TEST(PtCardPaymentTcp, LinkReconnectsAfterThePayment) {
    setenv("DL_AUTOMATION_PROVIDER", FAKE_PROGRAM_SO, 1);
    Fake::Reset();
    ScriptStates({140, 160});
    sim::PosnetSimulator printer(21);
    LinkOnTcp link;
    link.Serve(printer);
    ScopedInstantPauses pauses;
    CPosnetThermal posnet;
    link.Wire(posnet);
    ASSERT_EQ(posnet.OpenTcp(LinkOnTcp::kAddress, link.Port(), 21), 1);
    posnet.m_nTcpPort = link.Port();
    ASSERT_EQ(posnet.OpenDrawer(), 1);
    EXPECT_EQ(posnet.PayByCard(0, CardSale(2.00)), 1);
    EXPECT_TRUE(posnet.m_bUseTcp);
    EXPECT_EQ(posnet.OpenDrawer(), 1) << Describe(printer.Frames());
    EXPECT_THAT(Commands(printer.Frames()), ElementsAre("$d 1", "$d 1"));
    EXPECT_EQ(posnet.Close(), 1);
    link.peer.SetResponder(nullptr);
}

// ---- receipt closed with a card payment ----

struct CloseCase {
    const char* name;
    std::function<void()> script;
    std::function<void(sim::PosnetSimulator&)> printerSetup;
    int result;
    int error;
    std::vector<std::string> commands;  // what the printer got after the receipt was opened
    sim::PosnetReceipt::End end;
    std::vector<std::string> deviceErrors;
};

TEST_F(PtDriver, CloseWithCardPayment) {
    const auto none = [](sim::PosnetSimulator&) {};
    const CloseCase cases[] = {
        {"approved: \"$x\" once the program has finished",
         [] {
             ScriptStates({140, 160});
         },
         none,
         1,
         0,
         {"$x 0;0;0;0;0;1;0;0;0;0;0"},
         sim::PosnetReceipt::End::Closed,
         {}},
        {"approved, printer wanted: \"$y\" before the hand-over",
         [] {
             ScriptStates({140, 160}, 1);
         },
         none,
         1,
         0,
         {"$y 0;0;0;0;0;0;0;0;1;0;0;1;0"},
         sim::PosnetReceipt::End::Closed,
         {}},
        {"printer not taken after \"$y\"",
         [] {
             ScriptStates({140, 160}, 1);
             Fake::Script(kTerminal, 3, {FakeAnswer::Bool(false)});
         },
         none,
         0,
         9999,
         {"$y 0;0;0;0;0;0;0;0;1;0;0;1;0"},
         sim::PosnetReceipt::End::Closed,
         {}},
        {"declined, printer wanted: cancelled",
         [] {
             ScriptStates({150, 160}, 1);
             Fake::Script(kAuthorization, 215, {FakeAnswer::Int(5)});
         },
         none,
         0,
         9999,
         {"$e 0"},
         sim::PosnetReceipt::End::Cancelled,
         {}},
        {"declined: receipt left open",
         [] {
             ScriptStates({150, 160}, 0);
         },
         none,
         0,
         9999,
         {},
         sim::PosnetReceipt::End::Open,
         {}},
        {"approved, close refused: still paid",
         [] {
             ScriptStates({140, 160});
         },
         [](sim::PosnetSimulator& p) { p.Refuse("$x"); },
         1,
         9999,
         {"$x 0;0;0;0;0;1;0;0;0;0;0"},
         sim::PosnetReceipt::End::Open,
         {W("Nieokreślony błąd : 9999"_w1250)}},
        {"approved, \"$y\" refused: still paid",
         [] {
             ScriptStates({140, 160}, 1);
         },
         [](sim::PosnetSimulator& p) { p.Refuse("$y"); },
         1,
         9999,
         {"$y 0;0;0;0;0;0;0;0;1;0;0;1;0"},
         sim::PosnetReceipt::End::Open,
         {W("Nieokreślony błąd : 9999"_w1250)}},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(200);
        OpenReceipt();
        Fake::Reset();
        const int live = Fake::LiveObjects();
        c.script();
        c.printerSetup(*printer);
        PosnetCloseTotals totals{};
        totals.dTotal = 10.00;
        totals.dPayment1 = 10.00;
        PosnetCloseFooter footer{};
        std::snprintf(footer.szFormName[0], sizeof footer.szFormName[0], "Karta");
        EXPECT_EQ(driver.m_Posnet.CloseWithCardPayment(totals, footer), c.result);
        EXPECT_EQ(driver.m_Posnet.m_nError, c.error);
        EXPECT_EQ(Commands(Frames()), c.commands) << Describe(Frames());
        EXPECT_EQ(printer->LastReceipt().end, c.end) << Describe(Frames());
        EXPECT_EQ(Texts(progress.Notices(), FPRN_PROGRESS_DEVICE_ERROR), c.deviceErrors);
        EXPECT_TRUE(serial.IsOpen());
        EXPECT_EQ(Fake::LiveObjects(), live + CountLog("create OICFiscalPrinterLib.OICFiscalPrinter #"));
        printer->Unrefuse("$x");
        printer->Unrefuse("$y");
        if (printer->ReceiptOpen()) {
            EXPECT_EQ(driver.CancelBill(kCom), 1);
        }
        driver.Close(kCom);
    }
}

// ---- status ----

// The eighth rate is never part of the reply: it reads as a slot not in use. A printer number
// longer than its field is cut to 15 characters.
TEST_F(PtDriver, StatusRatesAndLongTexts) {
    Start(200);
    printer->SetQueryReply("#s",
                           "1#X1;0;1;1;2;Q;24;2;1/23.00/8.00/5.00/0.00/99.99/99.99/42/"
                           "1.00/2.00/3.00/4.00/5.00/6.00/7.00/13.00/ABCDEFGHIJKLMNOPQRS");
    FPrnStatus status;
    std::memset(&status, 0x5A, sizeof status);
    FPrnVatRates rates{};
    ASSERT_EQ(driver.ReadStatus(kCom, &status, &rates), 1) << Describe(Frames());
    EXPECT_EQ(std::string(status.szId[1]), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(std::string(status.szId[3], 16), std::string("01.02.24") + std::string(8, '\0'));
    EXPECT_EQ(std::string(status.szId[4], 16), std::string("09:05") + std::string(11, '\0'));
    EXPECT_EQ(status.szId[2][0], 0x5A);  // untouched
    EXPECT_EQ(status.nValue[1], 0x5A5A5A5A);
    EXPECT_EQ(std::vector<double>(rates.dRate, rates.dRate + 8),
              (std::vector<double>{23, 8, 5, 0, 99.99, 99.99, -3.0, -3.0}));
    EXPECT_EQ(pauses.PausedMs(), 1000u);
    EXPECT_THAT(progress.Codes(), ElementsAre(9, 4, 4, 4));
}

}  // namespace
