// The simulated Dravo printer, fed raw bytes: what it refuses (with which error number) and the faults
// it injects. What it accepts is shown by libquorra's tests against it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/dravo/dravo_simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// ESC starts every frame built below; ACK and NAK are the one-byte answers to a command.
constexpr std::uint8_t ESC = 0x1B, ACK = 0x06, NAK = 0x15;

// Frames a command as ESC 0x80, the mnemonic, the fields, then ESC 0x83. Command("t1") is thus six
// bytes: 1B 80 't' '1' 1B 83.
Bytes Command(const std::string& mnemonic, const Bytes& fields = {}) {
    Bytes out = {ESC, 0x80};
    out.insert(out.end(), mnemonic.begin(), mnemonic.end());
    out.insert(out.end(), fields.begin(), fields.end());
    out.push_back(ESC);
    out.push_back(0x83);
    return out;
}
// A query is three bytes with no terminator; its answer is ESC 'r', a two-byte length, then that
// many bytes.
Bytes Query(std::uint8_t q) { return {ESC, '+', q}; }
// The ESC 0x81 marker goes before a parameter's text; nothing closes it.
Bytes Param(const std::string& text) {
    Bytes out = {ESC, 0x81};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The error number the printer names after a NAK.
int ErrorNumber(sim::DravoSimulator& printer) {
    // The status answer has six bytes here: ESC 'r', a length of 2, and two data bytes, the second
    // of which holds the error number. Any other length gives -1. The same query also reads paper
    // bits in later tests, and the case loop shows that a second read after a NAK gives 0.
    const Bytes a = printer.Feed(Query(0x09));
    return a.size() == 6 ? a[5] : -1;
}

TEST(DravoSim, RefusesWithItsErrorNumbers) {
    struct Case {
        const char* what;
        int model;
        bool receiptOpen;
        Bytes frame;
        // 0 means the frame must be taken with ACK; any other value is the number that must follow
        // a NAK.
        int error;  // 0: taken
    };
    // A sale line without its tax letter: the name "BULKA", NUL, the price parameter and ESC 0x82.
    // Each case appends the letter it tests.
    const Bytes sale = Join(Join(Bytes{'B', 'U', 'L', 'K', 'A', 0}, Param("a1,00")), Bytes{ESC, 0x82});
    const Case cases[] = {
        {"cancel with no receipt", 69, false, Command("T", Param("c0,00")), 82},
        {"a receipt begun twice", 69, true, Command("C"), 82},
        {"sale with no receipt", 69, false, Command("D", Join(sale, Bytes{'A'})), 82},
        {"tax letter Z", 69, true, Command("D", Join(sale, Bytes{'Z'})), 115},
        {"tax letter A", 69, true, Command("D", Join(sale, Bytes{'A'})), 0},
        {"amount not digits", 69, true, Command("T", Param("c12x34")), 114},
        {"amount with '.' from any model", 69, true, Command("T", Param("c12.34")), 0},
        {"amount with ',' on model 31", 31, true, Command("T", Param("c12,34")), 114},
        {"amount with '.' on model 31", 31, true, Command("T", Param("c12.34")), 0},
        {"display line byte 4", 69, false, Command("G", Param("4ABC")), 114},
        {"display line byte 1", 69, false, Command("G", Param("1ABC")), 0},
        {"drawer pulse 30 70", 69, false, Command("X", {30, 70}), 0},
        {"drawer pulse 0x1E 0x47", 69, false, Command("X", {30, 71}), 114},
        {"unknown mnemonic", 69, false, Command("M"), 1},
        // The native command set's.
        {"drawer of the DF models", 69, false, Command("X", {1, 1, 1}), 0},
        {"drawer of the older models", 69, false, Command("X", {1, 2}), 0},
        {"cancel without a total", 69, true, Command("T", Param("c")), 0},
        {"end with returns with no receipt", 69, false, Command("e", {'1', '.', '0', '0'}), 82},
        {"end with returns, amount not digits", 69, true, Command("e", {'1', 'x'}), 114},
        {"packaging return with no receipt", 69, false, Command("r", Join(Bytes{'c'}, Param("1.000*1.00="))), 82},
        {"packaging return not 'c'", 69, true, Command("r", Join(Bytes{'a'}, Param("1.000*1.00="))), 114},
        {"name pass 9", 69, false, Command("W", {'a', '9'}), 114},
        {"name pass 8", 69, false, Command("W", {'a', '8'}), 0},
        {"name transfer step 'x'", 69, false, Command("W", {'x'}), 114},
        {"switch P2", 69, false, Command("g", {'P', '2'}), 114},
        {"report 'K' other than G", 69, false, Command("K", {'X'}), 114},
        {"total other than the receipt's sum", 69, true, Command("T", Param("a1,00")), 114},
        {"info line before the total", 69, true, Command("R", {'I'}), 82},
        {"seven rates of 99.99 %", 69, false, Command("KD", Bytes(28, '9')), 0},
        {"rates of 27 characters", 69, false, Command("KD", Bytes(27, '9')), 114},
        {"rates with a letter", 69, false, Command("KD", Join(Bytes(24, '9'), {'9', '9', 'x', '9'})), 114},
        {"day closing with no day", 69, false, Command("B"), 82},
        {"record number not digits", 69, false, Command("LH", {'1', 'x'}), 114},
        {"tax-area block 32", 31, false, Command("L", {'J', '3', '2'}), 114},
        {"unknown query", 69, false, Query('z'), 1},
        {"bar code", 69, false, Command("q", Bytes{'J', 'A', ':', 'N', '0', ':', '4', '0', ':', '2', ':', '1'}), 0},
        {"bar code symbology L", 69, false,
         Command("q", Bytes{'J', 'L', ':', 'N', '0', ':', '4', '0', ':', '2', ':', '1'}), 114},
        {"bar code height 101", 69, false,
         Command("q", Bytes{'J', 'A', ':', 'N', '0', ':', '1', '0', '1', ':', '2', ':', '1'}), 114},
        {"bar code type 3 'X'", 69, false,
         Command("q", Bytes{'J', 'A', ':', 'X', '0', ':', '4', '0', ':', '2', ':', '1'}), 114},
        {"bar code without data", 69, false, Command("q", Bytes{'J', 'A', ':', 'N', '0', ':', '4', '0', ':', '2', ':'}),
         114},
        {"invoice step with no invoice", 69, false, Command("V", {'n', '1'}), 82},
        {"invoice begun during a receipt", 69, true, Command("V", {'C'}), 82},
        {"invoice payment record", 69, false, Command("V", {'A', '\n', 'B', '\n', 'c'}), 0},
        {"invoice payment record flag 'x'", 69, false, Command("V", {'A', '\n', 'B', '\n', 'x'}), 82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new printer, so no error number or receipt carries over from the case
        // before.
        sim::DravoSimulator printer(c.model);
        printer.SetReceiptOpen(c.receiptOpen);
        const Bytes answer = printer.Feed(c.frame);
        if (c.error) {
            EXPECT_EQ(answer, Bytes{NAK});
            EXPECT_EQ(ErrorNumber(printer), c.error);
            // Reading the error number clears it, so the second read must find 0.
            EXPECT_EQ(ErrorNumber(printer), 0) << "read once";
        } else {
            EXPECT_EQ(answer, Bytes{ACK});
        }
    }
}

// The invoice the printer keeps: its steps in order, each refused out of it; a sheet taken by its end.
TEST(DravoSim, InvoiceStepsInTheirOrder) {
    const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    // A valid invoice line, built like the sale above with the unit, quantity and price in the
    // parameter, then the amount and tax letter A.
    const Bytes line = Join(Join(Join(text("DCHLEB"), Param("szt\n1\n1,00")), Bytes{ESC, 0x82}), text("a1,00A"));
    struct Step {
        const char* what;
        Bytes fields;
        int error;
    };
    // All steps run on one printer, so each one is judged in the state the earlier steps left. For
    // example, "total before a line" is refused while the later "total" is taken, and "cancel with
    // none open" comes after the invoice has ended.
    const Step steps[] = {
        {"total before a line", text("T1,00"), 82},
        {"buyer of 41 columns", Join(text("i"), Bytes(41, 'K')), 114},
        {"buyer of 7 lines", text("iA\nB\nC\nD\nE\nF\nG"), 114},
        {"buyer of 6 lines of 40", Join(text("i"), Bytes(40, 'K')), 0},
        {"line of tax letter H",
         Join(Join(Join(text("DCHLEB"), Param("szt\n1\n1,00")), Bytes{ESC, 0x82}), text("a1,00H")), 115},
        {"line name of 21",
         Join(Join(Join(text("D" + std::string(21, 'N')), Param("s\n1\n1")), Bytes{ESC, 0x82}), text("a1A")), 114},
        {"line", line, 0},
        {"receiver before the total", text("oJAN\nX"), 82},
        {"end before the total", text("E"), 82},
        {"total", text("T1,00"), 0},
        {"line after the total", line, 114},
        {"remark kind 'x'", text("RxABC"), 114},
        {"remark", text("RaABC"), 0},
        {"end", text("E"), 0},
        {"cancel with none open", text("a"), 82},
    };
    sim::DravoSimulator printer(50);
    // The sheet goes in before the invoice starts, and the final checks expect the "E" step to
    // have taken it out.
    printer.InsertSheet();
    ASSERT_EQ(printer.Feed(Command("V", text("C"))), Bytes{ACK});
    EXPECT_EQ(printer.Feed(Command("V", text("C"))), Bytes{NAK}) << "one invoice at a time";
    EXPECT_EQ(ErrorNumber(printer), 82);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Bytes answer = printer.Feed(Command("V", step.fields));
        if (step.error) {
            EXPECT_EQ(answer, Bytes{NAK});
            EXPECT_EQ(ErrorNumber(printer), step.error);
        } else {
            EXPECT_EQ(answer, Bytes{ACK});
        }
    }
    // Only the accepted "E" step ends an invoice, so the count is 1.
    EXPECT_EQ(printer.InvoicesEnded(), 1);
    EXPECT_FALSE(printer.SheetInserted()) << "the end took the sheet";
}

TEST(DravoSim, SingleSheetStationClearsItsPaperBitUntilThePageEnds) {
    sim::DravoSimulator printer(31);
    // Status byte 4 is 0x60 with no sheet and 0x40 with one. The two values differ only in bit
    // 0x20, the paper bit that this test's name refers to.
    EXPECT_EQ(printer.Feed(Query(0x09))[4], 0x60);
    printer.InsertSheet();
    EXPECT_EQ(printer.Feed(Query(0x09))[4], 0x40);
    // "N" ends the page, and the bit comes back until another sheet is inserted.
    EXPECT_EQ(printer.Feed(Command("N")), Bytes{ACK});
    EXPECT_EQ(printer.Feed(Query(0x09))[4], 0x60) << "a new page needs a new sheet";
}

TEST(DravoSim, DrawerPulseSetsTheSensor) {
    sim::DravoSimulator printer(50);
    // The length 0,1 announces one byte, the drawer sensor, which is 0 before the pulse and 1
    // after it.
    EXPECT_EQ(printer.Feed(Query(0x0B)), (Bytes{ESC, 'r', 0, 1, 0}));
    EXPECT_EQ(printer.Feed(Command("X", {30, 70})), Bytes{ACK});
    EXPECT_EQ(printer.Feed(Query(0x0B)), (Bytes{ESC, 'r', 0, 1, 1}));
    // Offset 8 is the four-byte header plus index 4 of the data.
    EXPECT_EQ(printer.Feed(Query(0x0C))[4 + 4], 0x04);
    EXPECT_EQ(printer.DrawerPulses(), 1);
}

// A form's lines belong between its "01" and "N"; "00" "FF" closes an open form.
TEST(DravoSim, KeepsItsFormsStrictly) {
    // The codes go into the "Z" command as ASCII, taken up to the terminating NUL.
    const auto line = [](const char* codes) {
        return Command("Z", Bytes(codes, codes + std::char_traits<char>::length(codes)));
    };
    struct Step {
        const char* what;
        Bytes frame;
        int error;
        bool openAfter;
    };
    const Step steps[] = {
        {"a line with no form", line("0805x"), 82, false},
        {"close with none open", line("00FF"), 0, false},
        {"the form starts", line("0801"), 0, true},
        {"its line", line("0805x"), 0, true},
        {"another form's line", line("0905x"), 82, true},
        {"a second start", line("0901"), 82, true},
        {"closed", line("00FF"), 0, false},
        {"started again", line("0801"), 0, true},
        {"ended", Command("N"), 0, false},
        {"codes cut short", line("080"), 114, false},
    };
    sim::DravoSimulator printer(69);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const Bytes answer = printer.Feed(s.frame);
        EXPECT_EQ(answer, Bytes{s.error ? NAK : ACK});
        if (s.error) {
            EXPECT_EQ(ErrorNumber(printer), s.error);
        }
        // The open state is checked after every step, refused ones included, so a refusal must not
        // open or close a form.
        EXPECT_EQ(printer.PrintoutOpen(), s.openAfter);
    }
}

Bytes LogoSize(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(DravoSim, LogoDataIsLengthCountedAndMayHoldEsc) {
    sim::DravoSimulator printer(69);
    // Logo commands are answered with a query-style header that has zero data bytes, not with ACK.
    const Bytes accepted{ESC, 'r', 0, 0};
    EXPECT_EQ(printer.Feed(Command("(LB", LogoSize("3\n1\n32\n1\n3"))), accepted);
    // The leading count 0,4 announces four data bytes, which is one row of the width 32 given
    // above at 8 pixels a byte, counted as the next test counts rows. The ESC 0x83 among them is
    // data and must not end the frame, so the trailing ESC 0x83 does.
    const Bytes frame = Command("(LD", {0, 4, ESC, 0x83, 'x', ESC});
    EXPECT_EQ(printer.Feed(frame), accepted);
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].mnemonic, "(LD");
    // The fields are recorded whole, embedded ESC bytes included.
    EXPECT_EQ(frames[1].fields, (Bytes{0, 4, ESC, 0x83, 'x', ESC}));
    EXPECT_EQ(printer.Feed(Command("(LA")), accepted);
    EXPECT_EQ(printer.Logos(), 1);
}

// Rows are checked against the announced size: each the bytes of one row of the width, no more rows
// than the height, and the end only once all came.
TEST(DravoSim, LogoRowsAgainstTheAnnouncedSize) {
    const Bytes row{0, 2, 0xFF, 0x00};  // width 9..16: two bytes a row
    struct Case {
        const char* what;
        // Every frame before the last must be taken, and the last must be refused.
        std::vector<Bytes> frames;  // the last one is refused
    };
    const Case cases[] = {
        {"a row before the size", {Command("(LD", row)}},
        {"a size without a height", {Command("(LB", LogoSize("1\n1\n16\n1"))}},
        {"a row of another width", {Command("(LB", LogoSize("1\n1\n8\n2\n1")), Command("(LD", row)}},
        {"a row too many",
         {Command("(LB", LogoSize("1\n1\n16\n1\n1")), Command("(LD", row), Command("(LD", row)}},
        {"the end before the last row", {Command("(LB", LogoSize("1\n1\n16\n2\n1")), Command("(LD", row),
                                         Command("(LA")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::DravoSimulator printer(69);
        for (std::size_t i = 0; i + 1 < c.frames.size(); ++i)
            EXPECT_EQ(printer.Feed(c.frames[i]), (Bytes{ESC, 'r', 0, 0})) << i;
        EXPECT_EQ(printer.Feed(c.frames.back()), Bytes{NAK});
        // Every refusal in this test uses the simulator's kErrRange number, and no case completes
        // a logo.
        EXPECT_EQ(ErrorNumber(printer), sim::DravoSimulator::kErrRange);
        EXPECT_EQ(printer.Logos(), 0);
    }
}

// Deposits shown with "O", the cutter a printer may lack, and the buyer's number a firmware may lack.
TEST(DravoSim, DepositsCutterAndBuyersNumber) {
    struct Case {
        const char* what;
        std::string firmware, cutter;
        Bytes frame;
        int error;
        std::vector<long> deposits;
    };
    // A deposit is "O" with the mark as its parameter, then ESC 0x82 and the amount in digits.
    const auto deposit = [](const std::string& mark, const std::string& amount) {
        return Command("O", Join(Param(mark), Join(Bytes{ESC, 0x82}, Bytes(amount.begin(), amount.end()))));
    };
    const Case cases[] = {
        {"a deposit", "2.04.6500", "1", deposit("a", "12.34"), 0, {1234}},
        {"a returned deposit", "2.04.6500", "1", deposit("c", "0.05"), 0, {-5}},
        {"a signed deposit", "2.04.6500", "1", deposit("a", "-1.00"), 0, {-100}},
        {"a deposit with a comma", "2.04.6500", "1", deposit("a", "12,34"), 114, {}},
        {"a deposit without its mark", "2.04.6500", "1", deposit("x", "1.00"), 114, {}},
        {"a cut with a cutter", "2.04.6500", "1", Command("sC"), 0, {}},
        {"a cut without one", "2.04.6500", "0", Command("sC"), 1, {}},
        {"the buyer's number", "2.04.6500", "1", Command("j", {'5', '2'}), 0, {}},
        {"the buyer's number on an older firmware", "2.02.0000", "1", Command("j", {'5', '2'}), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::DravoSimulator printer(69);
        sim::DravoIdentity id = printer.Identity();
        id.firmware = c.firmware;
        printer.SetIdentity(id);
        // "1" gives the printer a cutter and "0" leaves it without one; "sC" is refused with 1 in
        // the second case.
        printer.SetProperty("cutter.option", c.cutter);
        EXPECT_EQ(printer.Feed(c.frame), Bytes{c.error ? NAK : ACK});
        if (c.error) {
            EXPECT_EQ(ErrorNumber(printer), c.error);
        }
        // Refused deposits add nothing, so the cases with errors expect an empty list.
        EXPECT_EQ(printer.Deposits(), c.deposits);
    }
}

TEST(DravoSim, StrayBytesAndSplitFrames) {
    sim::DravoSimulator printer(69);
    // Bytes outside a frame get no answer and are traced once as "stray".
    EXPECT_TRUE(printer.Feed({'a', 'b'}).empty());
    const Bytes t1 = Command("t1");
    // The first three bytes (ESC 0x80 't') are held until the rest arrives, and the frame is
    // answered and traced once.
    EXPECT_TRUE(printer.Feed(Bytes(t1.begin(), t1.begin() + 3)).empty());
    EXPECT_EQ(printer.Feed(Bytes(t1.begin() + 3, t1.end())), Bytes{ACK});
    EXPECT_EQ(printer.Trace(), (std::vector<std::string>{"stray", "t1"}));
}

TEST(DravoSim, StatusBytesAsTheProfilesReadThem) {
    sim::DravoSimulator kv64(31), kv47(69);
    // With no sheet, model 31 reports 0x60 in its first status byte and model 69 reports 0x00.
    EXPECT_EQ(kv64.Feed(Query(0x09)), (Bytes{ESC, 'r', 0, 2, 0x60, 0}));
    EXPECT_EQ(kv47.Feed(Query(0x09)), (Bytes{ESC, 'r', 0, 2, 0x00, 0}));
    kv47.SetPaperOut(true);
    kv47.SetCoverOpen(true);
    const Bytes status = kv47.Feed(Query(0x0C));
    // Four header bytes and eight data bytes.
    ASSERT_EQ(status.size(), 12u);
    // Paper out shows in data byte 4 and the open cover in data byte 6.
    EXPECT_EQ(status[4 + 4], 0x20);
    EXPECT_EQ(status[4 + 6], 0x0C);
    EXPECT_EQ(kv47.Feed(Query(0x09))[4] & 0x0F, 0x0F);
}

TEST(DravoSim, InjectedFaults) {
    sim::DravoSimulator printer(69);
    // The next two commands are refused, and the first refusal names error 34; the third is taken
    // again.
    printer.NakNext(2, 34);
    EXPECT_EQ(printer.Feed(Command("t1")), Bytes{NAK});
    EXPECT_EQ(ErrorNumber(printer), 34);
    EXPECT_EQ(printer.Feed(Command("t1")), Bytes{NAK});
    EXPECT_EQ(printer.Feed(Command("t1")), Bytes{ACK});

    // "sC" gets no answer at first. The first two polls are answered as usual, the third gets the
    // held-back ACK instead of a status, and the fourth is normal again.
    printer.LateAckAfterPolls(2);
    EXPECT_TRUE(printer.Feed(Command("sC")).empty());
    EXPECT_EQ(printer.Feed(Query(0x0C)).size(), 12u);
    EXPECT_EQ(printer.Feed(Query(0x0C)).size(), 12u);
    EXPECT_EQ(printer.Feed(Query(0x0C)), Bytes{ACK});
    EXPECT_EQ(printer.Feed(Query(0x0C)).size(), 12u);

    printer.ShortNextAnswer(3);
    const Bytes cut = printer.Feed(Query(0x0A));
    // Three bytes short: 74 - 3 = 71 data bytes after the four-byte header.
    ASSERT_EQ(cut.size(), 4u + 71);
    EXPECT_EQ(cut[2] * 256 + cut[3], 74) << "the header still announces 74";

    printer.OversizeNextAnswer(600);
    const Bytes big = printer.Feed(Query('v'));
    ASSERT_EQ(big.size(), 604u);
    // The length is read big-endian from bytes 2 and 3: 600 data bytes, plus 4 for the header,
    // makes 604.
    EXPECT_EQ(big[2] * 256 + big[3], 600);

    printer.Line().QueueGarbage({0xEE});
    // Queued garbage goes out just before the next answer.
    EXPECT_EQ(printer.Feed(Command("t1")), (Bytes{0xEE, ACK}));
    printer.Line().SetSilent(true);
    EXPECT_TRUE(printer.Feed(Command("t1")).empty());
    printer.Line().SetSilent(false);

    printer.SetSwitchedOff(true);
    // A printer switched off answers neither queries nor commands.
    EXPECT_TRUE(printer.Feed(Query(0x09)).empty());
    EXPECT_TRUE(printer.Feed(Command("t1")).empty());
}

TEST(DravoSim, PowerStatusAnswer) {
    sim::DravoSimulator printer(73);
    // With both flags set, bit 0x20 of data byte 0 and bit 0x02 of data byte 19 must both be on in
    // the 24-byte answer.
    printer.SetPowerFlags(true, true);
    const Bytes a = printer.Feed(Query('f'));
    ASSERT_EQ(a.size(), 24u);
    EXPECT_EQ(a[4] & 0x20, 0x20);
    EXPECT_EQ(a[4 + 19] & 0x02, 0x02);
}

// The closing lines of a receipt stop at the model's limit: 35 on models 69-74, 15 on the other
// printers of the newer command set, none on the older set.
TEST(DravoSim, RefusesInfoLinesPastTheLimit) {
    struct Case {
        int model;
        int taken;
    };
    // Model 31 takes all 60 lines, which is the loop's cap, since the older set has no limit.
    for (const Case c : {Case{69, 35}, Case{50, 15}, Case{31, 60}}) {
        SCOPED_TRACE(c.model);
        sim::DravoSimulator printer(c.model);
        ASSERT_EQ(printer.Feed(Command("C")), Bytes{ACK});
        // Model 31 takes the amount with '.', while the others take it with ','.
        ASSERT_EQ(printer.Feed(Command("T", Param(c.model == 31 ? "a0.00" : "a0,00"))), Bytes{ACK});
        int taken = 0;
        while (taken < 60 && printer.Feed(Command("R", {'I', 'x'})) == Bytes{ACK}) ++taken;
        EXPECT_EQ(taken, c.taken);
    }
}

// libquorra's total must match the sum of its lines; the native driver's sale lines (quantity right
// after the name's NUL and CR LF) carry the host's own total, which the printer takes as sent.
TEST(DravoSim, ChecksTheTotalOfLibquorrasLinesOnly) {
    struct Case {
        const char* what;
        Bytes afterName;
        Bytes total;
        std::uint8_t answer;
    };
    const Case cases[] = {
        {"libquorra's line, total equal", {' ', '1', '*', '9', ',', '0', '0'}, Param("a9,00"), ACK},
        {"libquorra's line, total other", {' ', '1', '*', '9', ',', '0', '0'}, Param("a8,00"), NAK},
        {"native line, host's total", {'\n', '\r', '1', '*', '9', '.', '0', '0', '='}, Param("a8.00"), ACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::DravoSimulator printer(69);
        ASSERT_EQ(printer.Feed(Command("C")), Bytes{ACK});
        // The line is "MLEKO", NUL, the case's bytes after the name, the price parameter, then ESC
        // 0x82 and tax letter A.
        const Bytes line =
            Join(Join(Join(Bytes{'M', 'L', 'E', 'K', 'O', 0}, c.afterName), Param("a9,00")), Bytes{ESC, 0x82, 'A'});
        ASSERT_EQ(printer.Feed(Command("D", line)), Bytes{ACK});
        EXPECT_EQ(printer.Feed(Command("T", c.total)), Bytes{c.answer});
    }
}

}  // namespace
