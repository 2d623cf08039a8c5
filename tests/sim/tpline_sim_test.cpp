// The simulated TP-Line printer on its pseudo-terminal, talked to with raw frames built here: the whole
// receipt, the frame rules, the fields and the dialogue order of every command, the queries, and every
// fault it can be told to show.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "sim/tpline/tpline_simulator.h"

namespace {

using sim::Bytes;
using sim::TpLineFault;
using sim::TpLineFrame;
using sim::TpLineReceipt;
using sim::TpLineSaleLine;
using sim::TpLineSimulator;
using sim::TpLineStage;
using std::chrono::milliseconds;

// Every wait below is a guard against a hung simulator, never a pause.
constexpr int kGuardMs = 10000;

// The check byte as the printer's manual rule gives it: each byte plus its position, modulo 256.
std::uint8_t Check(const Bytes& bytes) {
    unsigned sum = 0;
    // Frame('0') sums 0x1B+0, 0x43+1 and 0x30+2 to 145, which is 0x91.
    for (std::size_t i = 0; i < bytes.size(); ++i) sum += bytes[i] + i;
    return static_cast<std::uint8_t>(sum % 256);
}

// Appends the check over every byte before it; used both for host frames and for the answers a
// test expects, so an expected answer's check covers its echo and status too.
Bytes WithCheck(Bytes bytes) {
    bytes.push_back(Check(bytes));
    return bytes;
}

// A host frame is ESC, 'C', the command byte, its data and a check byte taken over all of them,
// ESC included.
Bytes Frame(std::uint8_t command, const Bytes& data = {}) {
    Bytes frame{0x1B, 'C', command};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithCheck(frame);
}

// The printer's acknowledgement has no ESC prefix: the echoed command, a status byte (0 when
// taken, as Taken expects) and the check, three bytes in all, which is why Exchange reads 3 by
// default.
Bytes Ack(std::uint8_t command, std::uint8_t status = 0) { return WithCheck({command, status}); }

// Joins the parts in the order given; an empty list gives an empty result.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// count BCD bytes of value, high pair first.
Bytes Bcd(std::int64_t value, int count) {
    // Fills from the last byte back, two decimal digits a byte, so digits beyond count*2 are
    // dropped without notice. Bcd(1500, 5): the last byte gets pair 0 (0x00), the next pair 15
    // (0x15), the rest 0, giving {0, 0, 0, 0x15, 0x00}.
    Bytes out(static_cast<std::size_t>(count));
    for (int i = count - 1; i >= 0; --i) {
        const int pair = static_cast<int>(value % 100);
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(((pair / 10) << 4) | (pair % 10));
        value /= 100;
    }
    return out;
}

// Copies the string's bytes as they are, with no terminator and no change of encoding, so text
// from Utf8ToMazovia goes on the line unchanged.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// resize pads with spaces or cuts to width: Padded("Wplata", 24) is those six letters and 18
// spaces, Padded("", 16) sixteen spaces.
Bytes Padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return Text(text);
}

// A sale line's data: quantity, price, the slot byte, 0x00, the name's length and the name.
Bytes Sale(std::int64_t quantity, std::int64_t price, std::uint8_t slot, const std::string& name) {
    // The length goes as one BCD byte, so a 40-byte name gives 0x40. Sale(1500, 250, 0, zolc) is
    // {0,0,0,0x15,0}, {0,0,0,0x02,0x50}, then 0x00, 0x00, 0x04 and the four name bytes.
    return Cat(
        {Bcd(quantity, 5), Bcd(price, 5), {slot, 0x00, Bcd(static_cast<std::int64_t>(name.size()), 1)[0]}, Text(name)});
}

// The printer served on its pseudo-terminal with the host's port open on it at 4800 8N1; delays are
// noted and, while a test holds them, wait for its release (never for the clock).
class TpLineSim : public ::testing::Test {
protected:
    // Starts the simulator with a delay callback and opens the host's port on its pty path; an
    // ASSERT here ends the test before its body runs, with the simulator's error text attached.
    void SetUp() override {
        std::string error;
        // The callback records the delay and notifies before it waits, so DelaysBegun sees a delay
        // that is still being held; the wait gives up the mutex, letting Hold, Release and Delays
        // run meanwhile.
        ASSERT_TRUE(printer.StartOnPty(error, [this](milliseconds delay, int) {
            std::unique_lock lock(m_mutex);
            m_delays.push_back(delay);
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_holding; });
            return true;
        })) << error;
        dl::platform::SerialLine line;
        line.baud = 4800;
        ASSERT_EQ(port.Open(printer.PtyPath(), line), dl::platform::SerialStatus::Ok);
    }

    // Clears any hold so a delay callback still waiting when a test ends can return.
    void TearDown() override { Release(); }

    // WriteSome may write only part; after a short write it polls for room and writes the rest.
    // The poll result is not checked, so a guard timeout only leads to another write. A failed
    // write leaves Send through ASSERT_GE, not the calling test.
    void Send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const long n = port.WriteSome(bytes.data() + done, bytes.size() - done);
            ASSERT_GE(n, 0);
            done += static_cast<std::size_t>(n);
            if (done < bytes.size()) {
                pollfd p{port.Fd(), POLLOUT, 0};
                poll(&p, 1, kGuardMs);
            }
        }
    }

    // Reads count bytes (fewer when the guard ran out).
    Bytes Read(std::size_t count) {
        // Stops early on a guard timeout or a read that yields nothing, so a silent printer gives
        // a short result and a failed comparison rather than a hang.
        Bytes got;
        while (got.size() < count) {
            pollfd p{port.Fd(), POLLIN, 0};
            if (poll(&p, 1, kGuardMs) <= 0) break;
            if (port.ReadAvailable(got, count - got.size()) <= 0) break;
        }
        return got;
    }

    // Whether a byte waits now (looked at once, no waiting).
    bool Waiting() {
        // A zero timeout makes poll return at once.
        pollfd p{port.Fd(), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    // Sends a frame and reads an answer of count bytes.
    Bytes Exchange(const Bytes& frame, std::size_t count = 3) {
        // count must cover the whole answer expected: 3 for an acknowledgement, 6 for an
        // acknowledgement plus a two-byte data answer with its check.
        Send(frame);
        return Read(count);
    }

    // A command that must be taken.
    void Taken(std::uint8_t command, const Bytes& data = {}) {
        // Fails when the status is not 0 or the answer comes up short.
        EXPECT_EQ(Exchange(Frame(command, data)), Ack(command)) << "command " << command;
    }

    // A frame that is ignored: no answer, as the next query's answer coming first shows.
    void Ignored(const Bytes& bytes) {
        // The 'P' query's full answer is 6 bytes, its acknowledgement then {'P', 0} with its
        // check; any byte the ignored frame had caused would arrive first and break the match. It
        // expects 'P' to answer 0, as it does in the tests that use it, none of which calls
        // SetInfo.
        Send(bytes);
        EXPECT_EQ(Exchange(Frame('P'), 6), Cat({Ack('P'), WithCheck({'P', 0})}));
    }

    // While holding, every delay callback blocks after recording its delay, so the simulator's
    // delayed answer waits for Release, not for the clock.
    void Hold() {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    // notify_all wakes the callback's wait, which then sees m_holding false and returns true.
    void Release() {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    // Waits until the server has begun count delays.
    bool DelaysBegun(std::size_t count) {
        // Returns false when the guard runs out with fewer delays; the predicate is checked again
        // on each notify from the callback.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, milliseconds(kGuardMs), [&] { return m_delays.size() >= count; });
    }
    // Returns a copy taken under the lock, since the callback may push to the vector at the same
    // time.
    std::vector<milliseconds> Delays() {
        std::lock_guard lock(m_mutex);
        return m_delays;
    }

    // Declared before port, so it is destroyed after it.
    TpLineSimulator printer;
    dl::platform::SerialPort port;

private:
    // Guards m_holding and m_delays, which the test thread and the delay callback both touch;
    // m_changed signals both a new delay and a release.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // False by default, so delays pass straight through unless a test calls Hold.
    bool m_holding = false;
    std::vector<milliseconds> m_delays;
};

// Totals traced: 1.500 × 2.50 is 375; bread 2.000 × 4.00 is 800, 10 % off gives 720, then voided;
// 1.000 × 0.99 is 99, less 9, is 90. Subtotal 375 + 90 = 465; 10 % is 46.5, kept as 47; the total
// 512 is paid as 200 by 0x06 and 312 by 0x07, leaving no change.
TEST_F(TpLineSim, ServesAWholeReceipt) {
    // The worked examples: ESC 'C' '0' checks to 0x91; 1.5 pieces at 2.50 in slot 7, four letters.
    EXPECT_EQ(Frame('0'), (Bytes{0x1B, 'C', '0', 0x91}));
    const std::string zolc = sim::tpline::Utf8ToMazovia("Żółć");
    EXPECT_EQ(Sale(1500, 250, 0, zolc),
              Cat({{0, 0, 0, 0x15, 0x00}, {0, 0, 0, 0x02, 0x50}, {0x00, 0x00, 0x04}, Text(zolc)}));

    EXPECT_EQ(Exchange(Frame('X'), 6), Cat({Ack('X'), WithCheck({'X', 1})}));
    // 'Y' with 0x01 asks for record 1: the answer carries the record number, two zero bytes, one
    // BCD byte per rate with 0xFF for an unset one, as the record 12 check later shows, then a
    // zero byte.
    EXPECT_EQ(Exchange(Frame('Y', {0x01}), 15),
              Cat({Ack('Y'), WithCheck({'Y', 0x01, 0, 0, 0x23, 0x08, 0x05, 0x00, 0xFF, 0xFF, 0})}));
    Taken('0');
    EXPECT_TRUE(printer.ReceiptOpen());
    // Slot byte 0 is kept as slot 7, as r.lines[0].slot shows below.
    Taken('1', Sale(1500, 250, 0, zolc));
    Taken('1', Sale(2000, 400, 1, "Chleb"));
    Taken('2', {0x10, 0x00});  // 10 % off the bread
    Taken('7');                // voids the bread, discount and all
    Taken('1', Sale(1000, 99, 2, "Bulka"));
    Taken('3', Bcd(9, 5));  // 0.09 off it
    Taken('5');
    Taken('4', {0x10, 0x00});  // 10 % on the receipt: 3.75 + 0.90 = 4.65, + 0.47
    Taken(0x06, Bcd(200, 5));
    EXPECT_TRUE(printer.ReceiptOpen());
    Taken(0x07, Cat({Padded("", 16), Bcd(312, 5)}));
    EXPECT_FALSE(printer.ReceiptOpen());

    // The closed receipt still holds all three lines, the voided one included.
    const TpLineReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, TpLineReceipt::End::Closed);
    EXPECT_TRUE(r.closedByPayment);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(sim::tpline::MazoviaToUtf8(r.lines[0].name), "Żółć");
    EXPECT_EQ(r.lines[0].slot, 7);
    EXPECT_EQ(r.lines[0].price, 250);
    EXPECT_EQ(r.lines[0].quantity, 1500);
    EXPECT_EQ(r.lines[0].value, 375);
    EXPECT_TRUE(r.lines[1].voided);
    EXPECT_EQ(r.lines[1].adjust, TpLineSaleLine::Adjust::PercentOff);
    EXPECT_EQ(r.lines[1].value, 720);
    EXPECT_EQ(r.lines[2].adjustment, -9);
    EXPECT_EQ(r.lines[2].value, 90);
    EXPECT_EQ(r.adjust, TpLineSaleLine::Adjust::PercentOn);
    EXPECT_EQ(r.adjustment, 47);
    EXPECT_EQ(r.total, 512);
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[1].command, 0x07);
    EXPECT_EQ(r.paid, 512);
    EXPECT_EQ(r.change, 0);
    EXPECT_EQ(printer.Tally().receiptsClosed, 1);
    EXPECT_EQ(printer.Tally().dayTotal, 512);

    EXPECT_EQ(printer.Commands(), (Bytes{'X', 'Y', '0', '1', '1', '2', '7', '1', '3', '5', '4', 0x06, 0x07}));
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 13u);
    // The bracketed bytes are what the printer answered: 58 00 59 is Ack('X'), 58 01 5A the data
    // answer {'X', 1} with its check.
    EXPECT_EQ(sim::DescribeFrame(frames[0]), "command 'X' -> [58 00 59 58 01 5A] (taken)");
    EXPECT_NE(sim::DescribeFrame(frames[3]).find("\"Żółć\""), std::string::npos);
    EXPECT_EQ(printer.HostLineEvents().front(), "line 4800,N,8,1");

    // '6' closes a receipt the payments did not cover, the rest as cash.
    Taken('0');
    Taken('1', Sale(1000, 1000, 3, "Mleko"));
    Taken(0x06, Bcd(500, 5));
    Taken('6');
    EXPECT_FALSE(printer.ReceiptOpen());
    // Closed by '6' rather than by a payment, so closedByPayment is false.
    EXPECT_FALSE(printer.LastReceipt().closedByPayment);
    EXPECT_EQ(printer.Tally().receiptsToday, 2);
    // '@', the daily report, zeroes receiptsToday and adds one to dailyReports.
    Taken('@');
    EXPECT_EQ(printer.Tally().receiptsToday, 0);
    EXPECT_EQ(printer.Tally().dailyReports, 1);
}

// Each case: frames that must be taken first (from no receipt), then one frame and whether it is taken.
// 0x13 after each case abandons what is left open.
TEST_F(TpLineSim, TakesOnlyWhatTheStateAndTheFieldsAllow) {
    // Bread is 1.000 at 1.00, a value of 100, which the two fixed-discount cases test from either
    // side: 101 refused, 100 taken.
    const Bytes bread = Sale(1000, 100, 1, "Chleb");
    // The before frames go through Taken, so a refused setup frame shows up as its own failure
    // under the case's trace.
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, Bytes>> before;
        std::uint8_t command;
        Bytes data;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"sale without a receipt", {}, '1', bread, false},
        {"second open", {{'0', {}}}, '0', {}, false},
        {"sale", {{'0', {}}}, '1', bread, true},
        {"sale, 40-byte name", {{'0', {}}}, '1', Sale(1000, 100, 1, std::string(40, 'x')), true},
        {"sale in slot 7 (byte 0)", {{'0', {}}}, '1', Sale(1000, 100, 0, "A"), true},
        {"sale, slot byte 7", {{'0', {}}}, '1', Sale(1000, 100, 7, "A"), false},
        {"sale, slot without a rate", {{'0', {}}}, '1', Sale(1000, 100, 5, "A"), false},
        {"sale, byte after the slot", {{'0', {}}}, '1', Cat({Bcd(1000, 5), Bcd(100, 5), {1, 1, 1}, Text("A")}), false},
        {"sale, price 0", {{'0', {}}}, '1', Sale(1000, 0, 1, "A"), false},
        {"sale, quantity 0", {{'0', {}}}, '1', Sale(0, 100, 1, "A"), false},
        {"sale, nibble above 9",
         {{'0', {}}},
         '1',
         Cat({Bcd(1000, 5), {0, 0, 0, 0x0A, 0}, {1, 0, 1}, Text("A")}),
         false},
        {"sale, empty name", {{'0', {}}}, '1', Sale(1000, 100, 1, ""), false},
        {"sale, control byte in the name", {{'0', {}}}, '1', Sale(1000, 100, 1, "A\nB"), false},
        {"sale after the subtotal", {{'0', {}}, {'1', bread}, {'5', {}}}, '1', bread, false},
        {"sale after a payment", {{'0', {}}, {'1', bread}, {0x06, Bcd(50, 5)}}, '1', bread, false},
        {"one piece by '9'", {{'0', {}}}, '9', Cat({Bcd(100, 5), {2, 0, 1}, Text("A")}), true},
        {"void without a line", {{'0', {}}}, '7', {}, false},
        {"void twice, one line", {{'0', {}}, {'1', bread}, {'7', {}}}, '7', {}, false},
        {"discount without a line", {{'0', {}}}, '3', Bcd(10, 5), false},
        {"discount above the value", {{'0', {}}, {'1', bread}}, '3', Bcd(101, 5), false},
        {"discount of the whole value", {{'0', {}}, {'1', bread}}, '3', Bcd(100, 5), true},
        {"discount 0 %", {{'0', {}}, {'1', bread}}, '2', {0, 0}, false},
        {"discount 99.99 %", {{'0', {}}, {'1', bread}}, '2', {0x99, 0x99}, true},
        {"second discount of a line", {{'0', {}}, {'1', bread}, {'2', {0x10, 0}}}, '4', {0x10, 0}, false},
        {"discount after a void", {{'0', {}}, {'1', bread}, {'7', {}}}, '3', Bcd(10, 5), false},
        {"second receipt discount", {{'0', {}}, {'1', bread}, {'5', {}}, {'3', Bcd(10, 5)}}, '2', {0x10, 0}, false},
        {"subtotal without a line", {{'0', {}}}, '5', {}, false},
        {"cash before a line", {{'0', {}}}, 0x06, Bcd(100, 5), false},
        {"cash 0", {{'0', {}}, {'1', bread}}, 0x06, Bcd(0, 5), false},
        {"form 4 beyond the rest", {{'0', {}}, {'1', bread}}, 0x07, Cat({Padded("", 16), Bcd(101, 5)}), false},
        {"form 3", {{'0', {}}, {'1', bread}}, 0x08, Cat({Padded("", 10), Padded("", 21), Bcd(100, 5)}), true},
        {"form 3, control byte",
         {{'0', {}}, {'1', bread}},
         0x08,
         Cat({Padded("\t", 10), Padded("", 21), Bcd(1, 5)}),
         false},
        {"close without a receipt", {}, '6', {}, false},
        {"close without a line", {{'0', {}}}, '6', {}, false},
        {"cancel without a receipt", {}, '8', {}, false},
        {"cancel", {{'0', {}}}, '8', {}, true},
        {"abandon without a receipt", {}, 0x13, {}, true},
        {"daily report in a receipt", {{'0', {}}}, '@', {}, false},
        {"report 'C'", {}, 'C', {}, true},
        {"cash in", {}, 'h', Cat({Bcd(1000, 5), Padded("Wplata", 24), Padded("", 24)}), true},
        {"cash out in a receipt", {{'0', {}}}, 'i', Cat({Bcd(1000, 5), Padded("", 24), Padded("", 24)}), false},
        {"cash in 0", {}, 'h', Cat({Bcd(0, 5), Padded("", 24), Padded("", 24)}), false},
        {"report 12 to 345", {}, 'B', {0x12, 0x00, 0x45, 0x03}, true},
        {"report 1 to 9999", {}, 'F', {0x01, 0x00, 0x99, 0x99}, true},
        {"report from 0", {}, 'B', {0x00, 0x00, 0x45, 0x03}, false},
        {"report 345 to 12", {}, 'B', {0x45, 0x03, 0x12, 0x00}, false},
        {"report by dates", {}, 'A', {0x01, 0x12, 0x24, 0x31, 0x12, 0x24}, true},
        {"report by dates, 31.02", {}, 'A', {0x31, 0x02, 0x24, 0x31, 0x12, 0x24}, false},
        {"report by dates, reversed", {}, 'A', {0x02, 0x01, 0x25, 0x31, 0x12, 0x24}, false},
        {"date 15.01.24, Monday", {}, 0x10, {0x15, 0x01, 0x24, 1}, true},
        {"date 29.02.24, Thursday", {}, 0x10, {0x29, 0x02, 0x24, 4}, true},
        {"date 31.12.26, Thursday", {}, 0x10, {0x31, 0x12, 0x26, 4}, true},
        {"date, weekday wrong", {}, 0x10, {0x15, 0x01, 0x24, 2}, false},
        {"date 29.02.25", {}, 0x10, {0x29, 0x02, 0x25, 6}, false},
        {"date, month 13", {}, 0x10, {0x01, 0x13, 0x24, 1}, false},
        {"date in a receipt", {{'0', {}}}, 0x10, {0x15, 0x01, 0x24, 1}, false},
        {"time 23:59", {}, 0x11, {0x23, 0x59, 0x00}, true},
        {"time 24:00", {}, 0x11, {0x24, 0x00, 0x00}, false},
        {"time, third byte", {}, 0x11, {0x12, 0x00, 0x01}, false},
        {"rates of another record", {}, 'Y', {0x02}, false},
        {"switch 1", {}, 0x14, {1}, true},
        {"switch 2", {}, 0x14, {2}, false},
        {"value 9999", {}, 0x16, {0x99, 0x99}, true},
        {"value 99", {}, 0x17, {0x99}, true},
        {"value 0", {}, 0x17, {0x00}, false},
        {"a name without a transfer", {}, 't', {0x02, 0x01, 0x01, 'A'}, false},
        {"a name of 41 bytes", {{'t', {1, 0, 0}}}, 't', Cat({{0x02, 0x01, 0x41}, Text(std::string(41, 'x'))}), false},
        {"drawer in a receipt", {{'0', {}}}, 0x83, {}, true},
        {"0x80 and 0x81", {{0x80, {}}}, 0x81, {}, true},
    };
    // Cases run in one session, so taken settings, clock, cash and reports carry over and are
    // checked after the loop; 0x13 is taken even with no receipt open, as one case shows, so each
    // case starts from no receipt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [command, data] : c.before) Taken(command, data);
        EXPECT_EQ(Exchange(Frame(c.command, c.data)), Ack(c.command, c.taken ? 0 : TpLineSimulator::kRefused));
        Taken(0x13);
    }
    // The clock holds the last date and time taken, 31.12.26 and 23:59; the refused ones leave it
    // unchanged.
    EXPECT_EQ(printer.Clock().day, 31);
    EXPECT_EQ(printer.Clock().hour, 23);
    EXPECT_EQ(printer.Settings().switchValue, 1);
    EXPECT_EQ(printer.Settings().value4, 9999);
    EXPECT_EQ(printer.Settings().value2, 99);
    EXPECT_EQ(printer.Tally().cashIn, 1000);
    // The taken report commands here are 'C', 'B', 'F' and 'A' in that order, so index 1 is the
    // 12-to-345 report with its raw data.
    const auto reports = printer.Reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[1], (std::pair<std::uint8_t, Bytes>{'B', {0x12, 0x00, 0x45, 0x03}}));
}

// 't' with 1 starts a transfer, with 2 adds a name (slot byte, BCD length, name), with 3 ends it;
// names become visible only at the end, slot byte 0 reads as 7 as for sales, and an end with no
// transfer open is refused.
TEST_F(TpLineSim, KeepsTheArticleNamesOfAWholeTransfer) {
    Taken('t', {1, 0, 0});
    Taken('t', Cat({{0x02, 0x00, 0x05}, Text("Chleb")}));
    // 0x40 is the BCD length 40, the longest the earlier case allows, since 41 is refused.
    Taken('t', Cat({{0x02, 0x03, 0x40}, Text(std::string(40, 'y'))}));
    EXPECT_TRUE(printer.Names().empty());  // not before the end
    Taken('t', {3, 0, 0});
    const auto names = printer.Names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].slot, 7);
    EXPECT_EQ(names[0].name, "Chleb");
    EXPECT_EQ(names[1].slot, 3);
    EXPECT_EQ(Exchange(Frame('t', {3, 0, 0})), Ack('t', TpLineSimulator::kRefused));
}

TEST_F(TpLineSim, AnswersTheQueriesFromItsState) {
    // 15.12.2026 gives 'S' the BCD bytes 0x15 0x12 0x26, weekday 2 (Tuesday, with Monday 1 as in
    // the date cases), then 09:05:07.
    printer.SetClock({2026, 12, 15, 9, 5, 7});
    sim::TpLineInfo info;
    info.p = 0x81;
    info.r = 0x42;
    info.q = 0x07;
    info.qNumber = 1234;
    info.fNumber = 56;
    info.f2 = 0xA0;
    info.f3 = 0x0B;
    info.taxNumber = "123";
    info.uniqueNumber = "ABC1234567";
    info.fiscalDay = 3;
    info.fiscalMonth = 11;
    info.fiscalYear = 2025;
    // qNumber 1234 goes as BCD 0x12 0x34 and fNumber 56 as 0x56; the tax number is padded with
    // spaces to 10, and the fiscal date goes as day, month and the year's last two digits in BCD.
    printer.SetInfo(info);
    struct Case {
        std::uint8_t command;
        Bytes data;
        Bytes answer;  // without its check byte
    };
    const std::vector<Case> cases = {
        {'S', {}, {'S', 0x15, 0x12, 0x26, 2, 0x09, 0x05, 0x07}},
        {'P', {}, {'P', 0x81}},
        {'R', {}, {'R', 0x42}},
        {'Q', {}, {'Q', 0x07, 0x12, 0x34}},
        {'f', {}, {'f', 0x56, 0xA0, 0x0B, 0, 0, 0}},
        {'T', {}, Cat({{'T'}, Text("123       ")})},
        {'U', {}, Cat({{'U'}, Text("ABC1234567"), {0x03, 0x11, 0x25}})},
        {'e', {}, {'e', 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0x00, 0x00, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.command)));
        // Reads the acknowledgement (3 bytes), the answer and its check byte.
        EXPECT_EQ(Exchange(Frame(c.command, c.data), 3 + c.answer.size() + 1),
                  Cat({Ack(c.command), WithCheck(c.answer)}));
    }
    // 'e' counts the day's receipts and reports and shows the last receipt's time.
    Taken('0');
    Taken('1', Sale(1000, 100, 1, "A"));
    Taken('6');
    Taken('@');
    Taken('0');
    Taken('1', Sale(1000, 100, 1, "A"));
    Taken('6');
    // 0x09 0x05 is the hour and minute SetClock gave above.
    EXPECT_EQ(Exchange(Frame('e'), 15), Cat({Ack('e'), WithCheck({'e', 0, 0x01, 0, 0x01, 0, 0, 0, 0x09, 0x05, 0})}));

    // Record 0 stands for 22, 7 and 0 %; the others are as set.
    printer.SetVatRecord(0, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Exchange(Frame('X'), 6), Cat({Ack('X'), WithCheck({'X', 0})}));
    EXPECT_EQ(printer.VatRates(), (std::array<int, 6>{22, 7, 0, -1, -1, -1}));
    Taken('0');
    // Slot 4 has no rate under record 0, so this sale is refused and '8' cancels the still open
    // receipt.
    EXPECT_EQ(Exchange(Frame('1', Sale(1000, 100, 4, "A"))), Ack('1', TpLineSimulator::kRefused));
    Taken('8');
    // Record numbers go as BCD too: record 12 is asked for with 0x12.
    printer.SetVatRecord(12, {23, -1, 5, 0, -1, 8});
    EXPECT_EQ(Exchange(Frame('Y', {0x12}), 15),
              Cat({Ack('Y'), WithCheck({'Y', 0x12, 0, 0, 0x23, 0xFF, 0x05, 0x00, 0xFF, 0x08, 0})}));
}

// Frames the printer cannot trust are ignored: no answer, nothing carried out.
TEST_F(TpLineSim, IgnoresWhatIsNoWholeFrame) {
    // Raising the check byte by one makes an otherwise whole '0' frame fail its check.
    Bytes wrong = Frame('0');
    ++wrong.back();
    Ignored(wrong);
    EXPECT_FALSE(printer.ReceiptOpen());
    Ignored(Cat({{0x1B, 'C', 0xEE, 1, 2, 3}}));                                 // unknown command
    Ignored(Cat({{0x1B, 'C', '1'}, Bcd(1000, 5), Bcd(100, 5), {1, 0, 0x1A}}));  // length byte no BCD
    Ignored(Cat({{'x', 0x1B, 'y'}}));                                           // stray, ESC without 'C'

    // Each Ignored call also logs its 'P' query, so the ignored bytes sit at 0, 2-3, 5 and 7: the
    // unknown command splits into a broken ESC 'C' 0xEE and stray 1, 2, 3.
    const auto frames = printer.Frames();
    ASSERT_GE(frames.size(), 8u);
    EXPECT_EQ(frames[0].kind, TpLineFrame::Kind::Command);
    EXPECT_FALSE(frames[0].checkOk);
    EXPECT_EQ(frames[2].kind, TpLineFrame::Kind::Broken);
    EXPECT_EQ(frames[3].kind, TpLineFrame::Kind::Stray);
    EXPECT_EQ(frames[3].raw, (Bytes{1, 2, 3}));
    EXPECT_EQ(frames[5].kind, TpLineFrame::Kind::Broken);
    EXPECT_EQ(frames[7].raw, (Bytes{'x', 0x1B, 'y'}));

    // A frame may come in pieces, and a reopened port forgets a partial one.
    const Bytes open = Frame('0');
    // Feed hands bytes to the simulator directly, not over the pty, and returns what it answers:
    // nothing until the check byte arrives.
    EXPECT_EQ(printer.Feed(Bytes(open.begin(), open.begin() + 2)), Bytes{});
    EXPECT_EQ(printer.Feed(Bytes(open.begin() + 2, open.end())), Ack('0'));
    EXPECT_EQ(printer.Feed(Bytes(open.begin(), open.begin() + 3)), Bytes{});
    // ResetLine drops the three bytes of '0' already fed, so Frame('8') is read fresh and cancels
    // the receipt opened by the whole '0'.
    printer.ResetLine();
    EXPECT_EQ(printer.Feed(Frame('8')), Ack('8'));
}

// Each fault on '0', once: what the host gets, and whether the receipt was opened. The next '0' is
// whole again.
TEST_F(TpLineSim, ShowsEachFaultOnce) {
    using K = TpLineFault::Kind;
    // Each case strikes one '0' only; where opened is true the '0' was carried out but its answer
    // damaged or delayed, so 0x13 abandons that receipt before a clean '0' shows the fault is
    // gone.
    const Bytes ack = Ack('0');
    // Ack('0') with its check raised by one.
    Bytes wrongCheck = ack;
    ++wrongCheck.back();
    struct Case {
        K kind;
        Bytes answer;
        bool opened;
    };
    const std::vector<Case> cases = {
        {K::Refuse, Ack('0', 0x01), false},
        {K::NotReady, Ack('0', TpLineSimulator::kNotReady), false},
        {K::Nak, {0x15}, false},
        {K::Enq, {0x05}, false},
        {K::Garbage, {0xFF, 0xFF, 0xFF}, true},
        {K::WrongCheck, wrongCheck, true},
        {K::WrongEcho, WithCheck({'1', 0}), true},
        {K::WrongLength, WithCheck({'0', 0, 0}), true},
        {K::Late, ack, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        TpLineFault fault;
        fault.kind = c.kind;
        printer.AddFault('0', fault);
        // Reads only as many bytes as the faulty answer has; Late still gets the ordinary
        // acknowledgement because no hold is set here.
        EXPECT_EQ(Exchange(Frame('0'), c.answer.size()), c.answer);
        EXPECT_EQ(printer.ReceiptOpen(), c.opened);
        if (c.opened) Taken(0x13);
        Taken('0');
        Taken(0x13);
    }
    // Silent: nothing, not carried out.
    TpLineFault silent;
    silent.kind = K::Silent;
    printer.AddFault('0', silent);
    Ignored(Frame('0'));
    EXPECT_FALSE(printer.ReceiptOpen());
}

TEST_F(TpLineSim, RefusesAlwaysUntilToldOtherwise) {
    // The status 0x07 comes back on every '5' until Unrefuse, and the subtotal is not carried out
    // meanwhile.
    printer.Refuse('5', 0x07);
    Taken('0');
    Taken('1', Sale(1000, 100, 1, "A"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(Frame('5')), Ack('5', 0x07));
    EXPECT_FALSE(printer.LastReceipt().subtotalled);
    printer.Unrefuse('5');
    Taken('5');

    // A fault that strikes twice, then the third is whole.
    TpLineFault nak;
    nak.kind = TpLineFault::Kind::Nak;
    nak.times = 2;
    // times = 2 makes two frames get a NAK; the third 0x06 pays 1.00 against the 1.00 line, so the
    // receipt closes.
    printer.AddFault(0x06, nak);
    EXPECT_EQ(Exchange(Frame(0x06, Bcd(100, 5)), 1), Bytes{0x15});
    EXPECT_EQ(Exchange(Frame(0x06, Bcd(100, 5)), 1), Bytes{0x15});
    Taken(0x06, Bcd(100, 5));
    EXPECT_FALSE(printer.ReceiptOpen());
}

// A fault told to wait out commands strikes the Nth of its byte only; the line it damages is still sold.
TEST_F(TpLineSim, StrikesTheNthCommandOfItsByte) {
    TpLineFault check;
    check.kind = TpLineFault::Kind::WrongCheck;
    // after = 1 lets one '1' pass first; only the second gets the damaged check.
    check.after = 1;
    printer.AddFault('1', check);
    Bytes damaged = Ack('1');
    ++damaged.back();
    Taken('0');
    Taken('1', Sale(1000, 100, 1, "A"));
    EXPECT_EQ(Exchange(Frame('1', Sale(1000, 200, 1, "B"))), damaged);
    Taken('1', Sale(1000, 300, 1, "C"));
    EXPECT_EQ(printer.LastReceipt().lines.size(), 3u);
    // 100 + 200 + 300: the line with the damaged answer counts like the others.
    EXPECT_EQ(printer.LastReceipt().total, 600);
}

// A query's data answer damaged, or held back until the line's delay passed (the acknowledgement goes
// at once).
TEST_F(TpLineSim, DamagesOrHoldsTheDataAnswer) {
    TpLineFault check;
    check.kind = TpLineFault::Kind::WrongCheck;
    check.stage = TpLineStage::Data;
    printer.AddFault('X', check);
    // Stage Data leaves the acknowledgement whole and raises the data answer's check by one.
    EXPECT_EQ(Exchange(Frame('X'), 6), Cat({Ack('X'), Bytes{'X', 1, static_cast<std::uint8_t>(Check({'X', 1}) + 1)}}));

    TpLineFault late;
    late.kind = TpLineFault::Kind::Late;
    late.stage = TpLineStage::Data;
    late.delay = milliseconds(15000);
    printer.AddFault('R', late);
    // Hold makes the 15000 ms delay block in the callback; DelaysBegun confirms it started,
    // Waiting shows nothing has been sent yet, and after Release the data answer follows.
    Hold();
    EXPECT_EQ(Exchange(Frame('R')), Ack('R'));
    ASSERT_TRUE(DelaysBegun(1));
    EXPECT_FALSE(Waiting());
    Release();
    EXPECT_EQ(Read(3), WithCheck({'R', 0}));
    // One delay only: the acknowledgement went out without one.
    EXPECT_EQ(Delays(), std::vector<milliseconds>{milliseconds(15000)});

    // Held until the test says: then it is there for the host at once.
    TpLineFault held;
    // Held keeps the answer until ReleaseHeld, which sends it and returns its bytes.
    held.kind = TpLineFault::Kind::Held;
    held.stage = TpLineStage::Data;
    printer.AddFault('R', held);
    EXPECT_EQ(Exchange(Frame('R')), Ack('R'));
    EXPECT_TRUE(printer.Holding());
    EXPECT_FALSE(Waiting());
    EXPECT_EQ(printer.ReleaseHeld(), WithCheck({'R', 0}));
    EXPECT_TRUE(Waiting());
    EXPECT_EQ(Read(3), WithCheck({'R', 0}));
    EXPECT_FALSE(printer.Holding());

    // The host speaking first drops the held answer.
    printer.AddFault('R', late);
    // late is the same 15000 ms data fault; fed directly, its pending answer shows as QuietGapDue,
    // and the host's 'P' frame drops it, so only the 'P' answer comes back.
    EXPECT_EQ(printer.Feed(Frame('R')), Ack('R'));
    EXPECT_TRUE(printer.QuietGapDue().has_value());
    EXPECT_EQ(printer.Feed(Frame('P')), Cat({Ack('P'), WithCheck({'P', 0})}));
    EXPECT_FALSE(printer.QuietGapDue().has_value());
}

// A silent line: the printer carries out what it receives and sends nothing.
TEST_F(TpLineSim, CarriesOutWhatASilentLineSwallows) {
    printer.Line().SetSilent(true);
    Send(Frame('0'));
    // Waits until the '0' has been processed before the line speaks again; the open receipt then
    // makes a second '0' refused, showing the first was carried out.
    ASSERT_TRUE(printer.WaitForFrames(1, milliseconds(kGuardMs)));
    printer.Line().SetSilent(false);
    EXPECT_TRUE(printer.ReceiptOpen());
    EXPECT_EQ(Exchange(Frame('0')), Ack('0', TpLineSimulator::kRefused));
}

}  // namespace
