/*
 * Wraps a nonblocking IPv4 datagram socket held as a raw descriptor, and finds the host's own and
 * broadcast addresses for terminal links. Each failing system call is turned into a Windows
 * Sockets number through WinsockErrorOf. SendTo and ReceiveFrom return that number negated, so any
 * nonnegative result is a byte count. Addresses travel as host-order integers until Address
 * converts them just before a bind or send. Open must come first: Bind, EnableBroadcast, SendTo
 * and ReceiveFrom report kWsaENotSock on a closed socket.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/net.h"

namespace dl::platform {
namespace {

sockaddr_in Address(std::uint32_t address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // The self check keeps a socket from closing the descriptor it is about to keep; otherwise the
    // one held before is closed so it does not leak.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

int UdpSocket::Open() {
    Close();
    // SOCK_NONBLOCK makes recvfrom return EAGAIN instead of waiting, and SOCK_CLOEXEC keeps the
    // descriptor out of child processes.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return m_fd < 0 ? WinsockErrorOf(errno) : 0;
}

int UdpSocket::Bind(std::uint32_t address, std::uint16_t port) {
    if (m_fd < 0) return kWsaENotSock;
    const sockaddr_in a = Address(address, port);
    return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : WinsockErrorOf(errno);
}

int UdpSocket::EnableBroadcast() {
    if (m_fd < 0) return kWsaENotSock;
    const int on = 1;
    return ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : WinsockErrorOf(errno);
}

long UdpSocket::SendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    if (m_fd < 0) return -kWsaENotSock;
    const sockaddr_in a = Address(address, port);
    // Only a call interrupted by a signal is retried; any other error ends the loop.
    for (;;) {
        const ssize_t n = ::sendto(m_fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -WinsockErrorOf(errno);
    }
}

long UdpSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t max, std::uint32_t& address, std::uint16_t& port) {
    if (m_fd < 0) return -kWsaENotSock;
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_TRUNC makes recvfrom return the datagram's full length even when it exceeded max,
        // and bytes beyond max are dropped.
        const ssize_t n = ::recvfrom(m_fd, buffer, max, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
        if (n >= 0) {
            address = ntohl(from.sin_addr.s_addr);
            port = ntohs(from.sin_port);
            return static_cast<long>(n);
        }
        if (errno == EINTR) continue;
        // An empty queue on the nonblocking socket is reported as -kWsaEWouldBlock, apart from
        // real errors.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -kWsaEWouldBlock;
        return -WinsockErrorOf(errno);
    }
}

void UdpSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    const std::string copy(text);
    in_addr a{};
    // inet_pton needs a terminated string, hence the copy; it returns 1 only for a full dotted
    // quad, so "10.0.0" is refused.
    if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

HostAddress TerminalHostAddress() {
    HostAddress result;
    // A hook that is set but does not parse gives kNoInterface instead of falling back to the host
    // name.
    if (const char* hook = std::getenv("JUNOMAT_HOST_ADDR"); hook && *hook) {
        if (const auto address = ParseIpv4(hook)) result.address = *address;
        else result.failure = HostAddress::kNoInterface;
        return result;
    }
    char name[256] = {};
    // Passing one byte less than the buffer leaves its zeroed last byte, so the name stays
    // terminated even when cut.
    if (::gethostname(name, sizeof name - 1) != 0) {
        result.failure = HostAddress::kHostName;
        result.error = WinsockErrorOf(errno);
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    // getaddrinfo returns its own EAI codes rather than setting errno, so rc goes into error
    // unmapped.
    if (const int rc = ::getaddrinfo(name, nullptr, &hints, &list); rc != 0) {
        result.failure = HostAddress::kResolve;
        result.error = rc;
        return result;
    }
    // Stays kNoInterface when every resolved address is a loopback one.
    result.failure = HostAddress::kNoInterface;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        if ((address >> 24) == 127) continue;
        result.address = address;
        result.failure = HostAddress::kNone;
        break;
    }
    ::freeaddrinfo(list);
    return result;
}

std::uint32_t TerminalBroadcastAddress() {
    if (const char* hook = std::getenv("JUNOMAT_BROADCAST_ADDR"); hook && *hook)
        if (const auto address = ParseIpv4(hook)) return *address;
    // An unset or unparsable hook gives 255.255.255.255.
    return 0xFFFFFFFF;
}

}  // namespace dl::platform
