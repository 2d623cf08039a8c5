// The TCP link of the device protocols against a loopback peer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/core/chr_arr_testing.h"
#include "core/ostrel_ecr.h"
#include "tests/support/link_fixture.h"
#include "tests/support/test_clock.h"

namespace {

// Each test starts from an established connection: the link under test on one side and, on the
// other, the loopback peer that LinkOnTcp serves through the socket it wires in.
class TcpLink : public ::testing::Test {
protected:
    // The socket has to be wired into eth before Connect, and both ends must report connected
    // before any test body reads or writes.
    void SetUp() override {
        link.WireSocket(eth);
        ASSERT_TRUE(eth.Connect(LinkOnTcp::kAddress, link.Port()));
        ASSERT_TRUE(eth.WaitConnected());
        ASSERT_TRUE(peer.WaitConnected());
    }
    LinkOnTcp link;
    // These references bind into link, so link must be declared before them, since members are
    // initialised in declaration order.
    TcpPeer& peer = link.peer;
    COstrelSocket& socket = link.socket;
    COstrelEth eth;
};

TEST_F(TcpLink, ReadAssemblesAReplyFromPieces) {
    std::thread device([&] {
        peer.Send(ToBytes("HEL"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.Send(ToBytes("LO!!"));
    });
    // Read asks for five bytes with a three-second limit: three arrive, the other two come 50 ms
    // later in a second piece, and the two surplus bytes stay buffered.
    EXPECT_EQ(Str(eth.Read(0, 5, 3)), "HELLO");
    EXPECT_EQ(eth.m_nError, 0);
    device.join();
    EXPECT_EQ(Str(eth.Read(0, 2, 1)), "!!");  // the surplus waited for the next read
}

TEST_F(TcpLink, ReadUntilKeepsTheRestOfASegment) {
    peer.Send(
        ToBytes("12\x03"
                "345"));
    // ReadUntil returns up to and including the 0x03 terminator; the rest of the same segment
    // waits for the next Read.
    EXPECT_EQ(Str(eth.ReadUntil(0, 0x03, 100, 2)), "12\x03");
    EXPECT_EQ(eth.m_nError, 0);
    EXPECT_EQ(Str(eth.Read(0, 0, 1)), "345");
}

TEST_F(TcpLink, ReadUntilOverflowAndTimeOut) {
    peer.Send(ToBytes("0123456789"));
    // Ten bytes with no terminator fill the limit of 10, so they are returned with
    // LINK_INPUT_OVERFLOW rather than a timeout.
    EXPECT_EQ(Str(eth.ReadUntil(0, 0x03, 10, 2)), "0123456789");
    EXPECT_EQ(eth.m_nError, LINK_INPUT_OVERFLOW);
    ScopedTestClock clock;
    EXPECT_TRUE(eth.ReadUntil(0, 0x03, 10, 2).IsEmpty());
    EXPECT_EQ(eth.m_nError, LINK_TIMEOUT);
    EXPECT_GE(clock.SleptMs(), 2000u);
}

TEST_F(TcpLink, WriteSendsTheWholeFrame) {
    // Write returns the number of bytes sent, 11 for this escape-framed text; an empty array sends
    // 0 and sets LINK_BAD_PARAMETER.
    EXPECT_EQ(eth.Write(0, Chr("\x1BP frame \x1B\\"), 1), 11);
    ASSERT_TRUE(peer.WaitReceived(11));
    EXPECT_EQ(peer.Received(), ToBytes("\x1BP frame \x1B\\"));
    EXPECT_EQ(eth.Write(0, CChrArr(), 1), 0);
    EXPECT_EQ(eth.m_nError, LINK_BAD_PARAMETER);
    EXPECT_EQ(eth.Flush(0, 5), 0);
    eth.ClearOutput(0);
    EXPECT_EQ(eth.m_nError, 0);
}

TEST_F(TcpLink, SilentPeerTimesOutAndBreakEndsTheWait) {
    {
        ScopedTestClock clock;
        // The third argument is in seconds: a limit of 2 must show at least 2000 ms slept on the
        // test clock.
        EXPECT_TRUE(eth.Read(0, 1, 2).IsEmpty());
        EXPECT_EQ(eth.m_nError, LINK_TIMEOUT);
        EXPECT_GE(clock.SleptMs(), 2000u);
        EXPECT_LE(clock.SleptMs(), 4000u);
    }
    std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        socket.Break();
    });
    // A limit of -1 has no timeout; only Break from the other thread ends this wait, and it is
    // reported as LINK_USER_BREAK.
    EXPECT_TRUE(eth.Read(0, 1, -1).IsEmpty());
    breaker.join();
    EXPECT_EQ(eth.m_nError, LINK_USER_BREAK);
}

TEST_F(TcpLink, PeerClosingIsAConnectionLoss) {
    peer.CloseConnection();
    EXPECT_TRUE(eth.Read(0, 1, 30).IsEmpty());
    EXPECT_EQ(eth.m_nError, LINK_CONNECTION_LOST);
}

TEST_F(TcpLink, ResetByThePeer) {
    peer.Send(ToBytes("A"));
    EXPECT_EQ(Str(eth.Read(0, 1, 2)), "A");
    peer.Reset();
    EXPECT_TRUE(eth.Read(0, 1, 30).IsEmpty());
    // The exact code after a reset is not fixed; it only has to be an error other than a timeout.
    EXPECT_NE(eth.m_nError, 0);
    EXPECT_NE(eth.m_nError, LINK_TIMEOUT);
}

TEST(TcpLinkConnect, RefusedConnectionReportsTheSocketError) {
    COstrelSocket socket;
    COstrelEth eth;
    eth.m_pSocket = &socket;
    // Connect only starts the attempt, so it succeeds; the refusal shows up in WaitConnected,
    // which leaves the socket error 10061 in m_nError.
    ASSERT_TRUE(eth.Connect(TcpPeer::kLoopback, TcpPeer::FreeLoopbackPort()));
    EXPECT_FALSE(eth.WaitConnected());
    EXPECT_EQ(eth.m_nError, 10061);
    EXPECT_EQ(COstrelEth::GetErrorText(10061),
              "Po\xB3\xB9"
              "czenie sieciowe zosta\xB3o odrzucone.");
    EXPECT_EQ(eth.Write(0, Chr("x"), 1), 0);
    EXPECT_TRUE(eth.Read(0, 1, 1).IsEmpty());
}

TEST(TcpLinkConnect, AddressAndPortMustBeGiven) {
    COstrelSocket socket;
    COstrelEth eth;
    eth.m_pSocket = &socket;
    // A zero address or port is rejected by Connect itself, so no attempt is under way and
    // WaitConnected reports LINK_NOT_OPEN.
    EXPECT_FALSE(eth.Connect(0u, 4000));
    EXPECT_FALSE(eth.Connect(TcpPeer::kLoopback, 0));
    EXPECT_FALSE(eth.WaitConnected());  // nothing under way: not connected at once
    EXPECT_EQ(eth.m_nError, LINK_NOT_OPEN);
}

TEST(TcpLinkConnect, ByHostName) {
    LinkOnTcp link;
    COstrelEth eth;
    link.WireSocket(eth);
    ASSERT_TRUE(eth.Connect("127.0.0.1", link.Port()));
    EXPECT_TRUE(eth.WaitConnected());
}

TEST(TcpLinkTexts, LinkAndSocketTables) {
    struct Case {
        int code;
        std::string text;
    };
    const Case table[] = {
        {-3,
         "Po\xB3\xB9"
         "czenie nie zosta\xB3o aktywowane"},
        {-7, "Transmisja przerwana przez u\xBFytkownika"},
        {10054, "The virtual circuit was reset by the remote side."},
        {10060, "The attempt to connect timed out without establishing a connection."},  // from the socket's table
        {10099,
         "Nieokre\x9Clony b\xB3\xB9"
         "d : 10099"},
    };
    for (const Case& c : table) EXPECT_EQ(COstrelEth::GetErrorText(c.code), c.text) << c.code;
    // The same code can give two different texts: the link's own table is consulted before the
    // socket's (10060 above falls through to the socket's).
    EXPECT_EQ(COstrelSocket::GetErrorText(10022), "The socket is already bound to an address.");
    EXPECT_EQ(COstrelEth::GetErrorText(10022), "The socket has not been bound with Bind.");
}

}  // namespace
