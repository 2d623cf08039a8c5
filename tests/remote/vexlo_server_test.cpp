// The server's procedures against a scripted service library: the receipt lock between two
// workstations with its refusal texts and its 60 s and 120 s rules, the status and rate reads with
// their out records, the device-call mailbox and its device thread, the activity log's lines and its
// clearing. Time is the held clock's: ages of minutes pass at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "remote/vexlo/vexlo_dlg.h"
#include "remote/vexlo/vexlo_server.h"
#include "tests/remote/vexlo_fake_device.h"
#include "tests/remote/vexlo_held_clock.h"

namespace {

using dl::remote::RNorratCaller;
using dl::vexlo::ActivityLog;
using dl::vexlo::ReceiptLock;
using dl::vexlo::VexloServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vexlo_test::FakeDevice;
using vexlo_test::HeldClock;

// Windows-1250 of a UTF-8 text, converted here on its own so that the expectations do not share the
// server's converter.
std::string W(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1250", "UTF-8");
    std::string in = utf8;
    std::string out(in.size() + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

std::vector<std::string> W(std::initializer_list<std::string> texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(W(t));
    return out;
}

const std::string kOtherHasOpen = "Inne stanowisko już rozpoczęło paragon i drukowanie pozycji.";
const std::string kReceiptRefused = "Żądanie wydrukowania paragonu fiskalnego zostało odrzucone.\n";
const std::string kUnlockWhen = "Odblokowanie stanowiska nastąpi automatycznie po zatwierdzeniu";
const std::string kOtherStarted = "Inne stanowisko rozpoczęło drukowanie paragonu.";

FPrnItem Line(const char* name) {
    FPrnItem item{};
    std::snprintf(item.szName, sizeof item.szName, "%s", name);
    item.dPrice = item.dValue = 1.5;
    item.dQuantity = 1;
    return item;
}

class VexloServerTest : public ::testing::Test {
protected:
    VexloServerTest() {
        vexlo_test::g_fake = &fake;
        log.Enable();
        log.SetSink([this](ActivityLog::Event event, const std::string& text) {
            if (event == ActivityLog::Event::Appended) captured.push_back(text);
            if (event == ActivityLog::Event::Cleared) ++clears;
        });
        server = std::make_unique<VexloServer>(exports, log);
        server->InitReceiptLock();
        clock.SetQuiet([this] { return server->DeviceThreadIdle() || fake.stalled.load(); });
        config.nDeviceType = 200;
        config.nPort = 5;
    }
    ~VexloServerTest() override {
        clock.SetQuiet(nullptr);
        server.reset();
        vexlo_test::g_fake = nullptr;
    }

    // The texts a call appended to the log.
    template <class Fn>
    std::vector<std::string> LogOf(Fn&& call) {
        captured.clear();
        call();
        return captured;
    }

    void Advance(int seconds) { clock.Advance(static_cast<std::uint64_t>(seconds) * 1000); }

    int OpenBill(const RNorratCaller& who, int lines = 2) {
        std::vector<FPrnItem> items(static_cast<std::size_t>(lines), Line("Chleb"));
        return server->R_FPrnOpenBill(who, config, items, header);
    }
    int PrintBill(const RNorratCaller& who) {
        const FPrnItem items[1] = {Line("Mleko")};
        return server->R_FPrnPrintBill(who, config, items, header, totals, footer);
    }
    int ReadStatus(const RNorratCaller& who) {
        FPrnStatus status;
        FPrnVatRates rates;
        return server->R_FPrnReadStatus(who, config, status, rates);
    }

    HeldClock clock;
    vexlo_test::ScopedClock installed{clock};
    FakeDevice fake;
    dl::vexlo::DeviceExports exports = vexlo_test::FakeExports();
    ActivityLog log;
    std::vector<std::string> captured;  // appended on the calling thread or the device thread, one at a time
    int clears = 0;
    std::unique_ptr<VexloServer> server;
    FPrnConfig config{};
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    FPrnBillFooter footer{};
    const RNorratCaller a{"SKLEP\\kasa1"};
    const RNorratCaller b{"SKLEP\\kasa2"};
};

// ---- the receipt lock between two workstations

TEST_F(VexloServerTest, OpenedReceiptRefusesAnotherWorkstationsReceiptWithTheSecondsLeft) {
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(OpenBill(a), 1); }),
                ElementsAreArray(W(
                    {"Rozpoczęcie drukowanie paragonu i pozycji.", "Rozpoczęcie drukowanie paragonu i pozycji ..."})));
    EXPECT_TRUE(server->Lock().Locked());
    Advance(45);
    fake.ClearCalls();
    EXPECT_THAT(
        LogOf([&] { EXPECT_EQ(OpenBill(b), 0); }),
        ElementsAreArray(W({kOtherHasOpen, kReceiptRefused, kUnlockWhen, "paragonu lub po upływie : 75 sekund.\n"})));
    EXPECT_TRUE(fake.CallNames().empty());
    EXPECT_TRUE(server->Lock().Locked());
}

struct RemainingCase {
    const char* procedure;  // OpenBill (120 s), PrintBill or ReadStatus (60 s)
    int age;
    const char* shown;
};

class RemainingSeconds : public VexloServerTest, public ::testing::WithParamInterface<RemainingCase> {};

// The seconds left have at least two digits; only 1 takes the word "sekundy".
TEST_P(RemainingSeconds, LastLineOfTheRefusal) {
    const RemainingCase c = GetParam();
    ASSERT_EQ(OpenBill(a), 1);
    Advance(c.age);
    const std::string procedure = c.procedure;
    const auto lines = LogOf([&] {
        const int r = procedure == "OpenBill" ? OpenBill(b) : procedure == "PrintBill" ? PrintBill(b) : ReadStatus(b);
        EXPECT_EQ(r, 0);
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], W(std::string("paragonu lub po upływie : ") + c.shown + ".\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RemainingSeconds,
    ::testing::Values(RemainingCase{"OpenBill", 0, "120 sekund"}, RemainingCase{"OpenBill", 45, "75 sekund"},
                      RemainingCase{"OpenBill", 59, "61 sekund"}, RemainingCase{"OpenBill", 115, "05 sekund"},
                      RemainingCase{"OpenBill", 119, "01 sekundy"}, RemainingCase{"PrintBill", 30, "30 sekund"},
                      RemainingCase{"PrintBill", 59, "01 sekundy"}, RemainingCase{"ReadStatus", 58, "02 sekund"}));

struct RefusedCase {
    const char* procedure;
    const char* refusal;
    const char* line;  // logged when it goes ahead
    const char* export_;
};

class RefusedWhileLocked : public VexloServerTest, public ::testing::WithParamInterface<RefusedCase> {
protected:
    int Call(const std::string& procedure) {
        const FPrnReportRequest report{};
        const FPrnPlu plu{};
        const FPrnNoFiscRequest noFisc{};
        const FPrnPgmData pgm{};
        FPrnVatRates rates;
        if (procedure == "OpenDrawer") return server->R_FPrnOpenDrawer(b, config);
        if (procedure == "Report") return server->R_FPrnReport(b, config, report);
        if (procedure == "CheckPLU") return server->R_FPrnCheckPLU(b, config, plu, 1);
        if (procedure == "PrintNoFisc") return server->R_FPrnPrintNoFisc(b, config, noFisc);
        if (procedure == "ToDo") return server->R_FPrnToDo(b, config, 2);
        if (procedure == "Pgm") return server->R_FPrnPgm(b, config, 3, pgm);
        return server->R_FPrnReadVAT(b, config, rates);
    }
};

// At any age of the lock: the refusal's two lines, nothing reaches the library. Without a receipt
// open, the same procedure goes ahead.
TEST_P(RefusedWhileLocked, AtAnyAgeAndServedWhenFree) {
    const RefusedCase c = GetParam();
    ASSERT_EQ(OpenBill(a), 1);
    for (const int age : {0, 200}) {
        Advance(age);
        fake.ClearCalls();
        EXPECT_THAT(LogOf([&] { EXPECT_EQ(Call(c.procedure), 0); }), ElementsAre(W(kOtherHasOpen), W(c.refusal)));
        EXPECT_TRUE(fake.CallNames().empty());
    }
    ASSERT_EQ(server->R_FPrnCancelBill(a, config), 1);
    fake.ClearCalls();
    const auto lines = LogOf([&] { EXPECT_EQ(Call(c.procedure), 1); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], W(c.line));
    EXPECT_THAT(fake.CallNames(), ElementsAre(c.export_));
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, RefusedWhileLocked,
    ::testing::Values(RefusedCase{"OpenDrawer", "Żądanie otwarcia szuflady zostało odrzucone.\n",
                                  "Polecenie otwarcia szuflady.\n", "FPrnOpenDrawer"},
                      RefusedCase{"Report", "Żądanie wydrukowania raportu zostało odrzucone.\n", "Wydruk raportu\n",
                                  "FPrnReport"},
                      RefusedCase{"CheckPLU", "Żądanie wykonania kontroli bazy towarowej zostało odrzucone.\n",
                                  "Kontrola bazy towarowej\n", "FPrnCheckPLU"},
                      RefusedCase{"PrintNoFisc", "Żądanie wydruku niefiskalnego zostało odrzucone.\n",
                                  "Wydruk niefiskalny\n", "FPrnPrintNoFisc"},
                      RefusedCase{"ToDo", "Żądanie wykonania operacji zostało odrzucone.\n",
                                  "Polecenie wykonania operacji\n", "FPrnToDo"},
                      RefusedCase{"Pgm", "Żądanie wykonania programowania zostało odrzucone.\n",
                                  "Polecenie programowania.\n", "FPrnPgm"},
                      RefusedCase{"ReadVAT", "Żądanie odczytu stawek VAT zostało odrzucone.\n", "Odczyt stawek VAT\n",
                                  "FPrnReadVAT"}));

// A receipt idle for 130 s: another workstation's receipt releases the lock, cancels the stale
// receipt while the printer is idle, and still fails; its next attempt takes the lock.
TEST_F(VexloServerTest, StaleReceiptIsCancelledAndTheNextAttemptTakesTheLock) {
    ASSERT_EQ(OpenBill(a), 1);
    Advance(130);
    fake.ClearCalls();
    const std::uint64_t before = clock.NowMs();
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(OpenBill(b), 0); }),
                ElementsAreArray(
                    W({kOtherHasOpen, "?", "Przerwanie drukowanie paragonu.\n", "Przerwanie drukowanie paragonu ...",
                       "?", "Nastąpiło automatyczne odblokowanie stanowiska"})));
    EXPECT_GE(clock.NowMs() - before, 1000u);  // the second look comes a second later
    EXPECT_THAT(fake.CallNames(), ElementsAre("FPrnCancelBill"));
    EXPECT_FALSE(server->Lock().Locked());
    EXPECT_EQ(OpenBill(b), 1);
    EXPECT_TRUE(server->Lock().Locked());
}

struct StaleCase {
    std::vector<int> isDone;  // the library's answers to the two looks
    std::vector<std::string> tail;
    bool cancelled;
};

class StaleReceipt : public VexloServerTest, public ::testing::WithParamInterface<StaleCase> {};

// A printer still busy at the first look is left alone; one still busy a second after the cancel
// leaves the refusal A.
TEST_P(StaleReceipt, PrinterBusy) {
    const StaleCase c = GetParam();
    ASSERT_EQ(OpenBill(a), 1);
    Advance(120);
    fake.ClearCalls();
    fake.isDoneAnswers.assign(c.isDone.begin(), c.isDone.end());
    std::vector<std::string> expected = W({kOtherHasOpen});
    for (const auto& t : c.tail) expected.push_back(W(t));
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(OpenBill(b), 0); }), ElementsAreArray(expected));
    EXPECT_EQ(fake.CallNames().size(), c.cancelled ? 1u : 0u);
    EXPECT_FALSE(server->Lock().Locked());
}

INSTANTIATE_TEST_SUITE_P(Looks, StaleReceipt,
                         ::testing::Values(StaleCase{{0}, {"?"}, false},
                                           // The cancel's executor asks once more before it copies anything.
                                           StaleCase{{1, 1, 0},
                                                     {"?", "Przerwanie drukowanie paragonu.\n",
                                                      "Przerwanie drukowanie paragonu ...", "?", kOtherStarted,
                                                      kReceiptRefused},
                                                     true}));

TEST_F(VexloServerTest, GuardBusy) {
    ReceiptLock::Guard held(server->Lock());
    ASSERT_TRUE(held);
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(OpenBill(a), 0); }), ElementsAreArray(W({kOtherStarted, kReceiptRefused})));
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(PrintBill(a), 0); }), ElementsAreArray(W({kOtherStarted, kReceiptRefused})));
    EXPECT_TRUE(fake.CallNames().empty());
}

TEST_F(VexloServerTest, GuardBusyAtAStaleLockReturnsWithoutAWord) {
    ASSERT_EQ(OpenBill(a), 1);
    Advance(121);
    ReceiptLock::Guard held(server->Lock());
    EXPECT_TRUE(LogOf([&] { EXPECT_EQ(OpenBill(b), 0); }).empty());
    EXPECT_TRUE(server->Lock().Locked());
}

// After 60 s another workstation's whole receipt takes the printer at once, and a status read
// releases the lock and reads.
TEST_F(VexloServerTest, SixtySecondRules) {
    ASSERT_EQ(OpenBill(a), 1);
    Advance(70);
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(PrintBill(b), 1); }),
                ElementsAreArray(W({"Wydruk paragonu.", "Wydruk paragonu ..."})));
    EXPECT_TRUE(server->Lock().Open());
    EXPECT_TRUE(server->Lock().Closed());

    ASSERT_EQ(OpenBill(a), 1);
    Advance(60);
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(ReadStatus(b), 1); }),
                ElementsAreArray(W({"Odczyt statusu \n", "Odczyt statusu ..."})));
    EXPECT_FALSE(server->Lock().Locked());
}

TEST_F(VexloServerTest, PrintItemEveryFiftySecondsKeepsTheReceiptLocked) {
    ASSERT_EQ(OpenBill(a), 1);
    const FPrnItem item = Line("Woda");
    for (int i = 0; i < 4; ++i) {
        Advance(50);
        EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_FPrnPrintItem(a, config, item), 1); }),
                    ElementsAreArray(W({"Drukowanie pozycji paragonu.\n", "Drukowanie pozycji paragonu.\n"})));
    }
    Advance(50);
    EXPECT_EQ(OpenBill(b), 0);
    EXPECT_EQ(PrintBill(b), 0);
    EXPECT_EQ(ReadStatus(b), 0);
    EXPECT_TRUE(server->Lock().Locked());
}

TEST_F(VexloServerTest, EndBillNeedsAnOpenedReceipt) {
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_FPrnEndBill(a, config, totals, footer), 0); }),
                ElementsAre(W("Żądanie zakończenia drukowania paragonu zostało odrzucone.\n")));
    EXPECT_TRUE(fake.CallNames().empty());

    ASSERT_EQ(OpenBill(a), 1);
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_FPrnEndBill(b, config, totals, footer), 1); }),
                ElementsAreArray(W({"Zakończenie drukowanie paragonu.\n", "Zakończenie drukowanie paragonu ..."})));
    EXPECT_TRUE(server->Lock().Open() && server->Lock().Closed());
    // A completed receipt may be ended again; a failing end frees the printer.
    fake.result = 0;
    EXPECT_EQ(server->R_FPrnEndBill(a, config, totals, footer), 0);
    EXPECT_FALSE(server->Lock().Open());
}

struct FailedStartCase {
    const char* procedure;
};

class FailedReceiptStart : public VexloServerTest, public ::testing::WithParamInterface<const char*> {};

// An export that does not start its job leaves the printer free.
TEST_P(FailedReceiptStart, ReleasesTheLock) {
    fake.result = 0;
    EXPECT_EQ(std::string(GetParam()) == "OpenBill" ? OpenBill(a) : PrintBill(a), 0);
    EXPECT_FALSE(server->Lock().Open());
    fake.result = 1;
    EXPECT_EQ(OpenBill(b), 1);
}

INSTANTIATE_TEST_SUITE_P(Procedures, FailedReceiptStart, ::testing::Values("OpenBill", "PrintBill"));

TEST_F(VexloServerTest, CancelReleasesBeforeItRuns) {
    ASSERT_EQ(OpenBill(a), 1);
    fake.result = 0;
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_FPrnCancelBill(b, config), 0); }),
                ElementsAreArray(W({"Przerwanie drukowanie paragonu.\n", "Przerwanie drukowanie paragonu ..."})));
    EXPECT_FALSE(server->Lock().Open());
}

struct ErrorCase {
    int code;
    bool receiptOpen;
    std::vector<std::string> lines;
    bool lockedAfter;
};

class ErrorProcedure : public VexloServerTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorProcedure, NonZeroCodeReleasesAnOpenReceipt) {
    const ErrorCase c = GetParam();
    if (c.receiptOpen) {
        ASSERT_EQ(OpenBill(a), 1);
    }
    fake.error = c.code;
    std::vector<std::string> expected;
    for (const auto& t : c.lines) expected.push_back(W(t));
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_FPrnError(b), c.code); }), ElementsAreArray(expected));
    EXPECT_EQ(server->Lock().Locked(), c.lockedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorProcedure,
    ::testing::Values(ErrorCase{0, true, {"=>\n"}, true},
                      ErrorCase{105, true, {"=>\n", "Reset flagi FPrnOpenBill", "=>(105)\n"}, false},
                      ErrorCase{105, false, {"=>\n", "=>(105)\n"}, false},
                      ErrorCase{999999, true, {"=>\n", "Reset flagi FPrnOpenBill", "=>(999999)\n"}, false}));

// The payment terminal is not held up by a receipt.
TEST_F(VexloServerTest, PaymentTerminalIgnoresTheLock) {
    ASSERT_EQ(OpenBill(a), 1);
    fake.ClearCalls();
    FPrnNoFiscRequest sale{};
    sale.nKind = EFT_KIND_SALE;
    sale.dAmount = 12.5;
    FPrnReportRequest report{};
    FPrnStatus status;
    FPrnVatRates rates;
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_EftDoTransaction(b, config, sale), 1); }),
                ElementsAreArray(W({"Terminal płatniczy\n", "Terminal płatniczy ..."})));
    EXPECT_EQ(fake.noFisc.dAmount, 12.5);
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_EftReport(b, config, report), 1); }),
                ElementsAreArray(W({"Wydruk raportu\n", "Wydruk raportu ..."})));
    EXPECT_EQ(server->R_EftReadStatus(b, config, status, rates), 1);
    EXPECT_THAT(fake.CallNames(), ElementsAre("EftDoTransaction", "EftReport", "EftReadStatus"));
    EXPECT_TRUE(server->Lock().Locked());
}

// ---- the activity log

TEST_F(VexloServerTest, EveryFifthReceiptCallEmptiesTheLogFirst) {
    ASSERT_EQ(OpenBill(a), 1);                          // 1
    EXPECT_EQ(OpenBill(b), 0);                          // 2, refused
    EXPECT_EQ(PrintBill(b), 0);                         // 3, refused
    ASSERT_EQ(server->R_FPrnCancelBill(a, config), 1);  // not counted
    EXPECT_EQ(PrintBill(a), 1);                         // 4
    EXPECT_EQ(clears, 0);
    const auto fifth = LogOf([&] { EXPECT_EQ(OpenBill(a), 1); });  // 5
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(log.Texts(), fifth);  // nothing from before the fifth call is left
    for (int i = 6; i < 10; ++i) EXPECT_EQ(OpenBill(b), 0);
    EXPECT_EQ(clears, 1);
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(OpenBill(b), 0); }).front(), W(kOtherHasOpen));  // 10, refused
    EXPECT_EQ(clears, 2);
}

TEST_F(VexloServerTest, AnnouncementSetsTheStatusLineAndWarnsOfAnotherVersion) {
    const auto same = LogOf([&] { server->R_Announce(a, "Sprzedaz R_Norrat v8.60.8 (kasa 1)"); });
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0], W("Wywołanie z modułu Sprzedaz R_Norrat v8.60.8 (kasa 1)\n"));
    const std::string prefix = W("Zdalne wywołanie o godz.");
    EXPECT_EQ(same[1].substr(0, prefix.size()), prefix);
    EXPECT_GT(same[1].size(), prefix.size());  // the time follows
    EXPECT_EQ(log.Status(), same[1]);

    const auto other = LogOf([&] { server->R_Announce(a, W("Magazyn R_Norrat v8.50.1 Łódź")); });
    ASSERT_EQ(other.size(), 4u);
    EXPECT_EQ(other[0], W("Wywołanie z modułu Magazyn R_Norrat v8.50.1 Łódź\n"));
    EXPECT_EQ(other[2], W("Wywołanie z niezgodonej wersji programu."));
    EXPECT_EQ(other[3], "Wersja zgodna - R_Norrat v8.60.8\n");
}

// The status queries run on the calling thread and log their marks; the texts come back as copies.
TEST_F(VexloServerTest, DirectProcedures) {
    server->R_Announce(a, "R_Norrat v8.60.8");
    const std::string time = log.Status().substr(W("Zdalne wywołanie o godz.").size());
    fake.errMsg = W("Brak papieru – wymień rolkę");
    std::optional<std::string> text;
    EXPECT_THAT(LogOf([&] { text = server->R_FPrnErrMsg(a); }),
                ElementsAre("?<FPrn", W("Brak papieru – wymień rolkę") + "> godz." + time));
    EXPECT_EQ(text, W("Brak papieru – wymień rolkę"));
    fake.errMsg = "inny";
    EXPECT_EQ(server->R_FPrnErrMsg(a), "inny");
    EXPECT_EQ(text, W("Brak papieru – wymień rolkę"));  // the earlier copy is the caller's own

    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_FPrnIsDone(a, config), 1); }), ElementsAre("?"));
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_FPrnBreakJob(a, config), 1); }), ElementsAre("!"));
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_EftIsDone(a, config), 1); }), ElementsAre("?"));
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_EftBreakJob(a, config), 0); }), ElementsAre("!"));
    fake.error = 4;
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_EftError(a), 4); }), ElementsAre("=>\n"));
    EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_EftErrMsg(a), "EFT OK"); }),
                ElementsAre("?<Eft", "EFT OK> godz." + time));
    for (int index = 0; index < 4; ++index)
        EXPECT_THAT(LogOf([&] { EXPECT_EQ(server->R_EftGetTransactionResponse(a, index), fake.eftResponses[index]); }),
                    ElementsAre("?<EFT", fake.eftResponses[index] + "> godz." + time));
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& call : fake.calls)
        if (call.name == "FPrnBreakJob" || call.name == "EftBreakJob" || call.name == "FPrnErrMsg") {
            EXPECT_EQ(call.thread, self) << call.name;
        }
}

// ---- the device thread and the mailbox

TEST_F(VexloServerTest, EveryJobExportRunsOnTheOneDeviceThread) {
    ASSERT_TRUE(server->CreateServices(this));
    ASSERT_EQ(OpenBill(a), 1);
    const FPrnItem item = Line("Woda");
    ASSERT_EQ(server->R_FPrnPrintItem(a, config, item), 1);
    ASSERT_EQ(server->R_FPrnEndBill(a, config, totals, footer), 1);
    ASSERT_EQ(ReadStatus(a), 1);
    FPrnNoFiscRequest sale{};
    ASSERT_EQ(server->R_EftDoTransaction(a, config, sale), 1);
    server->DeleteServices();
    std::set<std::thread::id> threads;
    for (const auto& call : fake.calls) threads.insert(call.thread);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_THAT(fake.CallNames(), ElementsAre("FPrnCreate", "EftCreate", "FPrnOpenBill", "FPrnPrintItem", "FPrnEndBill",
                                              "FPrnReadStatus", "EftDoTransaction", "FPrnDelete", "EftDelete"));
}

// The libraries get the server's own progress function whatever the client's slot held, and copies of
// the records; the line count is the lines received, at most 250.
TEST_F(VexloServerTest, RecordsReachTheLibraryAsCopies) {
    config.pfnProgress = reinterpret_cast<FPrnProgressFn>(0x1234);
    std::snprintf(header.szBuyer[0], sizeof header.szBuyer[0], "Klient");
    std::vector<FPrnItem> items(300, Line("X"));
    std::snprintf(items[249].szName, sizeof items[249].szName, "ostatnia");
    ASSERT_EQ(server->R_FPrnOpenBill(a, config, items, header), 1);
    EXPECT_EQ(fake.lineCount, 250);
    ASSERT_EQ(fake.lines.size(), 250u);
    EXPECT_STREQ(fake.lines[249].szName, "ostatnia");
    EXPECT_STREQ(fake.header.szBuyer[0], "Klient");
    const FPrnProgressFn progress = fake.config.pfnProgress;  // a packed field: read by value
    EXPECT_EQ(progress, &VexloServer::ProgressFun);

    FPrnPlu plu{};
    std::snprintf(plu.szName, sizeof plu.szName, "Chleb");
    ASSERT_EQ(server->R_FPrnCancelBill(a, config), 1);
    ASSERT_EQ(server->R_FPrnCheckPLU(a, config, plu, 1), 1);
    EXPECT_EQ(fake.pluCount, 1);
    EXPECT_STREQ(fake.plu.szName, "Chleb");
    FPrnPgmData pgm{};
    pgm.nValue3 = 77;
    ASSERT_EQ(server->R_FPrnPgm(a, config, 4, pgm), 1);
    EXPECT_EQ(fake.operation, 4);
    EXPECT_EQ(fake.pgm.nValue3, 77);
}

// A line the library still prints from is not overwritten by the next call while its job runs.
TEST_F(VexloServerTest, RunningJobsBufferIsLeftAlone) {
    ASSERT_EQ(OpenBill(a), 1);
    ASSERT_EQ(server->R_FPrnPrintItem(a, config, Line("pierwsza")), 1);
    const FPrnItem* kept = fake.item;
    fake.isDone = 0;  // its job still runs
    fake.ClearCalls();
    EXPECT_EQ(server->R_FPrnPrintItem(a, config, Line("druga")), 0);
    EXPECT_STREQ(kept->szName, "pierwsza");
    EXPECT_TRUE(fake.CallNames().empty());
    fake.isDone = 1;
    EXPECT_EQ(server->R_FPrnPrintItem(a, config, Line("druga")), 1);
    EXPECT_STREQ(kept->szName, "druga");
}

// An export that holds the device thread: its caller gives up after about 10.2 s and gets 0; the next
// caller waits for the mailbox until the device thread has finished, and gets its own result.
TEST_F(VexloServerTest, CallThatOutlivesItsWait) {
    fake.results = {1, 0};  // the late call succeeds, the next one fails: its caller must not see the late 1
    fake.HoldNext();
    fake.stalled = true;  // the held export answers nothing: the first caller's wait runs out
    const std::uint64_t start = clock.NowMs();
    EXPECT_EQ(server->R_FPrnOpenDrawer(a, config), 0);
    EXPECT_GE(clock.NowMs() - start, 10200u);

    fake.stalled = false;
    std::thread release([&] {
        clock.WaitForBlockedPoll();  // the next caller waits for the mailbox
        fake.Release();
    });
    const std::uint64_t second = clock.NowMs();
    EXPECT_EQ(server->R_FPrnOpenDrawer(b, config), 0);
    release.join();
    EXPECT_LT(clock.NowMs() - second, 10200u);
    EXPECT_THAT(fake.CallNames(), ElementsAre("FPrnOpenDrawer", "FPrnOpenDrawer"));
    fake.result = 1;
    EXPECT_EQ(server->R_FPrnOpenDrawer(b, config), 1);
}

// ---- status and rate reads

TEST_F(VexloServerTest, StatusReadFillsTheOutRecords) {
    fake.status.nStatus1 = 3;
    std::snprintf(fake.status.szModel, sizeof fake.status.szModel, "Thermal HS");
    fake.status.nCounter[4] = 17;
    fake.statusRates.dRate[0] = 23.0;
    fake.statusRates.dRate[7] = 5.0;
    FPrnStatus status;
    FPrnVatRates rates;
    for (const bool terminal : {false, true}) {
        std::memset(&status, 0x55, sizeof status);
        std::memset(&rates, 0x55, sizeof rates);
        const int r = terminal ? server->R_EftReadStatus(a, config, status, rates)
                               : server->R_FPrnReadStatus(a, config, status, rates);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(std::memcmp(&status, &fake.status, sizeof status), 0);
        EXPECT_EQ(std::memcmp(&rates, &fake.statusRates, sizeof rates), 0);
    }
}

// A callback that never comes: the procedure still returns 1 after about 5.2 s, its records zeroed
// (never the previous read's data). A refused read zeroes them too.
TEST_F(VexloServerTest, CallbackThatNeverComesLeavesTheRecordsZeroed) {
    fake.status.nStatus1 = 3;
    fake.statusRates.dRate[0] = 23.0;
    fake.vatRates.dRate[1] = 8.0;
    FPrnStatus status;
    FPrnVatRates rates;
    ASSERT_EQ(server->R_FPrnReadStatus(a, config, status, rates), 1);
    ASSERT_EQ(server->R_FPrnReadVAT(a, config, rates), 1);
    ASSERT_EQ(rates.dRate[1], 8.0);

    const FPrnStatus zeroStatus{};
    const FPrnVatRates zeroRates{};
    fake.callBack = false;
    for (const char* procedure : {"FPrnReadStatus", "EftReadStatus", "FPrnReadVAT"}) {
        std::memset(&status, 0x55, sizeof status);
        std::memset(&rates, 0x55, sizeof rates);
        const std::uint64_t start = clock.NowMs();
        const std::string p = procedure;
        const int r = p == "FPrnReadStatus"  ? server->R_FPrnReadStatus(a, config, status, rates)
                      : p == "EftReadStatus" ? server->R_EftReadStatus(a, config, status, rates)
                                             : server->R_FPrnReadVAT(a, config, rates);
        EXPECT_EQ(r, 1) << procedure;
        EXPECT_GE(clock.NowMs() - start, 5200u) << procedure;
        EXPECT_LT(clock.NowMs() - start, 10000u) << procedure;
        if (p != "FPrnReadVAT") {
            EXPECT_EQ(std::memcmp(&status, &zeroStatus, sizeof status), 0) << procedure;
        }
        EXPECT_EQ(std::memcmp(&rates, &zeroRates, sizeof rates), 0) << procedure;
    }
    fake.callBack = true;
    fake.result = 0;
    std::memset(&rates, 0x55, sizeof rates);
    EXPECT_EQ(server->R_FPrnReadVAT(a, config, rates), 0);
    EXPECT_EQ(std::memcmp(&rates, &zeroRates, sizeof rates), 0);
}

// The rates of a VAT read are those its own job delivered, not those of an earlier status read.
TEST_F(VexloServerTest, VatReadReturnsItsOwnJobsRates) {
    fake.statusRates.dRate[0] = 23.0;
    fake.vatRates.dRate[0] = 22.0;
    FPrnStatus status;
    FPrnVatRates rates;
    ASSERT_EQ(server->R_FPrnReadStatus(a, config, status, rates), 1);
    EXPECT_EQ(rates.dRate[0], 23.0);
    ASSERT_EQ(server->R_FPrnReadVAT(a, config, rates), 1);
    EXPECT_EQ(rates.dRate[0], 22.0);
}

// A status read whose caller gave up: its job, finished late, still delivers its callback while the
// next read waits for the mailbox. That next read's own job delivers nothing, so its records stay
// zeroed: the printer's late status never answers the terminal's read.
TEST_F(VexloServerTest, LateCallbackOfAnAbandonedReadNeverAnswersTheNextRead) {
    fake.status.nStatus1 = 3;
    fake.statusRates.dRate[0] = 23.0;
    fake.eftCallBack = false;
    fake.HoldNext();
    fake.stalled = true;
    FPrnStatus status;
    FPrnVatRates rates;
    EXPECT_EQ(server->R_FPrnReadStatus(a, config, status, rates), 0);

    fake.stalled = false;
    std::thread release([&] {
        clock.WaitForBlockedPoll();  // the terminal's read waits for the mailbox
        fake.Release();
    });
    std::memset(&status, 0x55, sizeof status);
    std::memset(&rates, 0x55, sizeof rates);
    EXPECT_EQ(server->R_EftReadStatus(b, config, status, rates), 1);
    release.join();
    EXPECT_THAT(fake.CallNames(), ElementsAre("FPrnReadStatus", "EftReadStatus"));
    const FPrnStatus zeroStatus{};
    const FPrnVatRates zeroRates{};
    EXPECT_EQ(std::memcmp(&status, &zeroStatus, sizeof status), 0);
    EXPECT_EQ(std::memcmp(&rates, &zeroRates, sizeof rates), 0);
}

// A status job of one library that outlives its read: its callback comes while a read of the other
// library waits for its own (which never comes). That read's records stay zeroed, never the other
// library's status; the late callback is dropped. Both ways round.
TEST_F(VexloServerTest, LateStatusOfOneLibraryNeverAnswersTheOthersRead) {
    const FPrnStatus zeroStatus{};
    const FPrnVatRates zeroRates{};
    for (const bool printerIsLate : {true, false}) {
        SCOPED_TRACE(printerIsLate ? "late printer status" : "late terminal status");
        fake.status.nStatus1 = 3;
        fake.statusRates.dRate[0] = 23.0;
        fake.keepStatusCallbacks = true;  // neither job answers in time
        FPrnStatus status;
        FPrnVatRates rates;
        std::uint64_t start = clock.NowMs();
        EXPECT_EQ(printerIsLate ? server->R_FPrnReadStatus(a, config, status, rates)
                                : server->R_EftReadStatus(a, config, status, rates),
                  1);
        EXPECT_GE(clock.NowMs() - start, 5200u);
        EXPECT_EQ(std::memcmp(&status, &zeroStatus, sizeof status), 0);
        // The late job still runs in its library; it answers while the other library's read waits.
        if (printerIsLate) fake.isDone = 0;
        else fake.eftIsDone = 0;
        fake.duringJob = [&](const std::string& name) {
            if (name != (printerIsLate ? "EftReadStatus" : "FPrnReadStatus")) return;
            FPrnStatus late = fake.status;
            FPrnVatRates lateRates = fake.statusRates;
            (printerIsLate ? fake.keptFPrnStatus : fake.keptEftStatus)(&late, &lateRates);
        };
        std::memset(&status, 0x55, sizeof status);
        std::memset(&rates, 0x55, sizeof rates);
        start = clock.NowMs();
        EXPECT_EQ(printerIsLate ? server->R_EftReadStatus(b, config, status, rates)
                                : server->R_FPrnReadStatus(b, config, status, rates),
                  1);
        EXPECT_GE(clock.NowMs() - start, 5200u);  // waited for its own callback, which never came
        EXPECT_EQ(std::memcmp(&status, &zeroStatus, sizeof status), 0);
        EXPECT_EQ(std::memcmp(&rates, &zeroRates, sizeof rates), 0);

        fake.duringJob = nullptr;
        fake.keepStatusCallbacks = false;
        fake.isDone = 1;
        fake.eftIsDone = 1;
    }
}

// ---- the end of the program

struct ShutdownCase {
    const char* name;
    const char* heldExport;   // never returns until the test lets it; "" for none
    bool jobExportRunning;    // the held export is a device call an RPC procedure gave up on
    int printerBusy, terminalBusy;  // FPrnIsDone and EftIsDone answer 0: a job runs in the library
    const char* stuck;        // what DeleteServices names
    std::uint64_t waitedMs;   // on the clock
    std::vector<std::string> calls;
};

class Shutdown : public VexloServerTest, public ::testing::WithParamInterface<ShutdownCase> {};

// The running jobs are broken, the deletions waited for at most 5 s more than the device call still
// running; an export that does not return by then is named, whichever it is.
TEST_P(Shutdown, BreaksTheJobsAndWaitsNoLongerThanItsBound) {
    const ShutdownCase& c = GetParam();
    // Time passes at once only while an export is held (or nothing runs): a stuck export is entered
    // before the wait for it runs out.
    clock.SetQuiet([this] { return fake.held.load() || server->DeviceThreadIdle(); });
    if (c.jobExportRunning) {
        fake.HoldNext(c.heldExport);
        EXPECT_EQ(server->R_FPrnOpenDrawer(a, config), 0);  // its caller gives up after 10.2 s
    } else if (*c.heldExport) {
        fake.HoldNext(c.heldExport);
    }
    fake.isDone = c.printerBusy ? 0 : 1;
    fake.eftIsDone = c.terminalBusy ? 0 : 1;
    fake.ClearCalls();
    const std::uint64_t start = clock.NowMs();
    EXPECT_EQ(server->DeleteServices(), c.stuck);
    EXPECT_EQ(clock.NowMs() - start, c.waitedMs);
    EXPECT_EQ(fake.CallNames(), c.calls);
    // No device call is taken any more, at once.
    EXPECT_EQ(server->R_FPrnOpenDrawer(a, config), 0);
    EXPECT_EQ(clock.NowMs() - start, c.waitedMs);
    fake.Release();  // lets the device thread end with the server
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Shutdown,
    ::testing::Values(
        ShutdownCase{"Idle", "", false, 0, 0, "", 0, {"FPrnDelete", "EftDelete"}},
        ShutdownCase{"JobsInBothLibraries", "", false, 1, 1, "", 0,
                     {"FPrnBreakJob", "EftBreakJob", "FPrnDelete", "EftDelete"}},
        ShutdownCase{"PrinterDeletionNeverReturns", "FPrnDelete", false, 0, 0, "FPrnDelete", 5000, {"FPrnDelete"}},
        ShutdownCase{"TerminalDeletionNeverReturns", "EftDelete", false, 0, 1, "EftDelete", 5000,
                     {"EftBreakJob", "FPrnDelete", "EftDelete"}},
        ShutdownCase{"JobExportNeverReturns", "FPrnOpenDrawer", true, 0, 0, "FPrnOpenDrawer", 15200,
                     {"FPrnBreakJob"}}),
    [](const ::testing::TestParamInfo<ShutdownCase>& param) { return std::string(param.param.name); });

// The program ends with status 0 and names the export, although the device thread never comes back.
TEST_F(VexloServerTest, ProgramEndsWhenADeletionNeverReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            clock.SetQuiet([this] { return fake.held.load(); });
            fake.HoldNext("EftDelete");
            dl::vexlo::DeleteServicesOrEnd(*server);
        },
        ::testing::ExitedWithCode(0), "vexlo: EftDelete did not return at shutdown; ending without it");
}

TEST_F(VexloServerTest, RemoteStopLogsItsCaller) {
    int stops = 0;
    server->SetStopServer([&] { ++stops; });
    EXPECT_THAT(LogOf([&] { server->R_StopServer(a); }),
                ElementsAre(W("Zdalne zatrzymanie serwera przez SKLEP\\kasa1")));
    EXPECT_EQ(stops, 1);
}

}  // namespace
