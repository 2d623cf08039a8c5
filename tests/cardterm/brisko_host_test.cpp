// libbrisko driven through its exports as a host drives it, with the fake terminal program as the
// outside program's adapter. Each test loads the library afresh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/cardterm/brisko_library.h"
#include "tests/cardterm/fake_terminal_program.h"
#include "tests/cardterm/terminal_address_cases.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Fake = FakeTerminalProgram;

// The message written for a refusal code that has no text of its own; the start cases below use it
// for 5, 42, -7 and INT_MAX.
const std::string kUnspecified =
    "Nieokre\x9Clony b\xB3\xB9"
    "d";

// The calls of a start up to the terminal's method, for objects #1 terminal and #2 authorization.
std::vector<std::string> StartCalls(const std::string& grosz) {
    // Start writes five authorization properties in this order and then calls the terminal's
    // method 1 with the authorization object. Between uses only the amount in property 207 varies.
    return {"#2.put 201 \"01\"",
            "#2.put 202 \"AA\"",
            "#2.put 203 \"P/0001\"",
            "#2.put 206 \"P\"",
            "#2.put 207 \"" + grosz + "\"",
            "#1.call 1 (#2)"};
}

// Each test gets a reset fake and its own loaded library. Destroying the library with the fixture
// unloads it, and unloading releases whatever objects are left.
class PosTerminalHost : public ::testing::Test {
protected:
    void SetUp() override {
        Fake::Reset();
        ASSERT_TRUE(brisko.Loaded());
    }
    // Init with the three objects #1 terminal, #2 authorization, #3 fiscal printer; log cleared.
    void Init() {
        // Init must succeed for the object numbers #1 to #3 to hold. Clearing the log leaves only
        // the test's own calls in it.
        ASSERT_EQ(brisko.PosTerminal_Init(), 1);
        Fake::ClearLog();
    }

    Brisko brisko;
};

// ---- Elavon half ----

TEST(ElavonHost, TerminalAddressTable) {
    // Only the addresses the table gives parts for are accepted. Every other text, null included,
    // gets ELAVON_BAD_REQUEST.
    Brisko brisko;
    for (const TerminalAddressCase& c : kTerminalAddressCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(brisko.ElavonSetTerminalIPAddress(c.text), c.parts ? ELAVON_OK : ELAVON_BAD_REQUEST);
    }
}

TEST(ElavonHost, TlsSwitchTable) {
    Brisko brisko;
    // Pairs of argument and result: 0, 1, 256 and 257 give 0, while 2, 255 and -1 give 3.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {257, 0}, {256, 0}, {2, 3}, {-1, 3}, {255, 3}};
    for (const auto& [enable, result] : cases) {
        SCOPED_TRACE(enable);
        EXPECT_EQ(brisko.ElavonSetSSLEnablement(enable), result);
    }
}

TEST(ElavonHost, TerminalEventsAnswerAtOnceThatNoServerRuns) {
    Brisko brisko;
    // The output is preset to 7 to show that the call writes 0 rather than leaving it alone.
    int event = 7;
    EXPECT_EQ(brisko.ElavonWaitTerminalEvent(&event), ELAVON_EVENT_SERVER_DOWN);
    EXPECT_EQ(event, 0);
    int listening = 7;
    EXPECT_EQ(brisko.ElavonGetTerminalEventServerState(&listening), 0);
    EXPECT_EQ(listening, 0);
    // A null output is refused with ELAVON_BAD_REQUEST instead of being written.
    EXPECT_EQ(brisko.ElavonWaitTerminalEvent(nullptr), ELAVON_BAD_REQUEST);
    EXPECT_EQ(brisko.ElavonGetTerminalEventServerState(nullptr), ELAVON_BAD_REQUEST);
}

// Without an address, or with nobody listening on the PED's ports, every exchange ends with no
// connection, after clearing its result as it always does first.
TEST(ElavonHost, ExchangesWithoutPedEndWithNoConnection) {
    Brisko brisko;
    // The buffer is 16 bytes longer than the largest result (159970) and filled with 0xAB, so
    // clearedUpTo can tell where zeroing stopped.
    std::vector<unsigned char> result(159970 + 16, 0xAB);
    // True only when exactly the first size bytes are zero and every later byte still holds 0xAB,
    // that is, nothing past the result was touched.
    const auto clearedUpTo = [&](std::size_t size) {
        for (std::size_t i = 0; i < result.size(); ++i)
            if (result[i] != (i < size ? 0 : 0xAB)) return false;
        return true;
    };
    // The request is zeroed first, so the fields copied below without a terminator still end in
    // zero bytes.
    ElavonTransactionRequest request{};
    std::memcpy(request.szRequestId, "00", 2);
    std::memcpy(request.szAmount1, "000000001000", 12);
    std::memcpy(request.szLabel1, "Kwota", 5);
    std::memcpy(request.szTransactionType, "0", 1);
    // Run once with no address set, then with a loopback address where nothing listens on the
    // PED's ports.
    for (const char* address : {static_cast<const char*>(nullptr), "127.0.0.40"}) {
        SCOPED_TRACE(address ? address : "no address");
        if (address) {
            ASSERT_EQ(brisko.ElavonSetTerminalIPAddress(address), 0);
        }
        std::fill(result.begin(), result.end(), 0xAB);
        EXPECT_EQ(brisko.ElavonDoTransaction(reinterpret_cast<const char*>(&request), result.data()),
                  ELAVON_NO_CONNECTION);
        // Each exchange clears its own result size even when no connection is made: 10005 bytes
        // for a transaction, 10144 for the last transaction's data, and 159970 for a settlement.
        EXPECT_TRUE(clearedUpTo(10005));
        std::fill(result.begin(), result.end(), 0xAB);
        EXPECT_EQ(brisko.ElavonGetLastTransactionData(result.data()), ELAVON_NO_CONNECTION);
        EXPECT_TRUE(clearedUpTo(10144));
        std::fill(result.begin(), result.end(), 0xAB);
        EXPECT_EQ(brisko.ElavonDoSettlement("07", result.data()), ELAVON_NO_CONNECTION);
        EXPECT_TRUE(clearedUpTo(159970));
        // Preset to 9 to show that the state is set to 0 on failure.
        unsigned char state = 9;
        EXPECT_EQ(brisko.ElavonGetPEDState(&state), ELAVON_NO_CONNECTION);
        EXPECT_EQ(state, 0);
    }
    // Null requests or result buffers are refused with ELAVON_BAD_REQUEST, now with an address
    // set.
    const char* request0 = reinterpret_cast<const char*>(&request);
    EXPECT_EQ(brisko.ElavonDoTransaction(nullptr, result.data()), ELAVON_BAD_REQUEST);
    EXPECT_EQ(brisko.ElavonDoTransaction(request0, nullptr), ELAVON_BAD_REQUEST);
    EXPECT_EQ(brisko.ElavonGetLastTransactionData(nullptr), ELAVON_BAD_REQUEST);
    EXPECT_EQ(brisko.ElavonDoSettlement(nullptr, result.data()), ELAVON_BAD_REQUEST);
    EXPECT_EQ(brisko.ElavonDoSettlement("07", nullptr), ELAVON_BAD_REQUEST);
    EXPECT_EQ(brisko.ElavonGetPEDState(nullptr), ELAVON_BAD_REQUEST);
}

// ---- PosTerminal_ half: objects ----

TEST_F(PosTerminalHost, ObjectsOverTwoInitCloseCyclesAndUnload) {
    // The terminal and authorization objects are made by each Init and released by each Close. The
    // fiscal printer is made only once (#3), survives both closes and goes only at unload.
    EXPECT_EQ(brisko.PosTerminal_Init(), 1);
    EXPECT_EQ(brisko.PosTerminal_Close(), 1);
    EXPECT_EQ(brisko.PosTerminal_Init(), 1);
    EXPECT_EQ(Fake::LiveObjects(), 3);
    EXPECT_EQ(brisko.PosTerminal_Close(), 1);
    EXPECT_EQ(brisko.PosTerminal_Close(), 1);  // nothing left to release
    EXPECT_EQ(Fake::LiveObjects(), 1);         // the fiscal printer stays until unload
    brisko.Unload();
    EXPECT_EQ(Fake::LiveObjects(), 0);
    // Each Close releases the authorization before the terminal.
    EXPECT_THAT(Fake::Log(),
                ElementsAre(std::string("create ") + kTerminal + " #1", std::string("create ") + kAuthorization + " #2",
                            std::string("create ") + kFiscalPrinter + " #3", "#2 destroyed", "#1 destroyed",
                            std::string("create ") + kTerminal + " #4", std::string("create ") + kAuthorization + " #5",
                            "#5 destroyed", "#4 destroyed", "#3 destroyed"));
}

// Init creates the terminal, then the authorization, then the fiscal printer, and stops at the
// first refusal with 0. The objects already made stay alive until Close.
TEST(PosTerminalRefused, FailedCreationsLeaveWhatWasCreatedToClose) {
    struct Case {
        const char* refused;
        std::vector<std::string> initLog;
        int liveAfterInit;
    };
    const Case cases[] = {
        {kTerminal, {std::string("create ") + kTerminal + " refused"}, 0},
        {kAuthorization,
         {std::string("create ") + kTerminal + " #1", std::string("create ") + kAuthorization + " refused"},
         1},
        {kFiscalPrinter,
         {std::string("create ") + kTerminal + " #1", std::string("create ") + kAuthorization + " #2",
          std::string("create ") + kFiscalPrinter + " refused"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        // A fresh library for each case, since the fiscal printer is kept across Close until
        // unload.
        Brisko fresh;
        Fake::Reset();
        Fake::RefuseCreation(c.refused);
        EXPECT_EQ(fresh.PosTerminal_Init(), 0);
        EXPECT_THAT(Fake::Log(), ElementsAreArray(c.initLog));
        EXPECT_EQ(Fake::LiveObjects(), c.liveAfterInit);
        EXPECT_EQ(fresh.PosTerminal_Close(), 1);  // what was created goes
        EXPECT_EQ(Fake::LiveObjects(), 0);
        // Once the program creates everything, the fiscal printer is created too (it never was).
        Fake::Reset();
        EXPECT_EQ(fresh.PosTerminal_Init(), 1);
        EXPECT_EQ(Fake::LiveObjects(), 3);
        EXPECT_EQ(fresh.PosTerminal_Close(), 1);
        // Unloading is what releases the fiscal printer, so the count reaches 0 only after it.
        fresh.Unload();
        EXPECT_EQ(Fake::LiveObjects(), 0);
    }
}

// A second Init without Close releases the earlier terminal and authorization before making new
// ones. The fiscal printer #3 is kept, so three objects stay alive.
TEST_F(PosTerminalHost, SecondInitWithoutCloseReleasesTheEarlierObjectsAndUnloadTheRest) {
    Init();
    EXPECT_EQ(brisko.PosTerminal_Init(), 1);
    EXPECT_EQ(Fake::LiveObjects(), 3);
    EXPECT_THAT(Fake::Log(), ElementsAre("#2 destroyed", "#1 destroyed", std::string("create ") + kTerminal + " #4",
                                         std::string("create ") + kAuthorization + " #5"));
    brisko.Unload();  // never closed: unloading lets go of everything
    EXPECT_EQ(Fake::LiveObjects(), 0);
}

// Without objects, StartTransaction, GetStatus, YieldPrinter and Minimize return 0, while Close
// still returns 1. No call reaches the provider.
TEST_F(PosTerminalHost, CallsWithoutObjectsOrRecordsFailSafely) {
    for (int round = 0; round < 2; ++round) {  // before Init, then after Close
        SCOPED_TRACE(round);
        PosTerminalTransaction t = PatternedRecord(1.0);
        // The expected record is a copy with only the step result and message changed, so
        // SameBytes proves that nothing else in the record is written.
        PosTerminalTransaction expected = t;
        expected.nStepResult = EFT_STEP_COMMUNICATION_ERROR;
        WriteMessage(expected, kCommunicationError);
        EXPECT_EQ(brisko.PosTerminal_StartTransaction(&t), 0);
        EXPECT_TRUE(SameBytes(t, expected));
        t = PatternedRecord(1.0);
        EXPECT_EQ(brisko.PosTerminal_GetStatus(&t), 0);
        EXPECT_TRUE(SameBytes(t, expected));
        EXPECT_EQ(brisko.PosTerminal_YieldPrinter(), 0);
        EXPECT_EQ(brisko.PosTerminal_Minimize(), 0);
        EXPECT_EQ(brisko.PosTerminal_Close(), 1);
        EXPECT_THAT(Fake::Log(), ::testing::IsEmpty());
        // Round 0 ends with a full Init and Close, so round 1 checks the state left after Close.
        if (round == 0) {
            ASSERT_EQ(brisko.PosTerminal_Init(), 1);
            ASSERT_EQ(brisko.PosTerminal_Close(), 1);
            Fake::ClearLog();
        }
    }
    Init();
    // A null record after Init returns 0 and makes no call.
    EXPECT_EQ(brisko.PosTerminal_StartTransaction(nullptr), 0);
    EXPECT_EQ(brisko.PosTerminal_GetStatus(nullptr), 0);
    EXPECT_THAT(Fake::Log(), ::testing::IsEmpty());
}

// ---- starting a transaction ----

TEST_F(PosTerminalHost, StartPutsThePropertiesInOrderWithTheAmountInGrosz) {
    // The amount is sent as whole grosz. 12.34, 0.29 and 4.35 are just below their decimals as
    // doubles, yet give 1234, 29 and 435. 0.005 gives "0", -0.0 gives "0" without a sign, and
    // 42949672.95 gives 4294967295, the largest 32-bit unsigned value.
    const std::pair<double, const char*> cases[] = {
        {12.34, "1234"}, {0.29, "29"},        {4.35, "435"}, {0.005, "0"},
        {0.0, "0"},      {1000.00, "100000"}, {-0.0, "0"},   {42949672.95, "4294967295"}};
    Init();
    for (const auto& [amount, grosz] : cases) {
        SCOPED_TRACE(grosz);
        Fake::ClearLog();
        PosTerminalTransaction t = PatternedRecord(amount);
        PosTerminalTransaction expected = t;
        expected.szMessage[0] = '\0';  // emptied; the rest stays as it was
        EXPECT_EQ(brisko.PosTerminal_StartTransaction(&t), 1);
        EXPECT_THAT(Fake::Log(), ElementsAreArray(StartCalls(grosz)));
        EXPECT_TRUE(SameBytes(t, expected));
    }
}

TEST_F(PosTerminalHost, AmountsTheTextCannotCarryAreRefusedBeforeAnyCall) {
    // Amounts refused with step result 101 and the parameter message before any property is
    // written: negatives (-0.01 is refused though -0.0 is not), 42949673.0, which would be
    // 4294967300 grosz, one past 4294967295 by 5, huge, infinite and NaN.
    const double cases[] = {-0.01,
                            -1000.0,
                            42949673.0,
                            1e300,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    Init();
    for (const double amount : cases) {
        SCOPED_TRACE(amount);
        PosTerminalTransaction t = PatternedRecord(amount);
        PosTerminalTransaction expected = t;
        expected.nStepResult = EFT_STEP_BAD_PARAMETER_101;
        WriteMessage(expected, kParameterError);
        EXPECT_EQ(brisko.PosTerminal_StartTransaction(&t), 0);
        EXPECT_TRUE(SameBytes(t, expected));
    }
    EXPECT_THAT(Fake::Log(), ::testing::IsEmpty());
}

TEST_F(PosTerminalHost, StartRefusedByTheProgramGivesItsResultAndText) {
    // When method 1 answers false, the result text from property 211 is read as an integer with
    // its leading number taken and clamped. " 42abc" gives 42, "99999999999" gives INT_MAX, and
    // "ABC" or "" give 0 with an empty message. 101 to 103 and 201 share the parameter message,
    // and the start returns 0 in every case.
    const struct {
        const char* resultText;  // property 211
        int code;
        std::string message;
    } cases[] = {
        {"201", 201, kParameterError},
        {"101", 101, kParameterError},
        {"102", 102, kParameterError},
        {"103", 103, kParameterError},
        {"999996", 999996, "Terminal nie jest zainicjowany"},
        {"999997", 999997, "Terminal jest zaj\xEAty wykonywaniem innej operacji"},
        {"999998", 999998, "Oczekiwanie na uruchomienie CELTO S1"},
        {"999999", 999999, kCommunicationError},
        {"0", 0, ""},
        {"ABC", 0, ""},
        {"", 0, ""},
        {"5", 5, kUnspecified},
        {" 42abc", 42, kUnspecified},
        {"-7", -7, kUnspecified},
        {"99999999999", INT_MAX, kUnspecified},
    };
    Init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resultText);
        Fake::ClearLog();
        Fake::Script(kTerminal, 1, {FakeAnswer::Bool(false)});
        Fake::Script(kAuthorization, 211, {FakeAnswer::Text(c.resultText)});
        PosTerminalTransaction t = PatternedRecord(12.34);
        PosTerminalTransaction expected = t;
        expected.nStepResult = c.code;
        WriteMessage(expected, c.message);
        EXPECT_EQ(brisko.PosTerminal_StartTransaction(&t), 0);
        EXPECT_TRUE(SameBytes(t, expected));
        // A refusal adds exactly one read of property 211 after the start calls.
        std::vector<std::string> calls = StartCalls("1234");
        calls.push_back("#2.get 211");
        EXPECT_THAT(Fake::Log(), ElementsAreArray(calls));
    }
}

// A failure at any step ends the start with the communication error. callsMade counts the logged
// calls: 201 is the first, 206 the fourth, 207 the fifth, method 1 the sixth, and 211 the seventh.
TEST_F(PosTerminalHost, StartCommunicationFailuresAtEveryStep) {
    const struct {
        const char* progId;
        int dispid;
        std::size_t callsMade;  // up to and including the failing one
    } cases[] = {{kAuthorization, 201, 1},
                 {kAuthorization, 206, 4},
                 {kAuthorization, 207, 5},
                 {kTerminal, 1, 6},
                 {kAuthorization, 211, 7}};
    Init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dispid);
        Fake::Reset();  // objects stay #1, #2, #3; scripts go
        // Method 1 answers false so that the start goes on to read 211, which the last case makes
        // fail.
        Fake::Script(kTerminal, 1, {FakeAnswer::Bool(false)});
        Fake::Script(c.progId, c.dispid, {FakeAnswer::Fail()});
        PosTerminalTransaction t = PatternedRecord(12.34);
        PosTerminalTransaction expected = t;
        expected.nStepResult = EFT_STEP_COMMUNICATION_ERROR;
        WriteMessage(expected, kCommunicationError);
        EXPECT_EQ(brisko.PosTerminal_StartTransaction(&t), 0);
        EXPECT_TRUE(SameBytes(t, expected));
        EXPECT_EQ(Fake::Log().size(), c.callsMade);
    }
}

// ---- status ----

struct StateCase {
    int state;
    std::string message;
};

// 170 takes the program's own text from property 214 instead of a fixed one. The unlisted states
// 200, -1 and 4 all get the same fallback message.
const StateCase kStateCases[] = {
    {0, "Terminal w trakcie uruchamiania"},
    {1, "Terminal gotowy"},
    {2, "Terminal zaj\xEAty"},
    {3, "Terminal niezainicjowany"},
    {10, "Transakcja rozpocz\xEAta"},
    {20,
     "Oczekiwanie na dane karty p\xB3"
     "atniczej"},
    {30,
     "Sprawdzanie zgodno\x9C"
     "ci numeru karty"},
    {40, "Oczekiwanie na identyfikator sprzedawcy"},
    {50,
     "Weryfikacja has\xB3"
     "a Szefa"},
    {60, "Oczekiwanie na wprowadzenie kwoty transakcji"},
    {70, "Oczekiwanie na poprzedni\xB9 kwot\xEA transakcji"},
    {80, "Oczekiwanie na poprzedni kod autoryzacji"},
    {90, "Oczekiwanie na wprowadzenie kodu PIN"},
    {100,
     "\xA3\xB9"
     "czenie z hostem autoryzacyjnym"},
    {101,
     "\xA3\xB9"
     "czenie z hostem autoryzacyjnym - pr\xF3"
     "ba 2"},
    {102,
     "\xA3\xB9"
     "czenie z hostem autoryzacyjnym - pr\xF3"
     "ba 3"},
    {110, "Autoryzacja g\xB3osowa"},
    {120, "Sprawdzanie podpisu klienta"},
    {130,
     "Sprawdzanie to\xBFsamo\x9C"
     "ci klienta"},
    {140, "Drukowanie potwierdzenia (pozytywna autoryzacja)"},
    {150,
     "Drukowanie potwierdzenia (odmowa lub b\xB3\xB9"
     "d)"},
    {155, "Drukowanie kopii potwierdzenia"},
    {160,
     "Transakcja zako\xF1"
     "czona poprawnie"},
    {170,
     "Odmowa: brak \x9C"
     "rodk\xF3w"},  // the program's own text (property 214)
    {180,
     "Uniewa\xBFnienie bie\xBF\xB9"
     "cej transakcji"},
    {190, "Drukowanie potwierdzenia uniewa\xBFnienia"},
    {200,
     "Terminal zg\xB3"
     "asza nieokre\x9Clony b\xB3\xB9"
     "d - skontaktuj si\xEA z serwisem."},
    {-1,
     "Terminal zg\xB3"
     "asza nieokre\x9Clony b\xB3\xB9"
     "d - skontaktuj si\xEA z serwisem."},
    {4,
     "Terminal zg\xB3"
     "asza nieokre\x9Clony b\xB3\xB9"
     "d - skontaktuj si\xEA z serwisem."},
};

// GetStatus calls the terminal's method 2 with the authorization and reads the state from 216. It
// then reads flags (217) for 140 and 150, the program's text (214) for 170, and the error number
// (215) for 150 and 170, in that order.
TEST_F(PosTerminalHost, StatusOfEveryState) {
    Init();
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.state);
        Fake::ClearLog();
        Fake::Script(kAuthorization, 216, {FakeAnswer::Int(c.state)});
        Fake::Script(kAuthorization, 217, {FakeAnswer::Int(1)});
        // A value that shows up in the record only when property 215 is read.
        Fake::Script(kAuthorization, 215, {FakeAnswer::Int(0x2A17)});
        // Given in UTF-8; the record holds its Windows-1250 form, as state 170's message.
        Fake::Script(kAuthorization, 214, {FakeAnswer::Text("Odmowa: brak środków")});
        PosTerminalTransaction t = PatternedRecord(12.34);
        PosTerminalTransaction expected = t;
        expected.nTerminalState = c.state;
        WriteMessage(expected, c.message);
        std::vector<std::string> calls = {"#1.call 2 (#2)", "#2.get 216"};
        if (c.state == 140 || c.state == 150) {
            expected.nFlags = 1;
            calls.push_back("#2.get 217");
        }
        if (c.state == 170) calls.push_back("#2.get 214");
        if (c.state == 150 || c.state == 170) {
            expected.nErrorNumber = 0x2A17;
            calls.push_back("#2.get 215");
        }
        EXPECT_EQ(brisko.PosTerminal_GetStatus(&t), 1);
        EXPECT_TRUE(SameBytes(t, expected));  // the step result and the caller's bytes untouched
        EXPECT_THAT(Fake::Log(), ElementsAreArray(calls));
    }
}

// Conversion comes before cutting. 300 'ą' are 600 bytes of UTF-8 but 300 after conversion, then
// cut to 255. 254 'x' plus "ł→" convert to 256 bytes, so the cut drops the '?' that the arrow
// became.
TEST_F(PosTerminalHost, ProgramTextIsConvertedThenCutTo255Bytes) {
    std::string longText;
    for (int i = 0; i < 300; ++i) longText += "ą";  // 600 bytes of UTF-8, 300 of Windows-1250
    const struct {
        std::string programText;
        std::string message;
    } cases[] = {
        {longText, std::string(255, '\xB9')},
        {std::string(254, 'x') + "ł→", std::string(254, 'x') + "\xB3"},
        {"Karta → odrzucona", "Karta ? odrzucona"},
        {"", ""},
    };
    Init();
    Fake::Script(kAuthorization, 216, {FakeAnswer::Int(170)});
    for (const auto& c : cases) {
        Fake::Script(kAuthorization, 214, {FakeAnswer::Text(c.programText)});
        PosTerminalTransaction t = PatternedRecord(1.0);
        ASSERT_EQ(brisko.PosTerminal_GetStatus(&t), 1);
        // The whole array is compared, so every byte after the message must be zero.
        EXPECT_EQ(std::string(t.szMessage, sizeof t.szMessage),
                  c.message + std::string(sizeof t.szMessage - c.message.size(), '\0'));
    }
}

// The refresh answering false, nothing or a failure, or any read failing, gives 0 and the
// communication error. The state is left in the record only when 216 was read before a later read
// failed.
TEST_F(PosTerminalHost, StatusCommunicationFailures) {
    const struct {
        const char* what;
        int state;           // property 216
        int failingDispid;   // the authorization property that fails (0: none)
        FakeAnswer refresh;  // the terminal's method 2
        bool stateWritten;
    } cases[] = {
        {"refresh answers false", 1, 0, FakeAnswer::Bool(false), false},
        {"refresh answers nothing", 1, 0, FakeAnswer::Empty(), false},
        {"refresh fails", 1, 0, FakeAnswer::Fail(), false},
        {"state fails", 1, 216, FakeAnswer::Bool(true), false},
        {"flags fail", 140, 217, FakeAnswer::Bool(true), true},
        {"error number fails", 150, 215, FakeAnswer::Bool(true), true},
        {"program text fails", 170, 214, FakeAnswer::Bool(true), true},
    };
    Init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset drops the previous case's failing script; the objects stay #1 to #3.
        Fake::Reset();
        Fake::Script(kTerminal, 2, {c.refresh});
        Fake::Script(kAuthorization, 216, {FakeAnswer::Int(c.state)});
        if (c.failingDispid) Fake::Script(kAuthorization, c.failingDispid, {FakeAnswer::Fail()});
        PosTerminalTransaction t = PatternedRecord(1.0);
        PosTerminalTransaction expected = t;
        expected.nStepResult = EFT_STEP_COMMUNICATION_ERROR;
        WriteMessage(expected, kCommunicationError);
        if (c.stateWritten) expected.nTerminalState = c.state;
        EXPECT_EQ(brisko.PosTerminal_GetStatus(&t), 0);
        if (c.state == 150) expected.nFlags = 0;  // read before the error number failed
        EXPECT_TRUE(SameBytes(t, expected));
    }
}

// Text that does not coerce to an integer counts as a communication failure, like a failed read.
TEST_F(PosTerminalHost, StateNotANumberIsACommunicationFailure) {
    Init();
    Fake::Script(kAuthorization, 216, {FakeAnswer::Text("gotowy")});
    PosTerminalTransaction t = PatternedRecord(1.0);
    EXPECT_EQ(brisko.PosTerminal_GetStatus(&t), 0);
    EXPECT_EQ(int{t.nStepResult}, EFT_STEP_COMMUNICATION_ERROR);
    EXPECT_EQ(std::string(t.szMessage), kCommunicationError);
}

// ---- printer hand-over and minimise ----

TEST_F(PosTerminalHost, YieldPrinterAndMinimizeReportTheProgramsBoolean) {
    // YieldPrinter calls the terminal's method 3 with the fiscal printer and Minimize calls method
    // 7 with no argument. Each returns 1 only when the answer coerces to true. Empty, false, a
    // failure and text that does not coerce all give 0.
    const std::pair<FakeAnswer, int> cases[] = {{FakeAnswer::Bool(true), 1}, {FakeAnswer::Bool(false), 0},
                                                {FakeAnswer::Int(1), 1},     {FakeAnswer::Empty(), 0},
                                                {FakeAnswer::Fail(), 0},     {FakeAnswer::Text("tak"), 0}};
    Init();
    for (const auto& [answer, result] : cases) {
        Fake::ClearLog();
        Fake::Script(kTerminal, 3, {answer});
        Fake::Script(kTerminal, 7, {answer});
        EXPECT_EQ(brisko.PosTerminal_YieldPrinter(), result);
        EXPECT_EQ(brisko.PosTerminal_Minimize(), result);
        EXPECT_THAT(Fake::Log(), ElementsAre("#1.call 3 (#3)", "#1.call 7 ()"));
    }
}

// ---- a whole transaction ----

TEST_F(PosTerminalHost, ApprovedTransactionWithPrinterHandOver) {
    // Four successive answers to 216 serve four GetStatus calls in turn.
    Fake::Script(kAuthorization, 216,
                 {FakeAnswer::Int(10), FakeAnswer::Int(90), FakeAnswer::Int(140), FakeAnswer::Int(160)});
    Fake::Script(kAuthorization, 217, {FakeAnswer::Int(EFT_FLAG_WANTS_PRINTER)});
    // A zeroed record with 4.35 as its amount, which reaches property 207 as "435".
    PosTerminalTransaction t{};
    t.dAmount = 4.35;
    ASSERT_EQ(brisko.PosTerminal_Init(), 1);
    ASSERT_EQ(brisko.PosTerminal_StartTransaction(&t), 1);
    std::vector<int> states;
    // The host's loop: poll until GetStatus fails or the state is completed, handing the printer
    // over when a state asks for it.
    while (brisko.PosTerminal_GetStatus(&t) == 1) {
        states.push_back(int{t.nTerminalState});
        if (t.nTerminalState == EFT_STATE_APPROVED && (t.nFlags & EFT_FLAG_WANTS_PRINTER)) {
            ASSERT_EQ(brisko.PosTerminal_YieldPrinter(), 1);
        }
        if (t.nTerminalState == EFT_STATE_COMPLETED) break;
    }
    EXPECT_EQ(brisko.PosTerminal_Minimize(), 1);
    EXPECT_EQ(brisko.PosTerminal_Close(), 1);
    EXPECT_THAT(states, ElementsAre(10, 90, 140, 160));
    EXPECT_STREQ(t.szMessage,
                 "Transakcja zako\xF1"
                 "czona poprawnie");
    // Still 0 from the zeroed record: a status that succeeds never writes the step result.
    EXPECT_EQ(int{t.nStepResult}, 0);
    // Still 1: flags are read at state 140, and state 160 reads none, so the value stays.
    EXPECT_EQ(int{t.nFlags}, 1);
    EXPECT_THAT(Fake::Log(), ::testing::Contains("#2.put 207 \"435\""));
    EXPECT_THAT(Fake::Log(), ::testing::Contains("#1.call 3 (#3)"));
}

// No adapter of the terminal program: every way of not having one ends like a missing program.
TEST(PosTerminalWithoutProgram, InitFailsAndNothingCrashes) {
    const char* providers[] = {nullptr, "", "/nonexistent/libnothing.so", "libm.so.6"};  // the last has no entry
    for (const char* provider : providers) {
        SCOPED_TRACE(provider ? provider : "(unset)");
        Fake::Reset();
        // The provider is named at load, and the library still loads with each of them. Only Init
        // and the calls after it fail.
        Brisko brisko(provider);
        ASSERT_TRUE(brisko.Loaded());
        EXPECT_EQ(brisko.PosTerminal_Init(), 0);
        PosTerminalTransaction t = PatternedRecord(1.0);
        EXPECT_EQ(brisko.PosTerminal_StartTransaction(&t), 0);
        EXPECT_EQ(int{t.nStepResult}, EFT_STEP_COMMUNICATION_ERROR);
        EXPECT_EQ(brisko.PosTerminal_YieldPrinter(), 0);
        EXPECT_EQ(brisko.PosTerminal_Close(), 1);
        // None of these calls reaches the fake.
        EXPECT_THAT(Fake::Log(), ::testing::IsEmpty());
    }
}

}  // namespace
