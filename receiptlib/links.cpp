/*
 * Carries the engine's exchanges over a serial port or a TCP connection, behind one prepare,
 * write, read and finish interface. The serial link keeps line settings for ports 1-10, opens the
 * selected port for an exchange when it is not already open, and drains stale input first; between
 * BeginSettling and EndSettling those drains share one wider time and byte budget. The TCP link
 * connects without blocking within a 5 s deadline and keeps the connection across exchanges. Every
 * wait goes through WaitFor on the platform clock. Each link passes an event to the communication
 * log only when its text or number differs from the previous one, unless forced.
 */
#include "receiptlib/links.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "receiptlib/call_log.h"
#include "receiptlib/session.h"

namespace quorra {

namespace {

using dl::platform::CurrentClock;

// Waits until fd has the events or the deadline (clock milliseconds) has passed; false on time-out.
bool WaitFor(int fd, short events, std::uint64_t deadline) {
    // A poll that returns zero or less before the deadline is retried. Each poll is capped at
    // 60000 ms, so the int cast of the remaining time cannot overflow.
    auto& clock = CurrentClock();
    for (;;) {
        const std::uint64_t now = clock.NowMs();
        if (now >= deadline) return false;
        pollfd p{fd, events, 0};
        const std::uint64_t left = deadline - now;
        const int n = clock.Poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
        if (n > 0) return true;
    }
}

}  // namespace

QvSerialLink& SerialLink() {
    static QvSerialLink link;
    return link;
}

QvTcpLink& TcpLink() {
    static QvTcpLink link;
    return link;
}

// Codes are divisors of 115200: 1 gives 115200, 12 gives 9600 and 96 gives 1200. Any unknown code
// falls back to 9600.
int QvSerialLink::BaudOfCode(int code) {
    switch (code) {
    case 1: return 115200;
    case 2: return 57600;
    case 3: return 38400;
    case 6: return 19200;
    case 24: return 4800;
    case 48: return 2400;
    case 96: return 1200;
    default: return 9600;
    }
}

// Unknown rates map to 12, the code of 9600, so an unlisted rate and an unlisted code both end at
// 9600.
int QvSerialLink::CodeOfBaud(int baud) {
    switch (baud) {
    case 115200: return 1;
    case 57600: return 2;
    case 38400: return 3;
    case 19200: return 6;
    case 4800: return 24;
    case 2400: return 48;
    case 1200: return 96;
    default: return 12;
    }
}

void QvSerialLink::Event(const char* text, int number, bool force) {
    // The same text with the same number is logged once until something else is reported, so a
    // repeating failure does not flood the log.
    if (!force && m_lastEvent == text && m_lastNumber == number) return;
    m_lastEvent = text;
    m_lastNumber = number;
    QvLog::Instance().Event("RS232", text, number);
}

dl::platform::SerialLine QvSerialLink::LineOf(int port) const {
    return port >= 1 && port <= 10 ? m_lines[port - 1] : dl::platform::SerialLine{};
}

int QvSerialLink::SetUp(int port, int baudCode, int dataBitsCode, int parityCode, int stopBitsCode) {
    if (port < 1 || port > 10) {
        Event("NOT VALID");
        return -1;
    }
    // A port that is already open is refused before any setting is stored, so its settings stay as
    // they were.
    if (m_port.IsOpen()) return -1;
    dl::platform::SerialLine& line = m_lines[port - 1];
    line.baud = BaudOfCode(baudCode);
    // Data-bits code 2 gives 7 bits and any other code 8. Parity 8 is odd, 24 is even and anything
    // else is none. Stop-bits code 4 gives 2 stop bits and anything else 1.
    line.dataBits = dataBitsCode == 2 ? 7 : 8;
    line.parity = parityCode == 8 ? 'O' : parityCode == 24 ? 'E' : 'N';
    line.stopBits = stopBitsCode == 4 ? 2 : 1;
    m_current = port;
    // The port is selected even when this trial opening fails. A successful opening is closed
    // again at once; it only proves the port exists and its line falls quiet.
    if (!OpenPort(port)) return -1;
    m_port.Close();
    m_openPort = 0;
    return 0;
}

void QvSerialLink::BeginSettling(QvDrainLimits shared) {
    m_settling = Settling{true, false, CurrentClock().NowMs() + shared.ms, shared.bytes};
}

bool QvSerialLink::EndSettling() {
    const bool spent = m_settling.spent;
    // Resetting turns settling off, so later drains fall back to the exchange limits alone.
    m_settling = Settling{};
    return spent;
}

void QvSerialLink::SetControlLines(bool dtr, bool rts) {
    m_dtr = dtr;
    m_rts = rts;
    if (m_port.IsOpen()) {
        m_port.SetDtr(dtr);
        m_port.SetRts(rts);
    }
}

bool QvSerialLink::OpenPort(int port) {
    // A copy is taken, so the current DTR and RTS never overwrite the stored line settings.
    dl::platform::SerialLine line = m_lines[port - 1];
    line.dtr = m_dtr;
    line.rts = m_rts;
    if (m_port.Open(dl::platform::SerialPort::PathOfPort(port), line) != dl::platform::SerialStatus::Ok) {
        Event("OPEN ERROR");
        return false;
    }
    m_openPort = port;
    m_port.PurgeInput();
    m_port.PurgeOutput();
    // A line still talking at the end of the opening's drain cannot carry an exchange: the opening
    // fails, so that neither the exchange's own drain nor the baud detection's further rates wait on
    // it again.
    if (!Drain()) {
        m_port.Close();
        m_openPort = 0;
        return false;
    }
    return true;
}

bool QvSerialLink::Drain() {
    auto& clock = CurrentClock();
    std::uint64_t until = clock.NowMs() + kExchangeDrain.ms;
    int byteLimit = kExchangeDrain.bytes;
    if (m_settling.on) {
        // A line that already talked through the shared while has nothing left to wait for.
        if (m_settling.spent) return false;
        // Example: settling began 300 ms ago with 1000 ms. Its deadline is then 700 ms away, later
        // than the 200 ms of this drain, so this drain may run 700 ms. Bytes take the larger of
        // 4096 and what the settling has left.
        until = std::max(until, m_settling.until);
        byteLimit = std::max(byteLimit, m_settling.bytesLeft);
    }
    std::vector<std::uint8_t> chunk;
    int drained = 0;
    // What this drain read counts against the settling's bytes, however it ends.
    const auto done = [&](bool quiet) {
        if (m_settling.on) {
            // The budget is clamped at zero so later drains never see a negative remainder.
            m_settling.bytesLeft = std::max(0, m_settling.bytesLeft - drained);
            if (!quiet) m_settling.spent = true;
        }
        return quiet;
    };
    for (;;) {
        // The line counts as quiet when no byte arrives within 10 ms, or when a read finds
        // nothing.
        if (!WaitFor(m_port.Fd(), POLLIN, clock.NowMs() + 10)) return done(true);
        chunk.clear();
        const int n = m_port.ReadAvailable(chunk, 100);
        if (n <= 0) return done(true);
        drained += n;
        if (drained >= byteLimit || clock.NowMs() >= until) return done(false);
    }
}

int QvSerialLink::Prepare() {
    const int port = m_current;
    m_openedHere = false;
    if (port < 1 || port > 10) {
        Event("NOT VALID");
        return -1;
    }
    // Mode 1 needs CTS, 2 needs DSR and 3 needs both. Any other nonzero mode never counts as
    // present.
    const int mode = Session().config.presenceCheck;
    if (mode != 0) {
        const bool wasOpen = m_port.IsOpen();
        // A port opened only to read the modem lines is closed again, then reopened below. Each
        // opening drains, so one exchange may drain twice.
        if (!wasOpen && !OpenPort(port)) return -1;
        const int bits = m_port.ModemStatus();
        if (!wasOpen) {
            m_port.Close();
            m_openPort = 0;
        }
        const bool cts = bits & TIOCM_CTS, dsr = bits & TIOCM_DSR;
        const bool present = (mode == 1 && cts) || (mode == 2 && dsr) || (mode == 3 && cts && dsr);
        if (!present) {
            Event("PRINTER DISCONNECTED");
            return -1;
        }
    }
    if (!m_port.IsOpen()) {
        if (!OpenPort(port)) return -1;
        // Marks the port for Finish to close. A port that was already open stays open after the
        // exchange.
        m_openedHere = true;
    }
    m_port.PurgeInput();
    if (!Drain()) {
        // Closes the port again only if this call opened it.
        Finish();
        return -1;
    }
    Event("OPEN OK");
    return 0;
}

int QvSerialLink::Write(const std::uint8_t* bytes, int count, int timeoutMs) {
    if (!m_port.IsOpen()) return -1;
    const std::uint64_t deadline = CurrentClock().NowMs() + static_cast<unsigned>(timeoutMs);
    const auto writeAll = [&](const std::uint8_t* data, int n) {
        int done = 0;
        while (done < n) {
            const long w = m_port.WriteSome(data + done, static_cast<std::size_t>(n - done));
            if (w < 0) return -1;
            done += static_cast<int>(w);
            // The deadline is waited on only after a partial write. A timeout returns 1 with part
            // of the frame already sent.
            if (done < n && !WaitFor(m_port.Fd(), POLLOUT, deadline)) return 1;
        }
        return 0;
    };
    int r = writeAll(bytes, count);
    // With win7Cache set, a frame whose length is a nonzero multiple of 64 gets one trailing 0x20
    // byte; a 128-byte frame goes out as 129 bytes.
    if (r == 0 && count > 0 && count % 64 == 0 && Session().settings.win7Cache) {
        const std::uint8_t blank = 0x20;
        r = writeAll(&blank, 1);
    }
    return r;
}

int QvSerialLink::ReadExact(std::uint8_t* buffer, int count, int timeoutMs) {
    if (!m_port.IsOpen()) return -1;
    const std::uint64_t deadline = CurrentClock().NowMs() + static_cast<unsigned>(timeoutMs);
    std::vector<std::uint8_t> got;
    int total = 0;
    while (total < count) {
        got.clear();
        const int n = m_port.ReadAvailable(got, static_cast<std::size_t>(count - total));
        if (n < 0) return -1;
        for (int i = 0; i < n; ++i) buffer[total + i] = got[static_cast<std::size_t>(i)];
        total += n;
        // On a timeout the bytes already read stay in the buffer, but the caller only gets 1.
        if (total < count && !WaitFor(m_port.Fd(), POLLIN, deadline)) return 1;
    }
    return 0;
}

void QvSerialLink::Finish() {
    if (m_openedHere) {
        m_port.Close();
        m_openPort = 0;
    }
    m_openedHere = false;
}

void QvTcpLink::Event(const char* text, int number, bool force) {
    if (!force && m_lastEvent == text && m_lastNumber == number) return;
    m_lastEvent = text;
    m_lastNumber = number;
    QvLog::Instance().Event("ETH", text, number);
}

int QvTcpLink::Start(const std::string& address, int port) {
    // Any earlier connection is closed first. An unparsable address therefore leaves the link
    // disconnected, with the old address and port still stored.
    m_keepOpen = false;
    Close();
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
        Event("INADDR NONE", 0);
        return -1;
    }
    // Stored in host byte order, as StartConnect is given it.
    m_address = ntohl(a.s_addr);
    m_port = port;
    return Connect() ? 0 : -1;
}

bool QvTcpLink::Connect() {
    if (m_client.IsConnected()) return true;
    m_client.Close();
    // A port outside 1-65535 is reported as kWsaEAddrNotAvail without any connection attempt.
    if (m_port <= 0 || m_port > 65535) {
        Event("CONNECT ERROR", dl::platform::kWsaEAddrNotAvail);
        return false;
    }
    const int error = m_client.StartConnect(m_address, static_cast<std::uint16_t>(m_port));
    if (error != 0) {
        Event("CONNECT ERROR", error);
        m_client.Close();
        return false;
    }
    const std::uint64_t deadline = CurrentClock().NowMs() + 5000;
    for (;;) {
        const auto ev = m_client.Poll(0);
        // Either the poll's connected event or the client's own state ends the wait. A connect
        // error reported by the poll ends it with failure.
        if (ev.connected || m_client.IsConnected()) break;
        if (ev.connectError) {
            Event("CONNECT ERROR", ev.connectError);
            m_client.Close();
            return false;
        }
        if (!WaitFor(m_client.Fd(), POLLOUT, deadline)) {
            Event("CONNECT  WAIT ERROR", 0);
            m_client.Close();
            return false;
        }
    }
    // Stale input is discarded, but a line that keeps sending does not fail the connection here;
    // Prepare checks the drain again.
    Drain();
    return true;
}

void QvTcpLink::Close() { m_client.Close(); }

bool QvTcpLink::Drain() {
    auto& clock = CurrentClock();
    const std::uint64_t until = clock.NowMs() + kExchangeDrain.ms;
    std::uint8_t chunk[100];
    int drained = 0;
    for (;;) {
        const long n = m_client.Receive(chunk, sizeof chunk);
        // Only a full 100-byte chunk means more may be waiting. A short read, zero or an error
        // code ends the drain as quiet.
        if (n != static_cast<long>(sizeof chunk)) return true;
        drained += static_cast<int>(n);
        // With the 4096-byte limit, the drain gives up after 41 full chunks (4100 bytes) or after
        // 200 ms.
        if (drained >= kExchangeDrain.bytes || clock.NowMs() >= until) return false;
    }
}

int QvTcpLink::Prepare() {
    m_keepOpen = true;
    if (!Connect()) return -1;
    // Connect has just succeeded, so this only catches a connection that dropped in between.
    if (Session().config.presenceCheck != 0 && !m_client.IsConnected()) {
        Event("PRINTER DISCONNECTED", 0);
        return -1;
    }
    return Drain() ? 0 : -1;
}

int QvTcpLink::Write(const std::uint8_t* bytes, int count, int timeoutMs) {
    if (!m_client.IsConnected() && !Connect()) return -1;
    // A timeout of zero or less means 2000 ms.
    const std::uint64_t deadline = CurrentClock().NowMs() + static_cast<unsigned>(timeoutMs > 0 ? timeoutMs : 2000);
    int done = 0;
    while (done < count) {
        const long n = m_client.Send(bytes + done, static_cast<std::size_t>(count - done));
        if (n == -dl::platform::kWsaEWouldBlock) {
            if (!WaitFor(m_client.Fd(), POLLOUT, deadline)) return 1;
            continue;
        }
        if (n < 0) {
            Event("SEND ERROR", static_cast<int>(-n));
            m_client.Close();
            return -1;
        }
        done += static_cast<int>(n);
    }
    return 0;
}

int QvTcpLink::ReadExact(std::uint8_t* buffer, int count, int timeoutMs) {
    const std::uint64_t deadline = CurrentClock().NowMs() + static_cast<unsigned>(timeoutMs);
    int total = 0;
    while (total < count) {
        const long n = m_client.Receive(buffer + total, static_cast<std::size_t>(count - total));
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        // Zero means the peer closed the connection and is reported as a reset. Any error other
        // than would-block closes the connection.
        if (n == 0 || n != -dl::platform::kWsaEWouldBlock) {
            Event("RECV ERROR", n == 0 ? dl::platform::kWsaEConnReset : static_cast<int>(-n));
            m_client.Close();
            return -1;
        }
        if (!WaitFor(m_client.Fd(), POLLIN, deadline)) return 1;
    }
    return 0;
}

}  // namespace quorra
