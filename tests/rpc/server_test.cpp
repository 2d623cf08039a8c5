// The server over loopback TCP: control operations, calls, the call limit, idle clients, stopping,
// and clients that misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rpc/server.h"
#include "support/test_client.h"
#include "support/test_interface.h"
#include "support/wire.h"

namespace {

using namespace dl::rpc;
using namespace rpctest;

// Waits until the condition holds (a synchronisation aid with a safety limit, not a timing check).
bool WaitUntil(const std::function<bool()>& condition) {
    // The 20-second limit turns a condition that never comes true into a false result instead of a
    // hung test; the condition is polled about once a millisecond.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate that procedures wait at until the test opens it.
class Gate {
public:
    // The predicate form returns at once if the gate is already open and sleeps again after a
    // spurious wake-up. Nothing closes the gate again, so every Wait after Open passes straight
    // through.
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }
    void Open() {
        {
            // The flag is set under the mutex so that a waiter between checking it and sleeping
            // cannot miss the change.
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        // notify_all releases every waiting procedure, not just one.
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

ServerOptions LoopbackOptions() {
    ServerOptions o;
    o.listenAddress = "127.0.0.1";
    return o;
}

// Starts a server in the order endpoint, interface, listen; failures are recorded with EXPECT and
// construction goes on, so a test then fails at its first call rather than here.
struct Running {
    explicit Running(ServerOptions options = LoopbackOptions()) : server(options) {
        // Port "0" lets the system choose a free port; Port() reports the one chosen.
        EXPECT_EQ(server.UseTcpEndpoint("0"), Status::Ok);
        EXPECT_EQ(server.RegisterInterface(MakeTestInterface(hooks)), Status::Ok);
        EXPECT_EQ(server.Listen(), Status::Ok);
    }
    std::uint16_t Port() const { return server.Port(); }

    std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>();
    Server server;
};

// Two 32-bit words in order; a negative value goes through the cast as its two's complement, e.g.
// -1 becomes 0xFFFFFFFF.
Bytes AddStub(std::int32_t a, std::int32_t b) {
    Bytes s;
    Put32(s, static_cast<std::uint32_t>(a));
    Put32(s, static_cast<std::uint32_t>(b));
    return s;
}

// Writes the length twice, then the bytes: three data bytes give an 11-byte stub, with the second
// length word at bytes 4 to 7.
Bytes EchoStub(const Bytes& data) {
    Bytes s;
    Put32(s, static_cast<std::uint32_t>(data.size()));
    Put32(s, static_cast<std::uint32_t>(data.size()));
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// A bound client that adds two numbers; false on any surprise.
bool Adds(std::uint16_t port, std::int32_t a, std::int32_t b) {
    // A new connection each time, so a true result also shows that the server still accepts and
    // serves newcomers.
    TestClient c(port);
    if (!c.Connected() || !c.BindTestInterface()) return false;
    const auto r = c.Call(2, kAdd, AddStub(a, b));
    // Only the first 32-bit word of the reply's stub is compared with the expected sum.
    return r && !r->fault && Get32(r->stub, 0) == static_cast<std::uint32_t>(a + b);
}

// Connects and sends nothing; a refused connection is the only way this returns false.
bool PortAcceptsConnections(std::uint16_t port) {
    TestClient c(port);
    return c.Connected();
}

TEST(RpcServerControl, StatusesOfTheControlOperations) {
    Server server(LoopbackOptions());
    // Empty, non-numeric, beyond the 16-bit range, negative, too many digits, and an embedded
    // space are all refused before any socket is made.
    for (const char* bad : {"", "abc", "70000", "-1", "123456", "12 3"})
        EXPECT_EQ(server.UseTcpEndpoint(bad), Status::InvalidEndpointFormat) << bad;
    EXPECT_EQ(server.Listen(), Status::NoEndpoint);
    EXPECT_EQ(server.StopListening(), Status::NotListening);

    // A port another program holds.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the kernel choose; getsockname reads back the port taken, which the
    // server is then asked for.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len);
    EXPECT_EQ(server.UseTcpEndpoint(std::to_string(ntohs(addr.sin_port))), Status::CantCreateEndpoint);
    ::close(other);

    ASSERT_EQ(server.UseTcpEndpoint("0"), Status::Ok);
    const std::string endpoint = std::to_string(server.Port());
    EXPECT_NE(server.Port(), 0);
    // A second endpoint is a duplicate whether asked for as "0" or by the same number.
    EXPECT_EQ(server.UseTcpEndpoint("0"), Status::DuplicateEndpoint);
    EXPECT_EQ(server.UseTcpEndpoint(endpoint), Status::DuplicateEndpoint);
    // A different explicit port is refused as well; 65535 goes to 1 so that the number asked for
    // stays valid.
    EXPECT_EQ(server.UseTcpEndpoint(std::to_string(server.Port() == 65535 ? 1 : server.Port() + 1)),
              Status::CantCreateEndpoint);

    EXPECT_EQ(server.RegisterInterface(MakeTestInterface()), Status::Ok);
    EXPECT_EQ(server.RegisterInterface(MakeTestInterface()), Status::AlreadyRegistered);
    // Version 2.0 of the same uuid is not the registered interface, so the version takes part in
    // the match.
    EXPECT_EQ(server.UnregisterInterface({TestInterfaceId().uuid, 2, 0}), Status::UnknownInterface);
    EXPECT_EQ(server.Listen(), Status::Ok);
    EXPECT_EQ(server.Listen(), Status::AlreadyListening);
    EXPECT_TRUE(Adds(server.Port(), 1, 2));
    EXPECT_EQ(server.UnregisterInterface(TestInterfaceId()), Status::Ok);
    EXPECT_EQ(server.StopListening(), Status::Ok);
    EXPECT_EQ(server.StopListening(), Status::NotListening);
    server.WaitUntilStopped();
    // After WaitUntilStopped the listening socket is gone, so a new connection is refused.
    EXPECT_FALSE(PortAcceptsConnections(server.Port()));  // clients get connection errors
    EXPECT_STREQ(StatusText(Status::DuplicateEndpoint), "The endpoint is a duplicate.");
}

// The port opens when the endpoint is bound, before listening starts: a client that connects in
// between waits in the backlog and is served once listening starts, never reset. So is one that
// connects while Listen runs. Several rounds, each with every step in between, and the same after a
// stop and a new Listen.
TEST(RpcServerControl, ClientsConnectingTheMomentThePortOpensAreServed) {
    // Eight rounds on fresh servers give the interleavings of connect, register and listen more
    // chances to occur.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Server server(LoopbackOptions());
        ASSERT_EQ(server.UseTcpEndpoint("0"), Status::Ok);
        TestClient beforeRegistering(server.Port());
        ASSERT_EQ(server.RegisterInterface(MakeTestInterface()), Status::Ok);
        TestClient beforeListening(server.Port());
        ASSERT_TRUE(beforeRegistering.Connected());
        ASSERT_TRUE(beforeListening.Connected());
        // This thread connects while Listen runs; it is joined below so its expectation is checked
        // before the stop.
        std::thread racing([&] { EXPECT_TRUE(Adds(server.Port(), 5, 6)); });
        ASSERT_EQ(server.Listen(), Status::Ok);
        // The early clients send their bind only after Listen returns, so the sum round + 1 proves
        // they were served from the backlog.
        for (TestClient* c : {&beforeRegistering, &beforeListening}) {
            ASSERT_TRUE(c->BindTestInterface());
            const auto r = c->Call(2, kAdd, AddStub(round, 1));
            ASSERT_TRUE(r && !r->fault);
            EXPECT_EQ(Get32(r->stub, 0), static_cast<std::uint32_t>(round + 1));
        }
        racing.join();
        ASSERT_EQ(server.StopListening(), Status::Ok);
        server.WaitUntilStopped();
        // Listen after a stop works without a new UseTcpEndpoint: the endpoint is kept.
        ASSERT_EQ(server.Listen(), Status::Ok);
        EXPECT_TRUE(Adds(server.Port(), 2, 3));
    }
}

TEST(RpcServerCalls, FragmentedRequestsLargeResponsesAndFaultsOverTcp) {
    Running s;
    TestClient c(s.Port());
    // 1432 is offered in the bind; the response fragments are expected to stay within it.
    const auto ack = c.BindTestInterface(1432);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->secondaryAddress, std::to_string(s.Port()));
    EXPECT_EQ(ack->results.at(0).result, 0);

    Bytes data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const auto echo = c.Call(2, kEcho, EchoStub(data), 700);
    ASSERT_TRUE(echo);
    ASSERT_FALSE(echo->fault);
    EXPECT_GE(echo->fragments, 15);  // 20012 bytes in fragments of at most 1432
    // The echo reply holds the two length words, the data in reverse order from byte 8, and four
    // bytes after it.
    ASSERT_EQ(echo->stub.size(), 4u + 4 + data.size() + 4);
    EXPECT_TRUE(std::equal(data.rbegin(), data.rend(), echo->stub.begin() + 8));

    const auto denied = c.Call(3, kDenied, {});
    ASSERT_TRUE(denied);
    EXPECT_TRUE(denied->fault);
    EXPECT_EQ(denied->status, fault::kAccessDenied);
    // Operation number 200 is beyond the test interface's procedures.
    const auto range = c.Call(4, 200, {});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, fault::kOperationOutOfRange);
    const auto add = c.Call(5, kAdd, AddStub(40, 2));  // the connection goes on after faults
    ASSERT_TRUE(add);
    EXPECT_EQ(Get32(add->stub, 0), 42u);
}

TEST(RpcServerCalls, AtMostMaxCallsRunAndTheRestWait) {
    ServerOptions options = LoopbackOptions();
    options.maxCalls = 2;
    Running s(options);
    Gate gate;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // inside counts procedures running now; the compare-and-swap loop raises most to the highest
    // count seen, and a failed exchange reloads seen, so the loop ends once most is at least now.
    s.hooks->onHold = [&] {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        gate.Wait();
        --inside;
    };
    constexpr int kClients = 5;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TestClient>(s.Port()));
        ASSERT_TRUE(clients.back()->BindTestInterface());
        // Each connection uses call id 7; the calls are told apart by their connections.
        ASSERT_TRUE(clients.back()->Send(Request(7, 0, kHold, {})));
    }
    // Waiting for two running and three queued ensures all five requests reached the server before
    // the call count is checked.
    ASSERT_TRUE(WaitUntil([&] {
        const auto st = s.server.Stats();
        return st.runningCalls == 2 && st.queuedCalls == kClients - 2;
    }));
    EXPECT_EQ(s.hooks->calls.load(), 2);
    gate.Open();
    for (auto& c : clients) {
        const auto reply = c->ReadPdu();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, 2);
    }
    // The peak inside the procedure equals maxCalls, never more.
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(s.hooks->calls.load(), kClients);
}

TEST(RpcServerIdle, ClientsThatLeaveTheServerWaitingAreClosed) {
    ServerOptions options = LoopbackOptions();
    // 50 ms, so that each half-finished client below is closed quickly.
    options.idleTimeout = std::chrono::milliseconds(50);
    Running s(options);
    const Bytes bind = Bind(1, {NdrContext(0, kTestInterfaceUuid)});
    const Bytes request = Request(2, 0, kAdd, AddStub(1, 2));
    struct Case {
        const char* name;
        bool bindFirst;
        Bytes send;
    };
    const std::vector<Case> cases = {
        {"connects and sends nothing", false, {}},
        {"half a header", false, Bytes(bind.begin(), bind.begin() + 7)},
        {"half a bind", false, Bytes(bind.begin(), bind.begin() + 30)},
        {"half a request", true, Bytes(request.begin(), request.begin() + 20)},
        {"first fragment of a request only", true, Request(2, 0, kEcho, {1, 2, 3}, 0x01)},
    };
    // A bound client with nothing pending is not waited for and stays.
    TestClient quiet(s.Port());
    ASSERT_TRUE(quiet.BindTestInterface());
    for (const auto& c : cases) {
        TestClient client(s.Port());
        if (c.bindFirst) {
            ASSERT_TRUE(client.BindTestInterface()) << c.name;
        }
        ASSERT_TRUE(client.Send(c.send)) << c.name;
        EXPECT_TRUE(client.WaitClosed()) << c.name;
    }
    // By now every case has waited for its close, well past 50 ms, yet the quiet client is still
    // served.
    const auto r = quiet.Call(9, kAdd, AddStub(2, 3));
    ASSERT_TRUE(r);
    EXPECT_EQ(Get32(r->stub, 0), 5u);
    quiet.Close();
    EXPECT_TRUE(WaitUntil([&] { return s.server.Stats().connections == 0; }));
}

TEST(RpcServerStop, AProcedureStopsTheServerAndGetsItsAnswer) {
    Running s;
    // StopListening is called from inside a procedure; it returns Ok and the call still gets its
    // reply.
    s.hooks->onHold = [&] { EXPECT_EQ(s.server.StopListening(), Status::Ok); };
    TestClient idle(s.Port());
    ASSERT_TRUE(idle.BindTestInterface());
    TestClient c(s.Port());
    ASSERT_TRUE(c.BindTestInterface());
    const auto r = c.Call(2, kHold, {});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->fault);
    s.server.WaitUntilStopped();
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_FALSE(PortAcceptsConnections(s.Port()));
    EXPECT_EQ(s.server.StopListening(), Status::NotListening);  // as the window's Stop finds it

    // Started again the way a server program does it: endpoint (a duplicate now), register, listen.
    s.server.UnregisterAll();
    // The endpoint outlives the stop: asking for its port again is a duplicate, and Listen uses it
    // as it is.
    EXPECT_EQ(s.server.UseTcpEndpoint(std::to_string(s.Port())), Status::DuplicateEndpoint);
    EXPECT_EQ(s.server.RegisterInterface(MakeTestInterface(s.hooks)), Status::Ok);
    // Cleared so that no later hold stops the server again.
    s.hooks->onHold = nullptr;
    ASSERT_EQ(s.server.Listen(), Status::Ok);
    EXPECT_TRUE(Adds(s.Port(), 7, 8));
}

// ---- misbehaving clients

// Every call thread wakes at a stop, and the one that handles it signals the exit while the others
// are still on their way: none of them may take that signal from the rest, so each stop ends.
TEST(RpcServerStop, EveryStopEndsEveryCallThread) {
    ServerOptions options = LoopbackOptions();
    // Sixteen call threads and 300 rounds: if one thread took another's exit signal,
    // WaitUntilStopped would never return and the test would hang.
    options.maxCalls = 16;
    Server server(options);
    ASSERT_EQ(server.UseTcpEndpoint("0"), Status::Ok);
    ASSERT_EQ(server.RegisterInterface(MakeTestInterface()), Status::Ok);
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(server.Listen(), Status::Ok) << round;
        ASSERT_EQ(server.StopListening(), Status::Ok);
        server.WaitUntilStopped();
    }
}

TEST(RpcServerRobustness, BrokenAndHostileClientsDoNotDisturbOthers) {
    Running s;
    const Bytes bind = Bind(1, {NdrContext(0, kTestInterfaceUuid)});
    Bytes lyingFrag = Request(2, 0, kAdd, AddStub(1, 2));
    // Bytes 8 and 9 hold frag_length; the real length is 32.
    lyingFrag[8] = 0xF0;  // says 240 bytes, sends 32, then closes
    Bytes hugeFrag = Request(2, 0, kAdd, AddStub(1, 2));
    hugeFrag[8] = 0xFF;
    hugeFrag[9] = 0xFF;
    Bytes lyingAuth = Request(2, 0, kAdd, AddStub(1, 2));
    // Bytes 10 and 11 hold auth_length, here 0x7FFF, far more than the PDU carries.
    lyingAuth[10] = 0xFF;
    lyingAuth[11] = 0x7F;
    Bytes lyingCount = EchoStub({1, 2, 3});
    // Bytes 4 to 7 hold the second count word; it changes from 3 to 0x7F0000FF while only three
    // data bytes follow.
    lyingCount[4] = 0xFF;
    lyingCount[7] = 0x7F;
    Bytes garbage(3000);
    // A fixed pattern, so every run sends the same bytes.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
    struct Case {
        const char* name;
        bool bindFirst;
        Bytes send;
        bool reset;  // end with a reset instead of a close
    };
    const std::vector<Case> cases = {
        {"truncated bind, then gone", false, Bytes(bind.begin(), bind.begin() + 40), false},
        {"truncated bind, then reset", false, Bytes(bind.begin(), bind.begin() + 40), true},
        {"frag_length larger than what follows", true, lyingFrag, false},
        {"frag_length 65535", true, hugeFrag, false},
        {"auth_length beyond the PDU", true, lyingAuth, false},
        {"conformance count far beyond the stub", true, Request(2, 0, kEcho, lyingCount), false},
        {"garbage", false, garbage, false},
        {"garbage after bind", true, garbage, true},
    };
    for (const auto& c : cases) {
        TestClient client(s.Port());
        if (c.bindFirst) {
            ASSERT_TRUE(client.BindTestInterface()) << c.name;
        }
        // The result is ignored because the server may close before all of it is in.
        client.Send(c.send);
        if (c.reset) client.Reset();
        else client.Close();
        // After each hostile client a new, well-behaved one must still be served.
        EXPECT_TRUE(Adds(s.Port(), 3, 4)) << c.name;
    }
    EXPECT_TRUE(WaitUntil([&] { return s.server.Stats().connections == 0; }));
}

TEST(RpcServerRobustness, FragmentFloods) {
    ServerOptions options = LoopbackOptions();
    options.maxRequestSize = 64 * 1024;
    Running s(options);

    // Fragments beyond the size cap: a fault, then the connection ends.
    TestClient flood(s.Port());
    ASSERT_TRUE(flood.BindTestInterface());
    // The first fragment (flag 0x01) opens the request; at 4000 bytes each, the 17th fragment
    // takes it to 68000 bytes, past the 65536-byte cap.
    ASSERT_TRUE(flood.Send(Request(2, 0, kEcho, Bytes(4000, 1), 0x01)));
    for (int i = 0; i < 100; ++i) {
        if (!flood.Send(Request(2, 0, kEcho, Bytes(4000, 1), 0x00))) break;  // the server may close first
    }
    const auto fault = flood.ReadPdu();
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->FaultStatus(), fault::kNoMemory);
    EXPECT_TRUE(flood.WaitClosed());

    // Ten thousand empty fragments cost no memory; the call then runs on what came.
    TestClient empty(s.Port());
    ASSERT_TRUE(empty.BindTestInterface());
    // First fragment 0x01 with the two numbers, 10000 empty middle fragments 0x00, last 0x02; the
    // empty ones add nothing, so the stub stays 20 and 1 and the sum is 21.
    Bytes stream = Request(3, 0, kAdd, AddStub(20, 1), 0x01);
    for (int i = 0; i < 10000; ++i) {
        const Bytes f = Request(3, 0, kAdd, {}, 0x00);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const Bytes last = Request(3, 0, kAdd, {}, 0x02);
    stream.insert(stream.end(), last.begin(), last.end());
    std::thread other([&] { EXPECT_TRUE(Adds(s.Port(), 5, 5)); });  // served meanwhile
    ASSERT_TRUE(empty.Send(stream));
    other.join();
    const auto reply = empty.ReadPdu();
    ASSERT_TRUE(reply);
    EXPECT_EQ(Get32(reply->Stub(), 0), 21u);
}

TEST(RpcServerRobustness, TwoHundredConcurrentConnections) {
    ServerOptions options = LoopbackOptions();
    options.unauthenticatedShare = 1.0;  // the clients do not log on: every slot may be theirs
    Running s(options);
    constexpr int kClients = 200;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TestClient>(s.Port()));
        ASSERT_TRUE(clients.back()->Connected()) << i;
        // All 200 bind before any reply is read, so the server holds every one at once.
        ASSERT_TRUE(clients.back()->Send(Bind(1, {NdrContext(0, kTestInterfaceUuid)})));
    }
    for (auto& c : clients) ASSERT_TRUE(c->ReadPdu());
    EXPECT_TRUE(WaitUntil([&] { return s.server.Stats().connections == kClients; }));
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kClients; ++i)
            ASSERT_TRUE(clients[i]->Send(Request(2 + round, 0, kAdd, AddStub(i, round))));
        for (int i = 0; i < kClients; ++i) {
            const auto r = clients[i]->ReadPdu();
            ASSERT_TRUE(r) << i;
            EXPECT_EQ(Get32(r->Stub(), 0), static_cast<std::uint32_t>(i + round)) << i;
        }
    }
    // Destroying the clients closes their connections.
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] { return s.server.Stats().connections == 0; }));
}

TEST(RpcServerRobustness, ClientsVanishingMidCall) {
    ServerOptions options = LoopbackOptions();
    options.maxCalls = 1;
    Running s(options);
    Gate gate;
    // The held call blocks on the gate until the test opens it.
    s.hooks->onHold = [&] { gate.Wait(); };

    // One client's call runs and holds the only call thread; another's waits in the queue.
    TestClient running(s.Port());
    ASSERT_TRUE(running.BindTestInterface());
    ASSERT_TRUE(running.Send(Request(2, 0, kHold, {})));
    // Calls on different connections are served in no set order: the first must hold the thread
    // before the second comes, or the second runs and the first is the one that waits.
    ASSERT_TRUE(WaitUntil([&] { return s.server.Stats().runningCalls == 1; }));
    TestClient queued(s.Port());
    ASSERT_TRUE(queued.BindTestInterface());
    ASSERT_TRUE(queued.Send(Request(2, 0, kAdd, AddStub(1, 1))));
    TestClient sending(s.Port());
    ASSERT_TRUE(sending.BindTestInterface());
    // Only a first fragment, so this request is incomplete and is neither running nor queued.
    ASSERT_TRUE(sending.Send(Request(2, 0, kEcho, {1, 2, 3}, 0x01)));
    ASSERT_TRUE(WaitUntil([&] {
        const auto st = s.server.Stats();
        return st.runningCalls == 1 && st.queuedCalls == 1;
    })) << "connections "
        << s.server.Stats().connections << ", running " << s.server.Stats().runningCalls << ", queued "
        << s.server.Stats().queuedCalls << ", calls " << s.hooks->calls.load();
    // All three go while the held call is still blocked inside its procedure.
    running.Reset();
    queued.Reset();
    sending.Reset();
    // Connections are released even though one of their calls has not yet returned.
    ASSERT_TRUE(WaitUntil([&] { return s.server.Stats().connections == 0; }));
    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return s.server.Stats().runningCalls == 0 && s.server.Stats().queuedCalls == 0; }));
    // One call ran, the held one; the queued Add of a vanished client never reaches the procedure.
    EXPECT_EQ(s.hooks->calls.load(), 1);  // the queued call of a vanished client is not run
    // The single call thread is free again, so a new client is served.
    EXPECT_TRUE(Adds(s.Port(), 2, 2));
}

}  // namespace
