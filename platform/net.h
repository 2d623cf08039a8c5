// TCP client sockets for the device links: a non-blocking connect whose completion is polled, and
// reads and writes that never block and never raise SIGPIPE. Errors are reported with the Windows
// Sockets numbers the device layer's hosts know (10061 refused, 10054 reset, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dl::platform {

// Windows Sockets numbers of the errors the links report.
enum WinsockError {
    kWsaEFault = 10014,
    kWsaEInval = 10022,
    kWsaEMFile = 10024,
    kWsaEWouldBlock = 10035,
    kWsaENotSock = 10038,
    kWsaEDestAddrReq = 10039,
    kWsaEMsgSize = 10040,
    kWsaEProtoType = 10041,
    kWsaEOpNotSupp = 10045,
    kWsaEAfNoSupport = 10047,
    kWsaEAddrInUse = 10048,
    kWsaEAddrNotAvail = 10049,
    kWsaENetDown = 10050,
    kWsaENetUnreach = 10051,
    kWsaEConnAborted = 10053,
    kWsaEConnReset = 10054,
    kWsaENoBufs = 10055,
    kWsaEIsConn = 10056,
    kWsaENotConn = 10057,
    kWsaEShutdown = 10058,
    kWsaETimedOut = 10060,
    kWsaEConnRefused = 10061,
    kWsaEHostUnreach = 10065,
};

// The Windows Sockets number of an errno value (an unknown errno keeps its own value).
int WinsockErrorOf(int err);

// "a.b.c.d" of an IPv4 address held with the first octet in the most significant byte.
std::string FormatIpv4(std::uint32_t address);

class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient() { Close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Starts a connection to the address (first octet most significant) or host name; 0 when it is
    // under way or done, else a Windows Sockets error. Lingering is off (a close resets), and the
    // socket is non-blocking.
    int StartConnect(std::uint32_t address, std::uint16_t port);
    int StartConnect(const std::string& host, std::uint16_t port);

    // Events since the last look, without waiting.
    struct Events {
        bool connected = false;  // the connect completed successfully
        int connectError = 0;    // the connect failed with this error
        bool readable = false;   // data (or the peer's close) can be read
    };
    Events Poll(int timeoutMs = 0);

    // Receives at most max bytes without waiting: the count, 0 when the peer has closed, or
    // -error (-kWsaEWouldBlock when nothing is there).
    long Receive(std::uint8_t* buffer, std::size_t max);
    // Sends without raising SIGPIPE; the count sent, or -error.
    long Send(const std::uint8_t* data, std::size_t size);

    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    bool IsConnected() const { return m_connected; }
    bool IsConnecting() const { return m_connecting; }
    // The socket, for waiting in poll; -1 when closed.
    int Fd() const { return m_fd; }

private:
    int StartConnectTo(const void* sockaddr, unsigned length);

    int m_fd = -1;
    bool m_connecting = false;
    bool m_connected = false;
};

}  // namespace dl::platform
