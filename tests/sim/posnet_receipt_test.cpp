// The simulated printer's receipt: opening, sale lines and their fields, packaging and drawer
// commands, the four closes and cancelling, and the commands kept out of a receipt.
#include <gtest/gtest.h>

#include <limits>

#include "tests/sim/posnet_test_util.h"

namespace {

using namespace posnet_test;
using sim::PosnetReceipt;
using sim::PosnetSimulator;

// Runs one receipt from opening to a cash close, then a second one that is cancelled. It checks
// the counters and what LastReceipt records at each step. A fresh simulator reports End::None
// until the first "$h".
TEST(PosnetReceipt, StateGoesFromOpenToClosedOrCancelled) {
    PosnetSimulator printer(20);
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(printer.LastReceipt().end, PosnetReceipt::End::None);
    // With no receipt open, a sale line, both closes and a "6$d" packaging entry are all refused.
    // Each of them needs an open receipt.
    EXPECT_FALSE(Command(printer, "001$lChleb\r1. szt\rA/1.00/1.00/"));  // no receipt
    EXPECT_FALSE(Command(printer, "1;00$e   \r0.00/0.00/"));
    EXPECT_FALSE(Command(printer, "0$e"));
    EXPECT_FALSE(Command(printer, "6$d1.00/"));

    // "0$h" with no header lines opens the receipt. LastReceipt then shows End::Open while lines
    // are still being added.
    ASSERT_TRUE(Command(printer, "0$h"));
    EXPECT_TRUE(printer.ReceiptOpen());
    EXPECT_EQ(printer.LastReceipt().end, PosnetReceipt::End::Open);
    // A second open is refused with a note, and the first receipt stays open.
    EXPECT_FALSE(Command(printer, "0$h"));  // already open
    EXPECT_EQ(printer.Frames().back().note, "a receipt is already open");
    EXPECT_TRUE(printer.ReceiptOpen());
    // Two at 3.50 gives 7.00. Together with the 2.99 line below, the receipt's line total is 9.99.
    EXPECT_TRUE(Command(printer, "001$lChleb\r2. szt\rA/3.50/7.00/"));
    EXPECT_TRUE(Command(printer, "002$lMleko\r1. szt\rB/2.99/2.99/"));
    // The cash close sends the paid amount first and the total second. Here 20.00 is paid against
    // the 9.99 lines' sum, so LastReceipt reads paid 2000 and total 999 in grosz.
    EXPECT_TRUE(Command(printer, "1;00$e   \r20.00/9.99/"));
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    // ReceiptLines keeps each line's text after "$l", without its line number.
    EXPECT_EQ(printer.ReceiptLines(),
              (std::vector<std::string>{"Chleb\r2. szt\rA/3.50/7.00/", "Mleko\r1. szt\rB/2.99/2.99/"}));

    // The copy is taken after the close, so it shows the finished receipt: End::Closed and the
    // close command that ended it.
    const PosnetReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, PosnetReceipt::End::Closed);
    EXPECT_EQ(r.closedBy, "$e");
    EXPECT_EQ(r.total, 999);
    EXPECT_EQ(r.paid, 2000);
    ASSERT_EQ(r.payments.size(), 1u);
    // The single cash payment of the "$e" close is recorded as form 0.
    EXPECT_EQ(r.payments[0].form, 0);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].name, "Chleb");
    // Quantities are fixed point with four decimals: "2." becomes 2 × 10000 = 20000. Prices are in
    // grosz, so 3.50 is 350.
    EXPECT_EQ(r.lines[0].quantity, 20000);
    EXPECT_EQ(r.lines[0].price, 350);
    EXPECT_EQ(r.lines[1].rate, 'B');

    // The next receipt starts empty; a cancelled one counts as cancelled.
    ASSERT_TRUE(Command(printer, "0$h"));
    // Opening a new receipt clears the previous receipt's lines.
    EXPECT_TRUE(printer.ReceiptLines().empty());
    EXPECT_TRUE(Command(printer, "001$lChleb\r1. szt\rA/1.00/1.00/"));
    // "0$e" cancels the open receipt. ReceiptsCancelled goes up, ReceiptsClosed stays at 1, and
    // the cancelled receipt's line stays readable.
    EXPECT_TRUE(Command(printer, "0$e"));
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_EQ(printer.LastReceipt().end, PosnetReceipt::End::Cancelled);
    EXPECT_EQ(printer.ReceiptLines().size(), 1u);
}

// The "$h" header count must match the lines sent. Only counts from 1 to 3 pass. A count of 0, a
// first parameter other than 0, text with no count, and a line without its closing "\r" are all
// refused. Blank lines are kept as sent.
TEST(PosnetReceipt, HeaderLinesMatchTheirCount) {
    struct Case {
        std::string body;
        bool accepted;
        std::vector<std::string> header;
    };
    const Case cases[] = {
        {"0$h", true, {}},
        {"0;1$hFirma\r", true, {"Firma"}},
        {"0;3$h \r \rTrzecia\r", true, {" ", " ", "Trzecia"}},
        {"0;2$hJedna\r", false, {}},
        {"0$hJedna\r", false, {}},
        {"0;4$ha\rb\rc\rd\r", false, {}},
        {"0;0$h", false, {}},
        {"1$h", false, {}},
        {"0;1$hBez konca", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        PosnetSimulator printer(20);
        // On a mismatch the refusal note of the last frame is printed, to show why the simulator
        // decided as it did.
        EXPECT_EQ(Command(printer, c.body), c.accepted) << printer.Frames().back().note;
        if (c.accepted) {
            // The header is compared only for accepted opens. A refused open leaves nothing to
            // read.
            EXPECT_EQ(printer.LastReceipt().header, c.header);
        }
    }
}

// One sale-line case: the model number passed to the simulator, the full frame body, and whether
// that model must accept it.
struct LineCase {
    int model;
    std::string body;  // "$l" frame body
    bool accepted;
};

// A parameterized fixture over LineCase, so each line syntax case runs as its own test with a
// readable name.
class PosnetSaleLineSyntax : public ::testing::TestWithParam<LineCase> {};

// Each case opens a receipt on its own model and sends a single line. An accepted line must appear
// exactly once in ReceiptLines, and a refused one must leave none.
TEST_P(PosnetSaleLineSyntax, AcceptsExactlyWellFormedLines) {
    const LineCase& c = GetParam();
    PosnetSimulator printer(c.model);
    ASSERT_TRUE(Command(printer, "0$h"));
    EXPECT_EQ(Command(printer, c.body), c.accepted) << printer.Frames().back().note;
    // Checking the line count as well as the result catches a line that is acknowledged but not
    // stored, or the reverse.
    EXPECT_EQ(printer.ReceiptLines().size(), c.accepted ? 1u : 0u);
}

// GoogleTest finds this PrintTo by argument-dependent lookup. Failures then show the model and the
// body with its "\r" bytes escaped, not raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << "model " << c.model << " " << ::testing::PrintToString(c.body);
}

// "Chleb" plus 35 blanks is exactly 40 bytes, the fixed name width. With one more byte ("x") the
// line is refused. Padded quantities must then be exactly 16 bytes: 10 blanks plus "2. szt"
// passes, while 11 or 9 blanks do not.
const std::string kPaddedName = "Chleb" + std::string(35, ' ');

// Model 20 is a unit model (the unit part always follows the quantity), model 10 is not.
INSTANTIATE_TEST_SUITE_P(
    Lines, PosnetSaleLineSyntax,
    ::testing::Values(
        // The plain line on a unit model and on a model without units.
        LineCase{20, "001$lChleb\r2. szt\rA/3.50/7.00/", true}, LineCase{20, "001$lChleb\r2.0 szt\rA/3.50/7.00/", true},
        LineCase{5, "001$lChleb\r2\rA/3.50/7.00/", true}, LineCase{5, "001$lChleb\r2. szt\rA/3.50/7.00/", false},
        LineCase{12, "001$lWaga\r2.5\rA/2.00/5.00/", true}, LineCase{12, "001$lWaga\r2.5 kg\rA/2.00/5.00/", false},
        LineCase{1, "001$lWaga\r2.5 kg\rA/2.00/5.00/", true}, LineCase{14, "001$lPlyta\r2. m.kw\rA/2.00/4.00/", true},
        // On a unit model the unit part is never left out, also without a unit.
        LineCase{20, "001$lChleb\r2\rA/3.50/7.00/", false}, LineCase{20, "001$lWaga\r0.5\rA/2.00/1.00/", false},
        LineCase{20, "001$lWaga\r2. \rA/1.00/2.00/", true}, LineCase{20, "001$lWaga\r2.0 \rA/1.00/2.00/", true},
        LineCase{20, "001$lWaga\r0.5 \rA/2.00/1.00/", true},
        // The unit part: ". " or ".0 " after a whole number, one blank after decimals, 0-4 bytes.
        LineCase{20, "001$lWaga\r2 kg\rA/2.00/4.00/", false}, LineCase{20, "001$lWaga\r2.00 kg\rA/2.00/4.00/", false},
        LineCase{20, "001$lWaga\r2. kilogr\rA/1.00/2.00/", false}, LineCase{20, "001$lWaga\r\rA/1.00/2.00/", false},
        LineCase{20, "001$lWaga\r2.\rA/1.00/2.00/", false}, LineCase{20, "001$lWaga\r1.5 kg\rA/1.00/1.50/", true},
        LineCase{20, "001$lWaga\r1.5kg\rA/1.00/1.50/", false}, LineCase{20, "001$lWaga\r1.5  kg\rA/1.00/1.50/", false},
        LineCase{20, "001$lWaga\r1.5 kg \rA/1.00/1.50/", false}, LineCase{20, "001$lWaga\r2.  kg\rA/1.00/2.00/", false},
        LineCase{20, "001$lWaga\r2.10 kg\rA/1.00/2.10/", false},
        LineCase{20, "001$lWaga\r2.1000 kg\rA/1.00/2.10/", false},
        LineCase{20, "001$lWaga\r1.2345 kg\rA/10.00/12.35/", true},
        LineCase{20, "001$lWaga\r02. kg\rA/1.00/2.00/", false},
        // The number: whole, or one to four decimals without trailing zeros ("2.0" for an almost
        // whole quantity); 1-7 digits before the point, no leading zero.
        LineCase{10, "001$lWaga\r0.1\rA/10.00/1.00/", true}, LineCase{10, "001$lWaga\r1.2345\rA/10.00/12.35/", true},
        LineCase{10, "001$lWaga\r1.23456\rA/10.00/12.35/", false}, LineCase{10, "001$lWaga\r10\rA/1.00/10.00/", true},
        LineCase{10, "001$lWaga\r0\rA/1.00/0.00/", false}, LineCase{10, "001$lWaga\r2.\rA/1.00/2.00/", false},
        LineCase{10, "001$lWaga\r2.0\rA/1.00/2.00/", true}, LineCase{10, "001$lWaga\r2.50\rA/1.00/2.50/", false},
        LineCase{10, "001$lWaga\r1.2340\rA/10.00/12.34/", false}, LineCase{10, "001$lWaga\r0.5 \rA/2.00/1.00/", false},
        LineCase{10, "001$lWaga\r00.5\rA/2.00/1.00/", false}, LineCase{10, "001$lWaga\r.5\rA/2.00/1.00/", false},
        LineCase{10, "001$lWaga\r+2\rA/1.00/2.00/", false}, LineCase{10, "001$lWaga\r-2\rA/1.00/2.00/", false},
        LineCase{10, "001$lWaga\r12345678\rA/0.01/123456.78/", false},
        // Without padding the quantity field has no 16-byte limit: 7 digits, 4 decimals and a
        // four-byte unit make 17 bytes.
        LineCase{20, "001$lWaga\r1234567.1234 szt.\rA/1.00/1234567.12/", true},
        LineCase{20, "001$lWaga\r1234567.1234 ab \rA/1.00/1234567.12/", false},
        // Fixed-width lines: the name padded to 40, the quantity right-aligned in 16 or cut to 16.
        LineCase{20, "001$l" + kPaddedName + "\r          2. szt\rA/3.50/7.00/", true},
        LineCase{20, "001$l" + kPaddedName + "x\r2. szt\rA/3.50/7.00/", false},
        LineCase{20, "001$l" + kPaddedName + "\r           2. szt\rA/3.50/7.00/", false},
        LineCase{20, "001$l" + kPaddedName + "\r         2. szt\rA/3.50/7.00/", false},
        LineCase{20, "001$lChleb\r          2. szt\rA/3.50/7.00/", false},
        LineCase{20, "001$l" + kPaddedName + "\r1234567.1234 szt\rA/1.00/1234567.12/", true},
        LineCase{20, "001$l" + kPaddedName + "\r1234567.1234 ab \rA/1.00/1234567.12/", true},
        LineCase{20, "001$l" + kPaddedName + "\r 1234567.1234 kg\rA/1.00/1234567.12/", true},
        LineCase{20, "001$l" + kPaddedName + "\r2. szt\rA/3.50/7.00/", true},
        LineCase{10, "001$l" + kPaddedName + "\r             2.5\rA/2.00/5.00/", true},
        LineCase{10, "001$l" + kPaddedName + "\r            2.5 \rA/2.00/5.00/", false},
        LineCase{20, "001$l\r2. \rA/3.50/7.00/", false}, LineCase{20, "001$l   \r2. \rA/3.50/7.00/", false},
        // Rate letters: the seventh slot is G or Z by model; E and F are not in use by default.
        LineCase{20, "001$lChleb\r1. \rG/1.00/1.00/", true}, LineCase{20, "001$lChleb\r1. \rZ/1.00/1.00/", false},
        LineCase{1, "001$lChleb\r1. \rZ/1.00/1.00/", true}, LineCase{1, "001$lChleb\r1. \rG/1.00/1.00/", false},
        LineCase{23, "001$lChleb\r1. \rG/1.00/1.00/", true}, LineCase{20, "001$lChleb\r1. \rE/1.00/1.00/", false},
        LineCase{20, "001$lChleb\r1. \rH/1.00/1.00/", false}, LineCase{20, "001$lChleb\r1. \ra/1.00/1.00/", false},
        LineCase{20, "001$lChleb\r1. \rAB/1.00/1.00/", false},
        // Amounts: two decimals, a point, and a value that a rounded price times the quantity gives.
        LineCase{20, "001$lChleb\r2. \rA/3.5/7.00/", false}, LineCase{20, "001$lChleb\r2. \rA/3,50/7,00/", false},
        LineCase{20, "001$lChleb\r2. \rA/-3.50/-7.00/", false}, LineCase{20, "001$lChleb\r2. \rA/3.50/7.00", false},
        LineCase{20, "001$lChleb\r2. \rA/3.50/7.00/1.00/", false}, LineCase{20, "001$lChleb\r2. \rA/3.50/7.10/", false},
        LineCase{20, "001$lChleb\r3. \rA/3.33/9.99/", true}, LineCase{20, "001$lSer\r0.125 kg\rA/3.99/0.50/", true},
        LineCase{20, "001$lKawa\r7. \rA/14.29/100.00/", true}, LineCase{20, "001$lKawa\r7. \rA/14.29/100.10/", false},
        LineCase{20, "001$lKawa\r3. \rA/3.33/10.00/", true}, LineCase{20, "001$lKawa\r3. \rA/3.33/10.02/", false},
        LineCase{20, "001$lKawa\r3. \rA/3.33/9.96/", false}, LineCase{10, "001$lSer\r0.3333\rA/30.00/10.00/", true},
        // Line numbers and the discount kinds; line 000 is a voided line.
        LineCase{20, "255$lChleb\r1. \rA/1.00/1.00/", true}, LineCase{20, "256$lChleb\r1. \rA/1.00/1.00/", false},
        LineCase{20, "01$lChleb\r1. \rA/1.00/1.00/", false}, LineCase{20, "000$lChleb\r1. \rA/1.00/1.00/", true},
        LineCase{20, "0$lChleb\r1. \rA/1.00/1.00/", false}, LineCase{20, "000;1$lChleb\r1. \rA/1.00/1.00/-0.10/", true},
        LineCase{20, "001;1$lChleb\r1. \rA/1.00/1.00/-0.10/", true},
        LineCase{20, "001;2$lChleb\r1. \rA/1.00/1.00/10.00/", true},
        LineCase{20, "001;4$lChleb\r1. \rA/1.00/1.00/5.00/", true},
        LineCase{20, "001;2$lChleb\r1. \rA/1.00/1.00/100.00/", false},
        LineCase{20, "001;2$lChleb\r1. \rA/1.00/1.00/", false},
        LineCase{20, "001;5$lChleb\r1. \rA/1.00/1.00/1.00/", false},
        LineCase{20, "001;1;1$lChleb\r1. \rA/1.00/1.00/1.00/", false},
        // The packaging line: name "1", quantity "1" (also on unit models), line "0" or 001-255.
        LineCase{20, "0$l1\r1\rP/0.50/0.50/", true}, LineCase{5, "017$l1\r1\rP/0.50/0.50/", true},
        LineCase{20, "001$l1\r1\rP/0.50/0.50/", true}, LineCase{20, "000$l1\r1\rP/0.50/0.50/", false},
        LineCase{20, "0$l1\r1. \rP/0.50/0.50/", false}, LineCase{20, "0$lKaucja\r1\rP/0.50/0.50/", false},
        LineCase{5, "0$l1\r2\rP/0.50/1.00/", false}, LineCase{20, "001;1$l1\r1\rP/0.50/0.50/-0.10/", false},
        // Missing fields.
        LineCase{20, "001$lChleb", false}, LineCase{20, "001$lChleb\r1. ", false}, LineCase{20, "001$l", false}),
    [](const auto& param) { return "model" + std::to_string(param.param.model) + "_" + std::to_string(param.index); });

// Runs every model from 1 to 23. On unit models only the quantity forms with a unit part are
// accepted; on the other models only the bare forms are.
TEST(PosnetReceipt, UnitModelsAlwaysTakeTheUnitPartOthersNever) {
    for (int model = 1; model <= 23; ++model) {
        SCOPED_TRACE(model);
        // The same set of unit models (1, 9 and 13 up) decides the quantity form in
        // AStatusReadInsideAReceipt.
        const bool units = model == 1 || model == 9 || model >= 13;
        PosnetSimulator printer(model);
        ASSERT_TRUE(Command(printer, "0$h"));
        struct Case {
            std::string quantity;
            bool unitForm;  // the text has the unit part
        };
        const Case cases[] = {
            {"2. szt", true}, {"2.0 szt", true}, {"0.5 kg", true}, {"2. ", true},
            {"0.5 ", true},   {"2", false},      {"0.5", false},   {"2.0", false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.quantity);
            // Each value must equal the quantity times 3.00: 2 × 3.00 = 6.00, and 0.5 × 3.00 =
            // 1.50.
            const std::string value = c.quantity.starts_with("0.5") ? "1.50" : "6.00";
            EXPECT_EQ(Command(printer, "001$lSer\r" + c.quantity + "\rA/3.00/" + value + "/"), units == c.unitForm)
                << printer.Frames().back().note;
        }
        // The packaging line's quantity is a bare 1 on every model.
        EXPECT_TRUE(Command(printer, "0$l1\r1\rP/0.50/0.50/"));
    }
}

// Each "$l" discount kind is applied to a 10.00 line.
TEST(PosnetReceipt, LineDiscountsAndNetValues) {
    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, "0$h"));
    // Kind 1 takes a signed amount: 10.00 - 1.00 gives a net of 900.
    ASSERT_TRUE(Command(printer, "001;1$lA\r1. szt\rA/10.00/10.00/-1.00/"));
    // Kind 2 takes a percentage off: 10% of 10.00 gives 900.
    ASSERT_TRUE(Command(printer, "002;2$lB\r1. szt\rA/10.00/10.00/10.00/"));
    // Kind 3 adds an amount: 10.00 + 2.50 gives 1250.
    ASSERT_TRUE(Command(printer, "003;3$lC\r1. szt\rA/10.00/10.00/2.50/"));
    // Kind 4 adds a percentage: 10.00 + 5% gives 1050.
    ASSERT_TRUE(Command(printer, "004;4$lD\r1. szt\rA/10.00/10.00/5.00/"));
    const auto r = printer.LastReceipt();
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0].Net(), 900);
    EXPECT_EQ(r.lines[1].Net(), 900);
    EXPECT_EQ(r.lines[2].Net(), 1250);
    EXPECT_EQ(r.lines[3].Net(), 1050);
    // LinesTotal sums the net values, not the plain values: 900 + 900 + 1250 + 1050 = 4100.
    EXPECT_EQ(r.LinesTotal(), 4100);
}

// A name in Mazovia bytes and a unit with its quantity are stored as received. The unit is also
// split out, and the quantity is parsed.
TEST(PosnetReceipt, UnitsAndPolishNamesAreKeptAsReceived) {
    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, "0$h"));
    const std::string name = sim::Utf8ToMazovia("Żółć");
    // At 4.00 each, 2.5 kg makes 10.00, so the strict amount check passes.
    ASSERT_TRUE(Command(printer, "001$l" + name + "\r2.5 kg\rB/4.00/10.00/"));
    const auto line = printer.LastReceipt().lines.at(0);
    EXPECT_EQ(sim::MazoviaToUtf8(line.name), "Żółć");
    EXPECT_EQ(line.quantityText, "2.5 kg");
    EXPECT_EQ(line.unit, "kg");
    // 2.5 with four implied decimals is 25000.
    EXPECT_EQ(line.quantity, 25000);
}

// Covers "$d" frames. Codes 1 and 3 are accepted in and out of a receipt. Codes 2 and 5 carry text
// without a trailing "\r". Codes 6, 7, 10 and 11 carry an amount and need an open receipt. With
// ";1" an entry also needs a nonzero four-digit number and a nonzero quantity.
TEST(PosnetReceipt, PackagingAndDrawerCommands) {
    struct Case {
        std::string body;
        bool inReceipt;  // sent inside an open receipt
        bool accepted;
    };
    // Model 20 wants the check on every packaging frame; the others go without.
    const Case cases[] = {
        {"1$d", false, true},
        {"1$d", true, true},
        {"3$d", false, true},
        {"4$d", true, true},
        {"2$dTekst", false, true},
        {"5$dTekst", true, true},
        {"5$d", true, true},
        {"2$dTekst\r", false, false},
        {"5$dTekst\r", true, false},
        {"6$d2.00/", true, true},
        {"6$d2.00/", false, false},
        {"7$d3.00/", true, true},
        {"10$d2.00/", true, true},
        {"11$d2.00/", true, true},
        {"6;1$d2.00/0042\r2\r", true, true},
        {"7;1$d2.00/0042\r1.5\r", true, true},
        {"6;1$d2.00/0000\r2\r", true, false},
        {"6;1$d2.00/42\r2\r", true, false},
        {"6;1$d2.00/0042\r0\r", true, false},
        {"6;1$d2.00/", true, false},
        {"6;2$d2.00/", true, false},
        {"6$d-2.00/", true, false},
        {"6$d2.00", true, false},
        {"6$d2.00/x", true, false},
        {"8$d", true, false},
        {"1$dx", true, false},
        {"01$d", true, false},
        {"06$d2.00/", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        PosnetSimulator printer(20);
        if (c.inReceipt) {
            ASSERT_TRUE(Command(printer, "0$h"));
        }
        // The third argument of Command is set only for "$d" frames of codes 6, 7, 10 and 11.
        // "06$d" starts with '0', so it is sent without it, and it is refused anyway for the
        // leading zero.
        const bool check =
            c.body.find("$d") != std::string::npos &&
            (c.body[0] == '6' || c.body[0] == '7' || c.body.starts_with("10") || c.body.starts_with("11"));
        EXPECT_EQ(Command(printer, c.body, check), c.accepted) << printer.Frames().back().note;
    }

    // A single entry is read back to see how its fields are stored.
    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, "0$h"));
    // Code 7 with ";1" carries the amount 3.00, the number "0042" and the quantity "2".
    ASSERT_TRUE(Command(printer, "7;1$d3.00/0042\r2\r"));
    const auto p = printer.LastReceipt().packaging;
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].code, 7);
    EXPECT_EQ(p[0].number, 42);
    // The number is parsed (0042 becomes 42), the quantity is kept as its text, and the amount is
    // in grosz.
    EXPECT_EQ(p[0].quantity, "2");
    EXPECT_EQ(p[0].amount, 300);
}

// Uses the cash close "1;...$e   \r<paid>/<total>/" on a receipt whose single line is 7.00. The
// total must equal the lines' sum, and the fields must match the parameters. A third parameter
// counts footer lines, and a fourth picks a close discount kind whose percentage comes last.
TEST(PosnetReceipt, CashCloseChecksTheTotalAndThePaidAmount) {
    struct Case {
        int model;
        std::string close;
        bool accepted;
    };
    // In the discount cases, kind 1 takes a percentage off (7.00 - 10% = 6.30) and kind 2 adds one
    // (7.00 + 10% = 7.70). Kind 3 and a 100.00 percentage are refused.
    const Case cases[] = {
        {20, "1;00$e   \r10.00/7.00/", true},
        {20, "1;00$e   \r0.00/7.00/", true},
        {20, "1;00$e   \r5.00/7.00/", true},  // only models 18 and 23 refuse cash below the total
        {23, "1;00$e   \r5.00/7.00/", false},
        {18, "1;00$e   \r5.00/7.00/", false},
        {23, "1;00$e   \r0.00/7.00/", true},
        {23, "1;00$e   \r8.00/7.00/", true},
        {20, "1;00$e   \r10.00/7.50/", false},  // not the lines' sum
        {20, "1;00$e   \r10.00/7.00/1.00/", false},
        {20, "1;00$e   \r10.00/", false},
        {20, "1;00$e10.00/7.00/", false},
        {20, "1;0$e   \r10.00/7.00/", true},
        {20, "1;0;2$e   \rDziekujemy\rZapraszamy\r10.00/7.00/", true},
        {20, "1;0;2$e   \rDziekujemy\r10.00/7.00/", false},
        {20, "1;0;0;1$e   \r10.00/6.30/10.00/", true},
        {20, "1;0;2;0;2$e   \rA\rB\r10.00/7.70/10.00/", true},
        {20, "1;0;0;3$e   \r10.00/7.00/1.00/", false},
        {20, "1;0;0;1$e   \r10.00/7.00/100.00/", false},
        {20, "1;00;1$e   \rA\r10.00/7.00/", false},
        {20, "2;00$e   \r10.00/7.00/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close);
        PosnetSimulator printer(c.model);
        ASSERT_TRUE(Command(printer, "0$h"));
        ASSERT_TRUE(Command(printer, "001$lChleb\r2. szt\rA/3.50/7.00/"));
        EXPECT_EQ(Command(printer, c.close), c.accepted) << printer.Frames().back().note;
        // A refused close leaves the receipt open so that the host can send it again. An accepted
        // close ends the receipt.
        EXPECT_EQ(printer.ReceiptOpen(), !c.accepted);
    }

    // Without the arithmetic check any total goes.
    PosnetSimulator printer(20);
    // With strict amounts off, neither the 7.10 line (2 × 3.50 is 7.00) nor the close total 1.00
    // is checked against anything. Both are stored as sent.
    printer.SetStrictAmounts(false);
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, "001$lChleb\r2. szt\rA/3.50/7.10/"));
    EXPECT_TRUE(Command(printer, "1;0;2;0;1$e   \rA\rB\r10.00/1.00/5.00/"));
    const auto r = printer.LastReceipt();
    EXPECT_EQ(r.footer, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(r.discountKind, 1);
    // The 5.00 percentage is kept in hundredths, giving 500.
    EXPECT_EQ(r.discountPercent, 500);
    EXPECT_EQ(r.total, 100);
}

// Covers the "$x" close. Its data is one "   " field, five footer slots, three form names and nine
// amounts. Parameter 0 is the footer count and parameter 3 the discount kind. Parameters 4 to 6
// and 8 to 10 are flags that must agree with whether amounts 3 to 5 and 7 to 9 are nonzero.
TEST(PosnetReceipt, DiscountCloseReadsItsFlagsSlotsAndForms) {
    // Five footer slots follow the "   " field, and only the first two are filled.
    const std::string lines = "   \rDziekujemy\rZapraszamy\r\r\r\r";
    // Three form names: Karta, Czek and an empty third.
    const std::string forms = "Karta\rCzek\r\r";
    struct Case {
        std::string params;
        std::string data;
        bool accepted;
    };
    const Case cases[] = {
        {"2;0;0;0;1;1;0;0;0;0;0", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", true},
        {"2;0;0;1;1;1;0;0;0;0;0", lines + forms + "30.00/5.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", true},
        {"2;0;0;0;1;1;0;0;1;1;1", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/2.00/1.00/0.50/", true},
        // A flag that disagrees with its amount.
        {"2;0;0;0;1;0;0;0;0;0;0", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
        {"2;0;0;0;1;1;1;0;0;0;0", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
        // Footer slots: the count must name the last filled one.
        {"1;0;0;0;1;1;0;0;0;0;0", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
        {"3;0;0;0;1;1;0;0;0;0;0", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
        {"0;0;0;0;1;1;0;0;0;0;0", "   \r\r\r\r\r\r" + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", true},
        // Percentage, kind, counts of fields.
        {"2;0;0;1;1;1;0;0;0;0;0", lines + forms + "30.00/100.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
        {"2;0;0;3;1;1;0;0;0;0;0", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
        {"2;0;0;0;1;1;0;0;0;0;0", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/", false},
        {"2;0;0;0;1;1;0;0;0;0", lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
        {"2;0;0;0;1;1;0;0;0;0;0", lines + "Karta\rCzek\r" + "30.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
        {"2;0;0;0;1;1;0;0;0;0;0", lines + forms + "31.00/0.00/10.00/20.00/0.00/0.00/0.00/0.00/0.00/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params + " " + c.data);
        PosnetSimulator printer(20);
        ASSERT_TRUE(Command(printer, "0$h"));
        // Three at 10.00 makes 30.00, the first amount that every accepted "$x" close sends.
        ASSERT_TRUE(Command(printer, "001$lChleb\r3. szt\rA/10.00/30.00/"));
        EXPECT_EQ(Command(printer, c.params + "$x" + c.data), c.accepted) << printer.Frames().back().note;
    }

    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, "001$lChleb\r3. szt\rA/10.00/30.00/"));
    ASSERT_TRUE(Command(
        printer, "2;0;0;0;1;1;0;0;1;1;1$x" + lines + forms + "30.00/0.00/10.00/20.00/0.00/0.00/2.00/1.00/0.50/"));
    // This close pays 10.00 cash and 20.00 by the first form, and sends 2.00, 1.00 and 0.50 in the
    // last three amounts.
    const auto r = printer.LastReceipt();
    EXPECT_EQ(r.closedBy, "$x");
    EXPECT_EQ(r.footer, (std::vector<std::string>{"Dziekujemy", "Zapraszamy"}));
    // formNames keeps all three slots, including the empty one. Only the cash and the nonzero
    // Karta amount become payments.
    EXPECT_EQ(r.formNames, (std::vector<std::string>{"Karta", "Czek", ""}));
    EXPECT_EQ(r.total, 3000);
    EXPECT_EQ(r.deposit, 200);
    EXPECT_EQ(r.depositReturn, 100);
    EXPECT_EQ(r.extra, 50);
    ASSERT_EQ(r.payments.size(), 2u);
    // Cash is always form 0, and the named forms are numbered from 1.
    EXPECT_EQ(r.payments[0].form, 0);
    EXPECT_EQ(r.payments[0].amount, 1000);
    EXPECT_EQ(r.payments[1].form, 1);
    EXPECT_EQ(r.payments[1].name, "Karta");
    EXPECT_EQ(r.payments[1].amount, 2000);
}

// Covers the "$y" close on model 14. Parameter 8 counts the payment forms, and their form numbers
// follow it in the parameters. The second amount is the rest, and the last one recorded here is
// the deposit.
TEST(PosnetReceipt, PaymentFormsCloseReadsFormsDepositsAndTaxNumber) {
    struct Case {
        std::string body;
        bool accepted;
    };
    // In the second case the literal is split after "\x92". Otherwise the hex escape would also
    // swallow the following 'a'. The refused cases change one flag, count, field or amount from an
    // accepted form. For example, a total of 24.00 does not match the 25.00 line.
    const Case cases[] = {
        // One payment of 25.00 as form 1, nothing else.
        {"0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", true},
        // Two footer lines, a tax number, forms 1 and 4, a deposit of 5.00.
        {"2;0;0;0;0;1;0;1;2;0;0;1;4;0$y\r\r1234567890\rL1\rL2\rKarta\rp\x92"
         "at:Bon\r\r1\r"
         "25.00/10.00/0.00/0.00/20.00/10.00/0.00/5.00/",
         true},
        // A footer count of 2 with only its second line sent (the first was empty).
        {"2;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rL2\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", true},
        // Cash only, a discount of 10 percent, extra and both deposit kinds.
        {"0;0;0;0;1;1;1;0;0;1;1;0$y\r\r\r\r1\r\r1\r25.00/28.00/10.00/30.00/1.00/5.00/2.00/", true},
        // Refused: wrong flags, counts, orders and amounts.
        {"0;0;0;0;0;0;0;1;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;1;0;1;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/0.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/100.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;2;0;0;4;1;0$y\r\r\rA\rB\r25.00/0.00/0.00/0.00/20.00/5.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;1;0;0;1;1$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;1;0;0;1$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/", false},
        {"0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {"1;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;0;1;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;3;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r24.00/0.00/0.00/0.00/24.00/0.00/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Five at 5.00 is 25.00 on a unit model, which is the total every accepted case sends.
        PosnetSimulator printer(14);
        ASSERT_TRUE(Command(printer, "0$h"));
        ASSERT_TRUE(Command(printer, "001$lChleb\r5. szt\rA/5.00/25.00/"));
        EXPECT_EQ(Command(printer, c.body), c.accepted) << printer.Frames().back().note;
    }

    PosnetSimulator printer(14);
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, "001$lChleb\r5. szt\rA/5.00/25.00/"));
    // Repeats the second case, the one with a tax number, two footer lines and two forms, so its
    // stored fields can be read.
    ASSERT_TRUE(Command(printer, cases[1].body));
    const auto r = printer.LastReceipt();
    EXPECT_EQ(r.closedBy, "$y");
    EXPECT_EQ(r.taxNumber, "1234567890");
    EXPECT_EQ(r.footer, (std::vector<std::string>{"L1", "L2"}));
    EXPECT_EQ(r.total, 2500);
    // The rest is total + deposit - form 1, and form 4 is left out: 25.00 + 5.00 - 20.00 = 10.00,
    // giving 1000.
    EXPECT_EQ(r.rest, 1000);
    EXPECT_EQ(r.deposit, 500);
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[0].form, 1);
    EXPECT_EQ(r.payments[0].amount, 2000);
    EXPECT_EQ(r.payments[1].form, 4);
    // The form name is stored in Mazovia bytes. Converted back, it reads "płat:Bon".
    EXPECT_EQ(sim::MazoviaToUtf8(r.payments[1].name), "płat:Bon");
    EXPECT_EQ(r.payments[1].amount, 1000);
}

// Models 9 and 15 refuse "#w", so a packaging return goes through a receipt: a code 10 entry with
// no number and then a zero close.
TEST(PosnetReceipt, APackagingReturnAsAReceiptOfItsOwn) {
    // Models 9 and 15 take a packaging return as a receipt: "$h", "$d" 10 without number and
    // quantity, and a close with zero amounts.
    for (const int model : {9, 15}) {
        SCOPED_TRACE(model);
        PosnetSimulator printer(model);
        EXPECT_FALSE(Command(printer, "0#w2.50Butelka\r"));
        ASSERT_TRUE(Command(printer, "0$h"));
        ASSERT_TRUE(Command(printer, "10$d2.50/"));
        // The cash close with 0.00 paid and a 0.00 total passes, because no sale line was sent.
        ASSERT_TRUE(Command(printer, "1;00$e   \r0.00/0.00/"));
        const auto r = printer.LastReceipt();
        EXPECT_EQ(r.end, PosnetReceipt::End::Closed);
        ASSERT_EQ(r.packaging.size(), 1u);
        EXPECT_EQ(r.packaging[0].code, 10);
        // Without ";1" the entry's number stays 0. The 2.50 amount is stored as 250, and it adds
        // nothing to the receipt total.
        EXPECT_EQ(r.packaging[0].number, 0);
        EXPECT_EQ(r.packaging[0].amount, 250);
        EXPECT_TRUE(r.lines.empty());
        EXPECT_EQ(r.total, 0);
    }
}

// Only closed receipts add to DailyTotals. The vector has one slot per rate, with A first and B
// second, and the packaging rate P in the last slot.
TEST(PosnetReceipt, TheDayTotalsGrowWithClosedReceiptsOnly) {
    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, "001$lA\r1. szt\rA/10.00/10.00/"));
    ASSERT_TRUE(Command(printer, "002$lB\r2. szt\rB/1.50/3.00/"));
    // The P line's 0.50 counts in the close total: 10.00 + 3.00 + 0.50 = 13.50.
    ASSERT_TRUE(Command(printer, "003$l1\r1\rP/0.50/0.50/"));
    ASSERT_TRUE(Command(printer, "1;00$e   \r0.00/13.50/"));
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, "001$lA\r1. szt\rA/10.00/10.00/"));
    // The cancelled receipt's 10.00 never reaches the A slot, so that slot stays at 1000.
    ASSERT_TRUE(Command(printer, "0$e"));
    EXPECT_EQ(printer.DailyTotals(), (std::vector<std::int64_t>{1000, 300, 0, 0, 0, 0, 0, 50}));
}

// Each service command runs on two fresh simulators, one idle and one inside an open receipt.
// Inside, only the mode "#e" and the level "#l" keep their outside result. Every other command is
// refused, and the receipt stays open.
TEST(PosnetReceipt, ServiceCommandsStayOutOfAReceiptButTheSettings) {
    struct Case {
        int model;
        std::string body;
        bool accepted;  // outside a receipt; inside only the mode "#e" and the level "#l" go
    };
    const Case cases[] = {
        {20, "0#r", true},
        {20, "1;24;02;01#r", true},
        {20, "1;24;13;01#r", false},
        {20, "0#t", true},
        {20, "1#t", false},
        {20, "24;01;01;24;01;31;0#o", true},
        {20, "24;01;01;24;01;31;1#o", true},
        {20, "24;01;01;24;01;31#o", false},
        {5, "24;01;01;24;01;31#o", true},
        {5, "24;01;01;24;01;31;1#o", true},
        {5, "24;01;01;24;01;31;0#o", false},
        {20, "0#i10.00/", true},
        {20, "0#d10.00/", true},
        {20, "#z5.00/", true},
        {20, "0#z5.00/", false},
        {20, "0#i10.0/", false},
        {20, "0#pJan\rKowalski\r", true},
        {20, "0#qJan\rKowalski\r", true},
        {20, "0#kZmiana\rJan\r", true},
        {20, "0#pJan\r", false},
        {20, "0#w2.50Butelka\r", true},
        {20, "0#w2.50 Butelka\r", true},
        {20, "0#wButelka\r", false},
        {15, "0#w2.50Butelka\r", false},
        {9, "0#w2.50Butelka\r", false},
        {20, " 5#l", true},
        {20, "20#l", true},
        {20, "5#l", false},
        {20, "05#l", false},
        {20, "21#l", false},
        {20, "0#e", true},
        {20, "3#e", true},
        {20, "4#e", false},
        {20, "24;02;01;09;05;00;$c", true},
        {20, "24;02;01;09;05;00$c", false},
        {20, "24;02;01;25;05;00;$c", false},
        {20, "0#b", true},
        {20, "2#b", false},  // no name check open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        PosnetSimulator outside(c.model);
        // The outside result covers each command's own syntax. For example, "#l" wants two bytes
        // up to 20 with a leading blank, and "#z" takes no leading parameter.
        EXPECT_EQ(Command(outside, c.body), c.accepted) << outside.Frames().back().note;
        PosnetSimulator inside(c.model);
        ASSERT_TRUE(Command(inside, "0$h"));
        // Which commands count as settings is decided by the body's suffix alone.
        const bool setting = c.body.ends_with("#e") || c.body.ends_with("#l");
        EXPECT_EQ(Command(inside, c.body), setting && c.accepted) << inside.Frames().back().note;
        // Even an accepted setting must leave the receipt open.
        EXPECT_TRUE(inside.ReceiptOpen());
    }
}

// What the host sends between the jobs of an open receipt: the mode before every status read, then
// the status, version and clock queries; the receipt goes on afterwards.
TEST(PosnetReceipt, AStatusReadInsideAReceipt) {
    struct Case {
        int model;
        std::string status;  // the model's status query
    };
    // Each model's own status query. Model 5 uses "0#u", and model 20's reply starts "2#X" where
    // the others start "1#X".
    const Case cases[] = {{9, "7#s"}, {15, "7#s"}, {20, "23#s"}, {1, "1#s"}, {5, "0#u"}, {12, "0#s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        PosnetSimulator printer(c.model);
        ASSERT_TRUE(Command(printer, "0$h"));
        // The mode is sent before the status read inside the receipt, and it must be accepted
        // there.
        EXPECT_TRUE(Command(printer, "0#e")) << printer.Frames().back().note;
        // A single DLE byte must bring back one reply byte while the receipt is open.
        EXPECT_EQ(printer.Feed({kDle}), Bytes{0x74});
        EXPECT_EQ(Query(printer, c.status, c.status == "0#u").substr(0, 3), c.model == 20 ? "2#X" : "1#X");
        EXPECT_EQ(Query(printer, "#v", false).substr(0, 3), "1#R");
        EXPECT_EQ(Query(printer, "#c", true).substr(0, 3), "1#C");
        // The mode is sent again before the receipt goes on.
        EXPECT_TRUE(Command(printer, "0#e"));
        // A one-unit line in the model's own quantity form: "1. " on unit models and "1"
        // elsewhere.
        const std::string quantity = c.model == 1 || c.model == 9 || c.model >= 13 ? "1. " : "1";
        EXPECT_TRUE(Command(printer, "001$lChleb\r" + quantity + "\rA/1.00/1.00/")) << printer.Frames().back().note;
        EXPECT_TRUE(Command(printer, "1;00$e   \r0.00/1.00/")) << printer.Frames().back().note;
        // The queries between jobs must not disturb the receipt, which still closes and counts.
        EXPECT_EQ(printer.ReceiptsClosed(), 1);
    }
}

// On model 1, "0#b" opens a name check, "1#b" adds a name with its rate, and "2#b" ends it.
// Entries need an open check, and receipts cannot open during one.
TEST(PosnetReceipt, NameCheckRunsOpenEntriesClose) {
    PosnetSimulator printer(1);
    EXPECT_FALSE(Command(printer, "1#bChleb\rA/"));
    ASSERT_TRUE(Command(printer, "0#b"));
    EXPECT_FALSE(Command(printer, "0$h"));  // not while names are checked
    EXPECT_TRUE(Command(printer, "1#bChleb\rA/"));
    EXPECT_TRUE(Command(printer, "1#bWoda\rZ/"));
    // Model 1 takes Z, not G, as its seventh rate, as in the sale-line cases.
    EXPECT_FALSE(Command(printer, "1#bWoda\rG/"));  // G is no rate on model 1
    EXPECT_FALSE(Command(printer, "1#b\rA/"));
    EXPECT_FALSE(Command(printer, "1#bChleb\rA"));
    EXPECT_TRUE(Command(printer, "2#b"));
    // A second end is refused, because no check is open any more.
    EXPECT_FALSE(Command(printer, "2#b"));
    EXPECT_TRUE(Command(printer, "0$h"));
}

// A "#f" printout needs three parameters ending in ';'. Its data is two text lines, sixteen lines,
// two dates, twenty-three amounts and three numbers.
TEST(PosnetReceipt, FormPrintoutFollowsItsLayout) {
    std::string data;
    data += "Tekst2\rTekst1\r";
    for (int i = 0; i < 16; ++i) data += "L" + std::to_string(i) + "\r";
    // The dates are written with dashes. The same data with dots in the first date is refused.
    data += "01-02-24 09:05\r02-02-24 10:00\r";
    for (int i = 0; i < 23; ++i) data += "1.00/";
    data += "1\r2\r-3\r";
    PosnetSimulator printer(20);
    EXPECT_TRUE(Command(printer, "8;4;4;#f" + data)) << printer.Frames().back().note;
    // A first parameter of 9 is refused on otherwise identical data.
    EXPECT_FALSE(Command(printer, "9;0;0;#f" + data));
    // The parameter list without its trailing ';' is refused.
    EXPECT_FALSE(Command(printer, "0;0;0#f" + data));
    // Dropping the last three bytes removes the final number "-3\r", so a field is short.
    EXPECT_FALSE(Command(printer, "0;0;0;#f" + data.substr(0, data.size() - 3)));
    std::string badDate = data;
    badDate.replace(badDate.find("01-02-24"), 8, "01.02.24");
    EXPECT_FALSE(Command(printer, "0;0;0;#f" + badDate));
}

// Line 0 is a cancelling line: a voided line, or on models 4 and 12 the deposit refund ("$l" "0"
// with 'P') that the close's total subtracts. It subtracts in the receipt's total and the day's.
TEST(PosnetReceipt, LineZeroCancels) {
    // A case lists the model, its line frames, its close, whether the close must pass, and the
    // LinesTotal expected before the close.
    struct Case {
        int model;
        std::vector<std::string> lines;
        std::string close;
        bool accepted;
        std::int64_t linesTotal;
    };
    // After "   " come eight empty fields: the five footer slots and the three form names of a
    // "$x" close.
    const std::string x = "$x   \r\r\r\r\r\r\r\r\r";  // "$x" with no footer line and no form name
    const Case cases[] = {
        // 7.00 sold, 3.50 of it voided: the total is 3.50.
        {20, {"001$lChleb\r2. \rA/3.50/7.00/", "000$lChleb\r1. \rA/3.50/3.50/"}, "1;00$e   \r0.00/3.50/", true, 350},
        {20, {"001$lChleb\r2. \rA/3.50/7.00/", "000$lChleb\r1. \rA/3.50/3.50/"}, "1;00$e   \r0.00/10.50/", false, 350},
        {5, {"001$lChleb\r2\rA/3.50/7.00/", "000$lChleb\r2\rA/3.50/7.00/"}, "1;00$e   \r0.00/0.00/", true, 0},
        // Model 12: a deposit line 1.00 and the refund 0.50 (line "0"): 7.00 + 1.00 - 0.50.
        {12,
         {"001$lChleb\r2\rA/3.50/7.00/", "002$l1\r1\rP/1.00/1.00/", "0$l1\r1\rP/0.50/0.50/"},
         "1;0$e   \r10.00/7.50/",
         true,
         750},
        {12,
         {"001$lChleb\r2\rA/3.50/7.00/", "002$l1\r1\rP/1.00/1.00/", "0$l1\r1\rP/0.50/0.50/"},
         "1;0$e   \r10.00/8.50/",
         false,
         750},
        // Model 4 closes with "$x": total 7.50, cash 10.00, deposit 1.00, refund 0.50.
        {4,
         {"001$lChleb\r2\rA/3.50/7.00/", "002$l1\r1\rP/1.00/1.00/", "0$l1\r1\rP/0.50/0.50/"},
         "0;0;0;0;1;0;0;0;1;1;0" + x + "7.50/0.00/10.00/0.00/0.00/0.00/1.00/0.50/0.00/",
         true,
         750},
        {4,
         {"001$lChleb\r2\rA/3.50/7.00/", "002$l1\r1\rP/1.00/1.00/", "0$l1\r1\rP/0.50/0.50/"},
         "0;0;0;0;1;0;0;0;1;1;0" + x + "8.50/0.00/10.00/0.00/0.00/0.00/1.00/0.50/0.00/",
         false,
         750},
        // A voided line with its discount takes the net value back.
        {17,
         {"001;1$lKawa\r1. \rA/10.00/10.00/-1.00/", "000;1$lKawa\r1. \rA/10.00/10.00/-1.00/",
          "002$lHerbata\r1. \rA/4.00/4.00/"},
         "1;00$e   \r0.00/4.00/",
         true,
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close);
        PosnetSimulator printer(c.model);
        ASSERT_TRUE(Command(printer, "0$h"));
        for (const std::string& line : c.lines) ASSERT_TRUE(Command(printer, line)) << printer.Frames().back().note;
        // LastReceipt while the receipt is open shows its lines so far.
        const PosnetReceipt open = printer.LastReceipt();
        EXPECT_EQ(open.LinesTotal(), c.linesTotal);
        ASSERT_EQ(open.lines.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // A line is cancelling exactly when its number is 0, and its Signed value is then
            // minus its net value.
            EXPECT_EQ(open.lines[i].cancelling, open.lines[i].number == 0);
            EXPECT_EQ(open.lines[i].Signed(), open.lines[i].cancelling ? -open.lines[i].Net() : open.lines[i].Net());
        }
        // Discounted lines keep the total unchecked; compare only where it is checked.
        EXPECT_EQ(Command(printer, c.close), c.accepted) << printer.Frames().back().note;
    }

    // The day's totals subtract the cancelling lines too.
    PosnetSimulator printer(12);
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, "001$lChleb\r2\rA/3.50/7.00/"));
    ASSERT_TRUE(Command(printer, "000$lChleb\r1\rA/3.50/3.50/"));
    ASSERT_TRUE(Command(printer, "002$l1\r1\rP/1.00/1.00/"));
    ASSERT_TRUE(Command(printer, "0$l1\r1\rP/0.50/0.50/"));
    ASSERT_TRUE(Command(printer, "1;0$e   \r10.00/4.00/"));
    // Rate A counts 7.00 - 3.50 = 350, and P counts 1.00 - 0.50 = 50. The close's 4.00 is their
    // sum.
    EXPECT_EQ(printer.DailyTotals(), (std::vector<std::int64_t>{350, 0, 0, 0, 0, 0, 0, 50}));
}

// The rest of the "$y" close: total + deposit - deposit refund - forms 1, 2 and 3 (cash and the
// forms 4 and 5 stay out), within a grosz; the plain close with one form of 25.00 passes.
TEST(PosnetReceipt, PaymentFormsRestFollowsTotalDepositsAndForms) {
    struct Case {
        std::string body;
        bool accepted;
    };
    const Case cases[] = {
        {"0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", true},
        {"0;0;0;0;0;0;0;0;1;0;0;1;0$y\r\r\rKarta\r25.00/1.00/0.00/0.00/25.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;2;0;0;1;4;0$y\r\r\rKarta\rBon\r25.00/5.00/0.00/0.00/20.00/5.00/0.00/", true},
        {"0;0;0;0;0;0;0;0;2;0;0;1;4;0$y\r\r\rKarta\rBon\r25.00/0.00/0.00/0.00/20.00/5.00/0.00/", false},
        {"0;0;0;0;0;0;0;0;2;0;0;1;5;0$y\r\r\rKarta\rInna\r25.00/5.00/0.00/0.00/20.00/5.00/0.00/", true},
        {"0;0;0;0;0;0;0;0;0;0;1;0$y\r\r\r25.00/25.00/0.00/30.00/0.00/", true},
        {"0;0;0;0;0;0;0;0;0;0;1;0$y\r\r\r25.00/-5.00/0.00/30.00/0.00/", false},
        {"0;0;0;0;0;1;1;0;1;0;0;2;0$y\r\r\rCzek\r\r1\r\r1\r25.00/18.00/0.00/0.00/10.00/0.00/5.00/2.00/", true},
        {"0;0;0;0;0;1;1;0;1;0;0;2;0$y\r\r\rCzek\r\r1\r\r1\r25.00/17.99/0.00/0.00/10.00/0.00/5.00/2.00/", true},
        {"0;0;0;0;0;1;1;0;1;0;0;2;0$y\r\r\rCzek\r\r1\r\r1\r25.00/17.98/0.00/0.00/10.00/0.00/5.00/2.00/", false},
        {"0;0;0;0;0;0;0;0;3;0;0;1;2;3;0$y\r\r\rA\rB\rC\r25.00/-5.00/0.00/0.00/10.00/10.00/10.00/0.00/", true},
        {"0;0;0;0;0;0;0;0;3;0;0;1;2;3;0$y\r\r\rA\rB\rC\r25.00/0.00/0.00/0.00/10.00/10.00/10.00/0.00/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        PosnetSimulator printer(14);
        ASSERT_TRUE(Command(printer, "0$h"));
        ASSERT_TRUE(Command(printer, "001$lChleb\r5. \rA/5.00/25.00/"));
        // Each case runs twice, first on a strict printer with the expected result.
        EXPECT_EQ(Command(printer, c.body), c.accepted) << printer.Frames().back().note;
        // Without the arithmetic checks any rest goes.
        PosnetSimulator lenient(14);
        lenient.SetStrictAmounts(false);
        ASSERT_TRUE(Command(lenient, "0$h"));
        ASSERT_TRUE(Command(lenient, "001$lChleb\r5. \rA/5.00/25.00/"));
        EXPECT_TRUE(Command(lenient, c.body)) << lenient.Frames().back().note;
    }
}

// One receipt takes at most kMaxReceiptLines sale lines and as many packaging entries.
TEST(PosnetReceipt, AReceiptHasALineLimit) {
    // Model 10 takes bare quantities, so "1" needs no unit part.
    PosnetSimulator printer(10);
    ASSERT_TRUE(Command(printer, "0$h"));
    for (std::size_t i = 0; i < PosnetSimulator::kMaxReceiptLines; ++i)
        ASSERT_TRUE(Command(printer, "001$lA\r1\rA/1.00/1.00/")) << i;
    // The next line beyond the limit is refused with this note.
    EXPECT_FALSE(Command(printer, "001$lA\r1\rA/1.00/1.00/"));
    EXPECT_EQ(printer.Frames().back().note, "too many lines in the receipt");
    // Packaging entries have their own limit of the same size, reached after the sale lines are
    // full.
    for (std::size_t i = 0; i < PosnetSimulator::kMaxReceiptLines; ++i) ASSERT_TRUE(Command(printer, "6$d1.00/")) << i;
    EXPECT_FALSE(Command(printer, "6$d1.00/"));
    // The close must still pass after both limits. Its 1000.00 total must equal the strict lines'
    // sum.
    EXPECT_TRUE(Command(printer, "1;00$e   \r0.00/1000.00/")) << printer.Frames().back().note;
}

// Sums that would overflow stop at the largest value.
TEST(PosnetReceipt, TotalsSaturateInsteadOfOverflowing) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::vector<std::pair<std::int64_t, bool>> lines;  // value, cancelling
        std::int64_t total;
    };
    // The sum clamps at each step, not at the end. kMax + kMax clamps to kMax, then minus 5 gives
    // kMax - 5. Three cancelling kMax lines clamp at kMin.
    const Case cases[] = {
        {{{kMax / 2 + 1, false}, {kMax / 2 + 1, false}}, kMax},
        {{{kMax, false}, {kMax, false}, {5, true}}, kMax - 5},
        {{{kMax, true}, {kMax, true}, {kMax, true}}, kMin},
        {{{100, false}, {30, true}}, 70},
    };
    for (const Case& c : cases) {
        // A default receipt is filled directly with line values and cancelling flags, without
        // going through the simulator.
        sim::PosnetReceipt r;
        for (const auto& [value, cancelling] : c.lines) {
            sim::PosnetSaleLine l;
            l.value = value;
            l.cancelling = cancelling;
            r.lines.push_back(l);
        }
        EXPECT_EQ(r.LinesTotal(), c.total);
    }

    // The day's totals: receipts of lines at the largest amount the printer takes.
    PosnetSimulator printer(10);
    printer.SetStrictAmounts(false);
    // 999999999999.99 is 99999999999999 grosz per line. With strict amounts off, the zero close
    // passes.
    const std::string line = "001$lA\r1\rA/999999999999.99/999999999999.99/";
    std::int64_t expected = 0;
    bool saturated = false;
    // Each receipt adds about 1e17 to rate A, so the total reaches kMax during roughly the 93rd
    // receipt. The loop stops once it has.
    for (int receipt = 0; receipt < 100 && !saturated; ++receipt) {
        ASSERT_TRUE(Command(printer, "0$h"));
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(Command(printer, line));
        ASSERT_TRUE(Command(printer, "1;00$e   \r0.00/0.00/"));
        for (int i = 0; i < 1000; ++i) {
            // Mirrors the expected clamping: once one more line would pass kMax, every later sum
            // stays at kMax.
            if (expected > kMax - 99999999999999) saturated = true;
            expected = saturated ? kMax : expected + 99999999999999;
        }
        // DailyTotals()[0] is the rate A slot, where every line of these receipts goes.
        EXPECT_EQ(printer.DailyTotals()[0], expected);
    }
    EXPECT_TRUE(saturated);
    EXPECT_EQ(printer.DailyTotals()[0], kMax);
}

}  // namespace
