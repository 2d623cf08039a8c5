// VAT invoices of libquorra through its exports, against the simulated Dravo printer: the printer's own
// invoice ("V" commands) on model 50 with its single-sheet station, the start's checks and waits, the
// KV-47 profile's answer, the cancel, the paper state and the invoice payment record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dravo_frames.h"
#include "quorra_library.h"
#include "sim/dravo/dravo_simulator.h"

namespace {

struct Session {
    explicit Session(int model) : printer(model) {
        std::string error;
        ok = printer.StartOnTcp(error);
        ok = ok && q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()) == 0;
        printer.ClearFrames();
    }
    // A start with the usual arguments but those given.
    int Start(int blank = 0, int must0 = 0, int label = 1, int lines = 40, int must1 = 1, const char* buyer = "KUPIEC",
              int paperWait = 2) {
        return q.qvFaktStart(blank, must0, label, lines, must1, "FV/7/2026", "", "Krakow", "12052010", "", "REF/1", "",
                             "SPRZEDAWCA", "111-111-11-11", buyer, "123-456-78-90", "ODB", "", "przelew", "20052010",
                             paperWait, 5);
    }
    int Line(const char* item, const char* letter = "B") {
        return q.qvFaktLinia(item, "K1", "szt", "2", "1,50", "2,44", "3,00", letter, "0,56", "");
    }
    int End(const char* receiver = "Jan Kowalski") {
        std::vector<const char*> t(33, "");
        t[0] = "trzy zlote 00/100";
        t[3] = receiver;
        t[31] = "3,00";
        return q.qvFaktKoniec(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13],
                              t[14], t[15], t[16], t[17], t[18], t[19], t[20], t[21], t[22], t[23], t[24], t[25], t[26],
                              t[27], t[28], t[29], t[30], t[31], t[32]);
    }
    sim::DravoSimulator printer;
    QuorraLibrary q{QUORRA_QUICK_SO};
    bool ok = false;
};

TEST(QuorraInvoice, PrinterKeptInvoiceGoesThroughItsCommands) {
    Session s(50);
    ASSERT_TRUE(s.ok);
    s.printer.InsertSheet();
    // 45 characters, a line feed, then short lines: wrapped at 40 and at each line feed, six lines at most.
    const std::string buyer = std::string(45, 'K') + "\nUL. DLUGA 5\n00-001 WARSZAWA\nL4\nL5\nL6\nL7";
    ASSERT_EQ(s.Start(0, 0, 1, 40, 1, buyer.c_str()), 0) << s.q.qvError();
    ASSERT_EQ(s.Line("Chleb\nrazowy"), 0) << s.q.qvError();
    ASSERT_EQ(s.Line("Maslo ekstra extra extra", "x"), 0) << s.q.qvError();
    ASSERT_EQ(s.End(), 0) << s.q.qvError();
    EXPECT_EQ(s.printer.InvoicesEnded(), 1);
    EXPECT_FALSE(s.printer.InvoiceOpen());
    const std::vector<std::string> expected = {
        "C",
        "nFV/7/2026",
        "i" + std::string(40, 'K') + "\nKKKKK\nUL. DLUGA 5\n00-001 WARSZAWA\nL4\nL5",
        "j123-456-78-90",
        "tREF/1",
        "DChleb\nK1\x1B\x81szt\n2\n1,50\x1B\x82"
        "a3,00B",
        "DMaslo ekstra extra e\nK1\x1B\x81szt\n2\n1,50\x1B\x82"
        "a3,00A",
        "T3,00",
        "oJan Kowalski\ntrzy zlote 00/100",
        "RNODB",
        "Raprzelew",
        "Raw terminie do 20/05/2010",
        "E",
    };
    EXPECT_EQ(FieldsOf(s.printer, "V"), expected);
}

TEST(QuorraInvoice, StartChecksItsArgumentsAndWaitsForTheSheet) {
    Session s(50);
    ASSERT_TRUE(s.ok);
    struct Bad {
        int blank, must0, label, lines, must1;
    };
    for (const Bad b : {Bad{11, 0, 1, 40, 1}, Bad{-1, 0, 1, 40, 1}, Bad{0, 1, 1, 40, 1}, Bad{0, 0, 4, 40, 1},
                        Bad{0, 0, -1, 40, 1}, Bad{0, 0, 1, 29, 1}, Bad{0, 0, 1, 101, 1}, Bad{0, 0, 1, 40, 0}}) {
        SCOPED_TRACE(std::to_string(b.blank) + " " + std::to_string(b.must0) + " " + std::to_string(b.label) + " " +
                     std::to_string(b.lines) + " " + std::to_string(b.must1));
        EXPECT_EQ(s.Start(b.blank, b.must0, b.label, b.lines, b.must1), -2);
        EXPECT_EQ(s.q.qvError(), 771);
    }
    EXPECT_TRUE(s.printer.Trace().empty());

    // No sheet in the station: the paper wait runs out with 784, nothing of the invoice sent.
    EXPECT_EQ(s.Start(), -2);
    EXPECT_EQ(s.q.qvError(), 784);
    EXPECT_TRUE(FieldsOf(s.printer, "V").empty());
    // Paper out: 784 at once.
    s.printer.InsertSheet();
    s.printer.SetPaperOut(true);
    s.printer.ClearFrames();
    EXPECT_EQ(s.Start(), -2);
    EXPECT_EQ(s.q.qvError(), 784);
    EXPECT_TRUE(FieldsOf(s.printer, "V").empty());
    s.printer.SetPaperOut(false);
    // The printer's refusal ends the call with its code.
    s.printer.NakCommand("V", 114);
    EXPECT_EQ(s.Start(), -2);
    EXPECT_EQ(s.q.qvError(), 771);
}

TEST(QuorraInvoice, KV47ProfileAnswersOneWithoutWaiting) {
    Session s(69);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.Start(0, 0, 1, 40, 1, "KUPIEC", 3600), 1);
    EXPECT_EQ(s.Line("Chleb"), 1);
    EXPECT_EQ(s.End(), 1);
    EXPECT_TRUE(s.printer.Trace().empty()) << "no paper check, no wait";
    // Its out-of-range arguments are still refused.
    EXPECT_EQ(s.Start(0, 1), -2);
    EXPECT_EQ(s.q.qvError(), 771);
}

TEST(QuorraInvoice, CancelEndsAnOpenInvoiceOnly) {
    Session s(50);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.q.qvAnulujFakture(), 0);
    EXPECT_EQ(s.printer.Trace(), std::vector<std::string>{"+07"});
    s.printer.InsertSheet();
    ASSERT_EQ(s.Start(), 0) << s.q.qvError();
    ASSERT_EQ(s.Line("Chleb"), 0);
    s.printer.ClearFrames();
    ASSERT_EQ(s.q.qvAnulujFakture(), 0) << s.q.qvError();
    EXPECT_EQ(s.printer.Trace(), (std::vector<std::string>{"+07", "V"}));
    EXPECT_EQ(FieldsOf(s.printer, "V"), std::vector<std::string>{"a"});
    EXPECT_FALSE(s.printer.InvoiceOpen());
    QuorraLibrary idle{QUORRA_QUICK_SO};
    EXPECT_EQ(idle.qvAnulujFakture(), -1);
}

TEST(QuorraInvoice, PaperStateOfTheTwoStations) {
    struct Case {
        int model;
        bool sheet;
        int a, b;
    };
    for (const Case c : {Case{50, false, 1, 1}, Case{50, true, 0, 1}, Case{69, false, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.model) + (c.sheet ? " sheet" : ""));
        Session s(c.model);
        ASSERT_TRUE(s.ok);
        if (c.sheet) s.printer.InsertSheet();
        int a = -1, b = -1;
        EXPECT_EQ(s.q.qvFaktPaper(&a, &b), 0);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        // An unreadable status reads as no paper in A and nothing ready in B; the KV-47 masks (255) read
        // set without asking.
        s.printer.SetSwitchedOff(true);
        EXPECT_EQ(s.q.qvFaktPaper(&a, &b), 0);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, c.model == 69 ? 1 : 0);
    }
}

TEST(QuorraInvoice, PaymentRecordCarriesBothTextsAndTheFlag) {
    Session s(50);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.q.qvParInvoicePayment(), 1);
    ASSERT_EQ(s.q.qvInvoicePayment("KARTA", "100,00", 1), 0) << s.q.qvError();
    ASSERT_EQ(s.q.qvInvoicePayment("GOTOWKA", "5,00", 0), 0) << s.q.qvError();
    EXPECT_EQ(s.printer.InvoicePayments(), (std::vector<std::string>{"KARTA\n100,00\nc", "GOTOWKA\n5,00\na"}));
    QuorraLibrary idle{QUORRA_QUICK_SO};
    EXPECT_EQ(idle.qvParInvoicePayment(), -1);
    EXPECT_EQ(idle.qvInvoicePayment("A", "B", 0), -1);
}

// The "Z" lines of the invoice's form: line code and text.
std::vector<std::pair<std::string, std::string>> FormLines(const sim::DravoSimulator& printer,
                                                           const std::string& form = "0C") {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& f : FieldsOf(printer, "Z"))
        if (f.compare(0, 2, form) == 0) out.emplace_back(f.substr(2, 2), f.substr(4));
    return out;
}
std::string TextOf(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& code) {
    for (const auto& [c, t] : lines)
        if (c == code) return t;
    return "(none)";
}

// A layout start on model 31 with three blank lines: a header of 20 counted lines (3 blank, place and
// date, number, label, seller 2, seller number, payment 2, buyer 2, buyer number, reference, 5).
int LayoutStart(Session& s, int lines = 40) { return s.Start(3, 0, 1, lines, 1); }

TEST(QuorraInvoiceLayout, HeaderLinesAndItemLinesOnForm0C) {
    Session s(31);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.Line("Chleb"), -2) << "a line before a start";
    EXPECT_EQ(s.q.qvError(), 770);
    s.printer.InsertSheet();
    ASSERT_EQ(LayoutStart(s, 60), 0) << s.q.qvError();
    auto lines = FormLines(s.printer);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().first, "01");
    EXPECT_EQ(TextOf(lines, "03"), "Krakow, 12/05/2010" + std::string(22, ' '));
    EXPECT_EQ(TextOf(lines, "07"), "(none)") << "the date went with the place";
    EXPECT_EQ(TextOf(lines, "04"), "FV/7/2026" + std::string(6, ' '));
    EXPECT_EQ(TextOf(lines, "05"), "ORYGINA\x9D            1" + std::string(9, ' '));
    EXPECT_EQ(TextOf(lines, "20"), "REF/1      ") << "no '/' without a suffix";
    EXPECT_EQ(TextOf(lines, "12").substr(0, 7), "przelew");
    EXPECT_EQ(TextOf(lines, "15"), "KUPIEC" + std::string(82, ' '));
    EXPECT_EQ(TextOf(lines, "16"), "(none)");

    s.printer.ClearFrames();
    ASSERT_EQ(s.Line("Chleb\nrazowy"), 0) << s.q.qvError();
    ASSERT_EQ(s.q.qvFaktLinia("Opakowanie", "", "", "", "---------", "", "", "", "", ""), 0) << s.q.qvError();
    ASSERT_EQ(s.Line("Maslo"), 0) << s.q.qvError();
    lines = FormLines(s.printer);
    ASSERT_EQ(lines.size(), 3u);
    // Values end at their columns from the right edge: value 88, tax amount 78, letter 68, net 65,
    // price 55, quantity 46, unit 39, code 35.
    const std::string values = std::string(33, ' ') + "K1" + std::string(1, ' ') + "szt" + std::string(6, ' ') + "2" +
                               std::string(5, ' ') + "1,50" + std::string(6, ' ') + "2,44" + "  B" +
                               std::string(6, ' ') + "0,56" + std::string(6, ' ') + "3,00";
    ASSERT_EQ(values.size(), 88u);
    EXPECT_EQ(lines[0].second, " 1. CHLEB" + values.substr(9));
    EXPECT_EQ(lines[1].second.substr(0, 15), "    OPAKOWANIE ") << "unnumbered";
    EXPECT_EQ(lines[1].second.substr(46), std::string("---------") + std::string(33, ' '));
    EXPECT_EQ(lines[2].second.substr(0, 9), " 2. MASLO") << "the number kept";
    for (const auto& [code, text] : lines) {
        EXPECT_EQ(code, "22");
        EXPECT_EQ(text.size(), 88u);
    }

    s.printer.ClearFrames();
    ASSERT_EQ(s.End(), 0) << s.q.qvError();
    lines = FormLines(s.printer);
    EXPECT_EQ(TextOf(lines, "25").substr(0, 17), "trzy zlote 00/100");
    EXPECT_EQ(TextOf(lines, "35").substr(0, 10), "Suma      ");
    EXPECT_EQ(TextOf(lines, "37"),
              std::string(14, ' ') + "Jan Kowalski ODB" + std::string(14, ' ') + std::string(44, ' '));
    EXPECT_EQ(Count(s.printer.Trace(), "N"), 1) << "the printout ended";
    EXPECT_EQ(s.End(), -2) << "no invoice any more";
    EXPECT_EQ(s.q.qvError(), 770);
}

TEST(QuorraInvoiceLayout, AFullSheetEndsWith784AndTheCallIsRepeatedOnTheNext) {
    Session s(31);
    ASSERT_TRUE(s.ok);
    s.printer.InsertSheet();
    ASSERT_EQ(LayoutStart(s), 0) << s.q.qvError();
    // 20 + 9 x 2 = 38: the tenth line would reach the 40th line, which the page end needs.
    for (int i = 1; i <= 9; ++i) ASSERT_EQ(s.Line("Chleb"), 0) << i << " " << s.q.qvError();
    s.printer.ClearFrames();
    EXPECT_EQ(s.Line("Chleb"), -2);
    EXPECT_EQ(s.q.qvError(), 784);
    auto lines = FormLines(s.printer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "41");
    EXPECT_EQ(Count(s.printer.Trace(), "N"), 1);
    EXPECT_FALSE(s.printer.SheetInserted());

    // The repeated call on the next sheet: its head (blank lines and one more, number, label of page 2)
    // and the tenth item.
    s.printer.InsertSheet();
    s.printer.ClearFrames();
    ASSERT_EQ(s.Line("Chleb"), 0) << s.q.qvError();
    lines = FormLines(s.printer);
    std::vector<std::string> codes;
    for (const auto& l : lines) codes.push_back(l.first);
    EXPECT_EQ(codes, (std::vector<std::string>{"01", "02", "02", "02", "02", "04", "05", "22"}));
    EXPECT_EQ(lines[6].second.substr(0, 21), "ORYGINA\x9D            2");
    EXPECT_EQ(lines[7].second.substr(0, 9), "10. CHLEB");
}

TEST(QuorraInvoiceLayout, TheHundredthItemAndTheEndsPageCheck) {
    Session s(31);
    ASSERT_TRUE(s.ok);
    s.printer.InsertSheet();
    ASSERT_EQ(LayoutStart(s, 100), 0) << s.q.qvError();
    int sheets = 1;
    for (int i = 1; i <= 100; ++i) {
        int r = s.Line("Chleb");
        if (r == -2 && s.q.qvError() == 784) {
            s.printer.InsertSheet();
            ++sheets;
            r = s.Line("Chleb");
        }
        ASSERT_EQ(r, 0) << i << " " << s.q.qvError();
    }
    EXPECT_EQ(FormLines(s.printer).back().second.substr(0, 9), "100 CHLEB");
    EXPECT_EQ(sheets, 3);
    // The sheet holds 20 + 40 x 2 ... ; whatever is left, the closing lines need their room: the end
    // either fits or ends the sheet first and fits on the next.
    int r = s.End();
    if (r == -2 && s.q.qvError() == 784) {
        s.printer.InsertSheet();
        r = s.End();
    }
    EXPECT_EQ(r, 0) << s.q.qvError();
}

TEST(QuorraInvoiceLayout, EndThatDoesNotFitEndsTheSheetFirst) {
    Session s(31);
    ASSERT_TRUE(s.ok);
    s.printer.InsertSheet();
    ASSERT_EQ(LayoutStart(s), 0) << s.q.qvError();
    ASSERT_EQ(s.Line("Chleb"), 0);
    ASSERT_EQ(s.Line("Maslo"), 0);
    s.printer.ClearFrames();
    // 24 lines used; the closing block needs more than the 16 left.
    EXPECT_EQ(s.End(), -2);
    EXPECT_EQ(s.q.qvError(), 784);
    EXPECT_EQ(FormLines(s.printer).size(), 1u) << "only the page end";
    s.printer.InsertSheet();
    ASSERT_EQ(s.End(), 0) << s.q.qvError();
    EXPECT_NE(TextOf(FormLines(s.printer), "35"), "(none)");
}

TEST(QuorraInvoiceLayout, CancelMarksAnInvoiceInProgressOnly) {
    Session s(31);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.q.qvAnulujFakture(), 0);
    EXPECT_TRUE(s.printer.Trace().empty()) << "nothing in progress";
    s.printer.InsertSheet();
    ASSERT_EQ(LayoutStart(s), 0) << s.q.qvError();
    ASSERT_EQ(s.Line("Chleb"), 0);
    s.printer.ClearFrames();
    ASSERT_EQ(s.q.qvAnulujFakture(), 0) << s.q.qvError();
    EXPECT_EQ(FieldsOf(s.printer, "Z"), std::vector<std::string>{"0429"});
    EXPECT_EQ(Count(s.printer.Trace(), "N"), 1);
    EXPECT_EQ(s.Line("Chleb"), -2) << "the invoice is gone";
    EXPECT_EQ(s.q.qvError(), 770);

    // With no sheet in the station (both tests read set) nothing is printed.
    ASSERT_EQ(s.printer.SheetInserted(), false);
    s.printer.InsertSheet();
    ASSERT_EQ(LayoutStart(s), 0) << s.q.qvError();
    s.printer.Feed({0x1B, 0x80, 'N', 0x1B, 0x83});  // the sheet taken out
    s.printer.ClearFrames();
    ASSERT_EQ(s.q.qvAnulujFakture(), 0) << s.q.qvError();
    EXPECT_TRUE(FieldsOf(s.printer, "Z").empty());
}

}  // namespace
