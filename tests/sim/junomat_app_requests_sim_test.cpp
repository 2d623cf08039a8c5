// The simulated multi-application terminal's reading of the bill-payment, loyalty, coupon and
// gift-card requests: what it refuses (the library's good requests pass in its own tests), and that a
// refused request gets NAK on the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "sim/junomat-terminal/junomat_app_requests.h"
#include "sim/junomat-terminal/junomat_terminal_simulator.h"
#include "tests/support/raw_line.h"

namespace {

using namespace sim;
using namespace std::chrono_literals;

// Parses a hex string into the field list the fault check takes; a failed parse fails the test
// with the parser's reason but still returns the vector, so the row goes on to its own check.
std::vector<JunomatField> Fields(const std::string& hex) {
    std::vector<JunomatField> fields;
    std::string why;
    EXPECT_TRUE(JunomatParseFields(hex, fields, why)) << hex << ": " << why;
    return fields;
}

// Each row gives an app and op number, a text and hex fields; note is the exact string
// AppRequestFault must return, empty for a good request, so any change to a refusal message must
// be made here too.
TEST(JunomatAppRequests, RefusesFieldsOutOfTheirPlace) {
    struct Case {
        int app, op;
        std::string text, hex;
        const char* note;  // "" for a good request
    };
    // The same op reads differently per app: with op 3 and text "02", app 8 passes while app 5
    // gets "bad confirmation text"; with op 1, text "01" passes for app 5 but "0A" is refused for
    // app 8.
    const std::vector<Case> cases = {
        // Bill payments.
        {5, 1, "01", "DF050112", ""},
        {5, 1, "1", "", "bad batch mode"},
        {8, 1, "0A", "", "bad batch mode"},
        {5, 2, "", "DF200131DF210146DF220101", ""},
        {5, 2, "", "DF210146DF200131DF220101", "fields out of order"},
        {5, 2, "", "DF200131DF210146DF220100", "bad DF22"},
        {5, 2, "", "DF200131DF220101", "bad DF21"},
        {5, 2, "", "DF220101DF280131", "bad bar code bill"},
        {5, 2, "x", "DF280131", "bill with a text"},
        {8, 2, "", "DF370137", ""},
        {8, 2, "", "", "empty bill"},
        {8, 2, "", "DF220101DF280131", "fields out of order"},
        {8, 2, "", "DF20010A", "unexpected field"},
        {8, 3, "02", "", ""},
        {8, 3, "", "", "bad confirmation text"},
        {5, 3, "02", "", "bad confirmation text"},
        {5, 4, "", "DF050101", "cancellation with content"},
        // Loyalty.
        {7, 1, "", "DF010104DF020121DF0E020250", ""},
        {7, 1, "", "DF010104DF02021250DF0E020250", "bad DF02"},
        {7, 1, "", "DF010101DF0E0101", "bad DF02"},
        {7, 1, "", "DF010102DF020101", "no points"},
        {7, 1, "", "DF010104DF020121DF0E0100", "bad DF0E"},
        {7, 1, "", "DF010103DF0E0101DF0F0141", "prize by name and for points"},
        {7, 1, "", "DF010101DF020101DF100101", "prize fields outside a prize"},
        {7, 1, "", "DF010105DF050101", ""},
        {7, 1, "", "DF010105DF0E0101", "card read with more than DF05"},
        {7, 1, "", "DF010106", "bad DF01"},
        // Coupons.
        {9, 1, "", "DF010101", ""},
        {9, 1, "", "DF010101DF020101DF460101", "two amounts"},
        {9, 1, "", "DF010102DF030101DF280142DF420101", "print without an amount"},
        {9, 1, "", "DF010102DF020101DF030101DF430420261215DF280142DF420101", "half a validity"},
        {9, 1, "", "DF010102DF020101DF030101DF430400001215DF440420261215DF280142DF420101", "bad validity"},
        {9, 1, "", "DF010103", "no bar code"},
        {9, 1, "", "DF010102DF020101DF280142", "print without STAN or pattern"},
        {9, 1, "", "DF010101DF420101DF050101", "fields out of order"},
        // Gift cards.
        {10, 1, "", "DF010105DF0B020007DF280131", ""},
        {10, 1, "", "DF010101DF0B020003DF020101", "DF0B 01 outside a card status"},
        {10, 1, "", "DF010101DF0B020004", "bad DF0B"},
        {10, 1, "", "DF010101DF020101", "bad DF0B"},
        {10, 1, "", "DF010102DF0B020002DF020121DF030100DF070720261215102030", "bad DF03"},
        {10, 1, "", "DF010102DF0B020002DF020121DF030101", "bad DF07"},
        {10, 1, "", "DF010105DF0B020002DF020101", "an amount where none goes"},
        {10, 71, "", "DF5A0100DF5B0401020304DF5D0102", ""},
        {10, 71, "", "DF5A0100DF5B0401020304DF5D0102DF020101", "DF02 only for dialog type 1"},
        {10, 71, "", "DF5A0101DF5B0401020304DF5D0102", "DF02 only for dialog type 1"},
        {10, 71, "", "DF5A0100DF5B03010203DF5D0102", "bad DF5B"},
    };
    // The failure message names the row by app/op, text and hex, since many rows share one note.
    for (const Case& c : cases)
        EXPECT_EQ(AppRequestFault(c.app, c.op, c.text, Fields(c.hex)), c.note)
            << c.app << "/" << c.op << " " << c.text << " " << c.hex;
}

// Sends one refused request as a hand-built frame on the pseudo-terminal, then checks both the
// single answer byte and the reason the terminal recorded.
TEST(JunomatAppRequests, ARefusedRequestGetsNakOnTheLine) {
    JunomatTerminalSimulator terminal{12345678};
    std::string error;
    ASSERT_TRUE(terminal.StartPty(error)) << error;
    // The line is opened only after StartPty has succeeded.
    const int fd = OpenRawLine(terminal.PtyPath());
    ASSERT_GE(fd, 0);
    const std::string body =
        "UP01001\x1C\x1C"
        "DF010101DF020101";  // a gift-card sale without DF0B
    // The frame is STX 0x02, the body and ETX 0x03, then an LRC that XORs every byte after STX up
    // to and including ETX, since the loop starts at index 1 and runs before the LRC is appended.
    Bytes frame{0x02};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0x03);
    std::uint8_t lrc = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) lrc ^= frame[i];
    frame.push_back(lrc);
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    std::uint8_t answer = 0;
    // Polls at most 500 times for 10 ms each, about 5 s, and stops at the first byte read; if none
    // comes, answer stays 0 and the check below fails.
    for (int round = 0; round < 500; ++round) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0 && ::read(fd, &answer, 1) == 1) break;
    }
    // 0x15 is the NAK byte.
    EXPECT_EQ(answer, 0x15);
    // Waits up to 5 s for the frame to be recorded before its note is read.
    ASSERT_TRUE(terminal.WaitFor(JunomatUnitKind::kFrame, true, 1, 5s));
    // These are the same fields as the table row for app 10 op 1 that expects "bad DF0B", so the
    // line and the direct call give the same reason.
    EXPECT_EQ(terminal.Frames().back().note, "bad DF0B");
    ::close(fd);
    terminal.Stop();
}

}  // namespace
