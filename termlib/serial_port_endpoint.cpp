/*
 * Opens a numbered serial port, sets its line from a settings list in mode-string syntax, and
 * moves bytes for the CPosObject base through Read and Write. The constructor opens the port with
 * line before ParseSerialSettings applies the settings over it and SetLine applies the result.
 * Each failure closes the port and throws a CException with kResultSystemError. The reader is
 * started last, and the destructor stops it before closing the port. Read waits in poll on the
 * port and the stop descriptor with no time-out of its own, while Write is bounded by the object's
 * time-out; m_chunk is the reused buffer between the port and the caller.
 */
#include "termlib/serial_port_endpoint.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/clock.h"

namespace junomat {
namespace {

// The system error numbers the port's failures are reported with.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorGenFailure = 31;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorSemTimeout = 121;

// The cast to unsigned char keeps tolower defined for bytes above 127; lowering both name and
// value is what makes the list case-insensitive.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only the exact lowered words are accepted; on any other value `on` is left as it was and false
// is returned.
bool OnOff(const std::string& value, bool& on) {
    if (value == "on") on = true;
    else if (value == "off") on = false;
    else return false;
    return true;
}

// The speeds a mode string may give by their first two digits.
int Baud(const std::string& value) {
    // The short forms are tried before the plain number, so "96" means 9600 rather than 96 baud,
    // and "19" means 19200.
    static const struct {
        const char* shortForm;
        int baud;
    } kShort[] = {{"11", 110}, {"15", 150}, {"30", 300}, {"60", 600},
                  {"12", 1200}, {"24", 2400}, {"48", 4800}, {"96", 9600}, {"19", 19200}};
    for (const auto& s : kShort)
        if (value == s.shortForm) return s.baud;
    // Otherwise 1 to 7 digits, which atoi cannot overflow (at most 9999999); anything else, and
    // also "0", gives 0, which the caller rejects.
    if (value.empty() || value.size() > 7 || !std::all_of(value.begin(), value.end(), ::isdigit)) return 0;
    return std::atoi(value.c_str());
}

}  // namespace

bool ParseSerialSettings(const std::string& settings, dl::platform::SerialLine& line) {
    std::istringstream words(settings);
    std::string word;
    // The flow is split into two switches seeded from the current line, so a list that names
    // neither keeps the flow it had.
    bool xon = line.flow == dl::platform::SerialFlow::XonXoff || line.flow == dl::platform::SerialFlow::RtsCtsAndXonXoff;
    bool octs = line.flow == dl::platform::SerialFlow::RtsCts || line.flow == dl::platform::SerialFlow::RtsCtsAndXonXoff;
    while (words >> word) {
        const std::size_t eq = word.find('=');
        // Each word needs a name, '=' and a value: "baud=" and "=9600" both fail the whole list.
        if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) return false;
        const std::string name = Lower(word.substr(0, eq)), value = Lower(word.substr(eq + 1));
        bool on = false;
        if (name == "baud") {
            line.baud = Baud(value);
            if (line.baud <= 0) return false;
        } else if (name == "parity") {
            // The letter is stored upper-case, so "parity=e" sets 'E'.
            if (value.size() != 1 || std::strchr("neoms", value[0]) == nullptr) return false;
            line.parity = static_cast<char>(std::toupper(value[0]));
        } else if (name == "data") {
            if (value.size() != 1 || value[0] < '5' || value[0] > '8') return false;
            line.dataBits = value[0] - '0';
        } else if (name == "stop") {
            if (value != "1" && value != "2") return false;
            line.stopBits = value[0] - '0';
        } else if (name == "xon") {
            if (!OnOff(value, xon)) return false;
        } else if (name == "octs") {
            if (!OnOff(value, octs)) return false;
        } else if (name == "odsr" || name == "idsr" || name == "to") {
            // DSR handshaking and the infinite time-out switch have no termios counterpart: the
            // link's own waits have their time-outs; the values are checked all the same.
            if (!OnOff(value, on)) return false;
        } else if (name == "dtr") {
            // "hs" only raises DTR here, the same as "on", since DSR handshaking has no
            // counterpart.
            if (value == "hs") line.dtr = true;
            else if (!OnOff(value, line.dtr)) return false;
        } else if (name == "rts") {
            // "rts=hs" also turns on RTS/CTS flow, while "tg" only raises RTS; a later "octs=off"
            // still clears that flow, since the last word wins.
            if (value == "hs") {
                octs = true;
                line.rts = true;
            } else if (value == "tg") {
                line.rts = true;
            } else if (!OnOff(value, line.rts)) {
                return false;
            }
        } else {
            // An unknown name rejects the list; fields set by earlier words stay changed in line.
            return false;
        }
    }
    using dl::platform::SerialFlow;
    // The switches combine into one flow: "xon=on octs=on" gives RtsCtsAndXonXoff, and "rts=hs"
    // alone gives RtsCts.
    line.flow = xon && octs ? SerialFlow::RtsCtsAndXonXoff : xon ? SerialFlow::XonXoff : octs ? SerialFlow::RtsCts : SerialFlow::None;
    return true;
}

CSerialPortEndpoint::CSerialPortEndpoint(const std::string& portName, const std::string& settings,
                                         unsigned timeoutMs, bool log, ThreadMessageQueue* queue)
    : CPosObject(timeoutMs, log, queue), m_chunk() {
    m_chunk.reserve(kReadChunk);
    // The number after the first three characters: "COM7" gives 7, while "COM" or "COMx" gives 0
    // and the port is reported as NoSuchPort.
    const int number = portName.size() > 3 ? std::atoi(portName.c_str() + 3) : 0;
    const std::u16string name = Ascii(portName);
    // A constructor that throws does not run this object's destructor, so the port is closed here
    // before the exception is built.
    const auto failure = [&](const char16_t* what, const std::u16string& subject, int error) {
        m_port.Close();
        return CException(what + subject + (u"]. Idetyfikator Błędu: " + Dec(error)), kResultSystemError);
    };
    dl::platform::SerialLine line;
    const dl::platform::SerialStatus opened =
        number >= 1 ? m_port.Open(dl::platform::SerialPort::PathOfPort(number), line)
                    : dl::platform::SerialStatus::NoSuchPort;
    if (opened != dl::platform::SerialStatus::Ok) {
        const int error = opened == dl::platform::SerialStatus::InUse        ? kErrorAccessDenied
                          : opened == dl::platform::SerialStatus::NoSuchPort ? kErrorFileNotFound
                                                                             : kErrorGenFailure;
        throw failure(u"Błąd otwierania portu szeregowego [", name, error);
    }
    // The settings are parsed only after the open, and the error text quotes the whole settings
    // string.
    if (!ParseSerialSettings(settings, line)) {
        m_port.Close();
        throw CException(u"Błąd parsowania ciągu konfiguracyjnego portu: '" + Ascii(settings) +
                             u"'. Idetyfikator Błędu: " + Dec(kErrorInvalidParameter),
                         kResultSystemError);
    }
    if (m_port.SetLine(line) != dl::platform::SerialStatus::Ok)
        throw failure(u"Błąd ustawiania portu szeregowego [", name, kErrorInvalidParameter);
    // Every failure above throws before this point, so the reader is started only on a port whose
    // line is set.
    StartReader();
}

// The reader is stopped first, so Read is no longer using the port when it is closed.
CSerialPortEndpoint::~CSerialPortEndpoint() {
    StopReader();
    m_port.Close();
}

std::size_t CSerialPortEndpoint::Read(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        if (Stopping()) return 0;
        pollfd fds[2] = {{m_port.Fd(), POLLIN, 0}, {StopFd(), POLLIN, 0}};
        // No time-out of its own: the reader waits for the terminal or for the stop.
        const int n = ::poll(fds, 2, -1);
        // Checked again after the wait, so a stop returns 0 even when port data arrived at the
        // same moment.
        if (Stopping()) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CException(u"Serial Read: ERROR WaitCommEvent(): " + Dec(errno) + u"\n", kResultSystemError);
        }
        // POLLNVAL means the port descriptor is not open; it is reported as EBADF.
        if (fds[0].revents & POLLNVAL)
            throw CException(u"Serial Read: ERROR ClearCommError(): " + Dec(EBADF) + u"\n", kResultSystemError);
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        m_chunk.clear();
        // The read is limited to the smaller of capacity and kReadChunk; that limit is what keeps
        // the copy below within the caller's buffer.
        const int got = m_port.ReadAvailable(m_chunk, std::min(capacity, kReadChunk));
        // Zero bytes together with POLLERR or POLLHUP means the line is gone (EIO); zero bytes
        // alone is just another wait.
        if (got < 0 || (got == 0 && (fds[0].revents & (POLLERR | POLLHUP))))
            throw CException(u"Serial Read: ERROR ReadFile(): " + Dec(got < 0 ? errno : EIO) + u"\n",
                             kResultSystemError);
        if (got == 0) continue;
        std::copy(m_chunk.begin(), m_chunk.end(), buffer);
        return m_chunk.size();
    }
}

void CSerialPortEndpoint::Write(const std::uint8_t* data, std::size_t size) {
    // The write waits for the line at most the time-out: a port that takes nothing (flow control
    // held) must not keep the caller, and the reader's acknowledgements behind it, for ever.
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    // One deadline covers the whole buffer: with a 5000 ms time-out, all bytes must be written
    // within 5 s of the first attempt.
    const std::uint64_t deadline = clock.NowMs() + TimeoutMs();
    std::size_t done = 0;
    while (done < size) {
        if (Stopping()) return;
        const long n = m_port.WriteSome(data + done, size - done);
        if (n < 0)
            throw CException(u"Serrial Write: Błąd zapisu Write(): " + Dec(errno) + u"\n", kResultSystemError);
        done += static_cast<std::size_t>(n);
        if (done == size) break;
        const std::uint64_t now = clock.NowMs();
        // Tested only after a partial write, so a buffer taken in one call never times out.
        if (now >= deadline)
            throw CException(u"Serrial Write: Błąd zapisu GetOverlappedResult(): " + Dec(kErrorSemTimeout) + u"\n",
                             kResultSystemError);
        pollfd fds[2] = {{m_port.Fd(), POLLOUT, 0}, {StopFd(), POLLIN, 0}};
        // Waits for the port to take more or for the stop, at most the time left, capped at 2^30
        // ms so it fits an int; the next WriteSome reveals any error.
        clock.Poll(fds, 2, static_cast<int>(std::min<std::uint64_t>(deadline - now, 1u << 30)));
    }
}

}  // namespace junomat
