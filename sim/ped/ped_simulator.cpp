/*
 * Runs the simulated PED. Start binds one listener per configured port, and each listener gets a
 * thread that accepts connections one after another and carries out one request-answer exchange on
 * each. All shared state (scripts, records, state, hooks, active sockets) sits under m_mutex, and
 * m_changed wakes threads waiting on the state, the request count or a release. Stop sets
 * m_stopping, shuts down the active sockets, makes the eventfd readable for every poll that
 * watches it, then joins the threads. ServeConnection checks a request in a fixed order (header,
 * body, no trailing bytes, elements), records it, then builds the answer and sends it as the
 * script shapes it.
 */
#include "sim/ped/ped_simulator.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/ped/ped_answers.h"

namespace sim::ped {

namespace {

// How long the PED waits for the host to close after the answer before it closes anyway.
constexpr int kCloseGuardMs = 10000;

// Reports only the oldest queued OpenSSL error and clears the rest, so that a later report does
// not pick up stale entries.
std::string TlsError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no detail";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Waits until fd is readable or stopFd is; false on stop (or a failed poll).
bool WaitReadable(int fd, int stopFd, int timeoutMs = -1) {
    for (;;) {
        // The stop descriptor comes first and is checked first, so a stop wins when both are
        // ready.
        pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = poll(p, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is a timeout, which can only happen with a non-negative timeout, and it counts as
        // false just like a stop. Any event on stopFd, including an error or hang-up, also ends
        // the wait.
        if (n <= 0 || p[0].revents) return false;
        return true;
    }
}

// What a request type asks for.
const char* TypeName(std::uint16_t type) {
    switch (type) {
        case kTransactionType: return "transaction";
        case kLastTransactionType: return "last transaction";
        case kSettlementType: return "settlement";
        case kStateType: return "state";
        default: return "unknown";
    }
}

// This is the deleter for the shared_ptr<void> in m_tls, which cannot know the SSL_CTX type on its
// own.
void FreeContext(void* context) { SSL_CTX_free(static_cast<SSL_CTX*>(context)); }

}  // namespace

// Returns the first match, so the values of a later duplicate tag are never seen here.
const std::string* PedRequest::Value(Tag tag) const {
    for (const PedElement& e : elements)
        if (e.tag == tag) return &e.value;
    return nullptr;
}

std::string DescribeRequest(const PedRequest& request) {
    char type[8];
    // "0x%04X" for a 16-bit type takes 6 characters plus the nul, which fits in 8.
    std::snprintf(type, sizeof type, "0x%04X", request.header.type);
    std::string line =
        std::to_string(request.port) + (request.tls ? " tls " : " ") + type + " " + TypeName(request.header.type);
    for (const PedElement& e : request.elements) {
        line += " " + TagName(e.tag) + "=";
        const PedTagRule* rule = FindTagRule(e.tag);
        if (rule && rule->format == PedFormat::kInteger) {
            // Reads at most 8 bytes as a little-endian number, and an empty value gives 0. The
            // bytes 0xE2 0x04 print as 1250.
            line += std::to_string(GetLe(e.value, 0, std::min<std::size_t>(e.value.size(), 8)));
        } else {
            // Unprintable bytes show as '.' so the line stays on one line of text.
            for (const char c : e.value) line += c >= 32 && c < 127 ? c : '.';
        }
    }
    line += request.accepted ? " -> answered" : " -> refused: " + request.note;
    return line;
}

// One listening port.
struct PedSimulator::Listener {
    UniqueFd fd;
    std::uint16_t port = 0;
    bool tls = false;
    std::thread thread;
};

// One accepted connection, plain or TLS, read and written whole.
class PedSimulator::Connection {
public:
    // The descriptor is not owned: the UniqueFd in Serve closes it after ServeConnection returns.
    // The SSL object is owned and freed here.
    Connection(int fd, SSL* ssl, int stopFd) : m_fd(fd), m_ssl(ssl), m_stopFd(stopFd) {}
    ~Connection() {
        if (m_ssl) SSL_free(m_ssl);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    enum class Read { kOk, kClosed, kFailed };
    // Appends exactly count bytes to out.
    Read ReadExactly(std::string& out, std::size_t count) {
        char buffer[16384];
        while (count > 0) {
            // TLS may already hold decrypted bytes that poll on the socket cannot see, so the wait
            // is skipped while any are pending. A stop ends the read as kFailed.
            if (!(m_ssl && SSL_pending(m_ssl) > 0) && !WaitReadable(m_fd, m_stopFd)) return Read::kFailed;
            const int want = static_cast<int>(std::min(count, sizeof buffer));
            int n;
            if (m_ssl) {
                n = SSL_read(m_ssl, buffer, want);
                if (n <= 0) {
                    const int error = SSL_get_error(m_ssl, n);
                    // A renegotiation or partial record needs more I/O, so the loop goes back to
                    // waiting and tries again.
                    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
                    ERR_clear_error();
                    // An orderly close_notify, an EOF or socket error, and a protocol error all
                    // count as the host closing.
                    return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL
                               ? Read::kClosed
                               : Read::kFailed;
                }
            } else {
                n = static_cast<int>(recv(m_fd, buffer, static_cast<std::size_t>(want), 0));
                if (n < 0 && errno == EINTR) continue;
                // recv returns 0 only when the peer has closed.
                if (n == 0) return Read::kClosed;
                if (n < 0) return Read::kFailed;
            }
            out.append(buffer, static_cast<std::size_t>(n));
            count -= static_cast<std::size_t>(n);
        }
        return Read::kOk;
    }
    // Whether bytes beyond what was read have arrived already.
    bool MoreWaiting() {
        if (m_ssl) return SSL_pending(m_ssl) > 0;
        char c;
        // Peeks at one byte without waiting, leaving it in the socket. A close (0) and nothing yet
        // (-1) both give false, so only bytes that have already arrived count.
        return recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    bool Write(std::string_view data) {
        while (!data.empty()) {
            int n;
            if (m_ssl) {
                n = SSL_write(m_ssl, data.data(), static_cast<int>(data.size()));
                if (n <= 0) {
                    ERR_clear_error();
                    return false;
                }
            } else {
                // MSG_NOSIGNAL keeps a send on a reset connection from raising SIGPIPE.
                n = static_cast<int>(send(m_fd, data.data(), data.size(), MSG_NOSIGNAL));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
            }
            // A partial write moves the view forward, and the loop sends the rest.
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Ends the PED's side (close_notify with TLS), then reads and drops what comes until the host
    // closes, stop is asked or guardMs pass (-1: no limit).
    void CloseAndDrain(int guardMs) {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            ERR_clear_error();
        }
        // Half-closing sends FIN but leaves reading open, so the host's late bytes and its close
        // are still seen.
        shutdown(m_fd, SHUT_WR);
        char buffer[4096];
        // With guardMs 0 the poll returns at once, so only bytes that have already arrived are
        // drained. recv <= 0 means the host closed or the socket failed.
        while (WaitReadable(m_fd, m_stopFd, guardMs))
            if (recv(m_fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    // Waits (reading and dropping) until the host closes or stop is asked.
    void WaitForHostClose() {
        char buffer[4096];
        while (WaitReadable(m_fd, m_stopFd))
            if (recv(m_fd, buffer, sizeof buffer, 0) <= 0) break;
    }

private:
    int m_fd;
    SSL* m_ssl;
    int m_stopFd;
};

PedSimulator::PedSimulator() = default;

PedSimulator::~PedSimulator() { Stop(); }

bool PedSimulator::Start(const PedSimulatorConfig& config, std::string& error) {
    // Stopping first lets a second Start replace the listeners and threads of the first.
    Stop();
    m_config = config;
    in_addr address{};
    if (inet_pton(AF_INET, config.address.c_str(), &address) != 1) {
        error = "not an IPv4 address: " + config.address;
        return false;
    }
    if (config.tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        // The shared_ptr takes the context before the checks, so a failed set-up frees it through
        // m_tls.reset().
        m_tls.reset(context, FreeContext);
        if (!context || SSL_CTX_use_certificate_chain_file(context, config.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, config.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(context) != 1) {
            error = "TLS set-up with " + config.certificateFile + " and " + config.keyFile + ": " + TlsError();
            m_tls.reset();
            return false;
        }
    }
    // Stop's single write leaves the eventfd's counter above zero, and nothing reads it back, so
    // every waiter keeps seeing it as readable until it is replaced.
    m_stopEvent.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    {
        std::lock_guard lock(m_mutex);
        // This is cleared before any thread starts, so Serve does not break out on a stale stop.
        m_stopping = false;
    }
    for (const std::uint16_t port : {config.transactionPort, config.statePort, config.settlementPort}) {
        auto listener = std::make_unique<Listener>();
        listener->port = port;
        // The state port always stays plain, even with TLS on.
        listener->tls = config.tls && port != config.statePort;
        listener->fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int yes = 1;
        // SO_REUSEADDR lets a restart bind while earlier connections on the port linger in
        // TIME_WAIT.
        setsockopt(listener->fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr = address;
        addr.sin_port = htons(port);
        // Validity is checked only after setsockopt. errno then comes from whichever call failed.
        if (!listener->fd.Valid() ||
            bind(listener->fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener->fd.Get(), 8) != 0) {
            error = "listening on " + config.address + ":" + std::to_string(port) + ": " + std::strerror(errno);
            // No thread runs yet, so Stop only drops the listeners already bound.
            Stop();
            return false;
        }
        m_listeners.push_back(std::move(listener));
    }
    // Threads start only once every port is bound. Each thread gets a raw pointer to a Listener
    // that m_listeners keeps alive until Stop has joined it.
    for (auto& listener : m_listeners) listener->thread = std::thread([this, l = listener.get()] { Serve(*l); });
    return true;
}

void PedSimulator::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Shutting the sockets down also ends reads and writes in progress, beyond what the
        // eventfd wakes.
        for (const int fd : m_active) shutdown(fd, SHUT_RDWR);
    }
    // This frees a SetState held at a state and any waits on the state or on requests.
    m_changed.notify_all();
    if (m_stopEvent.Valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_stopEvent.Get(), &one, sizeof one);
    }
    for (auto& listener : m_listeners)
        if (listener->thread.joinable()) listener->thread.join();
    // The listening sockets close here, only after their threads have returned.
    m_listeners.clear();
    m_stopEvent.Reset();
    m_tls.reset();
}

void PedSimulator::Serve(Listener& listener) {
    // A host that resets the connection must not end the process through SIGPIPE (TLS writes go
    // through write(2), which has no MSG_NOSIGNAL); the signal stays pending on this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Connections on a port are served one at a time, and a second host waits in the backlog.
    while (WaitReadable(listener.fd.Get(), m_stopEvent.Get())) {
        UniqueFd connection(accept4(listener.fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        // A failed accept just goes back to waiting.
        if (!connection.Valid()) continue;
        {
            std::lock_guard lock(m_mutex);
            // Checking under the lock Stop takes means a connection accepted after Stop's shutdown
            // pass is closed here, through UniqueFd, instead of being served.
            if (m_stopping) break;
            m_active.push_back(connection.Get());
        }
        ServeConnection(listener, connection.Get());
        std::lock_guard lock(m_mutex);
        // The descriptor leaves m_active before the UniqueFd closes it, so Stop never shuts down a
        // reused descriptor number.
        m_active.erase(std::find(m_active.begin(), m_active.end(), connection.Get()));
    }
}

void PedSimulator::ServeConnection(Listener& listener, int fd) {
    const int yes = 1;
    // With Nagle off, the pieces of a header-apart or byte-by-byte answer go out as separate
    // segments instead of being merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    PedConnection record;
    record.port = listener.port;
    record.tls = listener.tls;
    SSL* ssl = nullptr;
    if (listener.tls) {
        ssl = SSL_new(static_cast<SSL_CTX*>(m_tls.get()));
        if (ssl) SSL_set_fd(ssl, fd);
        // A failed handshake is still recorded as a connection, with handshakeOk false and the
        // reason in its note.
        if (!ssl || SSL_accept(ssl) != 1) {
            record.handshakeOk = false;
            record.note = "TLS handshake: " + TlsError();
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_connections.push_back(record);
    }
    m_changed.notify_all();
    Report(std::to_string(listener.port) + (listener.tls ? " tls" : "") + " connection" +
           (record.handshakeOk ? "" : " failed: " + record.note));
    // Built before the early return, so the SSL object is freed even after a failed handshake.
    Connection connection(fd, ssl, m_stopEvent.Get());
    if (!record.handshakeOk) return;
    // A refused request gets no answer: the PED closes its side.
    const auto refuse = [&](PedRequest&& refused) {
        Record(std::move(refused));
        // A guard of 0 drains only what has already arrived, with no waiting.
        connection.CloseAndDrain(0);
    };

    PedRequest request;
    request.port = listener.port;
    request.tls = listener.tls;
    const auto read = connection.ReadExactly(request.raw, kHeaderSize);
    if (read != Connection::Read::kOk) {
        // A host that connects and closes without sending any byte leaves no request record.
        if (!request.raw.empty()) {
            request.note = "cut short in the header";
            refuse(std::move(request));
        }
        return;
    }
    request.header = DecodeHeader(request.raw);
    const std::optional<PedOperation> operation = CheckHeader(m_config, listener.port, request.header, request.note);
    if (!operation) {
        refuse(std::move(request));
        return;
    }
    // The full announced length must arrive; a host that sends less and closes is refused.
    if (connection.ReadExactly(request.raw, request.header.length) != Connection::Read::kOk) {
        request.note = "cut short in the body";
        refuse(std::move(request));
        return;
    }
    // Only bytes that arrived before this check are caught; bytes that come later go unnoticed.
    if (connection.MoreWaiting()) {
        request.note = "bytes beyond the announced length";
        refuse(std::move(request));
        return;
    }
    std::string error;
    // raw holds the header and then the body, so the body starts at kHeaderSize.
    auto elements = DecodeElements(std::string_view(request.raw).substr(kHeaderSize), error);
    if (!elements) {
        request.note = error;
        refuse(std::move(request));
        return;
    }
    request.elements = std::move(*elements);
    request.note = CheckElements(*operation, request.elements);
    if (!request.note.empty()) {
        refuse(std::move(request));
        return;
    }
    request.accepted = true;
    PedAnswerScript script;
    {
        std::lock_guard lock(m_mutex);
        // The script is copied under the lock, so a SetScript made during the answer does not
        // change it. With no script set, the defaults apply.
        if (const auto it = m_scripts.find(*operation); it != m_scripts.end()) script = it->second;
    }
    // The copy is needed because Record takes ownership. The request is recorded before the answer
    // goes out, so a test waiting on the request count can wake before the answer is sent.
    const PedRequest kept = request;
    Record(std::move(request));

    // Answer runs before the reply kind is looked at, so whatever it does also happens when no
    // answer goes out.
    const std::string answer = Answer(*operation, kept, script);
    // Going back to idle may block here if HoldAt names kIdle.
    const auto done = [this] { SetState(PedState::kIdle); };
    if (script.reply == PedAnswerScript::Reply::kClose) {
        done();
        connection.CloseAndDrain(0);
        return;
    }
    if (script.reply == PedAnswerScript::Reply::kReset) {
        done();
        const linger reset{1, 0};
        // l_onoff 1 with l_linger 0 makes the close throw away unsent data and send RST instead of
        // FIN.
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return;  // closing the connection now resets it
    }
    if (script.reply == PedAnswerScript::Reply::kSilence) {
        done();
        connection.WaitForHostClose();
        return;
    }
    // false means a stop, so nothing is written.
    if (!Pause(script.delay)) return;
    bool sent = true;
    switch (script.pieces) {
        case PedAnswerScript::Pieces::kWhole: sent = connection.Write(answer); break;
        case PedAnswerScript::Pieces::kHeaderApart:
            sent = connection.Write(std::string_view(answer).substr(0, kHeaderSize)) && Pause(script.pieceGap) &&
                   connection.Write(std::string_view(answer).substr(kHeaderSize));
            break;
        case PedAnswerScript::Pieces::kByteByByte:
            // The first byte goes out without a gap and every later byte waits pieceGap first. A
            // stop or a failed write ends the loop.
            for (std::size_t i = 0; sent && i < answer.size(); ++i)
                sent = (i == 0 || Pause(script.pieceGap)) && connection.Write(std::string_view(answer).substr(i, 1));
            break;
    }
    done();
    // The drain runs only after the whole answer was written, and it waits for the host's close
    // for at most 10 seconds.
    if (sent) connection.CloseAndDrain(kCloseGuardMs);
}

bool PedSimulator::Pause(std::chrono::milliseconds delay) {
    // A zero or negative delay returns at once, without calling the hook.
    if (delay.count() <= 0) return true;
    DelayWait hook;
    {
        std::lock_guard lock(m_mutex);
        // The hook is copied so that it runs outside the lock.
        hook = m_pauseHook;
    }
    if (hook) return hook(delay, m_stopEvent.Get());
    pollfd p{m_stopEvent.Get(), POLLIN, 0};
    for (;;) {
        // The delay is the poll timeout. 0 means the time passed, while a readable eventfd or an
        // error means stop.
        const int n = poll(&p, 1, static_cast<int>(delay.count()));
        if (n < 0 && errno == EINTR) continue;
        return n == 0;
    }
}

void PedSimulator::SetState(PedState state) {
    std::unique_lock lock(m_mutex);
    m_state = state;
    m_changed.notify_all();
    // Only the state that HoldAt named blocks, and the state is published before the hold.
    if (m_holdAt != state) return;
    // The snapshot makes only a Release after this point free the hold, so an earlier Release does
    // not count. Stop frees it too.
    const std::size_t generation = m_releases;
    m_changed.wait(lock, [&] { return m_releases != generation || m_stopping; });
}

void PedSimulator::Record(PedRequest request) {
    const std::string line = DescribeRequest(request);
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();
    Report(line);
}

void PedSimulator::Report(const std::string& line) {
    std::function<void(const std::string&)> report;
    {
        std::lock_guard lock(m_mutex);
        // The callback runs without the lock, so it can call the simulator's locked getters
        // without a deadlock.
        report = m_report;
    }
    if (report) report(line);
}

void PedSimulator::SetScript(PedOperation operation, const PedAnswerScript& script) {
    std::lock_guard lock(m_mutex);
    // This replaces any earlier script for the operation.
    m_scripts[operation] = script;
}

void PedSimulator::ClearScripts() {
    std::lock_guard lock(m_mutex);
    m_scripts.clear();
}

void PedSimulator::SetPauseHook(DelayWait hook) {
    std::lock_guard lock(m_mutex);
    m_pauseHook = std::move(hook);
}

void PedSimulator::SetReport(std::function<void(const std::string&)> report) {
    std::lock_guard lock(m_mutex);
    m_report = std::move(report);
}

void PedSimulator::HoldAt(std::optional<PedState> state) {
    std::lock_guard lock(m_mutex);
    m_holdAt = state;
}

void PedSimulator::Release() {
    {
        std::lock_guard lock(m_mutex);
        // A counter rather than a flag: every SetState waiting at this moment sees a changed
        // generation and goes on, and a later hold waits for the next Release.
        ++m_releases;
    }
    m_changed.notify_all();
}

PedState PedSimulator::State() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool PedSimulator::WaitForState(PedState state, std::chrono::milliseconds guard) const {
    std::unique_lock lock(m_mutex);
    // The predicate is checked first, so this returns true at once when the PED is already in the
    // state, and false once guard has passed.
    return m_changed.wait_for(lock, guard, [&] { return m_state == state; });
}

std::vector<PedRequest> PedSimulator::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t PedSimulator::RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool PedSimulator::WaitForRequests(std::size_t count, std::chrono::milliseconds guard) const {
    std::unique_lock lock(m_mutex);
    // Met once at least count requests have arrived, counting refused ones as well.
    return m_changed.wait_for(lock, guard, [&] { return m_requests.size() >= count; });
}

std::vector<PedConnection> PedSimulator::Connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void PedSimulator::ClearRecords() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    // The last transaction and the batch stay, so answers are unchanged by this.
    m_connections.clear();
}

std::optional<PedElements> PedSimulator::LastTransaction() const {
    std::lock_guard lock(m_mutex);
    if (!m_last) return std::nullopt;
    // omitUnknown gives only the fields the PED has values for, and the default script adds no
    // changes.
    return LayOut(LastTransactionFields(), *m_last, PedAnswerScript{}, true);
}

std::size_t PedSimulator::BatchSize() const {
    std::lock_guard lock(m_mutex);
    return m_batch.size();
}

}  // namespace sim::ped
