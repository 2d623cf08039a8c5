// The simulated multi-application terminal: what it refuses of a host and the faults it injects, over
// its pseudo-terminal with raw bytes (the library's own behaviour is tested against it elsewhere).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "sim/junomat-terminal/junomat_terminal_simulator.h"
#include "tests/support/raw_line.h"

namespace {

using namespace sim;
using namespace std::chrono_literals;

// Builds a frame as STX, body, ETX, then an LRC that XORs every byte after STX up to and including
// ETX. For body "A" (0x41), the LRC is 0x41 ^ 0x03 = 0x42.
Bytes Framed(const std::string& body) {
    Bytes f{0x02};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(0x03);
    std::uint8_t lrc = 0;
    // Starts at index 1 so that STX stays out of the LRC.
    for (std::size_t i = 1; i < f.size(); ++i) lrc ^= f[i];
    f.push_back(lrc);
    return f;
}

// Starts the simulator on its pseudo-terminal and opens a raw line to it, so each test writes and
// reads the protocol bytes itself with no library in between.
class RawHost : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_terminal.StartPty(error)) << error;
        m_fd = OpenRawLine(m_terminal.PtyPath());
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override {
        if (m_fd >= 0) ::close(m_fd);
        m_terminal.Stop();
    }
    // A short write fails the test, so every frame reaches the terminal whole in one call.
    void Write(const Bytes& b) { ASSERT_EQ(::write(m_fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // What the terminal wrote, until count bytes came (a guard of 5 s against a hang).
    Bytes Read(std::size_t count) {
        Bytes got;
        // 500 polls of 10 ms bound the wait to about 5 s. A single read can take up to 4096 bytes,
        // so the result may be shorter than count on a timeout or longer when more was pending.
        for (int round = 0; round < 500 && got.size() < count; ++round) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    // Scans from newest to oldest and returns a default-constructed unit when the host has sent
    // nothing.
    JunomatUnit LastFromHost() {
        const auto units = m_terminal.Frames();
        for (auto it = units.rbegin(); it != units.rend(); ++it)
            if (it->fromHost) return *it;
        return {};
    }

    // The constructor value reappears as the DF08 field "DF080412345678" in the operation 99
    // answers expected below.
    JunomatTerminalSimulator m_terminal{12345678};
    int m_fd = -1;
};

TEST_F(RawHost, RefusesWhatAHostMustNotSend) {
    const struct {
        Bytes frame;
        const char* note;
    } cases[] = {
        {Framed("UP00150\x1C\x1C" "df0801ab"), "not upper-case hexadecimal"},
        {Framed("UP10150\x1C\x1C"), "wrong header"},
        {Framed("UP00350\x1C\x1C"), "unknown application"},
        {Framed("UP0015X\x1C\x1C"), "operation not two digits"},
        {Framed("UP00150\x1C" "00"), "no second FS"},
        {Framed("UP00150\x1C\x0A\x1C"), "control byte in the text"},
        {Framed("UP00150\x1C\x1C" "DF0802AB"), "item value cut short"},
        {[] { Bytes f = Framed("UP00150\x1C\x1C"); f.back() ^= 1; return f; }(), "wrong LRC"},
        {Bytes{0x02, 'U', 'P', 0x06}, "control byte inside the frame"},
        // The payment application's requests.
        {Framed("UP00101\x1C\x1C" "DF020112DF010101"), "payment fields out of order"},
        {Framed("UP00101\x1C\x1C" "DF010101DF0E0101"), "unexpected payment field"},
        {Framed("UP00101\x1C\x1C" "DF010107DF020101"), "bad DF01"},
        {Framed("UP00101\x1C\x1C" "DF010101"), "bad DF02"},
        {Framed("UP00101\x1C\x1C" "DF010101DF02021A00"), "bad DF02"},
        {Framed("UP00101\x1C\x1C" "DF010108DF020101"), "bad DF0C"},
        {Framed("UP00101\x1C\x1C" "DF010101DF020101DF0C0101"), "bad DF0C"},
        {Framed("UP00101\x1C\x1C" "DF010101DF020101DF0B020008"), "bad DF0B"},
        {Framed("UP00101\x1C\x1C" "DF010102DF020101"), "bad DF03"},
        {Framed("UP00101\x1C\x1C" "DF010101DF020101DF040141"), "bad DF04"},
        {Framed("UP00101\x1C" "x" "\x1C" "DF010101DF020101"), "payment request with a text"},
        {Framed("UP00171\x1C\x1C" "DF5B0101DF5D0102"), "bad currency answer"},
        {Framed("UP00180\x1C\x1C" "DF010101"), "receipt copy with content"},
    };
    // Each bad frame must get NAK (0x15) as the first byte back, and some recorded unit must carry
    // that case's note.
    for (const auto& c : cases) {
        Write(c.frame);
        const Bytes answer = Read(1);
        ASSERT_FALSE(answer.empty()) << c.note;
        EXPECT_EQ(answer[0], 0x15) << c.note;
        // Waits until the refused frame is recorded before the notes are scanned, because the NAK
        // can arrive before the record is written.
        ASSERT_TRUE(m_terminal.WaitFor(JunomatUnitKind::kFrame, true, 1, 5s));
        const auto units = m_terminal.Frames();
        bool noted = false;
        for (const auto& u : units) noted = noted || u.note == c.note;
        EXPECT_TRUE(noted) << c.note;
        // Clears the record so that a note left over from one case cannot satisfy the next case's
        // check.
        m_terminal.ClearFrames();
    }
    // Good payment requests pass.
    for (const char* good : {"UP00101\x1C\x1C" "DF010108DF0203215000DF0C03212000DF0B020007DF050112",
                             "UP00101\x1C\x1C" "DF010170", "UP00180\x1C\x1C", "UP01080\x1C\x1C",
                             "UP00171\x1C\x1C" "DF5B040A0B0C0DDF5D0102"}) {
        // A well-formed request gets only ACK (0x06) and no NAK.
        Write(Framed(good));
        EXPECT_EQ(Read(1), Bytes{0x06}) << good;
    }
    // Bytes before STX do not spoil the frame that follows. They are only counted, so the 5 bytes
    // of "noise" give StrayBytes() == 5.
    Write({'n', 'o', 'i', 's', 'e'});
    Write(Framed("UP00150\x1C\x1C"));
    EXPECT_EQ(Read(1), Bytes{0x06});
    EXPECT_EQ(m_terminal.StrayBytes(), 5u);
}

TEST_F(RawHost, AnswersOperation99WithItsIdExceptForApplications2And6) {
    // Application 07 answers with its DF08 field, while 02 and 06 answer with no fields. The
    // terminal's ACK comes first and its answer frame follows.
    for (const char* app : {"07", "02", "06"}) {
        Write(Framed(std::string("UP0") + app + "99\x1C\x1C"));
        const std::string fields = std::string(app) == "07" ? "DF080412345678" : "";
        const Bytes answer = Framed(std::string("UP0") + app + "99\x1C" "00\x1C" + fields);
        Bytes expected{0x06};
        expected.insert(expected.end(), answer.begin(), answer.end());
        EXPECT_EQ(Read(expected.size()), expected) << app;
        // The host acknowledges the answer, and WaitSent makes sure the send has finished before
        // the next application is asked.
        Write({0x06});
        ASSERT_TRUE(m_terminal.WaitSent(5s));
    }
}

TEST_F(RawHost, SendsWithThreeAttemptsThenEot) {
    const JunomatFrame frame{1, 30, "00", {}};
    const Bytes built = JunomatFramed(frame);
    m_terminal.Send(frame);
    // Each NAK brings the same frame again. After the third NAK the terminal gives up with EOT
    // (0x04) instead of a fourth attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(Read(built.size()), built) << attempt;
        Write({0x15});
    }
    EXPECT_EQ(Read(1), Bytes{0x04});
    EXPECT_TRUE(m_terminal.WaitSent(5s));
}

TEST_F(RawHost, FaultsOnTheFramesItSends) {
    const JunomatFrame frame{4, 30, "00", {{0xDF10, {0xAB}}}};
    const Bytes built = JunomatFramed(frame);
    const struct {
        JunomatFault fault;
        Bytes expected;
    } cases[] = {
        {JunomatFault::kWrongLrc, [&] { Bytes b = built; b.back() ^= 1; return b; }()},
        {JunomatFault::kLowerCaseHex, JunomatFramed(frame, true)},
        {JunomatFault::kApp03, JunomatFramed({3, 30, "00", {{0xDF10, {0xAB}}}})},
        {JunomatFault::kNoiseBeforeStx, [&] { Bytes b{'z', 0x00, 0x7F, 0xFF, 'q'}; b.insert(b.end(), built.begin(), built.end()); return b; }()},
        {JunomatFault::kLongDatagram, [&] { return JunomatFramed({4, 30, "00" + std::string(1500 - built.size(), ' '), frame.fields}); }()},
        {JunomatFault::kProtocolOne, Framed("UP10430\x1C" "00\x1C" "DF1001AB")},
    };
    // Each fault is set before one send. The host ACKs that frame and waits for the send to
    // finish, so one case's output cannot run into the next case's read.
    for (const auto& c : cases) {
        m_terminal.SetFault(c.fault);
        m_terminal.Send(frame);
        EXPECT_EQ(Read(c.expected.size()), c.expected) << static_cast<int>(c.fault);
        Write({0x06});
        ASSERT_TRUE(m_terminal.WaitSent(5s));
    }
    // NAK for the next request, then a late acknowledgement: the request is carried out only then.
    m_terminal.SetFault(JunomatFault::kNakNext);
    // With kNakNext the request is answered with NAK, and the recorded host frame is noted as
    // refused by the fault.
    Write(Framed("UP00150\x1C\x1C"));
    EXPECT_EQ(Read(1), Bytes{0x15});
    EXPECT_EQ(LastFromHost().note, "refused (fault)");
    m_terminal.SetFault(JunomatFault::kFrameAfterAck);
    // With kFrameAfterAck the expected bytes are the ACK followed directly by the operation 99
    // answer.
    Write(Framed("UP00199\x1C\x1C"));
    const Bytes answer = Framed("UP00199\x1C" "00\x1C" "DF080412345678");
    Bytes both{0x06};
    both.insert(both.end(), answer.begin(), answer.end());
    EXPECT_EQ(Read(both.size()), both);
    Write({0x06});
    EXPECT_TRUE(m_terminal.WaitSent(5s));
    // The frame sent last goes once more before the next request's ACK, and the request's answer only
    // after the host acknowledged that one.
    m_terminal.SetFault(JunomatFault::kAgainBeforeAck);
    // Counts the frames the terminal has sent so far, to show below that only the repeated frame
    // went out.
    const std::size_t sent = m_terminal.Count(JunomatUnitKind::kFrame, false);
    Write(Framed("UP00199\x1C\x1C"));
    Bytes againThenAck = answer;
    againThenAck.push_back(0x06);
    // The previous answer is sent again first, then the ACK for the new request comes.
    EXPECT_EQ(Read(againThenAck.size()), againThenAck);
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kFrame, false), sent + 1);  // the answer waits
    Write({0x06});
    // Only after the host ACKs the repeated frame does the new request's answer follow.
    EXPECT_EQ(Read(answer.size()), answer);
    Write({0x06});
    EXPECT_TRUE(m_terminal.WaitSent(5s));
    // A late acknowledgement comes no sooner than asked.
    m_terminal.SetFault(JunomatFault::kLateAck, 1, 30);
    const auto written = std::chrono::steady_clock::now();
    Write(Framed("UP00150\x1C\x1C"));
    EXPECT_EQ(Read(1), Bytes{0x06});
    // Measures from just before the write, so the ACK must take at least the 30 ms given to
    // SetFault.
    EXPECT_GE(std::chrono::steady_clock::now() - written, 30ms);
}

}  // namespace
