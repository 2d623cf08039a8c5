// libquorra's non-fiscal documents through its exports, against the simulated Dravo printer on each
// command set: the newer set on models 69 (KV-47) and 50 (KV-64), the older set on model 31.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cp852_text.h"
#include "dravo_frames.h"
#include "private_temp_folder.h"
#include "quorra_session.h"

namespace {

// A printer of the model on TCP with a session started on it.
class Printer : public PrinterSession {
public:
    using PrinterSession::PrinterSession;
    // Each "Z" field is the two-character form code, then the two-character line code, then the
    // text.
    std::vector<std::string> Lines() const { return FieldsOf(printer, "Z"); }
};

// Models 69 and 50 use the newer command set; 31 uses the older one.
const int kModels[] = {69, 50, 31};

TEST(QuorraDocument, RawFormLines) {
    Printer p(69);
    ASSERT_TRUE(p.ok);
    auto& q = p.q;
    ASSERT_EQ(q.qvPrNonFiscalPrintout("1001", "abc"), 0) << q.qvError();
    // The first line prepares the document with "+0a" before any "Z" is sent.
    EXPECT_EQ(p.printer.Trace().front(), "+0a") << "the document is prepared first";
    ASSERT_EQ(q.qvPrNonFiscalPrintout("1011", "x"), 0) << q.qvError();
    // The code "N" ends the form: one "N" is sent and the printout closes, and the text may be
    // null.
    ASSERT_EQ(q.qvPrNonFiscalPrintout("N", nullptr), 0) << q.qvError();
    EXPECT_EQ(p.Lines(), (std::vector<std::string>{"1001abc", "1011x"}));
    EXPECT_EQ(Count(p.printer.Trace(), "N"), 1);
    EXPECT_FALSE(p.printer.PrintoutOpen());
    // A line outside a form: the printer's refusal, mapped.
    EXPECT_EQ(q.qvPrNonFiscalPrintout("1011", "x"), -2);
    EXPECT_NE(q.qvError(), 0);
    struct Case {
        const char* code;
        std::string text;
    };
    // Codes of 3 or 5 characters, a null code and a 101-character text are refused with -2 and
    // lastError 771 before anything is sent, so text is limited to 100 characters.
    for (const Case& c :
         {Case{"100", "x"}, Case{nullptr, "x"}, Case{"10011", "x"}, Case{"1001", std::string(101, 'a')}}) {
        p.printer.ClearFrames();
        EXPECT_EQ(q.qvPrNonFiscalPrintout(c.code, c.text.c_str()), -2);
        EXPECT_EQ(q.qvError(), 771);
        EXPECT_TRUE(p.printer.Trace().empty());
    }
}

TEST(QuorraDocument, VoidClosesAFormTheInterruptedPrintoutLeftOpen) {
    // An interrupted printout leaves form "08" open. On each command set qvPrVoid closes it with
    // "00FF", and with nothing open it sends nothing.
    for (const int model : kModels) {
        SCOPED_TRACE(model);
        Printer p(model);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.q.qvPrNonFiscalPrintout("0801", ""), 0);
        p.printer.ClearFrames();
        ASSERT_EQ(p.q.qvPrVoid(), 0) << p.q.qvError();
        EXPECT_EQ(p.Lines(), std::vector<std::string>{"00FF"});
        EXPECT_FALSE(p.printer.PrintoutOpen());
        p.printer.ClearFrames();
        ASSERT_EQ(p.q.qvPrVoid(), 0);
        EXPECT_TRUE(p.Lines().empty()) << "nothing open, nothing sent";
    }
}

TEST(QuorraDocument, AOneCallDocumentReportsItsFailedLine) {
    for (const int model : kModels) {
        SCOPED_TRACE(model);
        Printer p(model);
        ASSERT_TRUE(p.ok);
        // The third "Z" is refused. It still counts among the three lines sent, and the call maps
        // the printer's 114 to -2 with lastError 771.
        p.printer.NakNthCommand("Z", 3, 114);
        EXPECT_EQ(p.q.qvPrPayIn("1;2;3;;5", "a", "b", "c"), -2);
        EXPECT_EQ(p.q.qvError(), 771);
        EXPECT_EQ(p.Lines().size(), 3u) << "lines 4 on are not sent";
        EXPECT_EQ(Count(p.printer.Trace(), "N"), 0) << "the end runs as written: no feed after a failed line";
        // The next document closes the form first and prints in full.
        p.printer.ClearFrames();
        EXPECT_EQ(p.q.qvPrPayIn("1", "a", "b", "c"), 0) << p.q.qvError();
        EXPECT_EQ(p.Lines().front(), "00FF");
    }
}

TEST(QuorraDocument, PayOutAccountNumber) {
    struct Case {
        std::string account;
        std::vector<std::string> lines;
    };
    // A 26-digit account splits over two lines: the first two digits and two groups of four, then
    // the last 16 digits in four groups. A 25-digit account prints unbroken. "0805" lines other
    // than "0805N1", the first field's line, make up the account.
    const Case cases[] = {
        {"12345678901234567890123456", {"080512 3456 7890", "08051234 5678 9012 3456"}},
        {"1234567890123456789012345", {"08051234567890123456789012345"}},
    };
    for (const Case& c : cases) {
        Printer p(69);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.q.qvPrPayOut(("N1;;;" + c.account).c_str(), "Jan", "Kowalski", "tytul"), 0) << p.q.qvError();
        const auto lines = p.Lines();
        std::vector<std::string> account;
        for (const auto& l : lines)
            if (l.compare(0, 4, "0805") == 0 && l != "0805N1") account.push_back(l);
        EXPECT_EQ(account, c.lines);
        EXPECT_EQ(lines.at(1), "0803") << "the pay-out line";
        EXPECT_NE(std::find(lines.begin(), lines.end(), "0806Jan/Kowalski"), lines.end());
    }
}

TEST(QuorraDocument, GoodsReturnVariantsByIni) {
    struct Case {
        const char* setting;
        int model;
        const char* form;
    };
    // ReturnTicketLayout picks the form. "2C1" and "2c" give "2C", an empty value gives "2F" and
    // "0A" stays "0A". Model 31 prints "0A" whatever the setting, and every line must stay on the
    // chosen form.
    const Case cases[] = {{"2C1", 69, "2C"}, {"2c", 69, "2C"}, {"", 69, "2F"}, {"0A", 69, "0A"}, {"2C", 31, "0A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " on " + std::to_string(c.model));
        Printer p(c.model, std::string("ReturnTicketLayout=") + c.setting + "\nReturnTicketSignature=1\n");
        ASSERT_TRUE(p.ok);
        auto& q = p.q;
        ASSERT_EQ(q.qvBgReturn2("12", "Anna", "5,00", "TITLE=odkup"), 0) << q.qvError();
        ASSERT_EQ(q.qvLineReturn("Chleb razowy", "2 szt", "5,00"), 0) << q.qvError();
        ASSERT_EQ(q.qvEndReturn(), 0) << q.qvError();
        const auto lines = p.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), std::string(c.form) + "01");
        for (const auto& l : lines) {
            EXPECT_EQ(l.substr(0, 2), c.form) << l;
            EXPECT_EQ(l.find("podpis"), std::string::npos) << "a buy-back has no signatures";
            EXPECT_EQ(l.find("PODPIS"), std::string::npos) << "a buy-back has no signatures";
        }
        const bool cut = std::string(c.form) == "0A";
        // On "0A" the item name appears only as "Chl" and never as "Chleb"; the other forms print
        // it whole.
        const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(cut ? "Chl" : "Chleb razowy") != std::string::npos &&
                   (!cut || l.find("Chleb") == std::string::npos);
        });
        EXPECT_TRUE(named) << "the name cut after its third letter only on the 0A slip";
        EXPECT_FALSE(p.printer.PrintoutOpen());
    }
}

TEST(QuorraDocument, ReportsAndOrder) {
    Printer p(69);
    ASSERT_TRUE(p.ok);
    auto& q = p.q;
    ASSERT_EQ(q.qvBgCashierReport("Kasjer 1", "Zmiana 2"), 0) << q.qvError();
    ASSERT_EQ(q.qvLineCashierReport(3, "Transakcje:12", "a", "", "b"), 0) << q.qvError();
    ASSERT_EQ(q.qvEndCashierReport(), 0) << q.qvError();
    const auto lines = p.Lines();
    EXPECT_EQ(lines.at(0), "0B01");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0B11" + std::string("W tym trans. 12") + std::string(8, ' ')),
              lines.end());
    p.printer.ClearFrames();
    ASSERT_EQ(q.qvBgOrder("a", "b"), 0);
    ASSERT_EQ(q.qvLineOrder("x", "y", "12345678901234"), 0);
    ASSERT_EQ(q.qvEndOrder(), 0);
    EXPECT_EQ(p.Lines().at(7), "0907123456789012") << "the third text cut to 12";
}

TEST(QuorraDocument, NamedLayouts) {
    Printer p(69);
    ASSERT_TRUE(p.ok);
    auto& q = p.q;
    const auto has = [&](const std::string& line) {
        const auto lines = p.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Layout 18: the kind and the copy words.
    ASSERT_EQ(q.qvPrNonFiscalReceipt(18, "1;0;77;1234;10,00;5,00"), 0) << q.qvError();
    // Layout 18 with kind 1 centres its title in 40 columns: 12 blanks, 15 characters and 13
    // blanks.
    EXPECT_TRUE(has("1011" + std::string(12, ' ') + Cp852("WPŁATA NA KARTĘ") + std::string(13, ' ')));
    EXPECT_TRUE(has("1020" + std::string(16, ' ') + Cp852("ORYGINAŁ") + std::string(16, ' ')));
    // The amount 10,00 is right-aligned after "Kwota:" to 40 columns.
    EXPECT_TRUE(has("1016Kwota:" + std::string(29, ' ') + "10,00"));
    // Layout 27: three large digits of the number modulo 1000.
    p.printer.ClearFrames();
    // 1105 modulo 1000 is 105, so the large digits are 1, 0 and 5 over seven "2D2F" rows.
    ASSERT_EQ(q.qvPrNonFiscalReceipt(27, "Zamowienie;1105;Dziekujemy"), 0) << q.qvError();
    std::vector<std::string> rows;
    for (const auto& l : p.Lines())
        if (l.compare(0, 4, "2D2F") == 0) rows.push_back(l.substr(4));
    ASSERT_EQ(rows.size(), 7u);
    // Two blanks, the glyph rows of 1, 0 and 5 with three blanks between, padded to 33.
    EXPECT_EQ(rows[0], std::string("  ") + "   # " + "   " + " ### " + "   " + "#####" + std::string(10, ' '));
    EXPECT_EQ(rows[6], std::string("  ") + "   # " + "   " + " ### " + "   " + "#### " + std::string(10, ' '));
    EXPECT_TRUE(has("2D41" + Cp852("Numer zamówienia:") + std::string(21, ' ')));
    // Layout 28: item 7 right-aligned in 30 on line "20".
    p.printer.ClearFrames();
    // Items are written "number:text". Item 7 goes to line "20" right-aligned in 30, and item 1
    // goes to line "06".
    ASSERT_EQ(q.qvPrNonFiscalReceipt(28, "7:abc;1:x;;3:not printed"), 0) << q.qvError();
    EXPECT_TRUE(has("2C20" + std::string(27, ' ') + "abc"));
    EXPECT_TRUE(has("2C06"));
    EXPECT_FALSE(has("2C17" + std::string(20, ' ') + "not printed")) << "an empty item ends the list";
    // Layout 30: the EAN-128 code without its FNC1 marks, then the second document.
    p.printer.ClearFrames();
    // The {EAN128} block becomes one "q" bar code with data 1234 and its FNC1 marks removed.
    // "0D20K1" carries the first field.
    ASSERT_EQ(q.qvPrNonFiscalReceipt(30, "K1;;{EAN128}12{FNC1}34{/EAN128};{skip};Tekst"), 0) << q.qvError();
    EXPECT_EQ(FieldsOf(p.printer, "q"), std::vector<std::string>{"BJ:D0:30:20:1234"});
    EXPECT_TRUE(has("0D20K1"));
    EXPECT_EQ(Count(p.printer.Trace(), "gC"), 1) << "the first document's copy";
    // Numbers without a layout print nothing.
    for (const int layout : {8, 19, 20, 31, 0}) {
        p.printer.ClearFrames();
        EXPECT_EQ(q.qvPrNonFiscalReceipt(layout, "a;b"), 0) << layout;
        EXPECT_TRUE(p.Lines().empty()) << layout;
    }
}

TEST(QuorraDocument, LayoutsByPrinterClass) {
    struct Case {
        int layout;
        int model;
        int result;
        const char* firstLine;  // nullptr: nothing printed
    };
    // Layout 13 answers 1 and prints nothing on model 31. Layout 9 answers 0 there but prints
    // nothing. Layouts 7 and 14 print form "10" on 31, and layout 29 answers 1 on model 50.
    const Case cases[] = {
        {13, 69, 0, "2C01"}, {13, 31, 1, nullptr}, {9, 31, 0, nullptr}, {9, 69, 0, "2301"},
        {7, 69, 0, "2C01"},  {7, 31, 0, "1001"},   {14, 31, 0, "1001"}, {29, 50, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout) + " on " + std::to_string(c.model));
        Printer p(c.model);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.q.qvPrNonFiscalReceipt(c.layout, "a;b"), c.result) << p.q.qvError();
        const auto lines = p.Lines();
        if (c.firstLine) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), c.firstLine);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(QuorraDocument, CouponAndRecyclingFee) {
    // CuponTypeTitleLines lists the coupon types printed as titles. "Kupon premiowy" matches its
    // entry whatever the case and is printed upper-cased.
    Printer p(69, "CuponTypeTitleLines=kupon premiowy;INNY\n");
    ASSERT_TRUE(p.ok);
    auto& q = p.q;
    ASSERT_EQ(q.qvPrNonFiscalReceipt(15, "A1;B2;;Kupon premiowy;;jeden dwa;5901234123457"), 0) << q.qvError();
    auto lines = p.Lines();
    EXPECT_EQ(lines.at(1), "3E10A1        B2        ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "3E31  KUPON PREMIOWY    "), lines.end()) << "a title type";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "3E52______________________________________  "), lines.end())
        << "the rule after the one description line";
    // The last field, 5901234123457, goes out as a "q" bar code.
    EXPECT_EQ(FieldsOf(p.printer, "q"), std::vector<std::string>{"BC:D0:20:20:5901234123457"});
    EXPECT_EQ(q.qvPrNonFiscalReceipt(10, "1"), 0);
    // The recycling fee over three calls on the newest class: form "23".
    p.printer.ClearFrames();
    // Layout 8 runs over three calls: begin, one line and end. "2500;199" is a quantity in
    // thousandths and a price in hundredths: 2,500 × 1,99 = 4,975, printed as 4,98.
    ASSERT_EQ(q.qvBgNonFiscalReceipt(8, ""), 0) << q.qvError();
    ASSERT_EQ(q.qvLineNonFiscalReceipt("X1;2500;199;;"), 0) << q.qvError();
    ASSERT_EQ(q.qvEndNonFiscalReceipt("log only"), 0) << q.qvError();
    lines = p.Lines();
    EXPECT_EQ(lines.at(0), "2301");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2303" + std::string(7, ' ') + "2,500 * 1,99 = 4,98"), lines.end());
    EXPECT_EQ(lines.back(), "2304");
    EXPECT_FALSE(p.printer.PrintoutOpen());
    // A failed line of the multi-call receipt is reported by its call.
    p.printer.ClearFrames();
    ASSERT_EQ(q.qvBgNonFiscalReceipt(8, ""), 0);
    // The first "Z" after the begin is refused, so the line call returns -2 with lastError 771.
    p.printer.NakNthCommand("Z", 1, 114);
    EXPECT_EQ(q.qvLineNonFiscalReceipt("X1;1000;100"), -2);
    EXPECT_EQ(q.qvError(), 771);
}

// The second pay-in layout by the printer's firmware: A on the older "26" editions, B on the others,
// nothing where the firmware lacks it.
TEST(QuorraDocument, SecondPayInLayoutByFirmware) {
    struct Case {
        const char* edition;
        const char* firmware;
        int capability, result;
        const char* firstLine;
    };
    // Firmware FV 1.04.0000 lacks the layout, so qvParPayIn2 answers -3 and qvPrPayIn2 answers -2
    // with lastError 769, sending nothing. FV 1.03.4129 prints on form "10", FVA 1.05.0000 on "2C"
    // and FVA 2.04.6500 on "08".
    const Case cases[] = {
        {"FV", "1.04.0000", -3, -2, nullptr},
        {"FV", "1.03.4129", 0, 0, "1001"},
        {"FVA", "1.05.0000", 0, 0, "2C01"},
        {"FVA", "2.04.6500", 0, 0, "0801"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edition) + " " + c.firmware);
        sim::DravoSimulator printer(69);
        sim::DravoIdentity id = printer.Identity();
        id.edition = c.edition;
        id.firmware = c.firmware;
        printer.SetIdentity(id);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error));
        QuorraLibrary q{QUORRA_QUICK_SO};
        ASSERT_EQ(q.qvStart4("t", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()), 0) << q.qvError();
        printer.ClearFrames();
        EXPECT_EQ(q.qvParPayIn2(), c.capability);
        EXPECT_EQ(q.qvPrPayIn2("7;;;;", "Anna", "zaliczka", "Firma;Jan", "10,00"), c.result) << q.qvError();
        const auto lines = FieldsOf(printer, "Z");
        if (!c.firstLine) {
            EXPECT_EQ(q.qvError(), 769);
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.firstLine);
        // The payer line is "08F4" on form "08", line "17" on form "10" and line "18" on "2C". It
        // reads FIRMA padded to 12, then ": " and the value after the ';'. Only the non-"08" forms
        // pad it to 32 with 15 blanks.
        const std::string payer = std::string(c.firstLine) == "0801"
                                      ? "08F4"
                                      : std::string(c.firstLine, 2) + (c.firstLine[0] == '1' ? "17" : "18");
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            payer + "FIRMA       : Jan" + (payer == "08F4" ? "" : std::string(15, ' '))),
                  lines.end())
            << "the payer's own label, upper-cased";
    }
}

// A layout's function-log line carries the layout's name; layout 30's data stays out of the log.
TEST(QuorraDocument, LayoutLogNames) {
    Printer p(69);
    ASSERT_TRUE(p.ok);
    const std::string folder = TestTempFolder() + "/";
    // Config parameter 13 is set to the test's temp folder and the debug level to 9. The log is
    // then read from keldix.log in that folder.
    ASSERT_EQ(p.q.qvDefConfigParam(13, 0, folder.c_str()), 0);
    p.q.qvSetDebugLevel(9);
    ASSERT_EQ(p.q.qvPrNonFiscalReceipt(18, "1;0"), 0);
    ASSERT_EQ(p.q.qvPrNonFiscalReceipt(30, "SECRET1;;x"), 0);
    std::ifstream in(folder + "keldix.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("qvPrNonFiscalReceipt(printNonFiscalLayout_CashCard)"), std::string::npos) << log;
    EXPECT_NE(log.find("qvPrNonFiscalReceipt(printNonFiscalLayout_POSAFreePrintout)"), std::string::npos);
    EXPECT_EQ(log.find("SECRET1"), std::string::npos);
}

TEST(QuorraDocument, FreePrintAnswers) {
    Printer p(69);
    ASSERT_TRUE(p.ok);
    // Free printing answers -3 to its status query and 1 to its init, and neither call sends a
    // command.
    EXPECT_EQ(p.q.qvStatFreePrintEnabled(), -3);
    EXPECT_EQ(p.q.qvFreePrintInit(), 1);
    EXPECT_TRUE(p.printer.Trace().empty());
}

}  // namespace
