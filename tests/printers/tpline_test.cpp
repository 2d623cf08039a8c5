// The TP-Line protocol object and driver: the codec and every frame builder as tables, the frame
// dialogue against a hand-scripted printer on a pseudo-terminal (refusal, silence, damaged answers,
// late answers), and the driver's steps that only the pause clock shows. Pauses pass at once on a
// clock that records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_tap.h"
#include "printers/tpline/tl_fprn.h"
#include "printers/tpline/tp_line.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/link_fixture.h"
#include "tests/support/progress_recorder.h"

using namespace fprn_test;

namespace {

// The port number used for every open, close and input count in this file; the fixture's link is
// built on it too.
constexpr int kCom = 13;
// Every frame starts with this byte; the scripted printer drops whatever comes before it.
constexpr std::uint8_t kEsc = 0x1B;

// ---- the test's own reading of the codec ----

std::uint8_t Sum(const Bytes& bytes) {
    // Adds each byte plus its index and keeps the low eight bits. For example, {0x1B, 'C', '0'}
    // gives 27 + 68 + 50 = 145 = 0x91, and an empty input gives 0.
    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) sum += bytes[i] + i;
    return static_cast<std::uint8_t>(sum);
}

// Appends the checksum of all the bytes before it, which is the form both the frames sent and the
// answers returned take here.
Bytes WithSum(Bytes bytes) {
    bytes.push_back(Sum(bytes));
    return bytes;
}

// Converts between the driver's CChrArr and the test's Bytes; A appends each byte of the string
// one at a time, so bytes above 0x7F keep their value.
Bytes B(const CChrArr& a) { return Bytes(a.GetData(), a.GetData() + a.GetLength()); }
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
CChrArr A(const std::string& s) {
    CChrArr out;
    for (unsigned char c : s) out += c;
    return out;
}

// Writes two uppercase hex digits per byte with one blank between bytes and none at either end; an
// empty input gives the empty string the tables below use for a refusal.
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
std::string Hex(const CChrArr& a) { return Hex(B(a)); }

// Reads one byte as two decimal digits, high nibble first: 0x40 gives 40, the length byte of a
// 40-character name.
int BcdByte(std::uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// ---- a printer played by the test ----

struct Sent {
    // The frame's third byte, which selects the reply.
    std::uint8_t command;
    // Only the data: the three-byte header and the trailing checksum are cut off.
    Bytes data;
    // Whether the last byte equals Sum over the header and data; the fixture's Frames() expects it
    // to be true.
    bool sumOk;
};

// Answers every frame with [command, status] and, for a query, its second answer right behind.
// Frames are cut by the data length each command takes.
class ScriptedTpLine {
public:
    // Second answers for the queries the driver sends; each starts with its echo byte, and Reply
    // appends the checksum. A command with no entry here gets the acknowledgement alone.
    ScriptedTpLine() {
        m_script.second['X'] = {'X', 0};
        m_script.second['P'] = {'P', 7};
        m_script.second['R'] = {'R', 3};
        m_script.second['S'] = {'S', 0x15, 0x12, 0x26, 0x02, 0x09, 0x05, 0x00};
        m_script.second['Q'] = {'Q', 0x04, 0x12, 0x34};
        m_script.second['e'] = {'e', 0x00, 0x12, 0x56, 0x78, 0, 0, 0, 0x09, 0x05, 0};
        m_script.second['U'] = {'U', 'A', 'B', 'C', '1', '2', '3', '4', '5', '6', '7', 0x01, 0x02, 0x24};
        m_script.second['T'] = {'T', 'T', 'P', '-', 'L', 'I', 'N', 'E', ' ', ' ', ' '};
        m_script.second['f'] = {'f', 0x42, 0x05, 0x06, 0, 0, 0};
        m_script.second['Y'] = {'Y', 0, 0, 0, 0x23, 0x08, 0x05, 0x00, 0xFF, 0x1A, 0};
    }

    // Takes whatever the link delivered, which may be part of a frame, one frame or several. Bytes
    // stay buffered until a whole frame has come, and the replies to all completed frames are
    // returned in order.
    Bytes Feed(const Bytes& in) {
        std::lock_guard lock(m_mutex);
        m_buffer.insert(m_buffer.end(), in.begin(), in.end());
        Bytes out;
        for (;;) {
            while (!m_buffer.empty() && m_buffer[0] != kEsc) m_buffer.erase(m_buffer.begin());
            // A header is ESC, one byte that is not checked, and the command; with fewer than
            // three bytes the data length cannot be known yet.
            if (m_buffer.size() < 3) break;
            const Bytes data(m_buffer.begin() + 3, m_buffer.end());
            // DataLength looks only at the bytes after the header; -1 means more of them must come
            // before the length is known.
            const int length = DataLength(m_buffer[2], data);
            // A frame is the header, the data and one checksum byte: a sale with a four-letter
            // name is 3 + 17 + 1 = 21 bytes.
            if (length < 0 || m_buffer.size() < static_cast<std::size_t>(3 + length + 1)) break;
            const Bytes frame(m_buffer.begin(), m_buffer.begin() + 3 + length + 1);
            // The frame is removed before the reply is built, so the next loop round starts at the
            // following frame.
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 3 + length + 1);
            const Bytes body(frame.begin(), frame.end() - 1);
            // The frame is recorded even when its checksum is wrong, since the reply does not
            // depend on it; the fixture's Frames() reports such a frame.
            m_sent.push_back({frame[2], Bytes(frame.begin() + 3, frame.end() - 1), Sum(body) == frame.back()});
            const Bytes reply = Reply(frame[2]);
            out.insert(out.end(), reply.begin(), reply.end());
        }
        return out;
    }

    // Returns the data bytes each command carries, or -1 while the bytes that decide the length
    // have not come. Commands with a name put a BCD length after a fixed part: '1' after 12 bytes,
    // '9' after 7, and a 't' entry (first byte 2) after 2. Other 't' frames take 3 bytes.
    static int DataLength(std::uint8_t command, const Bytes& d) {
        switch (command) {
            case '1': return d.size() < 13 ? -1 : 13 + BcdByte(d[12]);
            case '9': return d.size() < 8 ? -1 : 8 + BcdByte(d[7]);
            case 't':
                if (d.empty()) return -1;
                if (d[0] != 2) return 3;
                return d.size() < 3 ? -1 : 3 + BcdByte(d[2]);
            case '3':
            // Five-byte amounts.
            case 0x06: return 5;
            case '2':
            case '4':
            // Two-byte BCD values: a percentage or a four-digit number.
            case 0x16: return 2;
            // A 16-byte name and a 5-byte amount.
            case 0x07: return 21;
            // Two blank-padded texts of 10 and 21 bytes, then a 5-byte amount.
            case 0x08: return 36;
            case 'h':
            // A 5-byte amount and two 24-byte texts: 5 + 24 + 24 = 53.
            case 'i': return 53;
            case 'B':
            case 'F':
            // 'B' and 'F' hold two numbers of two bytes each; 0x10 holds day, month, year and
            // weekday.
            case 0x10: return 4;
            // Two dates of three bytes each, without weekdays.
            case 'A': return 6;
            // Hours, minutes and a zero seconds byte.
            case 0x11: return 3;
            case 0x17:
            case 0x14:
            // One-byte values: the 0x17 value, the 0x14 switch and the table number asked of 'Y'.
            case 'Y': return 1;
            // Every command not listed carries no data, so its frame is cut right after the header
            // and checksum.
            default: return 0;
        }
    }

    // Called by Feed, under the lock.
    Bytes Reply(std::uint8_t command) {
        // operator[] adds a zero entry for an unscripted command, which means it is answered
        // normally. A positive count is spent one frame at a time, while -1 keeps the command
        // silent for good.
        if (int& n = m_script.silent[command]; n != 0) {
            if (n > 0) --n;
            return {};
        }
        // The acknowledgement: the command echoed, with its lowest bit flipped under wrongEcho,
        // and the status byte, which is 0 unless scripted.
        Bytes ack = WithSum({static_cast<std::uint8_t>(m_script.wrongEcho.count(command) ? command ^ 1 : command),
                             m_script.status[command]});
        // XOR with 0x55 always changes the checksum byte, so the driver sees a mismatch.
        if (int& n = m_script.badSum[command]; n != 0) {
            if (n > 0) --n;
            ack.back() ^= 0x55;
        }
        // A refusal, a command without a second answer, or a late one ends the reply at the
        // acknowledgement.
        if (m_script.status[command] != 0 || !m_script.second.count(command) || m_script.late.count(command))
            return ack;
        Bytes content = m_script.second[command];
        // Adding 0x100 keeps the answer's echo fault apart from the acknowledgement's within one
        // set of ints.
        if (m_script.wrongEcho.count(command | 0x100)) content[0] ^= 1;
        Bytes answer = WithSum(content);
        if (m_script.badSecondSum.count(command)) answer.back() ^= 0x55;
        ack.insert(ack.end(), answer.begin(), answer.end());
        return ack;
    }

    // Returns a copy taken under the lock, because the peer's thread may still append while the
    // test reads.
    std::vector<Sent> Frames() {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    // Lists the command bytes in the order the frames came, for example "QeUTfSP". It is built
    // from Frames(), so it takes the lock itself.
    std::string Commands() {
        std::string out;
        for (const Sent& s : Frames()) out += static_cast<char>(s.command);
        return out;
    }
    // Forgets only the sent frames; the script and any partly received frame stay.
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_sent.clear();
    }

    // How the printer answers: set by the test between exchanges, read by the peer's thread.
    struct Scripted {
        std::map<std::uint8_t, std::uint8_t> status;  // the acknowledgement's status byte
        std::map<std::uint8_t, int> silent;           // frames left unanswered (-1: all)
        std::map<std::uint8_t, int> badSum;           // acknowledgements with a wrong checksum (-1: all)
        std::map<std::uint8_t, Bytes> second;         // the second answers, without checksum
        std::set<int> wrongEcho;                      // command: the acknowledgement; command | 0x100: the answer
        std::set<std::uint8_t> late;                  // second answers the test sends itself
        std::set<std::uint8_t> badSecondSum;          // second answers with a wrong checksum
    };
    // The script under the printer's lock until the end of the statement that asked for it:
    // printer.Script()->silent['1'] = -1.
    class LockedScript {
    public:
        // Takes the printer's mutex. Feed waits on that mutex, so a LockedScript kept past its
        // statement would hold back every reply of the printer.
        LockedScript(std::mutex& mutex, Scripted& script) : m_lock(mutex), m_script(script) {}
        Scripted* operator->() { return &m_script; }

    private:
        std::unique_lock<std::mutex> m_lock;
        Scripted& m_script;
    };
    // Returned by value: the temporary lives until the end of the full expression, so each
    // Script()-> statement is one locked step.
    LockedScript Script() { return LockedScript(m_mutex, m_script); }

private:
    // Guards the script, the buffer and the sent log, which are shared between the test's thread
    // and the thread that feeds the printer.
    std::mutex m_mutex;
    Scripted m_script;
    // Received bytes not yet cut into a frame, kept across Feed calls.
    Bytes m_buffer;
    std::vector<Sent> m_sent;
};

// ---- a clock that records its pauses ----

// Pause rounds (10 ms and more) pass at once; the link's short steps take real time or pass at once.
// Consecutive sleeps of one kind make one run, so the log reads as the dialogue's rhythm: reading
// (steps), pausing, reading. A hook sees the pause total after every round.
class RhythmClock final : public dl::platform::Clock {
public:
    // One run of sleeps of one kind: pause says which kind, and ms is their sum.
    struct Run {
        bool pause;
        std::uint64_t ms;
    };
    // Installs itself as the current clock for its lifetime and, on destruction, restores the
    // clock that was current when it was built.
    explicit RhythmClock(bool realSteps) : m_realSteps(realSteps), m_previous(&dl::platform::CurrentClock()) {
        dl::platform::SetClock(this);
    }
    ~RhythmClock() override { dl::platform::SetClock(m_previous); }

    // Time moves only through SleepMs, starting from 1000.
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(unsigned ms) override {
        // 10 ms is the boundary: a 9 ms sleep counts as a link step, a 10 ms sleep as a pause
        // round.
        const bool pause = ms >= 10;
        // Only short steps can take real time; pauses are only counted, so a 20 s wait costs
        // nothing.
        if (!pause && m_realSteps) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::function<void(std::uint64_t)> hook;
        std::uint64_t paused = 0;
        {
            std::lock_guard lock(m_mutex);
            // A sleep of a different kind from the last run starts a new run, so step, step,
            // pause, step makes three runs.
            if (m_runs.empty() || m_runs.back().pause != pause) m_runs.push_back({pause, 0});
            m_runs.back().ms += ms;
            if (pause) m_paused += ms;
            paused = m_paused;
            // The hook is copied under the lock and called outside it, so it may call
            // SetRealSteps, PausedMs or SetHook itself without deadlocking.
            hook = m_hook;
        }
        // Time is advanced before the hook runs, so a hook that reads NowMs sees the slept time.
        m_now += ms;
        // Only pauses call the hook, passing the pause total including this round.
        if (pause && hook) hook(paused);
    }

    std::uint64_t PausedMs() {
        std::lock_guard lock(m_mutex);
        return m_paused;
    }
    // Returns the pause runs alone, in order; the step runs only separate them, so two 0.2 s
    // pauses with steps between give {200, 200}.
    std::vector<std::uint64_t> Pauses() {
        std::lock_guard lock(m_mutex);
        std::vector<std::uint64_t> out;
        for (const Run& r : m_runs)
            if (r.pause) out.push_back(r.ms);
        return out;
    }
    std::vector<Run> Runs() {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }
    // Clears the log and the pause total but keeps the time, the hook and the step mode.
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_runs.clear();
        m_paused = 0;
    }
    void SetHook(std::function<void(std::uint64_t)> hook) {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    // m_realSteps is atomic because SleepMs may read it on another thread while it is being
    // switched.
    void SetRealSteps(bool on) { m_realSteps = on; }

private:
    std::atomic<bool> m_realSteps;
    dl::platform::Clock* m_previous;
    // Atomic, so NowMs needs no lock.
    std::atomic<std::uint64_t> m_now{1000};
    std::mutex m_mutex;
    std::vector<Run> m_runs;
    std::uint64_t m_paused = 0;
    std::function<void(std::uint64_t)> m_hook;
};

// ---- fixture ----

// Progress notices with the pause total at the moment each came.
struct TimedNotice {
    int code;
    int percent;
    // PausedMs at the moment of the notice, or 0 when no clock is registered.
    std::uint64_t paused;
    bool operator==(const TimedNotice&) const = default;
};
// Set by tests that record notices, and cleared in the fixture's destructor before the closes run.
RhythmClock* g_clock = nullptr;
std::vector<TimedNotice> g_notices;
// Progress callback: keeps the code and percent, ignores the text and the last argument, and
// stamps the pause total.
void DL_CDECL RecordNotice(int code, const char*, int percent, int) {
    g_notices.push_back({code, percent, g_clock ? g_clock->PausedMs() : 0});
}

class TpLineOnPty : public ::testing::Test {
protected:
    // Puts the scripted printer behind the pseudo-terminal, hands the same port to the protocol
    // object and the driver, and opens the protocol object. The reset keeps the opening's sleeps
    // out of every test's log.
    TpLineOnPty() {
        link.Serve(printer);
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Wire(tpline);
        driver.AttachSerial(&serial);
        EXPECT_EQ(tpline.Open(kCom), 1);
        clock.Reset();
    }
    ~TpLineOnPty() override {
        g_clock = nullptr;
        driver.Close(kCom);
        tpline.Close();
        link.peer.SetResponder(nullptr);
    }
    // The driver opens the port itself, so the protocol object closes its handle first. Afterwards
    // the driver's own opening exchanges are cleared from the printer's log, the clock and the
    // progress record.
    void OpenDriver() {
        tpline.Close();
        config = Config(205, kCom);
        ASSERT_EQ(driver.Open(kCom, &config), 1);
        printer.Clear();
        clock.Reset();
        progress.Clear();
    }
    // The frames the printer got, as "c: data" lines.
    std::vector<std::string> Frames() {
        std::vector<std::string> out;
        for (const Sent& s : printer.Frames()) {
            // A frame with a bad checksum fails the test here and still appears in the list.
            EXPECT_TRUE(s.sumOk) << s.command;
            out.push_back(std::string(1, static_cast<char>(s.command)) + ": " + Hex(s.data));
        }
        return out;
    }
    // Once the acknowledgement is read and the wait for the second answer begins, nothing more will
    // come: the time-out may pass at once.
    void InstantStepsFromTheFirstPause() {
        // On the first pause round, short steps stop taking real time, so every later read
        // time-out ends at once.
        clock.SetHook([this](std::uint64_t) { clock.SetRealSteps(false); });
    }
    // Sends bytes as the printer once the pause total passes `ms`, and waits until the link sees them.
    void SendWhenPaused(std::uint64_t ms, const Bytes& bytes) {
        // The sent flag makes the hook act once; later rounds return at the top.
        clock.SetHook([this, ms, bytes, sent = false](std::uint64_t paused) mutable {
            if (sent || paused < ms) return;
            sent = true;
            // The bytes are sent inside SleepMs, so they go out before the driver reads again
            // after this pause.
            link.peer.Send(bytes);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Waits in real time, up to 10 s, until the port reports all the bytes buffered; the
            // driver's read after the pause then finds them whatever the pseudo-terminal's delay.
            while (serial.GetInputCount(kCom) < static_cast<int>(bytes.size()) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        });
    }

    // Declared first, so it is destroyed last, after the link that feeds it.
    ScriptedTpLine printer;
    // Real steps by default, since replies take real time to cross the pseudo-terminal. The clock
    // is declared before the link, so it is built before it and destroyed after it.
    RhythmClock clock{true};
    LinkOnPty link{kCom};
    // The link's port object, shared by the protocol object and the driver.
    COstrel& serial = link.serial;
    CTpLine tpline;
    CTL_FPRN driver;
    ProgressRecorder progress;
    FPrnConfig config{};
};

// ---- codec ----

TEST(TpLineCodec, Checksum) {
    // For {0, 0, 0, 0} only the indices count: 0 + 1 + 2 + 3 = 6.
    const std::pair<Bytes, int> cases[] = {
        {{0x1B, 'C', '0'}, 0x91},  // (0x1B + 0) + (0x43 + 1) + (0x30 + 2)
        {{}, 0},
        {{0xFF}, 0xFF},
        {{0xFF, 0xFF}, 0xFF},  // 0xFF + 0x100 wraps
        {{0, 0, 0, 0}, 6},
    };
    for (const auto& [bytes, sum] : cases) {
        CChrArr a;
        for (auto b : bytes) a += b;
        EXPECT_EQ(CTpLine::Checksum(a), sum) << Hex(bytes);
    }
    // The header ESC 'C' and the command, then Sum of those three bytes, 0x91 as worked out above.
    EXPECT_EQ(Hex(CTpLine::BuildFrame('0', {})), "1B 43 30 91");
    // Data goes between the header and the checksum and is summed from index 3.
    EXPECT_EQ(Hex(CTpLine::BuildFrame('2', A("\x10"))), Hex(WithSum({0x1B, 'C', '2', 0x10})));
}

TEST(TpLineCodec, Bcd) {
    // Digits are packed two to a byte, and an odd last digit takes a byte of its own as the low
    // nibble, so "123" gives 12 03. Any non-digit, or an empty string, gives no bytes.
    const std::pair<const char*, const char*> packs[] = {
        {"123456", "12 34 56"}, {"123", "12 03"}, {"0", "00"}, {"0000000230", "00 00 00 02 30"},
        {"12a4", ""},           {"", ""},         {" 12", ""}, {"-1", ""},
    };
    for (auto [digits, bytes] : packs) EXPECT_EQ(Hex(CTpLine::PackBcd(CChrArr(digits))), bytes) << digits;
    // Numbers pack as their decimal digits would, so 100 gives 10 00; negatives give nothing.
    const std::pair<int, const char*> numbers[] = {{0, "00"},      {1, "01"},       {40, "40"}, {99, "99"},
                                                   {100, "10 00"}, {1234, "12 34"}, {-1, ""}};
    for (auto [n, bytes] : numbers) EXPECT_EQ(Hex(CTpLine::PackNumber(n)), bytes) << n;
    // Unpacked from the last byte to the first; in the order given for the fields that say so.
    EXPECT_EQ(MakeCString(CTpLine::UnpackBcd(A("\x12\x34"))), "3412");
    EXPECT_EQ(MakeCString(CTpLine::BcdDigits(A("\x12\x34"))), "1234");
    EXPECT_EQ(MakeCString(CTpLine::BcdDigits(A("\xFF\x1A"))), "??1?");
    EXPECT_EQ(CTpLine::DecimalValue(CChrArr("0042")), 42);
    // Reads digits up to the first other character, and stops at 2147483647 when they would go
    // past it.
    EXPECT_EQ(CTpLine::DecimalValue(CChrArr("12?4")), 12);
    EXPECT_EQ(CTpLine::DecimalValue(CChrArr("99999999999")), 2147483647);
}

TEST(TpLineCodec, AmountsInTheirField) {
    // Ten digits in five bytes: 42949672.95 x 100 = 4294967295 is the largest accepted, and one
    // cent more is refused, as are negatives, infinity and NaN.
    struct Case {
        double value, scale;
        const char* bytes;  // nullptr: refused
    } cases[] = {
        {2.30, 100, "00 00 00 02 30"},
        {1.5, 1000, "00 00 00 15 00"},
        {0.0, 100, "00 00 00 00 00"},
        {0.289999, 100, "00 00 00 00 29"},  // the integer part of value x 100 + 0.1
        {42949672.95, 100, "42 94 96 72 95"},
        {42949672.96, 100, nullptr},
        {-0.01, 100, nullptr},
        {1.0 / 0.0, 100, nullptr},
        {0.0 / 0.0, 100, nullptr},
    };
    for (const Case& c : cases) {
        CChrArr out;
        // out is compared only when the amount was accepted.
        EXPECT_EQ(CTpLine::PackAmount(c.value, c.scale, out), c.bytes != nullptr) << c.value;
        if (c.bytes) {
            EXPECT_EQ(Hex(out), c.bytes) << c.value;
        }
    }
}

TEST(TpLineCodec, DiscountsAndNumberedReports) {
    // Kind 1 is an amount off, sent as '3' with five bytes. Kinds 2 and 4 are percentages, sent as
    // '2' and '4' with four digits of hundredths: 10.0 gives 10 00 and 0.01 gives 00 01. 100 and
    // 99.991 are refused, as are kinds 0, 3 and 5.
    struct Discount {
        int kind;
        double value;
        const char* frame;  // command and data, nullptr: refused
    } discounts[] = {
        {1, 2.30, "33 00 00 00 02 30"},
        {2, 10.0, "32 10 00"},
        {4, 99.99, "34 99 99"},
        {2, 0.01, "32 00 01"},
        {2, 100.0, nullptr},
        {4, 99.991, nullptr},
        {2, -1.0, nullptr},
        {1, -1.0, nullptr},
        {3, 5.0, nullptr},
        {0, 5.0, nullptr},
        {5, 5.0, nullptr},
        {2, 0.0 / 0.0, nullptr},
    };
    for (const Discount& d : discounts) {
        unsigned char command = 0;
        CChrArr data;
        const bool built = CTpLine::DiscountFrame(d.kind, d.value, command, data);
        EXPECT_EQ(built, d.frame != nullptr) << d.kind << " " << d.value;
        if (built && d.frame) {
            EXPECT_EQ(Hex(Bytes{command}) + " " + Hex(data), d.frame) << d.kind << " " << d.value;
        }
    }
    // Kind 8 becomes 'B' and kind 9 'F'. Each number is two BCD bytes, low pair first, so 345
    // gives 45 03. Numbers run from 1 to 9999, and first may not be greater than last.
    struct Numbers {
        int kind, first, last;
        const char* frame;
    } numbers[] = {
        {8, 12, 345, "42 12 00 45 03"},
        {9, 1, 9999, "46 01 00 99 99"},
        {8, 7, 7, "42 07 00 07 00"},
        {8, 0, 5, nullptr},
        {8, 5, 4, nullptr},
        {8, 1, 10000, nullptr},
        {7, 1, 2, nullptr},
        {10, 1, 2, nullptr},
        {9, -3, 2, nullptr},
    };
    for (const Numbers& n : numbers) {
        unsigned char command = 0;
        CChrArr data;
        const bool built = CTpLine::NumbersFrame(n.kind, n.first, n.last, command, data);
        EXPECT_EQ(built, n.frame != nullptr) << n.kind << " " << n.first << " " << n.last;
        if (built && n.frame) {
            EXPECT_EQ(Hex(Bytes{command}) + " " + Hex(data), n.frame);
        }
    }
}

TEST(TpLineCodec, DatesAndTimes) {
    // Day, month and two-digit year, then the weekday with Monday as 1. The year is read as 20yy,
    // so 31.12.99 gives Thursday, the weekday of 2099-12-31.
    const std::pair<const char*, const char*> dates[] = {
        {"15.12.26", "15 12 26 02"},                         // a Tuesday
        {"29.02.24", "29 02 24 04"},                         // a leap day, Thursday
        {"01-01-00", "01 01 00 06"},                         // any separators; 2000-01-01 was a Saturday
        {"31.12.99", "31 12 99 04"}, {"31.02.24", nullptr},  // a day February lacks
        {"29.02.23", nullptr},       {"01.13.24", nullptr},  // month 13
        {"01.00.24", nullptr},       {"00.01.24", nullptr},
        {"32.01.24", nullptr},       {" 1.02.24", nullptr},  // a blank would leave the field a byte short
        {"1.02.24", nullptr},        {"01.02.2024", nullptr},
    };
    for (auto [text, bytes] : dates) {
        CChrArr data;
        EXPECT_EQ(CTpLine::DateData(CChrArr(text), data), bytes != nullptr) << text;
        if (bytes) {
            EXPECT_EQ(Hex(data), bytes) << text;
        }
    }
    // Hours and minutes of two digits each, with any separator; seconds are written as 00.
    const std::pair<const char*, const char*> times[] = {
        {"12:34", "12 34 00"}, {"00.00", "00 00 00"}, {"1:234", nullptr}, {"12:3a", nullptr}, {"12:345", nullptr}};
    for (auto [text, bytes] : times) {
        CChrArr data;
        EXPECT_EQ(CTpLine::TimeData(CChrArr(text), data), bytes != nullptr) << text;
        if (bytes) {
            EXPECT_EQ(Hex(data), bytes) << text;
        }
    }
    CChrArr data;
    // Two dates back to back, three bytes each, without weekdays; one bad date refuses both.
    EXPECT_TRUE(CTpLine::DatesData(CChrArr("01.02.24"), CChrArr("09.02.24"), data));
    EXPECT_EQ(Hex(data), "01 02 24 09 02 24");
    EXPECT_FALSE(CTpLine::DatesData(CChrArr("01.02.24"), CChrArr("9.02.24"), data));
    EXPECT_FALSE(CTpLine::DatesData(CChrArr("01.02.2x"), CChrArr("09.02.24"), data));
    // An impossible date gives 0, and Sunday is 7, as on 2024-03-03.
    EXPECT_EQ(CTpLine::Weekday(2024, 2, 31), 0);
    EXPECT_EQ(CTpLine::Weekday(2024, 3, 3), 7);
    EXPECT_EQ(CTpLine::ErrorText(1), "Niepoprawny numer funkcji");
    // Codes the protocol does not name fall back to the port's own texts.
    EXPECT_EQ(CTpLine::ErrorText(9999), COstrelECR::GetErrorText(9999));
}

// ---- frames ----

TEST_F(TpLineOnPty, OpenSetsTheLine) {
    // What the port object was told: 4800 baud, 8N1, no hardware or software flow control, and DTR
    // and RTS raised.
    const SerialSettings& s = serial.Settings();
    EXPECT_EQ(s.nBaud, 4800);
    EXPECT_EQ(s.nDataBits, 8);
    EXPECT_EQ(s.cParity, 'N');
    EXPECT_EQ(s.nStopBits, 1);
    EXPECT_EQ(s.nCtsHandshake, 0);
    EXPECT_EQ(s.nSpareOption1, 0);
    EXPECT_EQ(s.nSpareOption2, 0);
    EXPECT_EQ(s.nDtrMode, 1);
    EXPECT_EQ(s.nRtsMode, 1);
    EXPECT_EQ(s.nXonXoff, 0);
    EXPECT_EQ(tpline.Attach(kCom), 1);

    // What the port asked of the line (a pseudo-terminal keeps neither the speed nor the modem lines).
    tpline.Close();
    // The tap is placed on the peer's path before the reopening, so it records every request the
    // open makes.
    dl::platform::SerialTap tap(link.peer.Path());
    ASSERT_EQ(tpline.Open(kCom), 1);
    const std::vector<std::string> events = tap.Events();
    ASSERT_FALSE(events.empty());
    // The line request comes before any change of the modem lines.
    EXPECT_EQ(events.front(), "line 4800,N,8,1");
    EXPECT_NE(std::find(events.begin(), events.end(), "DTR on"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "RTS on"), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), "DTR off"), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), "RTS off"), events.end());
    // Every line request the same, without flow control.
    for (const std::string& e : events) EXPECT_TRUE(e.rfind("line ", 0) != 0 || e == "line 4800,N,8,1") << e;
}

TEST_F(TpLineOnPty, EveryCommandsFrame) {
    // Forty characters, whose length byte is 0x40; one more is refused below.
    const std::string name40(40, 'n');
    struct Case {
        const char* what;
        std::function<int(CTpLine&)> call;
        int result;
        int error;
        std::vector<std::string> frames;
    };
    const std::string polish = "\xA5\xB3\xBF";  // Ą ł ż in Windows-1250
    // Each case gives the call, its return value, m_nError afterwards and the frames the printer
    // got, in order. A refused argument sends nothing and leaves the error at 0, and slot 0, 8 or
    // 9 gives 103.
    const Case cases[] = {
        {"open", [](CTpLine& t) { return t.OpenReceipt(); }, 1, 0, {"0: "}},
        {"sale",
         [](CTpLine& t) { return t.SellItem(CChrArr("Chle"), 7, 2.50, 1.5); },
         1,
         0,
         {"1: 00 00 00 15 00 00 00 00 02 50 00 00 04 43 68 6C 65"}},
        {"sale in Mazovia",
         [&](CTpLine& t) { return t.SellItem(A(polish), 1, 1.0, 1.0); },
         1,
         0,
         {"1: 00 00 00 10 00 00 00 00 01 00 01 00 03 8F 92 A7"}},
        {"sale without name",
         [](CTpLine& t) { return t.SellItem(CChrArr(""), 6, 0.01, 0.001); },
         1,
         0,
         {"1: 00 00 00 00 01 00 00 00 00 01 06 00 00"}},
        {"sale slot 8", [](CTpLine& t) { return t.SellItem(CChrArr("A"), 8, 1.0, 1.0); }, 0, 103, {}},
        {"sale slot 0", [](CTpLine& t) { return t.SellItem(CChrArr("A"), 0, 1.0, 1.0); }, 0, 103, {}},
        {"sale negative", [](CTpLine& t) { return t.SellItem(CChrArr("A"), 1, -1.0, 1.0); }, 0, 0, {}},
        {"sale name of 100",
         [](CTpLine& t) { return t.SellItem(CChrArr(std::string(100, 'x').c_str()), 1, 1, 1); },
         0,
         0,
         {}},
        {"void", [](CTpLine& t) { return t.VoidItem(); }, 1, 0, {"7: "}},
        {"discount", [](CTpLine& t) { return t.Discount(2, 10.0); }, 1, 0, {"2: 10 00"}},
        {"discount 3", [](CTpLine& t) { return t.Discount(3, 1.0); }, 0, 0, {}},
        {"subtotal", [](CTpLine& t) { return t.Subtotal(); }, 1, 0, {"5: "}},
        {"cash", [](CTpLine& t) { return t.PayCash(60.0); }, 1, 0, {"\x06: 00 00 00 60 00"}},
        {"form 4",
         [](CTpLine& t) { return t.PayForm4(CChrArr("Karta platnicza VISA"), 40.0); },
         1,
         0,
         {"\x07: " + Hex(B(std::string("Karta platnicza "))) + " 00 00 00 40 00"}},
        {"form 3",
         [](CTpLine& t) { return t.PayForm3(CChrArr("Bon"), CChrArr(""), 0.5); },
         1,
         0,
         {"\x08: " + Hex(B("Bon" + std::string(7 + 21, ' '))) + " 00 00 00 00 50"}},
        {"close", [](CTpLine& t) { return t.CloseReceipt(); }, 1, 0, {"6: "}},
        {"cancel", [](CTpLine& t) { return t.CancelReceipt(); }, 1, 0, {"8: "}},
        {"abandon", [](CTpLine& t) { return t.AbandonReceipt(); }, 1, 0, {"\x13: "}},
        {"drawer", [](CTpLine& t) { return t.OpenDrawer(); }, 1, 0, {"\x83: "}},
        {"todo 81", [](CTpLine& t) { return t.PlainCommand(0x81); }, 1, 0, {"\x81: "}},
        {"cash in",
         [&](CTpLine& t) {
             // 100.00 is sent as 10000 in five bytes, followed by the description and the second
             // text, each cut or padded with blanks to 24 bytes: 6 + 18 and 1 + 23.
             return t.CashInOut(1, 100.0,
                                A("Wp\xB3"
                                  "ata"),
                                CChrArr("x"));
         },
         1,
         0,
         {"h: 00 00 01 00 00 " +
          Hex(B("Wp\x92"
                "ata" +
                std::string(18, ' '))) +
          " " + Hex(B("x" + std::string(23, ' ')))}},
        {"cash out",
         [](CTpLine& t) { return t.CashInOut(2, 0.0, CChrArr(std::string(30, 'y').c_str()), {}); },
         1,
         0,
         {"i: 00 00 00 00 00 " + Hex(B(std::string(24, 'y'))) + " " + Hex(B(std::string(24, ' ')))}},
        {"cash other", [](CTpLine& t) { return t.CashInOut(3, 1.0, {}, {}); }, 0, 0, {}},
        {"daily", [](CTpLine& t) { return t.Report(6); }, 1, 0, {"@: "}},
        {"report 12", [](CTpLine& t) { return t.Report(12); }, 1, 0, {"E: "}},
        {"report 7", [](CTpLine& t) { return t.Report(7); }, 0, 0, {}},
        {"numbers", [](CTpLine& t) { return t.ReportByNumbers(8, 12, 345); }, 1, 0, {"B: 12 00 45 03"}},
        {"numbers reversed", [](CTpLine& t) { return t.ReportByNumbers(9, 3, 2); }, 0, 0, {}},
        {"dates",
         [](CTpLine& t) { return t.ReportByDates(CChrArr("01.02.24"), CChrArr("09.02.24")); },
         1,
         0,
         {"A: 01 02 24 09 02 24"}},
        {"time", [](CTpLine& t) { return t.SetTime(CChrArr("09:05")); }, 1, 0, {"\x11: 09 05 00"}},
        {"date", [](CTpLine& t) { return t.SetDate(CChrArr("15.12.26")); }, 1, 0, {"\x10: 15 12 26 02"}},
        {"date 31.02", [](CTpLine& t) { return t.SetDate(CChrArr("31.02.24")); }, 0, 0, {}},
        {"value4 0", [](CTpLine& t) { return t.SetValue4(0); }, 1, 0, {"\x16: 00 00"}},
        {"value4 9999", [](CTpLine& t) { return t.SetValue4(9999); }, 1, 0, {"\x16: 99 99"}},
        {"value4 10000", [](CTpLine& t) { return t.SetValue4(10000); }, 0, 0, {}},
        {"value4 -1", [](CTpLine& t) { return t.SetValue4(-1); }, 0, 0, {}},
        {"value2 1", [](CTpLine& t) { return t.SetValue2(1); }, 1, 0, {"\x17: 01"}},
        {"value2 99", [](CTpLine& t) { return t.SetValue2(99); }, 1, 0, {"\x17: 99"}},
        {"value2 0", [](CTpLine& t) { return t.SetValue2(0); }, 0, 0, {}},
        {"value2 100", [](CTpLine& t) { return t.SetValue2(100); }, 0, 0, {}},
        {"switch 1", [](CTpLine& t) { return t.SetSwitch(1); }, 1, 0, {"\x14: 01"}},
        {"switch 2", [](CTpLine& t) { return t.SetSwitch(2); }, 1, 0, {"\x14: 00"}},
        {"sale without quantity",
         [](CTpLine& t) { return t.SellWithoutQuantity(CChrArr("Ab"), 7, 2.30); },
         1,
         0,
         {"9: 00 00 00 02 30 00 00 02 41 62"}},
        {"sale without quantity slot 9",
         [](CTpLine& t) { return t.SellWithoutQuantity(CChrArr("Ab"), 9, 1); },
         0,
         103,
         {}},
        {"names",
         [&](CTpLine& t) {
             // Names are framed as a 't' start (01), one entry per name with its slot and BCD
             // length, and a 't' end (03).
             const CTpLine::NameEntry entries[] = {{CChrArr("Mleko"), 2}, {CChrArr(name40.c_str()), 7}};
             return t.SendNames(entries, 2);
         },
         1,
         0,
         {"t: 01 00 00", "t: 02 02 05 " + Hex(B(std::string("Mleko"))), "t: 02 00 40 " + Hex(B(name40)),
          "t: 03 00 00"}},
        {"names too long",
         [&](CTpLine& t) {
             // With 41 characters, the start frame has already gone out when the name is refused,
             // and no end frame follows.
             const CTpLine::NameEntry entries[] = {{CChrArr((name40 + "n").c_str()), 1}};
             return t.SendNames(entries, 1);
         },
         0,
         0,
         {"t: 01 00 00"}},
        {"names slot 8",
         [](CTpLine& t) {
             const CTpLine::NameEntry entries[] = {{CChrArr("Mleko"), 8}};
             return t.SendNames(entries, 1);
         },
         0,
         103,
         {"t: 01 00 00"}},
    };
    for (const Case& c : cases) {
        printer.Clear();
        // An impossible error value, so each case shows that the call set m_nError itself, even
        // when it refuses.
        tpline.m_nError = 12345;
        EXPECT_EQ(c.call(tpline), c.result) << c.what;
        EXPECT_EQ(tpline.m_nError, c.error) << c.what;
        EXPECT_EQ(Frames(), c.frames) << c.what;
    }
    // Every case was answered at the first try, and such an exchange takes no pause round at all.
    EXPECT_TRUE(clock.Pauses().empty());
}

// ---- the dialogue ----

TEST_F(TpLineOnPty, RefusalIsNotTriedAgain) {
    // A non-zero status byte is a refusal: the call returns 0 with m_nError 0, not a link error.
    printer.Script()->status['0'] = 1;
    EXPECT_EQ(tpline.OpenReceipt(), 0);
    EXPECT_EQ(tpline.m_nError, 0);
    EXPECT_EQ(printer.Commands(), "0");
    EXPECT_TRUE(clock.Pauses().empty());
}

TEST_F(TpLineOnPty, ThreeSilentTries) {
    // Setting the clock twice does no harm: it keeps its three tries.
    printer.Script()->silent[0x11] = -1;
    clock.SetRealSteps(false);  // nobody answers: the time-outs pass at once
    EXPECT_EQ(tpline.SetTime(CChrArr("09:05")), 0);
    EXPECT_EQ(tpline.m_nError, LINK_TIMEOUT);
    // Three frames of 7 bytes each: the 3 header bytes, the time's 3 data bytes and the checksum.
    ASSERT_TRUE(link.peer.WaitReceived(3 * 7));
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].data, frames[0].data);  // the data again, not the empty answer
    EXPECT_EQ(frames[2].data, frames[0].data);
    // Two time-outs back to back, 0.2 s, the third time-out, 0.2 s before giving up.
    const auto runs = clock.Runs();
    // The first two time-outs fall in one step run, since no pause lies between them; each takes
    // about 5 s of steps, hence the ranges.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_FALSE(runs[0].pause);
    EXPECT_GE(runs[0].ms, 10000u);
    EXPECT_LT(runs[0].ms, 13000u);
    EXPECT_EQ(runs[1].pause, true);
    EXPECT_EQ(runs[1].ms, 200u);
    EXPECT_GE(runs[2].ms, 5000u);
    EXPECT_LT(runs[2].ms, 6500u);
    EXPECT_EQ(runs[3].pause, true);
    EXPECT_EQ(runs[3].ms, 200u);
}

TEST_F(TpLineOnPty, DamagedAcknowledgements) {
    // A damaged try is retried at once, and the 0.2 s pauses come after the second and third
    // failures. So three failed tries add up to 400 ms and one damaged answer to nothing. A wrong
    // echo fails with m_nError 0, unlike a bad checksum.
    struct Case {
        const char* what;
        std::function<void()> fault;
        int result, error, frames;
        std::uint64_t paused;
    } cases[] = {
        {"checksum every time", [&] { printer.Script()->badSum['5'] = -1; }, 0, 9999, 3, 400},
        {"checksum once", [&] { printer.Script()->badSum['5'] = 1; }, 1, 0, 2, 0},
        {"wrong echo", [&] { printer.Script()->wrongEcho.insert('5'); }, 0, 0, 3, 400},
    };
    for (const Case& c : cases) {
        // Faults from the previous case are cleared first, because printer.Clear() leaves the
        // script as it is.
        printer.Script()->badSum.clear();
        printer.Script()->wrongEcho.clear();
        printer.Script()->silent.clear();
        c.fault();
        printer.Clear();
        clock.Reset();
        EXPECT_EQ(tpline.Subtotal(), c.result) << c.what;
        EXPECT_EQ(tpline.m_nError, c.error) << c.what;
        EXPECT_EQ(printer.Frames().size(), static_cast<std::size_t>(c.frames)) << c.what;
        EXPECT_EQ(clock.PausedMs(), c.paused) << c.what;
    }
}

// A frame carries no sequence number: a command the printer may have carried out although its
// acknowledgement was lost or damaged is never sent again when a second one would do it twice. Those
// fail with the acknowledgement's error; the others are tried again. A query answers after the
// commands, so every frame sent before it has reached the printer.
TEST_F(TpLineOnPty, CommandsThatChangeTheReceiptCashOrReportsAreSentOnce) {
    struct Case {
        const char* what;
        std::function<int(CTpLine&)> call;
        std::uint8_t command;
        bool once;
    } cases[] = {
        {"sale", [](CTpLine& t) { return t.SellItem(CChrArr("Chleb"), 1, 1.0, 1.0); }, '1', true},
        {"sale without quantity", [](CTpLine& t) { return t.SellWithoutQuantity(CChrArr("Ab"), 1, 2.30); }, '9', true},
        {"void", [](CTpLine& t) { return t.VoidItem(); }, '7', true},
        {"amount off", [](CTpLine& t) { return t.Discount(1, 0.50); }, '3', true},
        {"percent off", [](CTpLine& t) { return t.Discount(2, 10.0); }, '2', true},
        {"percent on", [](CTpLine& t) { return t.Discount(4, 10.0); }, '4', true},
        {"cash", [](CTpLine& t) { return t.PayCash(10.0); }, 0x06, true},
        {"form 4", [](CTpLine& t) { return t.PayForm4(CChrArr(""), 10.0); }, 0x07, true},
        {"form 3", [](CTpLine& t) { return t.PayForm3(CChrArr(""), CChrArr(""), 10.0); }, 0x08, true},
        {"close", [](CTpLine& t) { return t.CloseReceipt(); }, '6', true},
        {"cash in", [](CTpLine& t) { return t.CashInOut(1, 100.0, {}, {}); }, 'h', true},
        {"cash out", [](CTpLine& t) { return t.CashInOut(2, 100.0, {}, {}); }, 'i', true},
        {"daily report", [](CTpLine& t) { return t.Report(6); }, '@', true},
        {"report 10", [](CTpLine& t) { return t.Report(10); }, 'C', true},
        {"report by numbers", [](CTpLine& t) { return t.ReportByNumbers(9, 1, 2); }, 'F', true},
        {"report by dates", [](CTpLine& t) { return t.ReportByDates(CChrArr("01.02.24"), CChrArr("09.02.24")); }, 'A',
         true},
        {"opening", [](CTpLine& t) { return t.OpenReceipt(); }, '0', false},
        {"drawer", [](CTpLine& t) { return t.OpenDrawer(); }, 0x83, false},
        {"subtotal", [](CTpLine& t) { return t.Subtotal(); }, '5', false},
        {"cancel", [](CTpLine& t) { return t.CancelReceipt(); }, '8', false},
        {"abandon", [](CTpLine& t) { return t.AbandonReceipt(); }, 0x13, false},
        {"time", [](CTpLine& t) { return t.SetTime(CChrArr("09:05")); }, 0x11, false},
        {"query",
         [](CTpLine& t) {
             TpLineAnswer a{};
             return t.Query('Q', a);
         },
         'Q', false},
    };
    enum class Fault { Checksum, Echo, Silence };
    for (const Case& c : cases) {
        for (const Fault fault : {Fault::Checksum, Fault::Echo, Fault::Silence}) {
            // Silence only where nothing comes again: the time-outs pass at once.
            if (fault == Fault::Silence && !c.once) continue;
            SCOPED_TRACE(std::string(c.what) + (fault == Fault::Checksum ? ", checksum"
                                                : fault == Fault::Echo   ? ", echo"
                                                                         : ", silence"));
            printer.Clear();
            printer.Script()->badSum.clear();
            printer.Script()->wrongEcho.clear();
            printer.Script()->silent.clear();
            switch (fault) {
                // Only the first acknowledgement is damaged, so a command that may be retried
                // succeeds on its second frame.
                case Fault::Checksum: printer.Script()->badSum[c.command] = 1; break;
                // The echo stays wrong for every try until it is cleared after the call.
                case Fault::Echo: printer.Script()->wrongEcho.insert(c.command); break;
                case Fault::Silence:
                    // One frame goes unanswered, and its time-out passes at once until real steps
                    // are switched back on after the call.
                    printer.Script()->silent[c.command] = 1;
                    clock.SetRealSteps(false);
                    break;
            }
            tpline.m_nError = 12345;
            const int result = c.call(tpline);
            clock.SetRealSteps(true);
            const int error = tpline.m_nError;
            // Cleared before the query, so the query's own acknowledgement is sound; the badSum
            // and silent counts of 1 are spent by now.
            printer.Script()->wrongEcho.clear();
            int counter = 0;
            // 'P' is answered only after the printer has read every earlier frame, so the log is
            // complete once the call returns.
            ASSERT_EQ(tpline.ReadCounter(0, counter), 1);
            const std::string sent = printer.Commands();
            // One frame for a command sent once; three for a retried command under a lasting wrong
            // echo; two when one damaged answer is followed by a good one.
            const std::string expected(c.once ? 1 : (fault == Fault::Echo ? 3 : 2), static_cast<char>(c.command));
            EXPECT_EQ(sent, expected + "P");
            if (c.once) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(error, fault == Fault::Checksum  ? TPLINE_BAD_CHECKSUM
                                 : fault == Fault::Silence ? LINK_TIMEOUT
                                                           : 0);
            } else {
                // Once damaged, the second answer is right; a wrong echo every time fails all three.
                EXPECT_EQ(result, fault == Fault::Echo ? 0 : 1);
                EXPECT_EQ(error, 0);
            }
        }
    }
}

TEST_F(TpLineOnPty, UserBreakEndsTheTriesAtOnce) {
    // The break is set before the call, so the first try stops without any pause round.
    serial.Break();
    EXPECT_EQ(tpline.Subtotal(), 0);
    EXPECT_EQ(tpline.m_nError, LINK_USER_BREAK);
    EXPECT_TRUE(clock.Pauses().empty());
    serial.ResetBreak();
}

TEST_F(TpLineOnPty, StrayInputIsDroppedBeforeAFrame) {
    link.peer.Send(Bytes{'x', 'y'});
    // Waits in real time until both stray bytes are buffered at the port, so they are there when
    // the frame is sent.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serial.GetInputCount(kCom) < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(tpline.Subtotal(), 1);
    // Dropping the stray bytes costs one 0.1 s pause round, and the frame still succeeds.
    EXPECT_EQ(clock.Pauses(), (std::vector<std::uint64_t>{100}));
}

// ---- queries ----

TEST_F(TpLineOnPty, QueriesReadTheirFields) {
    TpLineAnswer a{};
    ASSERT_EQ(tpline.Query('Q', a), 1);
    EXPECT_EQ(a.nRaw[0], 4);
    EXPECT_EQ(a.nNumber[0], 1234);  // byte 2 first
    ASSERT_EQ(tpline.Query('e', a), 1);
    // 'e' reads its two numbers in the order given and takes the time from its bytes 0x09 0x05.
    EXPECT_EQ(a.nNumber[0], 12);
    EXPECT_EQ(a.nNumber[1], 5678);
    EXPECT_EQ(MakeCString(a.Time), "09:05");
    ASSERT_EQ(tpline.Query('U', a), 1);
    // 'U' gives ten characters of text and a date from its BCD bytes 01 02 24.
    EXPECT_EQ(MakeCString(a.Text), "ABC1234567");
    EXPECT_EQ(MakeCString(a.Date), "01.02.24");
    ASSERT_EQ(tpline.Query('T', a), 1);
    EXPECT_EQ(MakeCString(a.Text), "TP-LINE   ");
    ASSERT_EQ(tpline.Query('f', a), 1);
    EXPECT_EQ(a.nNumber[0], 42);
    EXPECT_EQ(a.nRaw[0], 5);
    EXPECT_EQ(a.nRaw[1], 6);
    // An unknown query sends no frame: the log below has no 'Z'.
    EXPECT_EQ(tpline.Query('Z', a), 0);
    CChrArr date, time;
    ASSERT_EQ(tpline.ReadClock(date, time), 1);
    EXPECT_EQ(MakeCString(date), "15.12.26");
    EXPECT_EQ(MakeCString(time), "09:05");
    int value = 0;
    ASSERT_EQ(tpline.ReadCounter(0, value), 1);
    EXPECT_EQ(value, 7);
    // Counter 1 is refused before any frame is sent, since the log holds only one 'P'.
    EXPECT_EQ(tpline.ReadCounter(1, value), 0);
    // One frame per call, in call order: ReadClock asks 'S' and ReadCounter(0) asks 'P'.
    EXPECT_EQ(printer.Commands(), "QeUTfSP");

    // Only the second answer's echo is wrong, and the query fails with m_nError 0.
    printer.Script()->wrongEcho.insert('Q' | 0x100);
    EXPECT_EQ(tpline.Query('Q', a), 0);
    EXPECT_EQ(tpline.m_nError, 0);
    // A damaged second answer fails with the checksum error instead.
    printer.Script()->badSecondSum.insert('T');
    EXPECT_EQ(tpline.Query('T', a), 0);
    EXPECT_EQ(tpline.m_nError, 9999);
}

TEST_F(TpLineOnPty, VatRates) {
    double rates[8];
    // With 0 in the 'X' answer, no further query is sent and the table shown comes back.
    ASSERT_EQ(tpline.ReadVatRates(rates), 1);
    EXPECT_EQ(std::vector<double>(rates, rates + 8), (std::vector<double>{22, 7, 0, -3, -3, -3, -1, -3}));
    EXPECT_EQ(Frames(), (std::vector<std::string>{"X: "}));

    printer.Clear();
    // A non-zero byte in the 'X' answer is sent on as the data of a 'Y' query, whose answer gives
    // the rates.
    printer.Script()->second['X'] = {'X', 5};
    ASSERT_EQ(tpline.ReadVatRates(rates), 1);
    // 0xFF is an unused slot; 0x1A is no BCD rate.
    EXPECT_EQ(std::vector<double>(rates, rates + 8), (std::vector<double>{23, 8, 5, 0, -3, -3, -1, -3}));
    EXPECT_EQ(Frames(), (std::vector<std::string>{"X: ", "Y: 05"}));

    // A refusal of 'Y' fails the whole read.
    printer.Script()->status['Y'] = 2;
    EXPECT_EQ(tpline.ReadVatRates(rates), 0);
}

TEST_F(TpLineOnPty, ClockAnswerIsAwaitedFourSeconds) {
    // Only the acknowledgement of 'S' comes, and the four seconds pass as one pause run.
    printer.Script()->late.insert('S');
    InstantStepsFromTheFirstPause();
    CChrArr date, time;
    EXPECT_EQ(tpline.ReadClock(date, time), 0);
    EXPECT_EQ(tpline.m_nError, LINK_TIMEOUT);
    EXPECT_EQ(clock.Pauses(), (std::vector<std::uint64_t>{4000}));
}

TEST_F(TpLineOnPty, CounterRIsAwaitedTwentySeconds) {
    printer.Script()->late.insert('R');
    // The answer is sent once 15 s of pauses have passed; the read returns as it arrives, so
    // nothing more is paused.
    SendWhenPaused(15000, WithSum({'R', 9}));
    int value = 0;
    ASSERT_EQ(tpline.ReadCounter(3, value), 1);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(clock.PausedMs(), 15000u);

    clock.Reset();
    // The new hook replaces the sender, so no answer comes and the full 20 s pass.
    InstantStepsFromTheFirstPause();
    EXPECT_EQ(tpline.ReadCounter(3, value), 0);
    EXPECT_EQ(tpline.m_nError, LINK_TIMEOUT);
    EXPECT_EQ(clock.PausedMs(), 20000u);
}

// ---- the driver's rhythm ----

TEST_F(TpLineOnPty, StatusTakesTenQueriesWithTheirPauses) {
    OpenDriver();
    g_clock = &clock;
    g_notices.clear();
    // Notices go to RecordNotice, which stamps each with the pause total.
    serial.SetProgressFn(&RecordNotice);
    printer.Script()->late.insert('R');
    // The 'R' answer comes 15 s after its acknowledgement: 7 s of pauses lie before it.
    SendWhenPaused(7000 + 15000, WithSum({'R', 9}));
    FPrnStatus status{};
    FPrnVatRates rates{};
    ASSERT_EQ(driver.ReadStatus(kCom, &status, &rates), 1) << driver.m_nError;
    // Ten frames, with 'X' asked twice.
    EXPECT_EQ(printer.Commands(), "eSfPTUQXXR");
    // Each notice with the pauses before it: 1 s after 'e', 1 s in 'S', 1 s after 'f', 'Q' and 'X',
    // 2 s after the rates, 15 s waiting for 'R', 1 s at the end.
    const std::vector<TimedNotice> rhythm = {{9, 0, 0},     {4, 10, 0},    {4, 20, 2000},  {4, 30, 2000},
                                             {4, 40, 3000}, {4, 50, 3000}, {4, 60, 3000},  {4, 70, 3000},
                                             {4, 80, 4000}, {4, 90, 5000}, {4, 100, 22000}};
    EXPECT_EQ(g_notices, rhythm);
    // 22 s of pauses lie before the last notice and 1 s after it.
    EXPECT_EQ(clock.PausedMs(), 23000u);
    EXPECT_EQ(status.nStatus2, 6);
    EXPECT_STREQ(status.szId[0], "TP-LINE   ");
    EXPECT_STREQ(status.szId[1], "ABC1234567");
    EXPECT_STREQ(status.szId[2], "01.02.24");
    EXPECT_STREQ(status.szId[3], "15.12.26");
    EXPECT_STREQ(status.szId[4], "09:05");
    EXPECT_EQ(status.nValue[0], 12);
    EXPECT_EQ(status.nValue[1], 5678);
    EXPECT_EQ(status.nValue[2], 1234);
    EXPECT_EQ(status.nValue[3], 42);
    EXPECT_STREQ(status.szText, "09:05");
    EXPECT_EQ(status.nCounter[0], 0);
    EXPECT_EQ(status.nCounter[1], 9);
    EXPECT_EQ(status.nCounter[2], 4);
    EXPECT_EQ(status.nCounter[3], 7);
    EXPECT_EQ(status.nCounter[4], 5);
    const double expected[8] = {22, 7, 0, -3, -3, -3, -1, -3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rates.dRate[i], expected[i]) << i;
}

TEST_F(TpLineOnPty, StatusStopsAtTheFirstFailingQuery) {
    OpenDriver();
    printer.Script()->status['f'] = 1;
    FPrnStatus status{};
    FPrnVatRates rates{};
    EXPECT_EQ(driver.ReadStatus(kCom, &status, &rates), 0);
    EXPECT_EQ(printer.Commands(), "eSf");
    EXPECT_EQ(driver.m_nError, 0);
    // rates was zeroed, so the -3 in each of the eight slots was written by the driver.
    for (double r : rates.dRate) EXPECT_EQ(r, -3.0);
}

TEST_F(TpLineOnPty, AbandoningAfterAFailedLine) {
    OpenDriver();
    // The notice names the code the job will read: the protocol's, else the generic failure.
    struct Case {
        const char* what;
        std::function<void()> fault;
        int error;
        std::uint64_t paused;  // a damaged acknowledgement: 0.2 s after the one try, then the 2 s
    } cases[] = {
        {"refused", [&] { printer.Script()->status['1'] = 1; }, FPRN_GENERIC_ERROR, 2000},
        {"acknowledged with a wrong echo", [&] { printer.Script()->wrongEcho.insert('1'); }, FPRN_GENERIC_ERROR, 2200},
        {"acknowledged with a wrong checksum", [&] { printer.Script()->badSum['1'] = 1; }, TPLINE_BAD_CHECKSUM, 2200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer.Script()->status.clear();
        printer.Script()->wrongEcho.clear();
        printer.Script()->badSum.clear();
        printer.Clear();
        clock.Reset();
        progress.Clear();
        c.fault();
        FPrnItem lines[] = {Sale("Chleb", 22.0, 3.0)};
        // One sale at 22 %: the rates are asked ('X'), the receipt opened, the sale sent once, and
        // the receipt then abandoned with 0x13.
        EXPECT_EQ(driver.OpenBill(kCom, lines, 1, nullptr), 0);
        EXPECT_EQ(printer.Commands(), "X01\x13");  // the sale sent once
        // A single pause run: the 2 s before the abandoning, plus 0.2 s after a damaged try.
        EXPECT_EQ(clock.Pauses(), (std::vector<std::uint64_t>{c.paused}));
        EXPECT_EQ(driver.m_nError, c.error);
        const auto notices = progress.Notices();
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back().code, FPRN_PROGRESS_DEVICE_ERROR);
        EXPECT_EQ(notices.back().error, c.error);
        // The last notice carries the code m_nError holds, together with that code's text.
        EXPECT_EQ(notices.back().text, driver.ErrorText(c.error));
    }
    printer.Script()->status.clear();
    printer.Script()->wrongEcho.clear();
    printer.Script()->badSum.clear();

    // A rate without a slot: 103, nothing of the line sent.
    printer.Clear();
    clock.Reset();
    // 23 % is not among the rates the 'X' answer gives, so the sale has no slot.
    FPrnItem other[] = {Sale("Chleb", 23.0, 3.0)};
    EXPECT_EQ(driver.OpenBill(kCom, other, 1, nullptr), 0);
    EXPECT_EQ(driver.m_nError, 103);
    // The receipt is opened, the line is refused without a frame, and the receipt is abandoned.
    EXPECT_EQ(printer.Commands(), "X0\x13");
}

TEST_F(TpLineOnPty, SilenceInAReceiptAbandonsItAfterTwoSeconds) {
    OpenDriver();
    g_clock = &clock;
    g_notices.clear();
    serial.SetProgressFn(&RecordNotice);
    // The rates are given beforehand, so no 'X' is asked.
    const double rates[8] = {22, 7, 0, -3, -3, -3, -1, -3};
    driver.SetVatRates(rates);
    printer.Script()->silent['1'] = -1;
    // The sale meets silence (its time-out passes at once) and is not sent again: the printer may
    // have sold the line. The abandoning is answered.
    clock.SetRealSteps(false);
    // Once the 0.2 s after the silent try has passed, short steps take real time again, so the
    // answer to the abandoning has real time to arrive.
    clock.SetHook([this](std::uint64_t paused) {
        if (paused >= 200) clock.SetRealSteps(true);
    });
    const FPrnItem item = Sale("Woda", 7.0, 1.50);
    EXPECT_EQ(driver.PrintItem(kCom, &item), 0);
    EXPECT_EQ(driver.m_nError, LINK_TIMEOUT);
    EXPECT_EQ(printer.Commands(), "1\x13");
    // 0.2 s after the one try, the notice, 2 s, then 0x13.
    EXPECT_EQ(clock.Pauses(), (std::vector<std::uint64_t>{2200}));
    ASSERT_FALSE(g_notices.empty());
    // The notice came after the 0.2 s and before the 2 s pause, with percent 0.
    EXPECT_EQ(g_notices.back(), (TimedNotice{FPRN_PROGRESS_DEVICE_ERROR, 0, 200}));
}

}  // namespace
