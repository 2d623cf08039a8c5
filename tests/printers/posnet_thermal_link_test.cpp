// CPosnetThermal on the line: frames and their check, the status enquiries, reply frames and their
// errors, retries, the wait for a ready printer, opening and attaching, and one exchange over TCP.
// The printer is a hand-scripted peer on a pseudo-terminal (or a loopback socket).
#include <gtest/gtest.h>

#include <cstring>

#include "core/cp1250_literal.h"
#include "printers/posnet-thermal/posnet_thermal.h"
#include "tests/printers/posnet_test_support.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;
using namespace posnet_test;

namespace {

// Checks CPosnetThermal's link layer on port kCom: frames and their check, ENQ and DLE status
// answers, reply-frame parsing, and the retry loop with its pauses. It also covers WaitUntilReady
// polling with progress notices, Open/Attach/Close, and model-family queries. The scripted printer
// records frames and a letter sequence ("F" frame, "E" enquiry, "D" DLE poll, "C" cancel byte) and
// can queue answers and replies. ScopedTestClock lets time-outs pass without real waiting, and
// ScopedInstantPauses records pauses. A TCP fixture then repeats a short exchange and the ready
// wait over a loopback socket. The file ends with the static helpers.
constexpr int kCom = 5;

// Copies a `_w1250` literal into a std::string, so it can be compared with ErrorText results.
std::string W(std::string_view s) { return std::string(s); }

class PosnetThermalLink : public ScriptedPosnetTest {
protected:
    // Each test starts with the driver opened on kCom under the default model.
    PosnetThermalLink() : ScriptedPosnetTest(kCom) {}
};

// ---- frames ----

TEST_F(PosnetThermalLink, OpeningFrameCarriesItsCheckOnEveryModel) {
    for (int model = 1; model <= 23; ++model) {
        // Attach changes the model on the port that is already open, so one link serves all 23
        // models.
        ASSERT_EQ(posnet.Attach(kCom, model), 1);
        printer.Clear();
        EXPECT_EQ(posnet.BeginReceipt(), 1) << model;
        EXPECT_EQ(printer.LastFrame(), "\x1bP0$h83\x1b\\") << model;  // 0xFF ^ '0' ^ '$' ^ 'h' = 0x83
        EXPECT_EQ(printer.Sequence(), "FE") << model;
    }
}

TEST_F(PosnetThermalLink, CheckIsTwoUpperCaseDigitsWithALeadingZero) {
    // An all-ASCII body always gives a check of 0x80 or more; letters above 0x7F give any value.
    EXPECT_EQ(CPosnetThermal::FrameCheck(Chr("0$h")), 0x83);
    EXPECT_EQ(CPosnetThermal::FrameCheck(Chr("0$e\x86")), 0x08);
    EXPECT_EQ(CPosnetThermal::FrameCheck(Chr("1$e\x8F")), 0x00);
    EXPECT_EQ(CPosnetThermal::FrameCheck(Chr("0$e\xA4")), 0x2A);
    EXPECT_EQ(CPosnetThermal::FrameCheck(CChrArr()), 0xFF);
    // SendFrame joins parameters, mnemonic and data into one body. It returns once the bytes are
    // written, so WaitFrames blocks until the peer has recorded all three.
    EXPECT_EQ(posnet.SendFrame(Chr("0"), Chr("$e"), Chr("\x86")), 1);
    EXPECT_EQ(posnet.SendFrame(Chr("1"), Chr("$e"), Chr("\x8F")), 1);
    EXPECT_EQ(posnet.SendFrame(Chr("0"), Chr("$e"), Chr("\xA4")), 1);
    ASSERT_TRUE(printer.WaitFrames(3));
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{"\x1bP0$e\x86"
                                                          "08\x1b\\",
                                                          "\x1bP1$e\x8F"
                                                          "00\x1b\\",
                                                          "\x1bP0$e\xA4"
                                                          "2A\x1b\\"}));
}

TEST_F(PosnetThermalLink, BodyShorterThanTwoBytesIsNotSent) {
    // The body "$" is a single byte, so nothing is sent. The call returns 0 without setting an
    // error.
    EXPECT_EQ(posnet.SendFrame(CChrArr(), Chr("$"), CChrArr()), 0);
    EXPECT_EQ(posnet.m_nError, 0);
    EXPECT_EQ(posnet.SendBytes(CChrArr()), 1);  // nothing to write is no failure
    EXPECT_EQ(posnet.BeginReceipt(), 1);
    // Only the BeginReceipt frame and its ENQ (0x05) reached the peer.
    EXPECT_EQ(printer.Events(), "\x1bP0$h83\x1b\\\x05");  // the first two wrote nothing
}

// Which frames carry the check, model by model.
TEST_F(PosnetThermalLink, CheckPresenceByMnemonicParametersAndModel) {
    struct Frame {
        const char* parameters;
        const char* mnemonic;
        bool packaging;  // a packaging code other than exactly "6"
    };
    const Frame frames[] = {{"6;1", "$d", true},  {"7", "$d", true},  {"7;1", "$d", true}, {"10", "$d", true},
                            {"10;1", "$d", true}, {"11", "$d", true}, {"11;1", "$d", true}};
    // Whether the model checks the packaging frames above.
    struct Case {
        int model;
        bool packagingCheck;
    };
    const Case cases[] = {
        {1, false}, {2, false},  {3, false},  {4, false},  {5, false},  {6, false},  {7, false},  {8, false},
        {9, true},  {10, true},  {11, false}, {12, false}, {13, false}, {14, false}, {15, true},  {16, true},
        {17, true}, {18, false}, {19, true},  {20, true},  {21, true},  {22, true},  {23, false},
    };
    // Expected by mnemonic: "#s" and "#v" never carry the check, while "#c" and "$e" always do.
    // "$d" codes 1, 3 and 4 never carry it, and exactly "6" always does. Every other packaging
    // code follows the model's flag in the table.
    for (const auto& [model, packagingCheck] : cases) {
        ASSERT_EQ(posnet.Attach(kCom, model), 1);
        printer.Clear();
        // Every packaging variant is sent with the same data, "1.00/", so the frames differ only
        // in their parameters.
        for (const Frame& f : frames) ASSERT_EQ(posnet.SendFrame(Chr(f.parameters), Chr(f.mnemonic), Chr("1.00/")), 1);
        ASSERT_EQ(posnet.SendFrame(Chr("6"), Chr("$d"), Chr("1.00/")), 1);
        for (const char* p : {"1", "3", "4"}) ASSERT_EQ(posnet.SendFrame(Chr(p), Chr("$d"), CChrArr()), 1);
        ASSERT_EQ(posnet.SendFrame(CChrArr(), Chr("#s"), CChrArr()), 1);
        ASSERT_EQ(posnet.SendFrame(CChrArr(), Chr("#v"), CChrArr()), 1);
        ASSERT_EQ(posnet.SendFrame(CChrArr(), Chr("#c"), CChrArr()), 1);
        ASSERT_EQ(posnet.SendFrame(Chr("1;00"), Chr("$e"), Chr("   \r1.00/1.00/")), 1);

        ASSERT_TRUE(printer.WaitFrames(15));
        std::vector<std::string> expected;
        for (const Frame& f : frames) expected.push_back(Framed(std::string(f.parameters) + "$d1.00/", packagingCheck));
        expected.push_back(Framed("6$d1.00/", true));
        for (const char* p : {"1", "3", "4"}) expected.push_back(Framed(std::string(p) + "$d", false));
        expected.push_back("\x1bP#s\x1b\\");
        expected.push_back("\x1bP#v\x1b\\");
        expected.push_back(Framed("#c", true));
        expected.push_back(Framed("1;00$e   \r1.00/1.00/", true));
        EXPECT_EQ(printer.Frames(), expected) << "model " << model;
    }
}

// ---- status enquiries ----

TEST_F(PosnetThermalLink, EnqAnswerDecidesTheCommand) {
    struct Case {
        unsigned char answer;
        int result;
        int error;
    };
    // Answers outside 0x60..0x6F fail with 9999. Inside that range, 0x60 and 0x61 refuse silently,
    // while 0x64, 0x65 and 0x6F accept. The accepted ones all have bit 0x04 set.
    const Case cases[] = {{0x65, 1, 0}, {0x64, 1, 0},    {0x6F, 1, 0},    {0x61, 0, 0},
                          {0x60, 0, 0}, {0x75, 0, 9999}, {0x5F, 0, 9999}, {0x70, 0, 9999}};
    for (const Case& c : cases) {
        printer.SetEnq(c.answer);
        EXPECT_EQ(posnet.BeginReceipt(), c.result) << int(c.answer);
        EXPECT_EQ(posnet.m_nError, c.error) << int(c.answer);
    }
    EXPECT_EQ(CPosnetThermal::ErrorText(9999), W("Nieokreślony błąd : 9999"_w1250));
    unsigned char status = 0xAA;
    printer.SetEnq(0x75);
    // A failed enquiry read also zeroes the status byte it was given.
    EXPECT_EQ(posnet.ReadEnqStatus(status), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(PosnetThermalLink, DleAnswerBitsAndRange) {
    struct Case {
        unsigned char answer;
        int result;
        int online, paperOut, mechanism;
    };
    // Valid answers lie in 0x70..0x77. Bit 0x04 is online, 0x02 paper out and 0x01 mechanism
    // error, so 0x75 is online plus a mechanism error. 0x78 and 0x65 fail the read without a link
    // error and leave a zero status, so every flag reads 0.
    const Case cases[] = {{0x74, 1, 1, 0, 0}, {0x70, 1, 0, 0, 0}, {0x75, 1, 1, 0, 1}, {0x76, 1, 1, 1, 0},
                          {0x77, 1, 1, 1, 1}, {0x78, 0, 0, 0, 0}, {0x65, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        printer.SetDle(c.answer);
        unsigned char status = 0xAA;
        EXPECT_EQ(posnet.ReadDleStatus(status), c.result) << int(c.answer);
        EXPECT_EQ(posnet.m_nError, 0) << int(c.answer);  // an answer out of range is no link error
        EXPECT_EQ(CPosnetThermal::DleOnline(status), c.online) << int(c.answer);
        EXPECT_EQ(CPosnetThermal::DlePaperOut(status), c.paperOut) << int(c.answer);
        EXPECT_EQ(CPosnetThermal::DleMechanismError(status), c.mechanism) << int(c.answer);
    }
    EXPECT_EQ(posnet.SendCancelByte(), 1);
    ASSERT_TRUE(printer.WaitEvents(8));
    // The seven DLE polls come first, then the single cancel byte.
    EXPECT_EQ(printer.Sequence(), "DDDDDDDC");
}

TEST_F(PosnetThermalLink, SilentPrinterTimesOut) {
    {
        // The enquiry times out after 5000 ms of test-clock time. The upper bound leaves room for
        // the read loop's last sleep.
        ScopedTestClock clock;  // no answer is awaited: the 5 s pass at once
        printer.SetEnq(0);
        EXPECT_EQ(posnet.BeginReceipt(), 0);
        EXPECT_EQ(posnet.m_nError, LINK_TIMEOUT);
        EXPECT_GE(clock.SleptMs(), 5000u);
        EXPECT_LE(clock.SleptMs(), 6100u);
    }
    EXPECT_EQ(CPosnetThermal::ErrorText(LINK_TIMEOUT), W("Błąd obsługi połączenia: czas oczekiwania upłynął"_w1250));
    // The time-out belongs to that exchange: the next command goes out and is answered.
    printer.SetEnq(0x65);
    // The next command clears m_nError and goes through, so the earlier time-out does not carry
    // over.
    EXPECT_EQ(posnet.BeginReceipt(), 1);
    EXPECT_EQ(posnet.m_nError, 0);
    EXPECT_EQ(printer.Sequence(), "FEFE");
}

// ---- reply frames ----

TEST_F(PosnetThermalLink, ReplyFramesAndTheirErrors) {
    ScopedInstantPauses pauses;
    struct Case {
        std::string reply;
        int result;
        std::string body;
        int error;
    };
    // A reply must start with ESC P and end with ESC \. A body under five bytes is treated as no
    // reply: result 0, error 0. A wrong start gives 10006, a wrong end 10002, and 600 bytes
    // without an end 10004.
    const Case cases[] = {
        {"\x1bP1#X0;1;2;3\x1b\\", 1, "1#X0;1;2;3", 0},
        {"\x1bP1#X0;\x1b\\", 1, "1#X0;", 0},  // 5 bytes: the shortest body
        {"\x1bP1#X0\x1b\\", 0, "", 0},        // 4 bytes are no reply
        {"\x1bP1#X\x1b\\", 0, "", 0},
        {"\x1bQ1#X0;1\x1b\\", 0, "", 10006},
        {"P\x1b"
         "1#X0;1\x1b\\",
         0, "", 10006},
        {"\x1bP1#X0;1;2\x1bX", 0, "", 10002},
        {"\x1bP" + std::string(600, '7'), 0, "", 10004},
    };
    for (const Case& c : cases) {
        printer.QueueReply(c.reply);
        CChrArr data;
        // data is both input and output. It is added to the sent frame as its data, and on return
        // it holds the reply body, or nothing on failure.
        EXPECT_EQ(posnet.ExchangeWithRetry(CChrArr(), Chr("#s"), data, 1), c.result) << c.reply.substr(0, 20);
        EXPECT_EQ(Text(data), c.body) << c.reply.substr(0, 20);
        EXPECT_EQ(posnet.m_nError, c.error) << c.reply.substr(0, 20);
        if (c.error != 0) {
            // These codes have no text of their own, so ErrorText returns the generic text
            // followed by the number.
            EXPECT_EQ(CPosnetThermal::ErrorText(c.error), W("Nieokreślony błąd : "_w1250) + std::to_string(c.error));
        }
    }
    // The query went out without a check every time.
    for (const std::string& f : printer.Frames()) EXPECT_EQ(f, "\x1bP#s\x1b\\");
}

TEST_F(PosnetThermalLink, ReplyStartIsJudgedBeforeAnythingElseIsRead) {
    // The first two bytes, ESC X, already settle the failure.
    printer.QueueReply(
        "\x1bX"
        "1#X0;1;2\x1b\\");
    ASSERT_EQ(posnet.SendFrame(CChrArr(), Chr("#s"), CChrArr()), 1);
    EXPECT_TRUE(posnet.ReadReplyFrame().IsEmpty());
    EXPECT_EQ(posnet.m_nError, 10006);
    // The rest of the broken reply is still waiting: it was not read.
    EXPECT_EQ(Text(posnet.ReadCount(10)), "1#X0;1;2\x1b\\");
}

TEST_F(PosnetThermalLink, SilentPrinterGivesNoReply) {
    ScopedTestClock clock;
    CChrArr data = Chr("x");
    // A failed exchange empties data even though it held "x" before.
    EXPECT_EQ(posnet.ExchangeWithRetry(CChrArr(), Chr("#v"), data, 1), 0);
    EXPECT_EQ(posnet.m_nError, LINK_TIMEOUT);
    EXPECT_TRUE(data.IsEmpty());
}

// ---- retries ----

TEST_F(PosnetThermalLink, RetriesAreClampedAndTheLastOnesPaused) {
    ScopedInstantPauses pauses;
    struct Case {
        int tries;
        std::size_t attempts;
        std::uint64_t pausedMs;
    };
    // A pause follows each failure that had fewer than three tries left before it: the last two.
    const Case cases[] = {{0, 1, 200}, {1, 1, 200},   {2, 2, 400},   {3, 3, 400},
                          {4, 4, 400}, {10, 10, 400}, {20, 10, 400}, {-5, 1, 200}};
    // The same broken start is answered to every attempt, so every try fails the same way.
    printer.SetStandingReply("\x1bX");  // every reply broken at its start
    for (const Case& c : cases) {
        printer.Clear();
        pauses.ResetPaused();
        CChrArr data = Chr("abc");
        EXPECT_EQ(posnet.ExchangeWithRetry(Chr("1"), Chr("#c"), data, c.tries), 0) << c.tries;
        EXPECT_EQ(posnet.m_nError, 10006) << c.tries;
        EXPECT_EQ(printer.Frames().size(), c.attempts) << c.tries;
        EXPECT_EQ(pauses.PausedMs(), c.pausedMs) << c.tries;
        // Each retry resends the identical frame, with the data "abc" and its check.
        for (const std::string& f : printer.Frames()) EXPECT_EQ(f, Framed("1#cabc")) << c.tries;
    }
}

TEST_F(PosnetThermalLink, RetryEndsWithTheFirstReply) {
    ScopedInstantPauses pauses;
    printer.QueueReply("\x1bX");
    printer.QueueReply("\x1bX");
    printer.QueueReply("\x1bP1#R2.05;POSNET\x1b\\");
    CChrArr data;
    EXPECT_EQ(posnet.ExchangeWithRetry(CChrArr(), Chr("#v"), data, 3), 1);
    EXPECT_EQ(Text(data), "1#R2.05;POSNET");
    EXPECT_EQ(posnet.m_nError, 0);
    EXPECT_EQ(printer.Frames().size(), 3u);
    // Before the first attempt three tries remained, so no pause follows it. The second failure
    // had two left and is followed by the 200 ms pause.
    EXPECT_EQ(pauses.PausedMs(), 200u);  // only after the second failure
}

TEST_F(PosnetThermalLink, UserBreakStopsTheRetries) {
    ScopedInstantPauses pauses;
    serial.Break();
    CChrArr data;
    // The break ends the loop at once: at most one frame and no pause.
    EXPECT_EQ(posnet.ExchangeWithRetry(CChrArr(), Chr("#s"), data, 10), 0);
    EXPECT_EQ(posnet.m_nError, LINK_USER_BREAK);
    EXPECT_LE(printer.Frames().size(), 1u);
    EXPECT_EQ(pauses.PausedMs(), 0u);
    EXPECT_EQ(CPosnetThermal::ErrorText(LINK_USER_BREAK), W("Transmisja przerwana przez użytkownika"_w1250));
}

// ---- waiting for a ready printer ----

Notice Percent(std::string_view text) { return Notice{5, std::string(text), 50, 0, {}}; }

TEST_F(PosnetThermalLink, ReadyPrinterIsAskedOnce) {
    ScopedInstantPauses pauses;
    // A ready first DLE answer ends the wait after one poll and the waiting notice.
    EXPECT_EQ(posnet.WaitUntilReady(), 1);
    EXPECT_EQ(printer.Sequence(), "D");
    EXPECT_EQ(notices.Notices(), std::vector<Notice>{Percent("Proszę czekać ..."_w1250)});
    EXPECT_EQ(pauses.PausedMs(), 0u);
}

TEST_F(PosnetThermalLink, EachProblemIsShownAndPolledAgainThreeSecondsLater) {
    ScopedInstantPauses pauses;
    // 0x72 has online clear, so offline is shown before paper out. In 0x77, the mechanism error is
    // shown before paper out. Each problem notice is followed by a 3000 ms pause, and 0x74 ends
    // the wait.
    printer.QueueDle({0x70, 0x72, 0x76, 0x75, 0x77, 0x74});
    EXPECT_EQ(posnet.WaitUntilReady(), 1);
    const std::vector<Notice> expected = {Percent("Drukarka w stanie off-line ..."_w1250),
                                          Percent("Drukarka w stanie off-line ..."_w1250),
                                          Percent("Brak papieru ..."_w1250),
                                          Percent("Błąd mechanizmu drukującego ..."_w1250),
                                          Percent("Błąd mechanizmu drukującego ..."_w1250),
                                          Percent("Proszę czekać ..."_w1250)};
    EXPECT_EQ(notices.Notices(), expected);
    EXPECT_EQ(printer.DleCount(), 6);
    EXPECT_EQ(pauses.PausedMs(), 5 * 3000u);
}

TEST_F(PosnetThermalLink, PrinterThatStaysOfflineIsGivenUpAfterSixtyPolls) {
    ScopedInstantPauses pauses;
    printer.SetDle(0x70);
    // After sixty offline polls the wait gives up and still returns 1.
    EXPECT_EQ(posnet.WaitUntilReady(), 1);  // the next command will tell what the printer does
    const auto got = notices.Notices();
    ASSERT_EQ(got.size(), 61u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(got[i], Percent("Drukarka w stanie off-line ..."_w1250)) << i;
    EXPECT_EQ(got[60], Percent("Proszę czekać ..."_w1250));
    EXPECT_EQ(printer.DleCount(), 60);
    EXPECT_EQ(pauses.PausedMs(), 60 * 3000u);
}

TEST_F(PosnetThermalLink, UnansweredPollsAreCountedWithoutAPause) {
    ScopedTestClock clock;
    // An unanswered poll shows no notice and adds no pause, but it counts toward the sixty.
    printer.SetDle(0);
    EXPECT_EQ(posnet.WaitUntilReady(), 1);
    ASSERT_TRUE(printer.WaitEvents(60));  // the time-outs passed at once: the last polls may still be on the line
    EXPECT_EQ(printer.DleCount(), 60);
    EXPECT_EQ(notices.Notices(), std::vector<Notice>{Percent("Proszę czekać ..."_w1250)});
}

TEST_F(PosnetThermalLink, InvalidDleAnswersAreCountedWithoutAPause) {
    ScopedInstantPauses pauses;
    // 0x41 and 0x42 are outside the DLE range and count as polls without a pause. The third poll
    // gets the default ready answer.
    printer.QueueDle({0x41, 0x42});
    EXPECT_EQ(posnet.WaitUntilReady(), 1);
    EXPECT_EQ(printer.DleCount(), 3);
    EXPECT_EQ(pauses.PausedMs(), 0u);
}

TEST_F(PosnetThermalLink, UserBreakEndsTheWait) {
    ScopedInstantPauses pauses;
    printer.SetDle(0x70);
    // The helper thread breaks once two offline notices have appeared. The wait then returns 0
    // well before sixty polls.
    std::thread breaker([&] {
        while (notices.Notices().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        serial.Break();
    });
    EXPECT_EQ(posnet.WaitUntilReady(), 0);
    breaker.join();
    EXPECT_EQ(posnet.m_nError, LINK_USER_BREAK);
    for (const Notice& n : notices.Notices()) EXPECT_EQ(n, Percent("Drukarka w stanie off-line ..."_w1250));
    EXPECT_LT(printer.DleCount(), 60);
}

TEST_F(PosnetThermalLink, BreakBeforeTheWaitStopsItAtTheFirstEnquiry) {
    ScopedInstantPauses pauses;
    serial.Break();
    EXPECT_EQ(posnet.WaitUntilReady(), 0);
    EXPECT_EQ(posnet.m_nError, LINK_USER_BREAK);
    EXPECT_LE(printer.DleCount(), 1);
    // A break already set stops the first poll, so no notice is shown.
    EXPECT_TRUE(notices.Notices().empty());  // no "please wait": nothing follows a break
}

TEST_F(PosnetThermalLink, PendingInputIsDroppedAfterASecondBeforeAPoll) {
    ScopedInstantPauses pauses;
    peer.Send("stale");
    while (serial.GetInputCount(kCom) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // With input pending, DrainLink pauses 1000 ms and then discards all of it.
    EXPECT_EQ(posnet.DrainLink(), 1);
    EXPECT_EQ(pauses.PausedMs(), 1000u);
    EXPECT_EQ(serial.GetInputCount(kCom), 0);
}

TEST_F(PosnetThermalLink, PendingInputIsDroppedBeforeAFrame) {
    ScopedInstantPauses pauses;
    // 0x66 has bit 0x04 set and would pass as an accepting answer. Pending input is dropped after
    // a 100 ms pause, so the scripted 0x61 decides and the command is refused.
    peer.Send("\x66");  // an answer nobody asked for must not be taken for this command's
    while (serial.GetInputCount(kCom) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    printer.SetEnq(0x61);
    EXPECT_EQ(posnet.BeginReceipt(), 0);
    EXPECT_EQ(posnet.m_nError, 0);
    EXPECT_EQ(pauses.PausedMs(), 100u);
}

// ---- open, attach, close ----

TEST_F(PosnetThermalLink, OpenSetsTheLineAndTheModel) {
    // The fixture's Open left these line settings, model 20 and a serial (not TCP) link.
    const SerialSettings& s = serial.Settings();
    EXPECT_EQ(s.nBaud, 9600);
    EXPECT_EQ(s.nDataBits, 8);
    EXPECT_EQ(s.cParity, 'N');
    EXPECT_EQ(s.nStopBits, 1);
    EXPECT_EQ(s.nInQueue, 1024);
    EXPECT_EQ(s.nOutQueue, 1024);
    EXPECT_EQ(s.nCtsHandshake, 0);
    EXPECT_EQ(s.nSpareOption1, 0);
    EXPECT_EQ(s.nSpareOption2, 0);
    EXPECT_EQ(s.nDtrMode, 1);
    EXPECT_EQ(s.nRtsMode, 1);
    EXPECT_EQ(s.nXonXoff, 3);
    EXPECT_EQ(posnet.m_nModel, 20);
    EXPECT_EQ(posnet.m_nPort, kCom);
    EXPECT_FALSE(posnet.m_bUseTcp);
    EXPECT_EQ(posnet.m_nError, 0);
}

TEST_F(PosnetThermalLink, OpenFailuresKeepTheLinkCode) {
    CPosnetThermal other;
    other.m_pSerial = &serial;
    // 17 is rejected as a bad port number, and kCom fails because the fixture already holds it.
    EXPECT_EQ(other.Open(17, 1), 0);
    EXPECT_EQ(other.m_nError, LINK_BAD_PARAMETER);
    EXPECT_EQ(other.Open(kCom, 1), 0);  // the fixture holds it
    EXPECT_EQ(other.m_nError, LINK_PORT_IN_USE);
    EXPECT_EQ(CPosnetThermal::ErrorText(LINK_PORT_IN_USE), W("Połączenie o danym numerze jest już w użyciu"_w1250));
    CPosnetThermal unattached;
    // Without m_pSerial there is no link object, so Open fails with LINK_NOT_OPEN.
    EXPECT_EQ(unattached.Open(kCom, 1), 0);
    EXPECT_EQ(unattached.m_nError, LINK_NOT_OPEN);
}

TEST_F(PosnetThermalLink, AttachTakesOverTheOpenPortAndDropsWhatWaits) {
    peer.Send("junk");
    while (serial.GetInputCount(kCom) < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Attach takes the model, keeps the open port and drops the four bytes waiting on it.
    EXPECT_EQ(posnet.Attach(kCom, 18), 1);
    EXPECT_EQ(posnet.m_nModel, 18);
    EXPECT_EQ(serial.GetInputCount(kCom), 0);
    EXPECT_EQ(posnet.Close(), 1);
    EXPECT_FALSE(serial.IsOpen());
    // Once Close has closed the port, neither Attach nor a command can use it.
    EXPECT_EQ(posnet.Attach(kCom, 18), 0);  // nothing left to take over
    EXPECT_EQ(posnet.m_nError, LINK_NOT_OPEN);
    EXPECT_EQ(posnet.BeginReceipt(), 0);
    EXPECT_EQ(posnet.m_nError, LINK_NOT_OPEN);
}

// The model families the driver asks about, model by model (numbers outside 1..23 included).
TEST_F(PosnetThermalLink, ModelFamilies) {
    struct Case {
        int model;
        bool family17, family22, family18;
    };
    // IsModel(17) holds for 17 and 19–22, IsModel(22) for 20–22, and IsModel(18) for 18 and 23.
    // Every other argument gives false for any model.
    const Case cases[] = {
        {0, false, false, false},  {1, false, false, false},  {2, false, false, false},  {3, false, false, false},
        {4, false, false, false},  {5, false, false, false},  {6, false, false, false},  {7, false, false, false},
        {8, false, false, false},  {9, false, false, false},  {10, false, false, false}, {11, false, false, false},
        {12, false, false, false}, {13, false, false, false}, {14, false, false, false}, {15, false, false, false},
        {16, false, false, false}, {17, true, false, false},  {18, false, false, true},  {19, true, false, false},
        {20, true, true, false},   {21, true, true, false},   {22, true, true, false},   {23, false, false, true},
        {24, false, false, false},
    };
    for (const Case& c : cases) {
        posnet.m_nModel = c.model;
        EXPECT_EQ(posnet.IsModel(17), c.family17) << c.model;
        EXPECT_EQ(posnet.IsModel(22), c.family22) << c.model;
        EXPECT_EQ(posnet.IsModel(18), c.family18) << c.model;
        for (int other : {0, 1, 19, 20, 21, 23}) EXPECT_FALSE(posnet.IsModel(other)) << c.model;
    }
}

// ---- over TCP ----

class PosnetThermalTcp : public ::testing::Test {
protected:
    // The peer serves the scripted printer on a loopback socket. Wire binds the driver to the link
    // objects, and OpenTcp connects as model 21.
    void SetUp() override {
        link.Serve(printer);
        link.Wire(posnet);  // pauses run on the serial link's clock, also on TCP
        ASSERT_EQ(posnet.OpenTcp(LinkOnTcp::kAddress, link.Port(), 21), 1);
    }
    ScriptedPrinter printer;
    LinkOnTcp link;
    COstrel& serial = link.serial;
    COstrelSocket& socket = link.socket;
    CPosnetThermal posnet;
    ProgressRecorder notices;
};

TEST_F(PosnetThermalTcp, CommandQueryAndCloseRoundTrip) {
    EXPECT_TRUE(posnet.m_bUseTcp);
    EXPECT_EQ(posnet.m_nModel, 21);
    // Over TCP, m_nPort holds the address value.
    EXPECT_EQ(posnet.m_nPort, static_cast<int>(LinkOnTcp::kAddress));
    EXPECT_EQ(posnet.BeginReceipt(), 1);
    EXPECT_EQ(printer.LastFrame(), "\x1bP0$h83\x1b\\");
    printer.QueueReply("\x1bP1#X0;1;0;0\x1b\\");
    CChrArr data;
    EXPECT_EQ(posnet.ExchangeWithRetry(CChrArr(), Chr("#s"), data, 3), 1);
    EXPECT_EQ(Text(data), "1#X0;1;0;0");
    // Attach with port 0 keeps the existing TCP connection.
    EXPECT_EQ(posnet.Attach(0, 21), 1);  // keeps the connection of the job that opened it
    EXPECT_TRUE(posnet.m_bUseTcp);
    EXPECT_EQ(posnet.OpenDrawer(), 1);
    // BeginReceipt gives FE, the query gives F with no enquiry after it, and OpenDrawer gives FE.
    EXPECT_EQ(printer.Sequence(), "FEFFE");
    EXPECT_EQ(posnet.Close(), 1);
    EXPECT_EQ(posnet.BeginReceipt(), 0);
    // After Close, the exchange fails; the code is only required to be non-zero.
    EXPECT_NE(posnet.m_nError, 0);
}

TEST_F(PosnetThermalTcp, ReadyWaitNoticesReachTheHost) {
    ScopedInstantPauses pauses;
    printer.QueueDle({0x76});
    // The driver gave the socket the host's callback.
    socket.SetProgressFn(&ProgressRecorder::Callback);
    // One paper-out notice and one 3000 ms pause, then the ready answer ends the wait.
    EXPECT_EQ(posnet.WaitUntilReady(), 1);
    EXPECT_EQ(notices.Notices(),
              (std::vector<Notice>{Percent("Brak papieru ..."_w1250), Percent("Proszę czekać ..."_w1250)}));
    EXPECT_EQ(pauses.PausedMs(), 3000u);
    // Only the serial link has it: the notices still arrive.
    socket.SetProgressFn(nullptr);
    // With the callback on the serial link only, the notices still reach the recorder.
    serial.SetProgressFn(&ProgressRecorder::Callback);
    notices.Clear();
    EXPECT_EQ(posnet.WaitUntilReady(), 1);
    EXPECT_EQ(notices.Notices(), std::vector<Notice>{Percent("Proszę czekać ..."_w1250)});
}

TEST_F(PosnetThermalTcp, BreakStopsTheReadyWait) {
    ScopedInstantPauses pauses;
    socket.SetProgressFn(&ProgressRecorder::Callback);
    socket.Break();  // the host's break reaches both link objects
    serial.Break();
    EXPECT_EQ(posnet.WaitUntilReady(), 0);
    EXPECT_EQ(posnet.m_nError, LINK_USER_BREAK);
    // The break is seen before any poll, so no notice is shown.
    EXPECT_TRUE(notices.Notices().empty());
}

TEST(PosnetThermalTcpOpen, RefusedConnectionIsReported) {
    LinkOnTcp link;  // its peer listens elsewhere
    CPosnetThermal posnet;
    link.Wire(posnet);
    // The refusal may show either at OpenTcp or at the first exchange. Both paths must leave
    // 10061.
    if (posnet.OpenTcp(LinkOnTcp::kAddress, TcpPeer::FreeLoopbackPort(), 20) == 1) {
        EXPECT_EQ(posnet.BeginReceipt(), 0);  // the refusal shows at the first exchange
    }
    EXPECT_EQ(posnet.m_nError, 10061);
    EXPECT_EQ(CPosnetThermal::ErrorText(10061), W("Połączenie sieciowe zostało odrzucone."_w1250));
}

// ---- texts and helpers ----

TEST(PosnetThermalTexts, PrinterErrorTexts) {
    struct Case {
        int code;
        std::string text;
    };
    // Codes 18 and 103 share one text. Unlisted printer codes get the generic text with the
    // number, negative codes have link texts, and socket codes such as 10054 come back in English.
    const Case cases[] = {
        {1, "Nie zainicjowany zegar RTC"},
        {2,
         "B\xB3\xB9"
         "d bajtu kontrolnego"},
        {7, W("Data wcześniejsza od daty ostatniego zapisu w pamięci fiskalnej"_w1250)},
        {8, W("Błąd operacji - niezerowe totalizery !"_w1250)},
        {18, W("Błędne oznaczenie stawki PTU (lub brak)"_w1250)},
        {103, W("Błędne oznaczenie stawki PTU (lub brak)"_w1250)},
        {27, W("Błędna suma całkowita TOTAL lub błędna kwota RABAT"_w1250)},
        {29, W("Żądanie zakończenia nie zainicjowanej transakcji"_w1250)},
        {41, W("Błąd napisu <numer_kasy> (za długi lub zawierający błędne znaki)"_w1250)},
        {51, W("Błąd wartości <kwota>"_w1250)},
        {10, W("Nieokreślony błąd : 10"_w1250)},
        {12, W("Nieokreślony błąd : 12"_w1250)},
        {52, W("Nieokreślony błąd : 52"_w1250)},
        {-8, W("Błąd obsługi połączenia: przepełnienie bufora wejściowego"_w1250)},
        {10054, "The virtual circuit was reset by the remote side."},
    };
    for (const Case& c : cases) EXPECT_EQ(CPosnetThermal::ErrorText(c.code), c.text) << c.code;
}

TEST(PosnetThermalHelpers, MazoviaLetters) {
    // Each byte in the first string maps to the byte at the same position in the second.
    EXPECT_EQ(Text(CPosnetThermal::ToMazovia(Chr("\xA3\xF3\x64\x9F"))), "\x9C\xA2\x64\xA6");
    const std::string cp1250 = "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF";
    const std::string mazovia = "\x8F\x95\x90\x9C\xA5\xA3\x98\xA0\xA1\x86\x8D\x91\x92\xA4\xA2\x9E\xA6\xA7";
    EXPECT_EQ(Text(CPosnetThermal::ToMazovia(Chr(cp1250))), mazovia);
    // Other bytes, other letters above 0x7F included, pass unchanged.
    std::string others = "az09 \r\x1b\x80\xE9\xFF\x01";
    others += '\0';
    EXPECT_EQ(Text(CPosnetThermal::ToMazovia(Chr(others))), others);
}

TEST(PosnetThermalHelpers, Units) {
    // Spaces are trimmed before matching. Matching is exact and case-sensitive, so "M2" and "m22"
    // stay as they are, and an all-space unit becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        {" m^2 ", "m.kw"}, {"m2", "m.kw"}, {"m3", "m.sz"}, {"m^3", "m.sz"}, {"szt", "szt"},
        {"  kg", "kg"},    {"M2", "M2"},   {"m22", "m22"}, {"", ""},        {"   ", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(Text(CPosnetThermal::NormaliseUnit(Chr(in))), out) << in;
}

TEST(PosnetThermalHelpers, TakingFields) {
    struct Case {
        std::string in;
        std::string semicolonField, semicolonRest, slashField, slashRest;
    };
    // Each taker returns the text before the first separator and removes that text together with
    // the separator. With no separator, it takes everything and leaves the input empty: ";x/"
    // gives "" and "x/" for ';'.
    const Case cases[] = {{"12;34;5", "12", "34;5", "12;34;5", ""},
                          {"a/b", "a/b", "", "a", "b"},
                          {"abc;", "abc", "", "abc;", ""},
                          {";x/", "", "x/", ";x", ""},
                          {"", "", "", "", ""}};
    for (const Case& c : cases) {
        CChrArr s = Chr(c.in);
        EXPECT_EQ(Text(CPosnetThermal::TakeSemicolonField(s)), c.semicolonField) << c.in;
        EXPECT_EQ(Text(s), c.semicolonRest) << c.in;
        s = Chr(c.in);
        EXPECT_EQ(Text(CPosnetThermal::TakeSlashField(s)), c.slashField) << c.in;
        EXPECT_EQ(Text(s), c.slashRest) << c.in;
    }
}

TEST(PosnetThermalHelpers, VatSlotLookupStartsFrom103) {
    CPosnetThermal posnet;
    const double rates[8] = {23, 8, 5, 0, -3, -3, -3, -1};
    posnet.m_nError = 5;
    // A match returns its one-based slot (8 is second, so 2) and clears an earlier m_nError.
    EXPECT_EQ(posnet.FindVatSlot(8, rates), 2);
    EXPECT_EQ(posnet.m_nError, 0);
    // No match returns 0 with 103. Rate -3 gives the same, though it is stored in three slots.
    EXPECT_EQ(posnet.FindVatSlot(7, rates), 0);
    EXPECT_EQ(posnet.m_nError, 103);
    EXPECT_EQ(posnet.FindVatSlot(-3.0, rates), 0);
    EXPECT_EQ(posnet.m_nError, 103);
}

}  // namespace
