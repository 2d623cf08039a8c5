// The First Data protocol object: its bodies and both framings, the receives it refuses against a
// hand-played terminal on a loopback socket and a pseudo-terminal, and what a poll makes of the
// transaction record (the progress rows) on the test clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/cp1250_literal.h"
#include "eft/firstdata/fd_service.h"
#include "tests/support/link_fixture.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;

namespace {

// Renders a byte array as a std::string through MakeCString, so a built body can be compared with
// a plain literal.
std::string S(const CChrArr& bytes) { return MakeCString(bytes); }
// Copies exactly GetLength bytes into a Bytes vector, so framed output that holds a binary length
// prefix or control bytes compares byte for byte.
Bytes B(const CChrArr& bytes) { return Bytes(bytes.GetData(), bytes.GetData() + bytes.GetLength()); }

// Each amount is written in grosz as a twelve-digit field. A negative amount is a refund (code 20)
// and loses its cash-back. A sale with cash-back uses code 09 and puts the sum in the first field:
// 100.00 + 20.00 gives 000000012000, with 000000002000 next to it. An amount past twelve digits is
// not cut: 12345678901.23 becomes the thirteen digits 1234567890123.
TEST(FirstDataBodies, RequestsAndTheirFrames) {
    struct Case {
        const char* what;
        double amount;
        double cashBack;
        const char* body;
    };
    const Case cases[] = {
        {"sale 12.50", 12.50, 0, "|2811011|00|000000001250|||||||||"},
        {"refund 12.50, cash-back ignored", -12.50, 3.0, "|2811011|20|000000001250|||||||||"},
        {"sale 100.00 with 20.00 cash-back", 100.00, 20.00, "|2811011|09|000000012000|000000002000||||||||"},
        {"grosz beyond twelve digits go whole", 12345678901.23, 0, "|2811011|00|1234567890123|||||||||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CChrArr body;
        ASSERT_TRUE(CFirstData_EFT::TransactionBody(c.amount, c.cashBack, body));
        EXPECT_EQ(S(body), c.body);
    }
    CChrArr body;
    ASSERT_TRUE(CFirstData_EFT::TransactionBody(12.50, 0, body));
    const CChrArr serial = CFirstData_EFT::SerialFrame(body);
    // The last byte of a serial frame is the one the refused-shapes test flips to break the LRC,
    // so this pins the checksum of the 12.50 sale body.
    EXPECT_EQ(serial.GetAt(serial.GetLength() - 1), 0x3F);
    // Amounts that cannot be sent.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e17, -1e17}) {
        EXPECT_FALSE(CFirstData_EFT::TransactionBody(bad, 0, body)) << bad;
        EXPECT_FALSE(CFirstData_EFT::TransactionBody(5.0, bad == -1e17 ? 1e17 : bad, body)) << bad;
    }

    // An answer body carries code 2821000, then the two-digit and three-digit forms of the number,
    // then the text, each enclosed in bars.
    EXPECT_EQ(S(CFirstData_EFT::AnswerBody(1, "1")), "|2821000|01|001|1|");
    const CChrArr report("|2881111|");
    EXPECT_EQ(B(CFirstData_EFT::TcpFrame(report)), (Bytes{0x00, 0x09, '|', '2', '8', '8', '1', '1', '1', '1', '|'}));
    // The serial framing of the same nine bytes puts STX at index 0, the body at 1 to 9, ETX at 10
    // and the LRC at 11, which gives twelve bytes.
    const CChrArr reportSerial = CFirstData_EFT::SerialFrame(report);
    EXPECT_EQ(reportSerial.GetAt(0), 0x02);
    EXPECT_EQ(reportSerial.GetAt(10), 0x03);
    EXPECT_EQ(reportSerial.GetAt(11), 0x31);
    EXPECT_EQ(B(CFirstData_EFT::TcpFrame(CChrArr(static_cast<unsigned char>('|'), 33))).at(1), 0x21);

    // The identification values are a fixed 134-character string. The body places them between the
    // fixed leading fields and a closing bar.
    const std::string values = CFirstData_EFT::IdentificationValues();
    EXPECT_EQ(values.size(), 134u);
    EXPECT_NE(values.find("1C110006382E36302E38"), std::string::npos);
    EXPECT_EQ(S(CFirstData_EFT::IdentificationBody()), "|2841111|0|||||0|0086|" + values + "|");
}

// A terminal played by hand on either line.
struct Played {
    // The peer is wired before the open, so the terminal side already listens when the protocol
    // connects. Open returns 1 on success. On a serial failure the assertion prints m_nError.
    explicit Played(bool tcp) : useTcp(tcp) {
        if (tcp) {
            onTcp.Wire(protocol);
            EXPECT_EQ(protocol.OpenTcp(LinkOnTcp::kAddress, onTcp.Port()), 1);
        } else {
            onPty.Wire(protocol);
            EXPECT_EQ(protocol.OpenSerial(onPty.ComPort(), 0), 1) << protocol.m_nError;
        }
    }
    // Closing in the destructor releases the link before the next case builds its own Played.
    ~Played() { protocol.Close(); }
    void Send(const Bytes& bytes) {
        if (useTcp) onTcp.peer.Send(bytes);
        else onPty.peer.Send(bytes);
    }
    Bytes Received() const { return useTcp ? onTcp.peer.Received() : onPty.peer.Received(); }
    // Waits until the chosen peer has received at least n bytes, because the POS answers
    // asynchronously.
    bool WaitReceived(std::size_t n) const { return useTcp ? onTcp.peer.WaitReceived(n) : onPty.peer.WaitReceived(n); }

    // Members are built in declaration order, so both links exist before the constructor body
    // wires one of them to protocol. Protocol, declared last, is destroyed first.
    bool useTcp;
    LinkOnTcp onTcp;
    LinkOnPty onPty{9};
    CFirstData_EFT protocol;
};

// Builds the bytes a terminal would put on the given line for a body, using the protocol's own
// framing.
Bytes Framed(bool tcp, const std::string& body) {
    const CChrArr b = MakeChrArr(body);
    return B(tcp ? CFirstData_EFT::TcpFrame(b) : CFirstData_EFT::SerialFrame(b));
}

TEST(FirstDataReceive, RefusedShapes) {
    ScopedTestClock clock;
    struct Case {
        const char* what;
        bool tcp;
        Bytes bytes;
        int error;
        Bytes answer;  // what the POS sends back
    };
    // Flipping the low bit of the trailing LRC keeps the frame's shape intact and makes only the
    // checksum wrong.
    Bytes wrongLrc = Framed(false, "|2840000|0|||R|");
    wrongLrc.back() ^= 1;
    // The code field has six digits instead of seven, inside an otherwise well-formed TCP frame.
    Bytes sixCode = Framed(true, "|284000|0|||R|");
    const Case cases[] = {
        {"TCP length of 2", true, {0x00, 0x02, '|', '|'}, FPRN_GENERIC_ERROR, {}},
        {"TCP body not enclosed", true, Framed(true, "|2840000|0|||R "), FPRN_GENERIC_ERROR, {}},
        {"serial body not enclosed", false, Framed(false, "|2840000|0|||R "), FPRN_GENERIC_ERROR, {}},
        {"serial wrong LRC", false, wrongLrc, FPRN_GENERIC_ERROR, {0x15}},
        {"serial without STX", false, Bytes(wrongLrc.begin() + 1, wrongLrc.end()), FPRN_GENERIC_ERROR, {}},
        {"TCP six-character code", true, sixCode, FPRN_GENERIC_ERROR, {}},
        {"TCP nothing", true, {}, LINK_TIMEOUT, {}},
        {"serial nothing", false, {}, LINK_TIMEOUT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Played played(c.tcp);
        if (!c.bytes.empty()) played.Send(c.bytes);
        CChrArr code;
        CChrArr body;
        if (!c.bytes.empty()) {
            // Polling reads only once enough is there.
            while (played.protocol.LinkInputCount() < static_cast<int>(std::min<std::size_t>(c.bytes.size(), 11))) {
            }
        }
        // Inputs of eleven or more bytes go through PollMessage, and shorter or empty ones through
        // ReceiveMessage. Every case must return 0 and leave its cause in m_nError.
        const int result = c.bytes.size() >= 11 ? played.protocol.PollMessage(code, body)
                                                 : played.protocol.ReceiveMessage(body);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(played.protocol.m_nError, c.error);
        // Only the wrong-LRC case expects a reply, the single byte 0x15 (ASCII NAK). Every other
        // refusal must leave the peer with nothing received.
        if (!c.answer.empty()) {
            ASSERT_TRUE(played.WaitReceived(c.answer.size()));
        }
        EXPECT_EQ(played.Received(), c.answer);
    }
}

// The ten bytes form a complete frame (length 8 plus the two length bytes). A poll still reports
// LINK_TIMEOUT and leaves all ten bytes waiting, so at least eleven bytes are needed before it
// reads.
TEST(FirstDataReceive, TenBytesWaitingAreNotRead) {
    ScopedTestClock clock;
    Played played(true);
    played.Send({0x00, 0x08, '|', '2', '8', '2', '0', '1', '1', '0'});
    while (played.protocol.LinkInputCount() < 10) {
    }
    CChrArr code;
    CChrArr body;
    EXPECT_EQ(played.protocol.PollMessage(code, body), 0);
    EXPECT_EQ(played.protocol.m_nError, LINK_TIMEOUT);
    EXPECT_EQ(played.protocol.LinkInputCount(), 10);
}

// ---- the progress rows ----

TEST(FirstDataProgress, Rows) {
    // Every row below that ends in failure or decline expects this same text.
    const std::string declined = std::string("Transakcja odrzucona (odmowa lub błąd)"_w1250);
    struct Row {
        const char* what;
        int polled;           // 1 a message, else the poll's error
        const char* code;
        const char* fields;   // after the code
        bool resultBefore;    // the result-received flag before the poll
        bool approvedBefore;
        long long late;       // seconds past the start's deadline
        int state;
        int errorNumber;
        std::string text;
        int step;
        int result;
    };
    // State 170 rows fail: the result is 0 and the step is 999999, except "failed" and "after
    // decline". "failed" (0099) sets error 170 but keeps step 0 and result 1. "after decline"
    // keeps result 1 but sets step 999999 and error 1.
    const Row rows[] = {
        {"display text", 1, "2820010", "|PIN?||0||", false, false, 0, 20, 0, "PIN?", 0, 1},
        {"empty text", 1, "2820010", "|||0||", false, false, 0, 20, 0, std::string("Oczekiwanie na dane karty płatniczej"_w1250), 0, 1},
        {"card prompt", 1, "2820110", "", false, false, 0, 20, 0, "", 0, 1},
        {"host", 1, "2830110", "30|", false, false, 0, 100, 0, std::string("Łączenie z hostem autoryzacyjnym"_w1250), 0, 1},
        {"approved", 1, "2810000", "||0000|||", false, false, 0, 140, 0, std::string("Transakcja zakończona poprawnie"_w1250), 0, 1},
        {"declined", 1, "2810000", "||1000|||", false, false, 0, 150, 0, declined, 0, 1},
        {"failed", 1, "2810000", "||0099|||", false, false, 0, 170, 170, declined, 0, 1},
        {"not accepted", 1, "2830010", "", false, false, 0, 170, 170, declined, 999999, 0},
        {"silence in time", LINK_TIMEOUT, "", "", false, false, 0, 10, 0, std::string("Transakcja rozpoczęta"_w1250), 0, 1},
        {"silence past the deadline", LINK_TIMEOUT, "", "", false, false, 121, 170, 170, declined, 999999, 0},
        {"after approval", LINK_TIMEOUT, "", "", true, true, 0, 160, 0, std::string("Transakcja zakończona poprawnie"_w1250), 0, 1},
        {"after decline", LINK_TIMEOUT, "", "", true, false, 0, 170, 1, declined, 999999, 1},
        {"break after approval", LINK_USER_BREAK, "", "", true, true, 0, 160, 0, std::string("Transakcja zakończona poprawnie"_w1250), 0, 1},
        {"break before the result", LINK_USER_BREAK, "", "", false, false, 0, 170, 170, declined, 999999, 0},
        {"refused frame", FPRN_GENERIC_ERROR, "", "", false, false, 0, 170, 170, declined, 999999, 0},
    };
    // Each row gets a fresh protocol and clock, preset as a started transaction whose last state
    // is 10 with the start text and a deadline 120 s ahead.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTestClock clock;
        CFirstData_EFT protocol;
        protocol.m_bResultReceived = row.resultBefore;
        protocol.m_bApproved = row.approvedBefore;
        protocol.m_bTransactionStarted = true;
        protocol.m_Tracker.nLastState = 10;
        protocol.m_Tracker.strLastText = std::string("Transakcja rozpoczęta"_w1250);
        protocol.m_Tracker.nDeadline = CFirstData_EFT::NowSeconds() + 120;
        // Multiplying by (late > 0) makes this a zero sleep for rows on time. For late = 121 it
        // sleeps 241 s, which is 121 s past the deadline.
        clock.clock().SleepMs(static_cast<unsigned>((120 + row.late) * 1000 * (row.late > 0)));
        // The poll's error is placed where TakeProgress reads it. A delivered message (polled ==
        // 1) leaves 0.
        protocol.m_nError = row.polled == 1 ? 0 : row.polled;
        EftTransactionState record{};
        const int result = protocol.TakeProgress(record, row.polled == 1 ? 1 : 0, row.code, row.fields);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(record.nState, row.state);
        EXPECT_EQ(record.nErrorNumber, row.errorNumber);
        EXPECT_EQ(std::string(record.szMessage), row.text);
        EXPECT_EQ(record.nStepResult, row.step);
    }
}

// One protocol and an unmoved clock serve every case, so each deadline comes from its own message
// alone.
TEST(FirstDataProgress, DeadlinesAndTheAuthorisation) {
    ScopedTestClock clock;
    CFirstData_EFT protocol;
    protocol.m_bTransactionStarted = true;
    EftTransactionState record{};
    const long long now = CFirstData_EFT::NowSeconds();
    struct Case {
        const char* seconds;
        long long deadline;
    };
    // The host message's seconds field sets the deadline. 300 gives now+300, 30 is raised to
    // now+120, and 99999999999 is capped at now+2147483647.
    for (const Case& c : {Case{"300", now + 300}, Case{"30", now + 120}, Case{"99999999999", now + 2147483647LL}}) {
        protocol.TakeProgress(record, 1, "2830110", MakeChrArr(std::string(c.seconds) + "|"));
        EXPECT_EQ(protocol.m_Tracker.nDeadline, c.deadline) << c.seconds;
    }
    // A display text of kind 0 that carries an authorisation code sets m_strAuthorisation to the
    // digits after "KOD AUT: " and shows the whole text.
    protocol.TakeProgress(record, 1, "2820010", "|ZGODA KOD AUT: 123456||0||");
    EXPECT_EQ(protocol.m_strAuthorisation, "123456");
    EXPECT_EQ(std::string(record.szMessage), "ZGODA KOD AUT: 123456");
    // A text of kind 1 is only shown.
    protocol.TakeProgress(record, 1, "2820010", "|ZGODA KOD AUT: 999||1||");
    EXPECT_EQ(protocol.m_strAuthorisation, "123456");
}

}  // namespace
