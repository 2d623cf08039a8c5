// The simulated Spark printer driven with raw frames: its framing and check bytes, its strictness
// about fields and the dialogue, the receipt and the rest it keeps, the 'S' reply, every fault it can
// be told to show, and serving on a pseudo-terminal. Frames are built and answers read here on their
// own, so that the tests do not lean on the simulator's code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "sim/spark/spark_simulator.h"

namespace {

using sim::Bytes;
using sim::SparkFault;
using sim::SparkFrame;
using sim::SparkReceipt;
using sim::SparkReplyFault;
using sim::SparkSimulator;

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEnq = '\x05';
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';
constexpr char kEtb = '\x17';

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

char Xor(const std::string& s) {
    unsigned char x = 0;
    for (const unsigned char c : s) x ^= c;
    return static_cast<char>(x);
}

// A command frame as the host builds it: ETB only for a 'C' frame whose data starts with '0'.
std::string Frame(char command, const std::string& data) {
    const char end = command == 'C' && !data.empty() && data[0] == '0' ? kEtb : kEtx;
    const std::string body = std::string(1, command) + data + end;
    return kStx + body + Xor(body);
}

// A reply frame as the printer must send it.
std::string Reply(const std::string& data) { return kStx + data + kEtx + Xor(data + kEtx); }

std::string Pad(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

std::string Digits(long long value, int width) {
    std::string text = std::to_string(value);
    return std::string(static_cast<std::size_t>(width) - text.size(), '0') + text;
}

// A sale line: price in hundredths, quantity in thousandths, slot 1-7.
std::string SaleData(long long price, long long quantity, const std::string& name) {
    return Digits(price, 8) + Digits(quantity, 8) + "01" + Pad(name, 28);
}
char SlotByte(int slot) { return slot == 7 ? ' ' : static_cast<char>(0x20 + slot); }
std::string Sale(int slot, long long price, long long quantity, const std::string& name = "Chleb") {
    return Frame(SlotByte(slot), SaleData(price, quantity, name));
}
std::string Pay(char form, long long amount) { return Frame('2', std::string(1, form) + Digits(amount, 9)); }
std::string NameData(bool last, int slot, const std::string& name) {
    return std::string(last ? "1" : "0") + SlotByte(slot) + Pad(name, 28);
}

struct Host {
    SparkSimulator& printer;
    std::string Send(const std::string& bytes) { return S(printer.Feed(B(bytes))); }
};

TEST(SparkFrames, TheSaleLineOfTheProtocolAndItsAck) {
    // Slot 2, 2.50 for 1.5: the price and the quantity as eight digits, "01", the name.
    const std::string frame = Sale(2, 250, 1500);
    const std::string data =
        "00000250000015000"
        "1Chleb" +
        std::string(23, ' ');
    EXPECT_EQ(frame, std::string(1, kStx) + "\x22" + data + kEtx + Xor("\x22" + data + kEtx));
    SparkSimulator printer;
    Host host{printer};
    EXPECT_EQ(host.Send(frame), std::string(1, kAck));
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, SparkFrame::Kind::Command);
    EXPECT_EQ(frames[0].command, 0x22);
    EXPECT_EQ(frames[0].data, data);
    EXPECT_EQ(frames[0].terminator, kEtx);
    EXPECT_TRUE(frames[0].checkOk);
    EXPECT_TRUE(frames[0].accepted);
    EXPECT_EQ(S(frames[0].raw), frame);
    EXPECT_EQ(S(frames[0].answer), std::string(1, kAck));
    const SparkReceipt receipt = printer.LastReceipt();
    ASSERT_EQ(receipt.lines.size(), 1u);
    EXPECT_EQ(receipt.lines[0].slot, 2);
    EXPECT_EQ(receipt.lines[0].price, 250);
    EXPECT_EQ(receipt.lines[0].quantity, 1500);
    EXPECT_EQ(receipt.lines[0].value, 375);
    EXPECT_EQ(receipt.lines[0].name, Pad("Chleb", 28));
    EXPECT_TRUE(printer.ReceiptOpen());
}

TEST(SparkFrames, SplitAnywhereOrSeveralInOneFeedTheyAreTheSameFrames) {
    const std::string stream = Sale(1, 100, 1000) + std::string(1, kEnq) + Sale(7, 200, 2000);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        SparkSimulator printer;
        Host host{printer};
        std::string answers = host.Send(stream.substr(0, cut));
        answers += host.Send(stream.substr(cut));
        EXPECT_EQ(answers, std::string(1, kAck) + Reply("\x41@") + kAck);
        EXPECT_EQ(printer.Commands(), "! ");
        EXPECT_EQ(printer.LastReceipt().total, 500);
    }
}

TEST(SparkFrames, ALineFaultIsAnsweredNakAndNotCarriedOut) {
    std::string badCheck = Sale(1, 100, 1000);
    badCheck.back() = static_cast<char>(badCheck.back() ^ 0x01);
    const std::string name0 = NameData(false, 1, "Mleko");
    const std::string etxForMore = kStx + ("C" + name0 + kEtx) + Xor("C" + name0 + kEtx);
    const std::string name1 = NameData(true, 1, "Mleko");
    const std::string etbForLast = kStx + ("C" + name1 + kEtb) + Xor("C" + name1 + kEtb);
    const std::string etbElsewhere = kStx + std::string("0") + kEtb + Xor(std::string("0") + kEtb);
    const std::string empty = std::string(1, kStx) + kEtx + kEtx;
    const std::string longData(129, 'x');
    const std::string overlong = kStx + ("a" + longData + kEtx) + Xor("a" + longData + kEtx);
    const struct {
        const char* name;
        std::string frame;
    } cases[] = {
        {"wrong check", badCheck},
        {"ETX where more names follow", etxForMore},
        {"ETB on the last name", etbForLast},
        {"ETB on another command", etbElsewhere},
        {"no command byte", empty},
        {"more than 128 data bytes", overlong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparkSimulator printer;
        Host host{printer};
        EXPECT_EQ(host.Send(c.frame), std::string(1, kNak));
        const auto frames = printer.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_FALSE(frames[0].accepted);
        EXPECT_FALSE(frames[0].note.empty());
        EXPECT_FALSE(printer.ReceiptOpen());
        EXPECT_TRUE(printer.NameBatches().empty());
        EXPECT_EQ(printer.DrawerOpenings(), 0);
        // The status then shows the command as not carried out.
        EXPECT_EQ(host.Send(std::string(1, kEnq)), Reply("\x44@"));
    }
}

TEST(SparkFrames, StxInsideAFrameCutsItAndStrayBytesAreRecorded) {
    SparkSimulator printer;
    Host host{printer};
    const std::string sale = Sale(1, 100, 1000);
    EXPECT_EQ(host.Send("xy" + sale.substr(0, 10) + sale), std::string(1, kAck));
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, SparkFrame::Kind::Stray);
    EXPECT_EQ(S(frames[0].raw), "xy");
    EXPECT_EQ(frames[1].kind, SparkFrame::Kind::Broken);
    EXPECT_EQ(S(frames[1].raw), sale.substr(0, 10));
    EXPECT_TRUE(frames[2].accepted);
    // A partial frame is forgotten when the port is opened again.
    host.Send(sale.substr(0, 5));
    printer.ResetLine();
    EXPECT_EQ(host.Send(sale), std::string(1, kAck));
    EXPECT_EQ(printer.LastReceipt().lines.size(), 2u);
    EXPECT_EQ(printer.Frames()[3].kind, SparkFrame::Kind::Broken);
}

TEST(SparkStatus, TheStatusBytesFollowTheState) {
    const std::string enq(1, kEnq);
    const struct {
        const char* name;
        std::vector<std::string> before;
        bool ready;
        std::string status;
    } cases[] = {
        {"idle", {}, true, "@@"},
        {"not ready", {}, false, "@A"},
        {"receipt open", {Sale(1, 100, 1000)}, true, "A@"},
        {"lines ended", {Sale(1, 100, 1000), Frame('4', "")}, true, "C@"},
        {"after a close", {Sale(1, 100, 1000), Frame('4', ""), Pay('8', 100)}, true, "@@"},
        {"refused", {Frame('4', "")}, true, "D@"},
        {"refused then carried out", {Frame('4', ""), Frame('0', "")}, true, "@@"},
        {"names batch open", {Frame('C', NameData(false, 1, "Mleko"))}, true, "H@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparkSimulator printer;
        Host host{printer};
        for (const std::string& f : c.before) host.Send(f);
        printer.SetReady(c.ready);
        EXPECT_EQ(host.Send(enq), Reply(c.status));
        EXPECT_EQ(printer.Frames().back().kind, SparkFrame::Kind::Enq);
    }
}

TEST(SparkRefusals, WhatThePrinterRefusesAnswersEnqThenItsStatus) {
    const std::string sale = Sale(1, 100, 1000);
    const std::string open[] = {sale};
    const std::string ended[] = {sale, Frame('4', "")};
    const struct {
        const char* name;
        std::vector<std::string> before;
        std::string frame;
    } cases[] = {
        {"unknown command", {}, Frame('K', "")},
        {"slot 5 not in use", {}, Sale(5, 100, 1000)},
        {"slot 6 not in use", {}, Sale(6, 100, 1000)},
        {"a price of nine digits", {}, Frame('!', "0" + SaleData(100, 1000, "Chleb"))},
        {"a name of 27 bytes", {}, Frame('!', SaleData(100, 1000, "Chleb").substr(0, 45))},
        {"a letter in the price", {}, Frame('!', "0000010x" + SaleData(100, 1000, "Chleb").substr(8))},
        {"quantity 0", {}, Sale(1, 100, 0)},
        {"no \"01\"", {}, Frame('!', Digits(100, 8) + Digits(1000, 8) + "02" + Pad("Chleb", 28))},
        {"a blank name", {}, Sale(1, 100, 1000, "")},
        {"a control byte in the name", {}, Sale(1, 100, 1000, "Chl\teb")},
        {"a line after '4'", {ended[0], ended[1]}, sale},
        {"'4' without a receipt", {}, Frame('4', "")},
        {"'4' twice", {ended[0], ended[1]}, Frame('4', "")},
        {"'4' with data", {open[0]}, Frame('4', "1")},
        {"'2' before '4'", {open[0]}, Pay('8', 100)},
        {"'2' without a receipt", {}, Pay('8', 100)},
        {"'2' with form '5'", {ended[0], ended[1]}, Pay('5', 100)},
        {"'2' with 10 digits", {ended[0], ended[1]}, Frame('2', "8" + Digits(100, 10))},
        {"'7' with data", {}, Frame('7', "1")},
        {"'0' with data", {}, Frame('0', "1")},
        {"'C' with a name of 29", {}, Frame('C', "1!" + std::string(29, 'x'))},
        {"'C' with slot 5", {}, Frame('C', NameData(true, 5, "Mleko"))},
        {"'C' with a blank name", {}, Frame('C', NameData(true, 1, ""))},
        {"'C' inside a receipt", {open[0]}, Frame('C', NameData(true, 1, "Mleko"))},
        {"'9' with form '6'", {}, Frame('9', "16" + Digits(100, 9))},
        {"'9' with direction '2'", {}, Frame('9', "28" + Digits(100, 9))},
        {"'9' of 0", {}, Frame('9', "18" + Digits(0, 9))},
        {"'9' inside a receipt", {open[0]}, Frame('9', "18" + Digits(100, 9))},
        {"'t' without '9'", {}, Frame('t', "18" + Digits(100, 9))},
        {"'t' with other data", {Frame('9', "18" + Digits(100, 9))}, Frame('t', "18" + Digits(101, 9))},
        {"'t' not right after '9'",
         {Frame('9', "18" + Digits(100, 9)), Frame('0', "")},
         Frame('t', "18" + Digits(100, 9))},
        {"'I' without its bytes", {}, Frame('I', "")},
        {"'I' inside a receipt", {open[0]}, Frame('I', "\xE0Z")},
        {"'D' inside a receipt", {open[0]}, Frame('D', "")},
        {"'x' with data", {}, Frame('x', "1")},
        {"'S' with \"2\"", {}, Frame('S', "2")},
        {"'p' above 100 %", {}, Frame('p', "+10001")},
        {"'c' with 'X'", {}, Frame('c', "X" + Pad("a", 20))},
        {"'5' with 4 digits", {}, Frame('5', "1234")},
        {"'P' with 'Q'", {}, Frame('P', "Q")},
        {"'o' with 6 digits", {}, Frame('o', "123456")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparkSimulator printer;
        Host host{printer};
        for (const std::string& f : c.before) host.Send(f);
        const SparkReceipt before = printer.LastReceipt();
        const std::size_t cash = printer.CashMoves().size();
        const std::size_t others = printer.OtherCommands().size();
        const int drawer = printer.DrawerOpenings();
        EXPECT_EQ(host.Send(c.frame), std::string(1, kEnq));
        const SparkFrame refused = printer.Frames().back();
        EXPECT_FALSE(refused.accepted);
        EXPECT_FALSE(refused.note.empty());
        // The host acknowledges; the status frame follows with the refused bit.
        const std::string status = host.Send(std::string(1, kAck));
        ASSERT_EQ(status.size(), 5u);
        EXPECT_EQ(status[0], kStx);
        EXPECT_TRUE(status[1] & 0x04);
        EXPECT_EQ(status[2], '@');
        EXPECT_EQ(status, Reply(status.substr(1, 2)));
        EXPECT_TRUE(printer.Frames().back().accepted);
        EXPECT_EQ(printer.LastReceipt().lines.size(), before.lines.size());
        EXPECT_EQ(printer.LastReceipt().linesEnded, before.linesEnded);
        EXPECT_EQ(printer.CashMoves().size(), cash);
        EXPECT_EQ(printer.OtherCommands().size(), others);
        EXPECT_EQ(printer.DrawerOpenings(), drawer);
    }
}

TEST(SparkRefusals, ANotReadyPrinterRefusesAllButTheInfoQuery) {
    SparkSimulator printer;
    Host host{printer};
    printer.SetReady(false);
    EXPECT_EQ(host.Send(Frame('0', "")), std::string(1, kEnq));
    EXPECT_EQ(host.Send(std::string(1, kAck)), Reply("\x44\x41"));
    EXPECT_EQ(host.Send(Frame('S', "1")).size(), 73u);
    printer.SetReady(true);
    EXPECT_EQ(host.Send(Frame('0', "")), std::string(1, kAck));
    EXPECT_EQ(printer.DrawerOpenings(), 1);
}

TEST(SparkRefusals, AnythingButAckAfterARefusalEndsTheWaitAndIsTakenAsItComes) {
    SparkSimulator printer;
    Host host{printer};
    EXPECT_EQ(host.Send(Frame('K', "")), std::string(1, kEnq));
    // A frame instead of the ACK: no status frame, the frame is carried out, the miss noted.
    EXPECT_EQ(host.Send(Frame('0', "")), std::string(1, kAck));
    EXPECT_NE(printer.Frames().back().note.find("no ACK"), std::string::npos);
    // An ACK now acknowledges nothing and is not answered.
    EXPECT_EQ(host.Send(std::string(1, kAck)), "");
    EXPECT_FALSE(printer.Frames().back().accepted);
    // Opening the port again ends the wait as well.
    EXPECT_EQ(host.Send(Frame('K', "")), std::string(1, kEnq));
    printer.ResetLine();
    EXPECT_EQ(host.Send(std::string(1, kAck)), "");
    EXPECT_NE(printer.Frames().back().note.find("opened again"), std::string::npos);
}

TEST(SparkReceipt, AWholeReceiptClosesOnceThePaymentsCoverItsTotal) {
    SparkSimulator printer;
    Host host{printer};
    const std::string ack(1, kAck);
    EXPECT_EQ(host.Send(std::string(1, kEnq)), Reply("@@"));
    EXPECT_EQ(host.Send(Sale(1, 350, 2000, "Chleb")), ack);                  // 7.00
    EXPECT_EQ(host.Send(Sale(2, 199, 333, sim::Utf8ToSpark("Żółć"))), ack);  // 0.66267 -> 0.66
    EXPECT_EQ(host.Send(Sale(7, 1, 500, "Guma")), ack);                      // 0.005 -> 0.01
    EXPECT_EQ(host.Send(Frame('4', "")), ack);
    EXPECT_EQ(host.Send(Pay('7', 500)), ack);
    EXPECT_TRUE(printer.ReceiptOpen());
    EXPECT_EQ(host.Send(Pay('8', 300)), ack);
    EXPECT_FALSE(printer.ReceiptOpen());
    // The receipt is closed; the next payment finds none.
    EXPECT_EQ(host.Send(Pay('8', 100)), std::string(1, kEnq));
    host.Send(ack);
    const SparkReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, SparkReceipt::End::Closed);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[1].name, "\xB7\xCD\xCA\xC3" + std::string(24, ' '));
    EXPECT_EQ(r.lines[1].value, 66);
    EXPECT_EQ(r.lines[2].slot, 7);
    EXPECT_EQ(r.lines[2].value, 1);
    EXPECT_EQ(r.total, 767);
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[0].form, '7');
    EXPECT_EQ(r.payments[0].amount, 500);
    EXPECT_EQ(r.Paid(), 800);
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    EXPECT_EQ(printer.DailyTotals(), (std::array<std::int64_t, 7>{700, 66, 0, 0, 0, 0, 1}));
    // The daily report clears the day's totals.
    EXPECT_EQ(host.Send(Frame('I', "\xE0Z")), ack);
    EXPECT_EQ(printer.DailyReports(), 1);
    EXPECT_EQ(printer.DailyTotals(), (std::array<std::int64_t, 7>{}));
}

TEST(SparkReceipt, AThousandLinesFitOneReceiptAndAZeroPaymentClosesOnlyAReceiptOfZero) {
    SparkSimulator printer;
    Host host{printer};
    for (std::size_t i = 0; i < SparkSimulator::kMaxReceiptLines; ++i)
        ASSERT_EQ(host.Send(Sale(1, 0, 1000)), std::string(1, kAck)) << i;
    EXPECT_EQ(host.Send(Sale(1, 0, 1000)), std::string(1, kEnq));
    host.Send(std::string(1, kAck));
    host.Send(Frame('4', ""));
    EXPECT_EQ(host.Send(Pay('8', 0)), std::string(1, kAck));
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(printer.LastReceipt().lines.size(), SparkSimulator::kMaxReceiptLines);
    // A receipt with a value is not closed by nothing.
    host.Send(Sale(1, 1, 1000));
    host.Send(Frame('4', ""));
    EXPECT_EQ(host.Send(Pay('6', 0)), std::string(1, kAck));
    EXPECT_TRUE(printer.ReceiptOpen());
    EXPECT_EQ(host.Send(Pay('6', 1)), std::string(1, kAck));
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(printer.ReceiptsClosed(), 2);
}

TEST(SparkReceipt, CancelEndsTheOpenReceiptAndWithoutOneDoesNothing) {
    SparkSimulator printer;
    Host host{printer};
    const std::string ack(1, kAck);
    EXPECT_EQ(host.Send(Frame('7', "")), ack);
    EXPECT_EQ(printer.ReceiptsCancelled(), 0);
    EXPECT_EQ(printer.LastReceipt().end, SparkReceipt::End::None);
    host.Send(Sale(3, 100, 1000));
    EXPECT_EQ(host.Send(Frame('0', "")), ack);  // the drawer inside a receipt
    EXPECT_EQ(host.Send(Frame('7', "")), ack);
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_EQ(printer.LastReceipt().end, SparkReceipt::End::Cancelled);
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(printer.DrawerOpenings(), 1);
    EXPECT_EQ(printer.ReceiptsClosed(), 0);
}

TEST(SparkNames, ABatchEndsWithItsLastNameAndHoldsAtMostAHundred) {
    SparkSimulator printer;
    Host host{printer};
    const std::string ack(1, kAck);
    EXPECT_EQ(host.Send(Frame('C', NameData(false, 1, "Chleb"))), ack);
    EXPECT_EQ(printer.Frames().back().terminator, kEtb);
    EXPECT_EQ(host.Send(Frame('C', NameData(false, 7, "Mleko"))), ack);
    EXPECT_EQ(host.Send(Frame('C', NameData(true, 4, "Masło"))), ack);
    EXPECT_EQ(printer.Frames().back().terminator, kEtx);
    // A hundred names fit one batch, the 101st does not.
    for (int i = 0; i < 99; ++i) EXPECT_EQ(host.Send(Frame('C', NameData(false, 2, "N" + std::to_string(i)))), ack);
    EXPECT_EQ(host.Send(Frame('C', NameData(true, 2, "Last"))), ack);
    EXPECT_EQ(host.Send(Frame('C', NameData(false, 2, "A"))), ack);
    for (int i = 0; i < 99; ++i) host.Send(Frame('C', NameData(false, 2, "B")));
    EXPECT_EQ(host.Send(Frame('C', NameData(true, 2, "C"))), std::string(1, kEnq));
    host.Send(ack);
    // Another command leaves the open batch unfinished.
    EXPECT_EQ(host.Send(Frame('0', "")), ack);
    const auto batches = printer.NameBatches();
    ASSERT_EQ(batches.size(), 3u);
    ASSERT_EQ(batches[0].names.size(), 3u);
    EXPECT_TRUE(batches[0].finished);
    EXPECT_EQ(batches[0].names[1].slot, 7);
    EXPECT_EQ(batches[0].names[1].name, Pad("Mleko", 28));
    EXPECT_TRUE(batches[0].names[2].last);
    EXPECT_EQ(batches[1].names.size(), 100u);
    EXPECT_TRUE(batches[1].finished);
    EXPECT_EQ(batches[2].names.size(), 100u);
    EXPECT_FALSE(batches[2].finished);
    EXPECT_EQ(host.Send(std::string(1, kEnq)), Reply("@@"));
}

TEST(SparkCash, NineThenTWithTheSameDataMovesTheCash) {
    SparkSimulator printer;
    Host host{printer};
    const std::string ack(1, kAck);
    // Cash out of 12.34.
    const std::string out = "08" + Digits(1234, 9);
    EXPECT_EQ(out, "08000001234");
    EXPECT_EQ(host.Send(Frame('9', out)), ack);
    EXPECT_TRUE(printer.CashMoves().empty());
    EXPECT_EQ(host.Send(std::string(1, kEnq)), Reply("@@"));  // a status query between them is fine
    EXPECT_EQ(host.Send(Frame('t', out)), ack);
    EXPECT_EQ(host.Send(Frame('9', "18" + Digits(500, 9))), ack);
    EXPECT_EQ(host.Send(Frame('t', "18" + Digits(500, 9))), ack);
    // A second 't' has no '9' before it.
    EXPECT_EQ(host.Send(Frame('t', "18" + Digits(500, 9))), std::string(1, kEnq));
    host.Send(ack);
    const auto moves = printer.CashMoves();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_FALSE(moves[0].in);
    EXPECT_EQ(moves[0].amount, 1234);
    EXPECT_TRUE(moves[1].in);
    EXPECT_EQ(moves[1].form, '8');
    EXPECT_EQ(moves[1].amount, 500);
}

TEST(SparkOthers, ReportsServiceAndFurtherCommandsAreRecorded) {
    SparkSimulator printer;
    Host host{printer};
    const std::string frames[] = {
        Frame('I', "\xE0Z"),
        Frame('D', ""),
        Frame('x', ""),
        Frame('a', ""),
        Frame('b', ""),
        Frame('e', ""),
        Frame('r', ""),
        Frame('6', ""),
        Frame('p', "-1000"),
        Frame('p', "+10000"),
        Frame('c', "L" + Pad(sim::Utf8ToSpark("Ą"), 20)),
        Frame('5', "12345"),
        Frame('5', "123"),
        Frame('P',
              "C12"
              "12345" +
                  Pad("x", 16)),
        Frame('P', "D12" + Pad("x", 14)),
        Frame('P', "H\x01" + Pad("x", 50)),
        Frame('P', "I" + Pad("x", 50)),
        Frame('z', "z"),
        Frame('o', "1212345"),
        Frame('@', Pad("x", 20)),
    };
    for (const std::string& f : frames) EXPECT_EQ(host.Send(f), std::string(1, kAck)) << sim::SparkToUtf8(f);
    const auto others = printer.OtherCommands();
    ASSERT_EQ(others.size(), std::size(frames));
    EXPECT_EQ(others[0].command, 'I');
    EXPECT_EQ(others[8].data, "-1000");
    EXPECT_EQ(printer.DailyReports(), 1);
}

TEST(SparkInfo, TheSReplyHoldsSeventyBytesAndWaitsForAck) {
    SparkSimulator printer;
    Host host{printer};
    printer.SetClock({2026, 3, 7, 9, 5});
    printer.SetUniqueNumber("XYZ98765432");
    printer.SetReceiptNumber(41);
    host.Send(Sale(1, 100, 1000));
    host.Send(Frame('4', ""));
    host.Send(Pay('8', 100));
    const std::string reply = host.Send(Frame('S', "1"));
    ASSERT_EQ(reply.size(), 73u);
    const std::string data = reply.substr(1, 70);
    EXPECT_EQ(reply, Reply(data));
    EXPECT_EQ(data.substr(25, 5), "00042");         // 26-30
    EXPECT_EQ(data.substr(45, 11), "XYZ98765432");  // 46-56
    EXPECT_EQ(data.substr(57, 4), "0905");          // 58-61
    EXPECT_EQ(data.substr(64, 6), "070326");        // 65-70
    EXPECT_EQ(data.substr(0, 25), std::string(25, '0'));
    // The answer was the reply, not ACK; the host's ACK closes the exchange.
    EXPECT_EQ(printer.Frames().back().answer, B(reply));
    EXPECT_EQ(host.Send(std::string(1, kAck)), "");
    EXPECT_TRUE(printer.Frames().back().accepted);
    // Without the ACK the next frame notes the miss.
    host.Send(Frame('S', "1"));
    EXPECT_EQ(host.Send(std::string(1, kEnq)), Reply("@@"));
    EXPECT_NE(printer.Frames().back().note.find("no ACK for the 'S' reply"), std::string::npos);
}

TEST(SparkFaults, EachCommandFaultAnswersItsWay) {
    const std::string sale = Sale(1, 100, 1000);
    const struct {
        const char* name;
        SparkFault fault;
        std::string answer;
        bool carriedOut;
    } cases[] = {
        {"NAK", {SparkFault::Kind::Nak, 0, 1}, std::string(1, kNak), false},
        {"refusal", {SparkFault::Kind::Enq, 0, 1}, std::string(1, kEnq), false},
        {"another byte", {SparkFault::Kind::Byte, 0x7E, 1}, "~", false},
        {"silence", {SparkFault::Kind::Silence, 0, 1}, "", false},
        {"echo", {SparkFault::Kind::Echo, 0, 1}, sale + kAck, true},
        {"late", {SparkFault::Kind::Late, 0, 1}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparkSimulator printer;
        Host host{printer};
        printer.AddFault('!', c.fault);
        printer.AddFault('0', {SparkFault::Kind::Nak, 0, 1});  // another command: not struck by the first
        EXPECT_EQ(host.Send(sale), c.answer);
        EXPECT_EQ(printer.LastReceipt().lines.size(), c.carriedOut ? 1u : 0u);
        if (c.fault.kind == SparkFault::Kind::Enq) host.Send(std::string(1, kAck));
        // Once only: the next sale line is answered as usual (a late answer goes out in front).
        const std::string late = c.fault.kind == SparkFault::Kind::Late ? std::string(1, kAck) : "";
        EXPECT_EQ(host.Send(sale), late + kAck);
    }
}

TEST(SparkFaults, NakOnceAlwaysAndAStandingRefusal) {
    SparkSimulator printer;
    Host host{printer};
    const std::string sale = Sale(1, 100, 1000);
    printer.NakOnce();
    EXPECT_EQ(host.Send(sale), std::string(1, kNak));
    EXPECT_EQ(host.Send(sale), std::string(1, kAck));
    printer.NakAlways('4');
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.Send(Frame('4', "")), std::string(1, kNak));
    printer.ClearFaults();
    printer.Refuse('4');
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(host.Send(Frame('4', "")), std::string(1, kEnq));
        EXPECT_EQ(host.Send(std::string(1, kAck)), Reply("\x45@"));
    }
    printer.Unrefuse('4');
    EXPECT_EQ(host.Send(Frame('4', "")), std::string(1, kAck));
    EXPECT_EQ(printer.LastReceipt().lines.size(), 1u);
}

TEST(SparkFaults, EachBrokenReplyFrameGoesOutItsWay) {
    const struct {
        const char* name;
        char which;
        SparkReplyFault fault;
    } cases[] = {
        {"status, bad check", SparkSimulator::kStatusReply, SparkReplyFault::BadCheck},
        {"status, no STX", SparkSimulator::kStatusReply, SparkReplyFault::NoStx},
        {"status, no ETX", SparkSimulator::kStatusReply, SparkReplyFault::NoEtx},
        {"status, short", SparkSimulator::kStatusReply, SparkReplyFault::Short},
        {"status, long", SparkSimulator::kStatusReply, SparkReplyFault::Long},
        {"info, bad check", 'S', SparkReplyFault::BadCheck},
        {"info, short", 'S', SparkReplyFault::Short},
        {"info, long", 'S', SparkReplyFault::Long},
        {"info, no ETX", 'S', SparkReplyFault::NoEtx},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SparkSimulator printer;
        Host host{printer};
        printer.SetClock({2026, 1, 2, 3, 4});
        const std::string ask = c.which == 'S' ? Frame('S', "1") : std::string(1, kEnq);
        const std::string good = host.Send(ask);
        host.Send(std::string(1, kAck));
        const std::string data = good.substr(1, good.size() - 3);
        printer.BreakReply(c.which, c.fault);
        const std::string broken = host.Send(ask);
        host.Send(std::string(1, kAck));
        switch (c.fault) {
            case SparkReplyFault::BadCheck:
                EXPECT_EQ(broken.substr(0, broken.size() - 1), good.substr(0, good.size() - 1));
                EXPECT_NE(broken.back(), good.back());
                break;
            case SparkReplyFault::NoStx: EXPECT_EQ(broken, good.substr(1)); break;
            case SparkReplyFault::NoEtx:
                // The data and a check byte (which may itself be 0x03), no ETX between them.
                EXPECT_EQ(broken.substr(0, broken.size() - 1), kStx + data);
                break;
            case SparkReplyFault::Short: EXPECT_EQ(broken, Reply(data.substr(0, data.size() - 1))); break;
            case SparkReplyFault::Long: EXPECT_EQ(broken, Reply(data + "0")); break;
        }
        // Once only.
        EXPECT_EQ(host.Send(ask), good);
    }
}

TEST(SparkFaults, ForcedStatusBytesStrayBytesAfterAnAnswerAndASilentLine) {
    SparkSimulator printer;
    Host host{printer};
    printer.SetStatusBytes(std::make_pair(std::uint8_t{'@'}, std::uint8_t{'B'}));
    EXPECT_EQ(host.Send(std::string(1, kEnq)), Reply("@B"));
    printer.SetStatusBytes(std::nullopt);
    printer.AppendAfterNextAnswer(B("zz"));
    EXPECT_EQ(host.Send(Frame('0', "")), std::string(1, kAck) + "zz");
    EXPECT_EQ(host.Send(Frame('0', "")), std::string(1, kAck));
    printer.SetSilent(true);
    EXPECT_EQ(host.Send(Sale(1, 100, 1000)), "");
    EXPECT_TRUE(printer.ReceiptOpen());  // carried out all the same
    printer.ClearFaults();
    printer.Line().QueueGarbage(B("?"));
    EXPECT_EQ(host.Send(std::string(1, kEnq)), "?" + Reply("A@"));
}

TEST(SparkFrames, TheHistoryIsReadInStepsAndDescribed) {
    SparkSimulator printer;
    Host host{printer};
    host.Send(std::string(1, kEnq));
    std::uint64_t cursor = 0;
    EXPECT_EQ(printer.FramesSince(cursor).size(), 1u);
    EXPECT_EQ(cursor, 1u);
    host.Send(Sale(2, 100, 1000, sim::Utf8ToSpark("Żółć")));
    host.Send(Frame('C', NameData(false, 1, "x")));
    host.Send(Frame('K', ""));
    const auto frames = printer.FramesSince(cursor);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(sim::DescribeFrame(printer.Frames()[0]), "ENQ -> 02 40 40 03 03");
    EXPECT_NE(sim::DescribeFrame(frames[0]).find("sale slot 2"), std::string::npos);
    EXPECT_NE(sim::DescribeFrame(frames[0]).find("Żółć"), std::string::npos);
    EXPECT_NE(sim::DescribeFrame(frames[0]).find("-> ACK"), std::string::npos);
    EXPECT_NE(sim::DescribeFrame(frames[1]).find("ETB"), std::string::npos);
    EXPECT_NE(sim::DescribeFrame(frames[2]).find("-> ENQ"), std::string::npos);
    EXPECT_NE(sim::DescribeFrame(frames[2]).find("unknown command"), std::string::npos);
    printer.ClearFrames();
    EXPECT_TRUE(printer.Frames().empty());
    EXPECT_EQ(printer.FrameCount(), 4u);
}

TEST(SparkLetters, PolishLettersBothWays) {
    const std::string text = "ĄĆĘŁŃÓŚŹŻąćęłńóśźż";
    const std::string spark = sim::Utf8ToSpark(text);
    EXPECT_EQ(spark, "\xA1\xA3\xA6\xAA\xAC\xAD\xB1\xB6\xB7\xC1\xC3\xC6\xCA\xCC\xCD\xD1\xD6\xD7");
    EXPECT_EQ(sim::SparkToUtf8(spark), text);
    EXPECT_EQ(sim::Utf8ToSpark("a€b"), "a?b");
    EXPECT_EQ(sim::SparkToUtf8("\x01\xFF"), "\\x01\\xFF");
}

// ---- on the pseudo-terminal ----

// Reads until want bytes came (or 10 s pass without them: a guard against a hang, a failure).
std::string ReadBytes(int fd, std::size_t want) {
    std::string in;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (in.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - in.size()));
        if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
    }
    return in;
}

struct PtyHost {
    int fd;
    std::string Exchange(const std::string& bytes, std::size_t answer) {
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return ReadBytes(fd, answer);
    }
};

TEST(SparkPty, AReceiptWithNakEnqAndADelayedAnswerOverThePseudoTerminal) {
    SparkSimulator printer;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::string> report;
    std::mutex mutex;
    std::string error;
    ASSERT_TRUE(printer.Start(error, [&](std::chrono::milliseconds d, int) {
        std::lock_guard lock(mutex);
        delays.push_back(d);
        return true;
    })) << error;
    printer.SetReport([&](const std::string& line) {
        std::lock_guard lock(mutex);
        report.push_back(line);
    });
    ASSERT_TRUE(printer.Serving());
    // The host opens the port as the Spark line wants it: 9600 8E1, DTR and RTS on.
    dl::platform::SerialPort port;
    dl::platform::SerialLine line;
    line.parity = 'E';
    ASSERT_EQ(port.Open(printer.PtyPath(), line), dl::platform::SerialStatus::Ok);
    const auto events = printer.HostLineEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "line 9600,E,8,1");
    PtyHost host{port.Fd()};

    EXPECT_EQ(host.Exchange(std::string(1, kEnq), 5), Reply("@@"));
    printer.NakOnce('!');
    const std::string sale = Sale(1, 250, 2000);
    EXPECT_EQ(host.Exchange(sale, 1), std::string(1, kNak));
    EXPECT_EQ(host.Exchange(sale, 1), std::string(1, kAck));
    printer.Refuse('4');
    EXPECT_EQ(host.Exchange(Frame('4', ""), 1), std::string(1, kEnq));
    EXPECT_EQ(host.Exchange(std::string(1, kAck), 5), Reply("E@"));
    printer.Unrefuse('4');
    EXPECT_EQ(host.Exchange(Frame('4', ""), 1), std::string(1, kAck));
    printer.Line().SetReplyDelay(std::chrono::milliseconds(1500));
    EXPECT_EQ(host.Exchange(Pay('8', 500), 1), std::string(1, kAck));
    port.Close();
    printer.Stop();
    EXPECT_FALSE(printer.Serving());
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    EXPECT_EQ(printer.Commands(), "!!442");
    std::lock_guard lock(mutex);
    EXPECT_EQ(delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)});
    EXPECT_FALSE(report.empty());
}

}  // namespace
