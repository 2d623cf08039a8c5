// CFp600: the encodings and judgements as tables, and every command on the line byte for byte
// against a hand-scripted printer on a pseudo-terminal (and one exchange over TCP).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/cp1250_literal.h"
#include "platform/serial_tap.h"
#include "platform/ui.h"
#include "printers/elzab/fp600.h"
#include "tests/printers/elzab_test_support.h"
#include "tests/support/fprn_builders.h"

using namespace dl::literals;
using namespace elzab_test;

namespace {

// Tests CFp600 in two layers. First, its pure encoders and judges (money in hundredths,
// quantities, slot bytes, item names, status bytes, error texts and model traits) are checked as
// tables. Then whole commands run through ElzabLine: its Run plays a script on the scripted
// printer behind a pseudo-terminal, calls the operation, and demands that the host sent exactly
// the script's host bytes. Each script step pairs what the host must send with the printer's
// reply, and an empty reply means the printer says nothing. A message box recorder lets refused
// input be checked without a user, and a last test repeats one exchange over TCP.
constexpr int kCom = 6;
const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kEsc = "\x1b";

// Turns a string_view into a std::string, so literals can be compared with the texts the class
// returns.
std::string W(std::string_view s) { return std::string(s); }
std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// ---- encodings ----

TEST(ElzabEncoding, MoneyInHundredthsNeverWraps) {
    struct Case {
        double amount;
        bool fits;
        std::uint32_t hundredths;
    };
    // The expected values fit adding 0.1 to the amount in hundredths and cutting off the fraction.
    // 2.675 × 100 is just under 267.5, so the result is 267; -0.0004 gives -0.04 + 0.1 = 0.06, so
    // 0; 42949672.95 reaches 4294967295, the largest 32-bit value, and one hundredth more no
    // longer fits.
    const Case cases[] = {
        {9.99, true, 999},
        {0.07, true, 7},
        {0.1, true, 10},
        {2.675, true, 267},
        {0.0, true, 0},
        {-0.0004, true, 0},  // within the 0.1 the rule adds
        {-0.01, false, 0},
        {-100.0, false, 0},
        {42949672.95, true, 4294967295u},
        {42949672.96, false, 0},
        {1e300, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const Case& c : cases) {
        // out starts non-zero, so a success that wrote nothing would show.
        std::uint32_t out = 12345;
        EXPECT_EQ(CFp600::Hundredths(c.amount, out), c.fits) << c.amount;
        if (c.fits) {
            EXPECT_EQ(out, c.hundredths) << c.amount;
        }
    }
    // Both helpers lay values out least significant byte first.
    EXPECT_EQ(Text(CFp600::U32(0x12345678)), "\x78\x56\x34\x12");
    EXPECT_EQ(Text(CFp600::U16(0xABCD)), "\xCD\xAB");
}

TEST(ElzabEncoding, QuantityAsIntegerWithDecimals) {
    struct Case {
        double quantity;
        int format;
        int code;
        std::uint32_t integer;
        int decimals;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With format 1, the cases fit scaling by the most decimals, from four down to one, that keep
    // the integer at or below 999999. For example, 2.5 becomes 25000 with 4, while 100 with 4
    // would be 1000000, so it becomes 100000 with 3; 300000 needs 3000000 even with one decimal
    // and is refused. Format 0 drops both the fraction and the sign (3.7 → 3, -2 → 2), and a
    // result of 0 is a bad quantity. Values beyond the int range, NaN and infinity are a bad block
    // instead.
    const Case cases[] = {
        {2.5, 1, 0, 25000, 4},
        {1234.5, 1, 0, 123450, 2},
        {12345, 1, 0, 123450, 1},
        {100, 1, 0, 100000, 3},
        {99.5, 1, 0, 995000, 4},
        {1000000, 1, ELZAB_BAD_QUANTITY, 0, 0},  // its integer part with 0 decimals: too large
        {999999, 0, 0, 999999, 0},
        {3.7, 0, 0, 3, 0},
        {-2, 0, 0, 2, 0},
        {-2.5, 1, 0, 25000, 4},
        {0.5, 0, ELZAB_BAD_QUANTITY, 0, 0},
        {0, 1, ELZAB_BAD_QUANTITY, 0, 0},
        {2147483647, 0, ELZAB_BAD_QUANTITY, 0, 0},
        {2147483648.0, 0, ELZAB_BAD_BLOCK, 0, 0},
        {1e300, 0, ELZAB_BAD_BLOCK, 0, 0},
        {300000, 1, ELZAB_BAD_QUANTITY, 0, 0},  // 3000000 with 1 decimal
        {nan, 1, ELZAB_BAD_BLOCK, 0, 0},
        {-std::numeric_limits<double>::infinity(), 0, ELZAB_BAD_BLOCK, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t integer = 0;
        int decimals = -1;
        EXPECT_EQ(CFp600::EncodeQuantity(c.quantity, c.format, integer, decimals), c.code) << c.quantity;
        if (c.code == 0) {
            EXPECT_EQ(integer, c.integer) << c.quantity;
            EXPECT_EQ(decimals, c.decimals) << c.quantity;
        }
    }
}

TEST(ElzabEncoding, SlotBytesSwapFiveSixSeven) {
    // Slots 5, 6 and 7 are rotated on the wire; 9 and -1 map to 0.
    const int expected[] = {0, 1, 2, 3, 4, 6, 7, 5, 8, 0};
    for (int slot = 0; slot <= 9; ++slot) EXPECT_EQ(CFp600::SlotByte(slot), expected[slot]) << slot;
    EXPECT_EQ(CFp600::SlotByte(-1), 0);
}

TEST(ElzabEncoding, NameRule) {
    struct Case {
        std::string in;   // code page 852
        std::string out;  // before the blank padding; "" when refused
    };
    // The cases fit this rule. Leading blanks and hyphens go, then full stops are appended until
    // letters, digits and full stops number ten, and the whole is padded with blanks to 28. "Mleko
    // 3.2% 1l" already counts ten, and "a-b-c-d-e-f-g-h-i" counts nine, so it gets one stop. A
    // name that needs no stops is cut to 28, but one whose stops would push it past 28 is refused.
    const Case cases[] = {
        {"Chleb", "Chleb....."},
        {"AB", "AB........"},
        {"  -Mleko", "Mleko....."},
        {Blanks(25) + "a", "a........."},
        {"Ser \xBE\xA2\x88ty", "Ser \xBE\xA2\x88ty.."},  // Polish letters count as name characters
        {"Mleko 3.2% 1l", "Mleko 3.2% 1l"},
        {"a-b-c-d-e-f-g-h-i", "a-b-c-d-e-f-g-h-i."},
        {"Ser-ple\x98niowy-camembert-z-Francji", std::string("Ser-ple\x98niowy-camembert-z-Francji").substr(0, 28)},
        {"----------", ""},
        {"", ""},
        {"   ", ""},
        {"A" + std::string(26, '-') + "B", ""},  // no room left for the full stops
    };
    for (const Case& c : cases) {
        const std::string got = Text(CFp600::NormalizeItemName(Chr(c.in)));
        if (c.out.empty()) {
            // A refused name comes back shorter than ten characters; its exact bytes are not
            // pinned down.
            EXPECT_LT(got.size(), 10u) << c.in;
        } else {
            EXPECT_EQ(got, c.out + Blanks(28 - static_cast<int>(c.out.size()))) << c.in;
        }
    }
    // The second argument sets the padded width, here 40 instead of 28.
    EXPECT_EQ(Text(CFp600::NormalizeItemName(Chr("Chleb"), 40)), "Chleb....." + Blanks(30));
}

// ---- status judgement ----

TEST(ElzabStatus, JudgementRulesInOrder) {
    struct Case {
        int first;
        int second;
        int code;
    };
    // The rows follow the order in which the judgement applies its rules. Byte two's 0x10 beats
    // the 0x04 of byte one, and 0x08 in byte one (1004) beats 0x04, while 0x04 alone passes, as
    // does 0x08 in byte two alone. 0x20 fails with 1006 unless 0x04 comes with it.
    const Case cases[] = {
        {0x00, 0x00, 0},    {0x00, 0x08, 0},    {0x00, 0x09, 1000}, {0x04, 0x10, 1013},  // byte 2's 0x10 first
        {0x08, 0x00, 1004}, {0x0C, 0x00, 1004},  // the missing report before the 0x04 that passes
        {0x04, 0x00, 0},    {0x24, 0x00, 0},    {0x20, 0x00, 1006}, {0x20, 0x08, 1006},
        {0x01, 0x00, 1000}, {0x00, 0x02, 1000},
    };
    CFp600 fp;
    for (const Case& c : cases) {
        const int status[2] = {c.first, c.second};
        // A stale 77 proves that every check overwrites m_nError, with 0 on a pass.
        fp.m_nError = 77;
        EXPECT_EQ(fp.CheckStatus(status), c.code == 0 ? 1 : 0) << c.first << "/" << c.second;
        EXPECT_EQ(fp.m_nError, c.code) << c.first << "/" << c.second;
    }
    const int noDisplay[2] = {0x40, 0};
    const int noPaper[2] = {0, 0x02};
    // Every bit except the one each check tests is set, showing that the display check reads only
    // 0x40 of byte one and the paper check only 0x02 of byte two.
    const int fine[2] = {0xBF, 0xFD};
    EXPECT_EQ(fp.CheckDisplay(noDisplay), 0);
    EXPECT_EQ(fp.m_nError, 1007);
    EXPECT_EQ(fp.CheckDisplay(fine), 1);
    EXPECT_EQ(fp.m_nError, 0);
    EXPECT_EQ(fp.CheckPaper(noPaper), 0);
    EXPECT_EQ(fp.m_nError, 1010);
    EXPECT_EQ(fp.CheckPaper(fine), 1);
}

// ---- error texts ----

TEST(ElzabErrorText, ByModelGroup) {
    const std::string unknown = W("Nieokreślony błąd"_w1250);
    struct Case {
        int code;
        std::string serialModels;  // models 0, 1, 3, 5
        std::string tcpModels;     // models 6, 7, 8
    };
    // Serial models give an empty text for 101 and the generic unknown text for codes they lack,
    // 1000 and 9999 included. TCP models hand those two codes, and 0, to COstrelEth. LINK_TIMEOUT
    // is worded differently for each link.
    const std::vector<Case> cases = {
        {101, "", ""},
        {102, W("Błąd w nazwie towaru"_w1250), W("Błąd w nazwie towaru"_w1250)},
        {210, W("Liczba wierszy do wysunięcia jest poza dozwolonym zakresem"_w1250),
         W("Liczba wierszy do wysunięcia jest poza dozwolonym zakresem"_w1250)},
        {1007, W("Brak wyświetlacza klienta"_w1250), W("Brak wyświetlacza klienta"_w1250)},
        {1016, W("Brak komunikacji z kontrolerem drukarki"_w1250), W("Brak komunikacji z kontrolerem drukarki"_w1250)},
        {1255, unknown, unknown},
        {1000, unknown, COstrelEth::GetErrorText(1000)},
        {9999, unknown, COstrelEth::GetErrorText(9999)},
        {LINK_TIMEOUT, W("Błąd obsługi portu szeregowego: czas oczekiwania upłynął"_w1250),
         W("Błąd obsługi połączenia: czas oczekiwania upłynął"_w1250)},
        {0, "System kas fiskalnych - Tovaq v1.0", COstrelEth::GetErrorText(0)},
    };
    CFp600 fp;
    for (const Case& c : cases) {
        for (int model : {0, 1, 3, 5}) {
            fp.m_nModel = model;
            EXPECT_EQ(fp.ErrorText(c.code), c.serialModels) << c.code << " model " << model;
        }
        for (int model : {6, 7, 8}) {
            fp.m_nModel = model;
            EXPECT_EQ(fp.ErrorText(c.code), c.tcpModels) << c.code << " model " << model;
        }
    }
    EXPECT_EQ(CFp600::StatusErrorText(0), unknown);
    EXPECT_EQ(CFp600::StatusErrorText(17), unknown);
}

TEST(ElzabModels, NetworkAndHandshakeGroups) {
    CFp600 fp;
    // Models 0, 1, 3 and 5 use the CTS handshake and a footer A width of 16, the others 14; only 7
    // and 8 are network models.
    for (int model : {0, 1, 3, 5, 6, 7, 8}) {
        fp.m_nModel = model;
        EXPECT_EQ(fp.IsNetworkModel(), model == 7 || model == 8) << model;
        EXPECT_EQ(fp.Model().bCtsHandshake, model < 5) << model;
        EXPECT_EQ(fp.Model().nFooterAWidth, model < 5 ? 16 : 14) << model;
        EXPECT_EQ(fp.Model().bPauseAfterLine, model == 0) << model;
        EXPECT_EQ(fp.Model().bTransferLine, model == 1 || model == 3) << model;
    }
}

// ---- on the line ----

class ElzabLine : public ScriptedElzabTest {
protected:
    ElzabLine() : ScriptedElzabTest(kCom) {
        // Every box is answered with its default and its text kept, so tests can assert which
        // boxes appeared without blocking.
        previous = dl::platform::SetMessageBoxHandler([this](const dl::platform::MessageBoxRequest& r) {
            boxes.push_back(r.text);
            return r.defaultAnswer;
        });
    }
    // Restoring the previous handler keeps the recorder from outliving this fixture's boxes
    // vector.
    ~ElzabLine() override { dl::platform::SetMessageBoxHandler(previous); }

    // Runs the operation against the script; the host must have sent exactly the script's bytes.
    int Run(const Script& script, const std::function<int()>& operation) {
        // Bytes received before this call belong to earlier runs, and only what follows them is
        // compared.
        const std::size_t before = peer.Received().size();
        printer.Play(script);
        const int result = operation();
        const std::string sent = Sent(script);
        const std::string all = Received(before + sent.size());
        EXPECT_EQ(all.substr(before), sent);
        // The printer must also have reached the script's end, so a step the host skipped fails
        // here.
        EXPECT_TRUE(WaitFinished());
        return result;
    }

    // The printer takes the bytes just after the peer has recorded them.
    bool WaitFinished() {
        // Polls for at most 2000 ms in 1 ms steps.
        for (int i = 0; i < 2000 && !printer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return printer.Finished();
    }

    std::vector<std::string> boxes;
    dl::platform::MessageBoxHandler previous;
};

// One row of CommandsByteForByte: the call, the exchange it must produce, its return value and the
// m_nError it leaves.
struct CommandCase {
    const char* name;
    std::function<int(CFp600&)> operation;
    Script script;
    int result;
    int error;
};

TEST_F(ElzabLine, CommandsByteForByte) {
    // "Chleb" as NormalizeItemName gives it: five full stops, then blanks up to 28.
    const std::string chleb = "Chleb....." + Blanks(18);
    // SendTotal(15.5) sends 1550 hundredths in four bytes. In the sale line, price 2.675 goes as
    // 267, quantity 2.5 as 25000 with decimals byte 4, and value 6.69 as 669. The voided line with
    // quantity -2 starts with '-' and ends with ESC 0x06 instead of 0x05. Refused item or payment
    // input sends only the bytes CancelReceipt sends, with m_nError naming the cause; a negative
    // total sends nothing.
    const std::vector<CommandCase> cases = {
        {"total", [](CFp600& f) { return f.SendTotal(15.5); }, {{kEsc + "\x07" + Le(1550, 4), ""}}, 1, 0},
        {"end of lines", [](CFp600& f) { return f.EndOfLines(); }, {{kEsc + "\x80", ""}}, 1, 0},
        {"cancel", [](CFp600& f) { return f.CancelReceipt(); }, {{kEsc + "#", ""}}, 1, 0},
        {"end", [](CFp600& f) { return f.EndReceipt(); }, {{kEsc + "$", kAck}}, 1, 0},
        {"end refused", [](CFp600& f) { return f.EndReceipt(); }, {{kEsc + "$", kNak}}, 0, 0},
        {"sale line",
         [](CFp600& f) { return f.PrintItemLine(Chr("Chleb"), 7, 2.675, 2.5, Chr("kg"), 1, 6.69, '1'); },
         {{kEsc + "\x06", ""},
          {" " + chleb + "1" + Le(25000, 4) + "\x04" + "kg  " + Le(267, 4) + kEsc + "\x05" + Le(669, 4), ""}},
         1,
         0},
        {"voided sale line",
         [](CFp600& f) { return f.PrintItemLine(Chr("Chleb"), 5, 1.0, -2, Chr("szt."), 0, 2.0, 0); },
         {{kEsc + "\x06", ""},
          {"-" + chleb + std::string(1, '\0') + Le(2, 4) + std::string(1, '\0') + "szt." + Le(100, 4) + kEsc + "\x06" +
               Le(200, 4),
           ""}},
         1,
         0},
        {"bad name",
         [](CFp600& f) { return f.PrintItemLine(Chr("--"), 1, 1.0, 1, Chr(""), 0, 1.0, 0); },
         {{kEsc + "#", ""}},
         0,
         ELZAB_BAD_NAME},
        {"bad quantity",
         [](CFp600& f) { return f.PrintItemLine(Chr("Chleb"), 1, 1.0, 0.5, Chr(""), 0, 0.5, 0); },
         {{kEsc + "#", ""}},
         0,
         ELZAB_BAD_QUANTITY},
        {"negative price",
         [](CFp600& f) { return f.PrintItemLine(Chr("Chleb"), 1, -1.0, 1, Chr(""), 0, 1.0, 0); },
         {{kEsc + "#", ""}},
         0,
         ELZAB_BAD_BLOCK},
        {"too large value",
         [](CFp600& f) { return f.PrintItemLine(Chr("Chleb"), 1, 1.0, 1, Chr(""), 0, 5e7, 0); },
         {{kEsc + "#", ""}},
         0,
         ELZAB_BAD_BLOCK},
        {"negative total", [](CFp600& f) { return f.SendTotal(-1.0); }, {}, 0, ELZAB_BAD_BLOCK},
        {"footer line",
         [](CFp600& f) { return f.PrintFooterLine('0', Chr("Dzi\xEAkujemy")); },
         {{kEsc + "\x09", ""}, {"0Dzi\xA9kujemy" + Blanks(18) + "\n", ""}},
         1,
         0},
        {"footer control bytes",
         [](CFp600& f) {
             // The newline and the ESC are each replaced by a blank before padding; footer widths
             // differ by code (28 for '0', 16 for 'A', 350 for 'E').
             return f.PrintFooterLine('G', Chr("a\nb\x1b"
                                               "c"));
         },
         {{kEsc + "\x09", ""}, {"Ga b c" + Blanks(16) + "\n", ""}},
         1,
         0},
        {"footer A not converted",
         [](CFp600& f) { return f.PrintFooterLine('A', Chr("\xEA")); },
         {{kEsc + "\x09", ""}, {"A\xEA" + Blanks(15) + "\n", ""}},
         1,
         0},
        {"footer E",
         [](CFp600& f) { return f.PrintFooterLine('E', Chr("x")); },
         {{kEsc + "\x09", ""}, {"Ex" + Blanks(349) + "\n", ""}},
         1,
         0},
        {"footer code @", [](CFp600& f) { return f.PrintFooterLine('@', Chr("x")); }, {}, 0, 0},
        {"footer code below 0", [](CFp600& f) { return f.PrintFooterLine('/', Chr("x")); }, {}, 0, 0},
        {"footer code above G", [](CFp600& f) { return f.PrintFooterLine('H', Chr("x")); }, {}, 0, 0},
        {"payment line",
         [](CFp600& f) { return f.PaymentLine(1, Chr("przelew"), 100.0); },
         {{kEsc + "\x81", ""}, {"\x01przelew" + Blanks(6) + Le(10000, 4), ""}},
         1,
         0},
        {"second payment line",
         [](CFp600& f) { return f.SecondPaymentLine(2, Chr("got\xF3wka"), 5.0); },
         {{kEsc + "\x82", ""}, {"\x02got\xA2wka" + Blanks(6) + Le(500, 4), ""}},
         1,
         0},
        {"payment too large",
         [](CFp600& f) { return f.PaymentLine(1, Chr("x"), 1e9); },
         {{kEsc + "#", ""}},
         0,
         ELZAB_BAD_BLOCK},
        {"packaging sale",
         [](CFp600& f) { return f.SellPackaging(1, 1, 0.5); },
         {{kEsc + "\x17", ""}, {" S" + Le(1, 2) + Le(1, 2) + Le(50, 4), kAck}},
         1,
         0},
        {"packaging return",
         [](CFp600& f) { return f.ReturnPackaging(1, -1, 0.5); },
         {{kEsc + "\x17", ""}, {"-Z" + Le(1, 2) + Le(1, 2) + Le(50, 4), kAck}},
         1,
         0},
        {"packaging refused",
         [](CFp600& f) { return f.SellPackaging(1, 1, 0.5); },
         {{kEsc + "\x17", ""}, {" S" + Le(1, 2) + Le(1, 2) + Le(50, 4), kNak}},
         0,
         0},
        {"packaging article",
         [](CFp600& f) { return f.SellPackaging(0, 1, 0.5); },
         {{kEsc + "#", ""}},
         0,
         ELZAB_BAD_ARTICLE},
        {"packaging quantity",
         [](CFp600& f) { return f.SellPackaging(1, 65536, 0.5); },
         {{kEsc + "#", ""}},
         0,
         ELZAB_BAD_QUANTITY},
        {"packaging quantity beyond an int",
         [](CFp600& f) { return f.SellPackaging(1, 1e12, 0.5); },
         {{kEsc + "#", ""}},
         0,
         ELZAB_BAD_BLOCK},
        {"daily report", [](CFp600& f) { return f.PrintReport(5); }, {{kEsc + "%", kAck}}, 1, 0},
        {"report 8", [](CFp600& f) { return f.PrintReport(8); }, {{kEsc + "\"", kAck}}, 1, 0},
        {"report 9", [](CFp600& f) { return f.PrintReport(9); }, {{kEsc + "&", kAck}}, 1, 0},
        {"report kind 6 alone", [](CFp600& f) { return f.PrintReport(6); }, {}, 0, 0},
        {"periodic report",
         [](CFp600& f) { return f.PrintPeriodicReport(6, Chr("01.02.09"), Chr("28.02.09")); },
         {{kEsc + "(", ""}, {std::string("\0\x09\0\x02\0\x01\0\x09\0\x02\x02\x08", 12), kAck}},
         1,
         0},
        {"periodic report 7, blank day tens",
         [](CFp600& f) { return f.PrintPeriodicReport(7, Chr(" 1-12-24"), Chr("31/12/24")); },
         {{kEsc + ")", ""}, {std::string("\x02\x04\x01\x02\0\x01\x02\x04\x01\x02\x03\x01", 12), kAck}},
         1,
         0},
        {"date too short",
         [](CFp600& f) { return f.PrintPeriodicReport(6, Chr("1.02.09"), Chr("28.02.09")); },
         {},
         0,
         0},
        {"date not digits",
         [](CFp600& f) { return f.PrintPeriodicReport(6, Chr("01.02.09"), Chr("28.0x.09")); },
         {},
         0,
         0},
        {"clock shift",
         [](CFp600& f) { return f.ShiftClock(-15); },
         {{kEsc + "6", ""}, {std::string("\0\x01\x05", 3), ""}},
         1,
         0},
        {"clock shift 60",
         [](CFp600& f) { return f.ShiftClock(60); },
         {{kEsc + "6", ""}, {"\x01\x06" + std::string(1, '\0'), ""}},
         1,
         0},
        {"register",
         [](CFp600& f) { return f.SetRegisterAndCashier(7, Chr("AB")); },
         {{kEsc + "C", ""}, {"07AB", ""}},
         1,
         0},
        {"feed", [](CFp600& f) { return f.FeedPaper(30); }, {{kEsc + "F", ""}, {"\x1e", ""}}, 1, 0},
        {"feed 0", [](CFp600& f) { return f.FeedPaper(0); }, {}, 0, 0},
        {"feed 31", [](CFp600& f) { return f.FeedPaper(31); }, {}, 0, 0},
        {"rounding", [](CFp600& f) { return f.SetRoundingPlace('1'); }, {{kEsc + "t", ""}, {"1", ""}}, 1, 0},
        {"formatted 0",
         [](CFp600& f) { return f.PrintFormatted(0, 12.5); },
         {{kEsc + "s", ""}, {"1010\n4012.50\n50\n" + kEsc + "Q", ""}},
         1,
         0},
        {"formatted 3",
         [](CFp600& f) { return f.PrintFormatted(3, 7); },
         {{kEsc + "s", ""}, {"4021\n417.00\n51\n" + kEsc + "Q", ""}},
         1,
         0},
        {"formatted 5", [](CFp600& f) { return f.PrintFormatted(5, 7); }, {{kEsc + "s", ""}, {kEsc + "Q", ""}}, 1, 0},
        {"formatted 6", [](CFp600& f) { return f.PrintFormatted(6, 7); }, {}, 0, 0},
        {"shape E",
         [](CFp600& f) { return f.ExchangeE('J', Chr("ab")); },
         {{kEsc + "J", kAck}, {"ab", std::string(1, '\0')}},
         1,
         0},
        {"shape E, result 1",
         [](CFp600& f) { return f.ExchangeE('J', Chr("ab")); },
         {{kEsc + "J", kAck}, {"ab", "\x01"}},
         0,
         0},
        {"shape E, NAK explained",
         [](CFp600& f) { return f.ExchangeE('J', Chr("ab"), true); },
         {{kEsc + "J", kNak}, {kEsc + "T", kAck + "\x08"}, {kEsc + "U", kAck + std::string(1, '\0')}},
         0,
         1004},
        {"shape D, NAK not explained",
         [](CFp600& f) {
             // Without the explain flag, a NAK fails the call with m_nError left at 0 and no
             // status read.
             CChrArr reply;
             return f.ExchangeD('f', 2, reply);
         },
         {{kEsc + "f", kNak}},
         0,
         0},
        {"shape D, NAK explained",
         [](CFp600& f) {
             // With the flag, the NAK is followed by ESC 'T' and ESC 'U', and byte two's 0x10
             // gives 1013, the same precedence as in the judgement table.
             CChrArr reply;
             return f.ExchangeD('f', 2, reply, true);
         },
         {{kEsc + "f", kNak}, {kEsc + "T", kAck + "\x40"}, {kEsc + "U", kAck + "\x10"}},
         0,
         1013},
        {"shape F",
         [](CFp600& f) { return f.ExchangeF('M', Chr("x")); },
         {{kEsc + "M", ""}, {"x", std::string(1, '\0')}},
         1,
         0},
        {"shape F, result 2",
         [](CFp600& f) { return f.ExchangeF('M', Chr("x")); },
         {{kEsc + "M", ""}, {"x", "\x02"}},
         0,
         0},
        {"drawer", [](CFp600& f) { return f.OpenDrawer(); }, {{kEsc + "W", kAck}}, 1, 0},
        {"service u", [](CFp600& f) { return f.ServiceCommandU(); }, {{kEsc + "u", kAck}}, 1, 0},
        {"service *", [](CFp600& f) { return f.ServiceCommandStar(); }, {{kEsc + "*", kAck}}, 1, 0},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing m_nError per row keeps each row's expected error its own. Periodic report dates
        // go one byte per digit, year first, and a blank tens digit counts as 0. ShiftClock sends
        // 0 for minus or 1 for plus, then the tens and units of the minutes: -15 → 0,1,5 and 60 →
        // 1,6,0.
        fp.m_nError = 0;
        // Rows with an empty script must send nothing at all, as with footer codes '@', '/' and
        // 'H', feeds of 0 and 31, and malformed dates.
        EXPECT_EQ(Run(c.script, [&] { return c.operation(fp); }), c.result);
        EXPECT_EQ(fp.m_nError, c.error);
    }
    // No command row may raise a box; these refusals report through the return value and m_nError
    // only.
    EXPECT_TRUE(boxes.empty());
}

// Each row breaks a limit checked before the line is touched. These include minutes of ±61,
// register numbers such as 100 and -1, a three-character cashier code, the rounding places '3' and
// 2, a refused name, and 401 names.
TEST_F(ElzabLine, RefusedInputShowsItsBoxAndSendsNothing) {
    struct Case {
        std::function<int(CFp600&)> operation;
        std::string box;
    };
    FPrnPlu shortName = fprn_test::Plu("Mleko 2%%", 1);
    std::vector<FPrnPlu> many(401, fprn_test::Plu("Chleb razowy", 1));
    const std::vector<Case> cases = {
        {[](CFp600& f) { return f.ShiftClock(61); }, W("Błędny zakres minut"_w1250)},
        {[](CFp600& f) { return f.ShiftClock(-61); }, W("Błędny zakres minut"_w1250)},
        {[](CFp600& f) { return f.SetRegisterAndCashier(100, Chr("AB")); }, W("Błędny numer kasy"_w1250)},
        {[](CFp600& f) { return f.SetRegisterAndCashier(-1, Chr("AB")); }, W("Błędny numer kasy"_w1250)},
        {[](CFp600& f) { return f.SetRegisterAndCashier(1, Chr("ABC")); }, W("Błędny kod kasiera"_w1250)},
        {[](CFp600& f) { return f.SetRoundingPlace('3'); }, W("Błędna dana określająca miejsce zaokrąglenia"_w1250)},
        {[](CFp600& f) { return f.SetRoundingPlace(2); }, W("Błędna dana określająca miejsce zaokrąglenia"_w1250)},
        {[&](CFp600& f) { return f.CheckItemNames(&shortName, 1); }, W("Błędna nazwa towaru"_w1250)},
        {[&](CFp600& f) { return f.CheckItemNames(many.data(), 401); },
         W("Liczba sprawdzanych nazw - maksimum 400"_w1250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        boxes.clear();
        // m_nError starts at 55 to prove that a refusal with a box resets it to 0.
        fp.m_nError = 55;
        // An empty script means nothing may reach the line.
        EXPECT_EQ(Run({}, [&] { return c.operation(fp); }), 0);
        EXPECT_EQ(fp.m_nError, 0);
        EXPECT_EQ(boxes, std::vector<std::string>{c.box});
    }
}

// CheckItemNames sends each slot byte unchanged, without SlotByte's rotation, followed by the
// 28-character normalized name. It closes the block with ESC 'Q', and 400 names, the limit, fit in
// one block.
TEST_F(ElzabLine, NameCheckSendsSlotsAsTheyAreAndEndsWithEscQ) {
    std::vector<FPrnPlu> entries = {fprn_test::Plu("Chleb \xBFytni", 0, 7), fprn_test::Plu("Mleko 3.2%", 0, 2)};
    std::vector<FPrnPlu> full(400, fprn_test::Plu("Chleb razowy", 0, 1));
    EXPECT_EQ(Run({{kEsc + "?", ""},
                   {"\x07"
                    "Chleb \xBEytni" +
                        Blanks(17) +
                        "\x02"
                        "Mleko 3.2%." +
                        Blanks(17) + kEsc + "Q",
                    ""}},
                  [&] { return fp.CheckItemNames(entries.data(), 2); }),
              1);
    std::string block;
    for (int i = 0; i < 400; ++i)
        block +=
            "\x01"
            "Chleb razowy" +
            Blanks(16);
    EXPECT_EQ(Run({{kEsc + "?", ""}, {block + kEsc + "Q", ""}}, [&] { return fp.CheckItemNames(full.data(), 400); }),
              1);
}

// ---- status bytes and the receipt opening ----

std::string StatusReply(unsigned char b) { return kAck + std::string(1, static_cast<char>(b)); }

TEST_F(ElzabLine, StatusByteRetriesOnceAfterANak) {
    int value = -1;
    EXPECT_EQ(Run({{kEsc + "U", kNak}, {kEsc + "U", StatusReply(0x08)}}, [&] { return fp.ReadStatusByte(2, &value); }),
              1);
    EXPECT_EQ(value, 8);
    // The single NAK cost one 100 ms pause before the retry.
    EXPECT_EQ(clock.PausedMs(), 100u);
    // A second NAK fails the read; there is no third try.
    EXPECT_EQ(Run({{kEsc + "[", kNak}, {kEsc + "[", kNak}}, [&] { return fp.ReadStatusByte(0, &value); }), 0);
    EXPECT_EQ(Run({{kEsc + "V", StatusReply(0xFE)}}, [&] { return fp.ReadStatusByte(3, &value); }), 1);
    EXPECT_EQ(value, 0xFE);
    // Index 4 sends nothing and fails.
    EXPECT_EQ(Run({}, [&] { return fp.ReadStatusByte(4, &value); }), 0);
}

TEST_F(ElzabLine, BeginReceiptAgainstEveryStatusCase) {
    struct Case {
        const char* name;
        Script script;
        int result;
        int error;
    };
    // Builds the two status reads: ESC 'T' for byte one and ESC 'U' for byte two.
    const auto status = [](unsigned char first, unsigned char second) {
        return Script{{kEsc + "T", StatusReply(first)}, {kEsc + "U", StatusReply(second)}};
    };
    // Appends b to a copy of a, so cases are composed from steps.
    const auto with = [](Script a, const Script& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // BeginReceipt reads both status bytes, judges them, then sends ESC '!'. A failed judgement
    // stops before the '!', but unlike the judgement table, 0x04/0x10 and 0x20 are tolerated here.
    // After a NAK to '!', the status is read again and '!' retried once; a second NAK reads the
    // status a third time and fails with m_nError 0.
    const std::vector<Case> cases = {
        {"fine", with(status(0, 0), {{kEsc + "!", kAck}}), 1, 0},
        {"fine 0x00/0x08", with(status(0, 8), {{kEsc + "!", kAck}}), 1, 0},
        {"no display", status(0x40, 0), 0, 1007},
        {"paper out", status(0, 0x02), 0, 1010},
        {"report missing", status(0x08, 0), 0, 1004},
        {"unknown state", status(0, 0x09), 0, 1000},
        {"receipt cancelled tolerated", with(status(0x04, 0x10), {{kEsc + "!", kAck}}), 1, 0},
        {"name blocked tolerated", with(status(0x20, 0), {{kEsc + "!", kAck}}), 1, 0},
        {"NAK then fine", with(with(status(0, 0), {{kEsc + "!", kNak}}), with(status(0, 0), {{kEsc + "!", kAck}})), 1,
         0},
        {"NAK twice",
         with(with(status(0, 0), {{kEsc + "!", kNak}}), with(status(0, 0), with({{kEsc + "!", kNak}}, status(0, 0)))),
         0, 0},
        {"NAK, then the report is missing", with(with(status(0, 0), {{kEsc + "!", kNak}}), status(0x08, 0)), 0, 1004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.script, [&] { return fp.BeginReceipt(); }), c.result);
        EXPECT_EQ(fp.m_nError, c.error);
    }
}

// ---- queries ----

TEST_F(ElzabLine, VatRatesByFamily) {
    struct Case {
        const char* name;
        Script script;
        int result;
        std::vector<double> rates;
    };
    const std::string d0 = std::string("\x08\xFC\x03\x20\x01\xF4\0\0\xFF\xFF\xFF\0", 12);
    // The family byte from ESC 0xFF chooses the query. Family 2 reads four rate bytes with ESC
    // 'p', families 17 and 44 read ESC 0xD0, and family 9 fails without a second request. A NAK to
    // ESC 0xFF leads to a status read with ESC '[' and is then handled as family 2. The same ESC
    // 0xD0 reply yields different rates for 17 and 44.
    const std::vector<Case> cases = {
        {"family 2",
         {{kEsc + "\xFF", kAck + "\x02"}, {kEsc + "p", kAck + "\x17\x08\x05\xFF"}},
         1,
         {23, 8, 5, -3, -3, -3, -1, -3}},
        {"family 2 by its NAK",
         {{kEsc + "\xFF", kNak}, {kEsc + "[", StatusReply(0)}, {kEsc + "p", kAck + std::string("\x17\x08\x05\x00", 4)}},
         1,
         {23, 8, 5, 0, -3, -3, -1, -3}},
        {"family 17", {{kEsc + "\xFF", kAck + "\x11"}, {kEsc + "\xD0", kAck + d0}}, 1, {23, 8, 5, 0, -3, -3, -1, -3}},
        {"family 44", {{kEsc + "\xFF", kAck + "\x2C"}, {kEsc + "\xD0", kAck + d0}}, 1, {23, 8, 5, 0, -1, 0, -3, -3}},
        {"family 9", {{kEsc + "\xFF", kAck + "\x09"}}, 0, {}},
        {"0xD0 refused", {{kEsc + "\xFF", kAck + "\x11"}, {kEsc + "\xD0", kNak}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every slot starts at 9, so each written one is visible; on failure the array is not
        // compared.
        double rates[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(Run(c.script, [&] { return fp.ReadVatRates(rates); }), c.result);
        if (c.result == 1) {
            EXPECT_EQ(std::vector<double>(rates, rates + 8), c.rates);
        }
    }
}

TEST_F(ElzabLine, ClockCounterNumberAndModelCode) {
    CChrArr date;
    CChrArr time;
    EXPECT_EQ(Run({{kEsc + "5", kAck + std::string("\x02\x04\0\x02\0\x01\0\x09\0\x05", 10)}},
                  [&] { return fp.ReadClock(date, time); }),
              1);
    // The clock bytes are digits, year first, rebuilt as dd.mm.yy and hh:mm.
    EXPECT_EQ(Text(date), "01.02.24");
    EXPECT_EQ(Text(time), "09:05");
    int counter = 0;
    EXPECT_EQ(Run({{kEsc + "f", kAck + "\x34\x12"}}, [&] { return fp.ReadCounter(&counter); }), 1);
    // The counter comes low byte first: 0x34 then 0x12 gives 0x1234.
    EXPECT_EQ(counter, 0x1234);
    CChrArr number;
    EXPECT_EQ(Run({{kEsc + "q", kAck + "AB123456789"}}, [&] { return fp.ReadUniqueNumber(number); }), 1);
    EXPECT_EQ(Text(number), "AB123456789");
    int code = 0;
    EXPECT_EQ(Run({{kEsc + "\xF6", kAck + "\x2A\x01"}}, [&] { return fp.ReadModelCode(&code); }), 1);
    // The code is 42, the first reply byte alone.
    EXPECT_EQ(code, 42);
    EXPECT_EQ(Run({{kEsc + "\xF6", kNak}}, [&] { return fp.ReadModelCode(&code); }), 1);
    // A NAK still succeeds, with 44 as the code.
    EXPECT_EQ(code, 44);
    int family = 0;
    EXPECT_EQ(Run({{kEsc + "\xFF", kAck + "\x11"}}, [&] { return fp.ReadVersion(&family); }), 1);
    EXPECT_EQ(family, 17);
}

TEST_F(ElzabLine, ShortReplyTimesOutWithTheLinkCode) {
    ScopedTestClock instant;  // the 10 s wait passes at once
    // The printer never replies, so EndReceipt fails with the link's time-out code rather than a
    // printer error.
    EXPECT_EQ(Run({{kEsc + "$", ""}}, [&] { return fp.EndReceipt(); }), 0);
    EXPECT_EQ(fp.m_nError, LINK_TIMEOUT);
    // Last: what the short reply brings may arrive after the time-out has passed.
    int counter = 0;
    // One byte of the two-byte counter is not enough, so this read times out as well.
    EXPECT_EQ(Run({{kEsc + "f", kAck + "\x34"}}, [&] { return fp.ReadCounter(&counter); }), 0);
    EXPECT_EQ(fp.m_nError, LINK_TIMEOUT);
}

TEST_F(ElzabLine, StaleInputIsDroppedBeforeTheNextCommand) {
    // The "X" after the ACK stays unread on the line.
    EXPECT_EQ(Run({{kEsc + "$", kAck + "X"}}, [&] { return fp.EndReceipt(); }), 1);
    clock.ResetPaused();
    EXPECT_EQ(Run({{kEsc + "W", kAck}}, [&] { return fp.OpenDrawer(); }), 1);
    // Dropping that stale byte before the next command costs one 100 ms pause; with nothing stale,
    // the following command does not pause at all.
    EXPECT_EQ(clock.PausedMs(), 100u);
    clock.ResetPaused();
    EXPECT_EQ(Run({{kEsc + "W", kAck}}, [&] { return fp.OpenDrawer(); }), 1);
    EXPECT_EQ(clock.PausedMs(), 0u);
}

TEST_F(ElzabLine, FooterCodeAIsTrimmedOnTheLaterModels) {
    // Model 5 sends footer A unpadded, keeping its leading blanks, while model 1 pads it to 16.
    Model(5);
    EXPECT_EQ(Run({{kEsc + "\x09", ""}, {"A  x\n", ""}}, [&] { return fp.PrintFooterLine('A', Chr("  x")); }), 1);
    Model(1);
    EXPECT_EQ(Run({{kEsc + "\x09", ""}, {"A  x" + Blanks(13) + "\n", ""}},
                  [&] { return fp.PrintFooterLine('A', Chr("  x")); }),
              1);
}

// ---- opening the line ----

TEST(ElzabOpen, LineSettingsPerModel) {
    ScopedInstantPauses clock;
    PtyPeer peer(kCom);
    COstrel serial;
    for (int model : {0, 1, 3, 5, 6, 8}) {
        SCOPED_TRACE(model);
        dl::platform::SerialTap tap(peer.Path());
        CFp600 fp;
        fp.m_pSerial = &serial;
        // Open must clear a TCP choice made beforehand and use the serial link.
        fp.m_bUseTcp = true;
        ASSERT_EQ(fp.Open(kCom, model), 1);
        EXPECT_FALSE(fp.m_bUseTcp);
        EXPECT_EQ(fp.m_nModel, model);
        std::string line;  // the last line settings asked for
        // Only the last line request counts, as the line may be set more than once while opening.
        for (const std::string& event : tap.Events())
            if (event.rfind("line ", 0) == 0) line = event;
        // Models below 5 ask for RTS/CTS flow, matching nCtsHandshake in the serial settings.
        EXPECT_EQ(line, model < 5 ? "line 9600,E,8,1 rts/cts" : "line 9600,E,8,1");
        EXPECT_EQ(serial.Settings().nCtsHandshake, model < 5 ? 1 : 0);
        EXPECT_EQ(fp.Close(), 1);
        EXPECT_FALSE(serial.IsOpen());
    }
}

TEST(ElzabOpen, FailuresKeepTheLinkCode) {
    CFp600 unattached;
    // Without m_pSerial, Open fails with the not-open link code.
    EXPECT_EQ(unattached.Open(kCom, 0), 0);
    EXPECT_EQ(unattached.m_nError, LINK_NOT_OPEN);
    COstrel serial;
    CFp600 fp;
    fp.m_pSerial = &serial;
    // Port 17 is refused with the bad-parameter link code.
    EXPECT_EQ(fp.Open(17, 0), 0);
    EXPECT_EQ(fp.m_nError, LINK_BAD_PARAMETER);
}

// ---- TCP ----

TEST(ElzabTcp, StatusByteOverTheSocket) {
    ScopedInstantPauses clock;
    ScriptedElzab printer;
    LinkOnTcp link;
    link.Serve(printer);
    CFp600 fp;
    link.Wire(fp);
    ASSERT_EQ(fp.OpenTcpLink(LinkOnTcp::kAddress, link.Port()), 1);
    // Model 8 is one that IsNetworkModel accepts.
    fp.m_nModel = 8;
    printer.Play({{kEsc + "U", kNak}, {kEsc + "U", StatusReply(0x08)}});
    int value = 0;
    // The NAK retry works as on the serial line.
    EXPECT_EQ(fp.ReadStatusByte(2, &value), 1);
    EXPECT_EQ(value, 8);
    EXPECT_TRUE(printer.Finished());
    EXPECT_EQ(fp.Attach(1, 8), 1);  // the connection stays
    EXPECT_TRUE(fp.m_bUseTcp);
    EXPECT_EQ(fp.Close(), 1);
    link.peer.SetResponder(nullptr);
}

}  // namespace
