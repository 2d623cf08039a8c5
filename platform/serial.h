// A serial port on POSIX termios: what the serial link needs of the operating system. COM port n is
// the path in the environment variable FPRN_COM<n>, else /dev/ttyS<n-1>; a device can also be
// opened by path. A port is used exclusively: TIOCEXCL and a non-blocking flock, so that a port held
// by another program reads as "in use". All I/O is non-blocking; the callers poll.
//
// A pseudo-terminal stands in for a device in tests and in the demo, but it holds no parity and has
// no modem lines. On such a line the port applies what the line can hold (speed, stop bits and flow
// control; eight data bits and no parity whatever was asked) and counts CTS and DSR as present; any
// other line that refuses a setting fails as before. A SerialTap (serial_tap.h) lets tests see what was asked of the line and set CTS and DSR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dl::platform {

enum class SerialFlow { None, XonXoff, RtsCts, RtsCtsAndXonXoff };

struct SerialLine {
    int baud = 9600;
    int dataBits = 8;   // 5..8
    char parity = 'N';  // N, E, O, M, S
    int stopBits = 1;   // 1, 2, or 3 for one and a half (taken as 2)
    SerialFlow flow = SerialFlow::None;
    bool dtr = true;  // raise DTR after opening
    bool rts = true;  // raise RTS after opening (not touched under RTS/CTS flow)
};

// Results of the port operations.
enum class SerialStatus { Ok, NoSuchPort, InUse, BadParameter, NotOpen, IoError };

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The path of COM port n (n >= 1).
    static std::string PathOfPort(int n);
    // Opens and closes the port once to see whether it can be used.
    static SerialStatus Probe(const std::string& path);

    SerialStatus Open(const std::string& path, const SerialLine& line);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor, for waiting in poll; -1 when closed.
    int Fd() const { return m_fd; }
    // Whether the open line is a pseudo-terminal.
    bool IsPseudoTerminal() const { return m_pseudo; }
    SerialStatus SetLine(const SerialLine& line);

    // Bytes the driver holds for reading; -1 when closed.
    int InputCount() const;
    // Reads what is there, at most max bytes, without waiting; appends to out. Returns the count,
    // or -1 on an error (the port was lost).
    int ReadAvailable(std::vector<std::uint8_t>& out, std::size_t max);
    // Writes as much as the driver takes now; the count, or -1 on an error.
    long WriteSome(const std::uint8_t* data, std::size_t size);
    // Bytes still in the driver's output queue; -1 when closed.
    int OutputCount() const;
    void PurgeInput();
    void PurgeOutput();

    // Modem lines. A pseudo-terminal reports CTS and DSR, and DTR and RTS as last set.
    bool Cts() const;
    int ModemStatus() const;  // the TIOCM_* bits
    // Raises or drops DTR. False when a real line refuses it (or a tap says it refuses); a line that
    // has no modem lines at all (a pseudo-terminal) is no refusal.
    bool SetDtr(bool on);
    void SetRts(bool on);

private:
    int m_fd = -1;
    bool m_pseudo = false;
    bool m_dtr = false;
    bool m_rts = false;
    std::string m_path;
};

}  // namespace dl::platform
