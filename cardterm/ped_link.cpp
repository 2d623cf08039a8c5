#include "cardterm/ped_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "brisko.h"
#include "cardterm/ped_codec.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace {

using dl::UniqueFd;

// kBroken: the break event came, or the wait could not be made.
enum WaitResult { kReady, kTimedOut, kBroken };

class Deadline {
public:
    explicit Deadline(unsigned ms) : m_end(dl::platform::CurrentClock().NowMs() + ms) {}
    // The earlier of two deadlines.
    static Deadline Earlier(const Deadline& a, const Deadline& b) { return a.m_end <= b.m_end ? a : b; }
    std::uint64_t LeftMs() const {
        const std::uint64_t now = dl::platform::CurrentClock().NowMs();
        return now >= m_end ? 0 : m_end - now;
    }

private:
    std::uint64_t m_end;
};

// Blocks in poll until fd has one of events, the wake descriptor is readable, or the deadline
// passes. An error or hang-up on fd counts as ready: the next read or write reports it.
WaitResult WaitFor(int fd, short events, const Deadline& deadline, int wakeFd) {
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    for (;;) {
        const std::uint64_t left = deadline.LeftMs();
        if (left == 0) return kTimedOut;
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int n = clock.Poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min<std::uint64_t>(left, 1u << 30)));
        if (n < 0) return kBroken;  // poll itself failed: waiting on would spin
        if (n == 0) continue;
        // Signalled, or hung up or invalid: a break descriptor that can never signal again would
        // otherwise wake every poll at once until the deadline.
        if (wakeFd >= 0 && fds[1].revents) return kBroken;
        if (fds[0].revents) return kReady;
    }
}

// A socket BIO whose writes never raise SIGPIPE, over a non-blocking socket the exchange waits on.
int BioWrite(BIO* bio, const char* data, int length) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int length) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(fd, data, static_cast<std::size_t>(length), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 0);
    return 1;
}

int BioDestroy(BIO*) { return 1; }  // the socket belongs to the exchange

struct BioMethodFree {
    void operator()(BIO_METHOD* m) const { BIO_meth_free(m); }
};

const BIO_METHOD* SocketBioMethod() {
    static const std::unique_ptr<BIO_METHOD, BioMethodFree> method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ped socket");
        if (m) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioControl);
            BIO_meth_set_create(m, BioCreate);
            BIO_meth_set_destroy(m, BioDestroy);
        }
        return std::unique_ptr<BIO_METHOD, BioMethodFree>(m);
    }();
    return method.get();
}

// One connection: the socket and, with TLS, the context and the TLS object. Whatever exists is
// released when the exchange ends, on every path.
class Connection {
public:
    Connection(int wakeFd) : m_wakeFd(wakeFd) {}
    ~Connection() { PedClose(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool PedConnect(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
        m_fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!m_fd.Valid()) return false;
        const int one = 1;
        setsockopt(m_fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        std::memcpy(&sa.sin_addr.s_addr, address.data(), 4);  // network order: first part first
        if (::connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
        if (errno != EINPROGRESS) return false;
        if (WaitFor(m_fd.Get(), POLLOUT, Deadline(kPedConnectTimeoutMs), m_wakeFd) != kReady) return false;
        int err = 0;
        socklen_t length = sizeof err;
        return getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &err, &length) == 0 && err == 0;
    }

    bool SslOpen() {
        m_context = SSL_CTX_new(TLS_client_method());
        if (!m_context) return false;
        const std::string root = PedRootCertificatePath();
        if (SSL_CTX_load_verify_locations(m_context, root.c_str(), nullptr) != 1) return false;
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        // A PED that drops the connection reads as a closed one, not as a TLS error.
        SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
        m_ssl = SSL_new(m_context);
        if (!m_ssl) return false;
        const BIO_METHOD* method = SocketBioMethod();
        BIO* bio = method ? BIO_new(method) : nullptr;
        if (!bio) return false;
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(m_fd.Get())));
        BIO_set_init(bio, 1);
        SSL_set_bio(m_ssl, bio, bio);
        SSL_set_connect_state(m_ssl);
        const Deadline deadline(kPedConnectTimeoutMs);
        for (;;) {
            const int r = SSL_do_handshake(m_ssl);
            if (r == 1) return SSL_get_verify_result(m_ssl) == X509_V_OK && SSL_get0_peer_certificate(m_ssl);
            if (!WaitForTls(r, deadline)) return false;
        }
    }

    // The whole request, or false.
    bool Send(const std::uint8_t* data, std::size_t length) {
        const Deadline deadline(kPedConnectTimeoutMs);
        std::size_t sent = 0;
        while (sent < length) {
            if (m_ssl) {
                std::size_t n = 0;
                const int r = SSL_write_ex(m_ssl, data + sent, length - sent, &n);
                if (r == 1) {
                    sent += n;
                    continue;
                }
                if (!WaitForTls(r, deadline)) return false;
                continue;
            }
            const ssize_t n = ::send(m_fd.Get(), data + sent, length - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                WaitFor(m_fd.Get(), POLLOUT, deadline, m_wakeFd) == kReady)
                continue;
            return false;
        }
        return true;
    }

    enum ReadStatus { kData, kClosed, kTimeOut, kFailed };
    // Waits until deadline for some bytes and reads at most max of them into data.
    ReadStatus Read(std::uint8_t* data, std::size_t max, const Deadline& deadline, std::size_t& got) {
        got = 0;
        for (;;) {
            if (m_ssl) {
                const int r = SSL_read_ex(m_ssl, data, max, &got);
                if (r == 1) return kData;
                const int error = SSL_get_error(m_ssl, r);
                if (error == SSL_ERROR_ZERO_RETURN) return kClosed;
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    m_tlsBroken = true;
                    return kFailed;
                }
                const WaitResult w =
                    WaitFor(m_fd.Get(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, m_wakeFd);
                if (w == kTimedOut) return kTimeOut;
                if (w == kBroken) return kFailed;
                continue;
            }
            const ssize_t n = ::recv(m_fd.Get(), data, max, 0);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return kData;
            }
            if (n == 0) return kClosed;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return kFailed;
            const WaitResult w = WaitFor(m_fd.Get(), POLLIN, deadline, m_wakeFd);
            if (w == kTimedOut) return kTimeOut;
            if (w == kBroken) return kFailed;
        }
    }

    void PedClose() {
        if (m_ssl) {
            // One close_notify, no wait for the PED's; none after a fatal error, as OpenSSL asks.
            if (!m_tlsBroken) SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_context) {
            SSL_CTX_free(m_context);
            m_context = nullptr;
        }
        if (m_fd.Valid()) {
            ::shutdown(m_fd.Get(), SHUT_RDWR);
            m_fd.Reset();
        }
        ERR_clear_error();
    }

private:
    // After a TLS call that did not complete: waits for what it wants; false on any other error,
    // a time-out or a break.
    bool WaitForTls(int r, const Deadline& deadline) {
        const int error = SSL_get_error(m_ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            m_tlsBroken = true;
            return false;
        }
        return WaitFor(m_fd.Get(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, m_wakeFd) == kReady;
    }

    int m_wakeFd;
    UniqueFd m_fd;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    bool m_tlsBroken = false;  // a fatal TLS error: no shutdown message
};

std::uint32_t ReadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::string PedRootCertificatePath() {
    const char* named = std::getenv("ELAVON_ROOT_CERT");
    return named && *named ? named : "TerminalRoot.pem";
}

int CPedLink::PedExchange(const std::array<std::uint8_t, 4>* address, std::uint16_t port, bool tls,
                          unsigned answerTimeoutMs, std::vector<std::uint8_t>& buffer, std::size_t requestLength,
                          std::size_t& received) const {
    received = 0;
    if (!address || requestLength > buffer.size()) return ELAVON_NO_CONNECTION;
    Connection connection(m_wakeFd);
    if (!connection.PedConnect(*address, port)) return ELAVON_NO_CONNECTION;
    if (tls && !connection.SslOpen()) return ELAVON_NO_CONNECTION;
    if (!connection.Send(buffer.data(), requestLength)) return ELAVON_SEND_FAILED;
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(requestLength), 0);

    // The header first, then exactly the body it announces; an answer that cannot fit the buffer
    // ends with its header, and the caller refuses it.
    // Every read, the answer's last byte included, ends within the operation's own time-out, so
    // that a PED dripping its answer cannot hold a 5 s query longer than 5 s. Within that, the
    // pieces follow each other within the follow-up time-out and the whole answer arrives within
    // the completion limit from its first byte.
    std::size_t wanted = kPedHeaderSize;
    const Deadline operation(answerTimeoutMs);
    Deadline deadline = operation;
    Deadline whole = operation;  // narrowed at the first byte
    while (received < wanted) {
        std::size_t got = 0;
        const auto status = connection.Read(buffer.data() + received, wanted - received, deadline, got);
        if (status == Connection::kFailed) return ELAVON_RECEIVE_FAILED;
        if (status != Connection::kData) {
            if (received > 0) break;  // the answer ends short: the caller finds it incomplete
            return status == Connection::kClosed ? ELAVON_CLOSED_BY_PED : ELAVON_NO_ANSWER;
        }
        if (received == 0) whole = Deadline::Earlier(Deadline(kPedCompletionTimeoutMs), operation);
        received += got;
        if (received == kPedHeaderSize) {
            const std::uint64_t total = std::uint64_t{ReadLe32(buffer.data())} + kPedHeaderSize;
            if (total > buffer.size()) break;
            wanted = static_cast<std::size_t>(total);
        }
        deadline = Deadline::Earlier(Deadline(kPedFollowUpTimeoutMs), whole);
    }
    return ELAVON_OK;
}
