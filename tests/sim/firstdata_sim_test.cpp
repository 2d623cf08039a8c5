// The simulated First Data terminal, driven directly: what the driver tests cannot show, the POS
// frames it refuses (and keeps as breaches) and the faults it injects into its own answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/firstdata/firstdata_simulator.h"

namespace {

using sim::Bytes;
using sim::FirstDataFault;
using sim::FirstDataLine;
using sim::FirstDataSimulator;

// Control bytes of the serial line: STX opens a frame, ETX closes its body, ACK and NAK answer a
// frame, and DLE followed by EOT ends an exchange.
constexpr std::uint8_t kStx = 0x02, kEtx = 0x03, kAck = 0x06, kNak = 0x15, kDle = 0x10, kEot = 0x04;

// Builds a serial frame as STX, the body, ETX and an LRC. The LRC is the XOR of every body byte
// and ETX, with STX left out. For the body "|" (0x7C) it is 0x03 ^ 0x7C = 0x7F. With wrongLrc the
// LRC is XORed with 0x55, so it always differs from the right one.
Bytes Serial(const std::string& body, bool wrongLrc = false) {
    Bytes out{kStx};
    std::uint8_t lrc = kEtx;
    for (char c : body) {
        out.push_back(static_cast<std::uint8_t>(c));
        lrc ^= static_cast<std::uint8_t>(c);
    }
    out.push_back(kEtx);
    out.push_back(wrongLrc ? static_cast<std::uint8_t>(lrc ^ 0x55) : lrc);
    return out;
}

// Builds a TCP message: two length bytes, high byte first, then the body. The length is given on
// its own so that it can differ from the body's size. The one-argument form below passes the
// body's true size.
Bytes Tcp(const std::string& body, std::size_t length) {
    Bytes out{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes Tcp(const std::string& body) { return Tcp(body, body.size()); }

// The body of a serial frame, or of a TCP message (behind its two length bytes).
std::string SerialBody(const Bytes& frame) {
    // Gives an empty string unless the frame starts with STX and holds at least STX, ETX and LRC.
    // Otherwise it drops the first byte and the last two (ETX and LRC), so a two-byte TCP length
    // prefix never passes this check.
    if (frame.size() < 3 || frame.front() != kStx) return {};
    return std::string(frame.begin() + 1, frame.end() - 2);
}

// Each case gets a fresh terminal, so exactly one breach is expected and no report or transaction.
// A sound frame with refused content is still ACKed. A wrong LRC is NAKed. Bytes that never form a
// frame get no answer.
TEST(FirstDataSimulator, RefusesWhatThePosMustNotSend) {
    struct Case {
        const char* name;
        FirstDataLine line;
        Bytes in;
        Bytes answer;         // what the terminal sends back at once
        const char* breach;   // a part of the breach it keeps
    };
    // A twelve-digit amount field for the transaction-type case.
    const std::string twelve = "000000000500";
    const Case cases[] = {
        {"wrong LRC", FirstDataLine::kDirectSerial, Serial("|2881111|", true), {kNak}, "LRC"},
        {"body not enclosed", FirstDataLine::kDirectSerial, Serial("|2881111"), {}, "not enclosed"},
        {"unknown code", FirstDataLine::kDirectSerial, Serial("|2899999|"), {kAck}, "unknown code 2899999"},
        {"report with fields", FirstDataLine::kDirectSerial, Serial("|2881111|1|"), {kAck}, "report request"},
        {"identification short", FirstDataLine::kDirectSerial, Serial("|2841111|0|"), {kAck}, "identification with"},
        {"transaction type 05", FirstDataLine::kDirectSerial,
         Serial("|2811011|05|" + twelve + "|" + std::string(8, '|')), {kAck}, "transaction type 05"},
        {"answer to no question", FirstDataLine::kDirectSerial, Serial("|2821000|01|001|1|"), {kAck}, "no question"},
        {"stray byte", FirstDataLine::kDirectSerial, {'x'}, {}, "stray byte"},
        {"DLE without EOT", FirstDataLine::kDirectSerial, {kDle, 'x'}, {}, "DLE followed by"},
        {"ACK for nothing", FirstDataLine::kDirectSerial, {kAck}, {}, "an ACK for nothing"},
        {"TCP length 2", FirstDataLine::kDirectTcp, Tcp("|2", 2), {}, "a TCP length of 2"},
        {"TCP body not enclosed", FirstDataLine::kDirectTcp, Tcp("2881111|"), {}, "not enclosed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstDataSimulator terminal;
        const Bytes out = terminal.Feed(c.in, c.line);
        EXPECT_EQ(out, c.answer);
        const auto breaches = terminal.Violations();
        // ASSERT rather than EXPECT, so that breaches[0] below is never read from an empty list.
        ASSERT_EQ(breaches.size(), 1u);
        EXPECT_NE(breaches[0].find(c.breach), std::string::npos) << breaches[0];
        EXPECT_EQ(terminal.Reports(), 0);
        EXPECT_TRUE(terminal.Transactions().empty());
    }
}

// A report request is answered with ACK and, in the same output, the reply frame. The exchange
// only counts as settled once the POS sends ACK and then DLE EOT.
TEST(FirstDataSimulator, AnswersTheReportAndWantsItsAckAndDleEot) {
    FirstDataSimulator terminal;
    terminal.SetReportReply("|2880100|");
    Bytes out = terminal.Feed(Serial("|2881111|"));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), kAck);
    // Drops the leading ACK so that only the reply frame is unpacked.
    EXPECT_EQ(SerialBody(Bytes(out.begin() + 1, out.end())), "|2880100|");
    EXPECT_FALSE(terminal.Settled());
    // The closing ACK, DLE, EOT draws no answer of its own.
    EXPECT_TRUE(terminal.Feed({kAck, kDle, kEot}).empty());
    EXPECT_TRUE(terminal.Settled());
    EXPECT_EQ(terminal.Reports(), 1);
    EXPECT_TRUE(terminal.Violations().empty());
    // Over TCP nothing is acknowledged: the reply behind its length.
    out = terminal.Feed(Tcp("|2881111|"), FirstDataLine::kDirectTcp);
    // The same reply now carries a length prefix instead of ACK and serial framing.
    EXPECT_EQ(out, Tcp("|2880100|"));
    EXPECT_TRUE(terminal.Violations().empty());
}

// Each fault is set on a fresh terminal and spoils the reply to one report request. After
// ClearFaults, the same request must get the healthy reply again.
TEST(FirstDataSimulator, FaultsSpoilTheNextFramesAsTold) {
    struct Case {
        const char* name;
        FirstDataFault fault;
        FirstDataLine line;
        Bytes expected;
    };
    const Bytes reply = Serial("|2880100|");
    Bytes wrongLrc = reply;
    wrongLrc.back() ^= 0xFF;
    Bytes noStx(reply.begin() + 1, reply.end());
    const Case cases[] = {
        {"NAK", FirstDataFault::kNak, FirstDataLine::kDirectSerial, {kNak}},
        {"DLE EOT", FirstDataFault::kRefuse, FirstDataLine::kDirectSerial, {kDle, kEot}},
        {"wrong LRC", FirstDataFault::kWrongLrc, FirstDataLine::kDirectSerial, {}},
        {"no STX", FirstDataFault::kNoStx, FirstDataLine::kDirectSerial, {}},
        {"six-character code", FirstDataFault::kSixCharCode, FirstDataLine::kDirectTcp, Tcp("|288010|")},
        {"not enclosed", FirstDataFault::kNotEnclosed, FirstDataLine::kDirectTcp, {}},
        {"short length", FirstDataFault::kShortLength, FirstDataLine::kDirectTcp, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstDataSimulator terminal;
        terminal.SetReportReply("|2880100|");
        terminal.Fault(c.fault);
        const bool tcp = c.line == FirstDataLine::kDirectTcp;
        Bytes out = terminal.Feed(tcp ? Tcp("|2881111|") : Serial("|2881111|"), c.line);
        // The ACK comes first. Between it and the last byte, the reply must equal the healthy
        // frame without its LRC, and the LRC alone must differ.
        if (c.fault == FirstDataFault::kWrongLrc) {
            ASSERT_GT(out.size(), 1u);
            EXPECT_EQ(Bytes(out.begin() + 1, out.end() - 1), Bytes(reply.begin(), reply.end() - 1));
            EXPECT_NE(out.back(), reply.back());
        } else if (c.fault == FirstDataFault::kNoStx) {
            // After the ACK, the first byte is the healthy reply's first body byte (reply[1]), and
            // no STX appears anywhere.
            EXPECT_EQ(Bytes(out.begin() + 1, out.end()).front(), reply[1]);
            EXPECT_EQ(std::count(out.begin(), out.end(), kStx), 0);
        } else if (c.fault == FirstDataFault::kNotEnclosed) {
            // Over TCP the body must not end with the closing '|'.
            ASSERT_GT(out.size(), 2u);
            EXPECT_NE(out.back(), '|');
        } else if (c.fault == FirstDataFault::kShortLength) {
            // The length prefix reads 0, 2 whatever the body's real size.
            ASSERT_GT(out.size(), 2u);
            EXPECT_EQ(out[0], 0);
            EXPECT_EQ(out[1], 2);
        } else {
            EXPECT_EQ(out, c.expected);
        }
        // Once only: the next request goes its normal way.
        terminal.ClearFaults();
        // A serial exchange must be closed with ACK, DLE, EOT before the next request. Over TCP
        // nothing needs closing.
        if (!tcp) terminal.Feed({kAck, kDle, kEot});
        out = terminal.Feed(tcp ? Tcp("|2881111|") : Serial("|2881111|"), c.line);
        // The healthy answer is ACK plus the whole serial frame, or the length-prefixed reply over
        // TCP.
        EXPECT_EQ(out, tcp ? Tcp("|2880100|") : [&] {
            Bytes b{kAck};
            b.insert(b.end(), reply.begin(), reply.end());
            return b;
        }());
    }
}

}  // namespace
