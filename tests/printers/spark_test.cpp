// The Spark printers: the fields and frames as tables, the exchange (NAK, ENQ, silence, bad reply
// frames) against a hand-scripted printer on a pseudo-terminal, and the driver CSP_FPRN on the same
// printer. Pauses pass at once and are added up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cp1250_literal.h"
#include "platform/ui.h"
#include "printers/spark/sp_fprn.h"
#include "printers/spark/spark.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/link_fixture.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;
using namespace fprn_test;

namespace {

// The port number used throughout: the pty link is built for it, and every Open, Attach,
// GetInputCount and driver call uses it.
constexpr int kCom = 13;
// The single-byte answers scripted for the printer: ACK 0x06, NAK 0x15 and ENQ 0x05 are the same
// bytes that Feed recognises on the host side.
const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kEnq = "\x05";

// Copies exactly GetLength bytes, so embedded zero or control bytes stay in the string and take
// part in the comparison.
std::string Text(const CChrArr& s) {
    return std::string(reinterpret_cast<const char*>(s.GetData()), static_cast<std::size_t>(s.GetLength()));
}

// The reverse of Text: each char is appended as unsigned char, so bytes above 0x7F keep their
// value.
CChrArr Chr(const std::string& s) {
    CChrArr c;
    for (char b : s) c += static_cast<unsigned char>(b);
    return c;
}

// XOR of every byte, and 0 for an empty string; for "7\x03" it gives 0x37 ^ 0x03 = 0x34, the check
// byte spelled out in the first FrameAndCheckByte case.
char Xor(const std::string& s) {
    unsigned char x = 0;
    for (unsigned char b : s) x ^= b;
    return static_cast<char>(x);
}

// A command frame, computed here on its own: the check covers command, data and terminator.
std::string Frame(char command, const std::string& data, char terminator = '\x03') {
    // Frame('7', "") gives body "7\x03" and the result STX '7' ETX 0x34; ETB can be passed as
    // terminator for name frames that have more following.
    const std::string body = std::string(1, command) + data + terminator;
    return "\x02" + body + Xor(body);
}

// A reply frame: the check covers data and ETX.
std::string Reply(const std::string& data) {
    // Reply("0@") hashes '0' ^ '@' ^ ETX = 0x30 ^ 0x40 ^ 0x03 = 0x73, the MY_BCC value that the
    // wrong-check status case expects.
    const std::string body = data + "\x03";
    return "\x02" + body + Xor(body);
}

// 70 bytes of 'S': number 01234 at 26-30, identification at 46-56, 1542 at 58-61, 150226 at 65-70.
std::string InfoData() {
    // The positions in the comment above count from 1 and replace counts from 0, so offset 25 is
    // position 26; every other byte is '.'.
    std::string d(70, '.');
    d.replace(25, 5, "01234");
    d.replace(45, 11, "ABC12345678");
    d.replace(57, 4, "1542");
    d.replace(64, 6, "150226");
    return d;
}

// A Spark printer played from a script. It splits what arrives into command frames, lone ENQ and
// lone ACK; a frame is answered with ACK unless the script names other answers for its command
// (one per send), an ENQ with the status frame, an ACK with what the script put after an ENQ.
class ScriptedSpark {
public:
    // Replaces any earlier list for that command; an empty vector returns the command to plain
    // ACK, which Answers relies on between cases.
    void Script(char command, std::vector<std::string> answers) {
        std::lock_guard lock(m_mutex);
        m_script[command] = std::deque<std::string>(answers.begin(), answers.end());
    }
    // Sent again for every lone ENQ and never used up; an empty string leaves the ENQ unanswered.
    void SetStatusReply(const std::string& raw) {
        std::lock_guard lock(m_mutex);
        m_status = raw;
    }
    // The answer to every 'S' frame; Answer returns it before it looks at the script.
    void SetInfoReply(const std::string& raw) {
        std::lock_guard lock(m_mutex);
        m_info = raw;
    }
    // Used once: Feed sends it for the next lone ACK and then clears it.
    void AfterAck(const std::string& raw) {
        std::lock_guard lock(m_mutex);
        m_afterAck = raw;
    }
    // Only the record is cleared; the script, the replies and a half-parsed frame are kept.
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    // Every frame whole ("\x02...check"), and "ENQ" or "ACK" for the lone bytes.
    std::vector<std::string> Events() const {
        // Returns a copy under the lock, because Feed appends from the printer's own thread.
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Waits (at most 10 s of real time, yielding) until n events are recorded: the printer takes
    // the host's last bytes on its own thread.
    bool WaitEvents(std::size_t n) const {
        // Measured on steady_clock rather than the test clock, so paused or instant steps cannot
        // end the wait early.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Events().size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }
    // The frames alone.
    std::vector<std::string> Frames() const {
        // e[0] is always present: frames start with STX and the other events are "ENQ" or "ACK".
        std::vector<std::string> out;
        for (const std::string& e : Events())
            if (e[0] == '\x02') out.push_back(e);
        return out;
    }

    // The parse state lives in members, so a frame split across several reads is still assembled.
    // In Idle, STX starts a frame, ENQ and ACK are recorded and answered, and any other byte is
    // dropped. In Body every byte is kept until ETX or ETB. The next byte is taken as the check
    // byte without verifying it, and it completes the frame. Everything owed is returned as one
    // block.
    std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (std::uint8_t b : in) {
            if (m_state == State::Idle) {
                if (b == 0x02) {
                    m_frame = "\x02";
                    m_state = State::Body;
                } else if (b == 0x05) {
                    m_events.push_back("ENQ");
                    out += m_status;
                } else if (b == 0x06) {
                    m_events.push_back("ACK");
                    out += m_afterAck;
                    m_afterAck.clear();
                }
                continue;
            }
            // The byte is appended before the state test, so the check byte ends up inside the
            // recorded frame.
            m_frame += static_cast<char>(b);
            if (m_state == State::Check) {
                m_events.push_back(m_frame);
                m_state = State::Idle;
                // m_frame[1] is the command byte, because m_frame[0] is STX.
                out += Answer(m_frame[1]);
            } else if (b == 0x03 || b == 0x17) {
                m_state = State::Check;
            }
        }
        return std::vector<std::uint8_t>(out.begin(), out.end());
    }

private:
    enum class State { Idle, Body, Check };
    // An empty string in the script means silence, because nothing is appended to the output.
    std::string Answer(char command) {
        if (command == 'S') return m_info;
        auto it = m_script.find(command);
        // Once the answers run out, the command is acknowledged: Script('7', {kNak, kAck}) gives
        // NAK, then ACK, then ACK for every later '7'.
        if (it == m_script.end() || it->second.empty()) return kAck;
        std::string a = it->second.front();
        it->second.pop_front();
        return a;
    }

    // Mutable so that the const readers Events and WaitEvents can lock it.
    mutable std::mutex m_mutex;
    std::map<char, std::deque<std::string>> m_script;
    // "0@" is the status the StatusQuery cases treat as ready; "0A" is the one treated as not
    // ready.
    std::string m_status = Reply("0@");
    std::string m_info = Reply(InfoData());
    std::string m_afterAck;
    std::string m_frame;
    State m_state = State::Idle;
    std::vector<std::string> m_events;
};

// ---- fields and frames ----

TEST(SparkFields, FrameAndCheckByte) {
    struct Case {
        unsigned char command;
        std::string data;
        std::string frame;
    };
    // For 'C', data starting with '0' ends with ETB and data starting with '1' or empty ends with
    // ETX; 'c' with a leading '0' still ends with ETX.
    const Case cases[] = {
        {'7', "", "\x02\x37\x03\x34"},
        {'S', "1", "\x02S1\x03" + std::string(1, static_cast<char>('S' ^ '1' ^ 0x03))},
        {'C', "0!X", Frame('C', "0!X", '\x17')},  // more names follow: ETB
        {'C', "1!X", Frame('C', "1!X")},
        {'C', "", Frame('C', "")},
        {'c', "0U", Frame('c', "0U")},  // only 'C' knows ETB
    };
    // Streaming c.data labels whichever case fails.
    for (const Case& c : cases) EXPECT_EQ(Text(CSpark::BuildFrame(c.command, Chr(c.data))), c.frame) << c.data;
}

TEST(SparkFields, TextsInSparkLetters) {
    struct Case {
        std::string text;
        int width;
        std::string field;
    };
    // The width both truncates and pads: the 35-byte name is cut to its first 28 bytes, and the
    // empty text becomes four spaces.
    const Case cases[] = {
        {"\xAF\xF3\xB3\xE6", 28, "\xB7\xCD\xCA\xC3" + std::string(24, ' ')},  // Żółć
        {"Chleb razowy krojony 500g i jeszcze", 28, "Chleb razowy krojony 500g i "},
        {"A\x03"
         "B\x02"
         "C\x17",
         5, "A B C"},  // frame bytes would end the frame early
        {"", 4, "    "},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(CSpark::TextField(Chr(c.text), c.width)), c.field) << c.text;
}

TEST(SparkFields, SlotBytes) {
    // The length constructor is needed because the table starts and ends with a zero byte; slots 1
    // to 6 give '!' to '&', slot 7 gives a space, and slots 0 and 8 give zero.
    const std::string expected = std::string("\0!\"#$%& \0", 9);
    for (int slot = 0; slot <= 8; ++slot) EXPECT_EQ(CSpark::SlotByte(slot), static_cast<unsigned char>(expected[slot]));
}

TEST(SparkFields, Numbers) {
    struct Case {
        double value;
        double scale;
        int digits;
        const char* field;  // nullptr: refused
    };
    // digits is a minimum width, and numbers are accepted up to 4294967295 after scaling. Rounding
    // goes to the nearest: 4.35 × 100 becomes 435 rather than 434. 0.285 gives 28. Negative, NaN,
    // infinite and larger values are refused.
    const Case cases[] = {
        {2.50, 100, 8, "00000250"},
        {1.5, 1000, 8, "00001500"},
        {0.0, 100, 9, "000000000"},
        {12.34, 100, 9, "000001234"},
        {0.285, 100, 8, "00000028"},
        {4.35, 100, 8, "00000435"},
        {1234567.89, 100, 8, "123456789"},  // a minimum width: the longer number goes whole
        {42949672.95, 100, 9, "4294967295"},
        {42949672.96, 100, 9, nullptr},
        {-0.01, 100, 9, nullptr},
        {NAN, 100, 9, nullptr},
        {INFINITY, 100, 9, nullptr},
    };
    for (const Case& c : cases) {
        // The sentinel shows that a refused number leaves the output field as it was.
        CChrArr field("untouched");
        const bool fits = CSpark::NumberField(c.value, c.scale, c.digits, field);
        EXPECT_EQ(fits, c.field != nullptr) << c.value;
        EXPECT_EQ(Text(field), c.field ? c.field : "untouched") << c.value;
    }
}

TEST(SparkFields, CommandData) {
    CSpark spark;
    // Price is 8 digits × 100, quantity is 8 digits × 1000, then the fixed "01" and the name
    // padded to 28; the slot is not in the data because it becomes the command byte.
    EXPECT_EQ(Text(spark.SellItemData(Chr("Chleb"), 2, 2.50, 1.5)), "000002500000150001Chleb" + std::string(23, ' '));
    // The payment form is turned into a digit: 'C' → '6', 'K' → '7', 'G' → '8'; then comes a
    // 9-digit amount × 100.
    EXPECT_EQ(Text(CSpark::PayData('C', 50)), "6000005000");
    EXPECT_EQ(Text(CSpark::PayData('K', 50)), "7000005000");
    EXPECT_EQ(Text(CSpark::PayData('G', 50)), "8000005000");
    // The direction digit 0 or 1, a fixed '8', then the amount in 9 digits × 100.
    EXPECT_EQ(Text(CSpark::CashData(0, 12.34)), "08000001234");
    EXPECT_EQ(Text(CSpark::CashData(1, 12.34)), "18000001234");
    EXPECT_TRUE(CSpark::PayData('G', -1).IsEmpty());
    // 5e7 × 100 = 5e9 is beyond the 4294967295 limit, so the data comes back empty.
    EXPECT_TRUE(CSpark::CashData(1, 5e7).IsEmpty());

    struct Refused {
        int slot;
        double price;
        double quantity;
        int error;
    };
    // A bad slot sets error 103, while a refused price or quantity sets 0; 5e6 × 1000 = 5e9 is too
    // large.
    const Refused refused[] = {{0, 1, 1, 103}, {8, 1, 1, 103}, {1, -1, 1, 0}, {1, 1, -1, 0}, {1, 1, 5e6, 0}};
    for (const Refused& r : refused) {
        // The preset 77 shows that every refusal overwrites m_nError, including those that set it
        // to 0.
        spark.m_nError = 77;
        EXPECT_TRUE(spark.SellItemData(Chr("X"), r.slot, r.price, r.quantity).IsEmpty()) << r.slot;
        EXPECT_EQ(spark.m_nError, r.error) << r.slot << " " << r.price << " " << r.quantity;
    }
}

TEST(SparkFields, NoticeAndErrorTexts) {
    // The received check byte is shown first and the computed one second, both in hex and
    // right-aligned, so 0x07 appears as a lone "7".
    EXPECT_EQ(Text(CSpark::CheckByteNotice(0x3A, 0x07)), "BCC -> ECR:        3A MY_BCC:         7");
    EXPECT_EQ(CSpark::ErrorText(1), "Niepoprawny numer funkcji");
    // The _w1250 literal gives CP1250 bytes, so the texts compare byte for byte.
    EXPECT_EQ(CSpark::ErrorText(10), std::string("Nieokreślony błąd"_w1250));
    EXPECT_EQ(CSpark::ErrorText(103), std::string("Błąd w stawce podatkowej towaru"_w1250));
    // Codes that are not the printer's own go to the link's error texts.
    EXPECT_EQ(CSpark::ErrorText(-5), COstrelECR::GetErrorText(-5));
}

// ---- the line ----

class SparkLine : public ::testing::Test {
protected:
    // The order matters. The printer is served and CSpark wired to the serial line before Open,
    // which must succeed. Open's own pauses are then zeroed. Message boxes are captured and
    // answered with their default, so none blocks a test.
    void SetUp() override {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
        link.Wire(spark);
        ASSERT_EQ(spark.Open(kCom), 1);
        clock.ResetPaused();
        previousBox = dl::platform::SetMessageBoxHandler([this](const dl::platform::MessageBoxRequest& r) {
            std::lock_guard lock(boxMutex);
            boxes.push_back(r.text);
            return r.defaultAnswer;
        });
    }
    void TearDown() override {
        // The earlier handler is restored and the responder removed, so neither outlives the
        // fixture that the lambdas capture.
        dl::platform::SetMessageBoxHandler(previousBox);
        peer.SetResponder(nullptr);
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(boxMutex);
        return boxes;
    }
    // Waits in real time until the host's input queue holds n bytes, for bytes the peer pushes
    // without being asked.
    bool InputReaches(int n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (serial.GetInputCount(kCom) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Members are initialised in declaration order: link must exist before peer and serial bind to
    // its members, and the clock is set up before the link.
    ScriptedSpark printer;
    // Pauses are added up rather than waited for; SetInstantSteps also makes the waiting steps of
    // a read pass at once.
    ScopedTestClock clock{TestClock::kRealSteps};
    LinkOnPty link{kCom};
    PtyPeer& peer = link.peer;
    COstrel& serial = link.serial;
    CSpark spark;
    ProgressRecorder notices;
    dl::platform::MessageBoxHandler previousBox;
    std::mutex boxMutex;
    std::vector<std::string> boxes;
};

// Open sets 9600 baud, 8 data bits, even parity and 1 stop bit, with no hardware or XON/XOFF
// handshake, DTR and RTS mode 1, and 1024-byte queues.
TEST_F(SparkLine, OpenSetsTheLine) {
    const SerialSettings& s = serial.Settings();
    EXPECT_EQ(s.nBaud, 9600);
    EXPECT_EQ(s.nDataBits, 8);
    EXPECT_EQ(s.cParity, 'E');
    EXPECT_EQ(s.nStopBits, 1);
    EXPECT_EQ(s.nCtsHandshake, 0);
    EXPECT_EQ(s.nSpareOption1, 0);
    EXPECT_EQ(s.nSpareOption2, 0);
    EXPECT_EQ(s.nDtrMode, 1);
    EXPECT_EQ(s.nRtsMode, 1);
    EXPECT_EQ(s.nXonXoff, 0);
    EXPECT_EQ(s.nInQueue, 1024);
    EXPECT_EQ(s.nOutQueue, 1024);
    // Attaching to the port Open already set up also returns 1.
    EXPECT_EQ(spark.Attach(kCom), 1);
}

TEST_F(SparkLine, CommandsAndTheirFrames) {
    const std::string name28 = "Chleb" + std::string(23, ' ');
    const std::string text20 = "Tekst" + std::string(15, ' ');
    struct Case {
        const char* what;
        std::function<int(CSpark&)> call;
        int result;
        std::vector<std::string> frames;
    };
    // The slot becomes the command byte ('"' for 2, ' ' for 7). Percent is a sign plus a value ×
    // 100 of at least four digits (12.5 → "+1250"). Header C is 2 digits, 5 digits and a 16-wide
    // text. D is 2 digits and 14. H is a character and 50. Cash commands send the same data twice,
    // under '9' and 't'.
    const Case cases[] = {
        {"sale slot 2",
         [](CSpark& s) { return s.SellItem(Chr("Chleb"), 2, 2.50, 1.5); },
         1,
         {Frame('"', "000002500000150001" + name28)}},
        {"sale slot 7",
         [](CSpark& s) { return s.SellItem(Chr("Chleb"), 7, 1, 1); },
         1,
         {Frame(' ', "000001000000100001" + name28)}},
        {"sale slot 8", [](CSpark& s) { return s.SellItem(Chr("Chleb"), 8, 1, 1); }, 0, {}},
        {"sale negative price", [](CSpark& s) { return s.SellItem(Chr("Chleb"), 1, -1, 1); }, 0, {}},
        {"end of items", [](CSpark& s) { return s.EndItems(); }, 1, {Frame('4', "")}},
        {"pay cheque", [](CSpark& s) { return s.Pay('C', 50); }, 1, {Frame('2', "6000005000")}},
        {"pay card", [](CSpark& s) { return s.Pay('K', 50); }, 1, {Frame('2', "7000005000")}},
        {"pay cash", [](CSpark& s) { return s.Pay('G', 50); }, 1, {Frame('2', "8000005000")}},
        {"pay beyond 32 bits", [](CSpark& s) { return s.Pay('G', 5e7); }, 0, {}},
        {"cash out",
         [](CSpark& s) { return s.CashInOut(0, 12.34); },
         1,
         {Frame('9', "08000001234"), Frame('t', "08000001234")}},
        {"cash in",
         [](CSpark& s) { return s.CashInOut(1, 1); },
         1,
         {Frame('9', "18000000100"), Frame('t', "18000000100")}},
        {"daily report", [](CSpark& s) { return s.Report(6); }, 1, {Frame('I', "\xE0Z")}},
        {"report 10", [](CSpark& s) { return s.Report(10); }, 1, {Frame('D', "")}},
        {"report 11", [](CSpark& s) { return s.Report(11); }, 1, {Frame('x', "")}},
        {"report 7", [](CSpark& s) { return s.Report(7); }, 0, {}},
        {"drawer", [](CSpark& s) { return s.OpenDrawer(); }, 1, {Frame('0', "")}},
        {"simple 2", [](CSpark& s) { return s.SimpleCommand(2); }, 1, {Frame('a', "")}},
        {"simple 4", [](CSpark& s) { return s.SimpleCommand(4); }, 1, {Frame('e', "")}},
        {"simple 20", [](CSpark& s) { return s.SimpleCommand(20); }, 1, {Frame('b', "")}},
        {"simple 21", [](CSpark& s) { return s.SimpleCommand(21); }, 1, {Frame('r', "")}},
        {"simple 3", [](CSpark& s) { return s.SimpleCommand(3); }, 0, {}},
        {"percent +", [](CSpark& s) { return s.SignedPercent(12.5); }, 1, {Frame('p', "+1250")}},
        {"percent -", [](CSpark& s) { return s.SignedPercent(-100); }, 1, {Frame('p', "-10000")}},
        {"percent beyond 100", [](CSpark& s) { return s.SignedPercent(100.5); }, 0, {}},
        {"counter text L", [](CSpark& s) { return s.CounterText(2, Chr("Tekst")); }, 1, {Frame('c', "L" + text20)}},
        {"counter text U", [](CSpark& s) { return s.CounterText(1, Chr("Tekst")); }, 1, {Frame('c', "U" + text20)}},
        {"number 5", [](CSpark& s) { return s.Number5(42); }, 1, {Frame('5', "00042")}},
        {"number 3", [](CSpark& s) { return s.Number3(42); }, 1, {Frame('5', "042")}},
        {"number negative", [](CSpark& s) { return s.Number5(-1); }, 0, {}},
        {"command 6", [](CSpark& s) { return s.Command6(); }, 1, {Frame('6', "")}},
        {"header C",
         [](CSpark& s) { return s.HeaderC(3, 17, Chr("Tekst")); },
         1,
         {Frame('P', "C0300017Tekst" + std::string(11, ' '))}},
        {"header D",
         [](CSpark& s) { return s.HeaderD(3, Chr("Tekst")); },
         1,
         {Frame('P', "D03Tekst" + std::string(9, ' '))}},
        {"header H",
         [](CSpark& s) { return s.HeaderH('1', Chr("Tekst")); },
         1,
         {Frame('P', "H1Tekst" + std::string(45, ' '))}},
        {"header I",
         [](CSpark& s) { return s.HeaderI(Chr("Tekst")); },
         1,
         {Frame('P', "ITekst" + std::string(45, ' '))}},
        {"z", [](CSpark& s) { return s.CommandZ(); }, 1, {Frame('z', "z")}},
        {"number pair", [](CSpark& s) { return s.NumberPair(1, 123456); }, 1, {Frame('o', "01123456")}},
        {"text 20", [](CSpark& s) { return s.Text20(Chr("Tekst")); }, 1, {Frame('@', text20)}},
    };
    for (const Case& c : cases) {
        printer.Clear();
        // Refused cases return 0 and must send nothing, so their list holds only the trailing '7'.
        EXPECT_EQ(c.call(spark), c.result) << c.what;
        // A command after each shows that nothing was left over on the line.
        ASSERT_EQ(spark.CancelReceipt(), 1) << c.what;
        // Every case is expected to end with the '7' frame of the CancelReceipt above.
        std::vector<std::string> expected = c.frames;
        expected.push_back(Frame('7', ""));
        EXPECT_EQ(printer.Frames(), expected) << c.what;
    }
}

TEST_F(SparkLine, SaleLineWaitsATenthFirst) {
    // Only one pause is expected, before the sale frame, and this is the first call after SetUp
    // zeroed the counter.
    ASSERT_EQ(spark.SellItem(Chr("Chleb"), 1, 1.0, 1), 1);
    EXPECT_EQ(clock.PausedMs(), 100u);
}

TEST_F(SparkLine, ArticleNames) {
    struct Case {
        int count;
        int firstSlot;
        int result;
        int error;
        std::vector<std::string> frames;
    };
    const std::string pad = std::string(23, ' ');
    // Slots cycle through firstSlot, 2 and 7. Every frame but the last starts with '0' and ends
    // with ETB, and the last starts with '1'. 0x104 is sent as its low byte 4 ('$'). Slot 8 is
    // refused with 103 before any frame. Counts 0 and 101 are refused with error 0.
    const Case cases[] = {
        {3,
         1,
         1,
         0,
         {Frame('C', "0!Chleb" + pad, '\x17'), Frame('C', "0\"Chleb" + pad, '\x17'), Frame('C', "1 Chleb" + pad)}},
        {1, 4, 1, 0, {Frame('C', "1$Chleb" + pad)}},
        {2, 0x104, 1, 0, {Frame('C', "0$Chleb" + pad, '\x17'), Frame('C', "1\"Chleb" + pad)}},  // the low byte
        {2, 8, 0, 103, {}},
        {0, 1, 0, 0, {}},
        {101, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<FPrnPlu> entries;
        // Only entries 0, 1 and 2 are used: i % 3 picks firstSlot, 2 and then 7 again for each
        // further entry.
        const int slots[] = {c.firstSlot, 2, 7};
        for (int i = 0; i < c.count; ++i) entries.push_back(Plu("Chleb", 23.0, slots[i % 3]));
        printer.Clear();
        clock.ResetPaused();
        // 23.0 is passed as the rate, but the frames follow the slot given to Plu.
        EXPECT_EQ(spark.SendNames(entries.data(), c.count), c.result) << c.count;
        EXPECT_EQ(spark.m_nError, c.error) << c.count;
        EXPECT_EQ(printer.Frames(), c.frames) << c.count;
        // Each name frame is preceded by a 100 ms pause, so three frames add up to 300 ms and a
        // refusal to none.
        EXPECT_EQ(clock.PausedMs(), 100u * c.frames.size()) << c.count;
    }
}

TEST_F(SparkLine, ZolcIsSentInSparkLetters) {
    // The four CP1250 letters are sent as four translated bytes and padded to 28 with 24 spaces.
    FPrnPlu entry = Plu("\xAF\xF3\xB3\xE6", 23.0, 1);
    ASSERT_EQ(spark.SendNames(&entry, 1), 1);
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{Frame('C', "1!\xB7\xCD\xCA\xC3" + std::string(24, ' '))}));
}

// What the printer answers to a frame, and how the command ends.
TEST_F(SparkLine, Answers) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        std::string afterAck;
        int result;
        int error;
        std::vector<std::string> events;
        std::uint64_t pausedMs;
    };
    const std::string f = Frame('7', "");
    // NAK is followed by one resend after 1.0 s, and a second NAK gives up after another 1.0 s
    // with error 0. After ENQ the host sends ACK and reads the status frame, but the command still
    // fails. An unknown byte fails at once.
    const Case cases[] = {
        {"ACK", {kAck}, "", 1, 0, {f}, 0},
        {"NAK once", {kNak, kAck}, "", 1, 0, {f, f}, 1000},
        {"NAK twice", {kNak, kNak}, "", 0, 0, {f, f}, 2000},
        {"ENQ", {kEnq}, Reply("0A"), 0, 0, {f, "ACK"}, 0},
        {"ENQ with a broken status frame", {kEnq}, Reply("0"), 0, 0, {f, "ACK"}, 0},
        {"another byte", {"\x04"}, "", 0, 0, {f}, 0},
    };
    for (const Case& c : cases) {
        printer.Script('7', c.answers);
        printer.AfterAck(c.afterAck);
        printer.Clear();
        clock.ResetPaused();
        EXPECT_EQ(spark.CancelReceipt(), c.result) << c.what;
        EXPECT_EQ(spark.m_nError, c.error) << c.what;
        EXPECT_EQ(printer.Events(), c.events) << c.what;
        EXPECT_EQ(clock.PausedMs(), c.pausedMs) << c.what;
        // The line is clean for the next command.
        printer.Script('7', {});
        EXPECT_EQ(spark.CancelReceipt(), 1) << c.what;
    }
}

TEST_F(SparkLine, SilenceEndsWithTheTimeOut) {
    // An empty answer means no reply at all to the frame.
    printer.Script('7', {""});
    // Steps pass at once, so the 5 s read timeout costs no real time but is still counted in
    // SleptMs.
    clock.SetInstantSteps(true);
    EXPECT_EQ(spark.CancelReceipt(), 0);
    EXPECT_EQ(spark.m_nError, LINK_TIMEOUT);
    // Silence brings no resend: exactly one frame reaches the printer.
    EXPECT_EQ(printer.Frames().size(), 1u);
    EXPECT_GE(clock.SleptMs(), 5000u);
}

// The operator breaks off while the printer answers: the command ends with -7 and is not sent again.
TEST_F(SparkLine, BreakEndsTheCommand) {
    // Instead of the scripted printer, the peer raises the break flag and answers NAK, which would
    // otherwise cause a resend.
    peer.SetResponder([this](const Bytes&) {
        serial.Break();
        return ToBytes(kNak);
    });
    EXPECT_EQ(spark.CancelReceipt(), 0);
    EXPECT_EQ(spark.m_nError, LINK_USER_BREAK);
    // Exactly one '7' frame arrived, so the NAK did not lead to a second send once the break was
    // set.
    EXPECT_EQ(peer.Received(), ToBytes(Frame('7', "")));
    // The flag is cleared here so that it does not outlast the test.
    serial.ResetBreak();
}

TEST_F(SparkLine, LateBytesAreDroppedBeforeAFrame) {
    // Six stale bytes, two of them ACK, are pushed to the host before any command exists.
    peer.Send(std::string("\x06\x06junk"));
    // Once all six are queued, the purge before the frame is sure to meet them.
    ASSERT_TRUE(InputReaches(6));
    // NAK first makes a stale read visible: a leftover 0x06 would end the command after one frame
    // and without the 1.0 s pause.
    printer.Script('7', {kNak, kAck});
    clock.ResetPaused();
    EXPECT_EQ(spark.CancelReceipt(), 1);
    // 0.1 s to let the rest arrive before the purge, and the 1.0 s after the NAK.
    EXPECT_EQ(clock.PausedMs(), 1100u);
    EXPECT_EQ(printer.Frames().size(), 2u);
}

TEST_F(SparkLine, StatusQuery) {
    struct Case {
        const char* what;
        std::string raw;
        int result;
        unsigned char s1, s2;
        int ready;
        std::vector<std::string> boxes;
    };
    const std::string bad =
        "\x02"
        "0@\x03"
        "\x7F";
    // A status reply is STX, two status bytes, ETX and the check, and anything else is refused. A
    // check of 0x7F against the computed 0x73 also raises a message box with the notice. A refusal
    // sets both bytes to 0.
    const Case cases[] = {
        {"ready", Reply("0@"), 1, '0', '@', 1, {}},
        {"not ready", Reply("0A"), 1, '0', 'A', 0, {}},
        {"three bytes", Reply("0@1"), 0, 0, 0, 0, {}},
        {"no STX", "x" + Reply("0@"), 0, 0, 0, 0, {}},
        {"empty frame", Reply(""), 0, 0, 0, 0, {}},
        {"wrong check", bad, 0, 0, 0, 0, {"BCC -> ECR:        7F MY_BCC:        73"}},
    };
    for (const Case& c : cases) {
        printer.SetStatusReply(c.raw);
        {
            std::lock_guard lock(boxMutex);
            boxes.clear();
        }
        printer.Clear();
        // The preset 9s show that even a refused reply overwrites both bytes.
        unsigned char s1 = 9, s2 = 9;
        EXPECT_EQ(spark.QueryStatus(s1, s2), c.result) << c.what;
        EXPECT_EQ(s1, c.s1) << c.what;
        EXPECT_EQ(s2, c.s2) << c.what;
        EXPECT_EQ(Boxes(), c.boxes) << c.what;
        EXPECT_EQ(printer.Events(), std::vector<std::string>{"ENQ"}) << c.what;
        EXPECT_EQ(spark.IsReady(), c.ready) << c.what;
        // The rates come from a fixed table whatever the status, while the result still follows
        // the status query.
        double rates[8] = {};
        EXPECT_EQ(spark.GetVatRates(rates), c.result) << c.what;
        EXPECT_EQ(std::vector<double>(rates, rates + 8),
                  (std::vector<double>{23.0, 8.0, 0.0, 5.0, -3.0, -3.0, -1.0, -3.0}));
        // What a broken reply left behind is dropped before the next exchange.
        printer.SetStatusReply(Reply("0@"));
        // A good reply must read as ready again, so no bytes of the bad one were left for this
        // query.
        EXPECT_EQ(spark.IsReady(), 1) << c.what;
    }
}

TEST_F(SparkLine, Information) {
    SparkInfo info;
    // ReadInfo sends 'S' with data "1", reads the info frame and acknowledges it with a lone ACK.
    ASSERT_EQ(spark.ReadInfo(info), 1);
    // The ACK may reach the printer's thread after ReadInfo has returned, hence the wait.
    ASSERT_TRUE(printer.WaitEvents(2));  // the frame and the ACK
    EXPECT_EQ(printer.Events(), (std::vector<std::string>{Frame('S', "1"), "ACK"}));
    // "01234" is read as the number 1234, "1542" becomes "15:42", and "150226" becomes "15.02.26".
    EXPECT_EQ(info.nNumber, 1234);
    EXPECT_EQ(Text(info.id), "ABC12345678");
    EXPECT_EQ(Text(info.time), "15:42");
    EXPECT_EQ(Text(info.date), "15.02.26");

    // Replies of 69 and 71 data bytes are refused, and then no ACK follows the frame.
    for (const std::string& raw : {Reply(InfoData().substr(1)), Reply(InfoData() + "x")}) {
        printer.SetInfoReply(raw);
        printer.Clear();
        EXPECT_EQ(spark.ReadInfo(info), 0) << raw.size();
        EXPECT_EQ(printer.Events(), (std::vector<std::string>{Frame('S', "1")})) << raw.size();
    }
}

// ---- the driver ----

class SparkDriver : public SparkLine {
protected:
    // SparkLine's SetUp and TearDown are replaced rather than extended: the bare CSpark is not
    // wired, and no message box handler is set or restored.
    void SetUp() override {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
        driver.AttachSerial(&serial);
        config = Config(236, kCom);
        // The driver opens its own port here, with the config built for kCom.
        ASSERT_EQ(driver.Open(kCom, &config), 1);
        clock.ResetPaused();
    }
    void TearDown() override {
        driver.Close(kCom);
        peer.SetResponder(nullptr);
    }
    // The vector is taken by value, so data() stays valid for the whole call; the header is
    // zeroed.
    int OpenBill(std::vector<FPrnItem> lines) {
        FPrnBillHeader header{};
        return driver.OpenBill(kCom, lines.data(), static_cast<int>(lines.size()), &header);
    }
    // Keeps only the notices with the given code, in the order they were given.
    std::vector<Notice> NoticesOf(int code) const {
        std::vector<Notice> out;
        for (const Notice& n : notices.Notices())
            if (n.code == code) out.push_back(n);
        return out;
    }

    CSP_FPRN driver;
    FPrnConfig config{};
};

// A sale frame whose command byte is the slot: price, quantity, "01" and the name padded to 28, so
// name must be at most 28 bytes.
std::string Sold(char slot, const std::string& price, const std::string& quantity, const std::string& name) {
    return Frame(slot, price + quantity + "01" + name + std::string(28 - name.size(), ' '));
}

TEST_F(SparkDriver, WholeReceipt) {
    FPrnItem discounted = Sale("Ser", -1.0, 10.0, 1.5);
    discounted.dDiscPrice = 9.0;
    discounted.nKind = 2;
    // OpenBill queries status twice before any sale. The 23% bread goes to slot 1 ('!'). The
    // packaging line sends no frame. The discounted item at rate -1 goes to slot 7 (' ') with
    // dDiscPrice 9.0 as its price. '4' closes the items.
    ASSERT_EQ(OpenBill({Sale("Chleb", 23.0, 3.5), Packaging("Butelka", 0.5), discounted}), 1);
    EXPECT_EQ(printer.Events(), (std::vector<std::string>{"ENQ", "ENQ", Sold('!', "00000350", "00001000", "Chleb"),
                                                          Sold(' ', "00000900", "00001500", "Ser"), Frame('4', "")}));
    // Percentages are line number × 100 / 3 in integers: 33, 66, 100; the packaging line still
    // gets its notice.
    EXPECT_EQ(NoticesOf(FPRN_PROGRESS_PERCENT),
              (std::vector<Notice>{{5, "Chleb", 33, 0, {}}, {5, "Butelka", 66, 0, {}}, {5, "Ser", 100, 0, {}}}));

    printer.Clear();
    FPrnBillTotals totals{};
    totals.dAmount[1] = 16.99;
    FPrnBillFooter footer{};
    // Only dAmount[1] is set, so its 16.99 is paid in cash: form '8' and "000001699".
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{Frame('2', "8000001699")}));
}

TEST_F(SparkDriver, PaymentForms) {
    struct Case {
        double amount[5];
        unsigned char form;
        double paid;
    };
    // dAmount[4] gives a cheque even next to a card amount, dAmount[3] gives card, and dAmount[2]
    // gives cash. With only dAmount[1], that total is paid in cash.
    const Case cases[] = {
        {{0, 40.0, 50.0, 0, 0}, 'G', 50.0},
        {{0, 50.0, 0, 50.0, 0}, 'K', 50.0},
        {{0, 20.0, 0, 5.0, 20.0}, 'C', 20.0},
        {{0, 20.0, 0, 0, 0}, 'G', 20.0},
    };
    for (const Case& c : cases) {
        FPrnBillTotals totals{};
        std::copy(std::begin(c.amount), std::end(c.amount), totals.dAmount);
        const CSP_FPRN::PaymentData p = CSP_FPRN::PaymentOf(totals);
        EXPECT_EQ(p.cForm, c.form);
        EXPECT_EQ(p.dAmount, c.paid);
    }
}

// A failure inside a receipt: notice 6 with the code, 2.0 s, then '7'.
TEST_F(SparkDriver, FailuresInsideAReceipt) {
    struct Case {
        const char* what;
        std::vector<FPrnItem> lines;
        std::string status;
        std::vector<std::string> saleAnswers;
        int error;
        std::size_t framesBeforeCancel;
    };
    // 7% is not in the rate table, so 103 comes before any sale frame. "0A" stops the receipt at
    // the status check. NAK twice on the slot 1 sale leaves two frames. A negative price is
    // refused before sending.
    const Case cases[] = {
        {"rate not found", {Sale("Chleb", 7.0, 3.5)}, Reply("0@"), {}, 103, 0},
        {"not ready", {Sale("Chleb", 23.0, 3.5)}, Reply("0A"), {}, FPRN_GENERIC_ERROR, 0},
        {"NAK twice", {Sale("Chleb", 23.0, 3.5)}, Reply("0@"), {kNak, kNak}, FPRN_GENERIC_ERROR, 2},
        {"negative price", {Sale("Chleb", 23.0, -3.5)}, Reply("0@"), {}, FPRN_GENERIC_ERROR, 0},
    };
    for (const Case& c : cases) {
        // The status reply is set again for each case, since a case may leave it not ready.
        printer.SetStatusReply(c.status);
        printer.Script('!', c.saleAnswers);
        printer.Clear();
        notices.Clear();
        clock.ResetPaused();
        EXPECT_EQ(OpenBill(c.lines), 0) << c.what;
        EXPECT_EQ(driver.m_nError, c.error) << c.what;
        EXPECT_EQ(driver.m_strError, CSpark::ErrorText(c.error)) << c.what;
        EXPECT_EQ(NoticesOf(FPRN_PROGRESS_DEVICE_ERROR),
                  (std::vector<Notice>{{6, CSpark::ErrorText(c.error), 0, c.error, {}}}))
            << c.what;
        const std::vector<std::string> frames = printer.Frames();
        // Whatever failed, exactly one '7' follows the frames already sent, and it comes last.
        ASSERT_EQ(frames.size(), c.framesBeforeCancel + 1) << c.what;
        EXPECT_EQ(frames.back(), Frame('7', "")) << c.what;
        EXPECT_GE(clock.PausedMs(), 2000u) << c.what;
    }
}

// The printer falls silent at a sale line: the read times out (its steps pass at once from then
// on), notice 6 with the link's code, 2.0 s, then '7'.
TEST_F(SparkDriver, SilenceInTheMiddleOfAReceipt) {
    // The slot 2 sale ('"') gets no answer at all.
    printer.Script('"', {""});
    // Feed is wrapped so that steps turn instant as soon as the '"' command byte goes out; the
    // data bytes here are digits and names, so only that byte matches.
    peer.SetResponder([this](const Bytes& in) {
        Bytes out = printer.Feed(in);
        for (std::uint8_t b : in)
            if (b == '"') clock.SetInstantSteps(true);
        return out;
    });
    EXPECT_EQ(OpenBill({Sale("Chleb", 23.0, 3.5), Sale("Ser", 8.0, 2.0)}), 0);
    // Restored so the rest of the test runs on normal steps again.
    clock.SetInstantSteps(false);
    EXPECT_EQ(driver.m_nError, LINK_TIMEOUT);
    EXPECT_EQ(NoticesOf(FPRN_PROGRESS_DEVICE_ERROR),
              (std::vector<Notice>{{6, CSpark::ErrorText(LINK_TIMEOUT), 0, LINK_TIMEOUT, {}}}));
    // The '7' frame may still be on its way to the printer's thread after OpenBill returns.
    ASSERT_TRUE(printer.WaitEvents(5));  // two status queries and three frames
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{Sold('!', "00000350", "00001000", "Chleb"),
                                                          Sold('"', "00000200", "00001000", "Ser"), Frame('7', "")}));
    // One 100 ms pause before each of the two sale lines, and 2.0 s before '7'.
    EXPECT_EQ(clock.PausedMs(), 100u + 100u + 2000u);
}

TEST_F(SparkDriver, NothingToSell) {
    // An empty bill is refused before any status query goes out.
    EXPECT_EQ(OpenBill({}), 0);
    EXPECT_TRUE(printer.Events().empty());
}

TEST_F(SparkDriver, LateLines) {
    FPrnItem packaging = Packaging("Butelka", 0.5);
    // A packaging line outside OpenBill is accepted without sending anything.
    EXPECT_EQ(driver.PrintItem(kCom, &packaging), 1);
    EXPECT_TRUE(printer.Events().empty());

    FPrnItem late = Sale("Ser", 23.0, 5.0);
    clock.ResetPaused();
    // A sale line outside OpenBill is refused with code 1 and handled like a failure inside a
    // receipt: '7' after 2.0 s.
    EXPECT_EQ(driver.PrintItem(kCom, &late), 0);
    EXPECT_EQ(driver.m_nError, 1);
    EXPECT_EQ(driver.m_strError, "Niepoprawny numer funkcji");
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{Frame('7', "")}));
    EXPECT_EQ(clock.PausedMs(), 2000u);
    EXPECT_EQ(NoticesOf(FPRN_PROGRESS_PERCENT),
              (std::vector<Notice>{{5, "Butelka", 100, 0, {}}, {5, "Ser", 100, 0, {}}}));
}

TEST_F(SparkDriver, OperationsAndTheirFrames) {
    struct Case {
        const char* what;
        std::function<int(CSP_FPRN&)> call;
        int result;
        std::vector<std::string> frames;
    };
    // Driver report kinds 0, 4 and 5 reach CSpark as the daily report, 'D' and 'x'; kind 2 is
    // refused.
    const FPrnReportRequest reports[] = {Report(0), Report(4), Report(5), Report(2)};
    // Cash in and cash out scale 1.5 and 12.34 to "…150" and "…1234", and a cashier login is
    // refused.
    const FPrnNoFiscRequest cash[] = {NoFisc(FPRN_NOFISC_CASH_IN, 1.5), NoFisc(FPRN_NOFISC_CASH_OUT, 12.34),
                                      NoFisc(FPRN_NOFISC_CASHIER_LOGIN, 1)};
    const Case cases[] = {
        {"daily", [&](CSP_FPRN& d) { return d.Report(kCom, &reports[0]); }, 1, {Frame('I', "\xE0Z")}},
        {"report 4", [&](CSP_FPRN& d) { return d.Report(kCom, &reports[1]); }, 1, {Frame('D', "")}},
        {"report 5", [&](CSP_FPRN& d) { return d.Report(kCom, &reports[2]); }, 1, {Frame('x', "")}},
        {"report 2", [&](CSP_FPRN& d) { return d.Report(kCom, &reports[3]); }, 0, {}},
        {"cash in",
         [&](CSP_FPRN& d) { return d.PrintNoFisc(kCom, &cash[0]); },
         1,
         {Frame('9', "18000000150"), Frame('t', "18000000150")}},
        {"cash out",
         [&](CSP_FPRN& d) { return d.PrintNoFisc(kCom, &cash[1]); },
         1,
         {Frame('9', "08000001234"), Frame('t', "08000001234")}},
        {"login", [&](CSP_FPRN& d) { return d.PrintNoFisc(kCom, &cash[2]); }, 0, {}},
        {"drawer", [](CSP_FPRN& d) { return d.OpenDrawer(kCom); }, 1, {Frame('0', "")}},
        {"cancel", [](CSP_FPRN& d) { return d.CancelBill(kCom); }, 1, {Frame('7', "")}},
        {"todo 1", [](CSP_FPRN& d) { return d.ToDo(kCom, 1); }, 1, {Frame('a', "")}},
        {"todo 2", [](CSP_FPRN& d) { return d.ToDo(kCom, 2); }, 1, {Frame('7', "")}},
        {"todo 3", [](CSP_FPRN& d) { return d.ToDo(kCom, 3); }, 1, {Frame('b', "")}},
        {"todo 4", [](CSP_FPRN& d) { return d.ToDo(kCom, 4); }, 1, {Frame('e', "")}},
        {"todo 5", [](CSP_FPRN& d) { return d.ToDo(kCom, 5); }, 0, {}},
        {"pgm", [](CSP_FPRN& d) { return d.Pgm(kCom, 1, nullptr); }, 0, {}},
    };
    for (const Case& c : cases) {
        printer.Clear();
        // Reset for each case, so a refusal can be shown to leave 0 rather than a code from an
        // earlier case.
        driver.m_nError = 0;
        EXPECT_EQ(c.call(driver), c.result) << c.what;
        EXPECT_EQ(printer.Frames(), c.frames) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(driver.m_nError, 0) << c.what;  // the core reports 999999
        }
    }
}

TEST_F(SparkDriver, StatusAndRates) {
    FPrnStatus status{};
    FPrnVatRates rates{};
    ASSERT_EQ(driver.ReadStatus(kCom, &status, &rates), 1);
    ASSERT_TRUE(printer.WaitEvents(3));  // ENQ, the frame and the ACK
    // ReadStatus asks for status first, then sends 'S' and acknowledges the info frame.
    EXPECT_EQ(printer.Events(), (std::vector<std::string>{"ENQ", Frame('S', "1"), "ACK"}));
    // The id goes to szId[1], the date to szId[3] and the time to szId[4], and the number to
    // nValue[0].
    EXPECT_STREQ(status.szId[1], "ABC12345678");
    EXPECT_STREQ(status.szId[3], "15.02.26");
    EXPECT_STREQ(status.szId[4], "15:42");
    EXPECT_EQ(status.nValue[0], 1234);
    EXPECT_EQ(std::vector<double>(rates.dRate, rates.dRate + 8),
              (std::vector<double>{23.0, 8.0, 0.0, 5.0, -3.0, -3.0, -1.0, -3.0}));

    FPrnVatRates vat{};
    notices.Clear();
    ASSERT_EQ(driver.ReadVAT(kCom, &vat), 1);
    EXPECT_EQ(std::vector<double>(vat.dRate, vat.dRate + 8),
              (std::vector<double>{23.0, 8.0, 0.0, 5.0, -3.0, -3.0, -1.0, -3.0}));
    // ReadVAT gives exactly two notices: code 9 first, then code 4 at 100 percent.
    EXPECT_EQ(notices.Notices(), (std::vector<Notice>{{9, "", 0, 0, {}}, {4, "", 100, 0, {}}}));

    // A 69-byte info reply makes the whole ReadStatus fail.
    printer.SetInfoReply(Reply(InfoData().substr(1)));
    EXPECT_EQ(driver.ReadStatus(kCom, &status, &rates), 0);
}

TEST_F(SparkDriver, SilentPrinterGivesTheTimeOut) {
    // An empty status reply leaves the ENQ unanswered, so the read ends by timeout.
    printer.SetStatusReply("");
    clock.SetInstantSteps(true);
    FPrnVatRates vat{};
    EXPECT_EQ(driver.ReadVAT(kCom, &vat), 0);
    EXPECT_EQ(driver.m_nError, LINK_TIMEOUT);
    EXPECT_EQ(vat.dRate[0], 23.0);  // the table is written before the printer is asked
}

TEST_F(SparkDriver, CheckPlu) {
    struct Case {
        int count;
        double secondRate;
        int result;
        int error;
        std::size_t frames;
        std::vector<int> slots;  // of the first three entries
    };
    // CheckPLU sets each slot from the rate's place in the table: 23 → 1, 8 → 2, -1 → 7. With 7.0
    // it stops at that entry with 103: slot 0 there, and the third keeps 9. 101 entries are
    // refused without frames, but their slots are already set.
    const Case cases[] = {
        {100, 8.0, 1, 0, 100, {1, 2, 1}},
        {101, 8.0, 0, 0, 0, {1, 2, 1}},
        {3, 7.0, 0, 103, 0, {1, 0, 9}},
        {3, -1.0, 1, 0, 3, {1, 7, 1}},
    };
    for (const Case& c : cases) {
        std::vector<FPrnPlu> entries;
        // Every entry starts with slot 9, so an entry the check never reached shows as 9.
        for (int i = 0; i < c.count; ++i) entries.push_back(Plu("Chleb", i == 1 ? c.secondRate : 23.0, 9));
        printer.Clear();
        driver.m_nError = 0;
        EXPECT_EQ(driver.CheckPLU(kCom, entries.data(), c.count), c.result) << c.count;
        EXPECT_EQ(driver.m_nError, c.error) << c.count;
        EXPECT_EQ(printer.Frames().size(), c.frames) << c.count;
        // Only the first three entries are compared, which every case has.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[static_cast<std::size_t>(i)].nSlot, c.slots[i]) << c.count;
    }
}

}  // namespace
