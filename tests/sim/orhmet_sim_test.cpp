// The simulated Orhmet printer on its pseudo-terminal, talked to with raw frames written out here:
// the whole receipt, the dialogue order, the fields of a sale line and a payment, the rates, and every
// fault it can be told to show.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "sim/orhmet/orhmet_simulator.h"

namespace {

using sim::OrhmetFault;
using sim::OrhmetFrame;
using sim::OrhmetReceipt;
using sim::OrhmetSimulator;
using sim::OrhmetStage;
using std::chrono::milliseconds;

// Every wait below is a guard against a hung simulator, never a pause.
constexpr int kGuardMs = 10000;

const std::string kStx = "\x02";
const std::string kEtx = "\x03";

std::string F(const std::string& body) { return kStx + body + kEtx; }

const std::string kI1 = F("I1");
const std::string kD1 = F("D1");
const std::string kE1 = F("E1");

// A sale line's data built field by field: name padded to 18, the letter, the price right-aligned in
// 9, the quantity left-aligned in 9, the discount right-aligned in 3.
std::string Line(std::string name, char letter, const std::string& price, const std::string& quantity,
                 const std::string& discount = "0") {
    name.resize(18, ' ');
    return name + letter + std::string(9 - price.size(), ' ') + price + quantity +
           std::string(9 - quantity.size(), ' ') + std::string(3 - discount.size(), ' ') + discount;
}

std::string Pay(char letter, const std::string& first, const std::string& second) {
    return std::string(1, letter) + std::string(9 - first.size(), ' ') + first + std::string(9 - second.size(), ' ') +
           second;
}

// The printer served on its pseudo-terminal with the host's port open on it; reply delays are noted,
// never waited.
class OrhmetSim : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(printer.StartOnPty(error, [this](milliseconds delay, int) {
            std::lock_guard lock(m_delaysMutex);
            m_delays.push_back(delay);
            return true;
        })) << error;
        dl::platform::SerialLine line;
        line.dtr = false;
        line.rts = false;
        ASSERT_EQ(port.Open(printer.PtyPath(), line), dl::platform::SerialStatus::Ok);
    }

    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const long n =
                port.WriteSome(reinterpret_cast<const std::uint8_t*>(bytes.data()) + done, bytes.size() - done);
            ASSERT_GE(n, 0);
            done += static_cast<std::size_t>(n);
            if (done < bytes.size()) {
                pollfd p{port.Fd(), POLLOUT, 0};
                poll(&p, 1, kGuardMs);
            }
        }
    }

    // Reads until count ETX bytes came (or the guard ran out) and returns everything read.
    std::string ReadFrames(int count) {
        std::string got;
        int etx = 0;
        while (etx < count) {
            pollfd p{port.Fd(), POLLIN, 0};
            if (poll(&p, 1, kGuardMs) <= 0) break;
            std::vector<std::uint8_t> chunk;
            if (port.ReadAvailable(chunk, 1) <= 0) break;  // byte by byte: nothing beyond the last ETX
            got += static_cast<char>(chunk[0]);
            if (chunk[0] == 0x03) ++etx;
        }
        return got;
    }

    // Sends bytes and reads the answer of count frames.
    std::string Exchange(const std::string& bytes, int count) {
        Send(bytes);
        return ReadFrames(count);
    }

    // The whole dialogue of a command; returns what the printer answered, "I1" and all.
    std::string Command(const std::string& code, const std::string& data = "") {
        std::string answer = Exchange(F(code), 1);
        if (answer != kI1) return answer;
        if (!data.empty()) return answer + Exchange(F(data), 1);
        const int more = code == "D3" || code == "PA" ? 2 : 1;
        return answer + ReadFrames(more);
    }

    // Waits until the printer has recorded count frames in all.
    void Recorded(std::uint64_t count) { ASSERT_TRUE(printer.WaitForFrames(count, milliseconds(kGuardMs))); }

    std::vector<milliseconds> Delays() {
        std::lock_guard lock(m_delaysMutex);
        return m_delays;
    }

    OrhmetSimulator printer;
    dl::platform::SerialPort port;

private:
    std::mutex m_delaysMutex;
    std::vector<milliseconds> m_delays;
};

TEST_F(OrhmetSim, ServesAWholeReceipt) {
    EXPECT_EQ(Command("D3"), kI1 + F("230008000500000000000000") + kD1);
    EXPECT_EQ(Command("P1"), kI1 + kD1);
    EXPECT_TRUE(printer.ReceiptOpen());
    EXPECT_EQ(Command("P2", Line("Chleb", 'A', "12.50", "2")), kI1 + kD1);
    EXPECT_EQ(Command("P2", Line(sim::orhmet::Utf8ToMazovia("Żółć"), 'Z', "3.99", "1.500")), kI1 + kD1);
    EXPECT_EQ(Command("PA"), kI1 + kD1 + F("     30.99"));
    EXPECT_EQ(Command("P3", Pay('G', "50.00", "19.01")), kI1 + kD1);
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(printer.ReceiptsClosed(), 1);

    const OrhmetReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, OrhmetReceipt::End::Closed);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].name, "Chleb             ");
    EXPECT_EQ(r.lines[0].rate, 'A');
    EXPECT_EQ(r.lines[0].price, 1250);
    EXPECT_EQ(r.lines[0].quantity, 2000);
    EXPECT_EQ(r.lines[0].quantityDecimals, 0);
    EXPECT_EQ(r.lines[0].value, 2500);
    EXPECT_EQ(sim::orhmet::MazoviaToUtf8(r.lines[1].name), "Żółć              ");
    EXPECT_EQ(r.lines[1].rate, 'Z');
    EXPECT_EQ(r.lines[1].quantity, 1500);
    EXPECT_EQ(r.lines[1].quantityDecimals, 3);
    EXPECT_EQ(r.lines[1].value, 599);  // 5.985 rounded half up
    EXPECT_EQ(r.total, 3099);
    EXPECT_EQ(r.paymentForm, 'G');
    EXPECT_EQ(r.paid, 5000);
    EXPECT_EQ(r.secondAmount, 1901);
    const auto daily = printer.DailyTotals();
    EXPECT_EQ(daily[0], 2500);
    EXPECT_EQ(daily[6], 599);

    EXPECT_EQ(printer.Commands(), (std::vector<std::string>{"D3", "P1", "P2", "P2", "PA", "P3"}));
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_EQ(frames[3].kind, OrhmetFrame::Kind::Data);
    EXPECT_EQ(frames[3].code, "P2");
    EXPECT_TRUE(frames[3].accepted);
    EXPECT_EQ(frames[3].raw.size(), 42u);
    EXPECT_EQ(std::string(frames[3].answer.begin(), frames[3].answer.end()), kD1);
    EXPECT_EQ(sim::DescribeFrame(frames[0]), "command D3 -> [I1][230008000500000000000000][D1] (taken)");

    // The day's report clears the day's totals.
    EXPECT_EQ(Command("Z1"), kI1 + kD1);
    EXPECT_EQ(printer.DailyReports(), 1);
    EXPECT_EQ(printer.DailyTotals()[0], 0);
}

}  // namespace
