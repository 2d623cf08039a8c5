// How the links wait: blocked in poll until the device answers, the time is up or the host breaks
// the job. A break ends every kind of wait at once; a time-out is never shorter than asked, wherever
// in its second the wait began.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/ostrel_ecr.h"
#include "platform/clock.h"
#include "tests/core/chr_arr_testing.h"
#include "tests/support/link_fixture.h"

namespace {

constexpr int kCom = 7;
constexpr int kUnchanged = 1;

// A clock that blocks in poll as the steady clock does, but on virtual time: a poll that finds
// nothing ready "waits" its whole time-out at once, so a time-out's length can be checked exactly.
class BlockingVirtualClock final : public dl::platform::Clock {
public:
    explicit BlockingVirtualClock(std::uint64_t start) : m_now(start) {}
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override { m_now += ms; }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        const int n = ::poll(fds, static_cast<nfds_t>(count), 0);
        if (n == 0 && timeoutMs > 0) {
            m_now += static_cast<std::uint64_t>(timeoutMs);
            ++m_blockingPolls;
        }
        return n;
    }
    bool BlocksInPoll() const override { return true; }
    int BlockingPolls() const { return m_blockingPolls.load(); }

private:
    std::atomic<std::uint64_t> m_now;
    std::atomic<int> m_blockingPolls{0};
};

class ScopedClock {
public:
    explicit ScopedClock(dl::platform::Clock& clock) { dl::platform::SetClock(&clock); }
    ~ScopedClock() { dl::platform::SetClock(nullptr); }
};

struct Wait {
    const char* name;
    std::function<void(LinkOnPty&, COstrelEth&)> run;  // one wait on a silent device
    int error;  // what it ends with when its time is up (kUnchanged: a pause leaves the last error)
    unsigned shortestMs;
};

// Every kind of wait, on a device that never answers.
const Wait kWaits[] = {
    {"serial read", [](LinkOnPty& l, COstrelEth&) { l.serial.Read(kCom, 1, 2); }, LINK_TIMEOUT, 2000},
    {"serial read until", [](LinkOnPty& l, COstrelEth&) { l.serial.ReadUntil(kCom, 0x1B, 10, 2); }, LINK_TIMEOUT, 2000},
    {"serial pause", [](LinkOnPty& l, COstrelEth&) { l.serial.Delay(1.5); }, kUnchanged, 1500},
    {"TCP read", [](LinkOnPty&, COstrelEth& e) { e.Read(0, 1, 2); }, LINK_TIMEOUT, 2000},
    {"TCP read until", [](LinkOnPty&, COstrelEth& e) { e.ReadUntil(0, 0x1B, 10, 2); }, LINK_TIMEOUT, 2000},
    {"TCP pause", [](LinkOnPty&, COstrelEth& e) { e.m_pSocket->Delay(1.5); }, kUnchanged, 1500},
};

int ErrorOf(const Wait& w, LinkOnPty& pty, COstrelEth& eth) {
    if (std::string(w.name).rfind("serial", 0) == 0) return pty.serial.LinkError();
    if (std::string(w.name) == "TCP pause") return eth.m_pSocket->LastError();
    return eth.m_nError;
}

class LinkWaits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pty.serial.Open(kCom, 1024, 1024, 9600, 8, 'N', 1), 0);
        tcp.WireSocket(eth);
        ASSERT_TRUE(eth.Connect(LinkOnTcp::kAddress, tcp.Port()));
        ASSERT_TRUE(eth.WaitConnected());
    }
    LinkOnPty pty{kCom};
    LinkOnTcp tcp;
    COstrelEth eth;
};

TEST_F(LinkWaits, ATimeOutIsNeverShorterThanAskedWhereverItsSecondBegins) {
    for (const Wait& w : kWaits) {
        for (std::uint64_t start : {1000u, 1001u, 1500u, 1999u}) {
            SCOPED_TRACE(std::string(w.name) + " from " + std::to_string(start));
            BlockingVirtualClock clock(start);
            ScopedClock installed(clock);
            w.run(pty, eth);
            if (w.error != kUnchanged) {
                EXPECT_EQ(ErrorOf(w, pty, eth), w.error);
            }
            const std::uint64_t waited = clock.NowMs() - start;
            EXPECT_GE(waited, w.shortestMs);
            EXPECT_LE(waited, w.shortestMs + 1000);
            // Blocked, not stepping: a handful of polls for the whole wait.
            EXPECT_LE(clock.BlockingPolls(), 3);
        }
    }
}

// A printer on TCP that has closed the connection: the next reads find it gone without spinning
// through the five seconds a connection is waited for.
TEST_F(LinkWaits, AClosedConnectionIsNotWaitedForInASpin) {
    ASSERT_TRUE(tcp.peer.WaitConnected());
    tcp.peer.CloseConnection();
    BlockingVirtualClock clock(1000);
    ScopedClock installed(clock);
    // The close reaches the socket in its own time (up to 10 s of real time on a loaded machine);
    // each read waits at most its 2 s of virtual time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (eth.m_nError != LINK_CONNECTION_LOST && std::chrono::steady_clock::now() < deadline) eth.Read(0, 1, 2);
    ASSERT_EQ(eth.m_nError, LINK_CONNECTION_LOST);
    const int pollsBefore = clock.BlockingPolls();
    const std::uint64_t before = clock.NowMs();
    eth.Read(0, 1, 2);
    EXPECT_NE(eth.m_nError, 0);
    EXPECT_LE(clock.BlockingPolls() - pollsBefore, 3);
    EXPECT_LE(clock.NowMs() - before, 5000u);
}

// On the real clock: the break comes from another thread while the wait blocks (or just before it
// starts); a wait that missed it would last its whole minute.
TEST_F(LinkWaits, ABreakEndsEveryKindOfWaitAtOnce) {
    const Wait longWaits[] = {
        {"serial read", [](LinkOnPty& l, COstrelEth&) { l.serial.Read(kCom, 1, 60); }, LINK_USER_BREAK, 0},
        {"serial read until", [](LinkOnPty& l, COstrelEth&) { l.serial.ReadUntil(kCom, 0x1B, 10, 60); },
         LINK_USER_BREAK, 0},
        {"serial pause", [](LinkOnPty& l, COstrelEth&) { l.serial.Delay(60); }, LINK_USER_BREAK, 0},
        {"TCP read", [](LinkOnPty&, COstrelEth& e) { e.Read(0, 1, 60); }, LINK_USER_BREAK, 0},
        {"TCP read until", [](LinkOnPty&, COstrelEth& e) { e.ReadUntil(0, 0x1B, 10, 60); }, LINK_USER_BREAK, 0},
        {"TCP pause", [](LinkOnPty&, COstrelEth& e) { e.m_pSocket->Delay(60); }, LINK_USER_BREAK, 0},
    };
    for (const Wait& w : longWaits) {
        SCOPED_TRACE(w.name);
        pty.serial.ResetBreak();
        tcp.socket.ResetBreak();
        const auto begun = std::chrono::steady_clock::now();
        std::thread waiter([&] { w.run(pty, eth); });
        pty.serial.Break();
        tcp.socket.Break();
        waiter.join();
        EXPECT_EQ(ErrorOf(w, pty, eth), LINK_USER_BREAK);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    }
}

}  // namespace
