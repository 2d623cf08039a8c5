// The simulated Elemis Giga / Farex Flex printer driven with raw frames: its SLIP framing, its
// strictness about check, markers, sequence and widths, the receipt and running total it keeps, its
// query replies, the keep-alive bytes it times, every fault it can be told to show, and serving on a
// pseudo-terminal. Frames are built and answers read here on their own, so that the tests do not lean
// on the simulator's code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/giga/giga_simulator.h"
#include "tests/support/raw_line.h"

namespace {

using sim::Bytes;
using sim::GigaSimulator;
using Fault = GigaSimulator::ReplyFault;

// Check byte: the ones' complement of the low byte of the sum of all bytes. For the body 1, 0xAA,
// 0x55, '3', '7' the sum is 362 (0x16A), the low byte is 0x6A, and the check is 0x95.
std::uint8_t Check(const Bytes& body) {
    unsigned sum = 0;
    for (const std::uint8_t b : body) sum += b;
    return static_cast<std::uint8_t>(~sum & 0xFF);
}

// Body layout: the sequence byte, the markers 0xAA 0x55, the command as two ASCII digits (tens,
// then units), the data, and the check over everything before it. The sequence is one raw byte, so
// 0 and 100 can be built to test refusal.
Bytes Body(int seq, int command, const std::string& data) {
    Bytes body{static_cast<std::uint8_t>(seq), 0xAA, 0x55};
    body.push_back(static_cast<std::uint8_t>('0' + command / 10));
    body.push_back(static_cast<std::uint8_t>('0' + command % 10));
    for (const char c : data) body.push_back(static_cast<std::uint8_t>(c));
    body.push_back(Check(body));
    return body;
}

// SLIP framing: 0xC0 at both ends. Inside, 0xC0 becomes DB DC and 0xDB becomes DB DD. The check
// byte is escaped like any other, since it is part of the body.
Bytes Slip(const Bytes& body) {
    Bytes out{0xC0};
    for (const std::uint8_t b : body) {
        if (b == 0xC0) out.insert(out.end(), {0xDB, 0xDC});
        else if (b == 0xDB) out.insert(out.end(), {0xDB, 0xDD});
        else out.push_back(b);
    }
    out.push_back(0xC0);
    return out;
}

// With no data, the body is six bytes and the whole request eight, e.g. Request(7, 37).
Bytes Request(int seq, int command, const std::string& data = "") { return Slip(Body(seq, command, data)); }

// Defaults mark a reply never filled in: sequence -1, not ok.
struct Reply {
    int seq = -1;
    bool ok = false;
    std::string data;
};

// The reply when the bytes are exactly one well-formed frame with a right check.
std::optional<Reply> Read(const Bytes& bytes) {
    // Eight bytes is the least possible: two delimiters around a six-byte body (sequence, two
    // markers, two status bytes, check). A 0xC0 inside rejects the bytes, so two frames in one
    // buffer are never read as a reply.
    if (bytes.size() < 8 || bytes.front() != 0xC0 || bytes.back() != 0xC0) return std::nullopt;
    Bytes body;
    for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xC0) return std::nullopt;
        if (bytes[i] != 0xDB) {
            body.push_back(bytes[i]);
            continue;
        }
        // The loop stops before the last byte, so bytes[i + 1] always exists. A 0xDB just before
        // the closing delimiter is rejected, because 0xC0 is neither DC nor DD.
        if (bytes[i + 1] == 0xDC) body.push_back(0xC0);
        else if (bytes[i + 1] == 0xDD) body.push_back(0xDB);
        else return std::nullopt;
        ++i;
    }
    // Markers and length are checked on the unescaped body, after SLIP decoding.
    if (body.size() < 6 || body[1] != 0xAA || body[2] != 0x55) return std::nullopt;
    const std::uint8_t check = body.back();
    body.pop_back();
    if (Check(body) != check) return std::nullopt;
    Reply r;
    r.seq = body[0];
    // Status "O" "0" is an accepted command and "E" "1" a refusal. Any other pair makes the reply
    // unreadable. The data is whatever lies between the status and the check.
    if (body[3] == 'O' && body[4] == '0') r.ok = true;
    else if (body[3] != 'E' || body[4] != '1') return std::nullopt;
    r.data.assign(body.begin() + 5, body.end());
    return r;
}

// Zero-pads to the width, e.g. Num(350, 10) is "0000000350". A wider value is printed whole, which
// makes the field longer.
std::string Num(long long value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, value);
    return text;
}

// A sale line's data: quantity in thousandths, unit, price and deposit in grosze, VAT slot, name.
std::string Sale(long long quantity, const std::string& unit, long long price, int slot, long long deposit,
                 const std::string& name) {
    // Fixed fields take 9 + 4 + 10 + 2 + 1 + 10 = 36 characters before the name. The deposit flag
    // is "1" only when the deposit is above zero. For example, Sale(1000, "szt ", 350, 1, 0,
    // "Chleb") is 41 characters.
    return Num(quantity, 9) + unit + Num(price, 10) + Num(slot, 2) + (deposit > 0 ? "1" : "0") + Num(deposit, 10) +
           name;
}

// Layout: one mode character, the name blank-padded or cut to exactly 20 characters, then a
// ten-digit amount, 31 characters in all.
std::string PayData(char mode, const std::string& name, long long amount) {
    std::string padded = name;
    padded.resize(20, ' ');
    return std::string(1, mode) + padded + Num(amount, 10);
}

// The unit is always "opk.", between a nine-digit quantity and a ten-digit price.
std::string Packaging(long long quantity, long long price, const std::string& name) {
    return Num(quantity, 9) + "opk." + Num(price, 10) + name;
}

// Talks to a simulator frame by frame with a running sequence number.
struct Host {
    GigaSimulator& printer;
    int seq = 0;
    std::optional<Reply> Send(int command, const std::string& data = "") {
        // Cycles 1 to 99: 0 becomes 1, 98 becomes 99, and 99 wraps to 1. Send gives nullopt when
        // the answer is not exactly one readable frame, including when there is no answer at all.
        seq = seq % 99 + 1;
        return Read(printer.Feed(Request(seq, command, data)));
    }
    bool Ok(int command, const std::string& data = "") {
        const auto r = Send(command, data);
        return r && r->ok;
    }
};

TEST(GigaFraming, EscapedBytesBothWaysAndTheShortestFrame) {
    GigaSimulator printer;
    // An empty-data command is a six-byte body.
    const Bytes cancel = Request(7, 37);
    ASSERT_EQ(cancel.size(), 8u);
    auto r = Read(printer.Feed(cancel));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->seq, 7);
    EXPECT_EQ(r->data, "");

    // A data byte 0xC0 and 0xDB go escaped and are read back as themselves.
    const std::string header = std::string("0") + "ab\xC0\xDB" + std::string(13, 'x');
    const Bytes wire = Request(8, 7, header);
    const Bytes escaped{0xDB, 0xDC};
    // The escaped form of 0xC0 must appear on the wire.
    EXPECT_NE(std::search(wire.begin(), wire.end(), escaped.begin(), escaped.end()), wire.end());
    r = Read(printer.Feed(wire));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    ASSERT_EQ(printer.HeaderTexts().size(), 1u);
    EXPECT_EQ(printer.HeaderTexts()[0], header.substr(1));

    // A check byte that is itself 0xC0 or 0xDB.
    int seq = 8;
    for (const std::uint8_t wanted : {std::uint8_t{0xC0}, std::uint8_t{0xDB}}) {
        Bytes body;
        // Searches for a last data byte that makes the check equal the wanted value. Each step of
        // c lowers the check by one, and the '~' filler shifts the base sum by 96, widening the
        // range covered. The inner break and the outer condition both stop once the value is
        // found.
        for (int c = 0x20; c < 0x100 && (body.empty() || body.back() != wanted); ++c)
            for (const char filler : {'x', '~'}) {
                body = Body(seq + 1, 7, "0" + std::string(16, filler) + static_cast<char>(c));
                if (body.back() == wanted) break;
            }
        ASSERT_EQ(body.back(), wanted);
        // Each accepted frame moves the expected sequence on, so the next body must use the
        // following number.
        ++seq;
        r = Read(printer.Feed(Slip(body)));
        ASSERT_TRUE(r) << int(wanted);
        EXPECT_TRUE(r->ok);
    }
    // One header from the escaped-data frame, plus one for each of the two check values.
    EXPECT_EQ(printer.HeaderTexts().size(), 3u);
}

TEST(GigaFraming, BytesSplitAnywhereAndBackToBackFrames) {
    GigaSimulator printer;
    Bytes both = Request(1, 82);
    const Bytes second = Request(2, 82);
    both.insert(both.end(), second.begin(), second.end());
    Bytes out;
    // Fed one byte per call: the printer assembles frames across calls and splits two frames that
    // arrive back to back.
    for (const std::uint8_t b : both) {
        const Bytes part = printer.Feed({b});
        out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_EQ(printer.DrawerOpenings(), 2);
    EXPECT_EQ(printer.Commands(), (std::vector<int>{82, 82}));
    // The reply to 82 carries no data, so each reply is as long as an eight-byte request.
    EXPECT_EQ(out.size(), 2 * Request(1, 82).size());
}

// Frames the printer cannot read get no answer and carry the reason.
TEST(GigaFraming, UnreadableFramesAreNotAnswered) {
    // Each lambda breaks a frame in one way. badMarker and notDigits recompute the check so that
    // only the altered field is wrong. badEscape puts DB 41 right after the first marker.
    const auto badCheck = [] {
        Bytes b = Body(2, 82, "");
        b.back() ^= 0x01;
        return Slip(b);
    };
    const auto badMarker = [] {
        Bytes b = Body(2, 82, "");
        b[2] = 0x56;
        b.back() = Check(Bytes(b.begin(), b.end() - 1));
        return Slip(b);
    };
    const auto badEscape = [] {
        Bytes b = Request(2, 82);
        b.insert(b.begin() + 3, {0xDB, 0x41});
        return b;
    };
    const auto notDigits = [] {
        Bytes b = Body(2, 82, "");
        b[3] = 'x';
        b.back() = Check(Bytes(b.begin(), b.end() - 1));
        return Slip(b);
    };
    const struct {
        const char* name;
        Bytes frame;
        const char* note;
    } cases[] = {
        {"bad check", badCheck(), "check"},
        {"bad marker", badMarker(), "markers"},
        {"bad escape", badEscape(), "0xDB followed by 0x41"},
        {"command not digits", notDigits(), "decimal digits"},
        {"short", Slip(Bytes{2, 0xAA, 0x55, '8', '2'}), "shorter"},
        {"sequence 0", Request(0, 82), "outside 1-99"},
        {"sequence 100", Request(100, 82), "outside 1-99"},
        {"out of sequence", Request(3, 82), "sequence 3 after 1"},
    };
    // A fresh printer first accepts sequence 1, so the bad frame has a predecessor. It must then
    // be logged as the second frame, unanswered and with a note, while only the first command 82
    // counts.
    for (const auto& c : cases) {
        GigaSimulator printer;
        ASSERT_TRUE(Read(printer.Feed(Request(1, 82)))) << c.name;
        EXPECT_TRUE(printer.Feed(c.frame).empty()) << c.name;
        const auto frames = printer.Frames();
        ASSERT_EQ(frames.size(), 2u) << c.name;
        EXPECT_FALSE(frames[1].answered) << c.name;
        EXPECT_NE(frames[1].note.find(c.note), std::string::npos) << c.name << ": " << frames[1].note;
        EXPECT_EQ(printer.DrawerOpenings(), 1) << c.name;
    }
}

TEST(GigaFraming, SequenceRunsOneToNinetyNineAndRestartsOnlyAfterAReopen) {
    GigaSimulator printer;
    // The first frame may carry any number; 99 is followed by 1.
    for (const int seq : {98, 99, 1, 2}) EXPECT_TRUE(Read(printer.Feed(Request(seq, 82)))) << seq;
    // 40 does not follow 2, so it gets no answer and no drawer opening.
    EXPECT_TRUE(printer.Feed(Request(40, 82)).empty());
    // A complete frame out of sequence still sets the number the next one follows.
    EXPECT_TRUE(Read(printer.Feed(Request(41, 82))));
    // A reopened port forgets a partial frame.
    const Bytes half = Request(42, 82);
    // Only the first four bytes of a frame: nothing is answered yet.
    EXPECT_TRUE(printer.Feed(Bytes(half.begin(), half.begin() + 4)).empty());
    printer.ResetLine();
    // After ResetLine, 17 is read as a first frame, so any number is allowed.
    EXPECT_TRUE(Read(printer.Feed(Request(17, 82))));
    // Six openings: 98, 99, 1, 2, 41 and 17. The refused 40 does not count.
    EXPECT_EQ(printer.DrawerOpenings(), 6);
}

// Readable requests that the printer refuses: "E" "1", nothing carried out.
TEST(GigaCommands, RefusedRequests) {
    // A valid sale line: it is used to open a receipt and as data for commands that need one.
    const std::string bread = Sale(1000, "szt ", 350, 1, 0, "Chleb");
    const struct {
        const char* name;
        bool farex;
        bool inReceipt;
        int command;
        std::string data;
    } cases[] = {
        {"unknown command", false, false, 55, ""},
        {"sale line one byte short", false, false, 30, bread.substr(0, 36)},
        {"sale name too long", false, false, 30, Sale(1000, "szt ", 350, 1, 0, std::string(33, 'n'))},
        {"sale name trailing blank", false, false, 30, Sale(1000, "szt ", 350, 1, 0, "Chleb ")},
        {"quantity 0", false, false, 30, Sale(0, "szt ", 350, 1, 0, "Chleb")},
        {"slot 0", false, false, 30, Sale(1000, "szt ", 350, 0, 0, "Chleb")},
        {"slot not in use", false, false, 30, Sale(1000, "szt ", 350, 6, 0, "Chleb")},
        {"price not digits", false, false, 30, Num(1000, 9) + "szt " + "00000003,5" + "01" + "00000000000Chleb"},
        {"deposit flag without amount", false, false, 30, Num(1000, 9) + "szt " + Num(350, 10) + "01" + "10000000000C"},
        {"voided line without receipt", false, false, 31, bread},
        {"discount on the Giga", false, true, 32, "20000000010"},
        {"discount of another shape", true, true, 32, "2000000010"},
        {"discount without a receipt", true, false, 32, "01000"},
        {"payment name with a blank", false, true, 33, "1Bon towarowy        0000000350"},
        {"payment without receipt", false, false, 33, PayData('0', "Gotowka", 350)},
        {"payment mode 3", false, true, 33, PayData('3', "Gotowka", 350)},
        {"report inside a receipt", false, true, 20, ""},
        {"cash out inside a receipt", false, true, 36, Num(100, 10)},
        {"cash of 11 digits", false, false, 35, Num(100, 11)},
        {"report by numbers backwards", false, false, 21, "000500010"},
        {"report by bad dates", false, false, 22, "3213260101261"},
        {"packaging outside a payment", false, false, 96, Packaging(1000, 50, "opak.zwr.=0.50")},
        {"ending packaging never begun", false, false, 97, ""},
        {"footer without receipt", false, false, 86, std::string(17, 'f')},
        {"query with data", false, false, 47, "1"},
        {"program of another width", false, false, 99, "10123"},
    };
    for (const auto& c : cases) {
        // The constructor flag is the one the cases call farex. The discount cases show that the
        // same data is read differently under each setting.
        GigaSimulator printer(c.farex);
        Host host{printer};
        if (c.inReceipt) {
            ASSERT_TRUE(host.Ok(30, bread)) << c.name;
        }
        const auto r = host.Send(c.command, c.data);
        ASSERT_TRUE(r) << c.name;
        EXPECT_FALSE(r->ok) << c.name;
        EXPECT_FALSE(printer.Frames().back().accepted) << c.name;
        EXPECT_FALSE(printer.Frames().back().note.empty()) << c.name;
        // A refused request changes nothing: the receipt keeps only the opening line, if there was
        // one, and no report or cash move appears.
        EXPECT_EQ(printer.LastReceipt().lines.size(), c.inReceipt ? 1u : 0u) << c.name;
        EXPECT_TRUE(printer.Reports().empty() && printer.CashMoves().empty()) << c.name;
    }
}

TEST(GigaReceipt, LinesDepositsDiscountsPaymentAndPackaging) {
    GigaSimulator printer(true);
    Host host{printer};
    // 1.235 × 1.00 = 1.235 → 1.24; two bottles with a 0.50 deposit each; 10 % off the second line.
    ASSERT_TRUE(host.Ok(30, Sale(1235, "kg  ", 100, 1, 0, "Ser")));
    ASSERT_TRUE(host.Ok(30, Sale(2000, "szt ", 399, 2, 50, "Piwo")));
    EXPECT_EQ(printer.RunningTotal(), 124 + 798 + 100);
    // 10 % of 798 is 79.8, taken off as 80.
    ASSERT_TRUE(host.Ok(32, "01000"));
    EXPECT_EQ(printer.RunningTotal(), 124 + 798 + 100 - 80);
    // Recorded as a markup of 6 grosze, raising the total by 6.
    ASSERT_TRUE(host.Ok(38, "20000000006"));
    // Voids the first line, taking its 124 off the total: 798 + 100 - 80 + 6 = 824.
    ASSERT_TRUE(host.Ok(31, Sale(1235, "kg  ", 100, 1, 0, "Ser")));
    const long long total = 798 + 100 - 80 + 6;
    EXPECT_EQ(printer.RunningTotal(), total);
    ASSERT_TRUE(host.Ok(39));
    ASSERT_TRUE(host.Ok(86, "Kod 1234567890   "));
    EXPECT_TRUE(printer.ReceiptOpen());
    // A payment below the running total is carried out and flagged.
    ASSERT_TRUE(host.Ok(33, PayData('0', "Got\xF3wka", total - 1)));
    EXPECT_FALSE(printer.ReceiptOpen());
    ASSERT_TRUE(host.Ok(96, Packaging(1000, 50, "opak.zwr.=0.50")));
    ASSERT_TRUE(host.Ok(96, Packaging(2000, 30, "opak.zwr.=0.30")));
    // 85 is refused while the 96 packaging run is open. It is accepted after 97 ends that run.
    EXPECT_FALSE(host.Ok(85));
    ASSERT_TRUE(host.Ok(97));
    ASSERT_TRUE(host.Ok(84, Packaging(1000, 120, "opak.zwr.=1.20")));
    ASSERT_TRUE(host.Ok(85));
    ASSERT_TRUE(host.Ok(47));  // queries leave the window open
    ASSERT_TRUE(host.Ok(84, Packaging(1000, 120, "opak.zwr.=1.20")));
    ASSERT_TRUE(host.Ok(85));
    ASSERT_TRUE(host.Ok(82));  // anything else closes it
    EXPECT_FALSE(host.Ok(96, Packaging(1000, 50, "opak.zwr.=0.50")));

    const sim::GigaReceipt receipt = printer.LastReceipt();
    EXPECT_EQ(receipt.end, sim::GigaReceipt::End::Paid);
    ASSERT_EQ(receipt.lines.size(), 3u);
    EXPECT_EQ(receipt.lines[0].value, 124);
    EXPECT_EQ(receipt.lines[1].deposit, 50);
    EXPECT_EQ(receipt.lines[1].unit, "szt ");
    EXPECT_TRUE(receipt.lines[2].voided);
    ASSERT_EQ(receipt.discounts.size(), 2u);
    EXPECT_EQ(receipt.discounts[0].amount, 80);
    EXPECT_TRUE(receipt.discounts[1].markup);
    EXPECT_EQ(receipt.subtotals, 1);
    EXPECT_EQ(receipt.footer, "Kod 1234567890   ");
    ASSERT_TRUE(receipt.payment);
    EXPECT_TRUE(receipt.payment->belowTotal);
    EXPECT_EQ(receipt.payment->mode, '0');
    EXPECT_EQ(receipt.payment->total, total);
    // Four packaging entries: the two from 96 and the two from 84.
    EXPECT_EQ(receipt.packaging.size(), 4u);
    EXPECT_EQ(receipt.packagingEnds, (std::vector<int>{97, 85, 85}));
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    EXPECT_NE(printer.Frames()[7].note.find("below the running total"), std::string::npos);
}

TEST(GigaReceipt, TotalsBeyondThirtyTwoBitsAndCancel) {
    GigaSimulator printer;
    Host host{printer};
    // 1,000.00 zł × 30: the product of thousandths and grosze passes 32 bits; so do 30 such lines.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(host.Ok(30, Sale(30000, "szt ", 100000, 1, 0, "Towar")));
    EXPECT_EQ(printer.RunningTotal(), 90000000LL);
    ASSERT_TRUE(host.Ok(33, PayData('0', "Got\xF3wka", 90000000LL)));
    EXPECT_FALSE(printer.LastReceipt().payment->belowTotal);
    // The widest fields multiply beyond 64 bits.
    ASSERT_TRUE(host.Ok(30, Sale(999999999, "szt ", 9999999999LL, 1, 0, "Towar")));
    EXPECT_EQ(printer.RunningTotal(), 9999999989000000LL);
    ASSERT_TRUE(host.Ok(37));
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_EQ(printer.LastReceipt().end, sim::GigaReceipt::End::Cancelled);
    // With no receipt open, 37 is still answered "O" "0", but the cancel count stays at 1.
    ASSERT_TRUE(host.Ok(37));  // nothing open: taken, nothing done
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
}

TEST(GigaCommands, ServiceCommandsAreRecorded) {
    GigaSimulator printer;
    Host host{printer};
    // Commands 86, 87, 88 and 90 with empty data count as reports here. By contrast, 86 with 17
    // characters outside a receipt is refused as a footer.
    for (const auto& [command, data] : std::vector<std::pair<int, std::string>>{{20, ""},
                                                                                {21, "000100050"},
                                                                                {22, "0101263101261"},
                                                                                {22, "0101263101260"},
                                                                                {86, ""},
                                                                                {87, ""},
                                                                                {88, ""},
                                                                                {90, ""}})
        EXPECT_TRUE(host.Ok(command, data)) << command;
    EXPECT_EQ(printer.Reports().size(), 8u);
    EXPECT_TRUE(host.Ok(35, Num(12345, 10)));
    EXPECT_TRUE(host.Ok(36, Num(100, 10)));
    EXPECT_EQ(printer.CashMoves().size(), 2u);
    EXPECT_TRUE(host.Ok(98, "1012" + std::string(14, 't')));
    EXPECT_TRUE(host.Ok(99, "2003"));
    EXPECT_EQ(printer.Programs().size(), 2u);
    EXPECT_TRUE(host.Ok(39));
    EXPECT_TRUE(host.Ok(37));
    // Command 39 outside a receipt is still counted as a subtotal, and 37 right after it is
    // accepted.
    EXPECT_EQ(printer.Subtotals(), 1);
}

TEST(GigaQueries, StateStatusAndRates) {
    GigaSimulator printer;
    Host host{printer};
    printer.SetPrinterState(2);
    auto r = host.Send(47);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, "2");
    // The whole frame of the state reply: delimiters and a seven-byte body.
    EXPECT_EQ(printer.Frames().back().reply.size(), 9u);

    r = host.Send(91);
    ASSERT_TRUE(r);
    // The rates come as nine four-digit fields. After SetVatRates, 22.0 reads "2200" and 5.5 reads
    // "0550", and the exempt and unused slots get the fixed fields shown. Six of the default
    // fields are unused slots, which is why slot 6 was refused as not in use.
    EXPECT_EQ(r->data, "230008000500000010009999999999999999");
    printer.SetVatRates({22.0, 7.0, 3.0, 0.0, GigaSimulator::kRateExempt, 5.5, GigaSimulator::kRateUnused,
                         GigaSimulator::kRateUnused, 8.0});
    r = host.Send(91);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, "220007000300000010000550999999990800");
    // 36 data bytes plus eight frame bytes.
    EXPECT_EQ(printer.Frames().back().reply.size(), 44u);

    ASSERT_TRUE(host.Ok(30, Sale(2000, "szt ", 1234, 1, 0, "Towar")));
    ASSERT_TRUE(host.Ok(33, PayData('0', "Gotowka", 2468)));
    printer.SetClock({2026, 3, 9, 14, 5, 7});
    printer.SetStatusNumber(12);
    r = host.Send(41);
    ASSERT_TRUE(r);
    // The date appears day first (09032026), then the time 140507, the sale 2000 × 1234 / 1000 =
    // 2468 grosze shown as 24.68, and the status number 12.
    EXPECT_EQ(r->data,
              "09032026140507000001000000024.68000000000"
              "1200");
    // 45 data bytes plus eight frame bytes.
    EXPECT_EQ(printer.Frames().back().reply.size(), 53u);
}

TEST(GigaKeepAlive, BytesOutsideFramesAreTimedAndOnesInsideAnExchangeFlagged) {
    GigaSimulator printer(true);
    std::uint64_t now = 5000;
    // Pings are stamped from this injected clock rather than real time.
    printer.SetTimeSource([&now] { return now; });
    Host host{printer};
    EXPECT_TRUE(printer.Feed({'A'}).empty());
    now += 120000;
    EXPECT_TRUE(printer.Feed({'A'}).empty());
    EXPECT_TRUE(host.Ok(82));

    // A keep-alive byte landing inside a frame spoils it; the frame is not answered.
    Bytes spoiled = Request(host.seq + 1, 82);
    // An 'A' placed after the first marker byte turns the frame into one that is not answered.
    spoiled.insert(spoiled.begin() + 4, 'A');
    now += 1000;
    EXPECT_TRUE(printer.Feed(spoiled).empty());
    EXPECT_EQ(printer.Frames().back().note, "keep-alive byte inside the frame");

    // One while an answer is still due.
    printer.BreakReply(Fault::Late, 82);
    // The spoiled frame used host.seq + 1 without storing it, so this request carries the same
    // number.
    EXPECT_TRUE(printer.Feed(Request(++host.seq, 82)).empty());
    now += 1000;
    EXPECT_TRUE(printer.Feed({'A'}).empty());
    const Bytes both = printer.Feed(Request(++host.seq, 47));
    // The held-back reply to 82 (8 bytes) comes out together with the state reply to 47 (9 bytes).
    EXPECT_EQ(both.size(), Request(1, 82).size() + Request(1, 82).size() + 1);

    const auto pings = printer.Pings();
    ASSERT_EQ(pings.size(), 4u);
    EXPECT_EQ(pings[0].ms, 5000u);
    EXPECT_EQ(pings[1].ms, 125000u);
    EXPECT_FALSE(pings[0].insideExchange || pings[1].insideExchange);
    EXPECT_TRUE(pings[2].insideExchange);
    EXPECT_EQ(pings[2].ms, 126000u);
    EXPECT_TRUE(pings[3].insideExchange);
    // PingsSince returns the pings from the cursor's index on and moves the cursor to the current
    // count.
    std::uint64_t cursor = 3;
    EXPECT_EQ(printer.PingsSince(cursor).size(), 1u);
    EXPECT_EQ(cursor, 4u);
    EXPECT_TRUE(printer.PingsSince(cursor).empty());
    // Only 'A' counts as a keep-alive. Other bytes outside a frame are stray bytes and are not
    // pings.
    EXPECT_EQ(printer.StrayBytes(), 0u);
    printer.Feed({'x', 'y'});
    EXPECT_EQ(printer.StrayBytes(), 2u);
}

// Spoiled replies: the command is still carried out.
TEST(GigaFaults, BrokenRepliesAndRefusals) {
    const Bytes plain = Request(1, 82);
    const struct {
        Fault fault;
        bool readable;  // by this test's strict reader
        const char* name;
    } cases[] = {
        {Fault::EscapedBytes, true, "escaped"},  {Fault::BadMarkers, false, "markers"},
        {Fault::Refused, true, "refused"},       {Fault::NoStart, false, "no start"},
        {Fault::BadEscape, false, "bad escape"}, {Fault::Short, false, "short"},
        {Fault::Missing, false, "missing"},
    };
    // Each fault spoils one answer to 82 on a fresh printer. The drawer is still opened, and the
    // next request is answered normally.
    for (const auto& c : cases) {
        GigaSimulator printer;
        printer.BreakReply(c.fault, 82);
        const Bytes out = printer.Feed(Request(5, 82));
        const auto r = Read(out);
        EXPECT_EQ(r.has_value(), c.readable) << c.name;
        EXPECT_EQ(printer.DrawerOpenings(), 1) << c.name;
        switch (c.fault) {
            case Fault::EscapedBytes:
                ASSERT_GE(out.size(), 3u);
                // The reply's sequence byte is 0xDB, sent escaped as DB DD and decoded back by
                // Read.
                EXPECT_EQ(out[1], 0xDB);
                EXPECT_EQ(out[2], 0xDD);
                EXPECT_EQ(r->seq, 0xDB);
                EXPECT_TRUE(r->ok);
                break;
            case Fault::Refused: EXPECT_FALSE(r->ok); break;
            case Fault::NoStart: EXPECT_NE(out.front(), 0xC0); break;
            case Fault::Short: EXPECT_EQ(out.size(), 6u); break;
            case Fault::Missing: EXPECT_TRUE(out.empty()); break;
            default: EXPECT_FALSE(out.empty()); break;
        }
        // The next answer is healthy again.
        EXPECT_TRUE(Read(printer.Feed(Request(6, 82)))) << c.name;
    }

    GigaSimulator printer;
    // The next two sale lines are refused and the third is taken, so only one line lands on the
    // receipt.
    printer.FailCommand(30, 2);
    Host host{printer};
    const std::string line = Sale(1000, "szt ", 100, 1, 0, "Towar");
    EXPECT_FALSE(host.Ok(30, line));
    EXPECT_FALSE(host.Ok(30, line));
    EXPECT_TRUE(host.Ok(30, line));
    EXPECT_EQ(printer.LastReceipt().lines.size(), 1u);
    // Replaces the data of later replies to 47 until the faults are cleared.
    printer.SetReplyData(47, "9");
    auto r = host.Send(47);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, "9");
    printer.SetSilent(true);
    // A silent printer still carries out command 82 (one drawer opening) but sends nothing back.
    EXPECT_TRUE(printer.Feed(Request(++host.seq, 82)).empty());
    EXPECT_EQ(printer.DrawerOpenings(), 1);
    printer.ClearFaults();
    EXPECT_TRUE(host.Ok(47));
    // With the override gone, 47 reports the default state "0".
    EXPECT_EQ(host.Send(47)->data, "0");
}

// Reads until a second 0xC0 came (or 10 s pass without it, a failure).
Bytes ReadFrame(int fd) {
    Bytes in;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A frame is complete at its second delimiter. The ten-second deadline keeps a missing answer
    // from blocking the test.
    while (std::count(in.begin(), in.end(), 0xC0) < 2) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // On a timeout or error the loop goes back to check the deadline.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) in.insert(in.end(), buffer, buffer + n);
    }
    return in;
}

TEST(GigaPty, AReceiptOverThePseudoTerminalWithALateAnswer) {
    GigaSimulator printer(true);
    std::vector<std::chrono::milliseconds> delays;
    std::mutex mutex;
    std::string error;
    // The hook records each reply delay it is asked for and returns true. The payment answer,
    // delayed by 11 s, is still expected within ReadFrame's 10 s limit.
    ASSERT_TRUE(printer.Start(error, [&](std::chrono::milliseconds d, int) {
        // The hooks may run on the serving side, so delays and report are only touched under the
        // mutex.
        std::lock_guard lock(mutex);
        delays.push_back(d);
        return true;
    })) << error;
    std::vector<std::string> report;
    printer.SetReport([&](const std::string& line) {
        std::lock_guard lock(mutex);
        report.push_back(line);
    });
    const int fd = OpenRawLine(printer.PtyPath());
    ASSERT_GE(fd, 0);
    const std::pair<int, std::string> steps[] = {{47, ""},
                                                 {91, ""},
                                                 {30, Sale(1000, "szt ", 350, 1, 0, "Chleb")},
                                                 {30, Sale(2000, "szt ", 100, 2, 0, "Bu\xB3ka")},
                                                 {39, ""},
                                                 {33, PayData('0', "Got\xF3wka", 550)}};
    // The first frame may carry any number, so the run starts at 43.
    int seq = 42;
    for (const auto& [command, data] : steps) {
        if (command == 33) printer.Line().SetReplyDelay(std::chrono::milliseconds(11000));
        Bytes request = Request(++seq, command, data);
        // The keep-alive byte before the first frame is timed as one ping and reported as a line
        // starting keep-alive "A".
        if (command == 47) request.insert(request.begin(), 'A');  // a keep-alive byte first
        ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        const auto r = Read(ReadFrame(fd));
        ASSERT_TRUE(r) << command;
        EXPECT_TRUE(r->ok) << command;
        EXPECT_EQ(r->seq, seq);
    }
    close(fd);
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    // 350 + 2000 × 100 / 1000 = 550, exactly the amount paid.
    EXPECT_FALSE(printer.LastReceipt().payment->belowTotal);
    // Stops serving before the recorded delays and report lines are checked.
    printer.Stop();
    EXPECT_FALSE(printer.Serving());
    std::lock_guard lock(mutex);
    EXPECT_EQ(delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(11000)});
    EXPECT_EQ(printer.Pings().size(), 1u);
    EXPECT_TRUE(std::any_of(report.begin(), report.end(),
                            [](const std::string& line) { return line.starts_with("keep-alive \"A\""); }));
}

}  // namespace
