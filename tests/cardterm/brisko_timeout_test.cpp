// A terminal program that stops answering: every creation or call that does not come back within
// the call time-out (shortened here through the environment) fails as a communication failure.
// A library that left a call running stays loaded, so this test has a program of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cardterm/brisko_library.h"
#include "tests/cardterm/fake_terminal_program.h"

namespace {

using Fake = FakeTerminalProgram;

TEST(PosTerminalTimeouts, CallsThatDoNotComeBackAreCommunicationFailures) {
    Fake::Reset();
    Brisko brisko(FAKE_PROGRAM_SO, "100");
    ASSERT_TRUE(brisko.Loaded());

    // Creation.
    Fake::HangCreation(kAuthorization);
    EXPECT_EQ(brisko.PosTerminal_Init(), 0);
    EXPECT_EQ(brisko.PosTerminal_Close(), 1);
    Fake::Reset();
    ASSERT_EQ(brisko.PosTerminal_Init(), 1);

    // Start, status, hand-over and minimise.
    Fake::Script(kTerminal, 1, {FakeAnswer::Hang()});
    Fake::Script(kTerminal, 2, {FakeAnswer::Hang()});
    Fake::Script(kTerminal, 3, {FakeAnswer::Hang()});
    Fake::Script(kTerminal, 7, {FakeAnswer::Hang()});
    PosTerminalTransaction t = PatternedRecord(12.34);
    PosTerminalTransaction expected = t;
    expected.nStepResult = EFT_STEP_COMMUNICATION_ERROR;
    WriteMessage(expected, kCommunicationError);
    EXPECT_EQ(brisko.PosTerminal_StartTransaction(&t), 0);
    EXPECT_TRUE(SameBytes(t, expected));
    t = PatternedRecord(12.34);
    EXPECT_EQ(brisko.PosTerminal_GetStatus(&t), 0);
    EXPECT_TRUE(SameBytes(t, expected));
    EXPECT_EQ(brisko.PosTerminal_YieldPrinter(), 0);
    EXPECT_EQ(brisko.PosTerminal_Minimize(), 0);

    // The calls left running keep their objects until they come back.
    EXPECT_EQ(brisko.PosTerminal_Close(), 1);
    EXPECT_EQ(Fake::LiveObjects(), 3);
    Fake::ReleaseHungCalls();
    Fake::WaitForLiveObjects(1);  // the fiscal printer stays until unload

    // A program that answers again is driven as before.
    Fake::Reset();
    ASSERT_EQ(brisko.PosTerminal_Init(), 1);
    t = PatternedRecord(12.34);
    EXPECT_EQ(brisko.PosTerminal_StartTransaction(&t), 1);
    EXPECT_EQ(brisko.PosTerminal_Close(), 1);
    EXPECT_EQ(Fake::LiveObjects(), 1);
}

}  // namespace
