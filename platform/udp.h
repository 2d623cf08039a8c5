// UDP sockets for the terminal links that find their terminal by broadcast: a datagram socket that
// never blocks (callers wait in poll on Fd), and the two addresses such a link needs of the host.
// Errors are Windows Sockets numbers (net.h), as the hosts know them.
//
// Test hooks, read on every call: JUNOMAT_HOST_ADDR (dotted IPv4) is taken as the host's own address
// (the link's sockets bind it), and JUNOMAT_BROADCAST_ADDR replaces 255.255.255.255 as the address
// discovery datagrams go to. Tests point both at addresses of their own on the loopback network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dl::platform {

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() { Close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // 0 or a Windows Sockets error.
    int Open();
    // Binds an address (first octet most significant; 0: any) and port (0: any).
    int Bind(std::uint32_t address, std::uint16_t port);
    int EnableBroadcast();
    // One datagram; the count sent, or -error.
    long SendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size);
    // One datagram without waiting: its whole length (which may exceed max: the rest is lost), or
    // -error (-kWsaEWouldBlock when none is there). The sender's address and port are set.
    long ReceiveFrom(std::uint8_t* buffer, std::size_t max, std::uint32_t& address, std::uint16_t& port);

    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// An IPv4 address in dotted form, first octet most significant.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// The host's own address for a terminal on the local network: JUNOMAT_HOST_ADDR when set, else the
// first IPv4 address the host's name resolves to that is not a loopback address (a name resolving to
// 127.0.1.1, as Debian sets it up, is no address a terminal can reach).
struct HostAddress {
    enum Failure { kNone, kHostName, kResolve, kNoInterface };
    Failure failure = kNone;
    int error = 0;  // the system's error of the failed step
    std::uint32_t address = 0;
};
HostAddress TerminalHostAddress();
// Where discovery datagrams go: JUNOMAT_BROADCAST_ADDR when set, else 255.255.255.255.
std::uint32_t TerminalBroadcastAddress();

}  // namespace dl::platform
