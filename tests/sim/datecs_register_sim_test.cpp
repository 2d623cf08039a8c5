// The simulated Datecs register, fed raw bytes: what it refuses of a host and the faults it injects.
// What it accepts of a real host is shown by libvarnox's tests against it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/datecs-register/datecs_register_simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::DatecsFault;

// The simulator records these three messages as Poll, Ack and Pair events respectively, as the
// event counts at the end of OnePollAfterNewLinesGetsOneTwoLineFrame show.
const Bytes kPoll = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x11, 0x30, 0x31};
const Bytes kAck = {0x06};
const Bytes kPair = {0x13, 0x13};

// Copies the characters as they are, with no terminator added; key lines carry their own newline.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// CRC-16, polynomial 0x8001, initial 0, most significant bit first (written here once more, so that a
// slip in the simulator's own cannot pass unseen).
unsigned Crc(const Bytes& data) {
    // Works bit by bit: each byte is xored into the top of the register, then each of eight shifts
    // xors in the polynomial when the top bit was set before the shift, and the result is masked
    // back to 16 bits.
    unsigned crc = 0;
    for (const std::uint8_t b : data) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; ++i) crc = ((crc << 1) ^ ((crc & 0x8000) ? 0x8001 : 0)) & 0xFFFF;
    }
    return crc;
}

// An answer frame: lead byte, text, CR, CRC (of text and CR unless overCr is false; xor flips bits).
Bytes Frame(std::uint8_t lead, const std::string& text, bool overCr = true, unsigned flip = 0) {
    // The CR is always sent; overCr only decides whether the CRC covers it.
    Bytes covered = Text(text);
    if (overCr) covered.push_back(0x0D);
    const unsigned crc = Crc(covered) ^ flip;
    Bytes out = {lead};
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x0D);
    // The CRC is sent high byte first; a flip of 0x0101 flips the lowest bit of each of the two
    // bytes.
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return out;
}

// a is taken by value and returned with b appended, so the caller's frames are left unchanged.
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pins the test's own CRC helper to a fixed value, so a slip in Crc shows up here rather than as
// mismatched frames further down.
TEST(DatecsRegisterSim, OwnCrcMatchesTheKnownValue) { EXPECT_EQ(Crc(Text("abc")), 0xBC3Cu); }

TEST(DatecsRegisterSim, RefusesWhatTheRegisterWouldNotTake) {
    struct Case {
        const char* what;
        std::vector<Bytes> feeds;
        std::vector<std::string> refusals;
    };
    // Each case expects exactly these refusals in this order, and an empty list means the exchange
    // is accepted. Half a pair is refused, and its second byte is then refused on its own as a
    // stray byte. A broken poll yields two broken-poll refusals and a stray byte.
    const std::vector<Case> cases = {
        {"an honest exchange", {Text("K94\nK26\nK14\nBread\nK93\n"), kPoll, kAck, kPair, kPoll}, {}},
        {"a stray acknowledgement", {kAck}, {"stray acknowledgement"}},
        {"an acknowledgement too many", {Text("K94\n"), kPoll, kAck, kAck}, {"stray acknowledgement"}},
        {"a poll before the acknowledgement", {Text("K94\n"), kPoll, kPoll}, {"missing acknowledgement"}},
        {"keys before the acknowledgement", {Text("K94\n"), kPoll, Text("K93\n")}, {"missing acknowledgement"}},
        {"a pair before the acknowledgement", {Text("K94\n"), kPoll, kPair}, {"missing acknowledgement"}},
        {"a pair with nothing pending", {kPair}, {"pair with nothing pending"}},
        {"a second pair for the same lines", {Text("K94\n"), kPair, kPair}, {"pair with nothing pending"}},
        {"a pair after a two-line answer", {Text("K94\n"), kPair, kPoll, kAck, kPair}, {"pair with nothing pending"}},
        {"half a pair", {Bytes{0x13, 0x07}}, {"half a pair", "stray byte 07"}},
        {"a broken poll", {Bytes{0xFF, 0xFF, 0x11}}, {"broken poll", "broken poll", "stray byte 11"}},
        {"a control byte", {Bytes{0x00}}, {"stray byte 00"}},
        {"an unknown key", {Text("K99\n")}, {"unknown key K99"}},
        {"a function key without its entry", {Text("K14\n")}, {"K14 without an entry"}},
        {"an amount discount without its entry", {Text("KKKK\n")}, {"KKKK without an entry"}},
        {"digits before a key that takes none", {Text("K26\nK86\n")}, {"digits 1 not taken before K86"}},
        {"digits before a name", {Text("K26\nBread\n")}, {"digits 1 not taken before a name"}},
        {"K93 outside a sequence", {Text("K93\n")}, {"K93 outside a sequence"}},
        {"a line without its end", {Bytes(600, 'a')}, {"line without end"}},
    };
    // A fresh simulator per case keeps refusals from one case out of the next, and c.what names
    // the failing case in the message.
    for (const Case& c : cases) {
        sim::DatecsRegisterSimulator reg;
        for (const Bytes& in : c.feeds) reg.Feed(in);
        EXPECT_EQ(reg.Refusals(), c.refusals) << c.what;
    }
}

TEST(DatecsRegisterSim, OnePollAfterNewLinesGetsOneTwoLineFrame) {
    sim::DatecsRegisterSimulator reg;
    // A poll before any key line gets no answer at all.
    EXPECT_EQ(reg.Feed(kPoll), Bytes{});  // nothing keyed yet
    // A poll split anywhere still counts once it is whole.
    EXPECT_EQ(reg.Feed(Text("K94\nK94\nK86\nK93\nK26\nK49\nK39\nK3\nK93\n")), Bytes{});
    // The first four bytes of a poll produce nothing; the answer comes with the byte that
    // completes it.
    EXPECT_EQ(reg.Feed(Bytes(kPoll.begin(), kPoll.begin() + 4)), Bytes{});
    EXPECT_EQ(reg.Feed(Bytes(kPoll.begin() + 4, kPoll.end())), Frame('P', "OK;1"));
    EXPECT_EQ(reg.Feed(kAck), Bytes{});
    // A pair after an acknowledged answer is accepted without any reply.
    EXPECT_EQ(reg.Feed(kPair), Bytes{});
    // A poll with no new lines since the last answer stays silent, while a single new key line is
    // enough for the next poll to be answered.
    EXPECT_EQ(reg.Feed(kPoll), Bytes{});  // no new lines since
    EXPECT_EQ(reg.Feed(Text("K13\n")), Bytes{});
    EXPECT_EQ(reg.Feed(kPoll), Frame('P', "OK;2"));
    EXPECT_EQ(reg.Feed(kAck), Bytes{});
    EXPECT_EQ(reg.Refusals(), std::vector<std::string>{});
    // Two answers in all: one for each poll that found new lines.
    EXPECT_EQ(reg.AnswersSent(), 2u);
    // A nested group stays in its place in the outer one; keys outside any group are entries only.
    EXPECT_EQ(reg.Sequences(), (std::vector<std::vector<std::string>>{{"subtotal", "discount 1.5"}}));
    EXPECT_EQ(reg.Entries(), (std::vector<std::string>{"subtotal", "discount 1.5", "second payment"}));
    // Four polls are counted, including the one fed in two pieces and the two that got no answer.
    EXPECT_EQ(reg.EventsOf(sim::RegisterEvent::Poll).size(), 4u);
    EXPECT_EQ(reg.EventsOf(sim::RegisterEvent::Ack).size(), 2u);
    EXPECT_EQ(reg.EventsOf(sim::RegisterEvent::Pair).size(), 1u);
}

TEST(DatecsRegisterSim, FaultsItInjects) {
    struct Step {
        Bytes in;
        Bytes out;
    };
    struct Case {
        const char* fault;
        std::vector<Step> steps;
    };
    const Bytes lines = Text("K94\n");
    const Bytes ok1 = Frame('P', "OK;1");
    // In the pieces case, each poll after the key line gets exactly one more byte of the OK;1
    // frame, and the acknowledgement follows the last byte.
    std::vector<Step> pieces = {{lines, {}}};
    for (const std::uint8_t b : ok1) pieces.push_back({kPoll, {b}});
    pieces.push_back({kAck, {}});
    // Each step feeds one input and expects exactly the listed output. Bad CRC, CRC without CR,
    // over-long text and CR lead each spoil one answer, and the next poll then gets the correct
    // OK;1 frame. Silence answers no poll, and answers:1 answers once and then stays silent after
    // new keys. Chatter answers polls with 100 bytes of z even before any key line, and joined
    // sends a WAIT frame and the answer in one write.
    const std::vector<Case> cases = {
        {"silence", {{lines, {}}, {kPoll, {}}, {kPoll, {}}}},
        {"answers:1", {{lines, {}}, {kPoll, ok1}, {kAck, {}}, {Text("K93\n"), {}}, {kPoll, {}}}},
        {"one-line",
         {{lines, {}}, {kPair, {}}, {kPoll, Frame('P', "WAIT")}, {kAck, {}}, {kPair, {}}, {kPoll, ok1}, {kAck, {}}}},
        {"bad-crc", {{lines, {}}, {kPoll, Frame('P', "OK;1", true, 0x0101)}, {kPoll, ok1}, {kAck, {}}}},
        {"crc-without-cr", {{lines, {}}, {kPoll, Frame('P', "OK;1", false)}, {kPoll, ok1}, {kAck, {}}}},
        {"long-text", {{lines, {}}, {kPoll, Frame('P', std::string(256, 'L'))}, {kPoll, ok1}, {kAck, {}}}},
        {"cr-lead", {{lines, {}}, {kPoll, Frame(0x0D, "OK;1")}, {kPoll, ok1}, {kAck, {}}}},
        {"pieces", pieces},
        {"joined", {{lines, {}}, {kPoll, Join(Frame('P', "WAIT"), ok1)}, {kAck, {}}, {kAck, {}}}},
        {"garbage", {{lines, {}}, {kPoll, Join({0x55, 0x55, 0x0D, 0x12, 0x34}, ok1)}, {kAck, {}}}},
        {"chatter", {{kPoll, Bytes(100, 'z')}, {lines, {}}, {kPoll, Bytes(100, 'z')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        DatecsFault fault = DatecsFault::None;
        int n = 0;
        // The case name is itself the fault spec, parsed into a fault and its count n.
        ASSERT_TRUE(sim::ParseDatecsFault(c.fault, fault, n));
        sim::DatecsRegisterSimulator reg;
        reg.SetFault(fault, n);
        // The step index goes into the message so that a failing step can be found.
        for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(reg.Feed(c.steps[i].in), c.steps[i].out) << i;
        // The faults break the line, not the register: every key is taken, and the host above was honest.
        EXPECT_EQ(reg.Keys().front(), "K94");
        EXPECT_EQ(reg.Refusals(), std::vector<std::string>{});
    }
}

TEST(DatecsRegisterSim, FaultsLeftToTheLine) {
    DatecsFault fault = DatecsFault::None;
    int n = 0;
    {
        // Without a count, late delays replies by 6000 milliseconds; late:250 sets 250.
        ASSERT_TRUE(sim::ParseDatecsFault("late", fault, n));
        sim::DatecsRegisterSimulator reg;
        reg.SetFault(fault, n);
        EXPECT_EQ(reg.Line().ReplyDelay(), std::chrono::milliseconds(6000));
        ASSERT_TRUE(sim::ParseDatecsFault("late:250", fault, n));
        // A second SetFault on the same simulator replaces the earlier delay.
        reg.SetFault(fault, n);
        EXPECT_EQ(reg.Line().ReplyDelay(), std::chrono::milliseconds(250));
        reg.Feed(Text("K94\n"));
        EXPECT_EQ(reg.Feed(kPoll), Frame('P', "OK;1"));  // the line server holds it back, not the register
    }
    {
        ASSERT_TRUE(sim::ParseDatecsFault("hang-up:1", fault, n));
        sim::DatecsRegisterSimulator reg;
        reg.SetFault(fault, n);
        reg.Feed(Text("K94\n"));
        // The answer itself is delivered in full, and no hang-up is pending yet.
        EXPECT_EQ(reg.Feed(kPoll), Frame('P', "OK;1"));
        EXPECT_FALSE(reg.Line().TakeHangUp());
        reg.Feed(kAck);  // the next message after the last answer finds the line gone
        EXPECT_TRUE(reg.Line().TakeHangUp());
    }
    // These specs are rejected: answers without its count, late: with an empty or non-numeric
    // count, a seven-digit count, an unknown name and the empty string.
    for (const char* bad : {"answers", "late:", "late:x", "hang-up:1234567", "noise", ""})
        EXPECT_FALSE(sim::ParseDatecsFault(bad, fault, n)) << bad;
}

}  // namespace
