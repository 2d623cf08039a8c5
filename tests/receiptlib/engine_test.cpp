// libquorra's engine and links in process, against the simulated Dravo printer, on the test clock:
// the busy wait and its notices, the error query and the mapping, baud detection, the presence check
// and the extra byte of "WIN7Cache" on a pseudo-terminal, the frame limit and the status pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dravo_frames.h"
#include "platform/serial_tap.h"
#include "receiptlib/engine.h"
#include "receiptlib/links.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "sim/dravo/dravo_simulator.h"
#include "test_clock.h"

namespace {

using namespace quorra;

std::vector<int> g_shown;
int g_hidden = 0;
sim::DravoSimulator* g_paperBackOn784 = nullptr;

void Show(int code, const char*, const char*) {
    g_shown.push_back(code);
    if (code == 784 && g_paperBackOn784) g_paperBackOn784->SetPaperOut(false);
}
void Hide() { ++g_hidden; }

// A session on a TCP printer, set up as the start leaves it, without the start's own traffic.
class EngineOnTcp : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        QvSession& s = Session();
        s.transport = 1;
        s.show = nullptr;
        s.hide = nullptr;
        s.extendedError = false;
        s.powerState = 0;
        s.notAnswering = false;
        s.profile = QvProfile{};
        s.settingsLoaded = true;
        g_shown.clear();
        g_hidden = 0;
        g_paperBackOn784 = nullptr;
        ASSERT_EQ(QvOpenTcpLink(("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()), 0);
        printer.ClearFrames();
    }
    void TearDown() override { TcpLink().Close(); }

    // A command that only answers ACK, with a busy wait.
    int Cut(int timeoutMs, int busy) {
        Frame().Begin("sC");
        Frame().End();
        QvSetExchange(timeoutMs, 0, busy);
        return QvExchangeChecked(0);
    }

    ScopedTestClock clock{TestClock::kRealSteps};
    sim::DravoSimulator printer{31};
};

TEST_F(EngineOnTcp, LateAckAfterStatusPollsEndsDoneWithOneNotice) {
    Session().show = Show;
    Session().hide = Hide;
    printer.LateAckAfterPolls(2);
    EXPECT_EQ(Cut(50, 500), 0);
    EXPECT_EQ(g_shown, std::vector<int>{805});
    EXPECT_EQ(g_hidden, 1);
    EXPECT_EQ(Count(printer.Trace(), "+0c"), 3);
}

TEST_F(EngineOnTcp, BusyWaitEndsAsDoneWhenItsCountRunsOut) {
    printer.LateAckAfterPolls(100);
    EXPECT_EQ(Cut(50, 3), 0);
    EXPECT_EQ(Count(printer.Trace(), "+0c"), 3);
    EXPECT_EQ(g_hidden, 0) << "no callback, no notice";
}

TEST_F(EngineOnTcp, CoverOpenWithoutCallbackFailsAtOnce) {
    printer.SetCoverOpen(true);
    printer.LateAckAfterPolls(5);
    EXPECT_EQ(Cut(50, 500), -1);
    EXPECT_EQ(Count(printer.Trace(), "+0c"), 1);
    EXPECT_EQ(QvMapPrinterError(-1), 514);
}

TEST_F(EngineOnTcp, PaperOutWithCallbackWaitsUntilPaperReturns) {
    Session().show = Show;
    Session().hide = Hide;
    g_paperBackOn784 = &printer;
    printer.SetPaperOut(true);
    printer.LateAckAfterPolls(3);
    // Two rounds allowed: the round that finds the paper out does not count.
    EXPECT_EQ(Cut(50, 3), 0);
    EXPECT_EQ(g_shown, (std::vector<int>{805, 784, 805}));
    EXPECT_EQ(g_hidden, 1);
}

// Paper that never comes back: the wait with its notice up ends after its limit of rounds, as busy.
TEST_F(EngineOnTcp, PaperOutWithCallbackEndsAsBusyAfterItsLimit) {
    Session().show = Show;
    Session().hide = Hide;
    printer.SetPaperOut(true);
    printer.LateAckAfterPolls(100000);
    EXPECT_EQ(Cut(50, 3), kRawBusyLimit);
    EXPECT_EQ(QvMapPrinterError(kRawBusyLimit), 812);
    EXPECT_EQ(g_shown, (std::vector<int>{805, 784}));
    EXPECT_EQ(g_hidden, 1);
    EXPECT_EQ(Count(printer.Trace(), "+0c"), kStalledRoundsLimit + 1);
    EXPECT_EQ(Count(printer.Trace(), "+09"), 0) << "no error query after the wait";
}

TEST_F(EngineOnTcp, ANakedReadFailsWithoutAnErrorQuery) {
    printer.NakNext(1, 34);
    Frame().Begin("LF");
    Frame().End();
    EXPECT_EQ(QvExchangeChecked(5), -3);
    EXPECT_EQ(QvMapPrinterError(-3), 514);
    EXPECT_EQ(printer.Trace(), std::vector<std::string>{"LF"});
}

TEST_F(EngineOnTcp, ANakedCommandAsksTheErrorNumber) {
    struct Case {
        int printerError;
        bool paperOut;
        int raw;
        int code;
    };
    for (const Case c : {Case{34, false, 34, 257}, Case{0, false, -5, 769}, Case{49, false, 49, 514},
                         Case{49, true, 49, 784}}) {
        SCOPED_TRACE(c.printerError);
        printer.SetPaperOut(c.paperOut);
        printer.NakNext(1, c.printerError);
        const int raw = Cut(0, 0);
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(QvMapPrinterError(raw), c.code);
    }
    // The extended error report asks ESC '+' 'e' first.
    printer.ClearFrames();
    Session().extendedError = true;
    printer.NakNext(1, 34);
    EXPECT_EQ(Cut(0, 0), 34);
    EXPECT_EQ(printer.Trace(), (std::vector<std::string>{"sC", "+65", "+09"}));
}

TEST_F(EngineOnTcp, AFrameBeyond512BytesFailsBeforeSending) {
    Frame().Begin("i");
    Frame().AppendText(std::string(600, 'x'));
    Frame().End();
    EXPECT_EQ(QvExchangeChecked(0), -6);
    EXPECT_EQ(QvMapPrinterError(-6), 771);
    EXPECT_TRUE(printer.Frames().empty());
}

TEST_F(EngineOnTcp, ANotAnsweringPrinterFailsEveryExchangeWithoutTraffic) {
    Session().notAnswering = true;
    EXPECT_EQ(Cut(0, 0), -1);
    Session().notAnswering = false;
    EXPECT_TRUE(printer.Frames().empty());
    // Power and battery flags together read 3 as well, from a printer that answers.
    Session().powerState = 3;
    EXPECT_EQ(Cut(0, 0), 0);
    EXPECT_EQ(printer.Trace(), std::vector<std::string>{"sC"});
}

TEST_F(EngineOnTcp, AnAnswerLongerThanTheBufferIsCutAndTheRestDrained) {
    printer.OversizeNextAnswer(600);
    Frame().Query('v');
    EXPECT_EQ(QvExchange(-1), 0);
    EXPECT_EQ(Frame().length, 512);
    EXPECT_EQ(Cut(0, 0), 0);
}

TEST_F(EngineOnTcp, ShortAnswerFailsAsATimeOut) {
    printer.ShortNextAnswer(3);
    Frame().Query('v');
    QvSetExchange(100);
    EXPECT_EQ(QvExchange(-1), -1);
}

// A peer that floods the connection: the drain before the exchange gives up after its byte limit and
// the exchange fails as with a printer that does not answer, before its frame goes out.
TEST_F(EngineOnTcp, AFloodingLineFailsTheExchangeAtTheDrainsLimit) {
    printer.Line().SetChatter(16384, std::chrono::milliseconds(1));
    ASSERT_TRUE(
        printer.Line().WaitForChatter(4u * static_cast<unsigned>(kExchangeDrain.bytes), std::chrono::seconds(10)));
    EXPECT_EQ(Cut(0, 0), -1);
    EXPECT_EQ(QvMapPrinterError(-1), 514);
    printer.Line().SetChatter(0, std::chrono::milliseconds(0));
    EXPECT_TRUE(printer.Frames().empty()) << "the frame never went out";
}

TEST_F(EngineOnTcp, StatusReadsArePacedNineTicksApart) {
    Session().profile.paperMask = 3;
    int flag = -1;
    auto& c = dl::platform::CurrentClock();
    const std::uint64_t first = c.NowMs();
    EXPECT_EQ(QvStatNoPaper(flag), 0);
    EXPECT_EQ(QvStatNoPaper(flag), 0);
    // Nine ticks of 55 ms between the two reads (by tick numbers, so at least 441 ms).
    EXPECT_GE(c.NowMs() / 55 - first / 55, 9u);
    EXPECT_EQ(flag, 0);
    // Masks 0 and 255 answer without a query.
    printer.ClearFrames();
    for (const int mask : {0, 255}) {
        int set = -1;
        EXPECT_EQ(QvStatusBitTest(mask, set), 0);
        EXPECT_EQ(set, mask ? 1 : 0);
    }
    EXPECT_TRUE(printer.Frames().empty());
}

TEST(EngineMapping, PrinterErrorsToLibraryCodes) {
    struct Case {
        int raw, code;
    };
    const Case cases[] = {{0, 0},      {90, 0},     {91, 0},     {113, 0},    {118, 0},    {-9, 815},   {-8, 814},
                          {-7, 813},   {-6, 771},   {114, 771},  {129, 771},  {-4, 784},   {-3, 514},   {-1, 514},
                          {50, 514},   {17, 257},   {34, 257},   {42, 257},   {89, 257},   {20, 515},   {22, 515},
                          {38, 258},   {39, 258},   {40, 259},   {88, 259},   {66, 513},   {82, 770},   {97, 775},
                          {115, 772},  {116, 773},  {130, 773},  {160, 804},  {161, 800},  {-5, 769},   {-2, 769},
                          {1, 769},    {16, 769},   {255, 769},  {43, 769},  {kRawBusyLimit, 812}};
    for (const Case c : cases) EXPECT_EQ(QvMapPrinterError(c.raw), c.code) << c.raw;
}

// The serial link on a pseudo-terminal, seen through a tap on its path.
class SerialEngine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(printer.StartOnPty(error)) << error;
        setenv("FPRN_COM2", printer.PtyPath().c_str(), 1);
        tap = std::make_unique<dl::platform::SerialTap>(printer.PtyPath());
        QvSession& s = Session();
        s.transport = 0;
        s.settingsLoaded = true;
        s.settings.baudRate = 9600;
        s.settings.baudRateDetection = true;
        s.settings.win7Cache = false;
        s.config.presenceCheck = 0;
        s.powerState = 0;
        s.notAnswering = false;
        SerialLink().SelectPort(2);
    }
    void TearDown() override {
        tap.reset();
        Session().config.presenceCheck = 0;
        Session().settings.win7Cache = false;
    }
    std::vector<int> Bauds() const {
        std::vector<int> bauds;
        for (const auto& line : tap->Lines())
            if (bauds.empty() || bauds.back() != line.baud) bauds.push_back(line.baud);
        return bauds;
    }

    sim::DravoSimulator printer{69};
    std::unique_ptr<dl::platform::SerialTap> tap;
};

TEST_F(SerialEngine, BaudDetectionTriesTheConfiguredRateFirst) {
    ScopedTestClock clock;
    printer.Line().SetSilent(true);
    Session().settings.baudRate = 19200;
    EXPECT_EQ(QvOpenSerialLink(2), -1);
    EXPECT_EQ(Bauds(), (std::vector<int>{19200, 9600, 38400, 115200}));
    for (const auto& line : tap->Lines()) {
        EXPECT_EQ(line.dataBits, 8);
        EXPECT_EQ(line.parity, 'N');
        EXPECT_EQ(line.stopBits, 2);
    }
    tap->ClearEvents();
    Session().settings.baudRateDetection = false;
    EXPECT_EQ(QvOpenSerialLink(2), -1);
    EXPECT_EQ(Bauds(), std::vector<int>{19200});
}

TEST_F(SerialEngine, BaudDetectionStopsAtTheFirstAnswer) {
    ScopedTestClock clock(TestClock::kRealSteps);
    tap.reset();  // the printer's own record of the line
    EXPECT_EQ(QvOpenSerialLink(2), 0);
    const auto events = printer.HostLineEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "line 9600,N,8,2");
    for (const auto& e : events) EXPECT_TRUE(e == "line 9600,N,8,2" || e == "DTR on" || e == "RTS on") << e;
}

TEST_F(SerialEngine, PresenceCheckModes) {
    ScopedTestClock clock(TestClock::kRealSteps);
    struct Case {
        int mode;
        bool cts, dsr;
        bool present;
    };
    const Case cases[] = {{1, true, false, true},  {1, false, true, false}, {2, true, false, false},
                          {2, false, true, true},  {3, true, false, false}, {3, true, true, true},
                          {4, true, true, false}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cts " << c.cts << " dsr " << c.dsr);
        Session().config.presenceCheck = c.mode;
        tap->SetInputs(dl::platform::ModemInputs{c.cts, c.dsr});
        printer.ClearFrames();
        const std::uint64_t before = printer.FrameCount();
        Frame().Query(0x09);
        QvSetExchange(1000);
        EXPECT_EQ(QvExchange(2), c.present ? 0 : -1);
        if (!c.present) {
            EXPECT_EQ(printer.FrameCount(), before) << "no bytes written";
        }
    }
}

TEST_F(SerialEngine, Win7CacheAddsABlankAfterAMultipleOf64Bytes) {
    ScopedTestClock clock(TestClock::kRealSteps);
    Session().settings.win7Cache = true;
    for (const int size : {128, 127}) {
        SCOPED_TRACE(size);
        printer.ClearFrames();
        const std::uint64_t before = printer.FrameCount();
        Frame().Begin("i");
        Frame().AppendText(std::string(static_cast<std::size_t>(size - 5), 'x'));
        Frame().End();
        ASSERT_EQ(Frame().length, size);
        EXPECT_EQ(QvExchangeChecked(0), 0);
        // The blank follows the frame; the printer takes it as a stray byte.
        ASSERT_TRUE(printer.WaitForFrames(before + (size == 128 ? 2 : 1), std::chrono::seconds(5)));
        const auto trace = printer.Trace();
        EXPECT_EQ(Count(trace, "stray"), size == 128 ? 1 : 0);
    }
}

// An answer whose announced data does not all arrive fails as on TCP; the next exchange reads its own
// answer whole.
TEST_F(SerialEngine, ShortAnswerFailsAsOnTcp) {
    ScopedTestClock clock(TestClock::kRealSteps);
    ASSERT_EQ(QvOpenSerialLink(2), 0);
    printer.ShortNextAnswer(3);
    Frame().Query('v');
    QvSetExchange(100);
    EXPECT_EQ(QvExchange(-1), -1);
    Frame().Query('v');
    QvSetExchange(2000);
    ASSERT_EQ(QvExchange(-1), 0);
    const std::string id(reinterpret_cast<const char*>(Frame().data), static_cast<std::size_t>(Frame().length));
    EXPECT_EQ(id, "26;RO;FVA;2.04.6500;");
}

// A chattering line: bursts of so many bytes every so many milliseconds, flooding or trickling.
struct ChatterCase {
    const char* what;
    std::size_t burst;
    int intervalMs;
};
constexpr ChatterCase kChatterCases[] = {{"flood", 512, 1}, {"trickle", 2, 1}};

// A line that never goes quiet for the drain's 10 ms: flooding, it ends the drain at the byte limit;
// trickling two bytes a millisecond (400 in the 200 ms, far below the byte limit), at the time limit.
// The exchange fails before its frame goes out, the port is closed again, and once the line is quiet
// the next exchange goes through. A simulator held up for 10 ms on a busy machine leaves the line
// quiet for once and lets a frame go out; that try is made again (without the limits, no try would
// ever end). The next exchange's answer shows that the printer has read every frame sent before it.
TEST_F(SerialEngine, AChatteringLineFailsTheExchangeAtTheDrainsLimits) {
    ScopedTestClock clock(TestClock::kRealSteps);
    tap.reset();
    ASSERT_EQ(SerialLink().SetUp(2, 12, 3, 0, 4), 0);
    for (const ChatterCase& c : kChatterCases) {
        SCOPED_TRACE(c.what);
        bool endedUnsent = false;
        for (int attempt = 0; attempt < 5 && !endedUnsent; ++attempt) {
            printer.ClearFrames();
            const std::size_t sent = printer.Line().ChatterSent();
            printer.Line().SetChatter(c.burst, std::chrono::milliseconds(c.intervalMs));
            ASSERT_TRUE(printer.Line().WaitForChatter(sent + 1, std::chrono::seconds(10)));
            Frame().Query(0x09);
            QvSetExchange(1000);
            const int chattering = QvExchange(2);
            printer.Line().SetChatter(0, std::chrono::milliseconds(0));
            Frame().Query(0x09);
            QvSetExchange(1000);
            ASSERT_EQ(QvExchange(2), 0);
            endedUnsent = chattering == -1 && printer.Frames().size() == 1;
        }
        EXPECT_TRUE(endedUnsent) << "the exchange failed before its frame went out";
    }
}

// A line that keeps talking when the port opens: the opening fails (at the start drain's time limit,
// about a second, on the trickle; at its byte limit on the flood), so the baud detection ends at its
// first rate with -1 (514) and sends nothing. Without that, every rate's exchanges would each wait out
// two drains. A simulator held up for 10 ms leaves the line quiet for once; that try is made again.
TEST_F(SerialEngine, AChatteringLineAtTheOpeningEndsTheBaudDetectionAtItsFirstRate) {
    ScopedTestClock clock(TestClock::kRealSteps);
    tap.reset();
    for (const ChatterCase& c : kChatterCases) {
        SCOPED_TRACE(c.what);
        bool endedAtOnce = false;
        for (int attempt = 0; attempt < 5 && !endedAtOnce; ++attempt) {
            printer.ClearFrames();
            const std::size_t sent = printer.Line().ChatterSent();
            printer.Line().SetChatter(c.burst, std::chrono::milliseconds(c.intervalMs));
            ASSERT_TRUE(printer.Line().WaitForChatter(sent + 1, std::chrono::seconds(10)));
            const std::size_t seen = printer.HostLineEvents().size();
            const int r = QvOpenSerialLink(2);
            printer.Line().SetChatter(0, std::chrono::milliseconds(0));
            const auto events = printer.HostLineEvents();
            bool otherRate = false;
            for (std::size_t i = seen; i < events.size(); ++i)
                otherRate = otherRate || (events[i].starts_with("line ") && events[i] != "line 9600,N,8,2");
            endedAtOnce = r == -1 && !otherRate && printer.Frames().empty();
        }
        EXPECT_TRUE(endedAtOnce) << "the detection ended at its first rate without sending";
    }
    // Once the line is quiet, the detection finds the printer.
    EXPECT_EQ(QvOpenSerialLink(2), 0);
}

// How a printer talks by itself while a start runs: from before the start's call, a burst every so
// many milliseconds (real time), none in its pauses and none after its end, both on the link's clock
// (milliseconds since the call), so that the talk keeps its shape however fast the machine runs.
struct Talk {
    const char* what;
    int endsAtMs;                         // 0: a quiet line; -1: it never ends
    unsigned firstPauseAtMs = 0;          // 0: no pause
    unsigned pauseEveryMs = 0;            // 0: that one pause
    std::vector<unsigned> pausesMs = {};  // the pauses' lengths, in turn
    int intervalMs = 4;
    bool starts = true;
    std::size_t burst = 2;

    bool TalksAt(std::uint64_t ms) const {
        if (endsAtMs == 0 || (endsAtMs > 0 && ms >= static_cast<unsigned>(endsAtMs))) return false;
        if (firstPauseAtMs == 0 || ms < firstPauseAtMs) return true;
        const std::uint64_t since = ms - firstPauseAtMs;
        if (pauseEveryMs == 0) return since >= pausesMs[0];
        return since % pauseEveryMs >= pausesMs[since / pauseEveryMs % pausesMs.size()];
    }
};

// A full start on a serial line that is still talking when the port opens. A printer that keeps sending
// for a while after the start's call (the tail of an answer to an earlier host) and then answers starts
// at its configured rate, whatever short pauses its talk has: every drain of the start up to the end of
// the probe at its configured rate shares the start's second, so a pause does not hand the rest of the
// talk over to one exchange's 200 ms. A printer that never stops but leaves pauses an exchange fits in
// starts too, every request answered in a pause, and so does one that trickles a byte now and then. A
// line that leaves no room for an exchange (no pause at all, or none as long as the drain's 10 ms
// without a byte) ends the start with 514 once its second is spent, within a second and a half of the
// link's time, without trying another rate, and leaves the port free; with no pause at all it ends at
// the opening itself, before anything is sent. The bursts come slowly enough that the start's byte
// limit is never what ends it, also when the link's steps run late on a loaded machine. As on a real
// line, a byte of the talk now and then comes between an exchange's drain and the printer's answer and
// fails that exchange (or lets the probe at the configured rate time out, so that the printer answers
// at the next rate), and a simulator held up on a busy machine can leave a line without room for an
// exchange quiet for once: such a start is made again.
TEST_F(SerialEngine, AStartGivesALineTalkingAtTheOpeningItsSecond) {
    // Its steps take real time, so that the simulator's bytes arrive as they would, and block in poll,
    // so that a byte that comes during a drain's last step is seen.
    ScopedTestClock clock(TestClock::kPolledSteps);
    TestClock& links = clock.clock();
    // The talk ends before the clock does, however the test ends.
    struct Hush {
        sim::LineFaults& line;
        ~Hush() { line.SetChatter(0, std::chrono::milliseconds(0)); }
    } hush{printer.Line()};
    tap.reset();
    const Talk kTalks[] = {
        {"quiet line", 0},
        {"talks for 0.3 s", 300},
        {"talks for 0.8 s", 800},
        {"talks for 0.6 s with one 20 ms pause", 600, 100, 0, {20}},
        {"talks for 0.8 s with one 30 ms pause", 800, 300, 0, {30}},
        {"talks for 0.6 s with a 20-40 ms pause every 100 ms", 600, 100, 100, {20, 35, 40, 25, 30}},
        {"talks without end with a 30 ms pause every 150 ms", -1, 150, 150, {30}},
        {"trickles a byte every 100 ms without end", -1, 0, 0, {}, 100, true, 1},
        {"never falls quiet", -1, 0, 0, {}, 4, false},
        // A burst every millisecond, none for 6 ms every 20 ms: never 10 ms without a byte.
        {"talks without end with pauses shorter than the drain's quiet", -1, 20, 20, {6}, 1, false},
    };
    for (const Talk& talk : kTalks) {
        SCOPED_TRACE(talk.what);
        const int attempts = talk.starts ? 3 : 5;
        bool asExpected = false;
        std::string last;
        for (int attempt = 0; attempt < attempts && !asExpected; ++attempt) {
            QvStopSession();
            printer.ClearFrames();
            const std::size_t seen = printer.HostLineEvents().size();
            const std::uint64_t called = links.NowMs();
            if (talk.endsAtMs != 0) {
                const std::size_t sent = printer.Line().ChatterSent();
                // The talk is copied into the simulator's pause test: an assert that leaves the test
                // early must not leave that thread asking a row the table no longer holds.
                printer.Line().SetChatter(talk.burst, std::chrono::milliseconds(talk.intervalMs),
                                          [&links, talk, called] { return talk.TalksAt(links.NowMs() - called); });
                ASSERT_TRUE(printer.Line().WaitForChatter(sent + 1, std::chrono::seconds(10)));
            }
            const int r = QvStartSession("test", 0, 2, nullptr);
            const std::uint64_t took = links.NowMs() - called;
            printer.Line().SetChatter(0, std::chrono::milliseconds(0));
            const auto events = printer.HostLineEvents();
            bool otherRate = false;
            for (std::size_t i = seen; i < events.size(); ++i)
                otherRate = otherRate || (events[i].starts_with("line ") && events[i] != "line 9600,N,8,2");
            last = "qvError " + std::to_string(Session().lastError) + " after " + std::to_string(took) + " ms" +
                   (otherRate ? ", at another rate" : "");
            if (talk.starts) {
                // A probe at the configured rate that a loaded machine let time out sends the detection on
                // to the next rate, where the printer then answers: that try is made again too, and only
                // a start that stayed at its configured rate counts.
                if (r != 0 || otherRate) continue;
                EXPECT_EQ(Session().lastError, 0);
                EXPECT_EQ(Count(printer.Trace(), "LF"), 1) << "the printer was identified";
                if (talk.endsAtMs > 0) {
                    EXPECT_GE(took, static_cast<unsigned>(talk.endsAtMs)) << "the printer talked until its end";
                }
                asExpected = true;
            } else {
                const bool atTheOpening = talk.firstPauseAtMs == 0;
                asExpected = r == kQvError && Session().lastError == 514 && took >= 1000 && took <= 1500 &&
                             !otherRate && Count(printer.Trace(), "LF") == 0 &&
                             (!atTheOpening || printer.Frames().empty());
                // The port was closed again: a quiet line sets it up at once.
                EXPECT_EQ(SerialLink().SetUp(2, 12, 3, 0, 4), 0) << "the port is free again";
            }
        }
        EXPECT_TRUE(asExpected) << (talk.starts ? "the start went through" : "the start ended with 514 in time")
                                << " (last try: " << last << ")";
    }
    QvStopSession();
}

TEST_F(SerialEngine, PortOutsideOneToTenIsNotValid) {
    SerialLink().SelectPort(11);
    Frame().Query(0x09);
    EXPECT_EQ(QvExchange(2), -1);
    EXPECT_EQ(SerialLink().SetUp(11, 12, 3, 0, 4), -1);
    EXPECT_EQ(SerialLink().SetUp(0, 12, 3, 0, 4), -1);
}

}  // namespace
