// The serial port on pseudo-terminals, which hold no parity and have no modem lines, and the tap
// through which tests see what was asked of a line and set CTS and DSR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/serial_tap.h"

namespace {

using namespace dl::platform;
using Events = std::vector<std::string>;

// A pseudo-terminal pair; the port opens the slave side by its path.
class Pty {
public:
    Pty() {
        char name[256];
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        m_path = name;
    }
    ~Pty() {
        if (m_master >= 0) close(m_master);
        close(m_slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& Path() const { return m_path; }
    // The device's side writes, or goes away.
    void DeviceSends(const std::string& bytes) const {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void HangUp() {
        close(m_master);
        m_master = -1;
    }
    termios Line() const {
        termios t{};
        tcgetattr(m_slave, &t);
        return t;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

SerialLine LineOf(int baud, int dataBits, char parity, int stopBits, SerialFlow flow = SerialFlow::None) {
    SerialLine line;
    line.baud = baud;
    line.dataBits = dataBits;
    line.parity = parity;
    line.stopBits = stopBits;
    line.flow = flow;
    return line;
}

TEST(SerialPort, PseudoTerminalTakesEveryLineWithoutItsParity) {
    struct Case {
        SerialLine line;
        const char* event;
    };
    const Case table[] = {
        {LineOf(9600, 8, 'E', 1), "line 9600,E,8,1"},
        {LineOf(9600, 8, 'N', 1), "line 9600,N,8,1"},
        {LineOf(19200, 7, 'O', 2), "line 19200,O,7,2"},
        {LineOf(4800, 8, 'M', 1, SerialFlow::RtsCts), "line 4800,M,8,1 rts/cts"},
        {LineOf(115200, 8, 'S', 2, SerialFlow::XonXoff), "line 115200,S,8,2 xon/xoff"},
        {LineOf(14400, 7, 'E', 1, SerialFlow::RtsCtsAndXonXoff), "line 14400,E,7,1 rts/cts+xon/xoff"},
    };
    for (const Case& c : table) {
        Pty pty;
        SerialTap tap(pty.Path());
        SerialPort port;
        ASSERT_EQ(port.Open(pty.Path(), c.line), SerialStatus::Ok) << c.event;
        EXPECT_TRUE(port.IsPseudoTerminal());
        // Asked again on the open line (a reopen with the same settings), it still holds.
        EXPECT_EQ(port.SetLine(c.line), SerialStatus::Ok) << c.event;
        ASSERT_EQ(tap.Lines().size(), 2u);
        EXPECT_EQ(tap.Lines()[0].parity, c.line.parity);
        EXPECT_EQ(tap.Events().front(), c.event);
        // The rest of the line was applied: eight bits without parity, the stop bits as asked.
        const termios t = pty.Line();
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << c.event;
        EXPECT_EQ(t.c_cflag & PARENB, 0u) << c.event;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.line.stopBits == 2) << c.event;
    }
}

// A look at an empty line finds nothing and is no error, however often it is made; what the device
// sent is read at once; a line whose other side went away reads as lost, not as empty.
TEST(SerialPort, EmptyLineReadsAsNothingAndAHungUpOneAsLost) {
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.Open(pty.Path(), LineOf(9600, 8, 'N', 1)), SerialStatus::Ok);
    std::vector<std::uint8_t> in;
    for (int look = 0; look < 3; ++look) EXPECT_EQ(port.ReadAvailable(in, 4096), 0);
    pty.DeviceSends("ab");
    pollfd p{port.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(port.ReadAvailable(in, 4096), 2);
    EXPECT_EQ(in, (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(port.ReadAvailable(in, 4096), 0);
    pty.HangUp();
    EXPECT_EQ(port.ReadAvailable(in, 4096), -1);
}

TEST(SerialPort, BadParametersAreRefusedBeforeTheLine) {
    Pty pty;
    SerialTap tap(pty.Path());
    SerialPort port;
    EXPECT_EQ(port.Open(pty.Path(), LineOf(12345, 8, 'N', 1)), SerialStatus::BadParameter);
    EXPECT_EQ(port.Open(pty.Path(), LineOf(9600, 9, 'N', 1)), SerialStatus::BadParameter);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(tap.Events(), Events{});
}

TEST(SerialPort, PseudoTerminalCountsCtsAndDsrAsPresent) {
    Pty pty;
    SerialPort port;
    EXPECT_EQ(port.ModemStatus(), 0);  // closed
    SerialLine line = LineOf(9600, 8, 'N', 1);
    line.rts = false;
    ASSERT_EQ(port.Open(pty.Path(), line), SerialStatus::Ok);
    EXPECT_TRUE(port.Cts());
    EXPECT_EQ(port.ModemStatus(), TIOCM_CTS | TIOCM_DSR | TIOCM_DTR);
    port.SetRts(true);
    port.SetDtr(false);
    EXPECT_EQ(port.ModemStatus(), TIOCM_CTS | TIOCM_DSR | TIOCM_RTS);
}

TEST(SerialTap, RecordsRequestsInOrderOnItsPathOnly) {
    Pty pty, other;
    SerialTap tap(pty.Path());
    SerialPort port, otherPort;
    SerialLine line = LineOf(9600, 8, 'E', 1);
    line.rts = false;
    ASSERT_EQ(port.Open(pty.Path(), line), SerialStatus::Ok);
    ASSERT_EQ(otherPort.Open(other.Path(), LineOf(2400, 8, 'N', 1)), SerialStatus::Ok);
    otherPort.SetDtr(false);
    port.SetRts(true);
    port.SetDtr(false);
    port.SetDtr(true);
    // Under RTS/CTS flow the line's own handshake drives RTS: a new line leaves it alone.
    ASSERT_EQ(port.SetLine(LineOf(9600, 8, 'N', 1, SerialFlow::RtsCts)), SerialStatus::Ok);
    port.Close();
    port.SetDtr(false);  // nothing reaches a closed port
    EXPECT_EQ(tap.Events(), (Events{"line 9600,E,8,1", "DTR on", "RTS off", "RTS on", "DTR off", "DTR on",
                                    "line 9600,N,8,1 rts/cts", "DTR on"}));
    tap.ClearEvents();
    EXPECT_EQ(tap.Events(), Events{});
}

TEST(SerialTap, LaterTapHidesTheEarlierUntilItGoes) {
    Pty pty;
    SerialTap first(pty.Path());
    SerialPort port;
    ASSERT_EQ(port.Open(pty.Path(), LineOf(9600, 8, 'N', 1)), SerialStatus::Ok);
    first.ClearEvents();
    {
        SerialTap second(pty.Path());
        second.SetInputs(ModemInputs{false, false});
        port.SetDtr(false);
        EXPECT_EQ(second.Events(), Events{"DTR off"});
        EXPECT_FALSE(port.Cts());
    }
    port.SetDtr(true);
    EXPECT_EQ(first.Events(), Events{"DTR on"});
    EXPECT_TRUE(port.Cts());  // the tap that injected is gone
}

TEST(SerialTap, InjectedCtsAndDsrReplaceTheLines) {
    struct Case {
        ModemInputs inputs;
        int bits;
    };
    const Case table[] = {
        {{true, true}, TIOCM_CTS | TIOCM_DSR},
        {{false, true}, TIOCM_DSR},
        {{true, false}, TIOCM_CTS},
        {{false, false}, 0},
    };
    Pty pty;
    SerialTap tap(pty.Path());
    SerialPort port;
    SerialLine line = LineOf(9600, 8, 'N', 1);
    line.dtr = line.rts = false;
    ASSERT_EQ(port.Open(pty.Path(), line), SerialStatus::Ok);
    for (const Case& c : table) {
        tap.SetInputs(c.inputs);
        EXPECT_EQ(port.ModemStatus(), c.bits) << c.inputs.cts << c.inputs.dsr;
        EXPECT_EQ(port.Cts(), c.inputs.cts);
    }
    int looks = 0;
    tap.SetInputs([&] { return ModemInputs{++looks >= 3, true}; });
    EXPECT_FALSE(port.Cts());
    EXPECT_FALSE(port.Cts());
    EXPECT_TRUE(port.Cts());  // asked at every look
}

}  // namespace
