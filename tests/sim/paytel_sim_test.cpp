// The simulated PayTel and ITCARD terminals, driven directly: what the driver tests cannot show, the
// breaches of the protocol it refuses and the faults it injects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/paytel/paytel_simulator.h"

namespace {

using sim::Bytes;
using sim::PayTelFault;
using sim::PayTelSimulator;

// The framing's control bytes: STX opens a frame, ACK and NAK answer one, and ESC is put in front
// of a coded payload by Frame below.
constexpr std::uint8_t kStx = 0x02, kAck = 0x06, kNak = 0x15, kEsc = 0x1B;
// The POS's identification, four fields that follow the number and the message code in B1, and in
// the refused T2 case. Pairing tests send them unchanged so that the B1 matches.
const std::vector<std::string> kId = {"160", "KorvanaGS", "ERP Stelvo", "Stelvo Depot"};

// Joins the fields with PayTelPayload. When coded, it puts ESC in front of the PayTelEncode
// output, so a coded payload always starts with ESC. That is the byte CodedQueriesOnlyOncePaired
// looks for in the terminal's answer.
Bytes Frame(std::vector<std::string> fields, bool coded = false) {
    std::string payload = sim::PayTelPayload(fields);
    if (coded) payload = std::string(1, static_cast<char>(kEsc)) + sim::PayTelEncode(payload);
    return sim::PayTelFrameBytes(payload);
}
// An S1 of eleven fields with the given number. The kind is "S" for a sale, and RefusesBreaches
// passes "Z" to make the refund. Amounts are twelve zero-padded digits.
std::vector<std::string> Sale(const std::string& number, const std::string& kind = "S") {
    return {number,         "S1",           kind,  "Stelvo Depot", "/",           "000000001234",
            "000000001234", "000000000000", "PLN", "000000000000", "000000000000"};
}

// Checks fixed vectors. Encoding gives two hex digits per character, so the six characters give
// twelve digits. Decoding refuses a lower-case digit and an odd count. PayTelKeys yields a
// 16-digit and a 6-digit key.
TEST(PayTelSimulator, PublishedCodingAndKeys) {
    EXPECT_EQ(sim::PayTelEncode("PayTel"), "0A3B230E3F36");
    std::string plain;
    ASSERT_TRUE(sim::PayTelDecode("0A3B230E3F36", plain));
    EXPECT_EQ(plain, "PayTel");
    EXPECT_FALSE(sim::PayTelDecode("0a3B", plain));
    EXPECT_FALSE(sim::PayTelDecode("0A3", plain));
    std::string key1;
    std::string key2;
    sim::PayTelKeys("KLUCZ-TERMINALA", "123456", key1, key2);
    EXPECT_EQ(key1, "32F226E4ACF2885D");
    EXPECT_EQ(key2, "95B6AA");
    // Empty inputs still yield keys of full length, not empty strings.
    sim::PayTelKeys("", "", key1, key2);
    EXPECT_EQ(key1, "AF63BD4C8601B7DF");
    EXPECT_EQ(key2, "1C9DC5");
}

TEST(PayTelSimulator, RefusesBreaches) {
    struct Case {
        const char* name;
        bool itcard;
        std::vector<Bytes> frames;  // fed one after the other, each answered ACK by the POS after
        std::string breach;         // the start of the breach recorded
    };
    // The last byte of a frame is its LRC. Flipping one bit there leaves the rest of the frame
    // valid, so only the LRC check can fail.
    Bytes wrongLrc = Frame({"000001", "T1"});
    wrongLrc.back() ^= 1;
    // The PayTel terminal (false) wants S1 coded and takes no refund. The ITCARD (true) refuses
    // coded payloads and an S1 whose shop field differs. Pairing wants B1 with the POS's
    // identification before a B3 with the matching keys, and T2 only when asked for.
    const Case cases[] = {
        {"wrong LRC", false, {wrongLrc}, "a frame with a wrong LRC"},
        {"not fields", false, {sim::PayTelFrameBytes("000001\x1cT1")}, "a payload that is not fields"},
        {"numbering", false, {Frame({"000001", "T1"}), Frame({"000003", "T1"})}, "T1 numbered 000003 after 000001"},
        {"plain PayTel sale", false, {Frame(Sale("000001"))}, "a PayTel S1 sent plain"},
        {"PayTel refund", false, {Frame(Sale("000001", "Z"), true)}, "a refund to a PayTel terminal"},
        {"sale without shop",
         true,
         {Frame({"000001", "S1", "S", "X", "/", "1", "1", "0", "PLN", "0", "0"})},
         "S1 without the shop"},
        {"coded to ITCARD", true, {Frame({"000001", "T1"}, true)}, "coded payload to ITCARD"},
        {"B1 without identification",
         false,
         {Frame({"000001", "B1", "1", "2", "3", "4"})},
         "B1 without the POS's identification"},
        {"B3 with other keys",
         false,
         {Frame({"000001", "B1", kId[0], kId[1], kId[2], kId[3]}), Frame({"000002", "B3", "0000", "0000"})},
         "B3 with other keys"},
        {"unasked T2", false, {Frame({"000001", "T2", kId[0], kId[1], kId[2], kId[3]})}, "an unasked T2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PayTelSimulator terminal(c.itcard);
        for (const Bytes& frame : c.frames) {
            // An answer longer than one byte carries the terminal's own frame after its ACK or
            // NAK. ACKing it keeps the terminal from recording a missing ACK, so the last breach
            // is the case's own.
            const Bytes answer = terminal.Feed(frame);
            // Every frame of the terminal's own gets the POS's ACK.
            if (answer.size() > 1) terminal.Feed({kAck});
        }
        const auto breaches = terminal.Violations();
        ASSERT_FALSE(breaches.empty());
        // rfind with position 0 is a starts-with test: the recorded text may go on with details
        // after the expected start.
        EXPECT_EQ(breaches.back().rfind(c.breach, 0), 0u) << breaches.back();
        // A refused frame must leave no transaction behind.
        EXPECT_TRUE(terminal.Transactions().empty());
    }
}

TEST(PayTelSimulator, WantsTheAckOfItsFrames) {
    PayTelSimulator terminal(true);
    // A plain sale is taken by the ITCARD: the ACK comes first, then the STX of the terminal's
    // next frame in the same answer.
    const Bytes answer = terminal.Feed(Frame(Sale("000001")));
    ASSERT_GT(answer.size(), 1u);
    EXPECT_EQ(answer[0], kAck);
    EXPECT_EQ(answer[1], kStx);  // the first message of the script follows at once
    // The sale is not settled while the terminal's frame still waits for the POS's ACK.
    EXPECT_FALSE(terminal.Settled());
    // The number 000002 follows the sale's 000001, so the only fault is the missing ACK, and it
    // must be the single breach.
    terminal.Feed(Frame({"000002", "T1"}));  // a frame in place of the ACK
    EXPECT_EQ(terminal.Violations(), std::vector<std::string>{"a frame where the terminal waited for the POS's ACK"});
}

TEST(PayTelSimulator, CodedQueriesOnlyOncePaired) {
    PayTelSimulator terminal(false);
    // These are the inputs PublishedCodingAndKeys derives its first key pair from, so the B3 below
    // carries exactly those keys.
    terminal.SetPairing(0, "KLUCZ-TERMINALA", "123456", 0);
    // Before pairing, a coded query is refused with a lone NAK and nothing else.
    EXPECT_EQ(terminal.Feed(Frame({"000001", "T1"}, true)), Bytes{kNak});
    terminal.Feed(Frame({"000002", "B1", kId[0], kId[1], kId[2], kId[3]}));
    terminal.Feed({kAck});
    // The answer to a correct B3 must hold more than the ACK: a frame of the terminal's own
    // follows.
    const Bytes b4 = terminal.Feed(Frame({"000003", "B3", "32F226E4ACF2885D", "95B6AA"}));
    terminal.Feed({kAck});
    EXPECT_TRUE(terminal.Paired());
    ASSERT_GT(b4.size(), 1u);
    const Bytes t2 = terminal.Feed(Frame({"000004", "T1"}, true));
    ASSERT_GT(t2.size(), 2u);
    EXPECT_EQ(t2[0], kAck);
    // Index 0 is the ACK, index 1 the STX of the answer frame, and index 2 the ESC that marks its
    // payload as coded.
    EXPECT_EQ(t2[2], kEsc);  // answered coded
    terminal.Feed({kAck});
    EXPECT_TRUE(terminal.Violations().empty());
}

TEST(PayTelSimulator, InjectedFaults) {
    struct Case {
        PayTelFault fault;
        const char* what;
    };
    const Case cases[] = {{PayTelFault::kNak, "NAK"},          {PayTelFault::kNoAck, "nothing"},
                          {PayTelFault::kStrayByte, "stray"},  {PayTelFault::kWrongLrc, "LRC"},
                          {PayTelFault::kMalformed, "no STX"}, {PayTelFault::kForeignNumber, "number"},
                          {PayTelFault::kPieces, "pieces"}};
    const Bytes query = Frame({"000001", "T1"});
    PayTelSimulator healthy(true);
    const Bytes normal = healthy.Feed(query);
    // The healthy answer without its leading ACK, that is, the terminal's own frame alone. Faults
    // are measured against it.
    const Bytes t2(normal.begin() + 1, normal.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PayTelSimulator terminal(true);
        terminal.Fault(c.fault);
        const Bytes answer = terminal.Feed(query);
        switch (c.fault) {
            case PayTelFault::kNak: EXPECT_EQ(answer, Bytes{kNak}); break;
            case PayTelFault::kNoAck: EXPECT_TRUE(answer.empty()); break;
            // One extra byte sits between the ACK and the frame, and the frame from index 2 on is
            // intact.
            case PayTelFault::kStrayByte:
                ASSERT_EQ(answer.size(), normal.size() + 1);
                EXPECT_EQ(Bytes(answer.begin() + 2, answer.end()), t2);
                break;
            // The length is unchanged; only the last byte, the LRC, differs.
            case PayTelFault::kWrongLrc:
                EXPECT_EQ(answer.size(), normal.size());
                EXPECT_NE(answer.back(), normal.back());
                break;
            // One byte short, with no STX where the frame should begin.
            case PayTelFault::kMalformed:
                ASSERT_EQ(answer.size(), normal.size() - 1);
                EXPECT_NE(answer[1], kStx);
                break;
            // The same length but other bytes: the answer carries a number that is not the
            // query's.
            case PayTelFault::kForeignNumber:
                EXPECT_EQ(answer.size(), normal.size());
                EXPECT_NE(answer, normal);
                break;
            // Only the first piece comes back. QuietGap says more is due, and Quiet hands over the
            // rest; together they must equal the healthy answer.
            case PayTelFault::kPieces: {
                EXPECT_LT(answer.size(), normal.size());
                ASSERT_TRUE(terminal.QuietGap().has_value());
                Bytes whole = answer;
                const Bytes rest = terminal.Quiet();
                whole.insert(whole.end(), rest.begin(), rest.end());
                EXPECT_EQ(whole, normal);
                break;
            }
        }
        // A fault is spent once.
        terminal.Feed({kAck});
        // After NAK or no ACK the query was not taken, so the same number 000001 is resent.
        // Otherwise it was carried out and numbering goes on at 000002. The ACK in front shows the
        // fault no longer applies.
        const Bytes next = terminal.Feed(
            Frame({c.fault == PayTelFault::kNak || c.fault == PayTelFault::kNoAck ? "000001" : "000002", "T1"}));
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(next[0], kAck);
    }
}

// The same M1 frame twice under one number, with no ACK between them, counts as a resend. Its
// report "020" is kept only once, and no breach is recorded.
TEST(PayTelSimulator, ResendAfterALostAckIsNotCarriedOutTwice) {
    PayTelSimulator terminal(true);
    terminal.Feed(Frame({"000001", "M1", "020"}));
    terminal.Feed(Frame({"000001", "M1", "020"}));
    EXPECT_EQ(terminal.Reports(), std::vector<std::string>{"020"});
    EXPECT_TRUE(terminal.Violations().empty());
}

}  // namespace
