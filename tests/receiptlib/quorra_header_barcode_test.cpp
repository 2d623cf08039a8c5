// The receipt header, the second currency and bar codes of libquorra through its exports, against the
// simulated Dravo printer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "dravo_frames.h"
#include "quorra_library.h"
#include "sim/dravo/dravo_simulator.h"

namespace {

// Wraps one simulated printer of the given model and one loaded copy of the library; the
// constructor starts the simulator on TCP, starts a session through qvStart4, then clears the
// recorded frames so a test sees only its own traffic. `ok` stays false if either start fails.
struct Session {
    explicit Session(int model, const sim::DravoIdentity* identity = nullptr) : printer(model) {
        if (identity) printer.SetIdentity(*identity);
        std::string error;
        ok = printer.StartOnTcp(error);
        ok = ok && q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()) == 0;
        printer.ClearFrames();
    }
    sim::DravoSimulator printer;
    // Declared after `printer`, so the library copy is built after the simulator and destroyed
    // before it.
    QuorraLibrary q{QUORRA_QUICK_SO};
    bool ok = false;
};

TEST(QuorraHeader, LinesTakeTheirAttributesAndAlignmentAndAnOpenDayRefusesThem) {
    Session s(50);
    ASSERT_TRUE(s.ok);
    int one = 0, lines = 0, width = 0;
    char chars[8];
    // The header width read here sizes the expected text below; requiring at least 30 keeps `half
    // - 5` and `width - 12` from going negative.
    ASSERT_EQ(s.q.qvParHeader(&one, &lines, &width, chars), 0);
    ASSERT_GE(width, 30);
    const std::string longName(50, 'N');
    // Each line of the first argument pairs with the same line of the second. For width 40: "dc"
    // turns "SKLEP" into \x03, 7 spaces, SKLEP and 8 spaces (20 = half the width); "r"
    // right-aligns the second line behind 28 spaces; the 50-character line is cut to 40; trailing
    // newlines pad to `lines`.
    ASSERT_EQ(s.q.qvDefHeader("dc\nr\n\nL\nxyz", ("SKLEP\nUL. PROSTA 1\n\n" + longName + "\nbez zmian").c_str()), 0)
        << s.q.qvError();
    const auto half = static_cast<std::size_t>(width / 2);
    const std::string centred = std::string((half - 5) / 2, ' ') + "SKLEP";
    const std::string expected = "\x03" + centred + std::string(half - centred.size(), ' ') + "\n" +
                                 std::string(static_cast<std::size_t>(width) - 12, ' ') + "UL. PROSTA 1\n\n" +
                                 longName.substr(0, static_cast<std::size_t>(width)) + "\nbez zmian" +
                                 std::string(static_cast<std::size_t>(lines - 5), '\n');
    // The whole header goes out as the single field of one "h" frame.
    EXPECT_EQ(FieldsOf(s.printer, "h"), std::vector<std::string>{expected});

    // Nothing to send for an empty header; an open day refuses the header before anything is sent.
    s.printer.ClearFrames();
    EXPECT_EQ(s.q.qvDefHeader("", ""), 0);
    EXPECT_TRUE(FieldsOf(s.printer, "h").empty());
    s.printer.SetDayOpen(true);
    EXPECT_EQ(s.q.qvDefHeader("c", "SKLEP"), -2);
    EXPECT_EQ(s.q.qvError(), 777);
    EXPECT_TRUE(FieldsOf(s.printer, "h").empty());
}

TEST(QuorraHeader, SecondCurrencyNeedsASession) {
    QuorraLibrary idle{QUORRA_QUICK_SO};
    // A copy that never started a session answers -1.
    EXPECT_EQ(idle.qvSecondCurrency("EUR", 431), -1);
    Session s(40);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.q.qvSecondCurrency("EUR", 431), 0);
    // Accepted with a session, yet nothing reaches the printer.
    EXPECT_TRUE(s.printer.Trace().empty());
}

TEST(QuorraBarCode, CapabilityFollowsTheIdentification) {
    struct Case {
        const char* family;
        const char* edition;
        const char* firmware;
        int answer;
    };
    // FVA editions pass on any firmware; RO on family 26 passes only below 1.06.0000; family 88 RO
    // and the short firmware "1.04" are refused with -3.
    const Case cases[] = {{"26", "FVA", "2.04.6500", 0}, {"88", "FVA", "1.00.0000", 0}, {"26", "RO", "1.03.0001", 0},
                          {"26", "RO", "1.05.9999", 0},  {"26", "RO", "1.06.0000", -3}, {"26", "RO", "2.04.0000", -3},
                          {"88", "RO", "1.04.0000", -3}, {"26", "RO", "1.04", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + ";" + c.edition + ";" + c.firmware);
        Session s(69);
        ASSERT_TRUE(s.ok);
        sim::DravoIdentity id = s.printer.Identity();
        id.family = c.family;
        id.edition = c.edition;
        id.firmware = c.firmware;
        // The identity changes after the session starts, so the answer must come from what the
        // printer reports when qvParPrintBarCode runs.
        s.printer.SetIdentity(id);
        EXPECT_EQ(s.q.qvParPrintBarCode(), c.answer);
    }
}

TEST(QuorraBarCode, ValuesOutOfRangeFailBeforeSendingAndModel73CutsItsCodeC) {
    Session s(50);
    ASSERT_TRUE(s.ok);
    const auto print = s.q.qvPrintBarCode;
    ASSERT_EQ(print('J', 'A', 'N', 40, 2, "5901234123457"), 0) << s.q.qvError();
    // The arguments join as t1+sym, t3 followed by 0, then height, width and data, separated by
    // colons.
    EXPECT_EQ(FieldsOf(s.printer, "q"), std::vector<std::string>{"JA:N0:40:2:5901234123457"});
    struct Bad {
        char t1, sym, t3;
        int height, width;
    };
    // Each case breaks one value: an unknown symbology ('L', '@'), type ('X', 0) or third letter
    // ('Z'), or a height or width of -1 or 101.
    for (const Bad b : {Bad{'J', 'L', 'N', 40, 2}, Bad{'J', '@', 'N', 40, 2}, Bad{'X', 'A', 'N', 40, 2},
                        Bad{'J', 'A', 'Z', 40, 2}, Bad{'J', 'A', 'N', 101, 2}, Bad{'J', 'A', 'N', -1, 2},
                        Bad{'J', 'A', 'N', 40, 101}, Bad{0, 'A', 'N', 40, 2}}) {
        SCOPED_TRACE(std::string(1, b.t1) + b.sym + b.t3 + " " + std::to_string(b.height) + " " +
                     std::to_string(b.width));
        s.printer.ClearFrames();
        EXPECT_EQ(print(b.t1, b.sym, b.t3, b.height, b.width, "123"), -2);
        EXPECT_EQ(s.q.qvError(), 771);
        EXPECT_TRUE(s.printer.Trace().empty());
    }
    // The printer's refusal comes back mapped.
    s.printer.NakCommand("q", 114);
    EXPECT_EQ(print('B', 'K', 'D', 0, 0, "1"), -2);
    EXPECT_EQ(s.q.qvError(), 771);

    Session m73(73);
    ASSERT_TRUE(m73.ok);
    const auto print73 = m73.q.qvPrintBarCode;
    // On model 73, type 'C' goes out with height 50 instead of 80 and only the first 12 digits;
    // 'D' is sent unchanged.
    ASSERT_EQ(print73('0', 'C', 'U', 80, 3, "1234567890123"), 0) << m73.q.qvError();
    ASSERT_EQ(print73('0', 'D', 'U', 80, 3, "1234567890123"), 0) << m73.q.qvError();
    EXPECT_EQ(FieldsOf(m73.printer, "q"),
              (std::vector<std::string>{"0C:U0:50:3:123456789012", "0D:U0:80:3:1234567890123"}));
}

// A logo without pixels, or with more rows than the printer stores, is refused with 771 before
// anything goes out (a 54-byte file announcing 65,535 empty rows would otherwise cost 65,535
// exchanges); a logo the printer takes goes out whole.
TEST(QuorraLogo, AnEmptyOrTooTallLogoIsRefusedBeforeSending) {
    Session s(69);
    ASSERT_TRUE(s.ok);
    // Looks up the export by name, typed after the declared qvDefGraphics.
    const auto defGraphics = s.q.Fn<decltype(::qvDefGraphics)>("qvDefGraphics");
    ASSERT_NE(defGraphics, nullptr);
    struct Case {
        const char* what;
        int width, height;
        std::size_t data;
    };
    // Each 8-pixel 1-bit row takes one byte padded to four, so 1025 rows carry 4100 bytes of pixel
    // data.
    for (const Case c : {Case{"width 0, 65535 rows", 0, 65535, 0}, Case{"no rows", 100, 0, 0},
                         Case{"1025 rows", 8, 1025, 4100}}) {
        SCOPED_TRACE(c.what);
        s.printer.ClearFrames();
        EXPECT_EQ(defGraphics(1, WriteBmp("logo.bmp", c.width, c.height, 1, c.data).c_str()), -2);
        EXPECT_EQ(s.q.qvError(), 771);
        EXPECT_TRUE(s.printer.Trace().empty());
    }
    s.printer.ClearFrames();
    ASSERT_EQ(defGraphics(1, WriteBmp("logo.bmp", 8, 1024, 1, 4096).c_str()), 0) << s.q.qvError();
    // The accepted 1024-row logo takes one "(LD" exchange per row.
    EXPECT_EQ(Count(s.printer.Trace(), "(LD"), 1024);
    EXPECT_EQ(s.printer.Logos(), 1);
}

// The older card slip goes where the printer reports the wide footer at session start.
TEST(QuorraCardSlip, OlderSlipNeedsTheWideFooter) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide);
        // Each case builds its own simulator because the wide-footer setting must be in place
        // before the session starts.
        sim::DravoSimulator printer(40);
        printer.SetWideFooter(wide);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        QuorraLibrary q{QUORRA_QUICK_SO};
        ASSERT_EQ(q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()), 0);
        EXPECT_EQ(q.Fn<int()>("qvParVISA")(), wide ? 0 : -3);
    }
}

}  // namespace
