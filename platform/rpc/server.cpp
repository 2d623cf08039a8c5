#include "platform/rpc/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rpc/connection.h"
#include "platform/rpc/registry.h"
#include "platform/unique_fd.h"

namespace dl::rpc {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The port of a decimal endpoint text, or nothing.
std::optional<std::uint16_t> ParseEndpoint(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A listening socket on address:port, with the port it got.
std::optional<std::pair<UniqueFd, std::uint16_t>> OpenListener(const std::string& address, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return std::nullopt;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return std::nullopt;
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    if (::listen(fd.Get(), SOMAXCONN) != 0) return std::nullopt;
    socklen_t len = sizeof addr;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    return std::make_pair(std::move(fd), ntohs(addr.sin_port));
}

struct Job {
    std::uint64_t peer = 0;
    std::shared_ptr<Connection> connection;
    PendingCall call;
};

struct Result {
    std::uint64_t peer = 0;
    Connection::Reply reply;
};

}  // namespace

struct Server::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)), registry(std::make_shared<Registry>()) {
        options.maxCalls = std::max(options.maxCalls, 1u);
        options.maxConnections = std::max<std::size_t>(options.maxConnections, 1);
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            wakeRead = UniqueFd(fds[0]);
            wakeWrite = UniqueFd(fds[1]);
        }
    }

    struct Peer {
        UniqueFd fd;
        std::shared_ptr<Connection> connection;
        std::vector<std::uint8_t> out;
        std::size_t outPos = 0;
        bool callOutstanding = false;
        bool closeAfterFlush = false;
        bool waiting = false;
        SteadyClock::time_point waitStart;
    };

    void Wake() {
        const char byte = 1;
        if (::write(wakeWrite.Get(), &byte, 1) < 0) {
            // Full pipe: a wake-up is pending already.
        }
    }

    // ---- call threads
    void Enqueue(Job job) {
        {
            std::lock_guard lock(queueMutex);
            queue.push_back(std::move(job));
            ++queued;
        }
        queueCv.notify_one();
    }

    void Worker() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(queueMutex);
                queueCv.wait(lock, [&] { return !queue.empty() || queueClosed; });
                if (queue.empty()) return;
                job = std::move(queue.front());
                queue.pop_front();
                --queued;
            }
            if (job.connection->Abandoned()) continue;
            ++running;
            Result result;
            result.peer = job.peer;
            try {
                result.reply = job.connection->Execute(job.call);
            } catch (...) {
                result.reply.bytes.clear();
                result.reply.close = true;  // nothing sensible can be sent
            }
            job = {};
            try {
                std::lock_guard lock(resultMutex);
                results.push_back(std::move(result));
            } catch (...) {
                // Out of memory: the connection waits for its result until it is closed.
            }
            --running;
            Wake();
        }
    }

    // ---- I/O thread
    void ClosePeer(std::map<std::uint64_t, Peer>& peers, std::map<std::uint64_t, Peer>::iterator it) {
        it->second.connection->Abandon();
        peers.erase(it);
        connections.store(peers.size());
    }

    void Accept(std::map<std::uint64_t, Peer>& peers, SteadyClock::time_point now,
                SteadyClock::time_point& acceptPausedUntil) {
        for (int i = 0; i < 64 && peers.size() < options.maxConnections; ++i) {
            const int fd = ::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    acceptPausedUntil = now + std::chrono::milliseconds(100);
                return;
            }
            Peer peer;
            peer.fd = UniqueFd(fd);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ConnectionSettings settings;
            settings.maxFragment = options.maxFragment;
            settings.maxRequestSize = options.maxRequestSize;
            settings.secondaryAddress = std::to_string(port);
            peer.connection = std::make_shared<Connection>(registry, std::move(settings));
            peer.waiting = true;
            peer.waitStart = now;
            peers.emplace(nextPeerId++, std::move(peer));
            connections.store(peers.size());
        }
    }

    // Sends what it can; false when the connection broke.
    static bool Flush(Peer& peer, SteadyClock::time_point now) {
        while (peer.outPos < peer.out.size()) {
            const ssize_t n = ::send(peer.fd.Get(), peer.out.data() + peer.outPos, peer.out.size() - peer.outPos,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            peer.outPos += static_cast<std::size_t>(n);
            peer.waitStart = now;
        }
        if (peer.out.capacity() > 64 * 1024) std::vector<std::uint8_t>().swap(peer.out);  // after a large response
        peer.out.clear();
        peer.outPos = 0;
        return true;
    }

    // Reads what is there; false on end of stream or error.
    static bool Read(Peer& peer) {
        const auto space = peer.connection->InputSpace();
        if (space.empty()) return true;
        for (;;) {
            const ssize_t n = ::recv(peer.fd.Get(), space.data(), space.size(), MSG_DONTWAIT);
            if (n > 0) {
                peer.connection->CommitInput(static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    // Takes the whole PDUs that are in, up to the next call.
    void Process(std::uint64_t id, Peer& peer, SteadyClock::time_point now) {
        while (!peer.callOutstanding && !peer.closeAfterFlush) {
            auto outcome = peer.connection->TakePdu();
            if (!outcome.tookPdu) break;
            peer.waitStart = now;
            peer.out.insert(peer.out.end(), outcome.reply.begin(), outcome.reply.end());
            if (outcome.close) peer.closeAfterFlush = true;
            if (outcome.call && !outcome.close) {
                peer.callOutstanding = true;
                Enqueue(Job{id, peer.connection, std::move(*outcome.call)});
            }
        }
    }

    void Serve() {
        std::map<std::uint64_t, Peer> peers;
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> fdPeers;
        SteadyClock::time_point acceptPausedUntil{};
        const auto idle = options.idleTimeout;
        for (;;) {
            auto now = SteadyClock::now();
            const bool stopping = stopRequested.load();
            if (stopping) {
                listener.Reset();
                for (auto it = peers.begin(); it != peers.end();) {
                    auto next = std::next(it);
                    it->second.closeAfterFlush = true;
                    if (!it->second.callOutstanding && it->second.out.empty()) ClosePeer(peers, it);
                    it = next;
                }
                if (peers.empty()) break;
            }

            // Answers of finished calls.
            std::vector<Result> done;
            {
                std::lock_guard lock(resultMutex);
                done.swap(results);
            }
            for (auto& r : done) {
                const auto it = peers.find(r.peer);
                if (it == peers.end()) continue;
                Peer& peer = it->second;
                peer.callOutstanding = false;
                peer.waitStart = now;
                peer.out.insert(peer.out.end(), r.reply.bytes.begin(), r.reply.bytes.end());
                if (r.reply.close) peer.closeAfterFlush = true;
            }

            // Take buffered PDUs, send, close what is finished, time out what waits.
            for (auto it = peers.begin(); it != peers.end();) {
                auto next = std::next(it);
                Peer& peer = it->second;
                Process(it->first, peer, now);
                if (!Flush(peer, now) || (peer.closeAfterFlush && peer.out.empty() && !peer.callOutstanding)) {
                    ClosePeer(peers, it);
                    it = next;
                    continue;
                }
                const bool waiting = !peer.callOutstanding &&
                                     (!peer.out.empty() || !peer.connection->Bound() || peer.connection->HasPartialInput());
                if (waiting && !peer.waiting) peer.waitStart = now;
                peer.waiting = waiting;
                if (waiting && now - peer.waitStart >= idle) ClosePeer(peers, it);
                it = next;
            }
            if (stopping && peers.empty()) break;

            // Wait for something to happen.
            fds.clear();
            fdPeers.clear();
            fds.push_back({wakeRead.Get(), POLLIN, 0});
            fdPeers.push_back(0);
            const bool acceptNow = !stopping && listener.Valid() && peers.size() < options.maxConnections &&
                                   now >= acceptPausedUntil;
            if (acceptNow) {
                fds.push_back({listener.Get(), POLLIN, 0});
                fdPeers.push_back(0);
            }
            const std::size_t firstPeer = fds.size();
            std::optional<SteadyClock::time_point> deadline;
            if (!stopping && listener.Valid() && !acceptNow && peers.size() < options.maxConnections)
                deadline = acceptPausedUntil;
            for (auto& [id, peer] : peers) {
                short events = 0;
                if (!peer.out.empty()) events |= POLLOUT;
                else if (!peer.callOutstanding && !peer.closeAfterFlush && !peer.connection->InputSpace().empty())
                    events |= POLLIN;
                fds.push_back({peer.fd.Get(), events, 0});
                fdPeers.push_back(id);
                if (peer.waiting) {
                    const auto d = peer.waitStart + idle;
                    if (!deadline || d < *deadline) deadline = d;
                }
            }
            int timeoutMs = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
                timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 60000));
            }
            if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
            now = SteadyClock::now();

            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(wakeRead.Get(), drain, sizeof drain) > 0) {
                }
            }
            if (acceptNow && (fds[1].revents & POLLIN)) Accept(peers, now, acceptPausedUntil);
            for (std::size_t i = firstPeer; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const auto it = peers.find(fdPeers[i]);
                if (it == peers.end()) continue;
                Peer& peer = it->second;
                bool alive = true;
                if (fds[i].revents & POLLOUT) alive = Flush(peer, now);
                if (alive && (fds[i].revents & POLLIN)) alive = Read(peer);
                if (alive && (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[i].revents & POLLIN)) alive = false;
                if (!alive) ClosePeer(peers, it);
            }
        }
        for (auto it = peers.begin(); it != peers.end();) ClosePeer(peers, it++);
        listener.Reset();
    }

    void Run() {
        try {
            Serve();
        } catch (...) {
            // Out of memory in the I/O thread: every connection is dropped; the server stops.
            connections.store(0);
        }
        stopRequested.store(true);
    }

    ServerOptions options;
    std::shared_ptr<Registry> registry;

    std::mutex joinMutex;     // taken before controlMutex
    std::mutex controlMutex;
    std::string endpoint;
    std::uint16_t port = 0;
    UniqueFd listener;
    bool listening = false;
    std::thread ioThread;
    std::vector<std::thread> workers;

    UniqueFd wakeRead;
    UniqueFd wakeWrite;
    std::atomic<bool> stopRequested{false};

    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<Job> queue;
    bool queueClosed = false;

    std::mutex resultMutex;
    std::vector<Result> results;

    std::uint64_t nextPeerId = 1;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> queued{0};
    std::atomic<std::size_t> running{0};

    void JoinThreads() {
        if (ioThread.joinable()) ioThread.join();
        {
            std::lock_guard lock(queueMutex);
            queueClosed = true;
        }
        queueCv.notify_all();
        for (auto& w : workers) w.join();
        workers.clear();
    }
};

Server::Server(ServerOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
    StopListening();
    WaitUntilStopped();
}

Status Server::UseTcpEndpoint(std::string_view endpoint) {
    const auto port = ParseEndpoint(endpoint);
    if (!port) return Status::InvalidEndpointFormat;
    Impl& s = *m_impl;
    std::lock_guard lock(s.controlMutex);
    if (!s.endpoint.empty()) {
        const bool same = endpoint == s.endpoint || (*port != 0 && *port == s.port);
        return same ? Status::DuplicateEndpoint : Status::CantCreateEndpoint;
    }
    auto opened = OpenListener(s.options.listenAddress, *port);
    if (!opened) return Status::CantCreateEndpoint;
    s.listener = std::move(opened->first);
    s.port = opened->second;
    s.endpoint = std::string(endpoint);
    return Status::Ok;
}

std::uint16_t Server::Port() const {
    std::lock_guard lock(m_impl->controlMutex);
    return m_impl->port;
}

Status Server::RegisterInterface(ServerInterface iface) { return m_impl->registry->Register(std::move(iface)); }

Status Server::UnregisterInterface(const SyntaxId& id) { return m_impl->registry->Unregister(id); }

void Server::UnregisterAll() { m_impl->registry->UnregisterAll(); }

void Server::AddSecurityProvider(std::shared_ptr<SecurityProvider> provider) {
    m_impl->registry->AddSecurityProvider(std::move(provider));
}

Status Server::Listen() {
    Impl& s = *m_impl;
    std::lock_guard join(s.joinMutex);
    {
        std::lock_guard lock(s.controlMutex);
        if (s.listening) return Status::AlreadyListening;
    }
    s.JoinThreads();  // of a run that was stopped and not waited for
    std::lock_guard lock(s.controlMutex);
    if (s.endpoint.empty()) return Status::NoEndpoint;
    if (!s.wakeRead.Valid()) return Status::CantCreateEndpoint;
    if (!s.listener.Valid()) {
        auto opened = OpenListener(s.options.listenAddress, s.port);
        if (!opened) return Status::CantCreateEndpoint;
        s.listener = std::move(opened->first);
    }
    s.stopRequested.store(false);
    {
        std::lock_guard queueLock(s.queueMutex);
        s.queueClosed = false;
    }
    try {
        for (unsigned i = 0; i < s.options.maxCalls; ++i) s.workers.emplace_back([&s] { s.Worker(); });
        s.ioThread = std::thread([&s] { s.Run(); });
    } catch (...) {
        s.stopRequested.store(true);
        s.Wake();
        s.JoinThreads();
        return Status::CantCreateEndpoint;
    }
    s.listening = true;
    return Status::Ok;
}

Status Server::StopListening() {
    Impl& s = *m_impl;
    std::lock_guard lock(s.controlMutex);
    if (!s.listening) return Status::NotListening;
    s.listening = false;
    s.stopRequested.store(true);
    s.Wake();
    return Status::Ok;
}

void Server::WaitUntilStopped() {
    Impl& s = *m_impl;
    std::lock_guard join(s.joinMutex);
    s.JoinThreads();
    std::lock_guard lock(s.controlMutex);
    s.listening = false;  // also when the I/O thread ended by itself
}

ServerStats Server::Stats() const {
    return {m_impl->connections.load(), m_impl->queued.load(), m_impl->running.load()};
}

}  // namespace dl::rpc
