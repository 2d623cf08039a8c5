// The serial link against a device on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/core/chr_arr_testing.h"
#include "core/ostrel.h"
#include "platform/serial_tap.h"
#include "tests/support/link_fixture.h"
#include "tests/support/test_clock.h"

namespace {

// The port number every fixture below opens; Open accepts 7 and 9 in these tests, while ports 0
// and 17 are refused with LINK_BAD_PARAMETER.
constexpr int kCom = 7;

// Each test gets a link that is already open on kCom with 1024-byte input and output buffers, 9600
// baud, 8 data bits, no parity and 1 stop bit, and the device end of the pseudo-terminal is at
// hand as peer.
class SerialLink : public ::testing::Test {
protected:
    // The argument order is port, input buffer, output buffer, baud, data bits, parity, stop bits;
    // the lines tests confirm this because the tap reports the last four as given.
    void SetUp() override { ASSERT_EQ(link.Open(kCom, 1024, 1024, 9600, 8, 'N', 1), 0); }
    // Bytes written by the device reach the link's driver a moment later.
    void DeviceSends(const std::string& s) {
        // The count is taken before sending, so bytes already waiting are not counted toward this
        // send.
        const int before = link.GetInputCount(kCom);
        peer.Send(s);
        // The wait is capped at 5 seconds, so a lost byte fails the next expectation instead of
        // hanging the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (link.GetInputCount(kCom) < before + static_cast<int>(s.size()) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // This must stay declared before peer and link: both are references into it, and members are
    // initialised in declaration order.
    LinkOnPty wired{kCom};
    PtyPeer& peer = wired.peer;
    COstrel& link = wired.serial;
};

// A count of 0 takes whatever is waiting, here "DE", so the first read must leave the unread bytes
// queued.
TEST_F(SerialLink, ReadTakesTheCountAndKeepsTheRest) {
    DeviceSends("ABCDE");
    EXPECT_EQ(Str(link.Read(kCom, 3, 1)), "ABC");
    EXPECT_EQ(link.LinkError(), 0);
    EXPECT_EQ(Str(link.Read(kCom, 0, 0)), "DE");
    EXPECT_EQ(link.LinkError(), 0);
    EXPECT_EQ(Str(link.Read(kCom, 1, 0)), "");
    EXPECT_EQ(link.LinkError(), LINK_TIMEOUT);  // time-out 0: one look, no waiting
}

TEST_F(SerialLink, ReadWithTooFewBytesTimesOutWithinWholeSeconds) {
    // SleptMs reports the waiting the link did while this clock is in scope.
    ScopedTestClock clock;
    DeviceSends("AB");
    EXPECT_EQ(Str(link.Read(kCom, 5, 2)), "");  // a count is taken whole or not at all
    EXPECT_EQ(link.LinkError(), LINK_TIMEOUT);
    // A 2-second time-out is accepted anywhere from 2000 to 3000 ms, so the wait may run up to a
    // whole second past the limit.
    EXPECT_GE(clock.SleptMs(), 2000u);
    EXPECT_LE(clock.SleptMs(), 3000u);
    EXPECT_EQ(Str(link.Read(kCom, 0, 0)), "AB");  // the bytes still wait
}

TEST_F(SerialLink, ReadRefusesBadArguments) {
    struct Case {
        int port, count;
    };
    // The cases are port 0, port 17, a negative count, and 1025, one more than the input buffer
    // size. Each returns an empty result with LINK_BAD_PARAMETER, and none of them waits because
    // the time-out is 0.
    for (const Case& c : {Case{0, 1}, Case{17, 1}, Case{kCom, -1}, Case{kCom, 1025}}) {
        EXPECT_TRUE(link.Read(c.port, c.count, 0).IsEmpty());
        EXPECT_EQ(link.LinkError(), LINK_BAD_PARAMETER);
    }
    // After Close, both LinkError and GetError report LINK_NOT_OPEN.
    link.Close(kCom, 0, 0);
    EXPECT_TRUE(link.Read(kCom, 1, 0).IsEmpty());
    EXPECT_EQ(link.LinkError(), LINK_NOT_OPEN);
    EXPECT_EQ(link.GetError(), LINK_NOT_OPEN);
}

TEST_F(SerialLink, ADrainAfterATimeOutSucceeds) {
    EXPECT_TRUE(link.Read(kCom, 1, 0).IsEmpty());
    EXPECT_EQ(link.LinkError(), LINK_TIMEOUT);
    EXPECT_EQ(link.Flush(kCom, 1), 0);  // the earlier read's time-out is not the drain's result
    // The port still writes normally after a read time-out and a drain.
    EXPECT_EQ(link.Write(kCom, Chr("x"), 1), 1);
}

TEST_F(SerialLink, ReadUntilStopsAtTheTerminator) {
    // The literal is split because "\x0334" would be read as one hex escape; the split keeps 0x03
    // followed by the characters '3' and '4'.
    DeviceSends(
        "12\x03"
        "34");
    // The arguments are terminator, maximum length and time-out. The result includes the
    // terminator, and the bytes after it stay queued.
    EXPECT_EQ(Str(link.ReadUntil(kCom, 0x03, 10, 1)), "12\x03");
    EXPECT_EQ(link.LinkError(), 0);
    DeviceSends("5\x03");
    EXPECT_EQ(Str(link.ReadUntil(kCom, 0x03, 10, 1)), "345\x03");  // the rest waited for the next read
}

TEST_F(SerialLink, ReadUntilOverflowsAtTheMaximumLength) {
    DeviceSends("0123456789");
    // Ten bytes without a terminator fill the maximum of 10. They are handed over, and the error
    // is LINK_INPUT_OVERFLOW rather than a time-out.
    EXPECT_EQ(Str(link.ReadUntil(kCom, 0x03, 10, 1)), "0123456789");
    EXPECT_EQ(link.LinkError(), LINK_INPUT_OVERFLOW);
    // A maximum length of 2048 is refused outright.
    EXPECT_TRUE(link.ReadUntil(kCom, 0x03, 2048, 1).IsEmpty());
    EXPECT_EQ(link.LinkError(), LINK_BAD_PARAMETER);
}

TEST_F(SerialLink, ReadUntilTimesOut) {
    ScopedTestClock clock;
    DeviceSends("12");
    // A partial line gives an empty result after 1 to 2 seconds, and its bytes are not consumed.
    EXPECT_TRUE(link.ReadUntil(kCom, 0x03, 10, 1).IsEmpty());
    EXPECT_EQ(link.LinkError(), LINK_TIMEOUT);
    EXPECT_GE(clock.SleptMs(), 1000u);
    EXPECT_LE(clock.SleptMs(), 2000u);
    EXPECT_EQ(Str(link.Read(kCom, 0, 0)), "12");  // nothing was lost
}

TEST_F(SerialLink, WriteSendsLongDataCompleteAndInOrder) {
    // 2500 bytes is more than the 1024-byte output buffer. The repeating alphabet pattern makes
    // any dropped or reordered byte show in the comparison.
    std::string data(2500, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
    EXPECT_EQ(link.Write(kCom, Chr(data), 2), 2500);
    EXPECT_EQ(link.LinkError(), 0);
    ASSERT_TRUE(peer.WaitReceived(2500));
    EXPECT_EQ(peer.Received(), ToBytes(data));
    // An empty write is refused as a bad parameter, not treated as a no-op.
    EXPECT_EQ(link.Write(kCom, CChrArr(), 2), 0);
    EXPECT_EQ(link.LinkError(), LINK_BAD_PARAMETER);
}

TEST_F(SerialLink, UserBreakEndsAWaitAtOnce) {
    // Break comes from another thread after 30 ms, while the main thread is blocked in a read with
    // no time limit.
    std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        link.Break();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.Read(kCom, 1, -1).IsEmpty());  // no time limit: only the break ends it
    const auto waited = std::chrono::steady_clock::now() - start;
    // The join comes before the remaining checks, so the thread has finished with link before the
    // fixture tears down.
    breaker.join();
    EXPECT_EQ(link.LinkError(), LINK_USER_BREAK);
    EXPECT_LT(waited, std::chrono::seconds(5));
    // The break stays in effect: this read ends with LINK_USER_BREAK instead of timing out after
    // its 30 seconds.
    EXPECT_TRUE(link.ReadUntil(kCom, 0x03, 10, 30).IsEmpty());
    EXPECT_EQ(link.LinkError(), LINK_USER_BREAK);
}

TEST_F(SerialLink, AnsweringDeviceRoundTrip) {
    // The device answers the single byte 0x05 with 0x06 and stays silent on anything else.
    peer.SetResponder([](const Bytes& in) { return in == ToBytes("\x05") ? ToBytes("\x06") : Bytes{}; });
    EXPECT_EQ(link.Write(kCom, Chr("\x05"), 1), 1);
    EXPECT_EQ(Str(link.Read(kCom, 1, 2)), "\x06");
}

TEST_F(SerialLink, SecondOpenAndReopen) {
    // A second Open while the port is held is refused, and the existing connection stays usable.
    EXPECT_EQ(link.Open(kCom, 1024, 1024, 9600, 8, 'N', 1), LINK_PORT_IN_USE);
    // The refused open is that caller's result, not the holder's: the clears of the job that
    // attaches next report their own.
    link.ClearOutput(kCom);
    EXPECT_EQ(link.GetError(), 0);
    EXPECT_EQ(link.Open(kCom, 1024, 1024, 9600, 8, 'N', 1), LINK_PORT_IN_USE);
    link.ClearInput(kCom);
    EXPECT_EQ(link.GetError(), 0);
    // The mode setters return the previous value, so 0 here and 1 for DTR below. DTR off makes the
    // link reopen, yet the port stays open and readable.
    EXPECT_EQ(link.SetCtsHandshake(kCom, 0), 0);  // unchanged: no reopen
    EXPECT_EQ(link.SetDtrMode(kCom, 0), 1);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.Reopen(kCom), 0);
    EXPECT_TRUE(link.IsOpen());
    DeviceSends("X");
    EXPECT_EQ(Str(link.Read(kCom, 1, 1)), "X");
}

TEST_F(SerialLink, HungUpDeviceIsReportedNotWaitedFor) {
    // After the device end hangs up, the read reports LINK_NO_RESOURCES rather than LINK_TIMEOUT.
    peer.HangUp();
    EXPECT_TRUE(link.Read(kCom, 1, 5).IsEmpty());
    EXPECT_EQ(link.LinkError(), LINK_NO_RESOURCES);
}

TEST(SerialLinkOpen, OpenFailuresGiveTheirCodes) {
    COstrel link;
    EXPECT_EQ(link.Open(17, 1024, 1024, 9600, 8, 'N', 1), LINK_BAD_PARAMETER);
    EXPECT_EQ(link.Open(0, 1024, 1024, 9600, 8, 'N', 1), LINK_BAD_PARAMETER);
    // FPRN_COM9 points port 9 at a device path. It is unset afterwards so the missing path plays
    // no part in the later opens of port 9.
    setenv("FPRN_COM9", "/nonexistent/tty", 1);
    EXPECT_EQ(link.Open(9, 1024, 1024, 9600, 8, 'N', 1), LINK_NO_SUCH_PORT);
    EXPECT_EQ(link.LinkError(), LINK_NO_SUCH_PORT);
    unsetenv("FPRN_COM9");
    PtyPeer peer(9);
    // While another process holds the port, Open, ProbeSerialPort and GetLastPortError all report
    // it as in use. After Release the open succeeds.
    peer.HoldFromAnotherProcess();
    EXPECT_EQ(link.Open(9, 1024, 1024, 9600, 8, 'N', 1), LINK_PORT_IN_USE);
    EXPECT_FALSE(ProbeSerialPort(9));
    EXPECT_EQ(GetLastPortError(), LINK_PORT_IN_USE);
    peer.Release();
    EXPECT_EQ(link.Open(9, 1024, 1024, 9600, 8, 'N', 1), 0);
    // While the link holds it, another opener sees it in use.
    EXPECT_FALSE(ProbeSerialPort(9));
}

TEST(SerialLinkOpen, UnusualSpeedsAndLineSettings) {
    // A fresh peer and link are made for each speed, and each opens with 7 data bits, even parity
    // and 2 stop bits.
    for (int baud : {110, 14400, 56000, 115200, 128000, 256000}) {
        PtyPeer peer(kCom);
        COstrel link;
        EXPECT_EQ(link.Open(kCom, 1024, 1024, baud, 7, 'E', 2), 0) << baud;
    }
}

// What the link asks of the line and what it reads of the modem lines, seen through the tap on a
// pseudo-terminal (which itself holds no parity and has no modem lines).
class SerialLinkLines : public ::testing::Test {
protected:
    using Events = std::vector<std::string>;
    PtyPeer peer{kCom};
    // The tap is built from the peer's path, so peer must be declared above it.
    dl::platform::SerialTap tap{peer.Path()};
    COstrel link;
};

TEST_F(SerialLinkLines, EvenParityOpenRaisesDtrAndRts) {
    ASSERT_EQ(link.Open(kCom, 1024, 1024, 9600, 8, 'E', 1), 0);
    ASSERT_EQ(tap.Lines().size(), 1u);
    EXPECT_EQ(tap.Lines()[0].parity, 'E');
    EXPECT_EQ(tap.Lines()[0].dataBits, 8);
    EXPECT_EQ(tap.Lines()[0].stopBits, 1);
    // The line raises both, then the link raises them again for its DTR and RTS modes.
    EXPECT_EQ(tap.Events(), (Events{"line 9600,E,8,1", "DTR on", "RTS on", "DTR on", "RTS on"}));
    // Bytes pass both ways on the line the pseudo-terminal could hold.
    EXPECT_EQ(link.Write(kCom, Chr("E1"), 1), 2);
    ASSERT_TRUE(peer.WaitReceived(2));
    EXPECT_EQ(peer.Received(), ToBytes("E1"));
    peer.Send("ok");
    EXPECT_EQ(Str(link.Read(kCom, 2, 5)), "ok");
}

TEST_F(SerialLinkLines, ModeChangesReachTheLinesInOrder) {
    // The steps share one open link, and each step's old value and events depend on the modes left
    // by the steps before it, so reordering them changes every later expectation.
    ASSERT_EQ(link.Open(kCom, 1024, 1024, 19200, 8, 'E', 1), 0);
    struct Step {
        const char* name;
        // This is a pointer to a member setter taking (port, value), so one loop can drive all
        // four mode setters.
        int (COstrel::*set)(int, int);
        int value;
        int old;
        Events events;
    };
    const Step steps[] = {
        {"DTR off: the link reopens without raising it",
         &COstrel::SetDtrMode,
         0,
         1,
         {"DTR off", "line 19200,E,8,1", "DTR off", "RTS on", "RTS on"}},
        {"DTR on again: no reopen", &COstrel::SetDtrMode, 1, 0, {"DTR on"}},
        {"RTS handshake: RTS/CTS flow, RTS left to the line",
         &COstrel::SetRtsMode,
         2,
         1,
         {"RTS on", "line 19200,E,8,1 rts/cts", "DTR on", "DTR on"}},
        {"RTS off: no flow, RTS lowered",
         &COstrel::SetRtsMode,
         0,
         2,
         {"RTS off", "line 19200,E,8,1", "DTR on", "RTS off", "DTR on"}},
        {"CTS handshake: RTS/CTS flow",
         &COstrel::SetCtsHandshake,
         1,
         0,
         {"line 19200,E,8,1 rts/cts", "DTR on", "DTR on"}},
        {"CTS handshake unchanged: nothing", &COstrel::SetCtsHandshake, 1, 1, {}},
        {"XON/XOFF with the CTS handshake: XON/XOFF alone, RTS as its mode",
         &COstrel::SetXonXoff,
         1,
         0,
         {"line 19200,E,8,1 xon/xoff", "DTR on", "RTS off", "DTR on"}},
        {"CTS handshake off: XON/XOFF",
         &COstrel::SetCtsHandshake,
         0,
         1,
         {"line 19200,E,8,1 xon/xoff", "DTR on", "RTS off", "DTR on"}},
    };
    for (const Step& s : steps) {
        // Events are cleared first, so each comparison sees only what that one setter caused; an
        // unchanged value causes none.
        tap.ClearEvents();
        EXPECT_EQ((link.*s.set)(kCom, s.value), s.old) << s.name;
        EXPECT_EQ(tap.Events(), s.events) << s.name;
        EXPECT_TRUE(link.IsOpen()) << s.name;
    }
}

TEST_F(SerialLinkLines, InjectedCtsAndDsrReadBack) {
    ASSERT_EQ(link.Open(kCom, 1024, 1024, 9600, 8, 'N', 1), 0);
    // A pseudo-terminal without injection counts both as present.
    EXPECT_EQ(link.GetCts(kCom), 1);
    // The status is a bit mask combining kModemCts and kModemDsr.
    EXPECT_EQ(link.GetModemStatus(kCom), kModemCts | kModemDsr);
    struct Case {
        bool cts, dsr;
        int ctsRead, status;
    };
    const Case table[] = {
        {false, false, 0, 0},
        {true, false, 1, kModemCts},
        {false, true, 0, kModemDsr},
        {true, true, 1, kModemCts | kModemDsr},
    };
    for (const Case& c : table) {
        // For example, CTS down with DSR up reads 0 from GetCts and kModemDsr alone from the
        // status.
        tap.SetInputs(dl::platform::ModemInputs{c.cts, c.dsr});
        EXPECT_EQ(link.GetCts(kCom), c.ctsRead) << c.cts << c.dsr;
        EXPECT_EQ(link.GetModemStatus(kCom), c.status) << c.cts << c.dsr;
    }
    link.Close(kCom, 0, 0);
    // A closed port reads no lines and sets LINK_NOT_OPEN.
    EXPECT_EQ(link.GetCts(kCom), 0);
    EXPECT_EQ(link.GetModemStatus(kCom), 0);
    EXPECT_EQ(link.LinkError(), LINK_NOT_OPEN);
}

TEST_F(SerialLinkLines, WriteUnderCtsHandshakeWaitsForCts) {
    struct Case {
        const char* name;
        long long ctsAfterMs;  // negative: never
        int timeout;
        int sent;
        int error;
        unsigned minSleptMs, maxSleptMs;
    };
    // The time-outs are in seconds. CTS rising at 1500 ms ends the wait at exactly 1500 ms of
    // test-clock time, and a CTS that never rises costs 2 to 3 seconds.
    const Case table[] = {
        {"CTS already up", 0, 2, 1, LINK_OK, 0, 0},
        {"CTS rises after 1.5 s", 1500, 5, 1, LINK_OK, 1500, 1500},
        {"CTS never rises", -1, 2, 0, LINK_TIMEOUT, 2000, 3000},
    };
    ASSERT_EQ(link.Open(kCom, 1024, 1024, 9600, 8, 'E', 1), 0);
    ASSERT_EQ(link.SetCtsHandshake(kCom, 1), 0);
    std::string expected;
    for (const Case& c : table) {
        ScopedTestClock clock;
        const std::uint64_t start = clock.clock().NowMs();
        // The inputs come from a callable that compares test-clock time against start plus
        // ctsAfterMs, so CTS rises during the link's own wait.
        tap.SetInputs([&clock, start, c] {
            const bool up =
                c.ctsAfterMs >= 0 && clock.clock().NowMs() >= start + static_cast<std::uint64_t>(c.ctsAfterMs);
            return dl::platform::ModemInputs{up, true};
        });
        // Under the handshake, each case sends the whole name or nothing.
        EXPECT_EQ(link.Write(kCom, Chr(c.name), c.timeout), c.sent ? static_cast<int>(std::string(c.name).size()) : 0)
            << c.name;
        EXPECT_EQ(link.LinkError(), c.error) << c.name;
        EXPECT_GE(clock.clock().SleptMs(), c.minSleptMs) << c.name;
        EXPECT_LE(clock.clock().SleptMs(), c.maxSleptMs) << c.name;
        // Only names that were sent are added, and the final "." confirms that the timed-out write
        // never reached the device.
        if (c.sent) expected += c.name;
    }
    // Only what CTS let through reached the device.
    tap.SetInputs(dl::platform::ModemInputs{true, true});
    EXPECT_EQ(link.Write(kCom, Chr("."), 1), 1);
    expected += ".";
    ASSERT_TRUE(peer.WaitReceived(expected.size()));
    EXPECT_EQ(peer.Received(), ToBytes(expected));
}

TEST(SerialLinkTexts, EveryLinkCodeHasItsText) {
    struct Case {
        int code;
        const char* text;
    };
    // Codes 0 to -10 each have their own text, while -11 and 5 share a single text. The literals
    // are split wherever the next character would extend a \x escape.
    const Case table[] = {
        {0,
         "Bez b\xB3\xEA"
         "du"},
        {-1,
         "B\xB3\xB9"
         "d obs\xB3ugi portu szeregowego: niew\xB3"
         "a\x9C"
         "ciwy parametr"},
        {-2, "Port szeregowy o danym numerze nie istnieje"},
        {-3, "Port szeregowy nie zosta\xB3 aktywowany"},
        {-4, "Port szeregowy o danym numerze jest ju\xBF w u\xBFyciu"},
        {-5,
         "B\xB3\xB9"
         "d obs\xB3ugi portu szeregowego: czas oczekiwania up\xB3yn\xB9\xB3"},
        {-6,
         "B\xB3\xB9"
         "d obs\xB3ugi portu szeregowego: utrata po\xB3\xB9"
         "czenia"},
        {-7, "Transmisja przerwana przez u\xBFytkownika"},
        {-8,
         "B\xB3\xB9"
         "d obs\xB3ugi portu szeregowego: przepe\xB3nienie bufora wej\x9C"
         "ciowego"},
        {-9,
         "B\xB3\xB9"
         "d obs\xB3ugi portu szeregowego: transmisja zosta\xB3"
         "a przerwana"},
        {-10,
         "B\xB3\xB9"
         "d obs\xB3ugi portu szeregowego: brak zasob\xF3w"},
        {-11,
         "Nieokre\x9Clony b\xB3\xB9"
         "d #"},
        {5,
         "Nieokre\x9Clony b\xB3\xB9"
         "d #"},
    };
    for (const Case& c : table) EXPECT_EQ(COstrel::GetErrorText(c.code), c.text) << c.code;
}

}  // namespace
