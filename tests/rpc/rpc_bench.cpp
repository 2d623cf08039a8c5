// The RPC runtime on loopback beside a plain echo of the same sizes measured in the same run: a small
// request (two longs, 32 bytes) and its response (28 bytes), from 1 and from 10 clients, each on its
// own bound connection, against a server with 10 call threads; one client beside 300 idle bound
// connections; and the cost of signing one PDU with the sign key's HMAC states computed per PDU or
// once per direction.
//
// Targets: one client's call within 2x of the echo's round trip, ten clients' calls at least a third
// of the echo's, one client beside 300 idle connections within 1.2x of none.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rpc/crypto.h"
#include "platform/rpc/ntlm.h"
#include "platform/rpc/server.h"
#include "support/test_client.h"
#include "support/test_interface.h"
#include "support/wire.h"

namespace {

using namespace dl::rpc;

constexpr std::size_t kRequestSize = 32;   // header 16, request header 8, two longs
constexpr std::size_t kResponseSize = 28;  // header 16, response header 8, a long

bool ReadAll(int fd, std::uint8_t* to, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, to + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* from, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::send(fd, from + sent, count - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The plain echo: a thread per connection reads a request's bytes and answers a response's bytes.
class EchoServer {
public:
    EchoServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listener, 64);
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::lock_guard lock(m_mutex);
                m_fds.push_back(fd);
                m_threads.emplace_back([fd] {
                    std::uint8_t request[kRequestSize];
                    std::uint8_t response[kResponseSize] = {};
                    while (ReadAll(fd, request, sizeof request) && WriteAll(fd, response, sizeof response)) {}
                });
            }
        });
    }
    ~EchoServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        std::lock_guard lock(m_mutex);
        for (const int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : m_threads) t.join();
        for (const int fd : m_fds) ::close(fd);
    }
    std::uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
};

struct BenchServer {
    BenchServer() {
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        options.unauthenticatedShare = 1.0;  // the clients here do not log on
        options.authenticationTimeout = std::chrono::hours(1);
        server = std::make_unique<Server>(options);
        server->UseTcpEndpoint("0");
        server->RegisterInterface(rpctest::MakeTestInterface());
        server->Listen();
    }
    std::unique_ptr<Server> server;
};

BenchServer& Rpc() {
    static BenchServer bench;
    return bench;
}

EchoServer& Echo() {
    static EchoServer echo;
    return echo;
}

// The echo: a request's bytes out, a response's bytes back, as in a call.
void Echo32To28(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(Echo().Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::uint8_t request[kRequestSize] = {};
    std::uint8_t response[kResponseSize];
    for (auto _ : state) {
        if (!WriteAll(fd, request, sizeof request) || !ReadAll(fd, response, sizeof response)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Echo32To28)->Name("Echo")->Threads(1)->Threads(10)->UseRealTime();

// A client that does its calls with the same plain I/O as the echo's: the request's bytes out, the
// response's bytes back.
class PlainClient {
public:
    explicit PlainClient(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const auto bind = rpctest::Bind(1, {rpctest::NdrContext(0, rpctest::kTestInterfaceUuid)});
        std::uint8_t header[16];
        if (!WriteAll(m_fd, bind.data(), bind.size()) || !ReadAll(m_fd, header, sizeof header) || header[2] != 12)
            return;
        std::vector<std::uint8_t> rest(static_cast<std::size_t>(header[8] | header[9] << 8) - sizeof header);
        m_ok = ReadAll(m_fd, rest.data(), rest.size());
    }
    ~PlainClient() { ::close(m_fd); }
    bool Ok() const { return m_ok; }

    bool Call(const rpctest::Bytes& request) {
        std::uint8_t response[kResponseSize];
        return WriteAll(m_fd, request.data(), request.size()) && ReadAll(m_fd, response, sizeof response) &&
               response[2] == 2 && response[24] == 42;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

void Calls(benchmark::State& state) {
    PlainClient client(Rpc().server->Port());
    if (!client.Ok()) {
        state.SkipWithError("bind failed");
        return;
    }
    rpctest::Bytes stub;
    rpctest::Put32(stub, 40);
    rpctest::Put32(stub, 2);
    const rpctest::Bytes request = rpctest::Request(2, 0, rpctest::kAdd, stub);
    for (auto _ : state) {
        if (!client.Call(request)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Calls)->Name("SmallCall")->Threads(1)->Threads(10)->UseRealTime();

// One client's calls while 300 other bound connections say nothing.
void CallsBesideIdle(benchmark::State& state) {
    std::vector<std::unique_ptr<rpctest::TestClient>> idle;
    for (int i = 0; i < state.range(0); ++i) {
        idle.push_back(std::make_unique<rpctest::TestClient>(Rpc().server->Port()));
        if (!idle.back()->BindTestInterface()) {
            state.SkipWithError("idle bind failed");
            return;
        }
    }
    Calls(state);
}
BENCHMARK(CallsBesideIdle)->Name("SmallCallBesideIdle")->Arg(0)->Arg(300)->UseRealTime();

// ---- signing one PDU (header, request header, 64 bytes of stub, trailer: 96 bytes)

void SignPduKeyedEachTime(benchmark::State& state) {
    crypto::Key16 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 17);
    std::vector<std::uint8_t> pdu(96, 0x5a);
    std::uint32_t seq = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ntlm::Mac(key, seq++, pdu));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SignPduKeyedEachTime);

void SignPduPrecomputed(benchmark::State& state) {
    crypto::Key16 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 17);
    crypto::HmacMd5Key precomputed(key.Span());
    std::vector<std::uint8_t> pdu(96, 0x5a);
    std::uint32_t seq = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ntlm::Mac(precomputed, seq++, pdu));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SignPduPrecomputed);

}  // namespace

BENCHMARK_MAIN();
