// libvarnox's link thread against the register simulator on a pseudo-terminal, on a paced test clock
// (the link's pauses pass at once, but time stands still while bytes are on their way), with the
// simulator's tap on the line: the idle polls and their trace, a command's RTS window and spacing,
// the pairs, a chattering and a hung-up register, and the opens that fail.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datecs/comm_thread.h"
#include "platform/serial.h"
#include "platform/serial_tap.h"
#include "platform/unique_fd.h"
#include "sim/datecs-register/datecs_register_simulator.h"
#include "tests/support/paced_test_clock.h"
#include "tests/support/private_temp_folder.h"

namespace {

constexpr int kCom = 7;
constexpr const char* kPollTrace = "FF FF FF FF FF FF 11 11 30 31 ";

struct TraceLine {
    std::string direction;
    std::uint64_t ms = 0;
    std::string bytes;
};

// The trace file's lines: "TX 1.30000\tFF ... \r\n", the time read back as milliseconds.
std::vector<TraceLine> ReadTrace(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<TraceLine> out;
    std::string text = all.str();
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = text.substr(at, end - at);
        const std::size_t blank = line.find(' '), dot = line.find('.'), tab = line.find('\t');
        if (blank == std::string::npos || dot == std::string::npos || tab == std::string::npos || tab != dot + 6 ||
            line.compare(dot + 4, 2, "00") != 0) {
            ADD_FAILURE() << "trace line " << line;
            continue;
        }
        out.push_back(
            {line.substr(0, blank),
             std::stoull(line.substr(blank + 1, dot - blank - 1)) * 1000 + std::stoull(line.substr(dot + 1, 3)),
             line.substr(tab + 1)});
    }
    return out;
}

std::vector<std::uint64_t> Times(const std::vector<TraceLine>& lines, const std::string& direction,
                                 const std::string& bytes) {
    std::vector<std::uint64_t> out;
    for (const TraceLine& l : lines)
        if (l.direction == direction && l.bytes == bytes) out.push_back(l.ms);
    return out;
}

class DatecsLink : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(reg.StartOnPty(error)) << error;
        setenv("FPRN_COM7", reg.PtyPath().c_str(), 1);
        trace = TestTempFolder() + "/link.log";
        setenv("VARNOX_TRACE", trace.c_str(), 1);
    }
    void TearDown() override {
        link.Stop(0);
        reg.StopServing();
    }
    // Opens and starts the link; the test clock's time at the start.
    std::uint64_t Start() {
        EXPECT_TRUE(link.Open());
        reg.HostLine()->ClearEvents();
        const std::uint64_t at = clock.NowMs();
        link.Start();
        return at;
    }
    // Lets the link run until the test clock reads `at`.
    void RunUntil(std::uint64_t at) {
        if (clock.NowMs() < at) clock.SleepMs(static_cast<unsigned>(at - clock.NowMs()));
    }

    sim::DatecsRegisterSimulator reg;
    PacedTestClock clock{[this] { return reg.LineSettled(); }};
    std::string trace;
    datecs::tCommThread link{kCom, 9600, 2};
};

TEST_F(DatecsLink, IdlePollsEveryRoundAndThePause) {
    {
        std::ofstream old(trace);
        old << "an earlier session's trace\r\n";
    }
    const std::uint64_t t0 = Start();
    RunUntil(t0 + 2000);
    link.Stop(0);
    const std::vector<TraceLine> lines = ReadTrace(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().direction, "TX");  // the earlier trace is gone
    // A quiet round of 200 ms, then the 100 ms pause before the queue is looked at: 300 ms apart.
    std::vector<std::uint64_t> polls = Times(lines, "TX", kPollTrace);
    polls.erase(std::remove_if(polls.begin(), polls.end(), [&](std::uint64_t t) { return t > t0 + 2000; }),
                polls.end());
    EXPECT_EQ(polls, (std::vector<std::uint64_t>{t0 + 300, t0 + 600, t0 + 900, t0 + 1200, t0 + 1500, t0 + 1800}));
    EXPECT_EQ(lines.size(), Times(lines, "TX", kPollTrace).size());  // nothing else went either way
    std::vector<std::uint64_t> taken;
    for (const sim::RegisterEvent& e : reg.EventsOf(sim::RegisterEvent::Poll))
        if (e.atMs <= t0 + 2000) taken.push_back(e.atMs);
    EXPECT_EQ(taken, polls);  // each reached the register as it was written
    EXPECT_EQ(reg.Refusals(), std::vector<std::string>{});
    EXPECT_EQ(reg.HostLine()->Events(), std::vector<std::string>{});  // RTS stays low while idle
}

TEST_F(DatecsLink, TwoLineCommandUnderRtsThenThePairAndTheAnswer) {
    ASSERT_EQ(link.Enqueue("K26\nK16\n"), 0);
    const std::uint64_t t0 = Start();
    RunUntil(t0 + 1500);
    link.Stop(0);
    const std::vector<TraceLine> lines = ReadTrace(trace);
    const std::vector<std::uint64_t> first = Times(lines, "TX", "4B 32 36 0A "),
                                     second = Times(lines, "TX", "4B 31 36 0A ");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // The first idle tick sends it: its 100 ms pause, RTS up 100 ms before the first line, the lines
    // 200 ms apart, RTS down 200 ms after the last, then 100 ms more before the poll.
    EXPECT_EQ(first[0], t0 + 400);
    EXPECT_EQ(second[0], first[0] + 200);
    std::vector<dl::platform::SerialTap::Stamped> rts = reg.HostLine()->StampedEvents();
    ASSERT_GE(rts.size(), 2u);
    EXPECT_EQ(rts[0].what, "RTS on");
    EXPECT_EQ(rts[0].atMs, first[0] - 100);
    EXPECT_EQ(rts[1].what, "RTS off");
    EXPECT_EQ(rts[1].atMs, second[0] + 200);
    EXPECT_EQ(Times(lines, "TX", kPollTrace).front(), rts[1].atMs + 100);
    // The register took the keys as their own lines, answered the poll after them, got its
    // acknowledgement, then the pair the lines left pending, at the next idle tick.
    const auto keys = reg.EventsOf(sim::RegisterEvent::Key);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].atMs, first[0]);
    EXPECT_EQ(keys[1].atMs, second[0]);
    EXPECT_EQ(reg.EventsOf(sim::RegisterEvent::Ack).size(), 1u);
    const auto pairs = reg.EventsOf(sim::RegisterEvent::Pair);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].atMs, rts[1].atMs + 100 + 100 + 200);  // the poll, the pause, a quiet round
    EXPECT_TRUE(link.Answered());
    EXPECT_EQ(reg.Refusals(), std::vector<std::string>{});
}

TEST_F(DatecsLink, QueueingOrClearingDuringASendDoesNotWaitForIt) {
    ASSERT_EQ(link.Enqueue("K26\nK26\nK26\nK26\nK26\nK14\n"), 0);  // on the line from 300 to 1600
    const std::uint64_t t0 = Start();
    RunUntil(t0 + 700);
    const std::uint64_t during = clock.NowMs();
    EXPECT_EQ(link.Enqueue("K93\n"), 0);
    link.ClearQueue();
    EXPECT_EQ(link.Enqueue("K86\n"), 0);
    EXPECT_EQ(clock.NowMs(), during);  // the send under way did not hold the host
    RunUntil(t0 + 3000);
    link.Stop(0);
    // The command under way went out whole; the clear dropped only what was behind it.
    EXPECT_EQ(reg.KeyText(), "K26 K26 K26 K26 K26 K14 K86");
    EXPECT_EQ(reg.Refusals(), std::vector<std::string>{});
}

TEST_F(DatecsLink, OneLineAnswerLeavesAPairPendingAndNoAnswer) {
    reg.SetFault(sim::DatecsFault::OneLineFirst);  // every answer comes as a one-line frame first
    for (const char* text : {"K94\n", "K86\n", "K93\n"}) ASSERT_EQ(link.Enqueue(text), 0);
    const std::uint64_t t0 = Start();
    // K94 at 400, the poll at 700 gets the one-line frame: acknowledged, no answer yet.
    RunUntil(t0 + 800);
    EXPECT_EQ(reg.EventsOf(sim::RegisterEvent::Ack).size(), 1u);
    EXPECT_FALSE(link.Answered());
    // 900: the pair for the line, K86, the poll at 1400 gets the answer, which sends K93 at once.
    // 2100: the pair for both lines, the poll at 2200 gets a one-line frame, which alone leaves
    // something pending: the pair at 2400, before the poll that gets the answer. Then no more pairs.
    RunUntil(t0 + 3000);
    link.Stop(0);
    EXPECT_TRUE(link.Answered());
    EXPECT_EQ(reg.EventsOf(sim::RegisterEvent::Ack).size(), 4u);
    std::vector<std::uint64_t> pairs;
    for (const sim::RegisterEvent& e : reg.EventsOf(sim::RegisterEvent::Pair)) pairs.push_back(e.atMs - t0);
    EXPECT_EQ(pairs, (std::vector<std::uint64_t>{900, 2100, 2400}));
    EXPECT_EQ(reg.Refusals(), std::vector<std::string>{});  // every pair where the register allowed one
}

TEST_F(DatecsLink, ChatterIsTracedButNeverTaken) {
    reg.SetFault(sim::DatecsFault::Chatter);
    const std::uint64_t t0 = Start();
    RunUntil(t0 + 14900);  // 49 polls, 4900 bytes of noise without a CR
    link.Stop(0);
    EXPECT_FALSE(link.Answered());
    const std::vector<TraceLine> lines = ReadTrace(trace);
    std::size_t noise = 0;
    for (const TraceLine& l : lines)
        if (l.direction == "RX") noise += l.bytes.size() / 3;
    EXPECT_GE(noise, 4900u);
    // Polled at its pace all along: the noise neither stops the idle ticks nor draws an acknowledgement.
    const std::vector<std::uint64_t> polls = Times(lines, "TX", kPollTrace);
    ASSERT_GE(polls.size(), 49u);
    EXPECT_EQ(polls[48], t0 + 49 * 300);
    EXPECT_EQ(reg.EventsOf(sim::RegisterEvent::Ack).size(), 0u);
    EXPECT_EQ(reg.Refusals(), std::vector<std::string>{});
}

TEST_F(DatecsLink, HungUpLineIsLeftAlone) {
    reg.SetFault(sim::DatecsFault::HangUp, 0);  // gone at the first poll
    const std::uint64_t t0 = Start();
    RunUntil(t0 + 1000);
    EXPECT_TRUE(link.LineGone());
    // (The register hangs up as it takes the first poll; a second may have gone before the close.)
    const std::uint64_t written = reg.HostLine()->BytesWritten();
    const std::size_t traced = ReadTrace(trace).size();
    EXPECT_LE(traced, 2u);
    ASSERT_EQ(link.Enqueue("K94\n"), 0);
    RunUntil(t0 + 3000);  // ten more rounds: nothing is written, nothing traced
    EXPECT_EQ(reg.HostLine()->BytesWritten(), written);
    EXPECT_EQ(ReadTrace(trace).size(), traced);
    link.Stop(5000);  // what is queued cannot go: the stop does not wait for it
    EXPECT_TRUE(link.QueuedTexts().empty());
}

TEST_F(DatecsLink, OpensThatFailLeaveNothingOpen) {
    setenv("FPRN_COM8", "/nonexistent/port", 1);
    datecs::tCommThread missing(8, 9600, 2);
    EXPECT_FALSE(missing.Open());
    {
        dl::platform::SerialPort holder;
        ASSERT_EQ(holder.Open(reg.PtyPath(), {}), dl::platform::SerialStatus::Ok);
        datecs::tCommThread held(kCom, 9600, 2);
        EXPECT_FALSE(held.Open());
    }
    reg.HostLine()->SetRefuseDtr(true);
    datecs::tCommThread refused(kCom, 9600, 2);
    EXPECT_FALSE(refused.Open());
    EXPECT_EQ(dl::platform::SerialPort::Probe(reg.PtyPath()), dl::platform::SerialStatus::Ok);
}

TEST_F(DatecsLink, PlainPseudoTerminalHasNoModemLinesAndThatIsNoFailure) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const dl::UniqueFd masterFd(master), slaveFd(slave);
    setenv("FPRN_COM9", name, 1);  // no tap: the port's own answer to DTR
    datecs::tCommThread plain(9, 1200, 2);
    EXPECT_TRUE(plain.Open());
}

}  // namespace
