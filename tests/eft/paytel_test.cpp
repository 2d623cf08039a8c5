// The PayTel and ITCARD protocol with the stand-in coder beside the test: frames and their LRC,
// sequence numbers, amounts, the parsers with payloads cut short, the terminal-text conversion; then
// the protocol object against a scripted terminal on a pseudo-terminal and on a loopback socket:
// every message as the terminal reads it (coded ones decoded on the terminal's side), the retries
// and time-outs, malformed and coded frames, the status query, the pending query and pairing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/traffic_dump.h"
#include "eft/paytel/paytel_eft.h"
#include "tests/eft/paytel_terminal.h"
#include "tests/support/link_fixture.h"
#include "tests/support/private_temp_folder.h"
#include "tests/support/test_clock.h"

using namespace paytel_test;

namespace {

// S and C convert between CChrArr and std::string. C appends each char as an unsigned char, so
// NUL, FS and high bytes such as 0xB1 come through unchanged.
std::string S(const CChrArr& c) { return MakeCString(c); }
CChrArr C(const std::string& s) {
    CChrArr c;
    for (char ch : s) c += static_cast<unsigned char>(ch);
    return c;
}
// Formats n as six upper-case hex digits, the form the host's sequence text takes in these tests.
// For example, 10 gives "00000A" and 0x2A gives "00002A".
std::string Seq(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", n);
    return text;
}

// The four identification fields the host sends after the type in both its T2 answer and its B1
// pairing request. The last one is also the name field of every S1 transaction.
const std::string kIdent[] = {"160", "KorvanaGS", "ERP Stelvo", "Stelvo Depot"};

// Until n bytes wait on the host's link (bytes a peer wrote may take a moment to show).
void WaitInput(CPayTel_EFT& protocol, int n) {
    // Yields at most five million times and then returns silently whether or not n bytes arrived,
    // so the expectation that follows is what reports a shortfall.
    for (long i = 0; i < 5000000 && protocol.LinkInputCount() < n; ++i) std::this_thread::yield();
}

// ---- frames, sequence numbers, amounts, fields ----

TEST(PayTelFrames, StatusQueryOfSequenceTenIsFourteenBytes) {
    // Worked frame: "00000A" FS "T1" FS FS is 11 payload bytes. STX, ETX and the LRC bring it to
    // 14. The expected LRC starts at ETX (0x03) and XORs every payload byte, so STX is never part
    // of it.
    const CChrArr frame = CPayTel_EFT::BuildFrame(CPayTel_EFT::BuildPayload({CPayTel_EFT::SequenceText(10), "T1"}));
    const std::string payload = "00000A\x1cT1\x1c\x1c";
    unsigned char lrc = 0x03;
    for (char c : payload) lrc ^= static_cast<unsigned char>(c);
    EXPECT_EQ(S(frame), "\x02" + payload + "\x03" + std::string(1, static_cast<char>(lrc)));
    EXPECT_EQ(frame.GetLength(), 14);
    // The LRC of nothing is 0. FS FS ETX gives 0x1c^0x1c^0x03 = 0x03, so ComputeLrc XORs exactly
    // the bytes it is handed, with no seed.
    EXPECT_EQ(CPayTel_EFT::ComputeLrc(CChrArr()), 0);
    EXPECT_EQ(CPayTel_EFT::ComputeLrc(C("\x1c\x1c\x03")), 0x03);
}

TEST(PayTelFrames, SequenceNumbersRunOneToNinetyNineThenZero) {
    CPayTel_EFT protocol;
    std::vector<std::string> got;
    // 101 calls cover a full wrap. The 99th number is 0x63 ("000063"), the 100th drops to 0, and
    // the 101st is 1 again.
    for (int i = 0; i < 101; ++i) got.push_back(S(protocol.NextSequence()));
    EXPECT_EQ(got[0], "000001");
    EXPECT_EQ(got[9], "00000A");
    EXPECT_EQ(got[19], "000014");
    EXPECT_EQ(got[98], "000063");
    EXPECT_EQ(got[99], "000000");
    EXPECT_EQ(got[100], "000001");
    // After the 101st call the stored counter equals the last number handed out, not the next one.
    EXPECT_EQ(protocol.m_nSequence, 1);
}

TEST(PayTelFrames, AmountFields) {
    struct Case {
        double amount;
        bool sent;
        const char* field;
    };
    // An amount becomes whole hundredths, zero-padded to twelve digits, and is written in full
    // when longer. 9.2e16 gives 9.2e18 hundredths, which is under 2^63 (about 9.22e18); 9.3e16 is
    // not. Negatives, NaN, infinity and that overflow are refused, and AmountField returns false.
    const Case cases[] = {
        {12.34, true, "000000001234"},
        {100.00, true, "000000010000"},
        {0.29, true, "000000000029"},  // 28.999... grosz: the 0.1 carries it
        {0.0, true, "000000000000"},
        {9999999999.99, true, "999999999999"},
        {12345678901.0, true, "1234567890100"},  // longer than twelve digits: whole
        {9.2e16, true, "9200000000000000000"},
        {9.3e16, false, ""},  // its grosz need more than 63 bits
        {-0.01, false, ""},
        {std::numeric_limits<double>::quiet_NaN(), false, ""},
        {std::numeric_limits<double>::infinity(), false, ""},
    };
    for (const Case& c : cases) {
        // The field starts as "old", so the empty expectations show that a refused amount still
        // clears the field.
        CChrArr field("old");
        EXPECT_EQ(CPayTel_EFT::AmountField(c.amount, field), c.sent) << c.amount;
        EXPECT_EQ(S(field), c.field) << c.amount;
    }
}

TEST(PayTelFrames, NumbersAreTheFieldsLeadingDigits) {
    struct Case {
        const char* field;
        int base;
        int value;
        int resultCode;
    };
    // LeadingNumber reads only leading digits in the given base: "12ab" gives 12, while a sign, a
    // space or no digit at all gives 0, and "99999999999" clamps to INT_MAX. ResultCode is the
    // base-10 reading, except that no leading digit gives -1 instead of 0.
    const Case cases[] = {
        {"0", 10, 0, 0},       {"12ab", 10, 12, 12},   {"", 10, 0, -1},
        {"x1", 10, 0, -1},     {"-1", 10, 0, -1},      {" 3", 10, 0, -1},
        {"00000A", 16, 10, 0}, {"0000ff", 16, 255, 0}, {"99999999999", 10, 2147483647, 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPayTel_EFT::LeadingNumber(C(c.field), c.base), c.value) << c.field;
        if (c.base == 10) {
            EXPECT_EQ(CPayTel_EFT::ResultCode(C(c.field)), c.resultCode) << c.field;
        }
    }
}

TEST(PayTelFrames, TerminalTextTurnsOnlyB1IntoB9) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\xb1", "\xb9"},
        {"Zap\xb3"
         "a\xe6 \xb1 \xa1\xb9",
         "Zap\xb3"
         "a\xe6 \xb9 \xa1\xb9"},
        {"plain", "plain"},
    };
    // 0xB1 is the only byte rewritten. Other high bytes, including an existing 0xB9, pass as they
    // are, and the empty text stays empty.
    for (const auto& [in, out] : cases) EXPECT_EQ(S(CPayTel_EFT::ConvertTerminalText(C(in))), out);
}

// ---- the parsers ----

// A payload of the answer fields after the sequence number and type, cut after `keep` of them (all
// when keep is negative; the cut drops the FS of the last field kept, too).
std::string Answer(int sequence, const std::string& type, const std::vector<std::string>& fields, int keep = -1) {
    // Example: Answer(7, "S2", {"0"}) is "000007" FS "S2" FS "0" FS FS. With keep 1 it is "000007"
    // FS "S2" FS "0". A keep larger than the field list stops at the list's end.
    std::string p = Seq(sequence) + kFs + type;
    const std::size_t n = keep < 0 ? fields.size() : static_cast<std::size_t>(keep);
    for (std::size_t i = 0; i < n && i < fields.size(); ++i) p += kFs + fields[i];
    if (keep < 0) p += std::string(1, kFs) + kFs;
    return p;
}

TEST(PayTelParsers, ResultOfTheSale) {
    CPayTel_EFT protocol;
    protocol.m_nSequence = 7;
    protocol.m_dAmount = 12.34;
    protocol.m_dCashBack = 0;
    // Field positions ParseResult reads after the type: 0 result code, 2 and 4 the two
    // authorisation halves, 3 the reference, 8 the message. The "x" fields are not read.
    const std::vector<std::string> f = {"0", "x", "AUTH1", "REF9", "AUTH2", "x", "x", "x", "Zap\xb1", "x"};
    struct Case {
        int keep;
        int code;
        std::string auth, ref, first, message;
    };
    // The authorisation is the two halves joined by one space, so missing halves leave "AUTH1 " or
    // " ". The first amount is m_dAmount right-aligned in 14 characters (nine spaces plus
    // "12.34"). The message goes through ConvertTerminalText.
    const Case cases[] = {
        {-1, 0, "AUTH1 AUTH2", "REF9", "         12.34", "Zap\xb9"},
        {8, 0, "AUTH1 AUTH2", "REF9", "         12.34", ""},
        {4, 0, "AUTH1 ", "REF9", "         12.34", ""},
        {2, 0, " ", "", "         12.34", ""},
        {0, -1, " ", "", "kept", ""},  // no result code is no approval
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        protocol.m_strFirstAmount = "kept";
        int code = 99;
        CChrArr message("old");
        // A payload with the right sequence number and type is accepted (1) however short it is;
        // fields that are missing simply leave their outputs empty.
        EXPECT_EQ(protocol.ParseResult(C(Answer(7, "S2", f, c.keep)), code, message), 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(protocol.m_strAuthorisation, c.auth);
        EXPECT_EQ(protocol.m_strReference, c.ref);
        EXPECT_EQ(protocol.m_strFirstAmount, c.first);
        EXPECT_EQ(S(message), c.message);
        EXPECT_EQ(protocol.m_nError, 0);
    }
    // A decline leaves the amounts; another sequence number is no answer; another type is wrong.
    protocol.m_strFirstAmount = "kept";
    int code = 0;
    CChrArr message;
    std::vector<std::string> declined = f;
    declined[0] = "1";
    // Result code 1 leaves m_strFirstAmount as it was, as did the -1 of the fully cut answer
    // above; only code 0 rewrote it.
    EXPECT_EQ(protocol.ParseResult(C(Answer(7, "S2", declined)), code, message), 1);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(protocol.m_strFirstAmount, "kept");
    // A foreign sequence number returns 0 without touching m_nError, so a caller can keep reading.
    // A wrong type, by contrast, sets 999999.
    EXPECT_EQ(protocol.ParseResult(C(Answer(8, "S2", f)), code, message), 0);
    EXPECT_EQ(protocol.m_nError, 0);
    EXPECT_EQ(protocol.ParseResult(C(Answer(7, "I1", f)), code, message), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_EQ(protocol.ParseResult(CChrArr(), code, message), 0);
}

TEST(PayTelParsers, ProgressHostWaitInteractionAndQuestionCutShort) {
    for (int variant : {PAYTEL_VARIANT_PAYTEL, PAYTEL_VARIANT_ITCARD}) {
        SCOPED_TRACE(variant);
        CPayTel_EFT protocol;
        protocol.m_nVariant = variant;
        protocol.m_nSequence = 3;
        int n = -1, m = -1;
        CChrArr a, b, c;
        // I1: state, message.
        for (int keep : {-1, 1, 0}) {
            // I1 gives its state and a converted message. Cut to no fields, the state reads as 0
            // and the message as empty, yet the parse still succeeds.
            ASSERT_EQ(protocol.ParseProgress(C(Answer(3, "I1", {"100", "\xb1x", "x"}, keep)), n, a), 1);
            EXPECT_EQ(n, keep == 0 ? 0 : 100);
            EXPECT_EQ(S(a), keep < 0 ? "\xb9x" : "");
        }
        // Another sequence number: PayTel takes it for no answer, ITCARD reads it.
        EXPECT_EQ(protocol.ParseProgress(C(Answer(4, "I1", {"20", "m"})), n, a), variant == PAYTEL_VARIANT_ITCARD);
        EXPECT_EQ(protocol.ParseProgress(C(Answer(3, "L1", {"20", "m"})), n, a), 0);
        EXPECT_EQ(protocol.m_nError, 999999);
        // L1: seconds, message unconverted.
        for (int keep : {-1, 1, 0}) {
            // L1's message is returned raw, so 0xB1 stays 0xB1, unlike I1, K3 and K4.
            ASSERT_EQ(protocol.ParseHostWait(C(Answer(3, "L1", {"30", "\xb1", "x"}, keep)), n, a), 1);
            EXPECT_EQ(n, keep == 0 ? 0 : 30);
            EXPECT_EQ(S(a), keep < 0 ? "\xb1" : "");
        }
        // As with S2, a foreign number on L1 is "not ours" (0) and leaves the error at 0.
        EXPECT_EQ(protocol.ParseHostWait(C(Answer(4, "L1", {"30"})), n, a), 0);
        EXPECT_EQ(protocol.m_nError, 0);
        // K3: the message is the fifth field; any sequence number.
        for (int keep : {-1, 2, 0}) {
            n = m = 5;
            // Sequence 50 differs from the counter and is still read. Both numeric outputs are
            // reset to 0 from 5, and the message comes from the fifth field counting the sequence
            // number, here "W\xb1".
            ASSERT_EQ(protocol.ParseInteraction(C(Answer(50, "K3", {"x", "y", "W\xb1", "z"}, keep)), n, m, a), 1);
            EXPECT_EQ(n, 0);
            EXPECT_EQ(m, 0);
            EXPECT_EQ(S(a), keep < 0 ? "W\xb9" : "");
        }
        EXPECT_EQ(protocol.ParseInteraction(C(Answer(3, "K4", {})), n, m, a), 0);
        EXPECT_EQ(protocol.m_nError, 999999);
        // K4: question, second and third texts.
        const std::vector<std::string> q = {"x", "DRUKOWA\xc6?", "2\xb1", "3\xb1", "z"};
        const std::vector<std::vector<std::string>> expected = {
            {"DRUKOWA\xc6?", "2\xb9", "3\xb9"}, {"DRUKOWA\xc6?", "2\xb9", ""}, {"DRUKOWA\xc6?", "", ""}, {"", "", ""}};
        const int keeps[] = {-1, 3, 2, 1};
        for (int i = 0; i < 4; ++i) {
            n = 5;
            // The outputs come back in the order question, second, third as a, b, c. Keep 3 drops
            // the third text, keep 2 the second as well, and keep 1 keeps only the unread first
            // field.
            ASSERT_EQ(protocol.ParseQuestion(C(Answer(60, "K4", q, keeps[i])), n, b, c, a), 1);
            EXPECT_EQ(n, 0);
            EXPECT_EQ((std::vector<std::string>{S(a), S(b), S(c)}), expected[static_cast<std::size_t>(i)]) << keeps[i];
        }
        EXPECT_EQ(protocol.ParseQuestion(C(Answer(3, "K3", q)), n, b, c, a), 0);
        EXPECT_EQ(protocol.m_nError, 999999);
    }
}

TEST(PayTelTexts, TheThreeTables) {
    CPayTel_EFT protocol;
    // Protocol codes (0, 10, 64) have texts of their own, while link codes such as -5 and the
    // general 999999 fall through to COstrelEth::GetErrorText.
    EXPECT_EQ(protocol.ErrorText(0), "Function processed successfully");
    EXPECT_EQ(protocol.ErrorText(10), "Application choice unsuccessful");
    EXPECT_EQ(protocol.ErrorText(64), "Transaction of different type in progress (wrong order of calls)");
    EXPECT_EQ(protocol.ErrorText(-5), COstrelEth::GetErrorText(-5));
    EXPECT_EQ(protocol.ErrorText(999999), COstrelEth::GetErrorText(999999));
    EXPECT_EQ(CPayTel_EFT::ResultText(0), "Autoryzowany");
    // Result codes 5 and 99 come out as the same text.
    EXPECT_EQ(CPayTel_EFT::ResultText(5), CPayTel_EFT::ResultText(99));
    EXPECT_EQ(CPayTel_EFT::StateText(1), "Terminal gotowy");
    EXPECT_EQ(CPayTel_EFT::StateText(160),
              "Transakcja zako\xf1"
              "czona poprawnie");
}

// ---- the protocol object on a link ----

enum class Kind { Pty, Tcp };

// Runs every link test twice, once on a pseudo-terminal serial line and once on a TCP loopback
// connection. Exactly one of pty and tcp is set after Open, and the helpers below pick whichever
// is.
class PayTelOnLink : public ::testing::TestWithParam<Kind> {
protected:
    static constexpr int kCom = 9;

    PayTelOnLink() {
        // The complete coder beside the program: bound once, and a second load finds it bound.
        EXPECT_EQ(protocol.LoadCoder(), 1);
        EXPECT_EQ(protocol.LoadCoder(), 1);
        EXPECT_TRUE(CPayTel_EFT::CoderBound());
    }
    ~PayTelOnLink() override {
        // The protocol closes first, then the peer's responder is cleared so that no reply is
        // delivered to a terminal that is about to be destroyed.
        protocol.Close();
        if (pty) pty->peer.SetResponder(nullptr);
        if (tcp) tcp->peer.SetResponder(nullptr);
    }

    // Order matters: the link is wired to the protocol and the scripted terminal is served before
    // the protocol opens, and the terminal's own output goes back through the same peer. On
    // serial, the line settings depend on the variant: 115200 baud for ITCARD, 19200 otherwise,
    // always 8N1.
    void Open(int variant) {
        if (GetParam() == Kind::Tcp) {
            tcp = std::make_unique<LinkOnTcp>();
            tcp->Wire(protocol);
            tcp->Serve(terminal);
            terminal.Wire([this](const Bytes& b) { tcp->peer.Send(b); });
            ASSERT_EQ(protocol.OpenTcp(LinkOnTcp::kAddress, tcp->Port(), variant), 1);
            ASSERT_TRUE(protocol.m_bUseTcp);
            ASSERT_TRUE(tcp->peer.WaitConnected());
        } else {
            pty = std::make_unique<LinkOnPty>(kCom);
            pty->Wire(protocol);
            pty->Serve(terminal);
            terminal.Wire([this](const Bytes& b) { pty->peer.Send(b); });
            ASSERT_EQ(protocol.OpenSerial(kCom, 0, variant), 1);
            ASSERT_FALSE(protocol.m_bUseTcp);
            const auto& settings = pty->serial.Settings();
            EXPECT_EQ(settings.nBaud, variant == PAYTEL_VARIANT_ITCARD ? 115200 : 19200);
            EXPECT_EQ(settings.nDataBits, 8);
            EXPECT_EQ(settings.cParity, 'N');
            EXPECT_EQ(settings.nStopBits, 1);
        }
        EXPECT_EQ(protocol.m_nVariant, variant);
    }
    // Bytes the terminal sends on its own.
    void TerminalSends(const std::string& bytes) {
        // These bytes go straight to the host, outside the terminal's scripted replies, and are
        // not counted among the terminal's frames.
        if (tcp) tcp->peer.Send(B(bytes));
        else pty->peer.Send(B(bytes));
    }
    // Everything the host wrote, frames and single bytes.
    std::string HostWrote() {
        const Bytes b = tcp ? tcp->peer.Received() : pty->peer.Received();
        return std::string(b.begin(), b.end());
    }
    // Waits until the host wrote n bytes in all.
    bool HostWroteAtLeast(std::size_t n) { return tcp ? tcp->peer.WaitReceived(n) : pty->peer.WaitReceived(n); }
    // Once the scripted replies run out the terminal stays silent; the tests that call this expect
    // their reads to end in time-outs (-5).
    void SilentWhenDone() { terminal.SilentWhenDone(&clock.clock()); }
    // Until the peer has seen every byte the host wrote: the frames the terminal kept and n single
    // bytes besides.
    void WaitForHostBytes(std::size_t controls) {
        // Example: two 20-byte frames plus 2 ACKs means waiting for 42 bytes. The first wait is on
        // the raw byte count; the second, capped at ten seconds, waits for the terminal to sort
        // those bytes into frames and controls before they are compared.
        std::size_t n = controls;
        for (const std::string& f : terminal.Frames()) n += f.size();
        ASSERT_TRUE(HostWroteAtLeast(n));
        // The peer counts a byte before the terminal has sorted it into frames and single bytes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (terminal.BytesFromHost() < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_GE(terminal.BytesFromHost(), n);
    }

    ScopedTestClock clock{TestClock::kRealSteps};
    Terminal terminal;
    std::unique_ptr<LinkOnPty> pty;
    std::unique_ptr<LinkOnTcp> tcp;
    CPayTel_EFT protocol;
};

INSTANTIATE_TEST_SUITE_P(Links, PayTelOnLink, ::testing::Values(Kind::Pty, Kind::Tcp),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                             return param.param == Kind::Tcp ? "Tcp" : "Pty";
                         });

TEST_P(PayTelOnLink, EveryRequestAsTheTerminalReadsIt) {
    const std::string ack(1, kAck);
    // Each case has: the variant to switch to, the call that sends, whether the frame must start
    // with ESC (a coded payload), and the fields that must follow the sequence number once the
    // terminal has decoded the frame.
    struct Case {
        const char* name;
        int variant;
        std::function<int(CPayTel_EFT&)> send;
        bool coded;
        std::vector<std::string> fields;  // after the sequence number
        bool ownSequence;                 // a request of ours: the counter moves on
    };
    // Messages from the terminal that the host answers. Each answer reuses the message's number
    // (0x2A, 0x2B, 0x2C) and leaves the host's counter alone.
    const CChrArr t1 = C(Answer(0x2A, "T1", {}));
    const CChrArr k3 = C(Answer(0x2B, "K3", {"a", "b", "c"}));
    const CChrArr k4 = C(Answer(0x2C, "K4", {"a", "b", "c"}));
    // The twelve-digit zero amount used for the fields these calls leave at nothing.
    const std::string zeros = "000000000000";
    const std::vector<Case> cases = {
        {"T1 plain",
         PAYTEL_VARIANT_PAYTEL,
         [](CPayTel_EFT& p) {
             int busy;
             CChrArr id;
             return p.QueryStatus(busy, id, false) == 1 && S(id) == "ID";
         },
         false,
         {"T1"},
         true},
        {"T1 coded",
         PAYTEL_VARIANT_PAYTEL,
         [](CPayTel_EFT& p) {
             int busy;
             CChrArr id;
             return p.QueryStatus(busy, id, true) == 1 && S(id) == "ID";
         },
         true,
         {"T1"},
         true},
        {"S1 sale 12.34",
         PAYTEL_VARIANT_PAYTEL,
         [](CPayTel_EFT& p) { return p.SendTransaction(12.34, 0); },
         true,
         {"S1", "S", "Stelvo Depot", "/", "000000001234", "000000001234", zeros, "PLN", zeros, zeros},
         true},
        {"S1 sale 100.00 with 20.00",
         PAYTEL_VARIANT_PAYTEL,
         [](CPayTel_EFT& p) { return p.SendTransaction(100.00, 20.00); },
         true,
         {"S1", "S", "Stelvo Depot", "/", "000000010000", "000000010000", zeros, "PLN", "000000002000", "000000002000"},
         true},
        {"S1 ITCARD sale, plain",
         PAYTEL_VARIANT_ITCARD,
         [](CPayTel_EFT& p) { return p.SendTransaction(12.34, -1); },
         false,
         {"S1", "S", "Stelvo Depot", "/", "000000001234", "000000001234", zeros, "PLN", zeros, zeros},
         true},
        {"S1 ITCARD refund 15.00",
         PAYTEL_VARIANT_ITCARD,
         [](CPayTel_EFT& p) { return p.SendTransaction(-15.00, 5); },
         false,
         {"S1", "Z", "Stelvo Depot", "/", "000000001500", "000000001500", zeros, "PLN", zeros, zeros},
         true},
        {"M1", PAYTEL_VARIANT_PAYTEL, [](CPayTel_EFT& p) { return p.Settlement(); }, false, {"M1", "020"}, true},
        {"M1 code 7",
         PAYTEL_VARIANT_ITCARD,
         [](CPayTel_EFT& p) { return p.RequestReport(7); },
         false,
         {"M1", "007"},
         true},
        {"P1", PAYTEL_VARIANT_PAYTEL, [](CPayTel_EFT& p) { return p.SendCancel(); }, false, {"P1"}, true},
        {"T2",
         PAYTEL_VARIANT_PAYTEL,
         [t1](CPayTel_EFT& p) { return p.AnswerStatusQuery(t1); },
         false,
         {"T2", kIdent[0], kIdent[1], kIdent[2], kIdent[3]},
         false},
        {"K0 for K3",
         PAYTEL_VARIANT_ITCARD,
         [k3](CPayTel_EFT& p) { return p.AnswerInteraction(k3); },
         false,
         {"K0", "0", ""},
         false},
        {"K0 for K4",
         PAYTEL_VARIANT_ITCARD,
         [k4](CPayTel_EFT& p) { return p.AnswerQuestion(k4, "2"); },
         false,
         {"K0", "0", "2"},
         false},
        {"B1",
         PAYTEL_VARIANT_PAYTEL,
         [](CPayTel_EFT& p) { return p.SendPairingRequest(); },
         false,
         {"B1", kIdent[0], kIdent[1], kIdent[2], kIdent[3]},
         true},
        {"B3",
         PAYTEL_VARIANT_PAYTEL,
         [](CPayTel_EFT& p) {
             // Both derived keys are set directly; SendPairingConfirmation sends them unchanged as
             // the two fields of B3.
             p.m_DerivedKey1 = "32F66BA5990B3E47";
             p.m_DerivedKey2 = "95B6AA";
             return p.SendPairingConfirmation();
         },
         false,
         {"B3", "32F66BA5990B3E47", "95B6AA"},
         true},
    };
    // The link is opened once as PayTel. Each case then changes only m_nVariant, so the serial
    // settings from Open stay in place for the ITCARD cases too.
    Open(PAYTEL_VARIANT_PAYTEL);
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol.m_nVariant = c.variant;
        // QueryStatus needs a T2 answer with its own number. Since T1 is a request of ours, that
        // number is counter + 1, and "ID" sits in the fourth field, where the identifier is read.
        if (c.fields[0] == "T1") terminal.Reply(ack + Frame(Answer(counter + 1, "T2", {"a", "b", "c", "ID"})));
        else terminal.Reply(ack);
        const std::size_t before = terminal.Frames().size();
        EXPECT_EQ(c.send(protocol), 1);
        const std::vector<std::string> frames = terminal.Frames();
        ASSERT_EQ(frames.size(), before + 1);
        const std::string& frame = frames.back();
        ASSERT_GE(frame.size(), 6u);
        EXPECT_EQ(frame[1] == kEsc, c.coded);
        // substr(1, size-3) strips STX, ETX and the LRC. Rebuilding the frame from that inner part
        // recomputes the LRC, so equality proves the host's LRC is right.
        EXPECT_EQ(Frame(frame.substr(1, frame.size() - 3)), frame);  // the LRC
        if (c.ownSequence) ++counter;
        // Only the terminal-initiated answers (T2, K0 for K3, K0 for K4) use the number of the
        // message being answered; every other case checks the next value of the shared counter.
        std::string sequence = c.ownSequence                        ? Seq(counter)
                               : c.name == std::string("T2")        ? Seq(0x2A)
                               : c.name == std::string("K0 for K3") ? Seq(0x2B)
                                                                    : Seq(0x2C);
        std::string expected = sequence + kFs;
        for (const std::string& f : c.fields) expected += f + kFs;
        expected += kFs;
        EXPECT_EQ(PlainPayload(frame), expected);
    }
    // The host acknowledged the two T2 answers.
    WaitForHostBytes(2);
    EXPECT_EQ(terminal.Controls(), std::string(2, kAck));
    // The last SendTransaction was the ITCARD refund of -15.00 with 5 in cash back: the amount is
    // kept as 15.00, and a refund keeps no cash back.
    EXPECT_EQ(protocol.m_dAmount, 15.00);
    EXPECT_EQ(protocol.m_dCashBack, 0.0);
}

TEST_P(PayTelOnLink, RequestsThatAreNotSent) {
    Open(PAYTEL_VARIANT_PAYTEL);
    // PayTel refuses the refund, yet the amount is still stored as 15.00.
    EXPECT_EQ(protocol.SendTransaction(-15.00, 0), 0);  // PayTel takes no refund
    EXPECT_EQ(protocol.m_dAmount, 15.00);
    EXPECT_EQ(protocol.SendTransaction(std::nan(""), 0), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_EQ(protocol.SendSale(1.0, std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    // Report codes are sent as three digits ("007", "020"), and 1000 does not fit.
    EXPECT_EQ(protocol.RequestReport(1000), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_EQ(protocol.SendFrame(C("ab")), 0);  // a frame of five bytes
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_EQ(HostWrote(), "");
    // The counter stands at 3 even though no frame was written, so refusals can consume sequence
    // numbers.
    EXPECT_EQ(protocol.m_nSequence, 3);  // the refused amounts and report code used theirs up
}

TEST_P(PayTelOnLink, NakThreeTimesGivesUpAfterTwoPauses) {
    Open(PAYTEL_VARIANT_PAYTEL);
    // Each NAK makes the host send the same frame again. Three sends with a 1000 ms pause between
    // them gives 2000 ms, with no pause after the final NAK.
    for (int i = 0; i < 3; ++i) terminal.Reply(std::string(1, kNak));
    clock.ResetPaused();
    EXPECT_EQ(protocol.RequestReport(20), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_TRUE(terminal.WaitFrames(3));
    EXPECT_EQ(terminal.Frames().size(), 3u);
    EXPECT_EQ(clock.PausedMs(), 2000u);
    // NAK, then ACK: sent twice, one pause.
    terminal.Reply(std::string(1, kNak));
    terminal.Reply(std::string(1, kAck));
    clock.ResetPaused();
    EXPECT_EQ(protocol.SendCancel(), 1);
    EXPECT_TRUE(terminal.WaitFrames(5));
    EXPECT_EQ(terminal.Frames().size(), 5u);
    EXPECT_EQ(clock.PausedMs(), 1000u);
}

TEST_P(PayTelOnLink, StrayBytesAreAnsweredByTheFrameAgainAtOnce) {
    Open(PAYTEL_VARIANT_PAYTEL);
    // A byte that is neither ACK nor NAK, including NUL and a lone STX, causes an immediate resend
    // with no pause; after the third send the host gives up with 999999.
    for (const char* stray : {"X", "\x00", "\x02"}) terminal.Reply(std::string(stray, 1));
    clock.ResetPaused();
    EXPECT_EQ(protocol.RequestReport(20), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_TRUE(terminal.WaitFrames(3));
    EXPECT_EQ(terminal.Frames().size(), 3u);
    EXPECT_EQ(clock.PausedMs(), 0u);
}

TEST_P(PayTelOnLink, SilentTerminalTimesOutThreeTimes) {
    Open(PAYTEL_VARIANT_PAYTEL);
    SilentWhenDone();
    clock.ResetPaused();
    EXPECT_EQ(protocol.RequestReport(20), 0);
    EXPECT_EQ(protocol.m_nError, -5);
    EXPECT_TRUE(terminal.WaitFrames(3));
    EXPECT_EQ(terminal.Frames().size(), 3u);
    // Three sends, each ending in a time-out, and PausedMs stays at 0: the waits for an answer are
    // not counted as pauses.
    EXPECT_EQ(clock.PausedMs(), 0u);
    // The cancel's result is not used: 1 all the same, with the time-out kept.
    EXPECT_EQ(protocol.SendCancel(), 1);
    EXPECT_EQ(protocol.m_nError, -5);
}

TEST_P(PayTelOnLink, StaleInputIsDroppedBeforeAFrameGoesOut) {
    Open(PAYTEL_VARIANT_PAYTEL);
    // An S2 that arrived before the request went out. It must not be taken as the answer to the
    // cancel that follows.
    const std::string late = Frame(Answer(1, "S2", {"0"}));
    TerminalSends(late);
    terminal.Reply(std::string(1, kAck));
    clock.ResetPaused();
    WaitInput(protocol, static_cast<int>(late.size()));
    EXPECT_EQ(protocol.SendCancel(), 1);
    EXPECT_EQ(protocol.m_nError, 0);
    // Dropping the waiting input shows up as one 100 ms pause before the frame goes out, and the
    // input count afterwards is zero.
    EXPECT_EQ(clock.PausedMs(), 100u);
    EXPECT_EQ(protocol.LinkInputCount(), 0);
}

TEST_P(PayTelOnLink, ReceivedFrames) {
    Open(PAYTEL_VARIANT_PAYTEL);
    const std::string payload = Answer(1, "I1", {"20", "karta"});
    CChrArr got;
    // A good frame is acknowledged.
    TerminalSends(Frame(payload));
    // The payload plus three bytes for STX, ETX and the LRC.
    WaitInput(protocol, static_cast<int>(payload.size()) + 3);
    EXPECT_EQ(protocol.ReceiveFrame(got), 1);
    EXPECT_EQ(S(got), payload);
    ASSERT_TRUE(HostWroteAtLeast(1));
    EXPECT_EQ(HostWrote(), std::string(1, kAck));
    // A wrong LRC is answered NAK.
    std::string wrong = Frame(payload);
    // Flipping the low bit of the LRC byte breaks only the checksum, so everything up to ETX still
    // parses.
    wrong.back() ^= 0x01;
    TerminalSends(wrong);
    WaitInput(protocol, static_cast<int>(wrong.size()));
    EXPECT_EQ(protocol.ReceiveFrame(got), 0);
    EXPECT_EQ(S(got), "");
    ASSERT_TRUE(HostWroteAtLeast(2));
    EXPECT_EQ(HostWrote(), std::string(1, kAck) + kNak);
    // Malformed frames are dropped without an answer.
    clock.SetInstantSteps(true);
    // None of these is answered with ACK or NAK. The host writes nothing, as the final comparison
    // shows.
    const std::string malformed[] = {
        "X" + Frame(payload).substr(1),        // no STX
        Frame("ab").substr(0, 4),              // five bytes up to ETX ... cut: STX a b ETX
        std::string(1, kStx) + "abcd" + kEtx,  // no LRC byte
    };
    for (const std::string& m : malformed) {
        protocol.LinkClearInput();
        TerminalSends(m);
        WaitInput(protocol, static_cast<int>(m.size()));
        EXPECT_EQ(protocol.ReceiveFrame(got), 0);
        EXPECT_EQ(S(got), "");
    }
    // The other two malformed frames fail before waiting; only the third, with its LRC byte
    // missing, leaves -5 behind.
    EXPECT_EQ(protocol.m_nError, -5);  // the missing LRC byte timed out
    EXPECT_EQ(HostWrote(), std::string(1, kAck) + kNak);
}

TEST_P(PayTelOnLink, ReceivedFramesEndWithin1024Bytes) {
    Open(PAYTEL_VARIANT_ITCARD);
    const std::string head = Seq(1) + kFs + "I1" + kFs;
    // 1024 bytes up to and including ETX are read and acknowledged.
    const std::string longest = head + std::string(1022 - head.size(), 'a');
    TerminalSends(Frame(longest));
    WaitInput(protocol, 1024);
    CChrArr got;
    EXPECT_EQ(protocol.ReceiveFrame(got), 1);
    EXPECT_EQ(S(got), longest);
    ASSERT_TRUE(HostWroteAtLeast(1));
    // One byte more is no frame: dropped unanswered.
    TerminalSends(Frame(longest + "a"));
    // Here ETX would be the 1025th byte. Reading stops at 1024 with LINK_INPUT_OVERFLOW, and no
    // NAK is sent.
    WaitInput(protocol, 1024);
    EXPECT_EQ(protocol.ReceiveFrame(got), 0);
    EXPECT_EQ(S(got), "");
    EXPECT_EQ(protocol.m_nError, LINK_INPUT_OVERFLOW);
    EXPECT_EQ(HostWrote(), std::string(1, kAck));
}

TEST_P(PayTelOnLink, CodedPayloadsAreDecodedForPayTelOnly) {
    const std::string plain = Answer(1, "S2", {"0", "x", "A"});
    // The terminal side marks a coded payload with a leading ESC followed by the encoded plain
    // payload.
    const std::string coded = std::string(1, kEsc) + Encode(plain);
    for (int variant : {PAYTEL_VARIANT_PAYTEL, PAYTEL_VARIANT_ITCARD}) {
        SCOPED_TRACE(variant);
        // The link is opened only on the first pass; the second pass just switches m_nVariant on
        // the same link.
        if (!tcp && !pty) Open(variant);
        protocol.m_nVariant = variant;
        TerminalSends(Frame(coded));
        WaitInput(protocol, static_cast<int>(coded.size()) + 3);
        CChrArr got;
        EXPECT_EQ(protocol.ReceiveFrame(got), 1);
        // Only PayTel decodes the payload. ITCARD returns the ESC-marked bytes exactly as they
        // arrived.
        EXPECT_EQ(S(got), variant == PAYTEL_VARIANT_PAYTEL ? plain : coded);
    }
}

TEST_P(PayTelOnLink, StatusQueryAnswersTheTerminalsOwnQueryFirst) {
    Open(PAYTEL_VARIANT_PAYTEL);
    // The counter stands at 9, so the host's T1 will carry 10.
    protocol.m_nSequence = 9;
    protocol.m_strAuthorisation = "old";
    // The terminal answers the host's T1 with ACK and then a T1 of its own (0x33). The host must
    // answer that with a T2 before it sees the T2 for number 10.
    terminal.Reply(kAck + Frame(Answer(0x33, "T1", {})));
    terminal.Reply(kAck + Frame(Answer(10, "T2", {"a", "b", "c", "TERM-01", "e"})));
    int busy = -1;
    CChrArr identifier;
    EXPECT_EQ(protocol.QueryStatus(busy, identifier, false), 1);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(S(identifier), "TERM-01");
    EXPECT_EQ(protocol.m_nError, 0);
    EXPECT_EQ(protocol.m_strAuthorisation, "");  // no transaction went out: the texts are cleared
    // What the terminal received: the host's T1, then its T2 under the terminal's number 0x33
    // carrying the four identification fields.
    EXPECT_EQ(terminal.PlainPayloads(),
              (std::vector<std::string>{Answer(10, "T1", {}),
                                        Payload({Seq(0x33), "T2", kIdent[0], kIdent[1], kIdent[2], kIdent[3]})}));
    WaitForHostBytes(2);
    EXPECT_EQ(terminal.Controls(), std::string(2, kAck));

    // Three reads that bring no answer of ours: busy.
    protocol.m_bTransactionSent = true;
    protocol.m_strAuthorisation = "kept";
    terminal.Reply(kAck + Frame(Answer(10, "T2", {"a", "b", "c", "OLD"})));  // the last query's number
    SilentWhenDone();
    // After three reads with no answer of its own, the terminal counts as busy: the call returns 0
    // with -5 and clears the identifier.
    EXPECT_EQ(protocol.QueryStatus(busy, identifier, false), 0);
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(S(identifier), "");
    EXPECT_EQ(protocol.m_nError, -5);
    EXPECT_EQ(protocol.m_strAuthorisation, "kept");
}

TEST_P(PayTelOnLink, StatusAnswerCutShortGivesAnEmptyIdentifier) {
    Open(PAYTEL_VARIANT_ITCARD);
    const std::vector<std::string> fields = {"a", "b", "c", "TERM-02", "e"};
    struct Case {
        int keep;
        const char* identifier;
    };
    // The identifier is the fourth field after the type. keep 4 still carries it, keep 3 does not,
    // and the query succeeds either way.
    const Case cases[] = {{-1, "TERM-02"}, {4, "TERM-02"}, {3, ""}, {0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        terminal.Reply(kAck + Frame(Answer(protocol.m_nSequence + 1, "T2", fields, c.keep)));
        int busy = -1;
        CChrArr identifier("old");
        EXPECT_EQ(protocol.QueryStatus(busy, identifier, false), 1);
        EXPECT_EQ(busy, 0);
        EXPECT_EQ(S(identifier), c.identifier);
    }
}

TEST_P(PayTelOnLink, MessagesTheHostAccepts) {
    struct Case {
        int variant;
        std::string payload;
        int result;
        int error;
    };
    // What ReceiveMessage accepts with the counter at 5: a T1 with any number; an S2 only with
    // number 5; an I1 with a foreign number only under ITCARD; K3 and K4 with any number; L1 only
    // with number 5. A refusal sets 999999.
    const std::vector<Case> cases = {
        {PAYTEL_VARIANT_PAYTEL, Answer(0x50, "T1", {}), 1, 0},
        {PAYTEL_VARIANT_PAYTEL, Answer(5, "S2", {"0"}), 1, 0},
        {PAYTEL_VARIANT_PAYTEL, Answer(6, "S2", {"0"}), 0, 999999},
        {PAYTEL_VARIANT_PAYTEL, Answer(6, "I1", {"20"}), 0, 999999},
        {PAYTEL_VARIANT_ITCARD, Answer(6, "I1", {"20"}), 1, 0},
        {PAYTEL_VARIANT_ITCARD, Answer(6, "K3", {}), 1, 0},
        {PAYTEL_VARIANT_ITCARD, Answer(6, "K4", {}), 1, 0},
        {PAYTEL_VARIANT_ITCARD, Answer(6, "L1", {}), 0, 999999},
        {PAYTEL_VARIANT_ITCARD, Answer(5, "L1", {}), 1, 0},
    };
    Open(PAYTEL_VARIANT_PAYTEL);
    protocol.m_nSequence = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        protocol.m_nVariant = c.variant;
        TerminalSends(Frame(c.payload));
        WaitInput(protocol, static_cast<int>(c.payload.size()) + 3);
        CChrArr type, payload;
        EXPECT_EQ(protocol.ReceiveMessage(type, payload), c.result);
        EXPECT_EQ(protocol.m_nError, c.error);
        // The payload and type are filled in even when the message is refused.
        EXPECT_EQ(S(payload), c.payload);
        // Six digits of sequence and one FS put the two-letter type at offset 7.
        EXPECT_EQ(S(type), c.payload.substr(7, 2));
    }
    // Nothing (or too little) waiting: a time-out at once.
    CChrArr type, payload;
    EXPECT_EQ(protocol.ReceiveMessage(type, payload), 0);
    EXPECT_EQ(protocol.m_nError, -5);
}

TEST_P(PayTelOnLink, PairingThroughLeavesNoKeyMaterialInAnyFile) {
    Open(PAYTEL_VARIANT_PAYTEL);
    // Something before the pairing reaches the dumps, so the search below looks where it should.
    terminal.Reply(std::string(1, kAck));
    // The cancel uses number 1 and sends something unrelated to pairing, so the dump search below
    // has known content to find.
    ASSERT_EQ(protocol.SendCancel(), 1);
    // The B2 answers B1, which carries number 2. After the type, the fifth field is the result
    // code ("0"), the sixth the pairing key text and the seventh the pairing code. The B4 answers
    // B3 (number 3) with result "0".
    terminal.Reply(kAck + Frame(Answer(2, "B2", {"a", "b", "c", "d", "0", "KLUCZ-TERMINALA", "123456", "z"})));
    terminal.Reply(kAck + Frame(Answer(3, "B4", {"0", "z"})));
    clock.ResetPaused();
    EXPECT_EQ(protocol.Pair(), 1);
    EXPECT_EQ(protocol.m_nError, 0);
    // The 2000 ms are the wait before the first look for B4. The comment records that no further
    // look was needed.
    EXPECT_EQ(clock.PausedMs(), 2000u);  // the result was there at the first look
    EXPECT_EQ(S(protocol.m_PairingKeyText), "KLUCZ-TERMINALA");
    EXPECT_EQ(S(protocol.m_PairingCode), "123456");
    EXPECT_EQ(terminal.PlainPayloads(),
              (std::vector<std::string>{Payload({Seq(1), "P1"}),
                                        Payload({Seq(2), "B1", kIdent[0], kIdent[1], kIdent[2], kIdent[3]}),
                                        Payload({Seq(3), "B3", "32F66BA5990B3E47", "95B6AA"})}));
    WaitForHostBytes(2);
    EXPECT_EQ(terminal.Controls(), std::string(2, kAck));
    protocol.Close();
    FlushTrafficDumps();

    bool sawP1 = false;
    // Every file under the test's temporary folder is scanned. None may hold the key text, the
    // code, the derived keys or the pairing message types. P1 must appear somewhere, which proves
    // the dumps were written and searched.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TestTempFolder())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* secret : {"KLUCZ", "123456", "32F66BA5990B3E47", "95B6AA", "B2", "B3", "B4"})
            EXPECT_EQ(content.find(secret), std::string::npos) << entry.path() << " holds " << secret;
        sawP1 = sawP1 || content.find("P1") != std::string::npos;
    }
    EXPECT_TRUE(sawP1);
    // The dumps are back on once pairing ends.
    EXPECT_FALSE(protocol.m_bNoDumps);
}

TEST_P(PayTelOnLink, PairingFailsAtEachStep) {
    const std::string ack(1, kAck);
    const std::string nak(1, kNak);
    const std::string b2 = Frame(Answer(1, "B2", {"a", "b", "c", "d", "0", "KEY", "654321"}));
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::size_t frames;  // the host's frames in all
        int error;
        std::uint64_t pausedMs;
    };
    // Per case: the terminal's replies, the total number of frames the host sends, the error left
    // behind, and the pause time. The B3 cases use a good B2 for number 1, so B3 goes out as
    // number 2; a B4 carrying 1 is therefore foreign.
    const std::vector<Case> cases = {
        {"B1 never acknowledged", {nak, nak, nak}, 3, 999999, 2000},
        {"no B2", {ack}, 1, -5, 0},
        {"B2 of another number", {ack + Frame(Answer(7, "B2", {"a", "b", "c", "d", "0", "K", "1"}))}, 1, 999999, 0},
        {"B4 in place of B2", {ack + Frame(Answer(1, "B4", {"0"}))}, 1, 999999, 0},
        {"B2 code 3", {ack + Frame(Answer(1, "B2", {"a", "b", "c", "d", "3", "K", "1"}))}, 1, 999999, 0},
        {"B2 cut short", {ack + Frame(Answer(1, "B2", {"a", "b", "c", "d"}, 4))}, 1, 999999, 0},
        {"B3 never acknowledged", {ack + b2, "X", "X", "X"}, 4, 999999, 0},
        {"no B4", {ack + b2, ack}, 2, -5, 22000},
        {"B4 code 1", {ack + b2, ack + Frame(Answer(2, "B4", {"1"}))}, 2, 999999, 2000},
        {"B4 of another number", {ack + b2, ack + Frame(Answer(1, "B4", {"0"}))}, 2, 999999, 2000},
        {"B4 cut short", {ack + b2, ack + Frame(Answer(2, "B4", {"0"}, 0))}, 2, 999999, 2000},
    };
    Open(PAYTEL_VARIANT_PAYTEL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from counter 0 and a stale key text, so B1 carries 1. The key and code
        // must come back empty after any failure.
        protocol.m_nSequence = 0;
        protocol.m_PairingKeyText = "stale";
        clock.SetInstantSteps(false);
        terminal.Reset();
        // After the scripted replies the terminal stays silent, so "no B2" and "no B4" end in -5.
        // "no B4" accumulates the most pause time, 22000 ms, before it gives up.
        SilentWhenDone();
        for (const std::string& r : c.replies) terminal.Reply(r);
        clock.ResetPaused();
        EXPECT_EQ(protocol.Pair(), 0);
        EXPECT_EQ(protocol.m_nError, c.error);
        EXPECT_TRUE(terminal.WaitFrames(c.frames));
        EXPECT_EQ(terminal.Frames().size(), c.frames);
        EXPECT_EQ(clock.PausedMs(), c.pausedMs);
        EXPECT_EQ(S(protocol.m_PairingKeyText), "");
        EXPECT_EQ(S(protocol.m_PairingCode), "");
        EXPECT_FALSE(protocol.m_bNoDumps);
        // Whatever a case leaves waiting must not reach the next case.
        protocol.LinkClearInput();
    }
}

TEST(PayTelOnTcp, PeerThatClosedReadsMinusSix) {
    ScopedTestClock clock{TestClock::kRealSteps};
    LinkOnTcp link;
    CPayTel_EFT protocol;
    link.Wire(protocol);
    ASSERT_EQ(protocol.OpenTcp(LinkOnTcp::kAddress, link.Port(), PAYTEL_VARIANT_ITCARD), 1);
    ASSERT_TRUE(link.peer.WaitConnected());
    // Once the peer has closed the connection, the next read fails with -6 instead of timing out.
    link.peer.CloseConnection();
    CChrArr payload;
    EXPECT_EQ(protocol.ReceiveFrame(payload), 0);
    EXPECT_EQ(protocol.m_nError, -6);
    protocol.Close();
}

// ---- the pending query, on the serial line ----

class PayTelOnPty : public ::testing::Test {
protected:
    // A separate fixture on serial port 11, always ITCARD, for the pending-query checks.
    PayTelOnPty() : link(11) {
        link.Wire(protocol);
        link.Serve(terminal);
        terminal.Wire([this](const Bytes& b) { link.peer.Send(b); });
        EXPECT_EQ(protocol.OpenSerial(11, 0, PAYTEL_VARIANT_ITCARD), 1);
    }
    ~PayTelOnPty() override {
        protocol.Close();
        link.peer.SetResponder(nullptr);
    }
    ScopedTestClock clock{TestClock::kRealSteps};
    Terminal terminal;
    LinkOnPty link;
    CPayTel_EFT protocol;
};

TEST_F(PayTelOnPty, PendingQuery) {
    // Nothing waiting: three looks a second apart, and no query is no error.
    EXPECT_EQ(protocol.AnswerPendingQuery(), 1);
    EXPECT_EQ(protocol.m_nError, 0);
    EXPECT_EQ(clock.PausedMs(), 3000u);
    // One byte is not worth a read.
    link.peer.Send(B("x"));
    clock.ResetPaused();
    EXPECT_EQ(protocol.AnswerPendingQuery(), 1);
    EXPECT_EQ(clock.PausedMs(), 3000u);
    protocol.LinkClearInput();
    // Two to five bytes: a read, which gives up at once.
    for (int n = 2; n <= 5; ++n) {
        // The first two to five bytes of a T1 frame. The host starts reading, the frame stays
        // incomplete, and the read ends at once with -5 and no pause.
        link.peer.Send(B(Frame(Answer(1, "T1", {})).substr(0, static_cast<std::size_t>(n))));
        WaitInput(protocol, n);
        clock.ResetPaused();
        EXPECT_EQ(protocol.AnswerPendingQuery(), 0) << n;
        EXPECT_EQ(protocol.m_nError, -5) << n;
        EXPECT_EQ(clock.PausedMs(), 0u) << n;
        protocol.LinkClearInput();
    }
    // A query waiting is answered.
    terminal.Reply(std::string(1, kAck));
    link.peer.Send(B(Frame(Answer(0x44, "T1", {}))));
    // Only six bytes are awaited before the call, enough to start a read; the call itself reads
    // the rest of the frame.
    WaitInput(protocol, 6);
    EXPECT_EQ(protocol.AnswerPendingQuery(), 1);
    EXPECT_EQ(protocol.m_nError, 0);
    // The query is answered with a T2 under the terminal's own number 0x44, carrying the four
    // identification fields.
    EXPECT_EQ(terminal.PlainPayloads(),
              (std::vector<std::string>{Payload({Seq(0x44), "T2", kIdent[0], kIdent[1], kIdent[2], kIdent[3]})}));
    // Another message waiting is no query.
    terminal.Reply(std::string(1, kAck));
    link.peer.Send(B(Frame(Answer(0x45, "K3", {}))));
    WaitInput(protocol, 6);
    // A whole K3 frame waiting is not a status query, so the call returns 0.
    EXPECT_EQ(protocol.AnswerPendingQuery(), 0);
}

}  // namespace
