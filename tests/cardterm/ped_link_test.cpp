// One exchange with a PED on a loopback socket: the answer is complete when the body its header
// announces has arrived, however the pieces come; every way an exchange can end has its result.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "brisko.h"
#include "cardterm/ped_codec.h"
#include "cardterm/ped_link.h"
#include "cardterm/ped_operations.h"
#include "platform/event.h"
#include "platform/unique_fd.h"
#include "tests/cardterm/ped_message_bytes.h"
#include "tests/cardterm/silent_peer_clock.h"
#include "tests/support/tcp_peer.h"

namespace {

using namespace pedbytes;

const std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};
const Wire kRequest = Header(0, 0x1C00);

::Bytes ToPeer(const Wire& b) { return ::Bytes(b.begin(), b.end()); }

struct Outcome {
    int result = -1;
    std::size_t received = 0;
    Wire answer;
};

// Runs the exchange on its own thread, so that the test can play the PED meanwhile.
std::future<Outcome> StartExchange(std::uint16_t port, unsigned timeoutMs = 5000, CPedLink link = CPedLink()) {
    return std::async(std::launch::async, [port, timeoutMs, link] {
        std::vector<std::uint8_t> buffer(409600, 0);
        std::copy(kRequest.begin(), kRequest.end(), buffer.begin());
        Outcome o;
        o.result = link.PedExchange(&kLoopback, port, false, timeoutMs, buffer, kRequest.size(), o.received);
        o.answer.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(o.received));
        return o;
    });
}

Wire AnswerOfSize(std::size_t total) { return Message(0x1C01, E(9, 47, Wire(total - 16, 'x'))); }

// How the answer comes: whole, in pieces, byte by byte, with more behind it.
TEST(PedLink, AnswerIsCompleteWhenTheAnnouncedBodyArrived) {
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::size_t> pieces;  // sizes of the writes (the rest in one write)
        Wire trailer;                     // sent after the answer, never read
    };
    const Case cases[] = {
        {"3000 bytes at once", 3000, {}, ""},        {"exactly 5120 bytes", 5120, {}, ""},
        {"12000 bytes at once", 12000, {}, ""},      {"header and body apart", 3000, {8}, ""},
        {"a header in two pieces", 300, {3, 2}, ""}, {"1-byte writes", 40, std::vector<std::size_t>(39, 1), ""},
        {"a whole message", 409600, {}, ""},         {"bytes behind the answer", 100, {}, "garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpPeer peer;
        auto exchange = StartExchange(peer.Port());
        ASSERT_TRUE(peer.WaitReceived(kRequest.size()));
        const ::Bytes request = peer.Received();
        EXPECT_EQ(Wire(request.begin(), request.end()), kRequest);
        const Wire answer = AnswerOfSize(c.size);
        std::size_t at = 0;
        for (std::size_t piece : c.pieces) {
            peer.Send(ToPeer(answer.substr(at, piece)));
            at += piece;
        }
        peer.Send(ToPeer(answer.substr(at) + c.trailer));
        const Outcome o = exchange.get();
        EXPECT_EQ(o.result, ELAVON_OK);
        EXPECT_EQ(o.received, c.size);
        EXPECT_TRUE(o.answer == answer);
    }
}

TEST(PedLink, AnswerThatStopsShortEndsWithWhatArrived) {
    ScopedSilentPeerClock clock;
    const Wire answer = AnswerOfSize(100);
    for (bool close : {true, false}) {
        SCOPED_TRACE(close ? "then closed" : "then silent");
        TcpPeer peer;
        auto exchange = StartExchange(peer.Port());
        ASSERT_TRUE(peer.WaitReceived(kRequest.size()));
        peer.Send(ToPeer(answer.substr(0, 30)));
        if (close) peer.CloseConnection();
        const Outcome o = exchange.get();
        EXPECT_EQ(o.result, ELAVON_OK);
        EXPECT_EQ(o.received, 30u);
    }
    // An announced body beyond the buffer ends the answer with its header.
    TcpPeer peer;
    peer.SetResponder([](const ::Bytes&) { return ToPeer(Header(409593, 0x1C01) + "xxxx"); });
    const Outcome o = StartExchange(peer.Port()).get();
    EXPECT_EQ(o.result, ELAVON_OK);
    EXPECT_EQ(o.received, 8u);
}

TEST(PedLink, FailuresOfTheExchange) {
    // No address, nobody listening.
    std::vector<std::uint8_t> buffer(409600, 0);
    std::size_t received = 7;
    EXPECT_EQ(CPedLink().PedExchange(nullptr, 5188, false, 5000, buffer, 8, received), ELAVON_NO_CONNECTION);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(CPedLink().PedExchange(&kLoopback, TcpPeer::FreeLoopbackPort(), false, 5000, buffer, 8, received),
              ELAVON_NO_CONNECTION);
    {
        // Closed before the first byte.
        TcpPeer peer;
        auto exchange = StartExchange(peer.Port());
        ASSERT_TRUE(peer.WaitReceived(kRequest.size()));
        peer.CloseConnection();
        EXPECT_EQ(exchange.get().result, ELAVON_CLOSED_BY_PED);
    }
    {
        // Reset while the answer is awaited.
        TcpPeer peer;
        auto exchange = StartExchange(peer.Port());
        ASSERT_TRUE(peer.WaitReceived(kRequest.size()));
        peer.Reset();
        EXPECT_EQ(exchange.get().result, ELAVON_RECEIVE_FAILED);
    }
    {
        // Reset after the first piece: receiving failed, not a short answer.
        TcpPeer peer;
        auto exchange = StartExchange(peer.Port());
        ASSERT_TRUE(peer.WaitReceived(kRequest.size()));
        peer.Send(ToPeer(AnswerOfSize(100).substr(0, 20)));
        peer.Reset();
        EXPECT_EQ(exchange.get().result, ELAVON_RECEIVE_FAILED);
    }
}

// A PED that resets the connection while a request is still on its way: sending failed. The request
// is the largest a message may be, and the PED takes small segments into a small buffer and reads
// none of it, so the request cannot have left whole before the reset.
TEST(PedLink, ResetDuringTheRequestFailsTheSend) {
    const std::array<std::uint8_t, 4> address{127, 0, 0, 41};
    dl::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.Valid());
    const int segment = 536;
    const int room = 2048;
    ASSERT_EQ(::setsockopt(listener.Get(), IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment), 0);
    ASSERT_EQ(::setsockopt(listener.Get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, address.data(), address.size());
    socklen_t length = sizeof sa;
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&sa), &length), 0);

    auto ped = std::async(std::launch::async, [&listener] {
        pollfd waiting{listener.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) return false;
        dl::UniqueFd connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.Valid()) return false;
        // The first bytes of the request are here: reset the connection.
        pollfd first{connection.Get(), POLLIN, 0};
        if (::poll(&first, 1, 10000) != 1) return false;
        const linger reset{1, 0};
        return ::setsockopt(connection.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
    });
    std::vector<std::uint8_t> buffer(kPedMessageLimit, 'r');
    std::size_t received = 7;
    EXPECT_EQ(CPedLink().PedExchange(&address, ntohs(sa.sin_port), false, 5000, buffer, buffer.size(), received),
              ELAVON_SEND_FAILED);
    EXPECT_EQ(received, 0u);
    EXPECT_TRUE(ped.get());
}

TEST(PedLink, SilentPedTimesOutAfterTheAnswerTimeOut) {
    for (unsigned timeoutMs : {5000u, 360000u, 600000u}) {
        SCOPED_TRACE(timeoutMs);
        ScopedSilentPeerClock clock;
        TcpPeer peer;
        const Outcome o = StartExchange(peer.Port(), timeoutMs).get();
        EXPECT_EQ(o.result, ELAVON_NO_ANSWER);
        EXPECT_EQ(clock.WaitedMs(), timeoutMs);
        const ::Bytes request = peer.Received();
        EXPECT_EQ(Wire(request.begin(), request.end()), kRequest);
    }
}

// A clock against a PED that drips its answer, one byte every 1.9 s: each wait for input lets the
// PED send its next byte and passes 1.9 s, unless the wait asked for less (then its whole time passes
// and nothing comes). Waits for anything else take real time, as short as loopback makes them.
class DripClock final : public dl::platform::Clock {
public:
    static constexpr int kGapMs = 1900;

    DripClock(TcpPeer& peer, const Wire& answer) : m_peer(peer), m_answer(answer) {}
    std::uint64_t NowMs() override { return m_now; }
    void SleepMs(unsigned ms) override { m_now += ms; }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        if (!(fds[0].events & POLLIN)) return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
        if (timeoutMs >= 0 && timeoutMs < kGapMs) {
            m_now += static_cast<std::uint64_t>(timeoutMs);
            return 0;
        }
        if (m_sent < m_answer.size() && m_peer.WaitReceived(kRequest.size()))
            m_peer.Send(ToPeer(m_answer.substr(m_sent++, 1)));
        const int n = ::poll(fds, static_cast<nfds_t>(count), 10000);
        m_now += n > 0 ? kGapMs : static_cast<std::uint64_t>(std::max(timeoutMs, 0));
        return n;
    }
    // The time the exchange has waited for its answer.
    std::uint64_t WaitedMs() const { return m_now; }
    std::size_t Sent() const { return m_sent; }

private:
    TcpPeer& m_peer;
    Wire m_answer;
    std::size_t m_sent = 0;
    std::uint64_t m_now = 0;
};

// A dripping PED cannot stretch an operation past its own time-out: the 5 s state query ends at 5 s
// with what arrived by then, while a transaction's ten minutes take an answer that drips for over a
// minute.
TEST(PedLink, DrippingAnswerEndsWithTheOperationsTimeOut) {
    struct Case {
        unsigned timeoutMs;
        std::size_t answerSize;
        std::size_t received;
        std::uint64_t waitedMs;
    };
    const Case cases[] = {
        {kQueryTimeoutMs, 100, 2, kQueryTimeoutMs},
        {600000, 40, 40, 40 * DripClock::kGapMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        TcpPeer peer;
        DripClock clock(peer, AnswerOfSize(c.answerSize));
        dl::platform::SetClock(&clock);
        const Outcome o = StartExchange(peer.Port(), c.timeoutMs).get();
        dl::platform::SetClock(nullptr);
        EXPECT_EQ(o.result, ELAVON_OK);
        EXPECT_EQ(o.received, c.received);
        EXPECT_EQ(clock.WaitedMs(), c.waitedMs);
    }
}

// A PED whose connection queue is full never completes the connect: the exchange gives up after
// 10 s (on the silent-peer clock) with no connection.
TEST(PedLink, ConnectGivesUpAfterTenSeconds) {
    dl::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener.Get(), 0), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&sa), &length), 0);
    // The one connection the queue takes, never accepted.
    dl::UniqueFd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(first.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ScopedSilentPeerClock clock;
    std::vector<std::uint8_t> buffer(409600, 0);
    std::size_t received = 0;
    EXPECT_EQ(CPedLink().PedExchange(&kLoopback, ntohs(sa.sin_port), false, 5000, buffer, 8, received),
              ELAVON_NO_CONNECTION);
    EXPECT_EQ(clock.WaitedMs(), kPedConnectTimeoutMs);
}

TEST(PedLink, BreakEndsTheWaitAtOnce) {
    dl::platform::WakeEvent wake;
    const CPedLink link(wake.Fd());
    TcpPeer peer;
    auto exchange = StartExchange(peer.Port(), 600000, link);
    ASSERT_TRUE(peer.WaitReceived(kRequest.size()));
    wake.Signal();
    EXPECT_EQ(exchange.get().result, ELAVON_RECEIVE_FAILED);
}

// A break descriptor that can no longer signal (its writer gone) ends the first wait, the
// connect's, as a break does, instead of waking the poll again and again until the answer time-out.
TEST(PedLink, HungUpBreakDescriptorEndsTheWait) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const dl::UniqueFd reader(fds[0]);
    ::close(fds[1]);
    TcpPeer peer;
    EXPECT_EQ(StartExchange(peer.Port(), 5000, CPedLink(reader.Get())).get().result, ELAVON_NO_CONNECTION);
}

}  // namespace
