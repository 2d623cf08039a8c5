// The simulated Elzab printer on its pseudo-terminal, driven with raw bytes written to the line as a
// host writes them: how it splits the stream into commands, what it answers by shape, the receipt,
// the queries, the refusals and the pending refusal, the misbehaviour it can be told to show, and the
// line settings it reads back. The bytes are built here on their own, not with the driver's code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/unique_fd.h"
#include "sim/elzab/elzab_simulator.h"

namespace {

using sim::Bytes;
using sim::ElzabSimulator;

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr int kGuardMs = 10000;  // a guard against a hung printer, not a measurement

// Copies each character as one raw byte, so text already converted with Utf8ToCp852 goes out
// unchanged.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Every command starts with ESC and then its code byte; arguments are appended with operator+.
Bytes Cmd(std::uint8_t c) { return {kEsc, c}; }
// Takes the left side by value, so a chain such as Cmd(x) + a + b appends to a fresh copy and
// leaves each operand untouched.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Low byte first, so 0x1234 becomes 34 12; only the low 16 bits of v are kept.
void Put16(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Same low-first order over four bytes: 250 goes out as FA 00 00 00.
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// resize both pads with blanks and cuts, so the result always has exactly width bytes and an
// overlong string never reaches the line at full length.
std::string Pad(std::string s, std::size_t width) {
    s.resize(width, ' ');
    return s;
}

// A sale line's fields as a host fills them; every test changes one.
struct Sale {
    // A blank for a sale and '-' for a voided line; '+' is one of the refused cases.
    std::uint8_t sign = ' ';
    std::string name = "CHLEB ZWYKLY";
    std::uint8_t flag = 0;
    std::uint32_t quantity = 1;
    std::uint8_t decimals = 0;
    std::string unit = "szt";
    std::uint32_t price = 250;
    // Must be ESC in front of the slot byte; a blank here is refused.
    std::uint8_t constant = kEsc;
    // The slot as sent on the wire; the receipt test shows wire slot 5 recorded as slot 7.
    std::uint8_t slot = 1;
    // Grosz; it has to equal price times quantity, scaled by decimals, unless strict amounts are
    // off: the default is 1 x 250.
    std::uint32_t value = 250;
};

// Lays the fields out back to back: 1 sign, 28 name, 1 flag, 4 quantity, 1 decimals, 4 unit, 4
// price, 1 constant, 1 slot, 4 value, 49 bytes with no terminator, so the printer must split the
// stream by length.
Bytes SaleArgs(const Sale& s) {
    Bytes b{s.sign};
    b = b + B(Pad(s.name, 28));
    b.push_back(s.flag);
    Put32(b, s.quantity);
    b.push_back(s.decimals);
    b = b + B(Pad(s.unit, 4));
    Put32(b, s.price);
    b.push_back(s.constant);
    b.push_back(s.slot);
    Put32(b, s.value);
    return b;
}

// Code 0x06 gets no reply; whether it was taken shows only in the status bytes or as a NAK to the
// next answered command.
Bytes SaleCommand(const Sale& s) { return Cmd(0x06) + SaleArgs(s); }

// Code 0x07 with the total in grosz, four bytes low first, and no reply.
Bytes TotalCommand(std::uint32_t total) {
    Bytes b = Cmd(0x07);
    Put32(b, total);
    return b;
}

// The text ends with LF; how many bytes it must hold depends on the code, as
// FooterLinesTakeTheirCodesWidth checks.
Bytes FooterCommand(char code, const std::string& text) { return Cmd(0x09) + B(std::string(1, code) + text + "\n"); }

// Each test gets a fresh simulator, model 0 and family 17, with the host end of its
// pseudo-terminal opened raw.
class ElzabOnPty : public ::testing::Test {
protected:
    void SetUp() override { Start(0, 17); }

    // Also called again to change model or family; host.Reset() runs first, so the old host
    // descriptor is closed before the old simulator is replaced.
    void Start(int model, int family) {
        host.Reset();
        printer = std::make_unique<ElzabSimulator>(model, family);
        std::string error;
        // The callback runs on the simulator's thread for each reply delay it announces; recording
        // it lets the tests check delays instead of timing them.
        ASSERT_TRUE(printer->StartOnPty(error, [this](std::chrono::milliseconds d, int) {
            delays.Add(d);
            return true;
        })) << error;
        // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
        // terminal.
        host.Reset(open(printer->PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(host.Valid());
        termios t{};
        ASSERT_EQ(tcgetattr(host.Get(), &t), 0);
        // cfmakeraw turns off echo, line buffering and CR/LF translation on the host side; the
        // commands carry raw LF, ESC and binary numbers that must arrive untouched.
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(host.Get(), TCSANOW, &t), 0);
    }

    // Loops because write may take only part of the buffer; a write returning 0 or less fails the
    // assertion, which ends this helper.
    void Send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(host.Get(), bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads n bytes (fewer only when the guard runs out).
    Bytes Read(std::size_t n) {
        Bytes got;
        while (got.size() < n) {
            pollfd p{host.Get(), POLLIN, 0};
            // A poll timeout or error ends the read early, so the caller gets a short result
            // instead of hanging.
            if (poll(&p, 1, kGuardMs) <= 0) break;
            std::uint8_t buffer[256];
            // Asks for no more than is still wanted, so bytes of a later answer stay on the line
            // for the next Read.
            const ssize_t r = read(host.Get(), buffer, std::min(sizeof buffer, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }

    // n must match the reply's shape; reading too few or too many bytes puts every later Read out
    // of step.
    Bytes Ask(const Bytes& out, std::size_t n) {
        Send(out);
        return Read(n);
    }

    // Status byte n through its command; since the line keeps order, an ACK here also shows that
    // nothing was answered to what went before.
    int Status(int n) {
        // n picks the query: '[' for byte 0, 'T' for 1, 'U' for 2, 'V' for 3, so n has to lie in 0
        // to 3.
        static constexpr std::uint8_t kCommands[] = {'[', 'T', 'U', 'V'};
        const Bytes got = Ask(Cmd(kCommands[n]), 2);
        // -1 can never equal a status byte, so a failed query also fails whatever comparison the
        // caller makes.
        if (got.size() != 2 || got[0] != kAck) {
            ADD_FAILURE() << "status byte " << n << " not answered as ACK and a byte";
            return -1;
        }
        return got[1];
    }

    // A command without a reply went out and was taken (nothing answered, no refusal pending).
    void ExpectTaken(const Bytes& command, const std::string& what) {
        Send(command);
        // Only the pending bit is tested, so other bits such as a cancelled receipt do not make a
        // taken command look refused.
        EXPECT_EQ(Status(2) & ElzabSimulator::kByte2RefusalPending, 0) << what << "\n" << LastNote();
    }

    // A command without a reply went out and was refused: nothing answered, the status bytes show
    // it as a value that judges as error 1000, and the next command that answers gets NAK.
    void ExpectRefusedSilently(const Bytes& command, const std::string& what) {
        Send(command);
        // A receipt cancelled earlier may still show beside it.
        const std::uint8_t kCancelled = ElzabSimulator::kByte2ReceiptCancelled;
        // Byte 1 must stay fully clear: a silent refusal shows in byte 2 alone.
        EXPECT_EQ(Status(1), 0) << what;
        EXPECT_EQ(Status(2) & ~kCancelled, ElzabSimulator::kByte2RefusalPending) << what;
        // 'W' is an answered command without arguments, used here only to collect the NAK.
        EXPECT_EQ(Ask(Cmd('W'), 1), Bytes{kNak}) << what;
        // One NAK ends the pending refusal, so the next step of a test starts clean.
        EXPECT_EQ(Status(2) & ~kCancelled, 0) << what << ": the NAK ended the refusal";
    }

    // The last few frames, for failure messages.
    std::string LastNote() const {
        const auto frames = printer->Frames();
        std::string out;
        // Starts six frames from the end, or at 0 when there are fewer, and cuts each description
        // to 200 characters.
        for (std::size_t i = frames.size() > 6 ? frames.size() - 6 : 0; i < frames.size(); ++i)
            out += sim::DescribeFrame(frames[i]).substr(0, 200) + "\n";
        return out;
    }

    // An ASSERT inside a helper ends only the helper; the calling test goes on after a failure
    // here.
    void OpenReceipt() { ASSERT_EQ(Ask(Cmd('!'), 1), Bytes{kAck}) << LastNote(); }

    // Owned by the fixture and replaced by Start and StartMera.
    std::unique_ptr<ElzabSimulator> printer;
    // The host's end: the pseudo-terminal here, a socket in MeraLine's TCP cases.
    dl::UniqueFd host;
    // The reply delays the simulator's thread announced, read by the test's.
    class Delays {
    public:
        // Called from the simulator's thread while the test thread calls Taken and Clear, hence
        // the mutex around every access.
        void Add(std::chrono::milliseconds d) {
            std::lock_guard lock(m_mutex);
            m_list.push_back(d);
        }
        std::vector<std::chrono::milliseconds> Taken() const {
            std::lock_guard lock(m_mutex);
            // Returns a copy, so the caller compares without holding the lock.
            return m_list;
        }
        // Used just before an exchange whose delays alone are to be checked.
        void Clear() {
            std::lock_guard lock(m_mutex);
            m_list.clear();
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<std::chrono::milliseconds> m_list;
    };
    Delays delays;
};

// ---- the stream and the receipt ----

TEST_F(ElzabOnPty, AReceiptFromOpeningToClosing) {
    OpenReceipt();
    Sale weighed;
    // Converted to CP852 before padding because Pad counts bytes: these 15 letters are 15 bytes,
    // leaving 13 blanks, as checked further down.
    weighed.name = sim::Utf8ToCp852("SER ŻÓŁTY GOUDA");
    // With 4 decimals, 25000 stands for 2.5 kg; 2.5 x 1999 is 4997.5, and 4998 is the value sent.
    weighed.quantity = 25000;
    weighed.decimals = 4;
    weighed.unit = "kg";
    weighed.price = 1999;
    weighed.value = 4998;
    // '1' is the flag value that is taken and shows as discounted below; '0' is refused in
    // MalformedSaleLinesAreRefused.
    weighed.flag = '1';
    weighed.slot = 5;  // the host's slot 7, exempt
    Sale milk;
    milk.name = sim::Utf8ToCp852("Mleko łaciate 2%");
    milk.quantity = 3;
    milk.price = 349;
    milk.value = 1047;
    milk.slot = 2;
    // A copy of milk turned into a void of one unit, so its value is 349.
    Sale voided = milk;
    voided.sign = '-';
    voided.quantity = 1;
    voided.value = 349;
    // The whole receipt in one write: the commands are split by their lengths, LF and all.
    Send(SaleCommand(weighed) + SaleCommand(milk) + SaleCommand(voided) + Cmd(0x80) + TotalCommand(4998 + 1047 - 349) +
         FooterCommand('0', Pad("Dziekujemy", 28)) + FooterCommand('>', Pad("NIP 1234567890", 31)));
    // One status query after the whole write: zero means every command was taken, and the query
    // itself puts 'U' into Commands.
    EXPECT_EQ(Status(2), 0) << LastNote();
    EXPECT_EQ(Ask(Cmd('$'), 1), Bytes{kAck}) << LastNote();

    EXPECT_FALSE(printer->ReceiptOpen());
    EXPECT_EQ(printer->ReceiptsClosed(), 1);
    EXPECT_EQ(printer->Counter(), 1);
    const sim::ElzabReceipt r = printer->LastReceipt();
    EXPECT_EQ(r.end, sim::ElzabReceipt::End::Closed);
    ASSERT_EQ(r.lines.size(), 3u);
    // Wire slot 5 is recorded as slot 7 with rate -1.0, the mark used for the exempt slot.
    EXPECT_EQ(r.lines[0].slot, 7);
    EXPECT_EQ(r.lines[0].rate, -1.0);
    EXPECT_TRUE(r.lines[0].discounted);
    EXPECT_EQ(sim::Cp852ToUtf8(r.lines[0].name), "SER ŻÓŁTY GOUDA" + std::string(13, ' '));
    EXPECT_EQ(r.lines[1].rate, 8.0);
    EXPECT_TRUE(r.lines[2].negative);
    EXPECT_EQ(r.LinesTotal(), 4998 + 1047 - 349);
    EXPECT_EQ(r.total, 4998 + 1047 - 349);
    EXPECT_TRUE(r.endOfLines);
    ASSERT_EQ(r.footer.size(), 2u);
    EXPECT_EQ(r.footer[1].code, '>');
    EXPECT_EQ(r.footer[1].text, Pad("NIP 1234567890", 31));
    // Each command code appears once per frame: two 0x09 for the two footer lines, 'U' for the
    // Status(2) query, and '$' last.
    EXPECT_EQ(printer->Commands(), (Bytes{'!', 0x06, 0x06, 0x06, 0x80, 0x07, 0x09, 0x09, 'U', '$'}));
}

TEST_F(ElzabOnPty, ByteByByteTheStreamSplitsTheSame) {
    OpenReceipt();
    // Footer code '2' takes exactly 22 text bytes.
    const Bytes all = SaleCommand(Sale{}) + TotalCommand(250) + FooterCommand('2', Pad("Gotowka", 22)) + Cmd('$');
    // Every byte but the last goes in its own write, so each command reaches the parser in pieces;
    // the last byte goes through Ask so that '$' is answered.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) Send({all[i]});
    EXPECT_EQ(Ask({all.back()}, 1), Bytes{kAck}) << LastNote();
    EXPECT_EQ(printer->Commands(), (Bytes{'!', 0x06, 0x07, 0x09, '$'}));
    EXPECT_EQ(printer->ReceiptsClosed(), 1);
}

TEST_F(ElzabOnPty, CancelDropsTheReceiptAndShowsItUntilTheNextOne) {
    OpenReceipt();
    ExpectTaken(SaleCommand(Sale{}), "line");
    ExpectTaken(TotalCommand(250), "total before the cancel");
    // '#' answers nothing; its effect is read from status byte 2, which now shows only the
    // cancelled bit.
    Send(Cmd('#'));
    EXPECT_EQ(Status(2), ElzabSimulator::kByte2ReceiptCancelled);
    EXPECT_EQ(printer->LastReceipt().end, sim::ElzabReceipt::End::Cancelled);
    EXPECT_EQ(printer->ReceiptsCancelled(), 1);
    // With nothing open, a cancel is no fault.
    ExpectTaken(Cmd('#'), "cancel without a receipt");
    // What was refused in a receipt goes with it when it is dropped.
    OpenReceipt();
    Sale bad;
    // 1 is not 1 x 250, so the line is refused and the refusal is left pending.
    bad.value = 1;
    Send(SaleCommand(bad));
    EXPECT_EQ(Status(2), ElzabSimulator::kByte2RefusalPending);
    // Byte 2 then shows only the cancelled bit: the cancel dropped the pending refusal along with
    // the receipt.
    Send(Cmd('#'));
    EXPECT_EQ(Status(2), ElzabSimulator::kByte2ReceiptCancelled);
    // With no receipt open and no refusal pending, this NAK is the answer to '$' itself.
    EXPECT_EQ(Ask(Cmd('$'), 1), Bytes{kNak});
    OpenReceipt();
    // Opening the next receipt clears the cancelled bit.
    EXPECT_EQ(Status(2), 0);
}

TEST_F(ElzabOnPty, TheTotalMustBeTheLinesSum) {
    OpenReceipt();
    Sale second;
    second.price = 550;
    second.value = 550;
    // 250 + 550 = 800, so a total of 801 is one grosz off.
    ExpectTaken(SaleCommand(Sale{}) + SaleCommand(second), "two lines");
    ExpectRefusedSilently(TotalCommand(801), "a total a grosz off");
    ExpectTaken(TotalCommand(800), "the lines' total");
    // No lines once the total came; footer and payment lines now may.
    ExpectRefusedSilently(SaleCommand(Sale{}), "a line after the total");
    Bytes payment = Cmd(0x81) + Bytes{1} + B(Pad("przelew", 13));
    Put32(payment, 800);
    ExpectTaken(payment, "payment line");
    // The close is answered ACK with the total and one payment of 800 in place.
    EXPECT_EQ(Ask(Cmd('$'), 1), Bytes{kAck});
    ASSERT_EQ(printer->LastReceipt().payments.size(), 1u);
    EXPECT_EQ(printer->LastReceipt().payments[0].amount, 800);
}

TEST_F(ElzabOnPty, MalformedSaleLinesAreRefused) {
    // Each case changes a single field of the default Sale, which on its own is taken.
    struct Case {
        const char* what;
        void (*change)(Sale&);
    };
    const Case table[] = {
        {"sign", [](Sale& s) { s.sign = '+'; }},
        {"name of nine name characters", [](Sale& s) { s.name = "ABCDEFGHI"; }},
        {"name starting with a blank", [](Sale& s) { s.name = " CHLEB ZWYKLY"; }},
        {"name starting with a hyphen", [](Sale& s) { s.name = "-CHLEB ZWYKLY"; }},
        {"control byte in the name", [](Sale& s) { s.name = "CHLEB\tZWYKLY"; }},
        {"discount flag", [](Sale& s) { s.flag = '0'; }},
        {"quantity 0", [](Sale& s) { s.quantity = 0; }},
        {"quantity above 999999",
         [](Sale& s) {
             // The value is 1000000 x 250, so only the quantity's range can fail, not the value
             // check.
             s.quantity = 1000000;
             s.value = 250000000;
         }},
        {"five decimals", [](Sale& s) { s.decimals = 5; }},
        {"control byte in the unit", [](Sale& s) { s.unit = "s\nt"; }},
        {"no 0x1B before the slot", [](Sale& s) { s.constant = ' '; }},
        {"slot 8, never in use", [](Sale& s) { s.slot = 8; }},
        {"slot 7 stands for slot 6, not in use", [](Sale& s) { s.slot = 7; }},
        {"slot 0", [](Sale& s) { s.slot = 0; }},
        {"value not price x quantity", [](Sale& s) { s.value = 260; }},
    };
    // Each case opens its own receipt and cancels it, since '!' is NAKed while one is open;
    // ExpectRefusedSilently masks the cancelled bit this leaves.
    for (const Case& c : table) {
        OpenReceipt();
        Sale s;
        c.change(s);
        ExpectRefusedSilently(SaleCommand(s), c.what);
        // A refused line leaves nothing in the receipt.
        EXPECT_TRUE(printer->LastReceipt().lines.empty()) << c.what;
        Send(Cmd('#'));
    }
    // Outside a receipt a good line is refused too.
    ExpectRefusedSilently(SaleCommand(Sale{}), "no receipt");
}

TEST_F(ElzabOnPty, ValuesThatCutFieldsCanGiveAreTaken) {
    struct Case {
        std::uint32_t quantity;
        std::uint8_t decimals;
        std::uint32_t price;
        std::uint32_t value;
    };
    const Case table[] = {
        {25000, 4, 1999, 4998},    // 2.5 x 19.99 = 49.975
        {123450, 2, 100, 123450},  // 1234.5 x 1.00
        {7, 0, 1429, 10000},       // a discounted price rounded: 7 x 14.29 = 100.03
        {3, 0, 267, 803},          // 2.675 cut to 2.67: 3 x 2.675 = 8.025
    };
    OpenReceipt();
    for (const Case& c : table) {
        Sale s;
        s.quantity = c.quantity;
        s.decimals = c.decimals;
        s.price = c.price;
        s.value = c.value;
        ExpectTaken(SaleCommand(s), std::to_string(c.value));
    }
    // With strict amounts off the value check is skipped: value 1 against 1 x 250 is taken.
    printer->SetStrictAmounts(false);
    Sale any;
    any.value = 1;
    ExpectTaken(SaleCommand(any), "any value when not strict");
}

TEST_F(ElzabOnPty, FooterLinesTakeTheirCodesWidth) {
    struct Case {
        char code;
        std::size_t width;
    };
    // Each code's exact width; 23 codes in all, which is also the footer count checked after the
    // loop.
    const Case table[] = {{'0', 28}, {'1', 31}, {'2', 22}, {'3', 27}, {'4', 30},  {'5', 26}, {'6', 26}, {'7', 30},
                          {'8', 31}, {'9', 25}, {':', 30}, {';', 26}, {'<', 32},  {'=', 24}, {'>', 31}, {'?', 22},
                          {'A', 16}, {'B', 16}, {'C', 33}, {'D', 27}, {'E', 350}, {'F', 42}, {'G', 21}};
    OpenReceipt();
    ExpectTaken(SaleCommand(Sale{}) + TotalCommand(250), "line and total");
    for (const Case& c : table) {
        const std::string what = std::string("code ") + c.code;
        // Every code takes exactly its width and refuses one byte less and one byte more.
        ExpectTaken(FooterCommand(c.code, std::string(c.width, 'x')), what);
        ExpectRefusedSilently(FooterCommand(c.code, std::string(c.width - 1, 'x')), what + " short");
        ExpectRefusedSilently(FooterCommand(c.code, std::string(c.width + 1, 'x')), what + " long");
    }
    // Codes just outside the table: '/' before '0', '@' between '?' and 'A', 'H' after 'G'.
    for (const char code : {'/', '@', 'H'})
        ExpectRefusedSilently(FooterCommand(code, std::string(28, 'x')), std::string("code ") + code);
    // 13 + 1 + 14 is 28 bytes, the right width for '0', so only the tab makes it fail.
    ExpectRefusedSilently(FooterCommand('0', std::string(13, 'x') + "\t" + std::string(14, 'x')), "a tab in the text");
    // Only the 23 exact-width lines were kept; none of the refused ones was.
    EXPECT_EQ(printer->LastReceipt().footer.size(), std::size(table));
    // An overlong line is dropped up to its LF; the next command stands on its own.
    Send(Cmd(0x09) + B("0" + std::string(400, 'x') + "\n"));
    EXPECT_EQ(Status(2), ElzabSimulator::kByte2RefusalPending);
    // The first '$' only carries the NAK of the pending refusal; the second closes the receipt,
    // whose total was already given.
    EXPECT_EQ(Ask(Cmd('$'), 1), Bytes{kNak});
    EXPECT_EQ(Ask(Cmd('$'), 1), Bytes{kAck});
}

TEST_F(ElzabOnPty, FooterLinesNeedTheTotal) {
    OpenReceipt();
    ExpectTaken(SaleCommand(Sale{}), "line");
    ExpectRefusedSilently(FooterCommand('0', std::string(28, 'x')), "footer before the total");
}

TEST_F(ElzabOnPty, TheReceiptOpensOnlyWhenThePrinterCan) {
    struct Case {
        const char* what;
        void (*set)(ElzabSimulator&, bool);
    };
    const Case table[] = {
        {"paper out", [](ElzabSimulator& p, bool on) { p.SetPaperOut(on); }},
        {"display missing", [](ElzabSimulator& p, bool on) { p.SetDisplayMissing(on); }},
        {"daily report missing", [](ElzabSimulator& p, bool on) { p.SetDailyReportMissing(on); }},
        {"paper-out bit", [](ElzabSimulator& p, bool on) { p.SetStatusBits(2, ElzabSimulator::kByte2PaperOut, on); }},
        {"display bit",
         [](ElzabSimulator& p, bool on) { p.SetStatusBits(1, ElzabSimulator::kByte1DisplayMissing, on); }},
    };
    // Each condition is set, checked against '!' and cleared again before the next, so only one is
    // ever on.
    for (const Case& c : table) {
        c.set(*printer, true);
        EXPECT_EQ(Ask(Cmd('!'), 1), Bytes{kNak}) << c.what;
        c.set(*printer, false);
    }
    OpenReceipt();
    EXPECT_EQ(Ask(Cmd('!'), 1), Bytes{kNak}) << "a receipt is open";
    // Tolerated states do not stop it.
    Send(Cmd('#'));
    // The name-blocked bit in byte 1 does not stop '!'.
    printer->SetStatusBits(1, ElzabSimulator::kByte1NameBlocked);
    OpenReceipt();
}

TEST_F(ElzabOnPty, PackagingLinesAnswerAfterTheirArguments) {
    // ESC 0x17, sign, kind, a 2-byte article, a 2-byte quantity and an amount of 50 in four bytes;
    // the single answer byte comes after all of them.
    auto packaging = [](std::uint8_t sign, std::uint8_t kind, std::uint32_t article, std::uint32_t quantity) {
        Bytes b = Cmd(0x17) + Bytes{sign, kind};
        Put16(b, article);
        Put16(b, quantity);
        Put32(b, 50);
        return b;
    };
    // With no receipt open, the same well-formed line is NAKed.
    EXPECT_EQ(Ask(packaging(' ', 'S', 1, 1), 1), Bytes{kNak}) << "no receipt";
    OpenReceipt();
    EXPECT_EQ(Ask(packaging(' ', 'S', 1, 1), 1), Bytes{kAck});
    EXPECT_EQ(Ask(packaging('-', 'Z', 1, 1), 1), Bytes{kAck});
    // Kind 'X', article 0, quantity 0 and sign '+' are each NAKed; 'S' with ' ' and 'Z' with '-'
    // are the cases seen taken.
    EXPECT_EQ(Ask(packaging(' ', 'X', 1, 1), 1), Bytes{kNak});
    EXPECT_EQ(Ask(packaging(' ', 'S', 0, 1), 1), Bytes{kNak});
    EXPECT_EQ(Ask(packaging(' ', 'S', 1, 0), 1), Bytes{kNak});
    EXPECT_EQ(Ask(packaging('+', 'S', 1, 1), 1), Bytes{kNak});
    // Only the two ACKed lines are recorded; the second is the '-' 'Z' one.
    const auto lines = printer->LastReceipt().packaging;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].kind, 'Z');
    EXPECT_TRUE(lines[1].negative);
    // Deposits stay outside the total.
    ExpectTaken(TotalCommand(0), "a total of the sale lines only");
}

// ---- queries ----

TEST_F(ElzabOnPty, VersionAndRatesByFamily) {
    struct Case {
        int family;
        Bytes version;
        Bytes percent;               // 'p'
        Bytes hundredths;            // 0xD0 (NAK when not served)
        Bytes modelCode;             // 0xF6
        std::array<double, 8> host;  // what a host reads
    };
    // Family 2 answers NAK to 0xD0 and 0xF6, family 17 only to 0xF6, family 44 to neither; all
    // three answer 'p' the same way.
    const Case table[] = {
        {2, {kAck, 2}, {kAck, 23, 8, 5, 0}, {kNak}, {kNak}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {17,
         {kAck, 17},
         {kAck, 23, 8, 5, 0},
         {kAck, 0x08, 0xFC, 0x03, 0x20, 0x01, 0xF4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         {kNak},
         {23, 8, 5, 0, -3, -3, -1, -3}},
        {44,
         {kAck, 44},
         {kAck, 23, 8, 5, 0},
         {kAck, 0x08, 0xFC, 0x03, 0x20, 0x01, 0xF4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         {kAck, 46, 0},
         {23, 8, 5, 0, -1, 0, -3, -3}},
    };
    for (const Case& c : table) {
        // Model 3 for every family; Start rebuilds the simulator and reopens the host end each
        // time.
        Start(3, c.family);
        EXPECT_EQ(Ask(Cmd(0xFF), 2), c.version) << c.family;
        EXPECT_EQ(Ask(Cmd('p'), 5), c.percent) << c.family;
        // The read length comes from the expected reply, so a one-byte NAK is read as one byte and
        // the line stays in step.
        EXPECT_EQ(Ask(Cmd(0xD0), c.hundredths.size()), c.hundredths) << c.family;
        EXPECT_EQ(Ask(Cmd(0xF6), c.modelCode.size()), c.modelCode) << c.family;
        EXPECT_EQ(printer->HostRates(), c.host) << c.family;
        // Status byte 0 answered after the NAKs shows that a refused query leaves the stream
        // usable.
        EXPECT_EQ(Status(0), 0) << "the line goes on after a NAK";
    }
    // A table of its own, with a rate in hundredths and a slot out of use.
    printer->SetVatRates({22, 7.5, -1, 0, 3, 12.34});
    // Six rates give twelve bytes after the ACK, two per rate, high byte first: 12.34 comes back
    // as 04 D2, that is 1234.
    EXPECT_EQ(Ask(Cmd(0xD0), 13), (Bytes{kAck, 0x08, 0x98, 0x02, 0xEE, 0xFF, 0xFF, 0, 0, 0x01, 0x2C, 0x04, 0xD2}));
    // With no model code set, 0xF6 is answered by a lone NAK.
    printer->SetModelCode(std::nullopt);
    EXPECT_EQ(Ask(Cmd(0xF6), 1), Bytes{kNak});
}

TEST_F(ElzabOnPty, ClockCounterAndUniqueNumber) {
    printer->SetClock({2009, 2, 28, 23, 59});
    // Each field comes as one digit per byte, YY MM DD hh mm: 09 02 28 23 59.
    EXPECT_EQ(Ask(Cmd('5'), 11), (Bytes{kAck, 0, 9, 0, 2, 2, 8, 2, 3, 5, 9}));
    // The first byte 1 shifts forward and the next two are minute digits: 23:59 on 28 February
    // 2009 plus two minutes is 00:01 on 1 March, since 2009 has no 29 February.
    ExpectTaken(Cmd('6') + Bytes{1, 0, 2}, "two minutes on");
    EXPECT_EQ(Ask(Cmd('5'), 11), (Bytes{kAck, 0, 9, 0, 3, 0, 1, 0, 0, 0, 1}));
    // 0 then 6 0 moves sixty minutes back: 00:01 on 1 March returns to 23:01 on 28 February.
    ExpectTaken(Cmd('6') + Bytes{0, 6, 0}, "an hour back");
    EXPECT_EQ(Ask(Cmd('5'), 11), (Bytes{kAck, 0, 9, 0, 2, 2, 8, 2, 3, 0, 1}));
    // Refused: 61 minutes, direction 2, and a digit of 10.
    for (const Bytes& bad : {Bytes{1, 6, 1}, Bytes{2, 0, 1}, Bytes{1, 0, 10}})
        ExpectRefusedSilently(Cmd('6') + bad, "shift " + std::to_string(bad[1]) + std::to_string(bad[2]));

    printer->SetCounter(0x1234);
    // The counter comes back low byte first: 0x1234 as 34 12.
    EXPECT_EQ(Ask(Cmd('f'), 3), (Bytes{kAck, 0x34, 0x12}));
    printer->SetUniqueNumber("ABC1234");
    // Seven characters padded with blanks to eleven, so the answer is ACK and eleven bytes.
    EXPECT_EQ(Ask(Cmd('q'), 12), Bytes{kAck} + B("ABC1234    "));
}

// ---- the other commands ----

TEST_F(ElzabOnPty, ReportsAndTheirDates) {
    // '"', '%' and '&' take no arguments and answer ACK.
    for (const std::uint8_t c : {'"', '%', '&'}) EXPECT_EQ(Ask(Cmd(c), 1), Bytes{kAck}) << c;
    struct Case {
        Bytes dates;
        bool taken;
    };
    // Two dates as twelve digit bytes, YYMMDD from and then YYMMDD to; in the last case ':' - '0'
    // is 10, not a digit.
    const Case table[] = {
        {{0, 9, 0, 2, 0, 1, 0, 9, 0, 2, 2, 8}, true},
        {{0, 8, 0, 2, 2, 9, 0, 8, 0, 2, 2, 9}, true},   // a leap day
        {{0, 9, 0, 2, 2, 9, 0, 9, 0, 3, 0, 1}, false},  // no leap day in 2009
        {{0, 9, 1, 3, 0, 1, 0, 9, 1, 2, 0, 1}, false},  // month 13
        {{0, 9, 0, 1, 0, 0, 0, 9, 0, 1, 0, 1}, false},  // day 0
        {{0, 9, 0, 2, 0, 2, 0, 9, 0, 2, 0, 1}, false},  // the first after the second
        {{0, 9, 0, 2, 0, 1, 0, 9, 0, 2, 0, ':' - '0'}, false},
    };
    for (const Case& c : table) {
        EXPECT_EQ(Ask(Cmd('(') + c.dates, 1), Bytes{c.taken ? kAck : kNak}) << int(c.dates[5]) << int(c.dates[11]);
        // ')' takes the same dates and judges them the same way.
        EXPECT_EQ(Ask(Cmd(')') + c.dates, 1), Bytes{c.taken ? kAck : kNak});
    }
    const auto reports = printer->Reports();
    // Seven: the three plain reports plus one '(' and one ')' for each of the two good date pairs;
    // refused ones are not kept.
    ASSERT_EQ(reports.size(), 7u);
    // Index 3 is the first '(' after the three plain reports, the 1 to 28 February pair.
    EXPECT_EQ(reports[3].command, '(');
    EXPECT_EQ(reports[3].from, "01.02.09");
    EXPECT_EQ(reports[3].to, "28.02.09");
    // Not in the middle of a receipt; the daily report ends "report missing".
    printer->SetDailyReportMissing(true);
    EXPECT_EQ(Status(1), ElzabSimulator::kByte1ReportMissing);
    EXPECT_EQ(Ask(Cmd('%'), 1), Bytes{kAck});
    // The daily report clears the report-missing bit.
    EXPECT_EQ(Status(1), 0);
    OpenReceipt();
    // With a receipt open, the daily report is NAKed.
    EXPECT_EQ(Ask(Cmd('%'), 1), Bytes{kNak});
}

TEST_F(ElzabOnPty, SettingsAndService) {
    // 'C' takes four bytes: two digits of register, then two printable bytes of cashier.
    ExpectTaken(Cmd('C') + B("07AB"), "register and cashier");
    EXPECT_EQ(printer->Register(), "07");
    EXPECT_EQ(printer->Cashier(), "AB");
    ExpectRefusedSilently(Cmd('C') + B("7 AB"), "register not two digits");
    ExpectRefusedSilently(Cmd('C') + Bytes{'0', '1', 'A', 0x01}, "cashier not printable");
    // The feed count is one byte; 30 is taken, 31 and 0 are refused.
    ExpectTaken(Cmd('F') + Bytes{30}, "feed 30");
    ExpectRefusedSilently(Cmd('F') + Bytes{31}, "feed 31");
    ExpectRefusedSilently(Cmd('F') + Bytes{0}, "feed 0");
    // Only the taken feed counts.
    EXPECT_EQ(printer->LinesFed(), 30);
    // The rounding place goes as a digit character.
    ExpectTaken(Cmd('t') + B("2"), "rounding 2");
    ExpectRefusedSilently(Cmd('t') + B("3"), "rounding 3");
    EXPECT_EQ(printer->RoundingPlace(), '2');
    for (const std::uint8_t c : {'u', '*', 'W'}) EXPECT_EQ(Ask(Cmd(c), 1), Bytes{kAck}) << c;
    // One opening: the 'W' NAKed inside ExpectRefusedSilently did not count, and neither did 'u'
    // or '*'.
    EXPECT_EQ(printer->DrawerOpenings(), 1);
}

TEST_F(ElzabOnPty, FormattedPrintoutsEndWithEscQ) {
    // A block of LF-ended lines after 's', closed by ESC 'Q', with no reply.
    ExpectTaken(Cmd('s') + B("1010\n4012.50\n50\n") + Bytes{kEsc, 'Q'}, "type 0");
    ExpectTaken(Cmd('s') + Bytes{kEsc, 'Q'}, "nothing");
    ExpectRefusedSilently(Cmd('s') + B("1X10\n") + Bytes{kEsc, 'Q'}, "line code not digits");
    // A line without its LF before ESC 'Q' is refused.
    ExpectRefusedSilently(Cmd('s') + B("1010") + Bytes{kEsc, 'Q'}, "no LF");
    const auto printouts = printer->Printouts();
    // Both taken blocks, the empty one included, are recorded; the refused ones are not.
    ASSERT_EQ(printouts.size(), 2u);
    EXPECT_EQ(printouts[0].document, "10");
    EXPECT_EQ(printouts[0].lines, (std::vector<std::string>{"10", "4012.50", "50"}));
    // An ESC without 'Q' ends the block broken and starts the next command.
    Send(Cmd('s') + B("1010\n") + Cmd('W'));
    // The broken block left a refusal pending, so 'W' gets the NAK and ends it, and byte 2 is
    // clear afterwards.
    EXPECT_EQ(Read(1), Bytes{kNak}) << "the pending refusal";
    EXPECT_EQ(Status(2), 0);
}

TEST_F(ElzabOnPty, NameChecksInEntriesUpToFourHundred) {
    // An entry is one slot byte and a 28-byte name, 29 bytes.
    auto entry = [](std::uint8_t slot, const std::string& name) { return Bytes{slot} + B(Pad(name, 28)); };
    // Converted to CP852, so each letter is one byte and the name stays 28 bytes.
    ExpectTaken(Cmd('?') + entry(1, "CHLEB ZWYKLY") + entry(7, sim::Utf8ToCp852("ŻÓŁW........")) + Bytes{kEsc, 'Q'},
                "two entries");
    const auto names = printer->LastNameCheck();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].slot, 7);  // sent unmapped: the exempt slot
    // Entries use the slot number as sent, unlike sale lines where wire 5 stands for the exempt 7,
    // so 5 is out of use here.
    ExpectRefusedSilently(Cmd('?') + entry(5, "CHLEB ZWYKLY") + Bytes{kEsc, 'Q'}, "slot 5 not in use");
    // Padded to 28 bytes, yet still refused as short.
    ExpectRefusedSilently(Cmd('?') + entry(1, "CHLEB") + Bytes{kEsc, 'Q'}, "short name");
    Bytes many = Cmd('?');
    // 400 entries of 29 bytes each, sent in one write.
    for (int i = 0; i < 400; ++i) many = many + entry(1, "CHLEB ZWYKLY");
    ExpectTaken(many + Bytes{kEsc, 'Q'}, "400 entries");
    EXPECT_EQ(printer->LastNameCheck().size(), 400u);
    // One entry more than 400 is refused.
    ExpectRefusedSilently(many + entry(1, "CHLEB ZWYKLY") + Bytes{kEsc, 'Q'}, "401 entries");
    // ESC 'Q' inside an entry is data (a name the printer refuses); only an entry boundary ends the
    // block.
    ExpectRefusedSilently(Cmd('?') + entry(1, "CHLEB ZWYKLY\x1bQ") + Bytes{kEsc, 'Q'}, "ESC inside a name");
    const auto frames = printer->Frames();
    ASSERT_GE(frames.size(), 5u);
    // Fifth from the end, after ExpectRefusedSilently's four queries: 31 argument bytes, the one
    // 29-byte entry with its inner ESC 'Q' plus the closing ESC 'Q'.
    EXPECT_EQ(frames[frames.size() - 5].args.size(), 29u + 2u);
    // ESC at an entry boundary without 'Q' breaks the block; the ESC after it starts the next command.
    Send(Cmd('?') + entry(1, "CHLEB ZWYKLY") + Bytes{kEsc} + Cmd('W'));
    // The broken block leaves a refusal pending, so the 'W' after it gets the NAK.
    EXPECT_EQ(Read(1), Bytes{kNak}) << LastNote();
    // The 'W' is recorded as a command of its own, not as part of the block.
    EXPECT_EQ(printer->Commands().back(), 'W');
}

// ---- the line and misbehaviour ----

TEST_F(ElzabOnPty, StrayBytesAndUnknownCommandsAreRecorded) {
    // Bytes outside any command become a stray frame and get no answer.
    Send(B("xy"));
    // An unknown code is NAKed at once.
    EXPECT_EQ(Ask(Cmd(0x99), 1), Bytes{kNak});
    EXPECT_EQ(Ask(Bytes{kEsc} + Cmd('W'), 1), Bytes{kAck}) << "ESC ESC counts as one";
    const auto frames = printer->Frames();
    ASSERT_EQ(frames.size(), 3u) << LastNote();
    EXPECT_TRUE(frames[0].stray);
    EXPECT_EQ(frames[0].raw, B("xy"));
    EXPECT_EQ(frames[1].note, "unknown command");
    EXPECT_TRUE(frames[2].accepted);
    EXPECT_EQ(sim::DescribeFrame(frames[2]), "'W' open drawer -> 06 ok");
}

TEST_F(ElzabOnPty, CommandsRefusedOnRequest) {
    // A count of 2 refuses the next two '!' and lets the third through.
    printer->RefuseNext('!', 2);
    EXPECT_EQ(Ask(Cmd('!'), 1), Bytes{kNak});
    EXPECT_EQ(Ask(Cmd('!'), 1), Bytes{kNak});
    EXPECT_EQ(Ask(Cmd('!'), 1), Bytes{kAck});
    // Without a count, only one command is refused.
    printer->RefuseNext('T');
    EXPECT_EQ(Ask(Cmd('T'), 1), Bytes{kNak});
    // A refused answered command leaves no trace in status byte 1.
    EXPECT_EQ(Status(1), 0);
    // Refuse lasts until Unrefuse, whatever the number of tries.
    printer->Refuse(0xFF);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(Cmd(0xFF), 1), Bytes{kNak});
    printer->Unrefuse(0xFF);
    EXPECT_EQ(Ask(Cmd(0xFF), 2), (Bytes{kAck, 17}));
    // A command without a reply refused on request shows as a pending refusal.
    printer->RefuseNext(0x06);
    ExpectRefusedSilently(SaleCommand(Sale{}), "refused line");
}

TEST_F(ElzabOnPty, StatusCasesOnRequest) {
    struct Case {
        int byte;
        std::uint8_t bits;
    };
    // Byte number and the bits to set; 0x09, 0xA5 and 0x5A set several bits at once.
    const Case table[] = {{1, 0x40}, {2, 0x02}, {1, 0x08}, {1, 0x20}, {2, 0x10},
                          {1, 0x04}, {2, 0x08}, {2, 0x09}, {0, 0xA5}, {3, 0x5A}};
    for (const Case& c : table) {
        printer->SetStatusBits(c.byte, c.bits);
        EXPECT_EQ(Status(c.byte), c.bits) << c.byte << " " << int(c.bits);
        // false clears exactly those bits, so every case starts from a clear byte.
        printer->SetStatusBits(c.byte, c.bits, false);
        EXPECT_EQ(Status(c.byte), 0);
    }
}

TEST_F(ElzabOnPty, ShortAnswersStraysAndSilence) {
    // Cut to five bytes: the ACK and the first four rate bytes, the rest never sent.
    printer->CutNextAnswer(0xD0, 5);
    EXPECT_EQ(Ask(Cmd(0xD0), 5), (Bytes{kAck, 0x08, 0xFC, 0x03, 0x20}));
    EXPECT_EQ(Status(0), 0) << "only the next answer is cut";
    printer->AppendToNextAnswer({0x55});
    Send(Cmd('F') + Bytes{1});  // no answer to carry the byte
    // The extra byte follows the ACK of the next answered command.
    EXPECT_EQ(Ask(Cmd('W'), 2), (Bytes{kAck, 0x55}));
    // Queued garbage comes out before the next answer.
    printer->Line().QueueGarbage({0x33});
    EXPECT_EQ(Ask(Cmd('W'), 2), (Bytes{0x33, kAck}));
    // A silent printer still carries out what it gets.
    printer->Line().SetSilent(true);
    // Nothing comes back while silent, so the test waits on the frame count instead of reading.
    const std::uint64_t before = printer->FrameCount();
    Send(Cmd('!'));
    ASSERT_TRUE(printer->WaitForFrames(before + 1, std::chrono::milliseconds(kGuardMs)));
    printer->Line().SetSilent(false);
    // Status(0) is the first byte back after the silence ends, even though '!' was acted on
    // unanswered.
    EXPECT_EQ(Status(0), 0);
    EXPECT_TRUE(printer->ReceiptOpen());
    printer->Line().SetReplyDelay(std::chrono::milliseconds(300));
    EXPECT_EQ(Status(0), 0);
    // The callback got exactly this one delay; no earlier reply in this test announced one.
    EXPECT_EQ(delays.Taken(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)}));
}

TEST_F(ElzabOnPty, ADroppedLineEndsServing) {
    // With 1 here, the status exchange still goes through and the 'W' after it finds the line
    // gone.
    printer->Line().DropLine(1);
    EXPECT_EQ(Status(0), 0);
    Send(Cmd('W'));
    pollfd p{host.Get(), POLLIN, 0};
    // poll reports the hang-up as readable; the read then returns 0 or an error instead of data.
    ASSERT_EQ(poll(&p, 1, kGuardMs), 1);
    std::uint8_t byte;
    EXPECT_LE(read(host.Get(), &byte, 1), 0) << "the line is gone";
    // StopServing is called before Serving is checked; the test does not check Serving before it.
    printer->StopServing();
    EXPECT_FALSE(printer->Serving());
}

// A host that left a command half sent and opens the port again starts afresh.
TEST_F(ElzabOnPty, AReopenedPortForgetsAHalfSentCommand) {
    // The stray byte in front is recorded once the printer has read the whole write.
    Send(B("z") + Cmd(0x06) + Bytes(10, 'x'));
    // Waits for the stray frame so the half-sent command has surely been read before the port is
    // reopened.
    ASSERT_TRUE(printer->WaitForFrames(1, std::chrono::milliseconds(kGuardMs)));
    host.Reset(open(printer->PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(host.Valid());
    EXPECT_EQ(Ask(Cmd('!'), 1), Bytes{kAck});
    // Only '!' is recorded: the unfinished 0x06 was dropped, not joined to bytes from the new
    // opening.
    EXPECT_EQ(printer->Commands(), (Bytes{'!'})) << LastNote();
}

TEST_F(ElzabOnPty, TheHostsLineSettingsAreReadBack) {
    // Closes the fixture's host end, so SerialPort opens the pseudo-terminal by itself.
    host.Reset();
    struct Case {
        dl::platform::SerialFlow flow;
        bool rtsCts;
    };
    // One round with RTS/CTS flow and one without; the port is closed at the end of each round.
    for (const Case& c : {Case{dl::platform::SerialFlow::RtsCts, true}, Case{dl::platform::SerialFlow::None, false}}) {
        dl::platform::SerialPort port;
        dl::platform::SerialLine line;
        line.baud = 9600;
        line.parity = 'E';
        line.flow = c.flow;
        ASSERT_EQ(port.Open(printer->PtyPath(), line), dl::platform::SerialStatus::Ok);
        // What the simulator holds of the line must agree with the 9600 baud and the flow the port
        // was opened with.
        const auto held = printer->HostLine();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->baud, 9600);
        EXPECT_EQ(held->stopBits, 1);
        EXPECT_EQ(held->rtsCts, c.rtsCts);
        const auto asked = printer->HostLineRequests();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().parity, 'E');
        EXPECT_EQ(asked.back().dataBits, 8);
        EXPECT_EQ(asked.back().flow, c.flow);
        EXPECT_TRUE(port.Cts());
        // The host's CTS follows SetHostCts, which is set back to true so the next round starts
        // the same.
        printer->SetHostCts(false);
        EXPECT_FALSE(port.Cts());
        printer->SetHostCts(true);
    }
}

// ---- the Mera models ----

// A Mera sale line's fields (0x05, or 0x04 when it has description lines).
struct MeraSale {
    std::uint8_t sign = ' ';
    std::string name = "CHLEB ZWYKLY";
    std::uint8_t flag = 0;
    // The 0x04 form has no flag byte; the lines take its place.
    std::vector<std::string> description;  // 0x04 when not empty: the lines, each sent with LF
    std::uint32_t quantity = 2;
    std::uint8_t decimals = 0;
    std::string unit = "szt";
    std::uint32_t price = 1000;
    std::uint8_t slot = 1;
    std::uint32_t value = 2000;
};

// Code, sign, a 40-byte name, then the flag for 0x05 or the LF-ended lines for 0x04, then
// quantity, decimals, a 4-byte unit, price, ESC, slot and value.
Bytes MeraSaleCommand(const MeraSale& s) {
    Bytes b = Cmd(s.description.empty() ? 0x05 : 0x04) + Bytes{s.sign} + B(Pad(s.name, 40));
    if (s.description.empty()) b.push_back(s.flag);
    for (const std::string& line : s.description) b = b + B(line + "\n");
    Put32(b, s.quantity);
    b.push_back(s.decimals);
    b = b + B(Pad(s.unit, 4));
    Put32(b, s.price);
    b.push_back(kEsc);
    b.push_back(s.slot);
    Put32(b, s.value);
    return b;
}

// ESC 0x1A, sign, kind, the 40-byte name and slot of the line it applies to, an amount in four
// bytes and a 22-byte text; name and slot must match a line already in the receipt.
Bytes DiscountCommand(std::uint8_t kind, std::uint32_t amount, const std::string& name = "CHLEB ZWYKLY",
                      std::uint8_t slot = 1, std::uint8_t sign = ' ') {
    Bytes b = Cmd(0x1A) + Bytes{sign, kind} + B(Pad(name, 40)) + Bytes{slot};
    Put32(b, amount);
    return b + B(Pad("kwotowy", 22));
}

// The buyer lines of 'L': seven empty lines, then these, each ended by LF.
Bytes BuyerLines(const std::vector<std::string>& lines) {
    // Seven LFs first: the table at the end shows a block whose first seven lines are not all
    // empty refused.
    Bytes b(7, '\n');
    for (const std::string& line : lines) b = b + B(line + "\n");
    return b;
}

// Three lines, each its number 0 to 2, 40 bytes of text and the XOR of those 40 bytes: 42 bytes a
// line, 126 in all.
Bytes HeaderBlock(const std::array<std::string, 3>& lines, int spoilCheckOf = -1) {
    Bytes b;
    for (int k = 0; k < 3; ++k) {
        b.push_back(static_cast<std::uint8_t>(k));
        const std::string text = Pad(lines[static_cast<std::size_t>(k)], 40);
        std::uint8_t check = 0;
        for (const char c : text) check ^= static_cast<std::uint8_t>(c);
        b = b + B(text);
        // spoilCheckOf names the one line whose check byte gets its low bit flipped; the default
        // -1 matches none.
        b.push_back(k == spoilCheckOf ? static_cast<std::uint8_t>(check ^ 1) : check);
    }
    return b;
}

// A Mera printer on its pseudo-terminal or on a loopback TCP port.
struct MeraCase {
    int model;
    bool tcp;
};

// Reuses the fixture's helpers; its SetUp replaces the default start with the case's model and
// line.
class MeraLine : public ElzabOnPty, public ::testing::WithParamInterface<MeraCase> {
protected:
    void SetUp() override { StartMera(GetParam().model, GetParam().tcp); }

    void StartMera(int model, bool tcp) {
        if (!tcp) {
            Start(model, 17);
            return;
        }
        host.Reset();
        printer = std::make_unique<ElzabSimulator>(model, 17);
        std::string error;
        ASSERT_TRUE(printer->StartOnTcp(error, 0, 0x7F000001, [this](std::chrono::milliseconds d, int) {
            delays.Add(d);
            return true;
        })) << error;
        Connect();
    }

    void Connect() {
        host.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(host.Valid());
        const int on = 1;
        // TCP_NODELAY sends small writes at once instead of holding them back behind data not yet
        // acknowledged.
        setsockopt(host.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000001);
        // TcpPort gives the port that was picked because 0 was asked.
        addr.sin_port = htons(static_cast<std::uint16_t>(printer->TcpPort()));
        ASSERT_EQ(connect(host.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    }

    // Shape E: the frame is answered ACK, then the arguments get the result byte and n bytes more.
    Bytes AskE(std::uint8_t command, const Bytes& args, std::size_t more = 0) {
        // A frame that is not ACKed never gets its arguments, so nothing of the command is left on
        // the line.
        const Bytes ack = Ask(Cmd(command), 1);
        if (ack != Bytes{kAck}) return ack;
        // After the arguments come a result byte (0 taken, 1 refused in these tests) and more
        // bytes.
        return ack + Ask(args, 1 + more);
    }

    // Model 7 and above counts as networked; of the cases run here, only model 8 does.
    bool Networked() const { return GetParam().model >= 7; }

    // An invoice opened the model's way, with its buyer and tax number.
    void OpenInvoice() {
        if (Networked()) {
            // 'J' takes a 20-byte number, 14 zero bytes and flag 1; 'L' gets seven empty lines and
            // nine more, and is answered by the result byte alone.
            ASSERT_EQ(AskE('J', B(Pad("FV 1/2026", 20)) + Bytes(14, 0) + Bytes{1}), (Bytes{kAck, 0})) << LastNote();
            ASSERT_EQ(Ask(Cmd('L') + BuyerLines({"Firma", "ul. Dluga 1", "", "", "", "", "t5", "t4", "t3"}), 1),
                      Bytes{0})
                << LastNote();
        } else {
            // 'M' takes only the 20-byte number; 'N' takes a 240-byte buyer text.
            ASSERT_EQ(AskE('M', B(Pad("FV 1/2026", 20))), (Bytes{kAck, 0})) << LastNote();
            ASSERT_EQ(Ask(Cmd('N') + B(Pad("Firma ul. Dluga 1", 240)), 1), Bytes{0}) << LastNote();
        }
        // 'O' takes a 13-byte tax number and is answered by the result byte alone.
        ASSERT_EQ(Ask(Cmd('O') + B(Pad("1234567890", 13)), 1), Bytes{0}) << LastNote();
    }
};

// Model 6 runs only on TCP and model 8 on both; the names read like model8tcp.
INSTANTIATE_TEST_SUITE_P(Models, MeraLine,
                         ::testing::Values(MeraCase{3, false}, MeraCase{5, false}, MeraCase{6, true},
                                           MeraCase{8, false}, MeraCase{8, true}),
                         [](const ::testing::TestParamInfo<MeraCase>& i) {
                             return "model" + std::to_string(i.param.model) + (i.param.tcp ? "tcp" : "pty");
                         });

TEST_P(MeraLine, RatesMarkUnusedAndExemptSlots) {
    // A 15-byte answer; the cut below keeps its first six bytes.
    EXPECT_EQ(Ask(Cmd(0xD1), 15), (Bytes{kAck, 0x08, 0xFC, 0x03, 0x20, 0x01, 0xF4, 0, 0, 0x80, 0, 0x80, 0, 0x40, 0}));
    EXPECT_EQ(printer->MeraHostRates(), (std::array<double, 8>{23, 8, 5, 0, -3, -3, -1, -3}));
    printer->CutNextAnswer(0xD1, 6);
    EXPECT_EQ(Ask(Cmd(0xD1), 6).size(), 6u);
    EXPECT_EQ(Status(0), 0) << "only the next answer is cut";
}

// Sale lines of 40-byte names, with and without descriptions, discounts and markups, the total.
TEST_P(MeraLine, AReceiptWithDescriptionsAndDiscounts) {
    OpenReceipt();
    MeraSale bread;
    MeraSale cheese;
    cheese.name = sim::Utf8ToCp852("SER ŻÓŁTY GOUDA DOJRZEWAJĄCY 12 MIESIĘCY");
    cheese.description = {std::string(36, 'x'), " ", "z mleka krowiego"};
    cheese.quantity = 10;  // an LF in the quantity's bytes
    cheese.price = 0x1B;   // and an ESC in the price's
    // 10 x 27 (the price 0x1B) is 270.
    cheese.value = 270;
    cheese.slot = 5;  // the exempt slot 7
    // The 'R' 200 follows bread and names it through the defaults; the 'N' 30 names cheese and its
    // wire slot 5.
    Send(MeraSaleCommand(bread) + DiscountCommand('R', 200) + MeraSaleCommand(cheese) +
         DiscountCommand('N', 30, cheese.name, 5));
    EXPECT_EQ(Status(2), 0) << LastNote();
    // 2000 - 200 + 270 + 30 = 2100: 'R' lowers the total and 'N' raises it.
    ExpectTaken(TotalCommand(2000 - 200 + 270 + 30), "the total with the discount and the markup");
    EXPECT_EQ(Ask(Cmd('$'), 1), Bytes{kAck}) << LastNote();
    const sim::ElzabReceipt r = printer->LastReceipt();
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].command, 0x05);
    EXPECT_EQ(r.lines[1].command, 0x04);
    EXPECT_EQ(r.lines[1].description, cheese.description);
    EXPECT_EQ(r.lines[1].quantity, 10u);
    EXPECT_EQ(r.lines[1].rate, -1.0);
    EXPECT_EQ(sim::Cp852ToUtf8(r.lines[1].name), "SER ŻÓŁTY GOUDA DOJRZEWAJĄCY 12 MIESIĘCY");
    ASSERT_EQ(r.discounts.size(), 2u);
    EXPECT_EQ(r.discounts[0].kind, 'R');
    EXPECT_EQ(r.discounts[0].amount, 200);
    EXPECT_EQ(r.discounts[1].kind, 'N');
    // The two 'U' are the Status(2) after the write and the query inside ExpectTaken.
    EXPECT_EQ(printer->Commands(), (Bytes{'!', 0x05, 0x1A, 0x04, 0x1A, 'U', 0x07, 'U', '$'}));
}

TEST_P(MeraLine, MalformedMeraLinesAreRefused) {
    struct Case {
        const char* what;
        Bytes command;
    };
    MeraSale longLine;
    longLine.description = {std::string(37, 'x'), " ", " "};
    MeraSale emptyLine;
    emptyLine.description = {"opis", "", " "};
    MeraSale control;
    control.description = {"opis\t", " ", " "};
    MeraSale badFlag;
    badFlag.flag = '2';
    MeraSale unusedSlot;
    unusedSlot.slot = 6;  // the host's slot 5, not in use
    MeraSale shortName;
    shortName.name = "ABC";
    const Case table[] = {
        {"description line of 37", MeraSaleCommand(longLine)},
        {"empty description line", MeraSaleCommand(emptyLine)},
        {"control byte in a description", MeraSaleCommand(control)},
        {"discount flag", MeraSaleCommand(badFlag)},
        {"slot not in use", MeraSaleCommand(unusedSlot)},
        {"name of three letters", MeraSaleCommand(shortName)},
        {"discount of another item", DiscountCommand('R', 100, "BULKA PSZENNA")},
        {"discount in another slot", DiscountCommand('R', 100, "CHLEB ZWYKLY", 2)},
        {"discount of nothing", DiscountCommand('R', 0)},
        {"discount above the line", DiscountCommand('R', 2001)},
        {"kind neither R nor N", DiscountCommand('P', 100)},
    };
    // One good line of 2000 first, so each discount case has a line to apply to; since none of the
    // refused cases changes it, 2001 is judged against 2000.
    OpenReceipt();
    ExpectTaken(MeraSaleCommand(MeraSale{}), "a good line");
    // Each refusal ends with its NAK, so every case starts clean.
    for (const Case& c : table) ExpectRefusedSilently(c.command, c.what);
    Send(Cmd('#'));
    ExpectRefusedSilently(DiscountCommand('R', 100), "no receipt");
    OpenReceipt();
    // A receipt with no line yet refuses a discount.
    ExpectRefusedSilently(DiscountCommand('R', 100), "no line to apply to");
}

TEST_P(MeraLine, InvoicesAreDocuments) {
    OpenInvoice();
    // This NAK is immediate and leaves no refusal pending, unlike a refused command without a
    // reply.
    EXPECT_EQ(Ask(Cmd('!'), 1), Bytes{kNak}) << "a document is open";
    EXPECT_EQ(Status(2) & ElzabSimulator::kByte2RefusalPending, 0);
    // A second invoice is NAKed at the frame.
    EXPECT_EQ(Ask(Cmd(Networked() ? 'J' : 'M'), 1), Bytes{kNak}) << "one invoice at a time";
    // Sale line, total and tax-number footer in one write.
    Send(MeraSaleCommand(MeraSale{}) + TotalCommand(2000) + FooterCommand('>', Pad("NIP 1234567890", 31)));
    EXPECT_EQ(Ask(Cmd('$'), 1), Bytes{kAck}) << LastNote();
    const sim::ElzabReceipt r = printer->LastReceipt();
    EXPECT_TRUE(r.invoice);
    EXPECT_EQ(r.end, sim::ElzabReceipt::End::Closed);
    EXPECT_EQ(r.invoiceNumber, Pad("FV 1/2026", 20));
    EXPECT_EQ(r.buyerNip, Pad("1234567890", 13));
    if (Networked()) {
        EXPECT_EQ(r.invoiceFlag, 1);
        EXPECT_EQ(r.buyerLines.size(), 9u);
        EXPECT_EQ(r.buyerLines[0], "Firma");
    } else {
        EXPECT_EQ(r.buyerText, Pad("Firma ul. Dluga 1", 240));
    }
    EXPECT_EQ(printer->ReceiptsClosed(), 1);
    // The other family's invoice commands are unknown here.
    EXPECT_EQ(Ask(Cmd(Networked() ? 'M' : 'J'), 1), Bytes{kNak});
    EXPECT_EQ(Ask(Cmd(Networked() ? 'N' : 'L'), 1), Bytes{kNak});
}

TEST_P(MeraLine, InvoiceOpeningRules) {
    const std::uint8_t open = Networked() ? 'J' : 'M';
    // Flag 0 in the last byte; OpenInvoice uses 1 and both open, while 2 is refused below.
    const Bytes args = Networked() ? B(Pad("FV 2", 20)) + Bytes(15, 0) : B(Pad("FV 2", 20));
    // NAK at the frame when the printer cannot open a document; the status bytes tell why.
    printer->SetPaperOut(true);
    // NAK at the frame, so no arguments are sent; status byte 2 shows the paper out.
    EXPECT_EQ(Ask(Cmd(open), 1), Bytes{kNak});
    EXPECT_EQ(Status(2), ElzabSimulator::kByte2PaperOut);
    printer->SetPaperOut(false);
    printer->RefuseNext(open);
    // A refusal on request also comes at the frame.
    EXPECT_EQ(Ask(Cmd(open), 1), Bytes{kNak});
    if (Networked()) {
        EXPECT_EQ(AskE(open, B(Pad("FV 2", 20)) + Bytes(14, 0) + Bytes{2}), (Bytes{kAck, 1})) << "flag 2";
        // A 1 among the bytes that must be zero is refused even with flag 0.
        EXPECT_EQ(AskE(open, B(Pad("FV 2", 20)) + Bytes(13, 0) + Bytes{1, 0}), (Bytes{kAck, 1})) << "no zero";
    }
    // The number part becomes all blanks and the zero bytes stay, so on non-networked models this
    // is 20 blanks.
    EXPECT_EQ(AskE(open, Bytes(args.size() - 15 * Networked(), ' ') + Bytes(15 * Networked(), 0)), (Bytes{kAck, 1}))
        << "no number";
    // None of the refused attempts opened a document.
    EXPECT_FALSE(printer->ReceiptOpen());
    ASSERT_EQ(AskE(open, args), (Bytes{kAck, 0}));
    // The buyer's tax number first; refusals leave the invoice open for another try.
    ExpectRefusedSilently(MeraSaleCommand(MeraSale{}), "a line before the tax number");
    // Refused on request, 'O' answers result 1, not NAK, since a result byte is all it answers.
    printer->RefuseNext('O', 2);
    const Bytes nip = Cmd('O') + B(Pad("1234567890", 13));
    EXPECT_EQ(Ask(nip, 1), Bytes{1});
    EXPECT_EQ(Ask(nip, 1), Bytes{1});
    EXPECT_EQ(Ask(Cmd('O') + Bytes(13, ' '), 1), Bytes{1}) << "blank";
    EXPECT_EQ(Ask(nip, 1), Bytes{0});
    ExpectTaken(MeraSaleCommand(MeraSale{}), "a line after the tax number");
    // Once the invoice has a line, the tax number can no longer be set.
    EXPECT_EQ(Ask(nip, 1), Bytes{1}) << "the invoice has lines";
    Send(Cmd('#'));
    EXPECT_EQ(Status(2), ElzabSimulator::kByte2ReceiptCancelled);
    EXPECT_EQ(printer->LastReceipt().end, sim::ElzabReceipt::End::Cancelled);
    // After the cancel there is no invoice, so 'O' is refused.
    EXPECT_EQ(Ask(nip, 1), Bytes{1}) << "no invoice";
}

TEST_P(MeraLine, TheReceiptsTaxNumber) {
    // 'K' takes 42 bytes and is answered by a result byte alone.
    const Bytes good = Cmd('K') + B(Pad("1234567890", 42));
    EXPECT_EQ(Ask(good, 1), Bytes{1}) << "no receipt";
    OpenReceipt();
    // Fourteen characters are refused; the ten-digit number is taken.
    EXPECT_EQ(Ask(Cmd('K') + B(Pad(std::string(14, '1'), 42)), 1), Bytes{1}) << "14 characters";
    EXPECT_EQ(Ask(Cmd('K') + Bytes(42, ' '), 1), Bytes{1}) << "blank";
    EXPECT_EQ(Ask(good, 1), Bytes{0});
    EXPECT_EQ(printer->LastReceipt().receiptNip, Pad("1234567890", 42));
    ExpectTaken(MeraSaleCommand(MeraSale{}), "a line");
    EXPECT_EQ(Ask(good, 1), Bytes{1}) << "after a line";
    // A refusal pending is reported by the next result byte, which ends it.
    printer->RefuseNext(0x07);
    // The total is refused on request and answers nothing; its refusal stays pending until the
    // next result byte.
    Send(TotalCommand(2000));
    EXPECT_EQ(Ask(good, 1), Bytes{1});
    // The result byte 1 above reported the pending refusal and ended it.
    EXPECT_EQ(Status(2), 0);
}

TEST_P(MeraLine, HeaderLinesWithCheckBytes) {
    const std::array<std::string, 3> lines = {std::string(40, 'A'), "SKLEP", "ul. Krotka 3"};
    // '.' has shape E: ACK to the frame, then the result after the 126-byte block.
    EXPECT_EQ(AskE('.', HeaderBlock(lines)), (Bytes{kAck, 0}));
    EXPECT_EQ(printer->HeaderLines()[1], Pad("SKLEP", 40));
    EXPECT_EQ(AskE('8', {1}, 41), (Bytes{kAck, 0, 1} + B(Pad("SKLEP", 40))));
    EXPECT_EQ(AskE('8', {3}), (Bytes{kAck, 1}));
    EXPECT_EQ(AskE('.', HeaderBlock({"X", "Y", "Z"}, 2)), (Bytes{kAck, 1})) << "check byte";
    Bytes misnumbered = HeaderBlock({"X", "Y", "Z"});
    // Byte 42 is the second line's number, 1 + 40 + 1 bytes into the block; 2 there breaks the
    // order 0, 1, 2.
    misnumbered[42] = 2;
    EXPECT_EQ(AskE('.', misnumbered), (Bytes{kAck, 1})) << "line numbers";
    // Neither refused block changed the first block's lines.
    EXPECT_EQ(printer->HeaderLines()[0], std::string(40, 'A'));
    OpenReceipt();
    // With a receipt open, '.' is NAKed at the frame.
    EXPECT_EQ(Ask(Cmd('.'), 1), Bytes{kNak}) << "a document is open";
}

TEST_P(MeraLine, ConfigurationBlockZero) {
    printer->SetConfigBlock({0x11, 0x00, 0x33});
    // Block 0 answers result 0 and its three bytes; block 1 is refused.
    EXPECT_EQ(AskE(0xDF, {0}, 3), (Bytes{kAck, 0, 0x11, 0x00, 0x33}));
    EXPECT_EQ(AskE(0xDF, {1}), (Bytes{kAck, 1})) << "no block 1";
    // A write gives the block number, then three bytes.
    EXPECT_EQ(AskE(0xDE, {0, 0x11, 0x02, 0x33}), (Bytes{kAck, 0}));
    EXPECT_EQ(printer->ConfigBlock(), (std::array<std::uint8_t, 3>{0x11, 0x02, 0x33}));
    EXPECT_EQ(AskE(0xDE, {1, 0, 0, 0}), (Bytes{kAck, 1}));
    printer->RefuseNext(0xDE);
    EXPECT_EQ(Ask(Cmd(0xDE), 1), Bytes{kNak});
    // The frame was refused, so the block kept its earlier bytes.
    EXPECT_EQ(printer->ConfigBlock(), (std::array<std::uint8_t, 3>{0x11, 0x02, 0x33}));
}

TEST_P(MeraLine, PrintoutsTakeLetterLineCodes) {
    // On these models line codes may be letters, as 'C' and 'E' here.
    ExpectTaken(Cmd('s') + B("5450\n23PLN 0.50\nC3OPAK.ZWROTNE\nE5\n") + Bytes{kEsc, 'Q'}, "packaging refund");
    ExpectRefusedSilently(Cmd('s') + B("54G0\n") + Bytes{kEsc, 'Q'}, "G is no line code");
    EXPECT_EQ(printer->Printouts().back().lines,
              (std::vector<std::string>{"50", "23PLN 0.50", "C3OPAK.ZWROTNE", "E5"}));
}

// The buyer's lines of 'L' have no length of their own: 18 end them, 14 and 16 end after a quiet gap.
class MeraBuyerLines : public MeraLine {};
// Model 8 only, on both lines, since 'J' and 'L' belong to networked models.
INSTANTIATE_TEST_SUITE_P(Networked, MeraBuyerLines, ::testing::Values(MeraCase{8, false}, MeraCase{8, true}),
                         [](const ::testing::TestParamInfo<MeraCase>& i) { return i.param.tcp ? "tcp" : "pty"; });

TEST_P(MeraBuyerLines, EndAtEighteenOrAfterTheQuietGap) {
    struct Case {
        const char* what;
        Bytes block;
        std::uint8_t result;
        bool gap;  // ended by the quiet gap
    };
    // 42 bytes is the longest line taken; 43 is refused.
    const std::string longest(42, 'n');
    // Counts include the seven empty lines BuyerLines puts first: 7 + 7 = 14, 7 + 9 = 16, 7 + 11 =
    // 18, 7 + 8 = 15; "a part line" leaves t3 without its LF.
    const Case table[] = {
        {"14 lines", BuyerLines({"Firma", "ul. Dluga 1", " ", " ", "t5", "t4", "t3"}), 0, true},
        {"16 lines", BuyerLines({"Firma", "adres", "", "", "", "", "t5", "t4", "t3"}), 0, true},
        {"18 lines", BuyerLines({longest, "n2", "n3", "a1", "a2", "a3", "", "", "t5", "t4", "t3"}), 0, false},
        {"15 lines", BuyerLines({"Firma", "adres", "", "", "", "", "", ""}), 1, true},
        {"a line of 43", BuyerLines({longest + "x", "adres", "", "", "", "", "", "", ""}), 1, true},
        {"a control byte", BuyerLines({"Fir\tma", "adres", "", "", "", "", "", "", ""}), 1, true},
        {"a part line", BuyerLines({"Firma", "adres", "", "", "", "", ""}) + B("t3"), 1, true},
        {"the first seven not empty", Bytes{'x'} + BuyerLines({"a", "b", "c", "d", "e", "f", "g"}), 1, true},
    };
    for (const Case& c : table) {
        // A fresh invoice each round, cancelled at its end, since only one document may be open.
        ASSERT_EQ(AskE('J', B(Pad("FV 3", 20)) + Bytes(15, 0)), (Bytes{kAck, 0})) << c.what;
        // Cleared so only the delays of this block's answer are checked.
        delays.Clear();
        EXPECT_EQ(Ask(Cmd('L') + c.block, 1), Bytes{c.result}) << c.what << "\n" << LastNote();
        // A block ended by the gap announces one kQuietGap delay; 18 lines end at once and
        // announce none.
        EXPECT_EQ(delays.Taken(), c.gap ? std::vector<std::chrono::milliseconds>{ElzabSimulator::kQuietGap}
                                        : std::vector<std::chrono::milliseconds>{})
            << c.what;
        Send(Cmd('#'));
    }
    // An ESC after a complete block ends it as well and starts the next command.
    ASSERT_EQ(AskE('J', B(Pad("FV 4", 20)) + Bytes(15, 0)), (Bytes{kAck, 0}));
    // 14 lines; the ESC of 'T' ends the block without waiting for the gap.
    Send(Cmd('L') + BuyerLines({"Firma", "adres", " ", " ", "t5", "t4", "t3"}) + Cmd('T'));
    // Result 0 for 'L', then ACK and status byte 0 for 'T'.
    EXPECT_EQ(Read(3), (Bytes{0, kAck, 0}));
    EXPECT_EQ(printer->LastReceipt().buyerLines.back(), "t3");
}

TEST(MeraBuyerLinesFed, TheQuietGapEndsAHeldBlock) {
    // No line: Feed takes bytes directly and returns the printer's answer.
    ElzabSimulator printer(8, 17);
    EXPECT_FALSE(printer.QuietGapDue());
    EXPECT_EQ(printer.QuietGapPassed(), Bytes{});
    // ACK to the frame and result 0 come back from one Feed.
    EXPECT_EQ(printer.Feed(Cmd('J') + B(Pad("FV 5", 20)) + Bytes(15, 0)), (Bytes{kAck, 0}));
    // Fed in pieces: the block waits for the gap however it came.
    EXPECT_EQ(printer.Feed(Cmd('L') + BuyerLines({"Firma", "adres"})), Bytes{});
    // While the block is held, QuietGapDue gives the gap to wait; before any block, none was due.
    EXPECT_EQ(printer.QuietGapDue(), ElzabSimulator::kQuietGap);
    // The block now has 14 lines but still no answer, since 14 needs the gap.
    EXPECT_EQ(printer.Feed(B(" \n \nt5\nt4\nt3\n")), Bytes{});
    // QuietGapPassed ends the held block and returns its result byte.
    EXPECT_EQ(printer.QuietGapPassed(), Bytes{0});
    EXPECT_FALSE(printer.QuietGapDue());
    // The seven lines after the seven empty ones are kept.
    EXPECT_EQ(printer.LastReceipt().buyerLines.size(), 7u);
}

TEST(MeraOnTcp, AConnectionClosedMidReceiptLeavesTheReceiptForTheNext) {
    ElzabSimulator printer(8, 17);
    std::string error;
    ASSERT_TRUE(printer.StartOnTcp(error, 0, 0x7F000001, [](std::chrono::milliseconds, int) { return true; })) << error;
    // Each call makes a new connection to the simulator's port.
    auto open = [&] {
        dl::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000001);
        addr.sin_port = htons(static_cast<std::uint16_t>(printer.TcpPort()));
        EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    // One read of up to 16 bytes after poll; an empty result stands for a closed connection.
    auto ask = [](int fd, const Bytes& out) {
        EXPECT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, kGuardMs), 1);
        std::uint8_t buffer[16];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
    };
    dl::UniqueFd first = open();
    EXPECT_EQ(ask(first.Get(), Cmd('!')), Bytes{kAck});
    // With 0, the very next exchange finds the connection closed.
    printer.Line().DropLine(0);
    EXPECT_EQ(ask(first.Get(), Cmd('T')), Bytes{}) << "the connection is closed";
    // The receipt opened on the first connection outlives it.
    EXPECT_TRUE(printer.ReceiptOpen());
    dl::UniqueFd second = open();
    // NAK because a receipt is already open.
    EXPECT_EQ(ask(second.Get(), Cmd('!')), Bytes{kNak}) << "the receipt is still open";
    // The simulator still serves new connections after the drop.
    EXPECT_TRUE(printer.Serving());

    // Model 5 has no network port, so StartOnTcp fails and says so in error.
    ElzabSimulator serial(5, 17);
    EXPECT_FALSE(serial.StartOnTcp(error));
    EXPECT_NE(error.find("no network port"), std::string::npos);
}

TEST(ElzabSimulator, OnlyKnownModelsAndFamilies) {
    // Family 17 while models are checked, model 0 while families are checked, so each loop tests
    // one argument.
    for (const int model : {0, 1, 3, 5, 6, 7, 8}) EXPECT_NO_THROW(ElzabSimulator(model, 17));
    for (const int model : {-1, 2, 4, 9}) EXPECT_THROW(ElzabSimulator(model, 17), std::invalid_argument) << model;
    for (const int family : {0, 3, 16, 45}) EXPECT_THROW(ElzabSimulator(0, family), std::invalid_argument) << family;
}

}  // namespace
