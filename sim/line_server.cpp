#include "sim/line_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i) out += ' ';
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out;
}

// Waits up to timeoutMs (-1: forever) for fd (none when -1) to be ready for events, or for stopFd to
// become readable (or fail), which wins.
enum class Wait { Ready, Stop, TimedOut };
Wait WaitFor(int fd, short events, int stopFd, int timeoutMs) {
    for (;;) {
        pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
        const int n = poll(p, fd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wait::Stop;
        }
        if (p[0].revents) return Wait::Stop;
        if (n == 0) return Wait::TimedOut;
        return Wait::Ready;
    }
}

// Waits out a reply delay: the caller's way, or for real while watching stopFd.
bool WaitDelay(std::chrono::milliseconds delay, int stopFd, const DelayWait& wait) {
    if (delay.count() <= 0) return true;
    if (wait) return wait(delay, stopFd);
    return WaitFor(-1, 0, stopFd, static_cast<int>(delay.count())) != Wait::Stop;
}

// Sends the answer after the line's delay; false when told to stop or the line failed.
bool SendAnswer(int fd, const Bytes& answer, StreamDevice& device, int stopFd, bool socket, const DelayWait& wait) {
    if (answer.empty()) return true;
    const LineFaults* faults = device.Faults();
    if (faults && !WaitDelay(faults->ReplyDelay(), stopFd, wait)) return false;
    std::size_t done = 0;
    while (done < answer.size()) {
        const ssize_t n = socket ? send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL)
                                 : write(fd, answer.data() + done, answer.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (WaitFor(fd, POLLOUT, stopFd, 1000) == Wait::Stop) return false;
    }
    return true;
}

// A talking line (LineFaults::SetChatter): when its next burst is due, the burst goes out without
// waiting (what the line does not take now is dropped; nothing goes out in a pause of the talk) and the
// next one is set. Returns how long poll may wait before the next burst; a quiet line looks again every
// 50 ms, so that chatter set meanwhile starts without the host's help.
int Chatter(int fd, StreamDevice& device, bool socket, std::chrono::steady_clock::time_point& next) {
    constexpr int kQuietLookMs = 50;
    LineFaults* faults = device.Faults();
    const LineFaults::Chatter chatter = faults ? faults->Chattering() : LineFaults::Chatter{};
    if (!faults || chatter.burst == 0) return faults ? kQuietLookMs : -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
        if (faults->TalksNow()) {
            const Bytes burst(chatter.burst, 0x55);
            const ssize_t n = socket ? send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                                     : write(fd, burst.data(), burst.size());
            if (n > 0) faults->CountChatter(static_cast<std::size_t>(n));
        }
        next = now + chatter.interval;
        return static_cast<int>(chatter.interval.count());
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

// What one exchange left behind.
enum class Pumped { Going, Gone, HangUp };  // Gone: the line is gone or stop was asked

// One exchange: read what is there, feed it, answer.
Pumped Pump(int fd, StreamDevice& device, int stopFd, const PrintLine& print, bool verbose, bool socket,
            const DelayWait& wait) {
    std::uint8_t buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return Pumped::Gone;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Pumped::Going : Pumped::Gone;
    if (verbose) print("<- " + Hex(buffer, static_cast<std::size_t>(n)));
    const Bytes answer = device.Feed(Bytes(buffer, buffer + n));
    for (const std::string& line : device.TakeReport()) print(line);
    if (verbose && !answer.empty()) print("-> " + Hex(answer.data(), answer.size()));
    if (!SendAnswer(fd, answer, device, stopFd, socket, wait)) return Pumped::Gone;
    LineFaults* faults = device.Faults();
    if (faults && faults->TakeHangUp()) return Pumped::HangUp;
    // A message that a quiet gap ends: it ends when no byte came within the gap. A device with more
    // to say after a quiet gap (a terminal that speaks by itself) gets one gap after another for as
    // long as it sends something.
    for (;;) {
        const auto gap = device.QuietGap();
        if (!gap || WaitFor(fd, POLLIN, stopFd, 0) != Wait::TimedOut) return Pumped::Going;
        if (!WaitDelay(*gap, stopFd, wait)) return Pumped::Gone;
        if (WaitFor(fd, POLLIN, stopFd, 0) != Wait::TimedOut) return Pumped::Going;
        const Bytes quiet = device.Quiet();
        for (const std::string& line : device.TakeReport()) print(line);
        if (verbose && !quiet.empty()) print("-> " + Hex(quiet.data(), quiet.size()));
        if (!SendAnswer(fd, quiet, device, stopFd, socket, wait)) return Pumped::Gone;
        if (faults && faults->TakeHangUp()) return Pumped::HangUp;
        if (quiet.empty()) return Pumped::Going;
    }
}

// Reads every waiting inotify notice; true when one of them is an open.
bool TakeOpens(int fd) {
    if (fd < 0) return false;
    bool opened = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return opened;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.mask & IN_OPEN) opened = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

}  // namespace

std::optional<Pty> OpenPty(std::string& error) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        return std::nullopt;
    }
    Pty pty;
    pty.master.Reset(master);
    pty.slave.Reset(slave);
    pty.path = name;
    // Raw both ways, so that CR and the control bytes pass as they are until the host sets the line.
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Opens of the slave from now on (ours above are done).
    UniqueFd opens(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (opens.Valid() && inotify_add_watch(opens.Get(), name, IN_OPEN) >= 0) pty.opens = std::move(opens);
    return pty;
}

std::optional<TcpListener> ListenLoopback(int port, std::string& error, const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 || (ntohl(parsed.s_addr) >> 24) != 127) {
        error = "not a loopback IPv4 address: " + address;
        return std::nullopt;
    }
    return ListenLoopback(port, error, ntohl(parsed.s_addr));
}

std::optional<TcpListener> ListenLoopback(int port, std::string& error, std::uint32_t address) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    const int yes = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd.Get(), 4) != 0) {
        error = std::string("bind/listen: ") + std::strerror(errno);
        return std::nullopt;
    }
    socklen_t length = sizeof addr;
    if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        error = std::string("getsockname: ") + std::strerror(errno);
        return std::nullopt;
    }
    TcpListener listener;
    listener.fd = std::move(fd);
    listener.port = ntohs(addr.sin_port);
    return listener;
}

void ServePty(Pty& pty, StreamDevice& device, int stopFd, const PrintLine& print, bool verbose, const DelayWait& wait) {
    const int opens = pty.opens.Get();
    auto nextChatter = std::chrono::steady_clock::now();
    for (;;) {
        const int chatterWait = Chatter(pty.master.Get(), device, false, nextChatter);
        pollfd p[3] = {{stopFd, POLLIN, 0}, {pty.master.Get(), POLLIN, 0}, {opens, POLLIN, 0}};
        const int n = poll(p, opens >= 0 ? 3 : 2, chatterWait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents) return;
        // Opens first, whatever poll said: the host opened the port before it wrote what now waits on
        // the master, so its notice is already there.
        if (TakeOpens(opens)) {
            print("port opened");
            device.LineReset();
        }
        if (!p[1].revents) continue;
        const Pumped pumped = Pump(pty.master.Get(), device, stopFd, print, verbose, false, wait);
        if (pumped == Pumped::HangUp) {
            // Without its master the slave reads as hung up; the path is gone, so serving ends.
            print("line dropped");
            pty.opens.Reset();
            pty.master.Reset();
            pty.slave.Reset();
            return;
        }
        if (pumped == Pumped::Gone) {
            // The host side went away for a moment (or stop was asked): look again shortly.
            if (WaitFor(-1, 0, stopFd, 50) == Wait::Stop) return;
        }
    }
}

void ServeTcp(const TcpListener& listener, StreamDevice& device, int stopFd, const PrintLine& print, bool verbose,
              const DelayWait& wait) {
    for (;;) {
        if (WaitFor(listener.fd.Get(), POLLIN, stopFd, -1) == Wait::Stop) return;
        UniqueFd connection(accept4(listener.fd.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection.Valid()) continue;
        // Answers are a few bytes each, some in two steps (an ACK, later a result): none waits for
        // the host's acknowledgement of the one before.
        const int on = 1;
        setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        print("connection opened");
        device.LineReset();
        Pumped pumped = Pumped::Going;
        auto nextChatter = std::chrono::steady_clock::now();
        while (pumped == Pumped::Going) {
            const int chatterWait = Chatter(connection.Get(), device, true, nextChatter);
            const Wait w = WaitFor(connection.Get(), POLLIN, stopFd, chatterWait);
            if (w == Wait::Stop) return;
            if (w == Wait::TimedOut) continue;
            pumped = Pump(connection.Get(), device, stopFd, print, verbose, true, wait);
        }
        print(pumped == Pumped::HangUp ? "connection dropped" : "connection closed");
    }
}

}  // namespace sim
