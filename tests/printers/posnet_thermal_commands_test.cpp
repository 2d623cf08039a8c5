// The receipt commands of CPosnetThermal, byte for byte, against a hand-scripted printer on a
// pseudo-terminal: field formats, the model rules that change the bytes, the range checks that
// stop a command before anything is sent, and the closes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/cp1250_literal.h"
#include "platform/ui.h"
#include "printers/posnet-thermal/posnet_thermal.h"
#include "tests/printers/posnet_test_support.h"

using namespace dl::literals;
using namespace posnet_test;

namespace {

constexpr int kCom = 6;

// Copies a `_w1250` literal into a std::string, so it can be compared with ErrorText results and
// message-box texts.
std::string W(std::string_view s) { return std::string(s); }

class PosnetThermalCommands : public ScriptedPosnetTest {
protected:
    // Each test gets a fresh driver, scripted printer and serial link, opened on kCom.
    PosnetThermalCommands() : ScriptedPosnetTest(kCom) {}
};

// ---- field formats ----

TEST(PosnetThermalFields, Amounts) {
    // Amounts always have two decimals and are rounded to the nearest cent. So 99.999 carries to
    // "100.00". A negative value that rounds to zero loses its sign: -0.001 and -0.0 both give
    // "0.00".
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.50"}, {0.0, "0.00"},    {-3.0, "-3.00"}, {1234567.891, "1234567.89"},
        {0.005, "0.01"}, {-0.001, "0.00"}, {-0.0, "0.00"},  {99.999, "100.00"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(Text(CPosnetThermal::AmountText(value)), text) << value;
}

TEST(PosnetThermalFields, Quantities) {
    // Whole numbers have no decimal point (10 gives "10"). Fractions keep at most four decimals
    // and drop trailing zeros: 0.33333 gives "0.3333". A value that rounds to a whole number with
    // four decimals still keeps one: 2.00001 gives "2.0", not "2".
    const std::pair<double, const char*> cases[] = {
        {3, "3"},           {10, "10"},   {1.5, "1.5"},         {0.125, "0.125"}, {2.3456, "2.3456"}, {0.1, "0.1"},
        {1.2345, "1.2345"}, {2.5, "2.5"}, {1000000, "1000000"}, {2.00001, "2.0"}, {0.33333, "0.3333"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(Text(CPosnetThermal::QuantityText(value)), text) << value;
}

// ---- opening ----

TEST_F(PosnetThermalCommands, BeginReceipt) {
    // "83" is the check of the body "0$h". It is written as two hex digits before ESC \.
    EXPECT_EQ(posnet.BeginReceipt(), 1);
    EXPECT_EQ(printer.LastFrame(), "\x1bP0$h83\x1b\\");
    EXPECT_EQ(posnet.m_nError, 0);
}

TEST_F(PosnetThermalCommands, HeaderLinesStandInTheirPlaces) {
    struct Case {
        const char *line1, *line2, *line3;
        std::string body;
    };
    // The count after "0;" is the position of the last non-empty line. Empty lines before it go
    // out as a single space, and lines after it are dropped. For example, {"A","","C"} gives
    // "0;3$hA\r \rC\r". With no text at all the count is left out entirely.
    const Case cases[] = {
        {"", "", "", "0$h"},
        {"Jan", "", "", "0;1$hJan\r"},
        {"", "Jan", "", "0;2$h \rJan\r"},
        {"", "", "Jan", "0;3$h \r \rJan\r"},
        {"A", "", "C", "0;3$hA\r \rC\r"},
        {"A", "B", "", "0;2$hA\rB\r"},
        {"", "B", "C", "0;3$h \rB\rC\r"},
        {"A", "B", "C", "0;3$hA\rB\rC\r"},
        {"\xA3\xF3\x64\x9F", "", "", "0;1$h\x9C\xA2\x64\xA6\r"},  // letters go out in Mazovia
        {"a\rb\x1b"
         "c",
         "", "", "0;1$ha b c\r"},  // nothing in a text may end the frame
    };
    for (const Case& c : cases) {
        // Every variant must succeed. The expected frame is built with its check, like the bare
        // opening above.
        EXPECT_EQ(posnet.BeginReceiptWithLines(Chr(c.line1), Chr(c.line2), Chr(c.line3)), 1) << c.body;
        EXPECT_EQ(printer.LastFrame(), Framed(c.body)) << c.body;
    }
}

// ---- sale lines ----

struct SaleCase {
    // The model is set with Model() and pad goes to m_bPadLines. The flag is the argument after
    // the unit. quantityField is the expected text between the two CRs of the frame.
    int model;
    bool pad;
    const char* name;
    double quantity;
    const char* unit;
    int flag;
    std::string quantityField;
};

TEST_F(PosnetThermalCommands, SaleLineFieldsByModel) {
    // With padding, a name is filled with spaces to exactly 40 bytes.
    const std::string name40 = "Chleb" + std::string(35, ' ');
    // When a model writes the unit, a whole quantity gets a trailing "." and then a space and the
    // unit ("2. szt"). Flag 1 turns a whole number into "2.0" instead. Models 5, 12 and 8 write
    // only the number, so the flag changes nothing there (2 with flag 1 gives "2"). Units are
    // trimmed and cut to four bytes: " kilogram " gives "kilo". Padded fields are right-aligned in
    // 16 bytes, and longer text is cut at 16: "123456789012.5 kg" has 17 bytes and loses its last
    // letter.
    const SaleCase cases[] = {
        // The documented example: model 20 writes the unit, model 5 does not.
        {20, false, "Chleb", 2, "szt", 0, "2. szt"},
        {5, false, "Chleb", 2, "szt", 0, "2"},
        {20, false, "Chleb", 2.5, "kg", 0, "2.5 kg"},
        {20, false, "Chleb", 2, "kg", 1, "2.0 kg"},
        {12, false, "Chleb", 2.5, "kg", 0, "2.5"},
        {12, false, "Chleb", 2, "kg", 1, "2"},
        {20, false, "Chleb", 0.125, "kg", 0, "0.125 kg"},
        {5, false, "Chleb", 0.1, "kg", 0, "0.1"},
        {5, false, "Chleb", 1.2345, "kg", 0, "1.2345"},
        {5, false, "Chleb", 10, "kg", 0, "10"},
        // Units: trimmed, at most four bytes; model 14 names square and cubic metres its own way.
        {1, false, "Chleb", 3, " kilogram ", 0, "3. kilo"},
        {9, false, "Chleb", 3, "  kg  ", 0, "3. kg"},
        {13, false, "Chleb", 3, "m^2", 0, "3. m^2"},
        {14, false, "Chleb", 3, " m^2 ", 0, "3. m.kw"},
        {14, false, "Chleb", 1.5, "m3", 1, "1.5 m.sz"},
        {23, false, "Chleb", 3, "szt", 0, "3. szt"},
        {18, false, "Chleb", 3, "szt", 0, "3. szt"},
        {8, false, "Chleb", 3, "szt", 0, "3"},
        {20, false, "Chleb", 3, "s\x1bzt", 0, "3. s zt"},
        // Fixed-width lines: the quantity text right-aligned in 16.
        {20, true, "Chleb", 2, "szt", 0, "          2. szt"},
        {5, true, "Chleb", 2, "szt", 0, "               2"},
        {20, true, "Chleb", 123456789012.5, "kg", 0, "123456789012.5 k"},
    };
    for (const SaleCase& c : cases) {
        // The model changes between cases on the same open link, so each frame reflects only the
        // current model.
        Model(c.model);
        posnet.m_bPadLines = c.pad;
        EXPECT_EQ(posnet.SaleLine(1, Chr(c.name), 1, 3.5, c.quantity, Chr(c.unit), c.flag, 7.0), 1) << c.quantityField;
        const std::string name = c.pad ? name40 : c.name;
        // Body layout: three-digit line number, "$l", name, CR, quantity field, CR, rate letter,
        // then slash-ended amounts.
        EXPECT_EQ(printer.LastFrame(), Framed("001$l" + name + "\r" + c.quantityField + "\rA/3.50/7.00/"))
            << c.model << " " << c.quantityField;
    }
}

TEST_F(PosnetThermalCommands, SaleLineNames) {
    // The name is 41 bytes, one over the limit. Only the first 40 are sent, whether or not padding
    // is on.
    const std::string name41 = std::string(40, 'N') + "X";
    struct Case {
        bool pad;
        std::string name, sent;
    };
    // Polish letters are converted, and CR and ESC become spaces. The embedded NUL in "A\0B" is
    // sent as it is: the name is not cut at it.
    const Case cases[] = {
        {false, name41, std::string(40, 'N')},
        {true, name41, std::string(40, 'N')},
        {true, std::string(40, 'M'), std::string(40, 'M')},
        {true, "Ser", "Ser" + std::string(37, ' ')},
        {false, "\xAF\xF3\xB3w", "\xA1\xA2\x92w"},  // "Żółw" in Mazovia
        {false, "Ser\r\x1bP", "Ser  P"},            // CR and ESC would cut the frame short
        {false, std::string("A\0B", 3), std::string("A\0B", 3)},
    };
    // Model 5 writes no unit, so the quantity is a bare "1", or "1" right-aligned in 16 bytes when
    // padded.
    Model(5);
    for (const Case& c : cases) {
        posnet.m_bPadLines = c.pad;
        EXPECT_EQ(posnet.SaleLine(12, Chr(c.name), 2, 1, 1, Chr("szt"), 0, 1), 1);
        const std::string quantity = c.pad ? std::string(15, ' ') + "1" : "1";
        EXPECT_EQ(printer.LastFrame(), Framed("012$l" + c.sent + "\r" + quantity + "\rB/1.00/1.00/")) << c.name;
    }
}

// Slots 1 to 6 are letters A to F on every model; the seventh letter and whether the quantity field
// carries a unit part (here an empty unit after "1. ") go by model.
TEST_F(PosnetThermalCommands, SaleLineRateLetters) {
    struct Case {
        int model;
        char seventh;
        std::string quantity;
    };
    const Case cases[] = {
        {1, 'Z', "1. "},  {2, 'Z', "1"},    {3, 'Z', "1"},    {4, 'G', "1"},    {5, 'Z', "1"},    {6, 'Z', "1"},
        {7, 'Z', "1"},    {8, 'G', "1"},    {9, 'Z', "1. "},  {10, 'G', "1"},   {11, 'G', "1"},   {12, 'Z', "1"},
        {13, 'G', "1. "}, {14, 'G', "1. "}, {15, 'Z', "1. "}, {16, 'Z', "1. "}, {17, 'G', "1. "}, {18, 'G', "1. "},
        {19, 'G', "1. "}, {20, 'G', "1. "}, {21, 'G', "1. "}, {22, 'G', "1. "}, {23, 'G', "1. "},
    };
    for (const Case& c : cases) {
        Model(c.model);
        for (int slot = 1; slot <= 7; ++slot) {
            // 255 is the highest line number accepted (256 is refused in the range test). An empty
            // unit still leaves "1. " on models that write units.
            ASSERT_EQ(posnet.SaleLine(255, Chr("X"), slot, 1, 1, CChrArr(), 0, 1), 1);
            // Slots 1–6 index "ABCDEF". Slot 7 takes the model's own letter.
            const char letter = slot < 7 ? "ABCDEF"[slot - 1] : c.seventh;
            EXPECT_EQ(printer.LastFrame(), Framed("255$lX\r" + c.quantity + "\r" + letter + "/1.00/1.00/"))
                << c.model << " " << slot;
        }
    }
}

TEST_F(PosnetThermalCommands, SaleLineRangeChecksSendNothing) {
    struct Case {
        int line, slot, error;
    };
    // A slot outside 1..7 fails with 103. A line number outside 0..255 fails with 9999.
    const Case cases[] = {{1, 0, 103}, {1, 8, 103}, {1, -1, 103}, {256, 1, 9999}, {-1, 1, 9999}, {1000, 1, 9999}};
    for (const Case& c : cases) {
        // Both SaleLine and SaleLineWithDiscount apply the same checks, return 0 and set m_nError
        // before anything is written.
        EXPECT_EQ(posnet.SaleLine(c.line, Chr("X"), c.slot, 1, 1, Chr("szt"), 0, 1), 0);
        EXPECT_EQ(posnet.m_nError, c.error) << c.line << " " << c.slot;
        EXPECT_EQ(posnet.SaleLineWithDiscount(c.line, Chr("X"), c.slot, 1, 1, Chr("szt"), 0, 1, 1, 1.0), 0);
        EXPECT_EQ(posnet.m_nError, c.error) << c.line << " " << c.slot;
    }
    EXPECT_EQ(posnet.SaleLine(0, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1), 1);  // line 0 is a valid number
    // Only the last call reached the printer: one frame and its enquiry.
    EXPECT_EQ(printer.Sequence(), "FE");
}

TEST_F(PosnetThermalCommands, SaleLineDiscounts) {
    struct Case {
        int kind;
        double discount;
        std::string parameters, tail;
    };
    // Kinds 1–4 add ";kind" to the parameters and a discount field after the amounts. Kind 1 keeps
    // the sign (-1.5 gives "-1.50"), but kind 2 writes the magnitude (-10 gives "10.00"). Kinds 0
    // and 5 send a plain line with no discount field.
    const Case cases[] = {
        {1, -1.5, "003;1", "-1.50/"}, {3, 2.0, "003;3", "2.00/"}, {2, -10, "003;2", "10.00/"},
        {4, 5.5, "003;4", "5.50/"},   {0, 1.0, "003", ""},        {5, 1.0, "003", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posnet.SaleLineWithDiscount(3, Chr("Mleko"), 2, 4.0, 2, Chr("szt"), 0, 8.0, c.kind, c.discount), 1);
        EXPECT_EQ(printer.LastFrame(), Framed(c.parameters + "$lMleko\r2. szt\rB/4.00/8.00/" + c.tail)) << c.kind;
    }
}

TEST_F(PosnetThermalCommands, RefusedSaleLineLeavesNoError) {
    // An enquiry answer of 0x61 refuses the line. The refusal shows only in the 0 result; m_nError
    // stays 0.
    printer.SetEnq(0x61);
    EXPECT_EQ(posnet.SaleLine(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1), 0);
    EXPECT_EQ(posnet.m_nError, 0);
}

// Model 18 waits for the printer before a line, and asks again after a failed status read.
TEST_F(PosnetThermalCommands, ModelEighteenWaitsForThePrinter) {
    // Pauses are recorded but not waited. A ready printer here needs none, as the final check
    // shows.
    ScopedInstantPauses pauses;
    Model(18);
    // Model 18 sends one DLE poll before the frame.
    EXPECT_EQ(posnet.SaleLine(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1), 1);
    EXPECT_EQ(printer.Sequence(), "DFE");

    printer.Clear();
    // The first enquiry answer is out of range, so the driver polls DLE once more and repeats the
    // enquiry. The in-range 0x65 then lets the line succeed.
    printer.QueueEnq({0x7F, 0x65});  // an answer out of range: the read failed
    EXPECT_EQ(posnet.SaleLine(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1), 1);
    EXPECT_EQ(printer.Sequence(), "DFEDE");

    printer.Clear();
    // Two bad answers in a row: there is no third attempt, and the line fails with 9999.
    printer.QueueEnq({0x7F, 0x7F});
    EXPECT_EQ(posnet.SaleLine(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1), 0);
    EXPECT_EQ(posnet.m_nError, 9999);
    EXPECT_EQ(printer.Sequence(), "DFEDE");  // asked again only once

    printer.Clear();
    EXPECT_EQ(posnet.SaleLineWithDiscount(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1, 1, -0.5), 1);
    // With a discount, model 18 polls both before the frame and again before the enquiry, so the
    // sequence is D F D E.
    EXPECT_EQ(printer.Sequence(), "DFDE");

    printer.Clear();
    printer.QueueEnq({0x7F});
    EXPECT_EQ(posnet.SaleLineWithDiscount(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1, 1, -0.5), 0);
    // A failed status read on a discounted line is not retried.
    EXPECT_EQ(printer.Sequence(), "DFDE");  // no second status read
    EXPECT_EQ(pauses.PausedMs(), 0u);

    // IsModel(18) holds for model 23 too (see the link tests), but only model 18 itself polls
    // before a line.
    Model(23);  // the rest of the family does not wait
    EXPECT_EQ(posnet.SaleLine(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1), 1);
    EXPECT_EQ(printer.Sequence(), "FE");
}

TEST_F(PosnetThermalCommands, ModelEighteenLineStopsWhenTheWaitIsBroken) {
    Model(18);
    // The break set in advance stops the DLE wait. The line fails with LINK_USER_BREAK, and no
    // frame leaves.
    serial.Break();
    EXPECT_EQ(posnet.SaleLine(1, Chr("X"), 1, 1, 1, Chr("szt"), 0, 1), 0);
    EXPECT_EQ(posnet.m_nError, LINK_USER_BREAK);
    EXPECT_EQ(printer.Frames().size(), 0u);
}

// ---- packaging ----

TEST_F(PosnetThermalCommands, PackagingLines) {
    // Without a line number the parameter is a bare "0". The name and quantity are both "1", the
    // letter is P, and the amount appears twice.
    EXPECT_EQ(posnet.PackagingSaleLine(2.5), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("0$l1\r1\rP/2.50/2.50/"));
    EXPECT_EQ(posnet.PackagingSaleLineAt(7, 0.5), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("007$l1\r1\rP/0.50/0.50/"));
    EXPECT_EQ(posnet.PackagingSaleLineAt(255, 1), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("255$l1\r1\rP/1.00/1.00/"));
    printer.Clear();
    for (int line : {0, 256, -3}) {
        EXPECT_EQ(posnet.PackagingSaleLineAt(line, 1), 0);
        EXPECT_EQ(posnet.m_nError, 9999);
    }
    EXPECT_EQ(printer.Frames().size(), 0u);
}

TEST_F(PosnetThermalCommands, PackagingCommandsAndTheirCheckByModel) {
    struct Case {
        int model;
        std::function<int(CPosnetThermal&)> command;
        std::string body;
        bool check;
    };
    // Each factory captures its arguments by value, so every case stores a ready call in a
    // std::function.
    const auto issue = [](int n, double q, double a) {
        return [=](CPosnetThermal& p) { return p.PackagingIssue(n, q, a); };
    };
    const auto ret = [](int n, double q, double a) {
        return [=](CPosnetThermal& p) { return p.PackagingReturn(n, q, a); };
    };
    const auto amount = [](double a) { return [=](CPosnetThermal& p) { return p.PackagingAmount(a); }; };
    // Issue uses code 6 and return uses 10. A negative amount adds 1 (giving 7 or 11) and is
    // written as a magnitude. A number in 1..9999 with a positive quantity adds ";1" and
    // "\rNNNN\rquantity\r", with the number padded to four digits (42 gives "0042"). Number 0,
    // 10000, or a quantity of zero or less drops that part. Any code except exactly "6" carries
    // the check only on some models, for example 15 but not 12. PackagingAmount always sends code
    // 6, and a negative amount keeps its sign there ("-1.50").
    const Case cases[] = {
        {12, issue(42, 2, 3), "6;1$d3.00/0042\r2\r", false},
        {15, issue(42, 2, 3), "6;1$d3.00/0042\r2\r", true},
        {12, issue(42, 2, -3), "7;1$d3.00/0042\r2\r", false},
        {15, issue(42, 2, -3), "7;1$d3.00/0042\r2\r", true},
        {12, issue(0, 2, -3), "7$d3.00/", false},
        {15, issue(0, 2, -3), "7$d3.00/", true},
        {12, issue(0, 2, 3), "6$d3.00/", true},  // exactly "6": always checked
        {15, issue(0, 2, 3), "6$d3.00/", true},
        {20, issue(9999, 1.5, 1), "6;1$d1.00/9999\r1.5\r", true},
        {20, issue(10000, 1, 1), "6$d1.00/", true},
        {20, issue(5, 0, 1), "6$d1.00/", true},
        {20, issue(5, -1, 1), "6$d1.00/", true},
        {1, ret(5, 1, 1.2), "10;1$d1.20/0005\r1\r", false},
        {9, ret(5, 1, 1.2), "10;1$d1.20/0005\r1\r", true},
        {1, ret(5, 1, -1.2), "11;1$d1.20/0005\r1\r", false},
        {22, ret(5, 1, -1.2), "11;1$d1.20/0005\r1\r", true},
        {23, ret(0, 1, -1.2), "11$d1.20/", false},
        {17, ret(0, 1, 1.2), "10$d1.20/", true},
        {4, amount(1.5), "6$d1.50/", true},
        {21, amount(-1.5), "6$d-1.50/", true},
    };
    for (const Case& c : cases) {
        Model(c.model);
        EXPECT_EQ(c.command(posnet), 1) << c.body;
        EXPECT_EQ(printer.LastFrame(), Framed(c.body, c.check)) << c.model << " " << c.body;
    }
    Model(20);
    // Variant 9 is not a known one and is sent as an issue, code 6.
    EXPECT_EQ(posnet.PackagingCommand(1, 1, 1, 9), 1);  // an unknown variant issues
    EXPECT_EQ(printer.LastFrame(), Framed("6;1$d1.00/0001\r1\r"));
}

// ---- drawer and service codes ----

TEST_F(PosnetThermalCommands, DCommandsCarryNoCheck) {
    for (int model : {12, 15, 20}) {
        Model(model);
        EXPECT_EQ(posnet.OpenDrawer(), 1);
        EXPECT_EQ(posnet.DCommandThree(), 1);
        EXPECT_EQ(posnet.DCommandFour(), 1);
        EXPECT_EQ(printer.Frames(), (std::vector<std::string>{"\x1bP1$d\x1b\\", "\x1bP3$d\x1b\\", "\x1bP4$d\x1b\\"}));
    }
    printer.Clear();
    // DCommand refuses 0, 4 and -1. It returns 0, leaves m_nError at 0 and sends nothing, even
    // though DCommandFour above does send code 4.
    for (int n : {0, 4, -1}) EXPECT_EQ(posnet.DCommand(n), 0);
    EXPECT_EQ(posnet.m_nError, 0);
    EXPECT_EQ(printer.Events(), "");
}

// ---- cancelling ----

TEST_F(PosnetThermalCommands, CancelReceiptSendsCanThenTheCancel) {
    EXPECT_EQ(posnet.CancelReceipt(), 1);
    // CancelReceipt writes the CAN byte (0x18) first, then the "0$e" frame, then the ENQ (0x05).
    EXPECT_EQ(printer.Events(), "\x18" + Framed("0$e") + "\x05");
    printer.Clear();
    // CancelTransaction sends only a frame and its enquiry, with no CAN before it.
    EXPECT_EQ(posnet.CancelTransaction(), 1);
    EXPECT_EQ(printer.Sequence(), "FE");
    printer.SetEnq(0x60);
    // The 0x60 answer refuses the cancel without setting an error.
    EXPECT_EQ(posnet.CancelReceipt(), 0);
    EXPECT_EQ(posnet.m_nError, 0);
}

// ---- closes ----

TEST_F(PosnetThermalCommands, CloseReceiptAndTheCashRuleOfModelEighteen) {
    ScopedInstantPauses pauses;
    struct Case {
        int model;
        double paid;
        const char* sent;
    };
    // Models 18 and 23 send "0.00" when the paid amount is below the total (20 against 50). A
    // payment equal to or above the total, and any payment on other models, is sent as given.
    const Case cases[] = {{23, 20, "0.00"}, {18, 20, "0.00"},  {23, 60, "60.00"}, {23, 50, "50.00"},
                          {23, 0, "0.00"},  {20, 20, "20.00"}, {1, 20, "20.00"}};
    for (const Case& c : cases) {
        Model(c.model);
        pauses.ResetPaused();
        // The second argument (paid) is written before the first (total 50).
        EXPECT_EQ(posnet.CloseReceipt(50, c.paid), 1);
        EXPECT_EQ(printer.LastFrame(), Framed(std::string("1;00$e   \r") + c.sent + "/50.00/")) << c.model;
        EXPECT_EQ(pauses.PausedMs(), 3000u);  // the printer prints before it is asked
        EXPECT_EQ(printer.Sequence(), "FE");
    }
}

TEST_F(PosnetThermalCommands, CloseReceiptWithLines) {
    ScopedInstantPauses pauses;
    struct Case {
        int kind;
        double discount;
        const char *line1, *line2, *line3;
        std::string body;
    };
    // These closes drop empty lines instead of sending a space: {"A","","C"} gives count 2 and
    // "A\rC\r". Kinds 1 and 2 add ";0;kind" and the discount amount, and the line count is then
    // always present ({2,5,"","B",""} gives "1;0;1;0;2"). Kind 3 is sent as if there were no
    // discount. Lines are not converted to Mazovia, but a CR in them still becomes a space.
    const Case cases[] = {
        {0, 0, "", "", "", "1;0$e   \r10.00/12.00/"},
        {0, 0, "A", "", "C", "1;0;2$e   \rA\rC\r10.00/12.00/"},
        {1, 1.5, "A", "B", "C", "1;0;3;0;1$e   \rA\rB\rC\r10.00/12.00/1.50/"},
        {2, 5, "", "B", "", "1;0;1;0;2$e   \rB\r10.00/12.00/5.00/"},
        {3, 5, "", "", "", "1;0$e   \r10.00/12.00/"},
        {0, 0, "\xA3\xF3\x64\x9F", "x\ry", "", "1;0;2$e   \r\xA3\xF3\x64\x9F\rx y\r10.00/12.00/"},  // not converted
    };
    for (const Case& c : cases) {
        // The 10 is written before the 12, just as CloseReceipt writes paid before total.
        EXPECT_EQ(posnet.CloseReceiptWithLines(12, 10, c.kind, c.discount, Chr(c.line1), Chr(c.line2), Chr(c.line3)),
                  1);
        EXPECT_EQ(printer.LastFrame(), Framed(c.body)) << c.body;
    }
    // Six closes, each followed by a 3000 ms pause.
    EXPECT_EQ(pauses.PausedMs(), 6 * 3000u);
}

// Returns a value-initialised struct: all numbers zero and every text field zero-filled.
PosnetCloseTotals Totals() {
    PosnetCloseTotals t{};
    return t;
}

// Footer() does the same: count zero and every line and name zero-filled.
PosnetCloseFooter Footer() {
    PosnetCloseFooter f{};
    return f;
}

TEST_F(PosnetThermalCommands, ReceiptDiscountClose) {
    ScopedInstantPauses pauses;
    PosnetCloseTotals t = Totals();
    PosnetCloseFooter f = Footer();
    t.dTotal = 100;
    EXPECT_EQ(posnet.ReceiptDiscount(t, f), 1);
    // With only a total, eleven zero parameters follow. After "$x" and three spaces come eight
    // CR-ended text fields (five line slots, three form names), then nine amounts.
    EXPECT_EQ(printer.LastFrame(),
              Framed("0;0;0;0;0;0;0;0;0;0;0$x   \r\r\r\r\r\r\r\r\r100.00/0.00/0.00/0.00/0.00/0.00/0.00/0.00/0.00/"));

    t = Totals();
    f = Footer();
    t.dTotal = 120;
    t.dPaid = 50;
    t.dPayment1 = 40;
    t.dPayment3 = 30;
    t.dDepositReturn = 2;
    t.dExtra = 1;
    t.nKind = 4;
    t.dDiscountPercent = 12.5;
    t.dNamedPayment = 9;  // not read by this close
    f.nLineCount = 4;
    std::strcpy(f.szLine[0], "Dzi\xEAkujemy");  // "Dziękujemy"
    std::strcpy(f.szLine[2], "Zapraszamy");
    std::strcpy(f.szLine[4], "not in use");  // beyond nLineCount
    std::strcpy(f.szFormName[0], "Karta");
    std::strcpy(f.szFormName[2], "Czek");
    // Lines go out in Mazovia. The first parameter is 3, the number of line slots up to the last
    // non-empty one within nLineCount 4. Kind 4 goes out as 2 in the fourth parameter. The last
    // seven parameters are 1 exactly where the matching amount is non-zero: 50, 40, 0, 30, 0, 2, 1
    // give 1;1;0;1;0;1;1.
    EXPECT_EQ(posnet.ReceiptDiscount(t, f), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("3;0;0;2;1;1;0;1;0;1;1$x   \rDzi\x91kujemy\r\rZapraszamy\r\r\rKarta\r\rCzek\r"
                                          "120.00/12.50/50.00/40.00/0.00/30.00/0.00/2.00/1.00/"));

    // Kind 2 goes out as 1. So kinds 0, 2 and 4 are sent as 0, 1 and 2.
    t.nKind = 2;
    f.nLineCount = 9;  // more than the five slots: all five count
    EXPECT_EQ(posnet.ReceiptDiscount(t, f), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("5;0;0;1;1;1;0;1;0;1;1$x   \rDzi\x91kujemy\r\rZapraszamy\r\rnot in use\r"
                                          "Karta\r\rCzek\r120.00/12.50/50.00/40.00/0.00/30.00/0.00/2.00/1.00/"));
    EXPECT_EQ(pauses.PausedMs(), 3 * 3000u);
}

TEST_F(PosnetThermalCommands, ReceiptDiscountReadsFieldsWithinTheirWidth) {
    ScopedInstantPauses pauses;
    PosnetCloseTotals t = Totals();
    PosnetCloseFooter f = Footer();
    f.nLineCount = 1;
    // The line fills its whole width with no terminator. Exactly 64 'L' bytes are sent, and
    // nothing of the next line follows, because nLineCount is 1.
    std::memset(f.szLine[0], 'L', sizeof f.szLine[0]);  // no terminating NUL: the next line follows
    std::strcpy(f.szLine[1], "next");
    std::memset(f.szFormName[2], 'F', sizeof f.szFormName[2]);
    std::memcpy(f.szOtherFormName, "OTHER", 6);
    f.szLine[3][0] = '\x1b';
    EXPECT_EQ(posnet.ReceiptDiscount(t, f), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("1;0;0;0;0;0;0;0;0;0;0$x   \r" + std::string(64, 'L') + "\r\r\r\r\r\r\r" +
                                          std::string(64, 'F') + "\r0.00/0.00/0.00/0.00/0.00/0.00/0.00/0.00/0.00/"));
}

TEST_F(PosnetThermalCommands, ReceiptDiscountRefusals) {
    std::vector<std::string> boxes;
    // The handler records each message box, requires an OK-only box and answers OK. The returned
    // old handler is put back at the end.
    auto old = dl::platform::SetMessageBoxHandler([&](const dl::platform::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        EXPECT_EQ(r.buttons, dl::platform::kButtonsOk);
        return int(dl::platform::kAnswerOk);
    });
    PosnetCloseTotals t = Totals();
    PosnetCloseFooter f = Footer();
    // Kinds 1, 3, 5 and -1 fail with 9999 and no message box.
    for (int kind : {1, 3, 5, -1}) {
        t.nKind = kind;
        EXPECT_EQ(posnet.ReceiptDiscount(t, f), 0);
        EXPECT_EQ(posnet.m_nError, 9999) << kind;
    }
    EXPECT_TRUE(boxes.empty());
    t.nKind = 2;
    // With kind 2, a percent outside 0 up to (but not including) 100, or NaN, shows one message
    // box and returns 0 with m_nError left at 0.
    for (double percent : {100.0, 150.0, -0.01, std::nan("")}) {
        t.dDiscountPercent = percent;
        EXPECT_EQ(posnet.ReceiptDiscount(t, f), 0);
        EXPECT_EQ(posnet.m_nError, 0) << percent;
    }
    EXPECT_EQ(boxes, std::vector<std::string>(4, W("Błędna wartość rabatu/dopłaty na cały paragon !"_w1250)));
    dl::platform::SetMessageBoxHandler(old);
    // None of the refusals wrote anything to the line.
    EXPECT_EQ(printer.Events(), "");  // nothing was sent
}

TEST_F(PosnetThermalCommands, PaymentFormsClose) {
    ScopedInstantPauses pauses;
    // The documented example: one card payment of 25.00 and nothing else.
    PosnetCloseTotals t = Totals();
    PosnetCloseFooter f = Footer();
    t.dTotal = 25;
    t.dPayment1 = 25;
    std::strcpy(f.szFormName[0], "Karta");
    // A single card payment gives thirteen parameters and six amounts. Total and payment both
    // appear as 25.00.
    EXPECT_EQ(posnet.PaymentForms(t, f), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/"));
    EXPECT_EQ(pauses.PausedMs(), 3000u);

    // Everything at once.
    t = Totals();
    f = Footer();
    t.dTotal = 100;
    t.dPaid = 20;
    t.dPayment1 = 10;
    t.dPayment2 = 20;
    t.dPayment3 = 30;
    t.dNamedPayment = 5;
    t.dOtherPayment = 6;
    t.dDeposit = 3;
    t.dDepositReturn = 1;
    t.dExtra = 0.5;
    t.nKind = 4;
    t.dDiscountPercent = 10;
    f.nLineCount = 3;
    std::strcpy(f.szLine[0], "L1");
    std::strcpy(f.szLine[1], "L2");
    std::strcpy(f.szLine[2], "\xA3\xF3\x64\x9F");
    std::strcpy(f.szFormName[0], "F1");
    std::strcpy(f.szFormName[1], "F2");
    std::strcpy(f.szFormName[2], "F3");
    std::strcpy(f.szPaymentName, "Bon");
    std::strcpy(f.szOtherFormName, "Inna");
    std::strcpy(f.szTaxNumber, "PL123\xB3");  // the tax number goes out unconverted
    // The parameter list grows to seventeen fields when everything is filled in. The tax number is
    // written raw, but the third footer line is converted to Mazovia. The payment name follows a
    // fixed prefix.
    EXPECT_EQ(posnet.PaymentForms(t, f), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("3;0;0;0;2;1;1;1;5;1;1;1;2;3;4;5;0$y\r\rPL123\xB3\rL1\rL2\r\x9C\xA2\x64\xA6\r"
                                          "F1\rF2\rF3\rp\x92"
                                          "at:Bon\rInna\r\r1\r\r1\r"
                                          "100.00/42.00/10.00/20.00/10.00/20.00/30.00/5.00/6.00/0.50/3.00/1.00/"));
}

TEST_F(PosnetThermalCommands, PaymentFormsCountsTheLinesItSends) {
    ScopedInstantPauses pauses;
    PosnetCloseTotals t = Totals();
    PosnetCloseFooter f = Footer();
    t.dTotal = 10;
    t.dPaid = 10;
    f.nLineCount = 3;
    std::strcpy(f.szLine[1], "Only");  // the first line is empty
    // PaymentForms skips empty lines instead of sending blanks. Only "Only" is sent, so the first
    // parameter is 1.
    EXPECT_EQ(posnet.PaymentForms(t, f), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("1;0;0;0;0;0;0;0;0;0;1;0$y\r\r\rOnly\r10.00/10.00/0.00/10.00/0.00/"));
    f.nLineCount = 1;  // the filled line is beyond the count
    // With nLineCount 1, only the empty first line is in range. Nothing is sent, and the count
    // parameter falls to 0.
    EXPECT_EQ(posnet.PaymentForms(t, f), 1);
    EXPECT_EQ(printer.LastFrame(), Framed("0;0;0;0;0;0;0;0;0;0;1;0$y\r\r\r10.00/10.00/0.00/10.00/0.00/"));
}

TEST_F(PosnetThermalCommands, PaymentFormsRefusals) {
    PosnetCloseTotals t = Totals();
    PosnetCloseFooter f = Footer();
    // Kinds 1, 3 and 6 fail with 9999.
    for (int kind : {1, 3, 6}) {
        t.nKind = kind;
        EXPECT_EQ(posnet.PaymentForms(t, f), 0);
        EXPECT_EQ(posnet.m_nError, 9999) << kind;
    }
    t.nKind = 0;
    // With kind 0, a percent of 100, a negative percent or NaN fails with 27.
    for (double percent : {100.0, -1.0, std::nan("")}) {
        t.dDiscountPercent = percent;
        EXPECT_EQ(posnet.PaymentForms(t, f), 0);
        EXPECT_EQ(posnet.m_nError, 27) << percent;
    }
    EXPECT_EQ(CPosnetThermal::ErrorText(27), W("Błędna suma całkowita TOTAL lub błędna kwota RABAT"_w1250));
    // No refusal wrote anything to the line.
    EXPECT_EQ(printer.Events(), "");
}

TEST_F(PosnetThermalCommands, FailedLinkFailsTheCommand) {
    ScopedInstantPauses pauses;
    // With the port closed, every command fails with LINK_NOT_OPEN before any frame is written.
    serial.Close(kCom, 0, 0);
    EXPECT_EQ(posnet.BeginReceipt(), 0);
    EXPECT_EQ(posnet.m_nError, LINK_NOT_OPEN);
    EXPECT_EQ(posnet.CloseReceipt(1, 1), 0);
    EXPECT_EQ(posnet.m_nError, LINK_NOT_OPEN);
    // The 3000 ms pause of a close runs only after a frame has actually been sent.
    EXPECT_EQ(pauses.PausedMs(), 0u);  // no pause for a frame that never left
}

}  // namespace
