/*
 * Wraps a non-blocking IPv4 TCP socket for the device links and translates errno values into
 * Windows Sockets numbers. StartConnect packs or resolves the address and hands it to
 * StartConnectTo, which opens the socket and begins the connect. Poll then reports the connect's
 * completion and later readability, while Receive and Send work on the same descriptor. The state
 * lives in m_fd, m_connecting and m_connected, which Close resets together so the object can be
 * started again.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dl::platform {

// Several errno values fold into one number (EMFILE and ENFILE both give 10024); an errno with no
// entry passes through unchanged.
int WinsockErrorOf(int err) {
    switch (err) {
        case 0: return 0;
        case EFAULT: return kWsaEFault;
        case EINVAL: return kWsaEInval;
        case EMFILE:
        case ENFILE: return kWsaEMFile;
        case EWOULDBLOCK:
        case EINPROGRESS: return kWsaEWouldBlock;
        case ENOTSOCK:
        case EBADF: return kWsaENotSock;
        case EDESTADDRREQ: return kWsaEDestAddrReq;
        case EMSGSIZE: return kWsaEMsgSize;
        case EPROTOTYPE: return kWsaEProtoType;
        case EOPNOTSUPP: return kWsaEOpNotSupp;
        case EAFNOSUPPORT: return kWsaEAfNoSupport;
        case EADDRINUSE: return kWsaEAddrInUse;
        case EADDRNOTAVAIL: return kWsaEAddrNotAvail;
        case ENETDOWN: return kWsaENetDown;
        case ENETUNREACH: return kWsaENetUnreach;
        case ECONNABORTED: return kWsaEConnAborted;
        case ECONNRESET: return kWsaEConnReset;
        case ENOBUFS:
        case ENOMEM: return kWsaENoBufs;
        case EISCONN: return kWsaEIsConn;
        case ENOTCONN: return kWsaENotConn;
        case EPIPE:
        case ESHUTDOWN: return kWsaEShutdown;
        case ETIMEDOUT: return kWsaETimedOut;
        case ECONNREFUSED: return kWsaEConnRefused;
        case EHOSTUNREACH:
        case EHOSTDOWN: return kWsaEHostUnreach;
        default: return err;
    }
}

std::string FormatIpv4(std::uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24 & 0xFF, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
    return text;
}

int TcpClient::StartConnect(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return StartConnectTo(&sa, sizeof sa);
}

int TcpClient::StartConnect(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 result is used; a name that does not resolve is reported as address not
    // available.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return kWsaEAddrNotAvail;
    sockaddr_in sa{};
    std::memcpy(&sa, found->ai_addr, sizeof sa);
    freeaddrinfo(found);
    // No service was looked up, so the port is set here over whatever the lookup left.
    sa.sin_port = htons(port);
    return StartConnectTo(&sa, sizeof sa);
}

int TcpClient::StartConnectTo(const void* address, unsigned length) {
    // Closing first lets one client be started again without keeping the previous socket open.
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return WinsockErrorOf(errno);
    // Linger on with a zero time makes close send a reset instead of a graceful shutdown.
    linger lg{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    const int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A connect can finish at once, for example to a local address; otherwise EINPROGRESS means
    // Poll must learn the result.
    if (::connect(m_fd, static_cast<const sockaddr*>(address), length) == 0) {
        m_connected = true;
        return 0;
    }
    if (errno == EINPROGRESS) {
        m_connecting = true;
        return 0;
    }
    const int err = WinsockErrorOf(errno);
    Close();
    return err;
}

TcpClient::Events TcpClient::Poll(int timeoutMs) {
    Events ev;
    if (m_fd < 0) return ev;
    // Write readiness is asked for only while connecting, since that is how a finished connect
    // shows itself.
    pollfd p{m_fd, static_cast<short>(POLLIN | (m_connecting ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return ev;
    if (m_connecting && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR gives the connect's result; on failure nothing is reported readable, as there
        // is no connection to read.
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        m_connecting = false;
        if (err == 0) {
            m_connected = true;
            ev.connected = true;
        } else {
            ev.connectError = WinsockErrorOf(err);
            return ev;
        }
    }
    // Hangup and error count as readable so that the caller's next Receive sees the close or the
    // error.
    if (m_connected && (p.revents & (POLLIN | POLLHUP | POLLERR))) ev.readable = true;
    return ev;
}

long TcpClient::Receive(std::uint8_t* buffer, std::size_t max) {
    if (m_fd < 0) return -kWsaENotSock;
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, max, 0);
        if (n >= 0) return n;
        // An interrupted call is retried; EAGAIN comes back as -kWsaEWouldBlock.
        if (errno == EINTR) continue;
        return -WinsockErrorOf(errno);
    }
}

long TcpClient::Send(const std::uint8_t* data, std::size_t size) {
    if (m_fd < 0) return -kWsaENotSock;
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(m_fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer waits up to one second for room and then tries again; a wait that
        // times out falls through to the return.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) continue;  // a full send buffer drains quickly on a live link
        }
        // Bytes already sent win over the error, so a partial send returns its count; send
        // returning 0 is reported as would-block.
        return sent ? static_cast<long>(sent) : -WinsockErrorOf(n < 0 ? errno : EWOULDBLOCK);
    }
    return static_cast<long>(sent);
}

void TcpClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_connecting = false;
    m_connected = false;
}

}  // namespace dl::platform
