#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/serial_tap.h"
#include "platform/unique_fd.h"

namespace dl::platform {

// Speeds outside the standard termios table go through termios2 (serial_speed.cpp).
bool SetCustomSpeed(int fd, int baud);

namespace {

speed_t StandardSpeed(int baud) {
    switch (baud) {
        case 110: return B110;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return 0;
    }
}

// The speeds a port accepts; others are refused like a wrong parameter.
bool KnownSpeed(int baud) {
    return StandardSpeed(baud) != 0 || baud == 14400 || baud == 56000 || baud == 128000 || baud == 256000;
}

// The slave side of a pseudo-terminal: the Unix 98 majors 136..143, or a legacy BSD one (major 3).
bool IsPseudoTerminalFd(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

SerialStatus OpenFailure(int err) {
    if (err == ENOENT || err == ENODEV || err == ENXIO || err == ENOTDIR) return SerialStatus::NoSuchPort;
    return SerialStatus::InUse;
}

}  // namespace

std::string SerialPort::PathOfPort(int n) {
    const std::string name = "FPRN_COM" + std::to_string(n);
    if (const char* path = std::getenv(name.c_str()); path && *path) return path;
    return "/dev/ttyS" + std::to_string(n - 1);
}

SerialStatus SerialPort::Probe(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return OpenFailure(errno);
    if (!isatty(fd.Get())) return SerialStatus::NoSuchPort;
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return SerialStatus::InUse;
    return SerialStatus::Ok;
}

SerialStatus SerialPort::Open(const std::string& path, const SerialLine& line) {
    if (IsOpen()) return SerialStatus::InUse;
    if (!KnownSpeed(line.baud) || line.dataBits < 5 || line.dataBits > 8) return SerialStatus::BadParameter;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return OpenFailure(errno);
    if (!isatty(fd.Get())) return SerialStatus::NoSuchPort;
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ioctl(fd.Get(), TIOCEXCL) != 0) return SerialStatus::InUse;
    m_fd = fd.Release();
    m_pseudo = IsPseudoTerminalFd(m_fd);
    m_path = path;
    m_dtr = m_rts = false;
    const SerialStatus status = SetLine(line);
    if (status != SerialStatus::Ok) {
        Close();
        return status;
    }
    tcflush(m_fd, TCIOFLUSH);
    return SerialStatus::Ok;
}

void SerialPort::Close() {
    if (m_fd < 0) return;
    ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);  // also releases the flock
    m_fd = -1;
    m_pseudo = false;
    m_path.clear();
}

SerialStatus SerialPort::SetLine(const SerialLine& line) {
    if (!IsOpen()) return SerialStatus::NotOpen;
    if (!KnownSpeed(line.baud) || line.dataBits < 5 || line.dataBits > 8) return SerialStatus::BadParameter;
    SerialTap::NoteLine(m_path, line);
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) return SerialStatus::IoError;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    t.c_cflag |= line.dataBits == 5 ? CS5 : line.dataBits == 6 ? CS6 : line.dataBits == 7 ? CS7 : CS8;
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (line.parity) {
        case 'E': t.c_cflag |= PARENB; break;
        case 'O': t.c_cflag |= PARENB | PARODD; break;
        case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (line.stopBits >= 2) t.c_cflag |= CSTOPB;
    else t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    const bool hardware = line.flow == SerialFlow::RtsCts || line.flow == SerialFlow::RtsCtsAndXonXoff;
    const bool software = line.flow == SerialFlow::XonXoff || line.flow == SerialFlow::RtsCtsAndXonXoff;
    if (hardware) t.c_cflag |= CRTSCTS;
    else t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (software) t.c_iflag |= IXON | IXOFF;
    // One byte minimum: on the non-blocking descriptor a read of an empty line then fails at once
    // with EAGAIN, and a read that returns 0 means the line hung up. (With no minimum an empty line
    // also reads 0, and every look at it needed a poll besides to tell the two apart.)
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const speed_t speed = StandardSpeed(line.baud);
    if (speed != 0) cfsetspeed(&t, speed);
    if (m_pseudo) {
        // A pseudo-terminal carries whole bytes and holds neither a parity nor another character
        // size (asked for one, the kernel may refuse the whole request): it gets the rest of the
        // line. A real port that refuses a setting fails below.
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR);
        t.c_cflag |= CS8;
    }
    if (tcsetattr(m_fd, TCSANOW, &t) != 0) return SerialStatus::IoError;
    if (speed == 0 && !SetCustomSpeed(m_fd, line.baud)) return SerialStatus::BadParameter;
    SetDtr(line.dtr);
    if (!hardware) SetRts(line.rts);
    return SerialStatus::Ok;
}

int SerialPort::InputCount() const {
    if (!IsOpen()) return -1;
    int n = 0;
    if (ioctl(m_fd, FIONREAD, &n) != 0) return -1;
    return n;
}

int SerialPort::ReadAvailable(std::vector<std::uint8_t>& out, std::size_t max) {
    if (!IsOpen()) return -1;
    std::uint8_t buf[4096];
    std::size_t total = 0;
    while (total < max) {
        const std::size_t want = std::min(sizeof buf, max - total);
        const ssize_t got = ::read(m_fd, buf, want);
        if (got > 0) {
            out.insert(out.end(), buf, buf + got);
            total += static_cast<std::size_t>(got);
            // A short read took all the driver held: asking again would only find it empty.
            if (static_cast<std::size_t>(got) < want) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got == 0) {
            // An empty line fails with EAGAIN (one byte minimum, see SetLine): a read of nothing is
            // a line that has hung up, or one whose settings someone else changed.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && total == 0) return -1;
            break;
        }
        SerialTap::NoteBytes(m_path, 0, total);
        return total ? static_cast<int>(total) : -1;  // EIO: the other side hung up
    }
    SerialTap::NoteBytes(m_path, 0, total);
    return static_cast<int>(total);
}

long SerialPort::WriteSome(const std::uint8_t* data, std::size_t size) {
    if (!IsOpen()) return -1;
    for (;;) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n >= 0) {
            SerialTap::NoteBytes(m_path, static_cast<std::size_t>(n), 0);
            return n;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

int SerialPort::OutputCount() const {
    if (!IsOpen()) return -1;
    int n = 0;
    if (ioctl(m_fd, TIOCOUTQ, &n) != 0) return 0;
    return n;
}

void SerialPort::PurgeInput() {
    if (IsOpen()) tcflush(m_fd, TCIFLUSH);
}

void SerialPort::PurgeOutput() {
    if (IsOpen()) tcflush(m_fd, TCOFLUSH);
}

int SerialPort::ModemStatus() const {
    if (!IsOpen()) return 0;
    int bits = 0;
    if (m_pseudo) {
        // No modem lines: the device on the other side counts as present and ready.
        bits = TIOCM_CTS | TIOCM_DSR | (m_dtr ? TIOCM_DTR : 0) | (m_rts ? TIOCM_RTS : 0);
    } else if (ioctl(m_fd, TIOCMGET, &bits) != 0) {
        bits = 0;
    }
    if (ModemInputs in; SerialTap::InjectedInputs(m_path, in)) {
        bits &= ~(TIOCM_CTS | TIOCM_DSR);
        bits |= (in.cts ? TIOCM_CTS : 0) | (in.dsr ? TIOCM_DSR : 0);
    }
    return bits;
}

bool SerialPort::Cts() const { return (ModemStatus() & TIOCM_CTS) != 0; }

bool SerialPort::SetDtr(bool on) {
    if (!IsOpen()) return false;
    const bool refusedByTap = SerialTap::NoteDtr(m_path, on);
    m_dtr = on;
    int bit = TIOCM_DTR;
    const bool done = ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
    // A line without modem lines (a pseudo-terminal: "not supported") is no refusal.
    const bool unsupported = !done && m_pseudo;
    return !refusedByTap && (done || unsupported);
}

void SerialPort::SetRts(bool on) {
    if (!IsOpen()) return;
    SerialTap::NoteRts(m_path, on);
    m_rts = on;
    int bit = TIOCM_RTS;
    ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

}  // namespace dl::platform
