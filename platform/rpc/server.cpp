#include "platform/rpc/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/rpc/connection.h"
#include "platform/rpc/reassembly_budget.h"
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

// A listening socket on address:port, with the port it got; otherwise error is the errno of the step
// that failed (0 for an address that is not IPv4).
std::optional<std::pair<UniqueFd, std::uint16_t>> OpenListener(const std::string& address, std::uint16_t port,
                                                               int& error) {
    error = 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return std::nullopt;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        error = errno;
        return std::nullopt;
    }
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t len = sizeof addr;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.Get(), SOMAXCONN) != 0 || ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = errno;
        return std::nullopt;
    }
    return std::make_pair(std::move(fd), ntohs(addr.sin_port));
}

// epoll data of the descriptors that are not connections; connections use their id (from kFirstPeer).
constexpr std::uint64_t kWakeToken = 0;
constexpr std::uint64_t kListenerToken = 1;
constexpr std::uint64_t kTimerToken = 2;
constexpr std::uint64_t kFirstPeer = 16;

// Where a connection is. Armed: in the epoll set, nobody has it; the thread that takes it (an event, the
// deadline sweep, an eviction) makes it Owned and alone uses its socket and protocol state until it arms
// it again or closes it. Running and Queued: its call runs or waits for a call thread; its socket is not
// armed, and only the deadline sweep looks whether the client hung up. Closed: gone, whoever still holds
// a pointer lets go.
enum class PeerState { Armed, Owned, Running, Queued, Closed };

struct Peer {
    std::uint64_t id = 0;
    UniqueFd fd;
    std::unique_ptr<Connection> connection;

    std::mutex mutex;  // guards state, dead, deadline (and the epoll interest that goes with the state)
    PeerState state = PeerState::Owned;
    bool dead = false;  // to be closed by the thread that has it
    SteadyClock::time_point deadline = SteadyClock::time_point::max();

    // The owner's alone.
    std::vector<std::uint8_t> out;
    std::size_t outPos = 0;
    bool closeAfterFlush = false;
    std::optional<PendingCall> call;
    SteadyClock::time_point accepted;
    SteadyClock::time_point progress;  // the last whole PDU taken or reply bytes sent
    bool authenticated = false;

    // Guarded by the server's peersMutex.
    bool counted = true;  // among the live connections
    bool unauthenticated = true;
    std::list<std::uint64_t>::iterator unauthPos;
};

using PeerPtr = std::shared_ptr<Peer>;

}  // namespace

namespace detail {
namespace {
std::mutex g_stopWakeUpHookMutex;
std::function<void()> g_stopWakeUpHook;

void RunStopWakeUpHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(g_stopWakeUpHookMutex);
        hook = g_stopWakeUpHook;
    }
    if (hook) hook();
}
}  // namespace

// A test's hold on a stop between taking the wake-up's descriptor and writing to it (nothing in a
// program; the tests declare it themselves). There a stop can lose the race with the end of the last
// connection, and a test needs that moment on demand rather than from a preemption that falls on that
// very instruction. The hook runs with the server's control lock held: it must not call the server.
void SetStopWakeUpHook(std::function<void()> hook) {
    std::lock_guard lock(g_stopWakeUpHookMutex);
    g_stopWakeUpHook = std::move(hook);
}
}  // namespace detail

struct Server::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)), registry(std::make_shared<Registry>()) {
        options.maxCalls = std::max(options.maxCalls, 1u);
        options.maxConnections = std::max<std::size_t>(options.maxConnections, 1);
        const double share = std::clamp(options.unauthenticatedShare, 0.0, 1.0);
        unauthenticatedLimit =
            std::max<std::size_t>(1, static_cast<std::size_t>(share * static_cast<double>(options.maxConnections)));
        budget = std::make_shared<ReassemblyBudget>(options.maxReassemblyTotal);
        // The deadline sweep runs a few times per shortest time-out: a deadline is kept to within a tick.
        const auto shortest = std::min(options.idleTimeout, options.authenticationTimeout);
        tick = std::clamp<std::chrono::milliseconds>(shortest / 8, std::chrono::milliseconds(1),
                                                     std::chrono::milliseconds(250));
    }

    // ---- epoll interest

    bool Arm(int fd, std::uint64_t token, std::uint32_t events, bool add = false) {
        epoll_event ev{};
        ev.events = events | EPOLLONESHOT;
        ev.data.u64 = token;
        return ::epoll_ctl(epoll.Get(), add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) == 0;
    }

    PeerPtr Find(std::uint64_t id) {
        std::lock_guard lock(peersMutex);
        const auto it = peers.find(id);
        return it == peers.end() ? nullptr : it->second;
    }

    // ---- accounting of live connections (peersMutex held)

    void UncountLocked(Peer& peer) {
        if (!peer.counted) return;
        peer.counted = false;
        --live;
        if (peer.unauthenticated) {
            unauthenticated.erase(peer.unauthPos);
            peer.unauthenticated = false;
        }
        connections.store(live);
        unauthenticatedCount.store(unauthenticated.size());
    }

    void Uncount(Peer& peer) {
        std::lock_guard lock(peersMutex);
        UncountLocked(peer);
    }

    // Frees a connection that no other thread uses any more (its state is Closed).
    void Destroy(const PeerPtr& peer) {
        bool last = false;
        {
            std::lock_guard lock(peersMutex);
            UncountLocked(*peer);
            peers.erase(peer->id);
            last = peers.empty();
        }
        if (peer->fd.Valid()) ::epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, peer->fd.Get(), nullptr);
        peer->fd.Reset();
        peer->connection.reset();  // its buffers and its share of the reassembly memory
        peer->call.reset();
        std::vector<std::uint8_t>().swap(peer->out);
        if (last && stopRequested.load()) SignalExit();
        if (listenerParked.load()) RearmListenerIfRoom(false);
    }

    // Closes a connection the calling thread has (Owned).
    void CloseOwned(const PeerPtr& peer) {
        {
            std::lock_guard lock(peer->mutex);
            peer->state = PeerState::Closed;
        }
        Destroy(peer);
    }

    // Ends a connection wherever it is: at once when nobody has it, else by the thread that has it.
    void Kill(const PeerPtr& peer) {
        PeerState was;
        {
            std::lock_guard lock(peer->mutex);
            was = peer->state;
            if (was == PeerState::Armed || was == PeerState::Queued) peer->state = PeerState::Closed;
            else if (was != PeerState::Closed) peer->dead = true;
        }
        if (was == PeerState::Queued) Unqueue(peer);
        if (was == PeerState::Armed || was == PeerState::Queued) Destroy(peer);
        else if (was != PeerState::Closed) Uncount(*peer);
    }

    // ---- I/O on a connection the thread has

    // Sends what it can; false when the connection broke.
    bool Flush(Peer& peer, SteadyClock::time_point now) {
        while (peer.outPos < peer.out.size()) {
            const ssize_t n = ::send(peer.fd.Get(), peer.out.data() + peer.outPos, peer.out.size() - peer.outPos,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            peer.outPos += static_cast<std::size_t>(n);
            peer.progress = now;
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
    void Process(Peer& peer, SteadyClock::time_point now) {
        if (stopRequested.load(std::memory_order_relaxed)) peer.closeAfterFlush = true;
        while (!peer.call && !peer.closeAfterFlush) {
            auto outcome = peer.connection->TakePdu();
            if (!outcome.tookPdu) break;
            // A fragment of a request still incomplete is no progress: a peer dribbling fragments
            // meets its deadline.
            if (!peer.connection->Assembling()) peer.progress = now;
            peer.out.insert(peer.out.end(), outcome.reply.begin(), outcome.reply.end());
            if (outcome.close) peer.closeAfterFlush = true;
            else if (outcome.call) peer.call = std::move(outcome.call);
            for (const auto holder : outcome.evicted) Evict(holder);
        }
        if (!peer.authenticated && peer.connection->Authenticated()) {
            peer.authenticated = true;
            std::lock_guard lock(peersMutex);
            if (peer.unauthenticated) {
                unauthenticated.erase(peer.unauthPos);
                peer.unauthenticated = false;
                unauthenticatedCount.store(unauthenticated.size());
            }
        }
    }

    // Gives a connection back to the epoll set (or closes it) once the thread is done with it.
    void Release(const PeerPtr& peer, SteadyClock::time_point now) {
        Peer& p = *peer;
        if (stopRequested.load(std::memory_order_relaxed)) p.closeAfterFlush = true;
        if (!Flush(p, now) || (p.closeAfterFlush && p.out.empty())) return CloseOwned(peer);
        const auto idle = options.idleTimeout;
        const bool waiting = !p.out.empty() || !p.connection->Bound() || p.connection->HasPartialInput();
        auto deadline = SteadyClock::time_point::max();
        if (waiting || p.authenticated) deadline = p.progress + idle;
        if (!p.authenticated) deadline = std::min(deadline, p.accepted + options.authenticationTimeout);
        std::uint32_t events = 0;
        if (!p.out.empty()) events = EPOLLOUT;
        else if (!p.closeAfterFlush) events = EPOLLIN;
        {
            std::lock_guard lock(p.mutex);
            // A stop that came after the check above passed this connection by (it was ours, not
            // armed): armed for more input now, nobody would ever close it and the server would
            // wait for it for ever. Looked at under the lock OnStop takes, so one of the two sees it.
            const bool passedByStop = stopRequested.load() && p.out.empty();
            if (!passedByStop && !p.dead && Arm(p.fd.Get(), p.id, events)) {
                p.deadline = deadline;
                p.state = PeerState::Armed;
                return;
            }
        }
        CloseOwned(peer);
    }

    // ---- calls

    enum class Slot { Taken, Queued, Gone };

    // A call thread's turn for the connection's call: a slot (the peer is Running), or a place in the
    // queue (the peer is Queued and the thread lets go of it).
    Slot TakeSlotOrQueue(const PeerPtr& peer) {
        std::lock_guard queueLock(queueMutex);
        const bool free = running < options.maxCalls;
        std::lock_guard lock(peer->mutex);
        if (peer->dead) return Slot::Gone;
        if (free) {
            ++running;
            peer->state = PeerState::Running;
            return Slot::Taken;
        }
        queue.push_back(peer);
        queued.store(queue.size());
        peer->state = PeerState::Queued;
        return Slot::Queued;
    }

    // With a slot already held: the peer becomes Running.
    bool MarkRunning(const PeerPtr& peer) {
        std::lock_guard lock(peer->mutex);
        if (peer->dead) return false;
        peer->state = PeerState::Running;
        return true;
    }

    // Hands the slot to the oldest queued call (its peer is Running then and the thread has it), or
    // gives it back.
    PeerPtr PassSlot() {
        std::lock_guard queueLock(queueMutex);
        while (!queue.empty()) {
            PeerPtr next = std::move(queue.front());
            queue.pop_front();
            queued.store(queue.size());
            std::lock_guard lock(next->mutex);
            if (next->state != PeerState::Queued) continue;  // it hung up meanwhile
            next->state = PeerState::Running;
            return next;
        }
        --running;
        return nullptr;
    }

    void Unqueue(const PeerPtr& peer) {
        std::lock_guard queueLock(queueMutex);
        const auto it = std::find(queue.begin(), queue.end(), peer);
        if (it != queue.end()) queue.erase(it);
        queued.store(queue.size());
    }

    // Runs the call of a Running peer; false when the connection was closed meanwhile.
    bool RunCall(const PeerPtr& peer) {
        Peer& p = *peer;
        Connection::Reply reply;
        runningCalls.fetch_add(1);
        try {
            reply = p.connection->Execute(*p.call);
        } catch (...) {
            reply.bytes.clear();
            reply.close = true;  // nothing sensible can be sent
        }
        runningCalls.fetch_sub(1);
        p.call.reset();
        bool dead;
        {
            std::lock_guard lock(p.mutex);
            p.state = PeerState::Owned;
            dead = p.dead;
        }
        if (dead) {
            CloseOwned(peer);
            return false;
        }
        const auto now = SteadyClock::now();
        p.progress = now;
        p.out.insert(p.out.end(), reply.bytes.begin(), reply.bytes.end());
        if (reply.close) p.closeAfterFlush = true;
        return true;
    }

    // Serves a connection the thread has: its PDUs, its calls (with the slot, when the thread holds
    // one), until it waits for its client again. Returns with the connection let go of.
    void Serve(const PeerPtr& peer, bool& slot) {
        Peer& p = *peer;
        for (;;) {
            const auto now = SteadyClock::now();
            Process(p, now);
            if (!p.call) break;
            // Replies taken before the call go out now.
            if (!p.out.empty() && !Flush(p, now)) return CloseOwned(peer);
            if (slot) {
                if (!MarkRunning(peer)) return CloseOwned(peer);
            } else {
                switch (TakeSlotOrQueue(peer)) {
                    case Slot::Taken: slot = true; break;
                    case Slot::Queued: return;
                    case Slot::Gone: return CloseOwned(peer);
                }
            }
            if (!RunCall(peer)) return;
        }
        Release(peer, SteadyClock::now());
    }

    // Serves a connection, then with a slot in hand the calls that waited for one.
    void ServeAndDrain(PeerPtr peer, bool slot) {
        Serve(peer, slot);
        while (slot) {
            peer = PassSlot();
            if (!peer) return;
            if (RunCall(peer)) Serve(peer, slot);  // else closed meanwhile: the slot goes on
        }
    }

    // Refuses the pending request of a connection whose reassembly memory was taken back.
    void Evict(std::uint64_t holder) {
        const PeerPtr peer = Find(holder);
        if (!peer) return;
        {
            std::lock_guard lock(peer->mutex);
            if (peer->state == PeerState::Closed) return;
            peer->connection->RefuseReassembly();
            if (peer->state != PeerState::Armed) return;  // the thread that has it sees the refusal
            peer->state = PeerState::Owned;
        }
        ServeAndDrain(peer, false);
    }

    // ---- events

    void OnPeerEvent(std::uint64_t id, std::uint32_t events) {
        const PeerPtr peer = Find(id);
        if (!peer) return;
        const bool hangUp = events & (EPOLLHUP | EPOLLERR);
        PeerState was;
        {
            std::lock_guard lock(peer->mutex);
            was = peer->state;
            if (was == PeerState::Armed) peer->state = PeerState::Owned;
            else if (was == PeerState::Queued && hangUp) peer->state = PeerState::Closed;
            else if ((was == PeerState::Running || was == PeerState::Owned) && hangUp) peer->dead = true;
        }
        switch (was) {
            case PeerState::Armed: break;
            case PeerState::Queued:
                if (hangUp) {
                    Unqueue(peer);  // the call of a client that is gone is not run
                    Destroy(peer);
                }
                return;
            case PeerState::Running:
            case PeerState::Owned:
                if (hangUp) Uncount(*peer);
                return;
            case PeerState::Closed: return;
        }
        // Refused reassemblies are answered even when the client sends nothing more.
        const auto now = SteadyClock::now();
        bool alive = true;
        if (events & EPOLLOUT) alive = Flush(*peer, now);
        if (alive && (events & EPOLLIN)) alive = Read(*peer);
        if (alive && hangUp && !(events & EPOLLIN)) alive = false;
        if (!alive) return CloseOwned(peer);
        ServeAndDrain(peer, false);
    }

    // Room for one more connection: below the limit, or a stranger to drop for it.
    bool RoomLocked() const { return live < options.maxConnections || !unauthenticated.empty(); }

    void OnListener() {
        std::unique_lock listenLock(listenerMutex);
        if (!listener.Valid()) return;
        const auto now = SteadyClock::now();
        for (int i = 0; i < 64; ++i) {
            {
                std::lock_guard lock(peersMutex);
                if (!RoomLocked()) {
                    listenerParked = true;
                    return;
                }
            }
            const int fd = ::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    std::lock_guard lock(peersMutex);
                    acceptPausedUntil = now + std::chrono::milliseconds(100);
                    listenerParked = true;
                    return;
                }
                break;
            }
            auto peer = std::make_shared<Peer>();
            peer->fd = UniqueFd(fd);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::vector<PeerPtr> dropped;
            {
                std::lock_guard lock(peersMutex);
                peer->id = nextPeerId++;
                ConnectionSettings settings;
                settings.maxFragment = options.maxFragment;
                settings.maxRequestSize = options.maxRequestSize;
                settings.secondaryAddress = std::to_string(port);
                settings.budget = budget;
                settings.budgetHolder = peer->id;
                peer->connection = std::make_unique<Connection>(registry, std::move(settings));
                peer->accepted = peer->progress = now;
                peers.emplace(peer->id, peer);
                ++live;
                peer->unauthPos = unauthenticated.insert(unauthenticated.end(), peer->id);
                // The oldest strangers make way.
                auto oldest = unauthenticated.begin();
                while ((unauthenticated.size() > unauthenticatedLimit || live > options.maxConnections) &&
                       *oldest != peer->id) {
                    const auto it = peers.find(*oldest);
                    ++oldest;
                    if (it != peers.end()) {
                        dropped.push_back(it->second);
                        UncountLocked(*it->second);
                    }
                }
                connections.store(live);
                unauthenticatedCount.store(unauthenticated.size());
            }
            for (const auto& d : dropped) Kill(d);
            epoll_event ev{};
            ev.events = EPOLLONESHOT;  // no interest yet: Release arms it
            ev.data.u64 = peer->id;
            if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
                CloseOwned(peer);
                continue;
            }
            Release(peer, now);  // armed for its bind
        }
        Arm(listener.Get(), kListenerToken, EPOLLIN);
    }

    // Arms the listener again after it stopped for want of room (or descriptors).
    void RearmListenerIfRoom(bool wait) {
        std::unique_lock listenLock(listenerMutex, std::defer_lock);
        if (wait) listenLock.lock();
        else if (!listenLock.try_lock()) return;  // the accepting thread decides; else the sweep does
        if (!listener.Valid()) return;
        {
            std::lock_guard lock(peersMutex);
            if (!listenerParked || !RoomLocked() || SteadyClock::now() < acceptPausedUntil) return;
            listenerParked = false;
        }
        Arm(listener.Get(), kListenerToken, EPOLLIN);
    }

    // Closes what waited past its deadline.
    void OnTimer() {
        std::uint64_t expirations = 0;
        if (::read(timer.Get(), &expirations, sizeof expirations) < 0) {
            // Nothing to read: a tick raced with another; the sweep is due anyway.
        }
        std::vector<PeerPtr> all;
        {
            std::lock_guard lock(peersMutex);
            all.reserve(peers.size());
            for (const auto& [id, peer] : peers) all.push_back(peer);
        }
        const auto now = SteadyClock::now();
        for (const auto& peer : all) {
            PeerState was;
            {
                std::lock_guard lock(peer->mutex);
                was = peer->state;
                if (was == PeerState::Armed) {
                    if (now < peer->deadline) continue;
                    peer->state = PeerState::Owned;
                } else if (was == PeerState::Running || was == PeerState::Queued) {
                    // A client that vanished while its call waits or runs: looked for here rather than
                    // by arming its socket around every call. The socket stays open while the lock is held.
                    pollfd p{peer->fd.Get(), 0, 0};
                    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR))) continue;
                    if (was == PeerState::Queued) peer->state = PeerState::Closed;
                    else peer->dead = true;
                } else {
                    continue;
                }
            }
            if (was == PeerState::Armed) {
                CloseOwned(peer);
            } else if (was == PeerState::Queued) {
                Unqueue(peer);  // the call of a client that is gone is not run
                Destroy(peer);
            } else {
                Uncount(*peer);
            }
        }
        all.clear();
        RearmListenerIfRoom(true);
        Arm(timer.Get(), kTimerToken, EPOLLIN);
    }

    // The first thread to see the stop: no more connections, and every connection closes once its
    // call is answered and its reply sent.
    void OnStop() {
        {
            std::lock_guard listenLock(listenerMutex);
            if (listener.Valid()) ::epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, listener.Get(), nullptr);
            listener.Reset();
        }
        std::vector<PeerPtr> all;
        {
            std::lock_guard lock(peersMutex);
            for (const auto& [id, peer] : peers) all.push_back(peer);
            if (peers.empty()) SignalExit();
        }
        for (const auto& peer : all) {
            {
                std::lock_guard lock(peer->mutex);
                if (peer->state != PeerState::Armed) continue;  // its thread closes it
                peer->state = PeerState::Owned;
            }
            Release(peer, SteadyClock::now());
        }
    }

    // Every call thread returns (the wake-up stays readable so that each of them sees it).
    void SignalExit() {
        exiting.store(true);
        const std::uint64_t one = 1;
        if (::write(wake.Get(), &one, sizeof one) < 0) {
            // The counter is full: the wake-up is there already.
        }
    }

    void CallThread() {
        for (;;) {
            epoll_event ev{};
            const int n = ::epoll_wait(epoll.Get(), &ev, 1, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (n == 0) continue;
            try {
                if (ev.data.u64 == kWakeToken) {
                    if (exiting.load()) return;
                    std::uint64_t value = 0;
                    if (::read(wake.Get(), &value, sizeof value) < 0) continue;  // another thread took it
                    if (exiting.load()) {
                        // What this thread took may be the exit signal, given while it was on its way
                        // here: put it back, or the threads still waiting would never see it.
                        SignalExit();
                        return;
                    }
                    if (stopRequested.load() && !stopHandled.exchange(true)) OnStop();
                } else if (ev.data.u64 == kListenerToken) {
                    OnListener();
                } else if (ev.data.u64 == kTimerToken) {
                    OnTimer();
                } else {
                    OnPeerEvent(ev.data.u64, ev.events);
                }
            } catch (...) {
                // Out of memory: the connection at hand is lost (its thread lets go of it when it can);
                // the server goes on.
            }
        }
        // epoll itself failed: the server stops.
        stopRequested.store(true);
        SignalExit();
    }

    // Sets up the epoll set for a run; false when the system refuses. controlMutex held, no call
    // thread alive.
    bool Prepare() {
        epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        if (!wake.Valid()) wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
        timer = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
        if (!epoll.Valid() || !wake.Valid() || !timer.Valid()) return false;
        // What the last run left: the exit signal its threads kept readable for each other, a stop
        // that came after they had returned. A run starts with nothing to wake for.
        for (std::uint64_t value = 0; ::read(wake.Get(), &value, sizeof value) > 0;) {
        }
        itimerspec spec{};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tick).count();
        spec.it_value.tv_sec = spec.it_interval.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = spec.it_interval.tv_nsec = static_cast<long>(ns % 1000000000);
        if (::timerfd_settime(timer.Get(), 0, &spec, nullptr) != 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;  // level-triggered: every waiting thread gets to see it
        ev.data.u64 = kWakeToken;
        if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, wake.Get(), &ev) != 0) return false;
        if (!Arm(timer.Get(), kTimerToken, EPOLLIN, true)) return false;
        if (!Arm(listener.Get(), kListenerToken, EPOLLIN, true)) return false;
        listenerParked = false;
        acceptPausedUntil = {};
        exiting.store(false);
        stopHandled.store(false);
        return true;
    }

    ServerOptions options;
    std::shared_ptr<Registry> registry;
    std::shared_ptr<ReassemblyBudget> budget;
    std::size_t unauthenticatedLimit = 1;
    std::chrono::milliseconds tick{250};

    std::mutex joinMutex;  // taken before controlMutex
    std::mutex controlMutex;
    std::string endpoint;
    std::uint16_t port = 0;
    int endpointError = 0;  // errno of the last socket that could not be bound or listened on
    bool listening = false;
    std::vector<std::thread> threads;

    std::mutex listenerMutex;  // taken before peersMutex
    UniqueFd listener;
    UniqueFd epoll;  // epoll and timer: a run's, closed once its threads are joined
    // The call threads' wake-up: made by the first Listen, closed with the server only. StopListening
    // writes to it from any thread, with no run to wait for; closed with a run, its number could
    // belong to another file by the time that write comes (see StopListening).
    UniqueFd wake;
    UniqueFd timer;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> stopHandled{false};
    std::atomic<bool> exiting{false};

    // Lock order: listenerMutex, queueMutex, a peer's mutex, peersMutex.
    std::mutex peersMutex;
    std::unordered_map<std::uint64_t, PeerPtr> peers;
    std::list<std::uint64_t> unauthenticated;  // oldest first
    std::size_t live = 0;
    std::atomic<bool> listenerParked{false};  // set and cleared with listenerMutex and peersMutex held
    SteadyClock::time_point acceptPausedUntil{};
    std::uint64_t nextPeerId = kFirstPeer;

    std::mutex queueMutex;
    std::deque<PeerPtr> queue;
    unsigned running = 0;  // call slots taken

    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> unauthenticatedCount{0};
    std::atomic<std::size_t> queued{0};
    std::atomic<std::size_t> runningCalls{0};

    // Ends a run: joins its threads and drops what it left behind. closeListener also closes the
    // listening socket, which resets every connection still waiting in its backlog: never at the
    // start of a run, where a client may have connected the moment the endpoint was bound.
    void JoinThreads(bool closeListener) {
        for (auto& t : threads) t.join();
        threads.clear();
        // Whatever a failed run left behind.
        std::unique_lock lock(peersMutex);
        for (auto& [id, peer] : peers) {
            peer->state = PeerState::Closed;
            peer->connection.reset();
        }
        peers.clear();
        unauthenticated.clear();
        live = 0;
        connections.store(0);
        unauthenticatedCount.store(0);
        {
            std::lock_guard queueLock(queueMutex);
            queue.clear();
            queued.store(0);
            running = 0;
        }
        lock.unlock();
        epoll.Reset();
        timer.Reset();
        if (!closeListener) return;
        std::lock_guard listenLock(listenerMutex);
        listener.Reset();  // clients get connection errors until the next Listen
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
        s.endpointError = 0;
        return same ? Status::DuplicateEndpoint : Status::CantCreateEndpoint;
    }
    auto opened = OpenListener(s.options.listenAddress, *port, s.endpointError);
    if (!opened) return Status::CantCreateEndpoint;
    {
        // A WaitUntilStopped of a server that never listened closes the listener (none yet) under
        // this lock alone, not under controlMutex.
        std::lock_guard listenLock(s.listenerMutex);
        s.listener = std::move(opened->first);
    }
    s.port = opened->second;
    s.endpoint = std::string(endpoint);
    return Status::Ok;
}

std::uint16_t Server::Port() const {
    std::lock_guard lock(m_impl->controlMutex);
    return m_impl->port;
}

int Server::EndpointError() const {
    std::lock_guard lock(m_impl->controlMutex);
    return m_impl->endpointError;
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
    // A run that was stopped and not waited for has closed its listener already (OnStop); the
    // listener bound by UseTcpEndpoint stays open, with the clients that connected to it so far.
    s.JoinThreads(false);
    std::unique_lock lock(s.controlMutex);
    if (s.endpoint.empty()) return Status::NoEndpoint;
    {
        std::lock_guard listenLock(s.listenerMutex);
        if (!s.listener.Valid()) {
            auto opened = OpenListener(s.options.listenAddress, s.port, s.endpointError);
            if (!opened) return Status::CantCreateEndpoint;
            s.listener = std::move(opened->first);
        }
    }
    s.stopRequested.store(false);
    if (!s.Prepare()) {
        s.JoinThreads(true);
        return Status::CantCreateEndpoint;
    }
    try {
        for (unsigned i = 0; i <= s.options.maxCalls; ++i) s.threads.emplace_back([&s] { s.CallThread(); });
    } catch (...) {
        s.stopRequested.store(true);
        s.SignalExit();
        // The threads that did start may be in a procedure that calls StopListening: joined with
        // controlMutex held, they would wait for each other. Not listening, a stop returns at once.
        lock.unlock();
        s.JoinThreads(true);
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
    // From here on the call threads may end by themselves (the last connection closes, sees the stop,
    // and signals the exit), and WaitUntilStopped may end the run before the write below: the wake-up
    // survives runs so that the descriptor is still this one then. Should the threads be gone, the
    // wake-up stays unread until the next Listen drops it.
    const int wakeFd = s.wake.Get();
    detail::RunStopWakeUpHook();
    const std::uint64_t one = 1;
    if (::write(wakeFd, &one, sizeof one) < 0) {
        // The counter is full: a wake-up is there already.
    }
    return Status::Ok;
}

void Server::WaitUntilStopped() {
    Impl& s = *m_impl;
    std::lock_guard join(s.joinMutex);
    s.JoinThreads(true);
    std::lock_guard lock(s.controlMutex);
    s.listening = false;  // also when the I/O thread ended by itself
}

ServerStats Server::Stats() const {
    const Impl& s = *m_impl;
    return {s.connections.load(), s.unauthenticatedCount.load(), s.queued.load(), s.runningCalls.load(),
            s.budget->Used()};
}

}  // namespace dl::rpc
