// What the simulated terminal refuses of the device-services, eVoucher and fleet-card requests: the
// table of good and bad requests, and a bad one on the wire answered with NAK and recorded with why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sim/junomat-terminal/device_voucher_requests.h"
#include "tests/support/raw_line.h"

namespace {

using namespace sim;
using Fields = std::vector<JunomatField>;

// Turns a string into its bytes, one per character, for text-valued fields.
Bytes T(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Fields here are built directly as tag and byte-vector pairs, so no hex parsing is involved; why
// is the exact string DeviceVoucherRequestFault must return, empty for a good request.
TEST(DeviceVoucherRequests, GoodOnesPassBadOnesAreNamed) {
    // A complete good op-3 request, used as the first op-3 row; the rows after it vary the same
    // tags one value at a time.
    const Fields chip = {{0xDF62, {0x30}}, {0xDF70, {0x06}}, {0xDF64, {0x02}}, {0xDF65, {0x00, 0xA4}}};
    // For op 3 with DF70 04, DF65 may be left out but 01 is refused, while with DF70 02 a missing
    // DF65 is refused; for op 5, DF71 04 passes with no text but is refused with "abc", where 03
    // passes; voucher mode "0A" passes but "0a" and "1A" do not.
    const struct {
        int app, op;
        std::string text;
        Fields fields;
        std::string why;
    } cases[] = {
        {6, 1, "", {{0xDF60, {0x01}}}, ""},
        {6, 1, "", {{0xDF60, {0x03}}}, "bad DF60"},
        {6, 1, "1", {{0xDF60, {0x01}}}, "device request with a text"},
        {6, 2, "", {{0xDF61, {0x04}}, {0xDF62, {0x09, 0x99}}}, ""},
        {6, 2, "", {{0xDF61, {0x03}}, {0xDF62, {0x10}}}, "bad DF61"},
        {6, 2, "", {{0xDF61, {0x02}}, {0xDF62, {0x00}}}, "bad DF62"},
        {6, 2, "", {{0xDF61, {0x02}}, {0xDF62, {0x10, 0x00}}}, "bad DF62"},
        {6, 2, "", {{0xDF62, {0x10}}, {0xDF61, {0x02}}}, "bad device wait fields"},
        {6, 3, "", chip, ""},
        {6, 3, "", {{0xDF62, {0x30}}, {0xDF70, {0x04}}, {0xDF64, {0x02}}}, ""},
        {6, 3, "", {{0xDF62, {0x30}}, {0xDF70, {0x04}}, {0xDF64, {0x02}}, {0xDF65, {0x01}}}, "bad DF65"},
        {6, 3, "", {{0xDF62, {0x30}}, {0xDF70, {0x02}}, {0xDF64, {0x02}}}, "bad DF65"},
        {6, 3, "", {{0xDF62, {0x30}}, {0xDF70, {0x03}}, {0xDF64, {0x02}}}, "bad DF70"},
        {6, 3, "", {{0xDF62, {0x30}}, {0xDF70, {0x02}}, {0xDF64, {0x02}}, {0xDF65, Bytes(129, 1)}}, "bad DF65"},
        {6, 3, "", {{0xDF62, {0x30}}, {0xDF70, {0x05}}, {0xDF64, {0x01}}, {0xDF66, {0x05}}}, ""},
        {6, 3, "", {{0xDF62, {0x30}}, {0xDF70, {0x05}}, {0xDF64, {0x01}}, {0xDF66, {0x08}}}, "bad DF66"},
        {6, 3, "", {{0xDF62, {0x30}}, {0xDF70, {0x01}}, {0xDF64, {0x01}}, {0xDF66, {0x01}}}, "bad DF70"},
        {6, 3, "", {{0xDF64, {0x04}}, {0xDF62, {0x00}}, {0xDF70, {0x01}}}, ""},
        {6, 3, "", {{0xDF64, {0x04}}, {0xDF62, {0x00}}, {0xDF70, {0x02}}}, "bad DF70"},
        {6, 3, "", {{0xDF64, {0x04}}, {0xDF62, {0x30}}, {0xDF70, {0x04}}}, "bad DF62"},
        {6, 3, "", {{0xDF64, {0x03}}, {0xDF62, {0x00}}, {0xDF70, {0x01}}}, "bad bar-code fields"},
        {6, 4, "", {{0xDF69, T("~<A|~.B")}}, ""},
        {6, 4, "", {{0xDF69, T("~<" + std::string(255, 'x'))}}, "bad DF69"},
        {6, 4, "", {{0xDF69, {'~', '<', 0xB3}}}, "bad DF69"},
        {6, 5, "", {{0xDF71, {0x04}}}, ""},
        {6, 5, "", {{0xDF71, {0x07}}}, "bad DF71"},
        {6, 5, "abc", {{0xDF71, {0x03}}}, ""},
        {6, 5, "abc", {{0xDF71, {0x04}}}, "bad DF71"},
        {6, 5, std::string(769, 'x'), {{0xDF71, {0x06}}}, "bad print text"},
        {4, 1, "0A", {{0xDF49, {0x01}}, {0xDF28, T("590")}, {0xDF05, {0x12}}}, ""},
        {4, 1, "0a", {{0xDF49, {0x01}}}, "bad voucher mode"},
        {4, 1, "1A", {{0xDF49, {0x01}}}, "bad voucher mode"},
        {4, 1, "09", {}, "bad DF49"},
        {4, 1, "09", {{0xDF49, {0x00}}}, "bad DF49"},
        {4, 1, "09", {{0xDF28, T("590")}, {0xDF49, {0x01}}}, "voucher fields out of order"},
        {4, 1, "09", {{0xDF49, {0x01}}, {0xDF28, T(std::string(51, '1'))}}, "bad DF28"},
        {4, 1, "09", {{0xDF49, {0x01}}, {0xDF05, {0x00}}}, "bad DF05"},
        {4, 1, "09", {{0xDF49, {0x01}}, {0xDF02, {0x01}}}, "unexpected voucher field"},
        {4, 3, "", {}, ""},
        {4, 4, "1", {}, "voucher finish with content"},
        {4, 5, "01", {{0xDF2F, {0x01}}}, ""},
        {4, 5, "02", {{0xDF2F, {0x01}}}, "bad cryptographic operation"},
        {4, 5, "00", {{0xDF2F, {}}}, "bad DF2F"},
        {2, 1, "03", {{0xDF02, T("x")}}, ""},
        {2, 1, "03", {}, ""},
        {2, 1, "0A", {}, "bad fleet mode"},
        {2, 1, "3", {}, "bad fleet mode"},
        {2, 1, "03", {{0xDF01, T("x")}}, "bad fleet fields"},
    };
    // The text is cut to 8 characters in the failure message, since one row carries 769.
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceVoucherRequestFault(c.app, c.op, c.text, c.fields), c.why)
            << c.app << "/" << c.op << " " << c.text.substr(0, 8);
    }
}

// Sends a device request with a bad DF60 framed by JunomatFramed, then checks the NAK byte and
// that the first recorded unit is marked refused with its reason.
TEST(DeviceVoucherRequests, ABadOneOnTheWireIsRefusedWithNak) {
    JunomatTerminalSimulator terminal{12345678};
    std::string error;
    ASSERT_TRUE(terminal.StartPty(error)) << error;
    const int fd = OpenRawLine(terminal.PtyPath());
    ASSERT_GE(fd, 0);
    const Bytes frame = JunomatFramed(JunomatFrame{6, 1, "", {{0xDF60, {0x03}}}});
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    std::uint8_t answer = 0;
    pollfd p{fd, POLLIN, 0};
    // One poll of up to 5 s; the NAK must be readable within it.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(::read(fd, &answer, 1), 1);
    EXPECT_EQ(answer, 0x15);
    // Frames is read right after the NAK with no wait, so the test expects the refused frame to be
    // recorded by the time its NAK can be read.
    const auto units = terminal.Frames();
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.front().note, "bad DF60");
    EXPECT_FALSE(units.front().accepted);
    ::close(fd);
    terminal.Stop();
}

// The answer of a late request goes no sooner than asked, after an ACK that comes at once.
TEST(DeviceVoucherRequests, ALateAnswerWaitsItsTime) {
    JunomatTerminalSimulator terminal{12345678};
    std::string error;
    ASSERT_TRUE(terminal.StartPty(error)) << error;
    const int fd = OpenRawLine(terminal.PtyPath());
    ASSERT_GE(fd, 0);
    // Registers a canned answer for app 6 op 2: text "00" and no fields.
    const JunomatFrame answer{6, 2, "00", {}};
    terminal.AnswerWith(6, 2, {answer});
    // The checks below expect the answer no sooner than 300 ms after the write, and the ACK before
    // then.
    terminal.SetFault(JunomatFault::kLateAnswer, 1, 300);
    // This request must pass the fault check, since a refused one would get NAK instead of the
    // 0x06 ACK expected below.
    const Bytes frame = JunomatFramed(JunomatFrame{6, 2, "", {{0xDF61, {0x02}}, {0xDF62, {0x10}}}});
    // Taken before the write, so both delays are measured from the send.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    Bytes got;
    std::chrono::steady_clock::time_point ackAt{}, answerAt{};
    const Bytes expected = JunomatFramed(answer);
    // Reads until the ACK byte and the whole framed answer have arrived, at most 500 rounds of 10
    // ms; with an N-byte answer the loop stops at N+1 bytes.
    for (int round = 0; round < 500 && got.size() < 1 + expected.size(); ++round) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        if (got.empty()) ackAt = std::chrono::steady_clock::now();
        got.insert(got.end(), buffer, buffer + n);
        // The answer's time is taken at the first read that leaves more than one byte; if the ACK
        // and the answer came in one read, both times would be at least 300 ms and the ACK check
        // would fail.
        if (got.size() > 1 && answerAt == std::chrono::steady_clock::time_point{})
            answerAt = std::chrono::steady_clock::now();
    }
    ASSERT_EQ(got.size(), 1 + expected.size());
    // 0x06 is the ACK byte.
    EXPECT_EQ(got[0], 0x06);
    EXPECT_EQ(Bytes(got.begin() + 1, got.end()), expected);
    EXPECT_LT(ackAt - start, std::chrono::milliseconds(300));
    EXPECT_GE(answerAt - start, std::chrono::milliseconds(300));
    ::close(fd);
    terminal.Stop();
}

}  // namespace
