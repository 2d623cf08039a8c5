/*
 * Implements the serial link, probing of port numbers and the texts of link errors, with COstrel
 * driving one CTovaq_SComm port. Bytes that FindByte fetches wait in m_rx, and Read hands those
 * out before anything newer, so the order of received bytes is kept. Most operations store their
 * outcome in m_settings.nLinkError, which GetError reports. Every wait goes through WaitPort or
 * WaitMs, which poll against deadlines of whole seconds and the user-break flag, so a break ends
 * any wait with -7. The option setters write m_settings and reopen an open port with those
 * settings when a change needs it.
 */
#include "core/ostrel.h"

#include <poll.h>

#include <algorithm>
#include <atomic>

#include "core/cp1250_literal.h"
#include "core/traffic_dump.h"
#include "platform/clock.h"

using namespace dl::literals;

namespace {

// The last failure code of ProbeSerialPort, read back by GetLastPortError. A successful probe
// leaves it untouched, so it can still hold an older failure.
std::atomic<int> g_lastPortError{0};

// Only port numbers 1 to 16 are accepted. For example, 0 or 17 gives LINK_BAD_PARAMETER in
// ProbeSerialPort and in Read.
bool PortInRange(int port) { return port >= 1 && port <= 16; }

// Copies the driver's byte vector into a CChrArr of the same length; an empty vector gives an
// empty array.
CChrArr Bytes(const std::vector<std::uint8_t>& v) {
    CChrArr s;
    s.SetSize(static_cast<int>(v.size()));
    std::copy(v.begin(), v.end(), s.GetData());
    return s;
}

}  // namespace

// Codes 0 to -10 have fixed texts. Any other code, positive ones included, gets the generic text.
std::string GetSerialErrorText(int code) {
    switch (code) {
        case 0: return std::string("Bez błędu"_w1250);
        case -1: return std::string("Błąd obsługi portu szeregowego: niewłaściwy parametr"_w1250);
        case -2: return std::string("Port szeregowy o danym numerze nie istnieje"_w1250);
        case -3: return std::string("Port szeregowy nie został aktywowany"_w1250);
        case -4: return std::string("Port szeregowy o danym numerze jest już w użyciu"_w1250);
        case -5: return std::string("Błąd obsługi portu szeregowego: czas oczekiwania upłynął"_w1250);
        case -6: return std::string("Błąd obsługi portu szeregowego: utrata połączenia"_w1250);
        case -7: return std::string("Transmisja przerwana przez użytkownika"_w1250);
        case -8: return std::string("Błąd obsługi portu szeregowego: przepełnienie bufora wejściowego"_w1250);
        case -9: return std::string("Błąd obsługi portu szeregowego: transmisja została przerwana"_w1250);
        case -10: return std::string("Błąd obsługi portu szeregowego: brak zasobów"_w1250);
        default: return std::string("Nieokreślony błąd #"_w1250);
    }
}

bool ProbeSerialPort(int n) {
    if (!PortInRange(n)) {
        g_lastPortError = LINK_BAD_PARAMETER;
        return false;
    }
    switch (dl::platform::SerialPort::Probe(dl::platform::SerialPort::PathOfPort(n))) {
        case dl::platform::SerialStatus::Ok: return true;
        case dl::platform::SerialStatus::NoSuchPort: g_lastPortError = LINK_NO_SUCH_PORT; return false;
        // Any platform status other than Ok or NoSuchPort is reported as the port being in use
        // (-4).
        default: g_lastPortError = LINK_PORT_IN_USE; return false;
    }
}

int GetLastPortError() { return g_lastPortError; }

// These are the defaults before any Open: port 1, 9600 baud, 8N1, 1024-byte queues, with DTR and
// RTS on. Every other setting stays zero from the member initializer.
COstrel::COstrel() {
    m_settings.nDtrMode = 1;
    m_settings.nRtsMode = 1;
    m_settings.nPort = 1;
    m_settings.nInQueue = 1024;
    m_settings.nOutQueue = 1024;
    m_settings.nBaud = 9600;
    m_settings.nDataBits = 8;
    m_settings.cParity = 'N';
    m_settings.nStopBits = 1;
}

int COstrel::Bind(void* window, unsigned message) {
    BindWindow(window, message);
    return 0;
}

void COstrel::Delay(double seconds) {
    // PauseUnlessBroken returns false only when a break ended the pause, and only then is the
    // error set. A pause that runs to its end leaves the last error as it was.
    if (!PauseUnlessBroken(seconds)) Error() = LINK_USER_BREAK;
}

// Integer division truncates, so 12999 ms gives second 12. Every deadline built on this is
// therefore coarse to one second.
long long COstrel::NowSeconds() { return static_cast<long long>(dl::platform::CurrentClock().NowMs() / 1000); }

namespace {

// Milliseconds until NowSeconds() passes the deadline (at least 1), -1 without a deadline.
int MsUntil(long long deadline) {
    if (deadline < 0) return -1;
    // A deadline d ends at (d + 1) s, the first moment NowSeconds() exceeds d. For example,
    // deadline 12 at 12.400 s leaves 1600 ms. The clamp to 1 ms..1 h means a passed deadline still
    // polls briefly.
    const long long left = (deadline + 1) * 1000 - static_cast<long long>(dl::platform::CurrentClock().NowMs());
    return static_cast<int>(std::clamp(left, 1LL, 3600LL * 1000));
}

}  // namespace

bool COstrel::WaitPort(short events, long long deadline) {
    // The break flag is checked before polling, so a break that is already requested never blocks.
    if (BreakFlag().load(std::memory_order_acquire)) {
        Error() = LINK_USER_BREAK;
        return false;
    }
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    int ms = MsUntil(deadline);
    // Without a break event (the system gave no descriptor) a break is seen within 100 ms.
    if (BreakFd() < 0) ms = ms < 0 ? 100 : std::min(ms, 100);
    pollfd fds[2] = {{m_port.Fd(), events, 0}, {BreakFd(), POLLIN, 0}};
    // The poll result itself is not inspected; the break flag and revents decide. A time-out
    // returns true, so the caller's own deadline check ends its loop.
    clock.Poll(fds, 2, ms);
    if (BreakFlag().load(std::memory_order_acquire)) {
        Error() = LINK_USER_BREAK;
        return false;
    }
    // A line that has hung up stays "ready" without giving anything: look at it at most a hundred
    // times a second rather than turn the wait into a spin.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return WaitMs(10, deadline);
    return true;
}

bool COstrel::WaitMs(long long ms, long long deadline) {
    if (BreakFlag().load(std::memory_order_acquire)) {
        Error() = LINK_USER_BREAK;
        return false;
    }
    const int untilDeadline = MsUntil(deadline);
    // The request is clamped to 1 ms..1 h, so a Flush estimate of 0 ms still sleeps 1 ms. A nearer
    // deadline shortens the wait.
    int wait = static_cast<int>(std::clamp(ms, 1LL, 3600LL * 1000));
    if (untilDeadline >= 0) wait = std::min(wait, untilDeadline);
    if (BreakFd() < 0) wait = std::min(wait, 100);
    pollfd fd{BreakFd(), POLLIN, 0};
    dl::platform::CurrentClock().Poll(&fd, 1, wait);
    if (BreakFlag().load(std::memory_order_acquire)) {
        Error() = LINK_USER_BREAK;
        return false;
    }
    return true;
}

// The port is opened with the stored settings; handshaking follows the line options.
int COstrel::OpenWithSettings() {
    const SerialSettings& s = m_settings;
    m_port.SetPortNumber(s.nPort);
    m_port.SetQueueSizes(s.nInQueue, s.nOutQueue);
    char text[64];
    // Builds the settings text in the form baud,parity,data,stop, for example 9600,N,8,1.
    std::snprintf(text, sizeof text, "%d,%c,%d,%d", s.nBaud, s.cParity, s.nDataBits, s.nStopBits);
    m_port.SetSettings(text);
    // CTS handshaking or RTS mode 2 selects hardware flow control, and XON/XOFF is added on top of
    // either choice.
    const bool hardware = s.nCtsHandshake == 1 || s.nRtsMode == 2;
    int handshaking;
    if (hardware) handshaking = s.nXonXoff ? kHandshakeRtsXonXoff : kHandshakeRts;
    else handshaking = s.nXonXoff ? kHandshakeXonXoff : kHandshakeNone;
    m_port.SetHandshaking(handshaking);
    m_port.SetXonXoff(s.nXonXoff != 0);
    m_port.SetLineModes(s.nDtrMode, s.nRtsMode);
    // A failed open is reported as the port being in use (-4), whatever the cause.
    if (!m_port.SetPortOpen(true)) return Error() = LINK_PORT_IN_USE;
    // After the port opens, DTR is raised for modes 1 and 2, but RTS only for mode 1. RTS mode 2
    // is left to the handshaking set above.
    if (s.nDtrMode == 1 || s.nDtrMode == 2) m_port.SetDtr(true);
    if (s.nRtsMode == 1) m_port.SetRts(true);
    return Error() = LINK_OK;
}

int COstrel::Open(int port, int inQueue, int outQueue, int baud, int dataBits, char parity, int stopBits) {
    Error() = LINK_OK;
    if (!ProbeSerialPort(port)) return Error() = GetLastPortError();
    // An already open link is refused here rather than reopened; Reopen is the path that closes
    // and opens again.
    if (m_port.IsOpen()) return Error() = LINK_PORT_IN_USE;
    if (inQueue <= 0 || outQueue <= 0) return Error() = LINK_BAD_PARAMETER;
    // A fresh open clears any leftover break and any bytes held from an earlier session.
    ResetBreak();
    m_rx.RemoveAll();
    m_bInputLookedEmpty = false;
    // Every line option returns to its open default: handshakes and XON/XOFF off, DTR and RTS on,
    // and error 0. The caller's port, queue sizes and line format are used.
    m_settings = SerialSettings{0, 0, 0, 1, 1, 0, 0, port, inQueue, outQueue, baud, dataBits, parity, stopBits};
    return OpenWithSettings();
}

void COstrel::Close(int port, int drainSeconds, int) {
    // Output is drained for up to drainSeconds first. A not-open result skips the close; any other
    // result, a time-out included, still closes the port.
    Error() = Flush(port, drainSeconds);
    if (Error() != LINK_NOT_OPEN) m_port.SetPortOpen(false);
    m_rx.RemoveAll();
    m_bInputLookedEmpty = false;
    FlushTrafficDumps();
}

// Unlike Open, this keeps the stored settings. With time-out 0, Flush waits for pending output
// only until the current second has passed, and then the port is closed.
int COstrel::Reopen(int port) {
    Error() = LINK_OK;
    if (m_port.IsOpen()) {
        Flush(port, 0);
        m_port.SetPortOpen(false);
    }
    // The probe runs while this link's port is closed, so its exclusive test open is not blocked
    // by the link itself.
    if (!ProbeSerialPort(port)) return Error() = GetLastPortError();
    if (m_port.IsOpen()) {
        ShowMessageText("reopen - OE_CONFL");
        return Error() = LINK_PORT_IN_USE;
    }
    m_rx.RemoveAll();
    m_bInputLookedEmpty = false;
    return OpenWithSettings();
}

CChrArr COstrel::Read(int port, int count, int timeout) {
    Error() = LINK_OK;
    // Count 0 means whatever is available. A negative count, or a count above the input queue
    // size, is refused.
    if (!PortInRange(port) || count < 0 || count > m_settings.nInQueue) {
        Error() = LINK_BAD_PARAMETER;
        return {};
    }
    if (!m_port.IsOpen()) {
        dl::platform::YieldSlice();
        Error() = LINK_NOT_OPEN;
        return {};
    }
    // The caller has just looked at the input and found none: a read that may wait goes straight
    // to waiting (what came meanwhile ends the wait at once) instead of looking a second time.
    const bool waitFirst = m_bInputLookedEmpty && timeout != 0 && m_rx.IsEmpty() && m_port.BufferedInput() == 0;
    m_bInputLookedEmpty = false;
    CChrArr result;
    // Bytes held in m_rx go out before newer ones, keeping the order in which FindByte saw them.
    if (!m_rx.IsEmpty()) {
        // For example, with 10 bytes held and count 4, the first 4 are returned and the other 6
        // stay held.
        if (count != 0 && m_rx.GetLength() > count) {
            result = m_rx.Left(count);
            m_rx = m_rx.Mid(count);
            // Nothing was waited for: the flag alone, without giving the processor away.
            if (BreakFlag().load(std::memory_order_acquire)) Error() = LINK_USER_BREAK;
            return result;
        }
        result = m_rx;
        m_rx.RemoveAll();
        if (count != 0 && result.GetLength() == count) {
            if (BreakFlag().load(std::memory_order_acquire)) Error() = LINK_USER_BREAK;
            return result;
        }
        // For example, with 3 bytes held and count 8, those 3 go into the result and only 5 more
        // are sought from the port.
        if (count != 0) count -= result.GetLength();
    }
    const long long deadline = NowSeconds() + std::max(timeout, 0);
    if (waitFirst && !WaitPort(POLLIN, timeout > 0 ? deadline : -1)) return result;
    for (;;) {
        // Bytes fetched earlier and enough for the count are taken without asking the system again.
        const int held = static_cast<int>(std::min<std::size_t>(m_port.BufferedInput(), 1 << 20));
        const int waiting = count > 0 && held >= count ? held : m_port.FetchInput();
        if (waiting < 0) {
            Error() = LINK_NO_RESOURCES;
            return result;
        }
        if (count > 0) {
            if (waiting >= count) {
                // Only count bytes are taken. Anything more that was fetched stays in the port's
                // buffer for the next read.
                result += Bytes(m_port.TakeInput(static_cast<std::size_t>(count)));
                break;
            }
            // With time-out 0, a short read returns what it has, held bytes included, with a
            // time-out error.
            if (timeout == 0) {
                Error() = LINK_TIMEOUT;
                return result;
            }
        } else {
            result += Bytes(m_port.TakeInput(0));
            // In count-0 mode the loop ends at the first take that yields anything.
            if (!result.IsEmpty()) break;
            if (timeout == 0) {
                Error() = LINK_TIMEOUT;
                return result;
            }
        }
        // This check comes after a look, so a read whose deadline has passed still makes one last
        // attempt.
        if (timeout > 0 && NowSeconds() > deadline) {
            Error() = LINK_TIMEOUT;
            return result;
        }
        if (!WaitPort(POLLIN, timeout > 0 ? deadline : -1)) return result;
    }
    // A break seen after the bytes arrived still marks the read with -7, even though the bytes are
    // returned.
    if (BreakFlag().load(std::memory_order_acquire)) Error() = LINK_USER_BREAK;
    return result;
}

CChrArr COstrel::ReadUntil(int port, unsigned char terminator, int maxLength, int timeout) {
    Error() = LINK_OK;
    // Since maxLength 0 is allowed, it reads whatever is waiting and reports an overflow at once.
    if (maxLength > m_settings.nInQueue || maxLength < 0) {
        Error() = LINK_BAD_PARAMETER;
        return {};
    }
    const long long deadline = NowSeconds() + std::max(timeout, 0);
    for (;;) {
        const int position = FindByte(port, terminator);
        // FindByte gives a 1-based position, so reading exactly that many bytes ends on the
        // terminator. For example, a terminator at index 4 of m_rx gives position 5.
        if (position > 0 && position <= maxLength) return Read(port, position, 0);
        // FindByte has just fetched what the driver holds into the receive buffer (or found the
        // terminator beyond the maximum in it): what waits needs no second look at the system.
        const int waiting = m_port.IsOpen() ? m_rx.GetLength() + static_cast<int>(m_port.BufferedInput()) : 0;
        // No terminator was found within the limit, yet at least maxLength bytes wait. All of them
        // are returned with an overflow error (-8) instead of waiting longer.
        if (waiting >= maxLength) {
            CChrArr all = Read(port, 0, 0);
            Error() = LINK_INPUT_OVERFLOW;
            return all;
        }
        if (timeout == 0) {
            Error() = LINK_TIMEOUT;
            // On a time-out nothing is returned, but bytes fetched so far stay in m_rx for the
            // next call.
            return {};
        }
        if (timeout > 0 && NowSeconds() > deadline) {
            Error() = LINK_TIMEOUT;
            return {};
        }
        if (!WaitPort(POLLIN, timeout > 0 ? deadline : -1)) return {};
    }
}

int COstrel::FindByte(int, unsigned char b) {
    // Any search counts as a fresh look, so the following Read does not take the wait-first path.
    m_bInputLookedEmpty = false;
    if (!m_rx.IsEmpty()) {
        const int at = m_rx.Find(b);
        // Positions are 1-based, so a result of 0 means the byte was not found.
        if (at >= 0) return at + 1;
    }
    // What an earlier read fetched and left is searched before the system is asked for more: more
    // bytes would only come after it.
    if (m_port.BufferedInput() > 0) {
        m_rx += Bytes(m_port.TakeInput(0));
        const int at = m_rx.Find(b);
        if (at >= 0) return at + 1;
    }
    if (m_port.FetchInput() < 0) {
        // A failed fetch on a closed port leaves the error as it was; only an open port reports
        // -10.
        if (m_port.IsOpen()) Error() = LINK_NO_RESOURCES;
        return 0;
    }
    m_rx += Bytes(m_port.TakeInput(0));
    const int at = m_rx.Find(b);
    return at >= 0 ? at + 1 : 0;
}

int COstrel::GetInputCount(int) {
    if (!m_port.IsOpen()) {
        Error() = LINK_NOT_OPEN;
        return 0;
    }
    const int held = m_port.FetchInput();
    // The flag is set only when both the port and m_rx are empty. That lets the next Read go
    // straight to waiting.
    m_bInputLookedEmpty = held == 0 && m_rx.IsEmpty();
    // A negative fetch result counts as 0 bytes.
    return m_rx.GetLength() + std::max(held, 0);
}

short COstrel::GetOutputCount(int) {
    const int n = m_port.OutputCount();
    return static_cast<short>(std::clamp(n, 0, 32767));
}

int COstrel::Write(int port, const CChrArr& data, int timeout) {
    Error() = LINK_OK;
    // Empty data is refused, and 0 bytes are reported as sent.
    if (data.IsEmpty()) {
        Error() = LINK_BAD_PARAMETER;
        return 0;
    }
    const long long deadline = NowSeconds() + std::max(timeout, 0);
    // A negative time-out never expires. A time-out of 0 expires once the current second has
    // passed.
    const auto expired = [&] { return timeout >= 0 && NowSeconds() > deadline; };
    // Earlier output must drain first. If it cannot, nothing is sent and Flush's error stays.
    if (Flush(port, timeout) != 0) return 0;
    // Data go out in chunks the size of the output queue. For example, 2500 bytes with a 1024-byte
    // queue go as 1024, 1024 and 452, each drained before the next.
    const int chunk = std::max(m_settings.nOutQueue, 1);
    int sent = 0;
    for (int at = 0; at < data.GetLength(); at += chunk) {
        if (m_settings.nCtsHandshake) {
            while (!m_port.Cts()) {
                if (expired()) {
                    Error() = LINK_TIMEOUT;
                    return 0;
                }
                // CTS changes wake nobody: look again every 10 ms.
                if (!WaitMs(10, timeout >= 0 ? deadline : -1)) return 0;
            }
        }
        const int length = std::min(chunk, data.GetLength() - at);
        int done = 0;
        while (done < length) {
            const long n = m_port.WriteSome(data.GetData() + at + done, static_cast<std::size_t>(length - done));
            if (n < 0) {
                Error() = LINK_CONNECTION_LOST;
                // A failed write returns the count written so far, so the caller knows how much
                // went out.
                return sent + done;
            }
            done += static_cast<int>(n);
            if (done < length) {  // the driver's queue is full: wait for it to take more
                if (expired()) {
                    Error() = LINK_TIMEOUT;
                    return sent + done;
                }
                if (!WaitPort(POLLOUT, timeout >= 0 ? deadline : -1)) return sent + done;
            }
        }
        sent += length;
        // A drain failure after a chunk stops sending. The count sent is still returned, with the
        // error left by Flush.
        if (Flush(port, timeout) != 0) break;
    }
    return sent;
}

int COstrel::Flush(int, int timeout) {
    if (!m_port.IsOpen()) {
        dl::platform::YieldSlice();
        return Error() = LINK_NOT_OPEN;
    }
    Error() = LINK_OK;  // a drain starts afresh: an earlier read's time-out is not its result
    int queued = m_port.OutputCount();
    // When nothing is queued, GetError gives 0 here, because the error was just cleared and the
    // port is open.
    if (queued <= 0) return GetError();
    const long long deadline = NowSeconds() + std::max(timeout, 0);
    for (; queued > 0; queued = m_port.OutputCount()) {
        if (timeout >= 0 && NowSeconds() > deadline) return Error() = LINK_TIMEOUT;
        // Nothing signals an empty output queue: wait about as long as the line needs for what is
        // queued (ten bits a byte), then look again.
        const long long ms = static_cast<long long>(queued) * 10 * 1000 / std::max(m_port.Baud(), 1);
        // For example, 960 queued bytes at 9600 baud give 960 × 10 × 1000 / 9600 = 1000 ms before
        // the next look. A break returns the -7 already stored by WaitMs.
        if (!WaitMs(ms, timeout >= 0 ? deadline : -1)) return Error();
    }
    return Error() = LINK_OK;
}

void COstrel::ClearInput(int) {
    // m_rx is emptied even when the port is closed.
    m_rx.RemoveAll();
    if (!m_port.IsOpen()) {
        Error() = LINK_NOT_OPEN;
        return;
    }
    m_port.DiscardInput();
    Error() = LINK_OK;  // like every operation, a clear leaves its own result, not an earlier read's
}

void COstrel::ClearOutput(int) {
    if (!m_port.IsOpen()) {
        Error() = LINK_NOT_OPEN;
        return;
    }
    m_port.PurgeOutput();
    Error() = LINK_OK;
}

// Leaves the last link error untouched.
int COstrel::GetCts(int) { return m_port.Cts() ? 1 : 0; }

int COstrel::GetModemStatus(int) {
    if (!m_port.IsOpen()) {
        m_settings.nLinkError = LINK_NOT_OPEN;
        return 0;
    }
    return m_port.ModemStatus();
}

int COstrel::GetError() const {
    // A stored error takes precedence. Without one, a closed port still reports that it is not
    // open.
    if (m_settings.nLinkError != 0) return m_settings.nLinkError;
    return m_port.IsOpen() ? 0 : LINK_NOT_OPEN;
}

int COstrel::SetOption(int port, int SerialSettings::*field, int value) {
    // The pointer-to-member picks the field. A changed value on an open port reopens it so the
    // option applies, and the old value is returned either way.
    const int old = m_settings.*field;
    m_settings.*field = value;
    if (old != value && m_port.IsOpen()) Reopen(port);
    return old;
}

int COstrel::SetCtsHandshake(int port, int value) { return SetOption(port, &SerialSettings::nCtsHandshake, value); }
int COstrel::SetSpareOption1(int port, int value) { return SetOption(port, &SerialSettings::nSpareOption1, value); }
int COstrel::SetSpareOption2(int port, int value) { return SetOption(port, &SerialSettings::nSpareOption2, value); }
int COstrel::SetXonXoff(int port, int value) { return SetOption(port, &SerialSettings::nXonXoff, value); }

int COstrel::SetDtrMode(int port, int mode) {
    const int old = m_settings.nDtrMode;
    m_settings.nDtrMode = mode;
    // DTR is switched at once, on for modes 1 and 2 and off otherwise. A change to any mode other
    // than 1 also reopens an open port.
    m_port.SetDtr(mode == 1 || mode == 2);
    if (old != mode && mode != 1 && m_port.IsOpen()) Reopen(port);
    return old;
}

int COstrel::SetRtsMode(int port, int mode) {
    const int old = m_settings.nRtsMode;
    m_settings.nRtsMode = mode;
    // RTS follows the same rule as DTR: it is switched at once, and a change to a mode other than
    // 1 reopens an open port.
    m_port.SetRts(mode == 1 || mode == 2);
    if (old != mode && mode != 1 && m_port.IsOpen()) Reopen(port);
    return old;
}
