/*
 * Turns a device handle's kind and parameter texts into an open, non-blocking Link, or into one of
 * the library's result codes. OpenLink picks the route by kind: a serial text is split and checked
 * field by field before the port is opened, a device path must name a character device, and TCP
 * resolves the host and then polls until the connection completes or kConnectMs runs out.
 * SerialLink and TcpLink only adapt the platform port and client to Link's rule: the bytes moved
 * now, 0 when nothing moves, and -1 once the line is lost.
 */
#include "standin/poscombo/combo_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/net.h"
#include "platform/serial.h"
#include "standin/poscombo/combo_codes.h"
#include "standin/poscombo/poscmbth.h"

namespace combo {

namespace {

using dl::platform::SerialFlow;
using dl::platform::SerialLine;
using dl::platform::SerialPort;
using dl::platform::SerialStatus;
using dl::platform::TcpClient;

// The whole time OpenTcp waits for a started connection to complete, counted after the host name
// is resolved.
constexpr int kConnectMs = 5000;

class SerialLink final : public Link {
public:
    SerialPort port;
    int Fd() const override { return port.Fd(); }
    // The port gathers into a temporary vector, which is then copied out; a negative result from
    // the port means the line is lost.
    long Read(std::uint8_t* buffer, std::size_t max) override {
        std::vector<std::uint8_t> got;
        const int n = port.ReadAvailable(got, max);
        if (n < 0) return -1;
        if (!got.empty()) std::memcpy(buffer, got.data(), got.size());
        return static_cast<long>(got.size());
    }
    long Write(const std::uint8_t* data, std::size_t size) override {
        const long n = port.WriteSome(data, size);
        return n < 0 ? -1 : n;
    }
};

class TcpLink final : public Link {
public:
    TcpClient client;
    int Fd() const override { return client.Fd(); }
    // Splits Receive's result three ways: bytes, would-block as nothing there yet (0), and
    // anything else, including 0 from a printer that closed, as lost.
    long Read(std::uint8_t* buffer, std::size_t max) override {
        const long n = client.Receive(buffer, max);
        if (n > 0) return n;
        if (n == -dl::platform::kWsaEWouldBlock) return 0;
        return -1;  // closed by the printer, or an error
    }
    long Write(const std::uint8_t* data, std::size_t size) override {
        // A send that would block takes nothing now instead of failing the line.
        const long n = client.Send(data, size);
        if (n >= 0) return n;
        return n == -dl::platform::kWsaEWouldBlock ? 0 : -1;
    }
};

// True only for 1 to maxLength ASCII digits, so a later std::stoi never sees a sign, blanks or a
// number too long for int; "9600" passes with 6, while "" and "+96" fail.
bool Digits(const std::string& text, std::size_t maxLength) {
    if (text.empty() || text.size() > maxLength) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Keeps empty fields: "a,,b" gives three parts and "" gives one empty part, so the field count
// stays exact.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// Any status not listed counts as the device not opening.
int SerialCode(SerialStatus status) {
    switch (status) {
        case SerialStatus::Ok: return kDone;
        case SerialStatus::NoSuchPort: return kPortNotFound;
        case SerialStatus::InUse: return kPortBusy;
        case SerialStatus::BadParameter: return kPortSettings;
        default: return kCannotOpen;
    }
}

// "COMn,speed,data bits,parity,stop bits,handshake", e.g. COM3,9600,8,N,1,H; the path and the line,
// or the code of the first field that is wrong.
int ParseSerialText(const std::string& text, std::string& path, SerialLine& line) {
    // Fields are checked in order and the first wrong one decides the code; "COM3,9600,8,N,1,H"
    // gives port 3, 9600 baud, 8 data bits, parity N, one stop bit and RTS/CTS flow.
    const std::vector<std::string> f = Split(text, ',');
    if (f.size() != 6 || f[0].size() < 4 || f[0].compare(0, 3, "COM") != 0 || !Digits(f[0].substr(3), 3))
        return kCannotOpen;
    // COM0 passes the digit check but is reported as no such port, not as a malformed text.
    const int port = std::stoi(f[0].substr(3));
    if (port < 1) return kPortNotFound;
    static constexpr int kSpeeds[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                      19200, 38400, 56000, 57600, 115200, 128000, 256000};
    // At most 6 digits keeps stoi in range; the value must then be a listed speed, so 9601 fails
    // as a bad speed.
    if (!Digits(f[1], 6)) return kBadBaudrate;
    line.baud = std::stoi(f[1]);
    bool known = false;
    for (const int s : kSpeeds) known = known || s == line.baud;
    if (!known) return kBadBaudrate;
    if (f[2].size() != 1 || f[2][0] < '5' || f[2][0] > '8') return kBadDataBits;
    line.dataBits = f[2][0] - '0';
    if (f[3].size() != 1 || std::strchr("NEOMS", f[3][0]) == nullptr) return kBadParity;
    line.parity = f[3][0];
    // One and a half stop bits is stored as 3.
    if (f[4] == "1") line.stopBits = 1;
    else if (f[4] == "2") line.stopBits = 2;
    else if (f[4] == "1.5") line.stopBits = 3;
    else return kBadStopBits;
    if (f[5] == "N") line.flow = SerialFlow::None;
    else if (f[5] == "H") line.flow = SerialFlow::RtsCts;
    else if (f[5] == "X") line.flow = SerialFlow::XonXoff;
    else return kBadHandshake;
    // The path is only looked up once every field is valid.
    path = SerialPort::PathOfPort(port);
    return kDone;
}

// Maps the platform's Winsock-style error numbers to the library's network codes; any other number
// gives the general communication code.
int NetCode(int winsock) {
    switch (winsock) {
        case dl::platform::kWsaEConnRefused: return kNetRefused;
        case dl::platform::kWsaETimedOut: return kNetTimedOut;
        case dl::platform::kWsaENetUnreach: return kNetUnreachable;
        case dl::platform::kWsaEHostUnreach: return kNetHostUnreachable;
        case dl::platform::kWsaENetDown: return kNetDown;
        case dl::platform::kWsaEAddrNotAvail: return kNetAddressInvalid;
        case dl::platform::kWsaEConnReset: return kNetResetByPeer;
        case dl::platform::kWsaEConnAborted: return kNetAbortedHere;
        default: return kCommError;
    }
}

std::unique_ptr<Link> OpenSerial(const std::string& path, const SerialLine& line, int& error) {
    auto link = std::make_unique<SerialLink>();
    error = SerialCode(link->port.Open(path, line));
    if (error != kDone) return nullptr;
    return link;
}

std::unique_ptr<Link> OpenTcp(const std::string& host, const std::string& portText, int& error) {
    // A missing host is a missing parameter, whereas a port that is no number is a bad value.
    if (host.empty()) {
        error = kCannotOpen;
        return nullptr;
    }
    // Digits caps the text at 5 digits so stoi cannot overflow; 0 and 65536 to 99999 are refused.
    if (!Digits(portText, 5) || std::stoi(portText) < 1 || std::stoi(portText) > 65535) {
        error = kBadValue;
        return nullptr;
    }
    in_addr address{};
    // A dotted address is used as it is; anything else is resolved by name, and the first IPv4
    // result is taken.
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
            error = kNetHostNotFound;
            return nullptr;
        }
        // The address is copied out before freeaddrinfo releases the list it points into.
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    auto link = std::make_unique<TcpLink>();
    const int started =
        link->client.StartConnect(ntohl(address.s_addr), static_cast<std::uint16_t>(std::stoi(portText)));
    if (started != 0) {
        error = NetCode(started);
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectMs);
    // The time left is computed again on each round, because Poll may return before the deadline
    // with neither a connection nor an error.
    while (!link->client.IsConnected()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = kNetTimedOut;
            return nullptr;
        }
        const TcpClient::Events events = link->client.Poll(static_cast<int>(left.count()));
        if (events.connectError) {
            error = NetCode(events.connectError);
            return nullptr;
        }
    }
    error = kDone;
    return link;
}

// A parameter never set reads as empty text, which each kind then rejects with its own code.
std::string Param(const std::map<unsigned, std::string>& params, unsigned id) {
    const auto it = params.find(id);
    return it == params.end() ? std::string() : it->second;
}

}  // namespace

std::unique_ptr<Link> OpenLink(int kind, const std::map<unsigned, std::string>& params, int& error) {
    switch (kind) {
        case POS_LINK_SERIAL: {
            std::string path;
            SerialLine line;
            // A parse failure ends here with the code of its field.
            error = ParseSerialText(Param(params, POS_PARAM_SERIAL), path, line);
            return error == kDone ? OpenSerial(path, line, error) : nullptr;
        }
        case POS_LINK_DEVICE: {
            // Only terminals: a path that names anything else is not a printer's line.
            const std::string path = Param(params, POS_PARAM_DEVICE_NAME);
            struct stat st {};
            if (path.empty() || stat(path.c_str(), &st) != 0) {
                error = kPortNotFound;
                return nullptr;
            }
            // Something exists at the path but is not a character device, so it cannot be a line.
            if (!S_ISCHR(st.st_mode)) {
                error = kCannotOpen;
                return nullptr;
            }
            // The line settings stay at SerialLine's defaults.
            return OpenSerial(path, SerialLine{}, error);
        }
        case POS_LINK_TCP:
            return OpenTcp(Param(params, POS_PARAM_TCP_ADDRESS), Param(params, POS_PARAM_TCP_PORT), error);
        default: error = kCannotOpen; return nullptr;
    }
}

}  // namespace combo
