// The two links of libquorra: a serial port (COM1-COM10, opened for each exchange and closed after it)
// and a TCP connection (opened at the start and kept). Both offer the engine one shape: prepare an
// exchange, write a frame, read a counted number of bytes by a deadline, finish the exchange. Every
// wait blocks in poll on the clock of platform/clock.h. Link events go to the communication log.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net.h"
#include "platform/serial.h"

namespace quorra {

// A drain reads stale input until the line is quiet, but a line that keeps talking (a peer sending
// without pause, noise on the wire) is given up after so long or so many bytes: the drain then reports
// it, and the exchange fails as one with a printer that does not answer.
struct QvDrainLimits {
    unsigned ms;
    int bytes;
};
// The drain of each exchange.
constexpr QvDrainLimits kExchangeDrain{200, 4096};
// A session start gives a line still talking as the port opens longer to fall quiet: a healthy
// printer may still be sending the tail of a long answer to an earlier host, or what it sends while it
// comes up, with short pauses in it. Every drain of the start at its first rate, from the port's first
// opening until the probe at that rate is over, answered or not, shares this while, so that a pause
// does not leave the rest of the talk to one exchange's drain. The byte limit is more than a second
// carries at 115200 baud, so on a real line only the time ends it.
constexpr QvDrainLimits kStartSettling{1000, 16384};

class QvLink {
public:
    virtual ~QvLink() = default;
    // 0, or -1 when the link cannot carry an exchange now.
    virtual int Prepare() = 0;
    // 0 all written, 1 not all written in time, -1 link not usable.
    virtual int Write(const std::uint8_t* bytes, int count, int timeoutMs) = 0;
    // 0 when count bytes came within timeoutMs, 1 when the time ran out first, -1 on a link error.
    virtual int ReadExact(std::uint8_t* buffer, int count, int timeoutMs) = 0;
    // After the exchange (the serial port is closed when the exchange opened it).
    virtual void Finish() = 0;
};

class QvSerialLink final : public QvLink {
public:
    // Line codes of a PC serial controller: baud divisor, data-bits, parity and stop-bits codes.
    static int BaudOfCode(int code);
    static int CodeOfBaud(int baud);

    // Stores the port's settings and opens and closes it once: 0 or -1 (port outside 1-10, port open,
    // no such port, a line that does not fall quiet within the drain's limits).
    int SetUp(int port, int baudCode, int dataBitsCode, int parityCode, int stopBitsCode);
    // From BeginSettling to EndSettling the drains share one while: each may go on for as long as
    // shared has left (from the call on, time and bytes counted over all of them), and at least for its
    // own limits. Once one of them gave up on a line still talking, the while is spent and every
    // further drain fails at once. EndSettling tells whether it was spent.
    void BeginSettling(QvDrainLimits shared);
    bool EndSettling();
    void SelectPort(int port) { m_current = port; }
    int Prepare() override;
    int Write(const std::uint8_t* bytes, int count, int timeoutMs) override;
    int ReadExact(std::uint8_t* buffer, int count, int timeoutMs) override;
    void Finish() override;
    // DTR and RTS of the port at the next opening (and now, when it is open).
    void SetControlLines(bool dtr, bool rts);
    // The line settings a port opens with (for tests).
    dl::platform::SerialLine LineOf(int port) const;

private:
    // Opens with the stored settings and drains: false when the port cannot be opened or its line
    // keeps talking (the port is then closed again).
    bool OpenPort(int port);
    // True when the line went quiet, false when it was still talking at the exchange's limits (or, while
    // settling, at what the settling has left when that is more; at once when it is spent).
    bool Drain();
    void Event(const char* text, int number = 0, bool force = false);

    struct Settling {
        bool on = false;
        bool spent = false;
        std::uint64_t until = 0;  // clock milliseconds
        int bytesLeft = 0;
    };

    dl::platform::SerialPort m_port;
    int m_openPort = 0;
    int m_current = 0;
    bool m_openedHere = false;
    dl::platform::SerialLine m_lines[10];
    bool m_dtr = true, m_rts = true;
    std::string m_lastEvent;
    int m_lastNumber = -1;
    Settling m_settling;
};

class QvTcpLink final : public QvLink {
public:
    // Takes the address and connects: 0 or -1.
    int Start(const std::string& address, int port);
    bool Connect();
    void Close();
    bool Connected() const { return m_client.IsConnected(); }
    int Prepare() override;
    int Write(const std::uint8_t* bytes, int count, int timeoutMs) override;
    int ReadExact(std::uint8_t* buffer, int count, int timeoutMs) override;
    void Finish() override {}

private:
    // True when nothing more was waiting, false when the input still came at the drain's limits.
    bool Drain();
    void Event(const char* text, int number, bool force = false);

    dl::platform::TcpClient m_client;
    std::uint32_t m_address = 0;
    int m_port = 0;
    bool m_keepOpen = false;
    std::string m_lastEvent;
    int m_lastNumber = -1;
};

QvSerialLink& SerialLink();
QvTcpLink& TcpLink();

}  // namespace quorra
