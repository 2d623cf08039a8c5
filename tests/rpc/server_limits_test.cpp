// What a stranger can hold of the server over loopback: slots and time for connections that have not
// authenticated, memory for requests still missing fragments, and nothing at all for a caller the
// interface's minimum level refuses. Time-outs are shortened through the server's settings; every wait
// is for an event, with a safety limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/credential_store.h"
#include "platform/rpc/ntlm_security_provider.h"
#include "platform/rpc/server.h"
#include "support/ntlm_test_client.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/test_interface.h"
#include "support/wire.h"

namespace {

using namespace dl::rpc;
using namespace rpctest;

constexpr std::uint32_t kAuthContext = 0x79231;

bool WaitUntil(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Bytes AddStub(std::int32_t a, std::int32_t b) {
    Bytes s;
    Put32(s, static_cast<std::uint32_t>(a));
    Put32(s, static_cast<std::uint32_t>(b));
    return s;
}

// A server of the test interface at a minimum level, with NTLM for the account kasjer of SKLEP.
class Limits {
public:
    Limits(ServerOptions options, AuthLevel minimum) : m_server(Loopback(options)) {
        CredentialStore::SetAccount(m_dir / "accounts", "kasjer", "SKLEP", "Tajne-Has\xc5\x82o-1");
        NtlmSettings settings;
        settings.credentialStore = m_dir / "accounts";
        settings.minimumLevel = minimum == AuthLevel::None ? AuthLevel::Integrity : minimum;
        m_server.AddSecurityProvider(std::make_shared<NtlmSecurityProvider>(settings));
        auto iface = MakeTestInterface(hooks);
        iface.minAuthLevel = minimum;
        EXPECT_EQ(m_server.UseTcpEndpoint("0"), Status::Ok);
        EXPECT_EQ(m_server.RegisterInterface(std::move(iface)), Status::Ok);
        EXPECT_EQ(m_server.Listen(), Status::Ok);
    }

    std::uint16_t Port() const { return m_server.Port(); }
    ServerStats Stats() const { return m_server.Stats(); }

    std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>();

private:
    static ServerOptions Loopback(ServerOptions o) {
        o.listenAddress = "127.0.0.1";
        return o;
    }

    TempDir m_dir;
    Server m_server;
};

// A client that logs on at packet integrity: bind with NEGOTIATE, bind_ack with CHALLENGE, auth3.
class LoggedOn {
public:
    explicit LoggedOn(std::uint16_t port, bool sendAuth3 = true) : m_client(port) {
        AuthOffer offer;
        offer.contextId = kAuthContext;
        offer.token = m_ntlm.Negotiate();
        if (!m_client.Send(Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}), &offer))) return;
        const auto reply = m_client.ReadPdu();
        if (!reply || reply->type != 12) return;
        const auto ack = ReadBindAck(*reply);
        if (!ack || ack->results.empty() || ack->results[0].result != 0) return;
        m_bound = true;
        if (!sendAuth3) return;
        offer.token = m_ntlm.Authenticate(ack->token);
        m_ok = m_client.Send(Pdu(16, 3, 1, {0, 0, 0, 0}, &offer));
    }

    bool Ok() const { return m_ok; }
    bool Bound() const { return m_bound; }
    TestClient& Client() { return m_client; }

    // Adds two numbers in a signed call; false on any surprise.
    bool Adds(std::int32_t a, std::int32_t b) {
        if (!m_ok || !m_client.Send(m_ntlm.Request(5, m_callId++, kAdd, AddStub(a, b), kAuthContext))) return false;
        const auto reply = m_client.ReadPdu();
        if (!reply || reply->type != 2) return false;
        const auto stub = m_ntlm.Open(5, *reply);
        return stub && stub->size() >= 4 && Get32(*stub, 0) == static_cast<std::uint32_t>(a + b);
    }

private:
    TestClient m_client;
    NtlmTestClient m_ntlm;
    bool m_bound = false;
    bool m_ok = false;
    std::uint32_t m_callId = 2;
};

// Strangers that bind (or start a logon) and then send nothing hold no more than their share of the
// slots: the oldest make way for newcomers, logged-on clients keep being served and are never dropped.
TEST(RpcServerLimits, BoundIdleFloodLeavesLoggedOnClientsServed) {
    ServerOptions options;
    options.maxConnections = 16;  // a quarter, 4, for strangers
    Limits s(options, AuthLevel::Integrity);

    std::vector<std::unique_ptr<LoggedOn>> regulars;
    for (int i = 0; i < 3; ++i) {
        regulars.push_back(std::make_unique<LoggedOn>(s.Port()));
        ASSERT_TRUE(regulars.back()->Ok()) << i;
        ASSERT_TRUE(regulars.back()->Adds(i, 1)) << i;
    }

    struct Flood {
        const char* name;
        std::function<std::unique_ptr<TestClient>(std::uint16_t)> open;  // bound, nothing more to send
    };
    const std::vector<Flood> floods = {
        {"bind without credentials",
         [](std::uint16_t port) {
             auto c = std::make_unique<TestClient>(port);
             return c->BindTestInterface() ? std::move(c) : nullptr;
         }},
        {"NEGOTIATE without AUTH3",
         [](std::uint16_t port) {
             auto c = std::make_unique<TestClient>(port);
             NtlmTestClient ntlm;
             AuthOffer offer;
             offer.token = ntlm.Negotiate();
             if (!c->Send(Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}), &offer)))
                 return std::unique_ptr<TestClient>();
             const auto ack = c->ReadPdu();
             return ack && ack->type == 12 ? std::move(c) : nullptr;
         }},
    };
    for (const auto& flood : floods) {
        // Twice as many strangers as there are slots: every one of them gets its bind answered.
        std::vector<std::unique_ptr<TestClient>> strangers;
        for (int i = 0; i < 32; ++i) {
            strangers.push_back(flood.open(s.Port()));
            ASSERT_TRUE(strangers.back()) << flood.name << " " << i;
            EXPECT_LE(s.Stats().unauthenticatedConnections, 4u) << flood.name;
        }
        // The oldest were closed, the newest are still there.
        EXPECT_TRUE(strangers.front()->WaitClosed()) << flood.name;
        EXPECT_TRUE(WaitUntil([&] { return s.Stats().unauthenticatedConnections == 4; })) << flood.name;

        // New logons succeed meanwhile, and the earlier ones go on.
        LoggedOn late(s.Port());
        ASSERT_TRUE(late.Ok()) << flood.name;
        EXPECT_TRUE(late.Adds(20, 22)) << flood.name;
        for (std::size_t i = 0; i < regulars.size(); ++i)
            EXPECT_TRUE(regulars[i]->Adds(7, static_cast<int>(i))) << flood.name << i;
        // The late client came in as a stranger (the oldest one made way for it) and then logged on.
        EXPECT_EQ(s.Stats().connections, regulars.size() + 1 + 3) << flood.name;
        EXPECT_EQ(s.Stats().unauthenticatedConnections, 3u) << flood.name;
    }
    EXPECT_TRUE(WaitUntil([&] { return s.Stats().connections == regulars.size(); }));
}

// A stranger has authenticationTimeout to log on; a logged-on client is not held to it.
TEST(RpcServerLimits, StrangersMustLogOnInTime) {
    ServerOptions options;
    options.authenticationTimeout = std::chrono::seconds(2);  // room for a logon on a loaded machine
    Limits s(options, AuthLevel::Integrity);

    LoggedOn regular(s.Port());
    ASSERT_TRUE(regular.Ok());
    ASSERT_TRUE(regular.Adds(1, 2));

    struct Case {
        const char* name;
        std::function<bool(TestClient&)> start;
    };
    const std::vector<Case> cases = {
        {"connects and sends nothing", [](TestClient&) { return true; }},
        {"binds without credentials", [](TestClient& c) { return c.BindTestInterface().has_value(); }},
        {"half a bind",
         [](TestClient& c) {
             const Bytes bind = Bind(1, {NdrContext(0, kTestInterfaceUuid)});
             return c.Send(Bytes(bind.begin(), bind.begin() + 30));
         }},
    };
    // All at once, so that the test waits for the time-out once.
    std::vector<std::unique_ptr<TestClient>> strangers;
    for (const auto& c : cases) {
        strangers.push_back(std::make_unique<TestClient>(s.Port()));
        ASSERT_TRUE(c.start(*strangers.back())) << c.name;
    }
    LoggedOn stalled(s.Port(), false);  // NEGOTIATE, never AUTH3
    ASSERT_TRUE(stalled.Bound());
    EXPECT_EQ(s.Stats().unauthenticatedConnections, cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(strangers[i]->WaitClosed()) << cases[i].name;
    EXPECT_TRUE(stalled.Client().WaitClosed());

    EXPECT_TRUE(WaitUntil([&] { return s.Stats().unauthenticatedConnections == 0; }));
    EXPECT_TRUE(regular.Adds(3, 4));  // well past the strangers' time
    EXPECT_EQ(s.Stats().connections, 1u);
}

// A request fragment below the interface's minimum level is refused and the connection closed before
// anything of it is kept, whatever fragments follow.
TEST(RpcServerLimits, RequestOnARefusedContextIsClosedBeforeReassembly) {
    Limits s(ServerOptions{}, AuthLevel::Integrity);
    struct Case {
        const char* name;
        Bytes first;
    };
    const std::vector<Case> cases = {
        {"first of many fragments", Request(2, 0, kEcho, Bytes(4000, 7), 0x01)},
        {"whole request", Request(2, 0, kAdd, AddStub(1, 2))},
        {"middle fragment", Request(2, 0, kEcho, Bytes(4000, 7), 0x00)},
    };
    for (const auto& c : cases) {
        TestClient client(s.Port());
        ASSERT_TRUE(client.BindTestInterface()) << c.name;
        Bytes stream = c.first;
        for (int i = 0; i < 20; ++i) {
            const Bytes more = Request(2, 0, kEcho, Bytes(4000, 7), 0x00);
            stream.insert(stream.end(), more.begin(), more.end());
        }
        client.Send(stream);  // the server may close before all of it is in
        const auto reply = client.ReadPdu();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->FaultStatus(), fault::kAccessDenied) << c.name;
        EXPECT_TRUE(reply->DidNotExecute()) << c.name;
        EXPECT_TRUE(client.WaitClosed()) << c.name;
        EXPECT_EQ(s.Stats().reassemblyBytes, 0u) << c.name;
    }
    EXPECT_EQ(s.hooks->calls.load(), 0);
}

// A peer that keeps a request open with fragment after fragment meets the idle time-out counted from
// its first fragment; it never holds more than the per-connection cap.
TEST(RpcServerLimits, SlowFragmentPeerIsDropped) {
    ServerOptions options;
    options.idleTimeout = std::chrono::milliseconds(300);
    options.authenticationTimeout = std::chrono::hours(1);  // the idle rule alone
    options.maxRequestSize = 64 * 1024;
    Limits s(options, AuthLevel::None);

    TestClient slow(s.Port());
    ASSERT_TRUE(slow.BindTestInterface());
    ASSERT_TRUE(slow.Send(Request(2, 0, kEcho, {1, 2, 3, 4}, 0x01)));
    const Bytes fragment = Request(2, 0, kEcho, {}, 0x00);  // nothing to keep: never reaches the cap
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool sent = true;
    for (int i = 0; i < 5'000'000 && sent && std::chrono::steady_clock::now() < limit; ++i) {
        sent = slow.Send(fragment);
        if (i % 64 == 0) {
            EXPECT_LE(s.Stats().reassemblyBytes, options.maxRequestSize);
        }
    }
    EXPECT_FALSE(sent) << "the server kept the peer open";
    EXPECT_TRUE(slow.WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return s.Stats().connections == 0 && s.Stats().reassemblyBytes == 0; }));
    EXPECT_EQ(s.hooks->calls.load(), 0);
}

Bytes EchoStub(const Bytes& data) {
    Bytes s;
    Put32(s, static_cast<std::uint32_t>(data.size()));
    Put32(s, static_cast<std::uint32_t>(data.size()));
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// Sends the first `bytes` of an echo request's stub in 4000-byte fragments, without the last one.
bool SendOpenRequest(TestClient& c, std::uint32_t callId, const Bytes& stub, std::size_t bytes) {
    for (std::size_t at = 0; at < bytes; at += 4000) {
        const Bytes part(stub.begin() + static_cast<std::ptrdiff_t>(at),
                         stub.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4000, bytes)));
        if (!c.Send(Request(callId, 0, kEcho, part, at == 0 ? 0x01 : 0x00))) return false;
    }
    return true;
}

// The server's memory for requests missing fragments is capped: over it the largest is refused and its
// connection closed; a connection's share comes back when it ends or its request completes.
TEST(RpcServerLimits, ReassemblyMemoryIsCappedForTheWholeServer) {
    ServerOptions options;
    options.maxReassemblyTotal = 64 * 1024;
    Limits s(options, AuthLevel::None);
    const Bytes large = EchoStub(Bytes(40000, 0x11));
    Bytes small = EchoStub(Bytes(30000, 0));
    for (std::size_t i = 8; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i);

    // A's 40000 bytes, then B's growing past what is left: A's, the largest, is refused.
    TestClient a(s.Port());
    ASSERT_TRUE(a.BindTestInterface());
    ASSERT_TRUE(SendOpenRequest(a, 2, large, 40000));
    ASSERT_TRUE(WaitUntil([&] { return s.Stats().reassemblyBytes == 40000; }));
    TestClient b(s.Port());
    ASSERT_TRUE(b.BindTestInterface());
    ASSERT_TRUE(SendOpenRequest(b, 2, small, 28000));
    const auto refused = a.ReadPdu();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->FaultStatus(), fault::kNoMemory);
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return s.Stats().reassemblyBytes == 28000; }));

    // B completes and is answered; its share comes back.
    const Bytes rest(small.begin() + 28000, small.end());
    ASSERT_TRUE(b.Send(Request(2, 0, kEcho, rest, 0x02)));
    std::size_t echoed = 0;
    for (;;) {
        const auto echo = b.ReadPdu();
        ASSERT_TRUE(echo);
        ASSERT_EQ(echo->type, 2);
        echoed += echo->Stub().size();
        if (echo->flags & 0x02) break;
    }
    EXPECT_EQ(echoed, 4u + 4 + 30000 + 4);
    EXPECT_TRUE(WaitUntil([&] { return s.Stats().reassemblyBytes == 0; }));

    // One request larger than the whole cap is refused itself.
    TestClient greedy(s.Port());
    ASSERT_TRUE(greedy.BindTestInterface());
    const Bytes huge = EchoStub(Bytes(80000, 3));
    SendOpenRequest(greedy, 2, huge, 80000);  // the server may close before all of it is in
    const auto own = greedy.ReadPdu();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->FaultStatus(), fault::kNoMemory);
    EXPECT_TRUE(greedy.WaitClosed());

    // A connection that ends with a request open gives its share back.
    {
        TestClient leaving(s.Port());
        ASSERT_TRUE(leaving.BindTestInterface());
        ASSERT_TRUE(SendOpenRequest(leaving, 2, large, 20000));
        ASSERT_TRUE(WaitUntil([&] { return s.Stats().reassemblyBytes == 20000; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return s.Stats().reassemblyBytes == 0 && s.Stats().connections == 1; }));
    const auto after = b.Call(3, kAdd, AddStub(2, 3));  // b goes on
    ASSERT_TRUE(after);
    EXPECT_EQ(Get32(after->stub, 0), 5u);
}

// A client that does not read its large response holds no call thread: the rest of the response waits
// for its socket to take it, other clients are served meanwhile, and the response arrives whole.
TEST(RpcServerLimits, ASlowReaderHoldsNoCallThread) {
    ServerOptions options;
    options.maxCalls = 1;
    Limits s(options, AuthLevel::None);

    // A small receive buffer, set before connecting, keeps most of the response in the server.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } closed{fd};
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(s.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto sendAll = [fd](const Bytes& b) {
        for (std::size_t at = 0; at < b.size();) {
            const ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    };
    Bytes data(900 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // Pipelined calls whose responses together are more than the kernel buffers take: the server's
    // send stops part way, and the rest waits for the socket to be writable.
    constexpr int kCalls = 6;
    std::thread sender([&] {
        EXPECT_TRUE(sendAll(Bind(1, {NdrContext(0, kTestInterfaceUuid)})));
        for (int call = 0; call < kCalls; ++call)
            EXPECT_TRUE(
                sendAll(RequestFragments(2 + static_cast<std::uint32_t>(call), 0, kEcho, EchoStub(data), 4000)));
    });
    struct Joined {
        std::thread& thread;
        int fd;
        ~Joined() {
            ::shutdown(fd, SHUT_RDWR);  // a failed assertion leaves the sender stuck otherwise
            thread.join();
        }
    } joined{sender, fd};
    ASSERT_TRUE(WaitUntil([&] { return s.hooks->calls.load() >= 2; }));
    // The bind_ack, then every response fragment of every call.
    Bytes received;
    Bytes stub;
    std::size_t at = 0;
    int complete = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (complete < kCalls) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 10000), 0);
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        ASSERT_GT(n, 0);
        received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        while (received.size() - at >= 16 && received.size() - at >= Get16(received, at + 8)) {
            const std::size_t length = Get16(received, at + 8);
            const auto pdus = SplitPdus(Bytes(received.begin() + static_cast<std::ptrdiff_t>(at),
                                              received.begin() + static_cast<std::ptrdiff_t>(at + length)));
            ASSERT_EQ(pdus.size(), 1u);
            at += length;
            if (pdus[0].type != 2) continue;
            const auto part = pdus[0].Stub();
            stub.insert(stub.end(), part.begin(), part.end());
            if (!(pdus[0].flags & 0x02)) continue;
            ASSERT_EQ(pdus[0].callId, 2u + static_cast<std::uint32_t>(complete));
            ASSERT_EQ(stub.size(), 4u + 4 + data.size() + 4) << complete;
            EXPECT_TRUE(std::equal(data.rbegin(), data.rend(), stub.begin() + 8)) << complete;
            stub.clear();
            ++complete;
        }
        if (at > (1u << 20)) {
            received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(at));
            at = 0;
        }
    }
}

}  // namespace
