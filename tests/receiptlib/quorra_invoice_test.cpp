// VAT invoices of libquorra through its exports, against the simulated Dravo printer: the printer's own
// invoice ("V" commands) on model 50 with its single-sheet station, the start's checks and waits, the
// KV-47 profile's answer, the cancel, the paper state and the invoice payment record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorra_library.h"
#include "sim/dravo/dravo_simulator.h"

namespace {

std::vector<std::string> FieldsOf(const sim::DravoSimulator& printer, const std::string& mnemonic) {
    std::vector<std::string> out;
    for (const auto& f : printer.Frames())
        if (f.kind == sim::DravoFrame::Kind::Command && f.mnemonic == mnemonic)
            out.emplace_back(f.fields.begin(), f.fields.end());
    return out;
}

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

}  // namespace
