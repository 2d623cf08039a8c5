// Serving a simulated device on a line: a pseudo-terminal (the host opens its slave side as a serial
// port) or a loopback TCP port (one connection at a time). The device is transport-free; this moves
// its bytes, waits its reply delay before an answer, hangs up when the device asks, and reports what
// it saw.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/line_faults.h"

namespace sim {

using dl::UniqueFd;

// What a server needs of a device.
class StreamDevice {
public:
    virtual ~StreamDevice() = default;
    // The host's bytes in, the device's answer out.
    virtual std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) = 0;
    // The faults the device's answers pass through (nullptr: a healthy line). The server takes its
    // reply delay from them and hangs up when they ask.
    virtual LineFaults* Faults() { return nullptr; }
    // A new connection (a TCP connection accepted, the pseudo-terminal opened again): forget a
    // partial message.
    virtual void LineReset() {}
    // Readable lines about what the device received since the last call.
    virtual std::vector<std::string> TakeReport() = 0;
    // A message without a length of its own that ends when no byte follows within a gap: the gap
    // while one waits (std::nullopt: none). The server waits the gap as it waits a reply delay (through
    // its DelayWait), then, when no byte came meanwhile, calls Quiet and sends its answer.
    virtual std::optional<std::chrono::milliseconds> QuietGap() { return std::nullopt; }
    virtual std::vector<std::uint8_t> Quiet() { return {}; }
};

using PrintLine = std::function<void(const std::string&)>;

struct Pty {
    UniqueFd master;
    UniqueFd slave;    // kept open so that the master survives the host closing its side
    std::string path;  // the slave's path, for the host
    UniqueFd opens;    // notices of the slave being opened (inotify); invalid when unavailable
};
// A raw pseudo-terminal; std::nullopt with the reason in error. Since the server holds the slave
// open, the host closing its side shows nothing on the master; ServePty therefore watches the slave's
// path for opens and treats each one as a new connection (LineReset, "port opened"), so that a
// partial frame the host left behind does not spoil its first frame after it reopens the port.
// Where the watch cannot be set up, reopening goes unnoticed.
std::optional<Pty> OpenPty(std::string& error);

struct TcpListener {
    UniqueFd fd;
    int port = 0;
};
// A listening socket on 127.0.0.1, or on another loopback address given with the first octet most
// significant (port 0: any free port).
std::optional<TcpListener> ListenLoopback(int port, std::string& error, std::uint32_t address = 0x7F000001);
// The same on a loopback address written as text ("127.0.0.42"); any other address is refused.
std::optional<TcpListener> ListenLoopback(int port, std::string& error, const std::string& address);

// How the server waits out a reply delay: true when the time passed, false when stop was asked
// meanwhile. Empty: a real wait that watches stopFd. Tests pass one that only notes the delay.
using DelayWait = std::function<bool(std::chrono::milliseconds delay, int stopFd)>;

// Serve until stopFd becomes readable (or fails). With verbose, raw bytes in and out are printed too.
// When the device hangs up, ServePty closes the pseudo-terminal (the host sees the line gone) and
// returns; ServeTcp closes the connection and waits for the next one.
void ServePty(Pty& pty, StreamDevice& device, int stopFd, const PrintLine& print, bool verbose,
              const DelayWait& wait = {});
void ServeTcp(const TcpListener& listener, StreamDevice& device, int stopFd, const PrintLine& print, bool verbose,
              const DelayWait& wait = {});

}  // namespace sim
