// The automation layer with the fake terminal program registered in-process: creation by ProgID,
// calls by dispatch id with their arguments and identities, coercions and code pages, the one
// failure channel, and calls that do not come back in time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/automation/automation.h"
#include "platform/code_page.h"
#include "tests/cardterm/fake_terminal_program.h"

namespace {

using namespace dl::platform;
using ::testing::ElementsAre;
using Fake = FakeTerminalProgram;

constexpr const char kServer[] = "Fake.Server.1";
constexpr const char kOther[] = "Fake.Other.1";

// Fixture shared by the tests below: each starts with the fake reset and both ProgIDs served by
// the same fake provider, and ends with the time-out back at its default and both ProgIDs
// unregistered.
class Automation : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv(kAutomationProviderVariable);  // the in-process providers only
        // Reset comes before registering, so the log and object numbers of an earlier test do not
        // carry into this one.
        Fake::Reset();
        RegisterAutomationProvider(kServer, Fake::Provider());
        RegisterAutomationProvider(kOther, Fake::Provider());
    }
    void TearDown() override {
        // Zero restores the default time-out. Hung calls are then let go and the fake is waited on
        // before the providers are unregistered, so no call left running by a test outlives the
        // provider it was made through.
        SetAutomationCallTimeout(std::chrono::milliseconds(0));
        Fake::ReleaseHungCalls();
        Fake::WaitUntilIdle();
        RegisterAutomationProvider(kServer, nullptr);
        RegisterAutomationProvider(kOther, nullptr);
    }

    // Runs the call and returns the code of the AutomationError it throws. A call that throws
    // nothing records a test failure and yields 0. Any other exception is not caught here and
    // fails the test through gtest.
    static std::int32_t FailureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const AutomationError& e) {
            return e.Code();
        }
        ADD_FAILURE() << "no AutomationError";
        return 0;
    }
};

// Creation fails in three ways: for a ProgID never registered, for one whose provider was removed
// by registering nullptr, and when the provider refuses. A refusal's code reaches the caller
// unchanged, and no object is left alive.
TEST_F(Automation, CreationNeedsAProviderForTheProgId) {
    EXPECT_EQ(FailureOf([] { DispatchObject::Create("Not.Installed.1"); }), kAutoClassNotRegistered);
    RegisterAutomationProvider(kOther, nullptr);
    EXPECT_EQ(FailureOf([] { DispatchObject::Create(kOther); }), kAutoClassNotRegistered);
    Fake::RefuseCreation(kServer);
    EXPECT_EQ(FailureOf([] { DispatchObject::Create(kServer); }), static_cast<std::int32_t>(0x80080005u));
    EXPECT_THAT(Fake::Log(), ElementsAre("create Fake.Server.1 refused"));
    EXPECT_EQ(Fake::LiveObjects(), 0);
}

TEST_F(Automation, CallsCarryTheirArgumentsAndTheObjectsIdentity) {
    {
        // The fake numbers objects in creation order, so server is #1 and other is #2 in the log.
        DispatchObject server = DispatchObject::Create(kServer);
        DispatchObject other = DispatchObject::Create(kOther);
        const DlAutoObject* identity = other.Identity();
        // An object passed as an argument reaches the provider as that same object: the log shows
        // #2, and its identity is the same after the call.
        EXPECT_TRUE(server.CallMethod(1, other));
        EXPECT_TRUE(server.CallMethod(7));
        server.PutText(201, "P/0001");
        // PutText takes Windows-1250 bytes, and the fake logs UTF-8, so the expected log entry
        // holds the same four characters in UTF-8.
        server.PutText(202, "\xB9\xEA\x9C\x80");  // ąęś€ in Windows-1250
        EXPECT_EQ(other.Identity(), identity);
        // The reference is dropped before the scope ends, so #2 is destroyed first. When server
        // goes out of scope, #1 is destroyed last, as the log shows.
        other = DispatchObject();  // dropping a reference releases it
        EXPECT_EQ(Fake::LiveObjects(), 1);
    }
    EXPECT_THAT(Fake::Log(),
                ElementsAre("create Fake.Server.1 #1", "create Fake.Other.1 #2", "#1.call 1 (#2)", "#1.call 7 ()",
                            "#1.put 201 \"P/0001\"", "#1.put 202 \"\xC4\x85\xC4\x99\xC5\x9B\xE2\x82\xAC\"",
                            "#2 destroyed", "#1 destroyed"));
}

// One scripted answer is read three ways: as text and as a 32-bit integer from property 216, and
// as the Boolean result of method 1. Each follows variant coercion.
TEST_F(Automation, ResultsCoerceAsVariantsDo) {
    struct Case {
        FakeAnswer answer;
        const char* text;  // nullptr: no text
        std::int32_t integer;
        std::int32_t integerFailure;  // 0: coerces
        int boolean;                  // -1: fails
    };
    // Worked cases: Bool(true) reads as "-1" and -1. " -17 " coerces to -17 despite its spaces.
    // "2147483648", one past the largest int32, overflows. "12a" and "" are type mismatches rather
    // than 0. No text answer here coerces to a Boolean. The last case reads back in Windows-1250,
    // with '?' where the code page has no character.
    const Case cases[] = {
        {FakeAnswer::Empty(), "", 0, 0, 0},
        {FakeAnswer::Int(-42), "-42", -42, 0, 1},
        {FakeAnswer::Int(0), "0", 0, 0, 0},
        {FakeAnswer::Bool(true), "-1", -1, 0, 1},
        {FakeAnswer::Bool(false), "0", 0, 0, 0},
        {FakeAnswer::Text(" -17 "), " -17 ", -17, 0, -1},
        {FakeAnswer::Text("2147483647"), "2147483647", 2147483647, 0, -1},
        {FakeAnswer::Text("-2147483648"), "-2147483648", -2147483647 - 1, 0, -1},
        {FakeAnswer::Text("2147483648"), "2147483648", 0, kAutoOverflow, -1},
        {FakeAnswer::Text("99999999999999999999"), "99999999999999999999", 0, kAutoOverflow, -1},
        {FakeAnswer::Text("12a"), "12a", 0, kAutoTypeMismatch, -1},
        {FakeAnswer::Text(""), "", 0, kAutoTypeMismatch, -1},
        {FakeAnswer::Text("Łódź €→"),
         "\xA3\xF3"
         "d\x9F \x80?",
         0, kAutoTypeMismatch, -1},
    };
    DispatchObject server = DispatchObject::Create(kServer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both the property and the method are scripted again on each case. GetText and GetInt32
        // read property 216, while CallMethod invokes method 1.
        Fake::Script(kServer, 216, {c.answer});
        Fake::Script(kServer, 1, {c.answer});
        EXPECT_EQ(server.GetText(216), c.text);
        if (c.integerFailure) {
            EXPECT_EQ(FailureOf([&] { server.GetInt32(216); }), c.integerFailure);
        } else {
            EXPECT_EQ(server.GetInt32(216), c.integer);
        }
        if (c.boolean < 0) {
            // An answer that coerces to no Boolean makes CallMethod throw instead of returning
            // false.
            EXPECT_EQ(FailureOf([&] { server.CallMethod(1); }), kAutoTypeMismatch);
        } else {
            EXPECT_EQ(server.CallMethod(1), c.boolean == 1);
        }
    }
}

// Failures reported by the program, with their code and text, and failures the layer detects
// itself all reach the caller as AutomationError.
TEST_F(Automation, EveryFailureComesAsAutomationError) {
    DispatchObject server = DispatchObject::Create(kServer);
    // The program's failure text becomes what() and its code becomes Code().
    Fake::Script(kServer, 3, {FakeAnswer::Fail(static_cast<std::int32_t>(0x80020009u), "Brak papieru")});
    try {
        server.CallMethod(3);
        ADD_FAILURE() << "no failure";
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.Code(), static_cast<std::int32_t>(0x80020009u));
        EXPECT_STREQ(e.what(), "Brak papieru");
    }
    Fake::Script(kServer, 4, {FakeAnswer::Fail(static_cast<std::int32_t>(0x80004001u))});
    EXPECT_EQ(FailureOf([&] { server.PutText(4, "x"); }), static_cast<std::int32_t>(0x80004001u));

    // No object, or no object to pass: refused before the provider sees anything.
    Fake::ClearLog();
    DispatchObject empty;
    EXPECT_EQ(FailureOf([&] { empty.CallMethod(1); }), kAutoNoObject);
    EXPECT_EQ(FailureOf([&] { empty.GetText(211); }), kAutoNoObject);
    EXPECT_EQ(FailureOf([&] { empty.PutText(201, "01"); }), kAutoNoObject);
    // An empty argument is refused even though the target object is valid.
    EXPECT_EQ(FailureOf([&] { server.CallMethod(3, empty); }), kAutoNoObject);
    // Releasing an object that holds nothing is allowed and reaches no provider.
    empty.Release();
    EXPECT_TRUE(Fake::Log().empty());
}

TEST_F(Automation, CallsThatDoNotComeBackInTimeFail) {
    // The objects that answer are made under the default time-out: on a loaded machine a short one
    // could run out on a creation that does come back.
    DispatchObject server = DispatchObject::Create(kServer);
    DispatchObject argument = DispatchObject::Create(kServer);

    // The short time-out covers only the calls after this line. AutomationCallTimeout reports the
    // value that was set.
    SetAutomationCallTimeout(std::chrono::milliseconds(50));
    EXPECT_EQ(AutomationCallTimeout(), std::chrono::milliseconds(50));

    Fake::HangCreation(kOther);
    EXPECT_EQ(FailureOf([] { DispatchObject::Create(kOther); }), kAutoTimeout);

    // The first call to method 1 hangs past the 50 ms and fails with kAutoTimeout, but it keeps
    // running inside the fake. Bool(true) is the answer scripted after it.
    Fake::Script(kServer, 1, {FakeAnswer::Hang(), FakeAnswer::Bool(true)});
    EXPECT_EQ(FailureOf([&] { server.CallMethod(1, argument); }), kAutoTimeout);
    // The call left running holds both objects; the caller's references can go.
    server.Release();
    argument.Release();
    // Both objects are still alive, held by the hung call, even though the caller released them.
    EXPECT_EQ(Fake::LiveObjects(), 2);
    // Releasing lets the hung call finish and drop its references. The destructions follow that
    // release rather than this thread, hence the wait.
    Fake::ReleaseHungCalls();
    Fake::WaitForLiveObjects(0);
    // The hung creation of Fake.Other.1 got no object number, and the call that timed out is
    // logged like any other.
    EXPECT_THAT(Fake::Log(),
                ElementsAre("create Fake.Server.1 #1", "create Fake.Server.1 #2", "create Fake.Other.1 hangs",
                            "#1.call 1 (#2)", "#2 destroyed", "#1 destroyed"));

    SetAutomationCallTimeout(std::chrono::milliseconds(0));
    EXPECT_EQ(AutomationCallTimeout(), kDefaultAutomationTimeout);
}

// Initialisation is counted per thread. The first InitializeAutomation returns true and a repeat
// returns false. Another thread starts uninitialised and keeps its own count. A thread is
// uninitialised only after as many Uninitialize calls as Initialize calls.
TEST(AutomationThreads, InitialisationCountsPerThread) {
    EXPECT_FALSE(IsAutomationInitialized());
    EXPECT_TRUE(InitializeAutomation());
    EXPECT_FALSE(InitializeAutomation());
    std::thread([] {
        EXPECT_FALSE(IsAutomationInitialized());
        EXPECT_TRUE(InitializeAutomation());
        UninitializeAutomation();
    }).join();
    // One of this thread's two initialisations is undone, so the thread still counts as
    // initialised.
    UninitializeAutomation();
    EXPECT_TRUE(IsAutomationInitialized());
    UninitializeAutomation();
    EXPECT_FALSE(IsAutomationInitialized());
    UninitializeAutomation();  // one too many changes nothing
    EXPECT_TRUE(InitializeAutomation());
    UninitializeAutomation();
}

// Each malformed UTF-8 sequence, and each character with no place in the code page, becomes a
// single '?'.
TEST(AutomationCodePage, MalformedAndUnassignedBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1250("a\xC5"), "a?");              // cut sequence
    EXPECT_EQ(Utf8ToCp1250("\xC5\x82\x80z"), "\xB3?z");  // stray continuation byte
    EXPECT_EQ(Utf8ToCp1250("\xF0\x9F\x98\x80!"), "?!");  // outside the code page
    // In the other direction, a byte with no assigned character becomes '?', and assigned bytes
    // become their UTF-8 sequences.
    EXPECT_EQ(Cp1250ToUtf8("\x81\xB3\x80"), "?\xC5\x82\xE2\x82\xAC");
}

}  // namespace
