// The eService protocol: frames and their check byte, amounts, field splitting, every message
// against a hand-scripted terminal on a loopback socket (answers, result codes, malformed frames,
// stale input), the link faults on a pseudo-terminal, the mapping of the terminal's states onto the
// transaction flow, and the state texts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/cp1250_literal.h"
#include "eft/eservice/mcx_service.h"
#include "tests/support/link_fixture.h"
#include "tests/support/private_temp_folder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;

namespace {

// Thin converters for the comparisons below: W turns a string view (the cp1250 literals) into a
// std::string, S turns a CChrArr into a std::string through MakeCString, and B copies a string's
// bytes into Bytes.
std::string W(std::string_view s) { return std::string(s); }
std::string S(const CChrArr& c) { return MakeCString(c); }
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A terminal played by the test: every complete request (STX ... ETX and the check byte) is kept
// and answered with the next scripted answer, if any.
class ScriptedTerminal {
public:
    // An answer frame of the body (type, FS, fields), with its check byte worked out here.
    static Bytes Frame(const std::string& body) {
        // The frame is STX, the body, ETX and one check byte; the check is the XOR of the body and
        // the ETX but not the STX. For the body "20" FS "1" it runs 0x32^0x30=0x02, ^0x1C=0x1E,
        // ^0x31=0x2F, ^0x03=0x2C, the last byte of the first frame in RequestsAndTheirCheckBytes.
        Bytes f{0x02};
        unsigned char lrc = 0;
        for (char c : body + "\x03") {
            f.push_back(static_cast<std::uint8_t>(c));
            lrc ^= static_cast<unsigned char>(c);
        }
        f.push_back(lrc);
        return f;
    }
    // Answer frames a body, while Push queues raw bytes unchanged, so malformed or run-together
    // frames can be scripted too.
    void Answer(const std::string& body) { Push(Frame(body)); }
    void Push(const Bytes& raw) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(raw);
    }
    // Returns a copy taken under the lock, so the caller can compare it after later exchanges have
    // added more requests.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    // Bytes from the protocol pile up in m_pending until a whole request is there, so a request
    // sent in several writes is still seen once; each complete request takes the oldest scripted
    // answer, and all answers due are returned together.
    Bytes Feed(const Bytes& in) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.insert(m_pending.end(), in.begin(), in.end());
        Bytes out;
        for (;;) {
            auto etx = std::find(m_pending.begin(), m_pending.end(), 0x03);
            // A request is complete only once the byte after the first ETX, its check byte, has
            // arrived; an ETX as the last pending byte waits for more input.
            if (etx == m_pending.end() || etx + 1 == m_pending.end()) break;
            // The stored request runs from the start of the pending bytes through the check byte,
            // so any bytes in front of the STX are kept in it and make the comparison with Request
            // fail.
            m_requests.emplace_back(m_pending.begin(), etx + 2);
            m_pending.erase(m_pending.begin(), etx + 2);
            // With no answer left the request is still recorded but the terminal stays silent,
            // which is how the timeout tests get no reply.
            if (m_answers.empty()) continue;
            out.insert(out.end(), m_answers.front().begin(), m_answers.front().end());
            m_answers.pop_front();
        }
        return out;
    }

private:
    // Mutable so that the const Requests can lock it as well; the one mutex covers the pending
    // bytes, the answers and the requests alike.
    mutable std::mutex m_mutex;
    Bytes m_pending;
    std::deque<Bytes> m_answers;
    std::vector<std::string> m_requests;
};

// The request frame a body makes.
std::string Request(const std::string& body) {
    // Requests and answers share one frame layout, so the expected request bytes are built with
    // the same Frame code.
    const Bytes f = ScriptedTerminal::Frame(body);
    return std::string(f.begin(), f.end());
}

// ---- frames, amounts, fields ----

TEST(McxFrames, RequestsAndTheirCheckBytes) {
    struct Case {
        int type;
        std::string fields;
        std::string frame;
    };
    // The hand-written frames pin the layout: the type as two decimal digits, FS, the fields as
    // given (a trailing FS included), ETX and the check byte; type 5 with no fields becomes "05"
    // FS and a check of just those bytes and the ETX.
    const Case cases[] = {
        {20, "1", std::string("\x02\x32\x30\x1c\x31\x03\x2c", 7)},
        {21,
         "1\x1c"
         "1\x1c"
         "1250",
         std::string("\x02\x32\x31\x1c\x31\x1c\x31\x1c\x31\x32\x35\x30\x03\x1a", 14)},
        {21,
         "1\x1c"
         "31\x1c",
         std::string("\x02\x32\x31\x1c\x31\x1c\x33\x31\x1c\x03\x2f", 11)},
        {25, "1",
         Request("25\x1c"
                 "1")},
        {22, "1",
         Request("22\x1c"
                 "1")},
        {5, "", std::string("\x02\x30\x35\x1c\x03", 5) + std::string(1, '\x30' ^ '\x35' ^ '\x1c' ^ '\x03')},
    };
    // BuildFrame takes the type and the joined fields and must give the bytes of each case
    // exactly.
    for (const Case& c : cases) EXPECT_EQ(S(CMcxSystems_EFT::BuildFrame(c.type, MakeChrArr(c.fields))), c.frame);
}

// The check of nothing is 0, a single byte checks as itself, any byte twice cancels out ("abab"
// gives 0), and type through ETX of the first frame gives its 0x2C.
TEST(McxFrames, CheckByteIsTheXorOfEveryByte) {
    EXPECT_EQ(CMcxSystems_EFT::ComputeLrc(CChrArr()), 0);
    EXPECT_EQ(CMcxSystems_EFT::ComputeLrc(CChrArr("\x80")), 0x80);
    EXPECT_EQ(CMcxSystems_EFT::ComputeLrc(CChrArr("20\x1c"
                                                  "1\x03")),
              0x2C);
    EXPECT_EQ(CMcxSystems_EFT::ComputeLrc(CChrArr("abab")), 0);
}

// Amounts go out as whole grosz with no sign, point or leading zeros; the largest one sent is
// 2147483647 grosz, one grosz more is refused, and negative, NaN and infinite amounts are refused
// too.
TEST(McxFrames, AmountsAreWholeGroszWithoutSignOrSeparator) {
    struct Case {
        double amount;
        bool sent;
        const char* digits;
    };
    // 0.29 has to give "29", so the grosz are rounded: 0.29 × 100 is held in a double just below
    // 29 and would turn into 28 if cut off.
    const Case cases[] = {
        {12.50, true, "1250"},
        {0.29, true, "29"},
        {19.99, true, "1999"},
        {0.0, true, "0"},
        {0.01, true, "1"},
        {1234567.89, true, "123456789"},
        {21474836.47, true, "2147483647"},
        {21474836.48, false, ""},
        {-0.01, false, ""},
        {std::numeric_limits<double>::quiet_NaN(), false, ""},
        {std::numeric_limits<double>::infinity(), false, ""},
    };
    // digits starts empty for each case, so the refused cases check only that nothing is written
    // into it.
    for (const Case& c : cases) {
        CChrArr digits;
        EXPECT_EQ(CMcxSystems_EFT::AmountDigits(c.amount, digits), c.sent) << c.amount;
        EXPECT_EQ(S(digits), c.digits) << c.amount;
    }
}

// NextField returns the text up to the separator and takes it, with the separator, off the front
// of the text; once the text is used up each further call gives an empty field, so "a," gives "a"
// and then empty fields.
TEST(McxFrames, FieldsEndAtTheSeparatorAndAnExhaustedTextGivesEmptyOnes) {
    struct Case {
        const char* text;
        std::vector<std::string> fields;  // the first four fields taken
    };
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c", ""}}, {",b", {"", "b", "", ""}},       {"a,", {"a", "", "", ""}},
        {"", {"", "", "", ""}},         {"a,,,d,e", {"a", "", "", "d"}},
    };
    for (const Case& c : cases) {
        CChrArr text(c.text);
        std::vector<std::string> fields;
        // Four fields are taken from every text, so the cases show both the empty fields between
        // separators and those past the end.
        for (int i = 0; i < 4; ++i) fields.push_back(S(CMcxSystems_EFT::NextField(text, ',')));
        EXPECT_EQ(fields, c.fields) << c.text;
    }
}

// StateText gives a fixed text for each state 0 to 16, 128 and 129, several of them with a leading
// space as listed; 17, -1 and any other state share one fallback text.
TEST(McxTexts, TerminalStates) {
    const std::pair<int, std::string> cases[] = {
        {0, "Idle Ready for new transaction"},
        {1, W("Oczekiwanie na dane karty płatniczej"_w1250)},
        {2, "Oczekiwanie na wprowadzenie kodu PIN"},
        {3, " WaitEMVApp Waiting for EMV application choice"},
        {4, W("Łączenie z hostem autoryzacyjnym"_w1250)},
        {5, "Sprawdzanie podpisu klienta"},
        {6, W("Oczekiwanie na zakończenie przetwarzania transakcji"_w1250)},
        {7, W("Oczekiwanie na usunięcie karty procesorowej z czytnika"_w1250)},
        {8, W("Terminal zajęty"_w1250)},
        {9, " Transakcja w trakcie przetwarzania"},
        {10, " WaitCopy Waiting for acceptance to print ticket copy"},
        {11, "Oczekiwanie na wprowadzenie kodu autoryzacji"},
        {12, W("Transakcja w trakcie - oczekiwanie na decyzję kasjera"_w1250)},
        {13, "Transakcja w trakcie - pobieranie danych raportu"},
        {14, " DCCCurrency Selecting currency by cardholder"},
        {15, " CashBackAmount Waiting for enter the cash back amount"},
        {16,
         " CheckCardCompleted Sequence number of last transaction for checked card completed. Terminal is "
         "waiting until card will be removed."},
        {128, W("Transakcja odrzucona - błąd ogólny"_w1250)},
        {129, " Reconciliation needed Transaction executing is not possible until successful reconciliation"},
        {17, W("Status transakcji nieokreślony"_w1250)},
        {-1, W("Status transakcji nieokreślony"_w1250)},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(CMcxSystems_EFT::StateText(state), text) << state;
}

// StepResultOf maps code 1 to 999998, code 2 to 3 and code 7 to 999997; every other code, 0,
// negative codes and 999999 itself included, maps to 999999.
TEST(McxTexts, StepResultsOfFailedMessages) {
    const std::pair<int, int> cases[] = {{1, 999998}, {2, 3},       {7, 999997},  {0, 999999},
                                         {3, 999999}, {64, 999999}, {-5, 999999}, {999999, 999999}};
    for (const auto& [code, step] : cases) EXPECT_EQ(CMcxSystems_EFT::StepResultOf(code), step) << code;
}

// ---- messages against a scripted terminal on TCP ----

class McxOnTcp : public ::testing::Test {
protected:
    // Each test starts with the protocol connected over TCP to the scripted terminal, and
    // m_bUseTcp set by OpenTcp.
    McxOnTcp() {
        link.Wire(protocol);
        link.Serve(terminal);
        EXPECT_EQ(protocol.OpenTcp(LinkOnTcp::kAddress, link.Port()), 1);
        EXPECT_TRUE(protocol.m_bUseTcp);
    }
    // The members are destroyed in reverse order, the terminal before the link, so the responder
    // is cleared in the body first and the link's peer no longer holds the terminal while it goes.
    ~McxOnTcp() override {
        protocol.Close();
        link.peer.SetResponder(nullptr);
    }

    // Shared by the tests of this fixture; some reset it and check the PausedMs total of one
    // exchange.
    ScopedInstantPauses pauses;
    LinkOnTcp link;
    ScriptedTerminal terminal;
    CMcxSystems_EFT protocol;
};

// A status answer is "20", FS, the result code, FS, the state in hex, FS, a status text, FS and a
// comma list whose first item is the prompt style in hex and whose fifth is the prompt; "1A" gives
// state 26 and "ff" style 255.
TEST_F(McxOnTcp, StatusAnswers) {
    struct Case {
        std::string answer;
        int result;
        int state;
        int style;
        std::string prompt;
        int error;
    };
    // The failing cases show that only a result of exactly "0" passes: "A" and "40" are taken as
    // the hex codes 10 and 64, "00", "-5", "zz", a missing result and an answer of type 21 all
    // give 999999.
    const std::vector<Case> cases = {
        {"20\x1c"
         "0\x1c"
         "0\x1c\x1c",
         1, 0, 0, "", 0},
        {"20\x1c"
         "0\x1c"
         "1A\x1c"
         "txt\x1c"
         "2,x,y,z,Podpis klienta",
         1, 26, 2, "Podpis klienta", 0},
        {"20\x1c"
         "0\x1c"
         "80\x1c"
         "txt\x1c"
         "ff,,,,P,tail",
         1, 128, 255, "P", 0},
        {"20\x1c"
         "0\x1c"
         "5\x1c"
         "txt\x1c"
         "1,a",
         1, 5, 1, "", 0},  // the list ends early
        {"20\x1c"
         "0\x1c"
         "9",
         1, 9, 0, "", 0},  // no status text, no list
        {"20\x1c"
         "A\x1c"
         "0\x1c\x1c",
         0, 0, 0, "", 10},
        {"20\x1c"
         "40",
         0, 0, 0, "", 64},
        {"20\x1c"
         "1",
         0, 0, 0, "", 1},
        {"20\x1c"
         "00\x1c"
         "0",
         0, 0, 0, "", 999999},  // not "0" and no code of its own
        {"20\x1c"
         "-5",
         0, 0, 0, "", 999999},
        {"20\x1c"
         "zz",
         0, 0, 0, "", 999999},
        {"20", 0, 0, 0, "", 999999},
        {"21\x1c"
         "0\x1c"
         "0\x1c\x1c",
         0, 0, 0, "", 999999},  // the answer of another request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        terminal.Answer(c.answer);
        // The outputs start at values no answer holds (-1, 99, "old"), so every case, failures
        // included, shows that the state, style and prompt are written each time.
        int state = -1;
        McxStatusInfo info;
        info.nPromptStyle = 99;
        info.prompt = "old";
        EXPECT_EQ(protocol.QueryStatus(state, info), c.result);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(info.nPromptStyle, c.style);
        EXPECT_EQ(S(info.prompt), c.prompt);
        EXPECT_EQ(protocol.m_nError, c.error);
    }
    EXPECT_EQ(protocol.ErrorText(10), "Application choice unsuccessful");
    // Every status request is "20" FS "1".
    EXPECT_EQ(terminal.Requests().front(), Request("20\x1c"
                                                   "1"));
}

// Three broken frames: a check byte with its low bit flipped, the STX replaced, and a bare STX ETX
// with no body and no check byte.
TEST_F(McxOnTcp, MalformedAnswersFailEveryMessageButTheEndOfReportWith999999) {
    const Bytes good = ScriptedTerminal::Frame(
        "20\x1c"
        "0\x1c"
        "0\x1c\x1c");
    Bytes wrongLrc = good;
    wrongLrc.back() ^= 0x01;
    Bytes noStx = good;
    noStx[0] = 'X';
    const std::vector<Bytes> faults = {wrongLrc, noStx, B("\x02\x03")};
    // Each fault is pushed once per call because the terminal spends one answer on each request;
    // QueryStatus, RequestSale and ReadResult fail with 999999, but EndReport returns 0 and leaves
    // m_nError at 0.
    for (const Bytes& fault : faults) {
        terminal.Push(fault);
        int state = 0;
        McxStatusInfo info;
        EXPECT_EQ(protocol.QueryStatus(state, info), 0);
        EXPECT_EQ(protocol.m_nError, 999999);
        terminal.Push(fault);
        EXPECT_EQ(protocol.RequestSale(1.0), 0);
        EXPECT_EQ(protocol.m_nError, 999999);
        terminal.Push(fault);
        CChrArr code;
        EXPECT_EQ(protocol.ReadResult(code), 0);
        EXPECT_EQ(protocol.m_nError, 999999);
        terminal.Push(fault);
        EXPECT_EQ(protocol.EndReport(), 0);
        EXPECT_EQ(protocol.m_nError, 0);
    }
}

// Seven plain acceptances for the seven requests that follow, one answer each.
TEST_F(McxOnTcp, RequestsCarryTheOperationAndTheAmount) {
    for (int i = 0; i < 7; ++i)
        terminal.Answer(
            "21\x1c"
            "0");
    EXPECT_EQ(protocol.RequestSale(0.29), 1);
    EXPECT_EQ(protocol.RequestSale(19.99), 1);
    EXPECT_EQ(protocol.RequestRefund(12.50), 1);
    EXPECT_EQ(protocol.RequestTransaction(-12.50, 0), 1);
    EXPECT_EQ(protocol.RequestTransaction(5.00, 2.00), 1);  // the cash-back is not sent
    EXPECT_EQ(protocol.RequestTransaction(5.00, 0), 1);
    EXPECT_EQ(protocol.RequestReport(), 1);
    // A request is "21" FS "1" FS the operation FS the amount: 1 for a sale, 6 for a refund, and
    // 31 for the report with an empty amount. RequestTransaction with a negative amount sends a
    // refund of its absolute value and leaves the cash-back out.
    EXPECT_EQ(terminal.Requests(), (std::vector<std::string>{
                                       Request("21\x1c"
                                               "1\x1c"
                                               "1\x1c"
                                               "29"),
                                       Request("21\x1c"
                                               "1\x1c"
                                               "1\x1c"
                                               "1999"),
                                       Request("21\x1c"
                                               "1\x1c"
                                               "6\x1c"
                                               "1250"),
                                       Request("21\x1c"
                                               "1\x1c"
                                               "6\x1c"
                                               "1250"),
                                       Request("21\x1c"
                                               "1\x1c"
                                               "1\x1c"
                                               "500"),
                                       Request("21\x1c"
                                               "1\x1c"
                                               "1\x1c"
                                               "500"),
                                       Request("21\x1c"
                                               "1\x1c"
                                               "31\x1c"),
                                   }));
    // An amount the terminal cannot be sent goes nowhere.
    EXPECT_EQ(protocol.RequestSale(std::nan("")), 0);
    // A refused amount fails the call with 999999 before anything is written, so after NaN and
    // 1e12 the terminal has still seen only the seven earlier requests.
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_EQ(protocol.RequestRefund(1e12), 0);
    EXPECT_EQ(terminal.Requests().size(), 7u);
}

// Old values are planted to show which texts a refused request clears.
TEST_F(McxOnTcp, RequestRefusedWithTheTerminalsCode) {
    protocol.m_strAuthorisation = "old";
    protocol.m_strReference = "old";
    protocol.m_strFirstAmount = "keep";
    terminal.Answer(
        "21\x1c"
        "7");
    // The refusal code "7" becomes m_nError; the authorisation and reference texts are emptied,
    // the first amount stays.
    EXPECT_EQ(protocol.RequestSale(1), 0);
    EXPECT_EQ(protocol.m_nError, 7);
    EXPECT_EQ(protocol.m_strAuthorisation, "");
    EXPECT_EQ(protocol.m_strReference, "");
    EXPECT_EQ(protocol.m_strFirstAmount, "keep");
}

TEST_F(McxOnTcp, ResultSubFields) {
    // A 30-item sub-field list in which only items 0, 8, 11 and 29 are expected to be read; item 1
    // is filled to show it is not taken for any of them.
    std::vector<std::string> subs(30);
    subs[0] = "AUTH01";
    subs[8] = "REF123";
    subs[11] = "1999";
    subs[29] = "250";
    subs[1] = "ignored";
    std::string list;
    // Joined with commas into "AUTH01,ignored,,...,250", the last field of the result answer.
    for (std::size_t i = 0; i < subs.size(); ++i) list += (i ? "," : "") + subs[i];
    // The result answer is "22", FS, the result "0", FS, a field not checked here, FS, the
    // transaction code that ReadResult returns, FS, a text, FS and the list.
    terminal.Answer(
        "22\x1c"
        "0\x1c"
        "x\x1c"
        "0\x1c"
        "text\x1c" +
        list);
    CChrArr code;
    EXPECT_EQ(protocol.ReadResult(code), 1);
    EXPECT_EQ(S(code), "0");
    EXPECT_EQ(protocol.m_strAuthorisation, "AUTH01");
    EXPECT_EQ(protocol.m_strReference, "REF123");
    // Amounts in grosz come back right-aligned in 14 characters with two decimals: "1999" gives
    // 19.99 after nine spaces, and "250" gives 2.50.
    EXPECT_EQ(protocol.m_strFirstAmount, "         19.99");
    EXPECT_EQ(protocol.m_strSecondAmount, "          2.50");

    // A list cut short: missing texts are empty, missing amounts 0.00.
    terminal.Answer(
        "22\x1c"
        "0\x1c\x1c"
        "1\x1c\x1c"
        "A2,b,c");
    EXPECT_EQ(protocol.ReadResult(code), 1);
    EXPECT_EQ(S(code), "1");
    EXPECT_EQ(protocol.m_strAuthorisation, "A2");
    EXPECT_EQ(protocol.m_strReference, "");
    EXPECT_EQ(protocol.m_strFirstAmount, "          0.00");
    EXPECT_EQ(protocol.m_strSecondAmount, "          0.00");

    // No list: the texts stay as they were.
    protocol.m_strFirstAmount = "prev";
    // The answer stops after the code and the empty text, with no list at all.
    terminal.Answer(
        "22\x1c"
        "0\x1c\x1c"
        "7\x1c");
    EXPECT_EQ(protocol.ReadResult(code), 1);
    EXPECT_EQ(S(code), "7");
    EXPECT_EQ(protocol.m_strAuthorisation, "A2");
    EXPECT_EQ(protocol.m_strFirstAmount, "prev");

    // A refused result read leaves the code.
    terminal.Answer(
        "22\x1c"
        "8");
    EXPECT_EQ(protocol.ReadResult(code), 0);
    EXPECT_EQ(protocol.m_nError, 8);
    EXPECT_EQ(S(code), "");
}

// A successful end of report ignores any fields after the "0"; a refused one returns 0 but sets no
// error code, unlike the other messages.
TEST_F(McxOnTcp, EndOfReportKeepsNoCodeOfTheTerminal) {
    terminal.Answer(
        "25\x1c"
        "0\x1c"
        "more");
    EXPECT_EQ(protocol.EndReport(), 1);
    terminal.Answer(
        "25\x1c"
        "7");
    EXPECT_EQ(protocol.EndReport(), 0);
    EXPECT_EQ(protocol.m_nError, 0);
}

TEST_F(McxOnTcp, BytesLeftFromAnEarlierExchangeAreDroppedBeforeTheNextRequest) {
    // The first answer comes with a second, late one behind it.
    Bytes two = ScriptedTerminal::Frame(
        "20\x1c"
        "0\x1c"
        "0\x1c\x1c");
    const Bytes late = ScriptedTerminal::Frame(
        "20\x1c"
        "0\x1c"
        "8\x1c\x1c");
    two.insert(two.end(), late.begin(), late.end());
    terminal.Push(two);
    // The answer the second request is meant to get; reading state 6 rather than 8 shows the late
    // frame was thrown away before the request went out.
    terminal.Answer(
        "20\x1c"
        "0\x1c"
        "6\x1c\x1c");
    int state = -1;
    McxStatusInfo info;
    ASSERT_EQ(protocol.QueryStatus(state, info), 1);
    EXPECT_EQ(state, 0);
    pauses.ResetPaused();
    ASSERT_EQ(protocol.QueryStatus(state, info), 1);
    EXPECT_EQ(state, 6);
    // The second exchange, the dropped frame included, pauses 100 ms in all.
    EXPECT_EQ(pauses.PausedMs(), 100u);
}

// ---- the steps of the transaction flow ----

std::string Status(int state, const std::string& list = "") {
    // The status answer for a state: the state in uppercase hex, the text "status" and an optional
    // list; Status(13) gives "20" FS "0" FS "D" FS "status" FS.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", state);
    return "20\x1c"
           "0\x1c" +
           std::string(hex) +
           "\x1c"
           "status\x1c" +
           list;
}

// CheckProgress turns the terminal's state into a record state, error number and message. Every
// case starts with error number 5 and the message "kept", so an unchanged value shows the step
// left it alone.
TEST_F(McxOnTcp, ProgressFollowsTheTerminalsState) {
    const std::string text9 = " Transakcja w trakcie przetwarzania";
    struct Case {
        std::string status;
        bool resultRead;
        int state;
        int errorNumber;
        std::string message;
    };
    const std::string keep = "kept";
    // Where the prompt goes depends on state and style together: state 5 adds it after the state
    // text with " - ", in state 9 it replaces the text, state 10 with style 1 replaces it, state
    // 12 replaces it with style 0 but adds it with style 2, and state 15 with style 3 adds it.
    const std::vector<Case> cases = {
        {Status(0), true, 160, 0, W("Transakcja zakończona poprawnie"_w1250)},
        {Status(0), false, 170, 1, W("Transakcja odrzucona (odmowa lub błąd)"_w1250)},
        {Status(1), false, 20, 5, W("Oczekiwanie na dane karty płatniczej"_w1250)},
        {Status(2), false, 90, 5, keep},
        {Status(3), false, 20, 5, keep},
        {Status(7), false, 20, 5, keep},
        {Status(14), false, 20, 5, keep},
        {Status(16), false, 20, 5, keep},
        {Status(4), false, 100, 5, W("Łączenie z hostem autoryzacyjnym"_w1250)},
        {Status(5), false, 120, 5, "Sprawdzanie podpisu klienta"},
        {Status(5, "0,,,,Podpisz"), false, 120, 5, "Sprawdzanie podpisu klienta - Podpisz"},
        {Status(8), false, 2, 5, keep},
        {Status(9), false, 10, 0, text9},
        {Status(9, "0,,,,Wpisz PIN"), false, 10, 0, "Wpisz PIN"},
        {Status(10), false, 155, 5, " WaitCopy Waiting for acceptance to print ticket copy"},
        {Status(10, "1,,,,Kopia?"), false, 155, 5, "Kopia?"},
        {Status(11), false, 40, 5, keep},
        {Status(12), false, 20, 0, W("Transakcja w trakcie - oczekiwanie na decyzję kasjera"_w1250)},
        {Status(12, "0,,,,Tak/Nie"), false, 20, 0, "Tak/Nie"},
        {Status(12, "2,,,,Tak/Nie"), false, 20, 0,
         W("Transakcja w trakcie - oczekiwanie na decyzję kasjera - Tak/Nie"_w1250)},
        {Status(13), true, 160, 0, W("Transakcja zakończona poprawnie"_w1250)},
        {Status(13), false, 170, 5, keep},
        {Status(15, "3,,,,Kwota"), false, 60, 0, " CashBackAmount Waiting for enter the cash back amount - Kwota"},
        {Status(128), false, 170, 5, keep},
        {Status(129), false, 170, 5, keep},
        {Status(0x7F), false, 170, 5, keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        terminal.Answer(c.status);
        protocol.m_bResultRead = c.resultRead;
        EftTransactionState record{};
        record.nErrorNumber = 5;
        CEftProtocol::SetMessage(record, keep);
        EXPECT_EQ(protocol.CheckProgress(record), 1);
        EXPECT_EQ(record.nState, c.state);
        EXPECT_EQ(record.nErrorNumber, c.errorNumber);
        EXPECT_EQ(std::string(record.szMessage), c.message);
        // No case sets any flag in the record.
        EXPECT_EQ(record.nFlags, 0);
    }
}

// State 6 makes CheckProgress read the result with message 22 and judge its code: 0 gives 140 and
// marks the result read, 1 gives 150, 7 and unknown codes give 170 with error 170 and the text of
// the code.
TEST_F(McxOnTcp, ResultReadyIsReadAndJudged) {
    const std::string text6 = W("Oczekiwanie na zakończenie przetwarzania transakcji"_w1250);
    struct Case {
        std::string result;  // the answer to message 22
        int state;
        int errorNumber;
        std::string message;
        bool resultRead;
    };
    // A successful read keeps the state 6 text as the message; a refused read uses the text of the
    // terminal's refusal code, as for codes 7 and 2.
    const std::vector<Case> cases = {
        {"22\x1c"
         "0\x1c\x1c"
         "0\x1c\x1c"
         "A,,,,,,,,R",
         140, 0, text6, true},
        {"22\x1c"
         "0\x1c\x1c"
         "1\x1c\x1c",
         150, 0, text6, false},
        {"22\x1c"
         "0\x1c\x1c"
         "7\x1c\x1c",
         170, 170, W("Operacja przerwana przez użytkownika"_w1250), false},
        {"22\x1c"
         "0\x1c\x1c"
         "3\x1c\x1c",
         170, 170, W("Status transakcji nieokreślony"_w1250), false},
        {"22\x1c"
         "7",
         170, 170, W("Operacja przerwana przez użytkownika"_w1250), false},  // result text of code 7
        {"22\x1c"
         "2",
         170, 170, W("Brak połączenia z terminalem"_w1250), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The flag is cleared for each case because only a result code of 0 sets it.
        protocol.m_bResultRead = false;
        // Two answers per case, the status first and then the result, in the order the two
        // requests go out.
        terminal.Answer(Status(6));
        terminal.Answer(c.result);
        EftTransactionState record{};
        EXPECT_EQ(protocol.CheckProgress(record), 1);
        EXPECT_EQ(record.nState, c.state);
        EXPECT_EQ(record.nErrorNumber, c.errorNumber);
        EXPECT_EQ(std::string(record.szMessage), c.message);
        EXPECT_EQ(protocol.m_bResultRead, c.resultRead);
    }
}

// A failed status read fails CheckProgress and StartTransaction alike: result 0, state 170, error
// 170, the step result from StepResultOf and the text of the code; code 0x40 and an answer of
// another type both get the undetermined text.
TEST_F(McxOnTcp, FailedStatusReadFailsTheStepsWithTheirStepResults) {
    struct Case {
        std::string answer;
        int stepResult;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"20\x1c"
         "1",
         999998, W("Transakcja odrzucona (odmowa lub błąd)"_w1250)},
        {"20\x1c"
         "2",
         3, W("Brak połączenia z terminalem"_w1250)},
        {"20\x1c"
         "7",
         999997, W("Operacja przerwana przez użytkownika"_w1250)},
        {"20\x1c"
         "40",
         999999, W("Status transakcji nieokreślony"_w1250)},
        {"21\x1c"
         "0",
         999999, W("Status transakcji nieokreślony"_w1250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Step 0 runs CheckProgress and step 1 StartTransaction, each with its own scripted
        // answer.
        for (int step = 0; step < 2; ++step) {
            terminal.Answer(c.answer);
            EftTransactionState record{};
            const int result = step == 0 ? protocol.CheckProgress(record) : protocol.StartTransaction(record);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(record.nStepResult, c.stepResult);
            EXPECT_EQ(record.nState, 170);
            EXPECT_EQ(record.nErrorNumber, 170);
            EXPECT_EQ(std::string(record.szMessage), c.message);
        }
    }
}

// On an idle terminal StartTransaction reads the status and then sends the request; the amount
// -12.50 goes out as a refund of 1250 grosz.
TEST_F(McxOnTcp, StartOnAnIdleTerminalSendsTheRequest) {
    terminal.Answer(Status(0));
    terminal.Answer(
        "21\x1c"
        "0");
    EftTransactionState record{};
    record.dAmount = -12.50;
    record.dCashBack = 0;
    EXPECT_EQ(protocol.StartTransaction(record), 1);
    EXPECT_EQ(record.nStepResult, 0);
    // A started transaction shows state 10 with the state 9 text and sets m_bTransactionStarted.
    EXPECT_EQ(record.nState, 10);
    EXPECT_EQ(record.nErrorNumber, 0);
    EXPECT_STREQ(record.szMessage, " Transakcja w trakcie przetwarzania");
    EXPECT_TRUE(protocol.m_bTransactionStarted);
    EXPECT_EQ(terminal.Requests().back(), Request("21\x1c"
                                                  "1\x1c"
                                                  "6\x1c"
                                                  "1250"));

    // Refused: the terminal's code decides the step result.
    terminal.Answer(Status(0));
    terminal.Answer(
        "21\x1c"
        "1");
    EXPECT_EQ(protocol.StartTransaction(record), 0);
    EXPECT_EQ(record.nStepResult, 999998);
    EXPECT_EQ(record.nState, 170);
    EXPECT_EQ(record.nErrorNumber, 170);
}

// On a busy terminal StartTransaction returns 0 and sends no request; the record state follows the
// same mapping as CheckProgress, and the step result is 999999 except for states 6 and 8, which
// give 999997.
TEST_F(McxOnTcp, StartOnABusyTerminal) {
    struct Case {
        int state;
        int recordState;
        int stepResult;
        std::size_t requests;  // status, and the dropped result read in state 6
    };
    const Case cases[] = {
        {1, 20, 999999, 1},    {2, 90, 999999, 1},    {3, 20, 999999, 1},     {4, 100, 999999, 1}, {5, 120, 999999, 1},
        {6, 2, 999997, 2},     {7, 20, 999999, 1},    {8, 2, 999997, 1},      {9, 10, 999999, 1},  {10, 155, 999999, 1},
        {11, 40, 999999, 1},   {12, 20, 999999, 1},   {14, 20, 999999, 1},    {15, 60, 999999, 1}, {16, 20, 999999, 1},
        {128, 170, 999999, 1}, {129, 170, 999999, 1}, {0x55, 170, 999999, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const std::size_t before = terminal.Requests().size();
        terminal.Answer(Status(c.state));
        // State 6 holds a result, which is read and dropped with message 22, so that case counts
        // two requests.
        if (c.state == 6)
            terminal.Answer(
                "22\x1c"
                "0\x1c\x1c"
                "0\x1c\x1c"
                "X");
        EftTransactionState record{};
        EXPECT_EQ(protocol.StartTransaction(record), 0);
        EXPECT_EQ(record.nState, c.recordState);
        EXPECT_EQ(record.nStepResult, c.stepResult);
        EXPECT_EQ(terminal.Requests().size() - before, c.requests);
    }
}

// A terminal in state 13 gets the report ended and its status read again, and this repeats while
// it stays in 13. When it then reads idle, the start still sends no transaction: step result
// 999998 and state 2 with the report text.
TEST_F(McxOnTcp, StartOnATerminalHoldingAReportEndsItFirst) {
    // Ended twice, then idle: the flow is told to try again.
    terminal.Answer(Status(13));
    terminal.Answer(
        "25\x1c"
        "0");
    terminal.Answer(Status(13));
    terminal.Answer(
        "25\x1c"
        "0");
    terminal.Answer(Status(0));
    EftTransactionState record{};
    EXPECT_EQ(protocol.StartTransaction(record), 0);
    EXPECT_EQ(record.nStepResult, 999998);
    EXPECT_EQ(record.nState, 2);
    EXPECT_STREQ(record.szMessage, "Transakcja w trakcie - pobieranie danych raportu");
    EXPECT_EQ(terminal.Requests(), (std::vector<std::string>{Request("20\x1c"
                                                                     "1"),
                                                             Request("25\x1c"
                                                                     "1"),
                                                             Request("20\x1c"
                                                                     "1"),
                                                             Request("25\x1c"
                                                                     "1"),
                                                             Request("20\x1c"
                                                                     "1")}));
    // Another state after the end: busy. A refused end: a communication error.
    terminal.Answer(Status(13));
    terminal.Answer(
        "25\x1c"
        "0");
    terminal.Answer(Status(8));
    // After an end that leaves the terminal in state 8, the start counts it as busy with 999997.
    EXPECT_EQ(protocol.StartTransaction(record), 0);
    EXPECT_EQ(record.nStepResult, 999997);
    terminal.Answer(Status(13));
    terminal.Answer(
        "25\x1c"
        "7");
    // A refused end (code 7) fails the start with 999999 and state 170.
    EXPECT_EQ(protocol.StartTransaction(record), 0);
    EXPECT_EQ(record.nStepResult, 999999);
    EXPECT_EQ(record.nState, 170);
}

// CheckReady clears both flags and passes on any state the terminal reports, here the busy state
// 8; only a failed status read makes it return 0.
TEST_F(McxOnTcp, ReadinessCheckClearsTheFlagsAndAcceptsAnyState) {
    protocol.m_bTransactionStarted = protocol.m_bResultRead = true;
    terminal.Answer(Status(8));
    EXPECT_EQ(protocol.CheckReady(), 1);
    EXPECT_FALSE(protocol.m_bTransactionStarted);
    EXPECT_FALSE(protocol.m_bResultRead);
    terminal.Answer(
        "20\x1c"
        "1");
    EXPECT_EQ(protocol.CheckReady(), 0);
}

// QueryIdentity fills a fixed model name and sets the number to 1 for the idle state 0 and to 0
// for the busy state 8.
TEST_F(McxOnTcp, IdentityNamesTheTerminalAndWhetherItIsIdle) {
    std::string model;
    int number = -1;
    terminal.Answer(Status(0));
    EXPECT_EQ(protocol.QueryIdentity(model, number), 1);
    EXPECT_EQ(model, "eService iCT220 EFT Terminal");
    EXPECT_EQ(number, 1);
    terminal.Answer(Status(8));
    EXPECT_EQ(protocol.QueryIdentity(model, number), 1);
    EXPECT_EQ(number, 0);
}

// The answers in order: idle, the report request accepted, two status rounds in state 4, a round
// in state 13 that ends the polling, a state 13 status that leads to the end message, the end
// accepted, and a last idle status.
TEST_F(McxOnTcp, ReportRounds) {
    // Idle: asked for the report, two rounds in progress, then the report data, ended once.
    terminal.Answer(Status(0));
    terminal.Answer(
        "21\x1c"
        "0");
    terminal.Answer(Status(4));
    terminal.Answer(Status(4));
    terminal.Answer(Status(13));
    terminal.Answer(Status(13));
    terminal.Answer(
        "25\x1c"
        "0");
    terminal.Answer(Status(0));
    pauses.ResetPaused();
    EXPECT_EQ(protocol.RunReport(), 1);
    EXPECT_EQ(terminal.Requests(), (std::vector<std::string>{Request("20\x1c"
                                                                     "1"),
                                                             Request("21\x1c"
                                                                     "1\x1c"
                                                                     "31\x1c"),
                                                             Request("20\x1c"
                                                                     "1"),
                                                             Request("20\x1c"
                                                                     "1"),
                                                             Request("20\x1c"
                                                                     "1"),
                                                             Request("20\x1c"
                                                                     "1"),
                                                             Request("25\x1c"
                                                                     "1"),
                                                             Request("20\x1c"
                                                                     "1")}));
    // The whole run pauses 3000 ms in all.
    EXPECT_EQ(pauses.PausedMs(), 3000u);
}

// A pending result (state 6) is read and dropped first; after that the terminal reads idle, the
// report is requested, one round finds it idle, and the state 0 status after it sends no end
// message.
TEST_F(McxOnTcp, ReportOnATerminalWithAPendingResultDropsItFirst) {
    terminal.Answer(Status(6));
    terminal.Answer(
        "22\x1c"
        "0\x1c\x1c"
        "0\x1c\x1c");
    terminal.Answer(Status(0));
    terminal.Answer(
        "21\x1c"
        "0");
    terminal.Answer(Status(0));  // round 1: idle, done
    terminal.Answer(Status(0));  // ending: not 13
    EXPECT_EQ(protocol.RunReport(), 1);
    const auto requests = terminal.Requests();
    // Six requests: status, the result read, status, the report request, and the two status reads
    // of the round and the ending.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1], Request("22\x1c"
                                   "1"));
    EXPECT_EQ(requests[3], Request("21\x1c"
                                   "1\x1c"
                                   "31\x1c"));

    // Still busy after the drop: no request, result 0.
    terminal.Answer(Status(8));
    terminal.Answer(
        "22\x1c"
        "8");
    terminal.Answer(Status(8));
    terminal.Answer(Status(8));
    EXPECT_EQ(protocol.RunReport(), 0);
}

// ---- the link on a pseudo-terminal ----

// ---- card numbers in the trace and the dumps ----

// The contents of every file of the test's temporary folder whose name starts with the prefix.
std::vector<std::string> FilesOf(const std::string& prefix) {
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start of the name, so this keeps files whose names
    // begin with the prefix; the directory's listing order is not fixed.
    for (const auto& e : std::filesystem::directory_iterator(TestTempFolder())) {
        if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
        // Read in binary so the frame bytes and "\r\n" line ends reach the comparison unchanged.
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

bool Contains(const std::vector<std::string>& files, const std::string& text) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.find(text) != std::string::npos; });
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// A terminal's answers carrying card numbers, read whole, split over two reads and byte by byte:
// the trace and the dumps on disk keep only the masked numbers; other runs of digits stay; the
// protocol itself still reads the answer as it came.
TEST_F(McxOnTcp, CardNumbersAreMaskedInTheTraceAndTheDumps) {
    // The expected trace is built up piece by piece: each traced read is one line, " -> " followed
    // by the bytes and "\r\n".
    ScopedInstantPauses instant;
    std::string trace;  // the trace as it must read on disk
    const auto traced = [&](const std::string& bytes) { trace += " -> " + bytes + "\r\n"; };
    const auto frameOf = [](const std::string& body) {
        const Bytes f = ScriptedTerminal::Frame(body);
        return std::string(f.begin(), f.end());
    };

    // Byte by byte.
    const std::string bytewise = frameOf("22\x1c" "0\x1c" "PAN=6011000990139424;");
    terminal.Answer("22\x1c" "0\x1c" "PAN=6011000990139424;");
    ASSERT_EQ(protocol.SendMessage(MCX_MSG_RESULT, "1"), 1);
    traced(Request("22\x1c" "1"));
    // A masked number keeps its first six and last four digits and stars the six between:
    // 6011000990139424 becomes 601100******9424.
    std::string masked = Replaced(bytewise, "6011000990139424", "601100******9424");
    // Each one-byte read is traced on its own, yet the trace must show the masked digits, so the
    // masking carries across reads.
    for (std::size_t i = 0; i < bytewise.size(); ++i) {
        const CChrArr b = protocol.LinkRead(1, 5);
        // The protocol's own read returns the unmasked byte; only the trace is masked.
        ASSERT_EQ(S(b), bytewise.substr(i, 1));
        protocol.TraceBytes(b, 'L');
        traced(masked.substr(i, 1));
    }

    // Whole, beside a 16-digit run that fails the check and a 12-digit one that passes it.
    const std::string prompt = "Karta 4111111111111111 nr 4111111111111112 id 411111111117";
    terminal.Answer(Status(0, "0,,,," + prompt));
    int state = -1;
    McxStatusInfo info;
    ASSERT_EQ(protocol.QueryStatus(state, info), 1);
    // The prompt reaches the caller with every digit as sent.
    EXPECT_EQ(S(info.prompt), prompt);
    const std::string whole = frameOf(Status(0, "0,,,," + prompt));
    // The frame up to ETX is one traced read and the check byte another, so the masking is applied
    // to all but the last byte.
    const std::string wholeMasked = Replaced(whole.substr(0, whole.size() - 1), "4111111111111111", "411111******1111");
    traced(Request("20\x1c" "1"));
    traced(wholeMasked);
    // The traced check byte is the one the terminal sent, computed over the unmasked frame.
    traced(whole.substr(whole.size() - 1));

    // Split over two reads inside the number.
    const std::string split = frameOf("22\x1c" "0\x1c" "PAN=5555555555554444;");
    terminal.Answer("22\x1c" "0\x1c" "PAN=5555555555554444;");
    ASSERT_EQ(protocol.SendMessage(MCX_MSG_RESULT, "1"), 1);
    traced(Request("22\x1c" "1"));
    // 16 bytes: STX (1), "22" (2), FS (1), "0" (1), FS (1), "PAN=" (4) and the first six digits
    // (6), so the cut falls inside the card number.
    const CChrArr first = protocol.LinkRead(16, 5);  // STX through "PAN=" and the first six digits
    const CChrArr rest = protocol.LinkReadUntil(0x03, 100, 5);
    const CChrArr check = protocol.LinkRead(1, 5);
    ASSERT_EQ(S(first) + S(rest) + S(check), split);
    for (const CChrArr* piece : {&first, &rest, &check}) protocol.TraceBytes(*piece, 'L');
    traced(split.substr(0, 16));
    // The first six digits already went out unmasked in the first piece, so the second piece must
    // mask the six digits at its start and keep the last four: 5555554444 becomes ******4444.
    traced(Replaced(split.substr(16, split.size() - 17), "5555554444", "******4444"));
    traced(split.substr(split.size() - 1));

    // Closed and flushed first so that every trace and dump is on disk before the files are read.
    protocol.Close();
    FlushTrafficDumps();
    const auto traces = FilesOf("TQDATA_");
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], trace);
    const auto received = FilesOf("TQR_");
    const auto all = FilesOf("TQ");
    // No full card number is in any file, nor the ten-digit tail of the split number, which would
    // give the whole number back joined with the six digits in front of it.
    for (const char* number : {"4111111111111111", "6011000990139424", "5555555555554444", "5555554444"})
        EXPECT_FALSE(Contains(all, number)) << number;
    EXPECT_TRUE(Contains(received, wholeMasked));
    EXPECT_TRUE(Contains(received, split.substr(0, 16)));
    EXPECT_TRUE(Contains(received, "******4444;\x03"));
    // The run that fails the check and the 12-digit run reach the received dump unchanged.
    EXPECT_TRUE(Contains(received, "4111111111111112"));
    EXPECT_TRUE(Contains(received, "411111111117"));
}

// A printer's link dumps what it reads verbatim, card number or not.
TEST(PrinterDumps, KeepCardNumbersVerbatim) {
    ScopedInstantPauses instant;
    LinkOnTcp link;
    ScriptedTerminal device;
    COstrelFPrn printer;
    link.Wire(printer);
    link.Serve(device);
    ASSERT_EQ(printer.OpenTcpLink(LinkOnTcp::kAddress, link.Port()), 1);
    ASSERT_TRUE(printer.WaitConnected());
    device.Answer("PAN=4111111111111111;");
    ASSERT_EQ(printer.LinkSend(MakeChrArr(Request("20\x1c" "1")), 5, 10), 1);
    // The read returns through the ETX and stops there.
    EXPECT_EQ(S(printer.LinkReadUntil(0x03, 100, 5)), "\x02PAN=4111111111111111;\x03");
    printer.CloseLink();
    FlushTrafficDumps();
    EXPECT_TRUE(Contains(FilesOf("TQR_"), "\x02PAN=4111111111111111;\x03"));
    // Cleared here while the link and the device are still alive, as the fixtures do in their
    // destructors.
    link.peer.SetResponder(nullptr);
}

// The same protocol on a serial line faked by a pseudo-terminal at port 7; the constructor checks
// that OpenSerial sets 115200 baud, 8 data bits, no parity and 1 stop bit and clears m_bUseTcp.
class McxOnPty : public ::testing::Test {
protected:
    static constexpr int kCom = 7;
    McxOnPty() : link(kCom) {
        link.Wire(protocol);
        link.Serve(terminal);
        EXPECT_EQ(protocol.OpenSerial(kCom, 0), 1);
        EXPECT_FALSE(protocol.m_bUseTcp);
        EXPECT_EQ(link.serial.Settings().nBaud, 115200);
        EXPECT_EQ(link.serial.Settings().nDataBits, 8);
        EXPECT_EQ(link.serial.Settings().cParity, 'N');
        EXPECT_EQ(link.serial.Settings().nStopBits, 1);
    }
    ~McxOnPty() override {
        protocol.Close();
        link.peer.SetResponder(nullptr);
    }

    LinkOnPty link;
    ScriptedTerminal terminal;
    CMcxSystems_EFT protocol;
};

TEST_F(McxOnPty, StatusOverTheSerialLine) {
    ScopedInstantPauses pauses;
    terminal.Answer(Status(0, "0,,,,"));
    int state = -1;
    McxStatusInfo info;
    EXPECT_EQ(protocol.QueryStatus(state, info), 1);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(terminal.Requests(), (std::vector<std::string>{Request("20\x1c"
                                                                     "1")}));
}

// 1100 bytes after the STX and no ETX: the protocol stops reading with error -8 rather than
// waiting for the end.
TEST_F(McxOnPty, AnswerWithoutEtxWithinTheLimitIsAnOverflow) {
    ScopedInstantPauses pauses;
    terminal.Push(
        B("\x02"
          "20\x1c" +
          std::string(1100, 'x')));
    int state = -1;
    McxStatusInfo info;
    EXPECT_EQ(protocol.QueryStatus(state, info), 0);
    EXPECT_EQ(protocol.m_nError, -8);
}

TEST_F(McxOnPty, AnswerWithoutEtxTimesOut) {
    // The test clock takes the place of real time here, so the wait for an answer runs out without
    // the test sleeping.
    ScopedTestClock clock;
    Bytes noEnd = ScriptedTerminal::Frame(
        "20\x1c"
        "0\x1c"
        "0\x1c\x1c");
    // The frame's last byte is the check byte, so end() - 2 is the ETX; with it gone the read can
    // never end and times out with -5.
    noEnd.erase(noEnd.end() - 2);  // the ETX; the check byte stays
    terminal.Push(noEnd);
    int state = -1;
    McxStatusInfo info;
    EXPECT_EQ(protocol.QueryStatus(state, info), 0);
    EXPECT_EQ(protocol.m_nError, -5);
}

// No answer is scripted, so the terminal records the request and says nothing; the read ends with
// -5, whose error text is checked too.
TEST_F(McxOnPty, SilentTerminalTimesOut) {
    ScopedTestClock clock;
    int state = -1;
    McxStatusInfo info;
    EXPECT_EQ(protocol.QueryStatus(state, info), 0);
    EXPECT_EQ(protocol.m_nError, -5);
    EXPECT_EQ(protocol.ErrorText(-5), W("Błąd obsługi połączenia: czas oczekiwania upłynął"_w1250));
}

TEST(McxOpen, SerialPortThatDoesNotExist) {
    COstrel serial;
    CMcxSystems_EFT protocol;
    protocol.m_pSerial = &serial;
    // Port 0 cannot be opened: OpenSerial returns 0 and sets error -1.
    EXPECT_EQ(protocol.OpenSerial(0, 0), 0);
    EXPECT_EQ(protocol.m_nError, -1);
}

// ---- the service's open ----

void ProgressSink(int, const char*, int, int) {}

// Open over TCP always connects to port 3000, writing it back into the configuration, and needs a
// numeric address; it also passes the folder, the device id and the serial link's progress
// callback on to the protocol and its socket.
TEST(McxService, OpenGoesToPort3000AndNeedsAnAddress) {
    ScopedInstantPauses pauses;
    auto area = std::make_unique<CJobArea>();
    COstrel serial;
    COstrelSocket socket;
    serial.SetProgressFn(&ProgressSink);
    CMCX_Service service;
    service.AttachSerial(&serial);
    service.AttachSocket(&socket);
    service.SetJobArea(area.get());
    service.m_strFolder = "/work";
    service.m_strResponse = {"a", "r", "x", "f", "s"};
    area->config.nDeviceType = EFT_TERMINAL_ESERVICE;
    area->config.nConnection = FPRN_CONNECTION_TCP;
    // The address is packed into nPort and is kept unchanged as the protocol's m_nPort.
    area->config.nPort = 0x7F0000FA;  // 127.0.0.250, where nothing listens: the connect only starts
    area->config.nTcpPort = 5000;
    // Five bytes copy "T-01" together with its terminating NUL.
    std::memcpy(area->config.szDeviceId, "T-01", 5);
    EXPECT_EQ(service.Open(area->config.nPort, &area->config), 1);
    EXPECT_EQ(area->config.nTcpPort, 3000);
    EXPECT_TRUE(service.m_Protocol.m_bUseTcp);
    EXPECT_EQ(service.m_Protocol.m_nPort, 0x7F0000FA);
    EXPECT_EQ(service.m_Protocol.m_strFolder, "/work");
    EXPECT_EQ(service.m_Protocol.m_strTerminalId, "T-01");
    EXPECT_EQ(socket.ProgressFn(), &ProgressSink);
    // The four response texts are cleared; the fifth is never the terminal's.
    EXPECT_EQ(service.m_strResponse, (std::array<std::string, 5>{"", "", "x", "", ""}));
    service.Close(0);

    // By host name: no connection, and no code of its own.
    area->config.nPort = 0;
    std::memcpy(area->config.szHost, "terminal", 9);
    EXPECT_EQ(service.Open(0, &area->config), 0);
    EXPECT_EQ(service.m_nError, 0);
    EXPECT_EQ(service.m_strError, "Function processed successfully");

    // Without a socket there is no link to open.
    service.AttachSocket(nullptr);
    area->config.nPort = 0x7F0000FA;
    EXPECT_EQ(service.Open(0, &area->config), 0);
}

}  // namespace
