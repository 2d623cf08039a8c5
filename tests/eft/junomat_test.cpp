// The multi-application terminal's client on stubbed library functions: what Open, Initialize and a
// start pass to the library, how every result of a start maps onto the flow's step results, and how
// CheckProgress reads what the callbacks reported. The whole way through the real library against
// the simulated terminal is in the host tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cp1250_literal.h"
#include "eft/junomat-client/jnm_service.h"
#include "platform/code_page.h"
#include "platform/ui.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;

namespace {

// Copies a string_view (here a _w1250 literal) into a std::string so it compares with record
// texts.
std::string W(std::string_view s) { return std::string(s); }

// What the stubs were called with, and what they answer.
struct Calls {
    std::vector<std::string> names;
    std::u16string folder, connection, terminalId;
    std::uint32_t amount = 0, cashBack = 0, flags = 0;
    int operatorCode = 0;
    bool titleGiven = false;
    // accept starts at -1 so a test can tell a real 0 (No) from a decision that was never sent.
    std::int32_t dialogId = 0, accept = -1;
    int initResult = 0, syncResult = 0, sellResult = 0, eodResult = 0;
    // Reported from inside the sale, as a terminal that answers at once would.
    std::vector<int> phasesDuringSale;
    int statusDuringSale = -1;
    PayAppResult recordDuringSale{};
};
// The stubs are plain function pointers with no context, so they reach the fixture's Calls through
// this pointer. SetUp sets it and TearDown clears it.
Calls* g_calls = nullptr;

std::int32_t DL_STDCALL StubClose() {
    g_calls->names.push_back("Close");
    return 0;
}
std::int32_t DL_STDCALL StubInitialization(const JunomatWChar* folder, const JunomatWChar* connection,
                                           const JunomatWChar* terminalId, JunomatPhaseFn, std::int32_t timeout,
                                           std::int32_t log, std::int32_t days) {
    // Timeout, log and days go into the recorded name ("Initialization 30 1 7"), so one string
    // comparison checks all three.
    g_calls->names.push_back("Initialization " + std::to_string(timeout) + " " + std::to_string(log) + " " +
                             std::to_string(days));
    g_calls->folder = folder;
    g_calls->connection = connection;
    g_calls->terminalId = terminalId;
    return g_calls->initResult;
}
std::int32_t DL_STDCALL StubSynchronize() {
    g_calls->names.push_back("Synchronize");
    return g_calls->syncResult;
}
// Feeds each listed phase to the static OnPhase, then the status and record to the result callback
// when a status (≥ 0) is set, all before the sell call returns.
void ReportDuringSale(JunomatResultFn callback) {
    for (const int phase : g_calls->phasesDuringSale) CJunomat_EFT::OnPhase(1, phase, u"");
    if (g_calls->statusDuringSale >= 0) callback(g_calls->statusDuringSale, &g_calls->recordDuringSale);
}
std::int32_t DL_STDCALL StubSell(JunomatResultFn callback, std::uint32_t amount, std::uint32_t cashBack,
                                 const JunomatWChar* title, std::uint32_t flags, std::int32_t operatorCode) {
    g_calls->names.push_back("PayAppSell");
    g_calls->amount = amount;
    g_calls->cashBack = cashBack;
    g_calls->titleGiven = title != nullptr;
    g_calls->flags = flags;
    g_calls->operatorCode = operatorCode;
    // Reports are given only when the sale is accepted. A failing sellResult returns with nothing
    // reported.
    if (g_calls->sellResult == 0) ReportDuringSale(callback);
    return g_calls->sellResult;
}
// The refund has no cash-back parameter, so calls.cashBack keeps the 0 the start test resets it
// to.
std::int32_t DL_STDCALL StubRefund(JunomatResultFn callback, std::uint32_t amount, std::uint32_t flags,
                                   std::int32_t operatorCode) {
    g_calls->names.push_back("PayAppRefund");
    g_calls->amount = amount;
    g_calls->flags = flags;
    g_calls->operatorCode = operatorCode;
    if (g_calls->sellResult == 0) ReportDuringSale(callback);
    return g_calls->sellResult;
}
// Version and connection test answer 0 and record nothing, so they never appear in calls.names.
std::int32_t DL_STDCALL StubVersion(std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*) { return 0; }
std::int32_t DL_STDCALL StubConnectionTest(std::int32_t, JunomatWChar*) { return 0; }
// Records the dialog id and the decision so the currency-offer test can check what the client
// answered.
std::int32_t DL_STDCALL StubDcc(std::int32_t id, std::int32_t accept) {
    g_calls->names.push_back("PayAppDccDecision");
    g_calls->dialogId = id;
    g_calls->accept = accept;
    return 0;
}
// The operator code goes into the recorded name, so the report test checks that -1 is passed.
std::int32_t DL_STDCALL StubEod(JunomatResultFn, std::int32_t operatorCode) {
    g_calls->names.push_back("PayAppEodReportRequest " + std::to_string(operatorCode));
    return g_calls->eodResult;
}

class JunomatClient : public testing::Test {
protected:
    // Every library entry point is replaced by a stub, and m_bBound is set so the client uses
    // them. The serial line is attached so Break can be triggered. Message boxes are intercepted:
    // each one is recorded and answered with `answer`.
    void SetUp() override {
        g_calls = &calls;
        CJunomat_EFT::EntryPoints& e = protocol.m_Entries;
        e.close = StubClose;
        e.initialization = StubInitialization;
        e.synchronize = StubSynchronize;
        e.payAppSell = StubSell;
        e.payAppRefund = StubRefund;
        e.getVersion = StubVersion;
        e.connectionTest = StubConnectionTest;
        e.dccDecision = StubDcc;
        e.eodReportRequest = StubEod;
        protocol.m_bBound = true;
        protocol.m_pSerial = &serial;
        previousBox = dl::platform::SetMessageBoxHandler([this](const dl::platform::MessageBoxRequest& r) {
            boxes.push_back(r);
            return answer;
        });
        // A session as every job opens one: the shared record starts empty.
        ASSERT_EQ(protocol.Initialize("interface=RS port=COM1  baud=9600 parity=N data=8 stop=1"), 1);
        calls.names.clear();
    }
    void TearDown() override {
        // Restores the handler that was active before, so later tests get the previous message-box
        // behaviour back.
        dl::platform::SetMessageBoxHandler(previousBox);
        g_calls = nullptr;
    }
    // Starts from an all-zero record and sets only the amounts a start reads.
    EftTransactionState Record(double amount, double cashBack = 0) {
        EftTransactionState record{};
        record.dAmount = amount;
        record.dCashBack = cashBack;
        return record;
    }

    ScopedTestClock clock;
    COstrel serial;
    Calls calls;
    CJunomat_EFT protocol;
    std::vector<dl::platform::MessageBoxRequest> boxes;
    // Defaults to No, so a box that appears unexpectedly declines.
    int answer = dl::platform::kAnswerNo;
    dl::platform::MessageBoxHandler previousBox;
};

// Only whether a TCP address is set matters to the text: a non-zero one gives the fixed ETH ports,
// and 0 gives an empty text. A serial port n gives "COMn" with two spaces after it (COM12 for 12).
// Port 0 or a negative port gives an empty text. On TCP, config.nPort holds the packed address.
TEST_F(JunomatClient, ConnectionTextsByTheConfiguration) {
    struct Case {
        int connection, address, port;
        const char* text;
    };
    const std::vector<Case> cases = {
        {FPRN_CONNECTION_TCP, (192 << 24) | (168 << 16) | (1 << 8) | 20, 4,
         "interface=ETH comm_port=5010 broadcast_port=5000"},
        {FPRN_CONNECTION_TCP, 0, 4, ""},
        {0, 0, 4, "interface=RS port=COM4  baud=9600 parity=N data=8 stop=1"},
        {0, 0, 12, "interface=RS port=COM12  baud=9600 parity=N data=8 stop=1"},
        {0, 0, 0, ""},
        {0, 0, -3, ""},
    };
    for (const Case& c : cases) {
        FPrnConfig config{};
        config.nConnection = c.connection;
        config.nPort = c.address;
        EXPECT_EQ(CJNM_Service::ConnectionText(c.port, config), c.text) << c.connection << " " << c.port;
    }
}

TEST_F(JunomatClient, InitializePassesTheTextsAndBindsTheTerminalOffTheSerialLine) {
    // Twenty digits are given and fifteen reach the library, so the id is cut to its first fifteen
    // characters.
    protocol.m_strTerminalId = "12345678901234567890";
    // The UTF-8 folder, longer than 255 bytes, must arrive whole as UTF-16, Polish letters
    // included.
    protocol.m_strFolder = "/tmp/sklep-\xc5\x82\xc3\xb3\xc5\xbc" + std::string(300, 'k');  // UTF-8, longer than 255
    ASSERT_EQ(protocol.Initialize("interface=ETH comm_port=5010 broadcast_port=5000"), 1);
    EXPECT_EQ(calls.names, (std::vector<std::string>{"Initialization 30 1 7", "Synchronize"}));
    EXPECT_EQ(calls.terminalId, u"123456789012345");
    EXPECT_EQ(calls.folder, u"/tmp/sklep-łóż" + std::u16string(300, u'k'));
    EXPECT_EQ(calls.connection, u"interface=ETH comm_port=5010 broadcast_port=5000");

    calls.names.clear();
    // An RS text binds without Synchronize, so only Initialization is recorded.
    ASSERT_EQ(protocol.Initialize("interface=RS port=COM4  baud=9600 parity=N data=8 stop=1"), 1);
    EXPECT_EQ(calls.names, (std::vector<std::string>{"Initialization 30 1 7"}));

    // A failed binding ends the session it opened; a failed session is not ended.
    calls.names.clear();
    // A Synchronize failure returns 0 with its code in m_nError and closes the session
    // Initialization opened. An Initialization failure (4) makes no further call.
    calls.syncResult = 3;
    EXPECT_EQ(protocol.Initialize("interface=ETH comm_port=5010 broadcast_port=5000"), 0);
    EXPECT_EQ(protocol.m_nError, 3);
    EXPECT_EQ(calls.names, (std::vector<std::string>{"Initialization 30 1 7", "Synchronize", "Close"}));
    calls.names.clear();
    calls.initResult = 4;
    EXPECT_EQ(protocol.Initialize("interface=ETH comm_port=5010 broadcast_port=5000"), 0);
    EXPECT_EQ(protocol.m_nError, 4);
    EXPECT_EQ(calls.names, (std::vector<std::string>{"Initialization 30 1 7"}));
}

TEST_F(JunomatClient, StartPassesGroszAndMapsEveryLibraryResult) {
    struct Case {
        const char* name;
        double amount, cashBack;
        int sellResult;
        const char* call;  // nullptr: the library is not called
        std::uint32_t grosz, cashBackGrosz;
        int started, stepResult, error;
        std::string message;
    };
    // Library results map to step results as follows: 1 → 999998, 2 and 8 → 999999, 3 → 999997, 4
    // → 101, 10 → 999996. m_nError keeps the library's own code.
    const std::string timeout = W("Nastąpił timeout wywołania"_w1250);
    const std::string parameters = W("Nieprawidłowe parametry przekazane do funkcji"_w1250);
    // 42949672.96 is 4294967296 grosz, one past the 32-bit maximum, so it is refused before any
    // call, as if the library had said 4. 42949672.95 (4294967295 grosz) still goes through. A
    // refund passes its absolute value, 1000 for -10.00.
    const std::vector<Case> cases = {
        {"sale", 19.99, 0, 0, "PayAppSell", 1999, 0, 1, 999999, 0,
         W("Błąd – problem z wykonaniem operacji wewnętrznej"_w1250)},
        {"cash-back", 10.00, 20.00, 0, "PayAppSell", 1000, 2000, 1, 999999, 0, ""},
        {"refund", -10.00, 0, 0, "PayAppRefund", 1000, 0, 1, 999999, 0, ""},
        {"not acknowledged", 1, 0, 1, "PayAppSell", 100, 0, 0, 999998, 1, timeout},
        {"invalid data", 1, 0, 2, "PayAppSell", 100, 0, 0, 999999, 2,
         W("Nieprawidłowe dane odesłane przez terminal POS"_w1250)},
        {"held by another host", 1, 0, 3, "PayAppSell", 100, 0, 0, 999997, 3,
         W("Terminal wywłaszczony przez innego hosta"_w1250)},
        {"invalid argument", 1, 0, 4, "PayAppSell", 100, 0, 0, 101, 4, parameters},
        {"system error", 1, 0, 8, "PayAppSell", 100, 0, 0, 999999, 8, W("Błąd dostępu do zasobów systemowych"_w1250)},
        {"not initialised", 1, 0, 10, "PayAppSell", 100, 0, 0, 999996, 10, "Biblioteka niezainicjowana"},
        {"amount past 32 bits", 42949672.96, 0, 0, nullptr, 0, 0, 0, 101, 4, parameters},
        {"cash-back past 32 bits", 1, 42949672.96, 0, nullptr, 0, 0, 0, 101, 4, parameters},
        {"refund past 32 bits", -42949672.96, 0, 0, nullptr, 0, 0, 0, 101, 4, parameters},
        {"largest amount", 42949672.95, 0, 0, "PayAppSell", 4294967295u, 0, 1, 999999, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.names.clear();
        // Resets the amounts so a case that makes no call, or a refund, cannot pass on values left
        // by an earlier case.
        calls.amount = calls.cashBack = 0;
        calls.sellResult = c.sellResult;
        EftTransactionState record = Record(c.amount, c.cashBack);
        const std::uint64_t before = clock.PausedMs();
        EXPECT_EQ(protocol.StartTransaction(record), c.started);
        EXPECT_EQ(record.nStepResult, c.stepResult);
        EXPECT_EQ(protocol.m_nError, c.error);
        // An empty message skips the text check. Only rows whose text matters fill one in.
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(record.szMessage), c.message);
        }
        if (!c.call) {
            EXPECT_TRUE(calls.names.empty());
            continue;
        }
        ASSERT_EQ(calls.names, std::vector<std::string>{c.call});
        EXPECT_EQ(calls.amount, c.grosz);
        EXPECT_EQ(calls.cashBack, c.cashBackGrosz);
        // Every start passes flags 0x8002, operator -1 and no title, whatever the amount or the
        // kind.
        EXPECT_EQ(calls.flags, 0x8002u);
        EXPECT_EQ(calls.operatorCode, -1);
        EXPECT_FALSE(calls.titleGiven);
        if (c.started == 1) {
            // Nothing reported yet: state 0 and a second's pause before the flow asks again.
            EXPECT_EQ(record.nState, 0);
            EXPECT_EQ(clock.PausedMs() - before, 1000u);
        }
    }
}

// What CheckProgress makes of the callbacks' reports, from the start's first look on.
TEST_F(JunomatClient, ProgressFromPhasesAndResults) {
    // Each case re-initialises to empty the shared record, then starts a 12.34 sale whose stub
    // reports the case's phases and status at once. The state read is the one the start's own look
    // produces.
    struct Case {
        std::vector<int> phases;
        int status;  // -1: none
        int state, errorNumber;
        std::string message;
    };
    // Phases 3 and 20 both give state 20, and 20 uses the text for an unknown phase. Status 0
    // gives 140 whatever phases came before, and gives it even with none. Statuses 33, 67 and 128
    // fail with state 170 and that number as the error. 26 fails with error 0 and the
    // unknown-status text.
    const std::vector<Case> cases = {
        {{0}, -1, 0, 0, W("Analiza pakietu, wybór aplikacji do uruchomienia"_w1250)},
        {{1}, -1, 20, 0, W("Uruchomienie aplikacji płatniczej i oczekiwanie na odczyt karty"_w1250)},
        {{2}, -1, 90, 0, W("Weryfikacja autentyczności użytkownika"_w1250)},
        {{3}, -1, 20, 0, "Drukowanie odcinka"},
        {{4}, -1, 110, 0, W("Głosowa autoryzacja transakcji"_w1250)},
        {{5}, -1, 130, 0, W("Oczekiwanie na usunięcie karty procesorowej z czytnika"_w1250)},
        {{9}, -1, 160, 0, W("Ostateczne zakończenie przetwarzania transakcji"_w1250)},
        {{11}, -1, 100, 0, W("Łączenie z hostem i autoryzacja transakcji."_w1250)},
        {{19}, -1, 101, 0, W("Kolejne łączenie z hostem i autoryzacja transakcji."_w1250)},
        {{20}, -1, 20, 0, W("Nieokreślona faza transakcji"_w1250)},
        {{0, 2, 4}, 0, 140, 0, "Autoryzowany"},
        {{}, 0, 140, 0, "Autoryzowany"},  // a result without phases acts
        {{}, 1, 20, 0, W("Transakcja przyjęta - oczekiwanie na potwierdzenie"_w1250)},
        {{}, 3, 40, 0, W("Transakcja w trakcie - pobieranie danych raportu"_w1250)},
        {{0}, 16, 150, 0, "Transakcja odrzucona przez hosta"},
        {{0}, 25, 150, 0, W("Transakcja odrzucona - karta nieważna (przeterminowana)"_w1250)},
        {{0}, 33, 170, 33, W("Błąd autoryzacji kodu PIN"_w1250)},
        {{0}, 67, 170, 67, W("Nieobsługiwana funkcja"_w1250)},
        {{0}, 128, 170, 128, W("Transakcja odrzucona - nierozpoznany kod błędu"_w1250)},
        {{0}, 26, 170, 0, W("Status transakcji nieokreślony"_w1250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " after " << c.phases.size() << " phases");
        ASSERT_EQ(protocol.Initialize("interface=RS port=COM1  baud=9600 parity=N data=8 stop=1"), 1);
        calls.phasesDuringSale = c.phases;
        calls.statusDuringSale = c.status;
        calls.recordDuringSale = PayAppResult{};
        // 1234 and 500 grosz must come back as 14-character right-aligned texts, "12.34" and
        // "5.00".
        calls.recordDuringSale.amount = 1234;
        calls.recordDuringSale.cashBackAmount = 500;
        // Ten bytes are five UTF-16 units, "A1łB" plus its terminator. The ł must come out as its
        // single CP1250 byte.
        std::memcpy(calls.recordDuringSale.authorisationCode, u"A1\u0142B", 10);
        EftTransactionState record = Record(12.34);
        ASSERT_EQ(protocol.StartTransaction(record), 1);
        EXPECT_EQ(record.nState, c.state);
        EXPECT_EQ(record.nErrorNumber, c.errorNumber);
        EXPECT_EQ(std::string(record.szMessage), c.message);
        // 140 is not final: the next look moves it to 160. A decline at 150 moves to 170 the same
        // way.
        if (c.state == 140) {
            EXPECT_EQ(protocol.m_strAuthorisation,
                      "A1\xb3"
                      "B");
            EXPECT_EQ(protocol.m_strFirstAmount, "         12.34");
            EXPECT_EQ(protocol.m_strSecondAmount, "          5.00");
            // The next look completes it.
            ASSERT_EQ(protocol.CheckProgress(record), 1);
            EXPECT_EQ(record.nState, 160);
        }
        if (c.state == 150) {
            ASSERT_EQ(protocol.CheckProgress(record), 1);
            EXPECT_EQ(record.nState, 170);
        }
    }
}

// A start with no phase reported yet makes the first CheckProgress fail with 0, state 170 and
// error 37. Once a phase arrives the look succeeds. A break on the serial line then ends the wait
// with state 170, error 64 and the user-break text, while still returning 1.
TEST_F(JunomatClient, NoPhaseYetFailsAndABreakEndsTheWait) {
    EftTransactionState record = Record(1);
    ASSERT_EQ(protocol.StartTransaction(record), 1);
    EXPECT_EQ(protocol.CheckProgress(record), 0);
    EXPECT_EQ(record.nState, 170);
    EXPECT_EQ(record.nErrorNumber, 37);

    CJunomat_EFT::OnPhase(1, 1, u"");
    EXPECT_EQ(protocol.CheckProgress(record), 1);
    EXPECT_EQ(record.nState, 20);
    serial.Break();
    EXPECT_EQ(protocol.CheckProgress(record), 1);
    EXPECT_EQ(record.nState, 170);
    EXPECT_EQ(record.nErrorNumber, 64);
    EXPECT_EQ(std::string(record.szMessage), "Operacja przerwana przez u\xbfytkownika");
}

TEST_F(JunomatClient, CurrencyOfferIsAskedOncePerOfferWithItsTexts) {
    PayAppResult offer{};
    offer.currencyConversionOffered = 1;
    // Eight bytes fill four UTF-16 units with no terminator, and the question must still show all
    // four characters and stop there.
    std::memcpy(offer.currency, u"EUR\u0142", 8);  // a full field: no NUL inside it
    const std::uint8_t id[4] = {0x0A, 0x0B, 0x0C, 0x0D};
    // The four id bytes go back to the library as an int32 in the same memory order, which is why
    // the expected id is built with memcpy too.
    std::memcpy(offer.dialogId, id, 4);
    calls.statusDuringSale = JUNOMAT_STATUS_DIALOG;
    calls.recordDuringSale = offer;
    answer = dl::platform::kAnswerYes;
    EftTransactionState record = Record(1);
    ASSERT_EQ(protocol.StartTransaction(record), 1);
    // A dialog status leaves the flow at state 40 and asks one Yes/No question with a question
    // icon and No as the default. The Yes answer is passed on as accept 1.
    EXPECT_EQ(record.nState, 40);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              W("Oczekiwanie na decyzję sprzedawcy (operatora terminala).\nCzy płatność za transakcję ma "
                "zostać wykonana w walucie (EURł) ?"_w1250));
    EXPECT_EQ(boxes[0].buttons, dl::platform::kButtonsYesNo);
    EXPECT_EQ(boxes[0].icon, dl::platform::kIconQuestion);
    EXPECT_EQ(boxes[0].defaultAnswer, dl::platform::kAnswerNo);
    std::int32_t expectedId = 0;
    std::memcpy(&expectedId, id, 4);
    EXPECT_EQ(calls.dialogId, expectedId);
    EXPECT_EQ(calls.accept, 1);
    // Asked once: the next look finds the same report and asks nothing.
    ASSERT_EQ(protocol.CheckProgress(record), 1);
    EXPECT_EQ(boxes.size(), 1u);
    // A new offer is asked about again; No answers 0.
    answer = dl::platform::kAnswerNo;
    // A fresh OnResult counts as a new offer even with the same contents, so the next look asks
    // again, and No is passed on as 0.
    CJunomat_EFT::OnResult(JUNOMAT_STATUS_DIALOG, &offer);
    ASSERT_EQ(protocol.CheckProgress(record), 1);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(calls.accept, 0);
}

TEST_F(JunomatClient, ReportWaitsTenRoundsUnlessBrokenOff) {
    struct Case {
        const char* name;
        int eodResult;
        bool broken;
        int result, error;
        std::uint64_t seconds;  // whole seconds paused
    };
    // A delivered request pauses 10 whole seconds and succeeds. A refusal (4) returns 0 with error
    // 4 at once. A break set before the call ends the wait at once with success. In every case the
    // request goes out once with operator -1.
    const std::vector<Case> cases = {
        {"delivered", 0, false, 1, 0, 10},
        {"refused", 4, false, 0, 4, 0},
        {"broken off", 0, true, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.names.clear();
        calls.eodResult = c.eodResult;
        // The break case comes last, because the break is never cleared within this loop.
        if (c.broken) serial.Break();
        const std::uint64_t before = clock.PausedMs();
        EXPECT_EQ(protocol.RunReport(), c.result);
        EXPECT_EQ(protocol.m_nError, c.error);
        EXPECT_EQ((clock.PausedMs() - before) / 1000, c.seconds);
        EXPECT_EQ(calls.names, std::vector<std::string>{"PayAppEodReportRequest -1"});
    }
}

// Codes missing from both tables fall back to general texts: errors 0 and 5 to an unspecified
// error, status 4 to an unknown status, and 129 to a general decline.
TEST_F(JunomatClient, ErrorAndStatusTextsOfCodesNoTableKnows) {
    EXPECT_EQ(protocol.ErrorText(0), W("Nieokreślony błąd"_w1250));
    EXPECT_EQ(protocol.ErrorText(5), W("Nieokreślony błąd"_w1250));
    EXPECT_EQ(CJunomat_EFT::JunomatStatusText(4), W("Status transakcji nieokreślony"_w1250));
    EXPECT_EQ(CJunomat_EFT::JunomatStatusText(129), W("Transakcja odrzucona - błąd ogólny"_w1250));
}

}  // namespace
