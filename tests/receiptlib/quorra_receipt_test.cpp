// The fiscal receipt, the day and the tax rates of libquorra through its exports, against the simulated
// Dravo printer on each command set: the newer set on models 69 (KV-47) and 50 (KV-64), the older set
// on model 31 ('.' as the decimal separator).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dravo_frames.h"
#include "quorra_library.h"
#include "quorra_session.h"
#include "cp852_text.h"
#include "sim/dravo/dravo_simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A printer of the model on TCP with a session started on it.
class Receipt {
public:
    // Fields are initialised in declaration order: printer first, then q loads a fresh library
    // copy, so the body can use both. ok is false if either the TCP listener or qvStart4 fails.
    // Clearing the frames afterwards keeps the start's own traffic out of every test's counts.
    explicit Receipt(int model) : printer(model) {
        std::string error;
        ok = printer.StartOnTcp(error);
        ok = ok && q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()) == 0;
        printer.ClearFrames();
    }
    // Only the percentage and the first payment's amount and text vary; the other payment slots go
    // as 0 and empty strings.
    int End(long percent = 0, const char* text1 = "", long amount1 = 0) {
        return q.qvEndTicket(percent, 0, 0, amount1, text1, 0, "", 0, "", 0, "", 0, "", "", "");
    }
    // Model 31 writes amounts with '.', the others with ','. Amount rewrites an expected text
    // written with commas, so "2,70" becomes "2.70" on model 31.
    char Sep() const { return printer.Identity().model == 31 ? '.' : ','; }
    std::string Amount(const char* withComma) const {
        std::string t = withComma;
        std::replace(t.begin(), t.end(), ',', Sep());
        return t;
    }

    sim::DravoSimulator printer;
    QuorraLibrary q{QUORRA_QUICK_SO};
    bool ok = false;
};

const int kModels[] = {69, 50, 31};

// A whole receipt: sale, void, discount and markup lines, subtotal, stored payments, closing block, "E".
TEST(QuorraReceipt, PrintsAWholeReceiptOnEachCommandSet) {
    // Each model gets its own simulator and library copy, so nothing carries over between
    // iterations.
    for (const int model : kModels) {
        SCOPED_TRACE(model);
        Receipt r(model);
        ASSERT_TRUE(r.ok) << r.q.qvError();
        auto& q = r.q;
        ASSERT_EQ(q.qvDefPOS(1, 2, "Anna"), 0) << q.qvError();
        ASSERT_EQ(q.qvBeginTicket(0), 0) << q.qvError();
        // Prices are in hundredths and quantities in thousandths: 150 and 2000 is 2 × 1,50 = 3,00.
        // The next lines add 2,50, void it, take off 0,50 and add 0,20, so the sum is 3,00 + 2,50
        // − 2,50 − 0,50 + 0,20 = 2,70, the 270 checked below.
        ASSERT_EQ(q.qvLineTicket(1, "Chleb", 'A', "szt", 150, 2000, 0), 0) << q.qvError();
        ASSERT_EQ(q.qvLineTicket(2, "Mleko", 'B', "l", 250, 1000, 0), 0) << q.qvError();
        ASSERT_EQ(q.qvStornoLineTicket(3, "Mleko", 'B', "l", 250, 1000, 0), 0) << q.qvError();
        // A negative quantity turns this into a discount of 0,50; the text after the line feed
        // goes in the "S" frame.
        ASSERT_EQ(q.qvLineTicketExt(4, "Rabat\nSTALA klientka", 'A', "", 50, -1000, 0), 0) << q.qvError();
        // The second field, lower-cased; model 31 keeps only blanks, digits and small letters of it.
        EXPECT_EQ(FieldsOf(r.printer, "S").at(0), model == 31 ? " klientka" : "stala klientka");
        ASSERT_EQ(q.qvLineTicketExt(5, "Narzut", 'A', "", 20, 1000, 0), 0) << q.qvError();
        EXPECT_EQ(r.printer.ReceiptSum(), 270) << "the printer's own sum";
        ASSERT_EQ(q.qvSubtotal(0), 0) << q.qvError();
        ASSERT_EQ(q.qvTicketPayment(1, "GOTOWKA", 300), 0);
        // A payment of 0 is accepted, but the closing block below leaves it out.
        ASSERT_EQ(q.qvTicketPayment(2, "KARTA", 0), 0);
        ASSERT_EQ(r.End(), 0) << q.qvError();
        EXPECT_EQ(r.printer.ReceiptsEnded(), 1);
        EXPECT_FALSE(r.printer.ReceiptOpen());
        const auto trace = r.printer.Trace();
        EXPECT_EQ(Count(trace, "E"), 1);
        // Model 31 sends one "g0" and no "d"; the newer set carries the discount and the markup in
        // two "d" frames.
        EXPECT_EQ(Count(trace, "g0"), model == 31 ? 1 : 0);
        EXPECT_EQ(Count(trace, "d"), model == 31 ? 0 : 2);
        EXPECT_EQ(FieldsOf(r.printer, "Q").at(0), "\x1B\x81" + r.Amount("2,70"));
        EXPECT_EQ(FieldsOf(r.printer, "T").at(0),
                  "\x1B\x81"
                  "a" +
                      r.Amount("2,70"));
        // The closing block: the stored payment (not the one of 0), the empty line, the cashier line; the
        // older printer here (sub-code below 35) has no closing block.
        const auto info = FieldsOf(r.printer, "R");
        if (model == 31) {
            EXPECT_TRUE(info.empty());
        } else {
            ASSERT_GE(info.size(), 3u);
            // The stored payment is laid out as "a", the name "GOTOWKA" (7), 9 blanks, the amount
            // and one trailing blank.
            EXPECT_EQ(info[0], "aGOTOWKA" + std::string(9, ' ') + r.Amount("3,00") + " ");
            EXPECT_EQ(info[1], "I") << "an empty line has an empty text";
            // Point of sale 2 and the cashier's name, padded to 25 characters in all.
            EXPECT_EQ(info[2].substr(0, 11), "Y002:Anna  ");
            EXPECT_EQ(info[2].size(), 25u);
        }
        if (model == 31) {
            const auto lines = FieldsOf(r.printer, "D");
            // On model 31 the discount and markup are "D" lines as well: three sale or void lines,
            // then "RABAT:" and "NARZUT:", the discount carrying "c-0.50".
            ASSERT_EQ(lines.size(), 5u);
            EXPECT_EQ(lines[3].substr(0, 7), "RABAT:R");
            EXPECT_NE(lines[3].find("\x1B\x81"
                                    "c-0.50"),
                      std::string::npos);
            EXPECT_EQ(lines[4].substr(0, 8), "NARZUT:N");
        } else {
            const auto d = FieldsOf(r.printer, "d");
            // The explicit length keeps the embedded NUL: "RABAT" (5) + NUL + "a" + two escape
            // bytes + "A0,50" + two escape bytes + "A" = 17; "NARZUT" makes it 18.
            EXPECT_EQ(d.at(0), std::string("RABAT\0a\x1B\x81"
                                           "A0,50\x1B\x82"
                                           "A",
                                           17));
            EXPECT_EQ(d.at(1), std::string("NARZUT\0a\x1B\x81"
                                           "U0,20\x1B\x82"
                                           "A",
                                           18));
        }
    }
}

// The bytes of "D": the room, the blanks, LF CR when the text does not fit, "c-" for a return.
TEST(QuorraReceipt, SaleLineBytes) {
    struct Case {
        int model;
        const char* name;
        long price, quantity;
        bool storno;
        std::string fields;
    };
    const std::string esc81 = "\x1B\x81", esc82 = "\x1B\x82";
    // Model 69 sends the upper-cased name, its NUL and blanks filling the room before "
    // 2szt*1,50=". "1,5" is two characters longer than "2", so the blanks drop from 14 to 12. A
    // negative quantity marks the amount "c-3,00". Model 31 prefixes the name with "ZWROT:", has
    // 10 blanks and no blank before the quantity, and uses '.'. A 20-character name leaves no
    // room, so "\n\r" breaks the line and 15 blanks lead the second part; 123456 hundredths is
    // 1234,56.
    const Case cases[] = {
        {69, "Chleb", 150, 2000, false,
         std::string("CHLEB\0", 6) + std::string(14, ' ') + " 2szt*1,50=" + esc81 + "a3,00" + esc82 + "A"},
        {69, "Chleb", 150, 1500, false,
         std::string("CHLEB\0", 6) + std::string(12, ' ') + " 1,5szt*1,50=" + esc81 + "a2,25" + esc82 + "A"},
        {69, "Chleb", 150, -2000, false,
         std::string("CHLEB\0", 6) + std::string(14, ' ') + " 2szt*1,50=" + esc81 + "c-3,00" + esc82 + "A"},
        {31, "Chleb", 150, -2000, false,
         std::string("ZWROT:CHLEB\0", 12) + std::string(10, ' ') + "2szt*1.50=" + esc81 + "c-3.00" + esc82 + "A"},
        {69, "Bardzo dluga nazwa x", 123456, 1000, false,
         std::string("BARDZO DLUGA NAZWA X\0", 21) + "\n\r" + std::string(15, ' ') + " 1szt*1234,56=" + esc81 +
             "a1234,56" + esc82 + "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.quantity);
        Receipt r(c.model);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        // The return cases first get a sale of 10,00, so the receipt already holds more than the
        // 3,00 returned.
        if (c.quantity < 0) {
            ASSERT_EQ(r.q.qvLineTicket(1, "Cukier", 'A', "szt", 1000, 1000, 0), 0);
        }
        ASSERT_EQ(r.q.qvLineTicket(1, c.name, 'A', "szt", c.price, c.quantity, 0), 0) << r.q.qvError();
        // Only the last "D" frame is compared, so the preceding sale does not enter the check.
        EXPECT_EQ(FieldsOf(r.printer, "D").back(), c.fields);
    }
}

// Percentages: 550 cuts every tax letter on its own (per-letter rounding, as the printer does), 10000
// everything; the "F" text is padded to five characters.
TEST(QuorraReceipt, PercentageDiscountPerLetter) {
    struct Case {
        long percent;
        const char* f;
        const char* t;
    };
    // Two lines of 3,33, on letters A and B. At 5,50% each letter is cut and rounded on its own:
    // 3,33 × 0,055 = 0,183 → 0,18, leaving 3,15 twice and a total of 6,30. Cutting 6,66 at once
    // would give 0,37 and 6,29. At 100% the total is 0,00.
    for (const Case c : {Case{550, "05,50%", "a6,30"}, Case{10000, "100,00%", "a0,00"}}) {
        SCOPED_TRACE(c.percent);
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        ASSERT_EQ(r.q.qvLineTicket(1, "A", 'A', "szt", 333, 1000, 0), 0);
        ASSERT_EQ(r.q.qvLineTicket(2, "B", 'B', "szt", 333, 1000, 0), 0);
        ASSERT_EQ(r.End(c.percent), 0) << r.q.qvError();
        EXPECT_EQ(FieldsOf(r.printer, "F").at(0), std::string("\x1B\x81") + c.f);
        EXPECT_EQ(FieldsOf(r.printer, "T").at(0), std::string("\x1B\x81") + c.t);
        EXPECT_EQ(r.printer.ReceiptsEnded(), 1);
    }
}

// Refusals and recoveries of the receipt.
TEST(QuorraReceipt, FailuresAndRecoveries) {
    {
        SCOPED_TRACE("a line without a receipt");
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        // No receipt was begun, so the line fails with 770 before any "D" goes out.
        EXPECT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), -2);
        EXPECT_EQ(r.q.qvError(), 770);
        EXPECT_EQ(Count(r.printer.Trace(), "D"), 0);
    }
    {
        SCOPED_TRACE("begin while a receipt is open, idle printer");
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        // With a receipt left open on an idle printer, the begin cancels it with one "T" and then
        // opens its own, so a receipt is open afterwards.
        r.printer.SetReceiptOpen(true);
        EXPECT_EQ(r.q.qvBeginTicket(0), 0) << r.q.qvError();
        EXPECT_EQ(Count(r.printer.Trace(), "T"), 1) << "the open receipt is cancelled";
        EXPECT_TRUE(r.printer.ReceiptOpen());
    }
    {
        SCOPED_TRACE("a refused T is sent again");
        Receipt r(50);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 50, 1000, 0), 0);
        // Only the first "T" is refused with 114. The end sends it again and succeeds, which gives
        // two "T" frames; the total 0,50 is written as "00,50".
        r.printer.NakNthCommand("T", 1, 114);
        EXPECT_EQ(r.End(), 0) << r.q.qvError();
        const auto t = FieldsOf(r.printer, "T");
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[1],
                  "\x1B\x81"
                  "a00,50")
            << "the total below 1 zl with its leading 0";
    }
    {
        SCOPED_TRACE("E refused");
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        // A first receipt ends normally, so ReceiptsEnded starts at 1 and the refused end below
        // can be seen not to add one.
        ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
        ASSERT_EQ(r.q.qvEndTicket(0, 0, 0, 0, "", 0, "", 0, "", 0, "", 0, "", "", ""), 0);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
        // "E" refused: the receipt is still open at the printer.
        r.printer.NakCommand("E", 114);
        EXPECT_EQ(r.End(), -2);
        EXPECT_EQ(r.q.qvError(), 514);
        EXPECT_EQ(r.printer.ReceiptsEnded(), 1);
    }
    {
        SCOPED_TRACE("a negative percentage");
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
        // A negative percentage fails with 771, cancels the receipt and sends no "F".
        EXPECT_EQ(r.End(-1), -2);
        EXPECT_EQ(r.q.qvError(), 771);
        EXPECT_FALSE(r.printer.ReceiptOpen()) << "cancelled";
        EXPECT_EQ(Count(r.printer.Trace(), "F"), 0);
    }
    {
        SCOPED_TRACE("a 17th payment");
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        // Sixteen stored payments are accepted; the seventeenth is refused with 771.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(r.q.qvTicketPayment(1, "P", 1), 0);
        EXPECT_EQ(r.q.qvTicketPayment(1, "P", 1), -2);
        EXPECT_EQ(r.q.qvError(), 771);
    }
}

// The day: the header goes out only when changed, the day closes once, then 778.
TEST(QuorraReceipt, DayOpeningAndClosing) {
    Receipt r(69);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.q.qvBeginShift("SKLEP\nUL. PROSTA 1"), 0) << r.q.qvError();
    EXPECT_EQ(Count(r.printer.Trace(), "h"), 0) << "the printer has this header already";
    // A different header goes out in one "h" and becomes the printer's header.
    ASSERT_EQ(r.q.qvBeginShift("SKLEP NOWY"), 0) << r.q.qvError();
    EXPECT_EQ(Count(r.printer.Trace(), "h"), 1);
    EXPECT_EQ(r.printer.Header(), "SKLEP NOWY");
    // Repeating the same text sends nothing more: the count stays at 1.
    ASSERT_EQ(r.q.qvBeginShift("SKLEP NOWY"), 0);
    EXPECT_EQ(Count(r.printer.Trace(), "h"), 1);
    ASSERT_EQ(r.q.qvBeginTicket(0), 0);
    ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
    ASSERT_EQ(r.End(), 0);
    EXPECT_TRUE(r.printer.DayOpen());
    // The first closing succeeds and leaves the day closed, so a second closing fails with 778.
    EXPECT_EQ(r.q.qvShiftEnd(), 0) << r.q.qvError();
    EXPECT_EQ(r.printer.DaysClosed(), 1);
    EXPECT_EQ(r.q.qvShiftEnd(), -2);
    EXPECT_EQ(r.q.qvError(), 778);
}

// The clock 70 minutes off a printer that refuses steps above an hour.
TEST(QuorraReceipt, ClockStepsOnBothSets) {
    struct Case {
        int model;
        int sent;
        int clock;
    };
    // Both cases ask for 13:10 on a clock 70 minutes off. Model 69 gets there in three "I" frames;
    // model 31 sends eleven and ends at 13:00, ten minutes short.
    for (const Case c : {Case{69, 3, 13 * 60 + 10}, Case{31, 11, 13 * 60}}) {
        SCOPED_TRACE(c.model);
        Receipt r(c.model);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.q.qvDefTime(13, 10), 0) << r.q.qvError();
        EXPECT_EQ(Count(r.printer.Trace(), "I"), c.sent);
        EXPECT_EQ(r.printer.ClockMinutes(), c.clock);
    }
    Receipt open(69);
    ASSERT_TRUE(open.ok);
    open.printer.SetDayOpen(true);
    // With the day open the clock cannot be set: 777.
    EXPECT_EQ(open.q.qvDefTime(12, 5), -2);
    EXPECT_EQ(open.q.qvError(), 777);
}

TEST(QuorraReceipt, TaxRates) {
    {
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.q.qvDefTax(2300, 800, 500, 0, -2, -1), 0) << r.q.qvError();
        EXPECT_EQ(FieldsOf(r.printer, "KD").at(0),
                  "230008000500"
                  "0000====????"
                  "====");
        const auto frames = r.printer.FrameCount();
        // The frame count is taken first to show the 771 comes before any traffic.
        EXPECT_EQ(r.q.qvDefTaxExt(10000, 0, 0, 0, 0, 0, 0), -2);
        EXPECT_EQ(r.q.qvError(), 771);
        EXPECT_EQ(r.printer.FrameCount(), frames) << "refused before any traffic";
        r.printer.SetRates("23000800050000000000????????");
        int v[7];
        ASSERT_EQ(r.q.qvGetTaxExt(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]), 0);
        EXPECT_EQ(std::vector<int>(v, v + 7), (std::vector<int>{2300, 800, 500, 0, 0, -1, -1}));
        // The query answers 0 with the day closed and -3 once it is open.
        EXPECT_EQ(r.q.qvParTaxExt(), 0);
        r.printer.SetDayOpen(true);
        EXPECT_EQ(r.q.qvParTaxExt(), -3);
    }
    {
        Receipt r(31);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.q.qvDefTax(2300, 800, 500, 0, -2, -1), 0) << r.q.qvError();
        EXPECT_EQ(FieldsOf(r.printer, "KD").at(0),
                  "230008000500"
                  "0000====????");
        // Two rate records of the tax area (the second spans blocks 30 and 31); the later counts.
        // A rate field holds the low digit pair first, each byte's low nibble the more significant.
        Bytes first(24, 0), second(24, 0);
        // Both records get the same two trailing bytes; only their rate bytes differ.
        first[22] = second[22] = 'v';
        first[23] = second[23] = 0x80;
        first[15] = 0x00, first[16] = 0x22;    // A 2200
        // Read as described above, byte 16 0x32 gives "23" and byte 15 0x00 gives "00", so A is
        // 2300; byte 14 0x80 gives "08" and byte 13 gives "00", so B is 0800.
        second[15] = 0x00, second[16] = 0x32;  // A 2300
        second[13] = 0x00, second[14] = 0x80;  // B 0800
        second[11] = 0xFF;                     // C not defined
        r.printer.SetTaxRecord(0, first);
        r.printer.SetTaxRecord(1, second);
        int v[7];
        ASSERT_EQ(r.q.qvGetTaxExt(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]), 0) << r.q.qvError();
        // The second record wins (2300, not 2200); the 0xFF of C gives -1, and the seventh rate,
        // which model 31 lacks, gives -2.
        EXPECT_EQ(v[0], 2300);
        EXPECT_EQ(v[1], 800);
        EXPECT_EQ(v[2], -1);
        EXPECT_EQ(v[6], -2);
    }
}

// Reports: the range checks, the bytes of "Hi" and "Hn", a refusal with the shift closed and open.
TEST(QuorraReceipt, Reports) {
    Receipt r(69);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.q.qvPrNrReport(5, 4), -2);
    EXPECT_EQ(r.q.qvError(), 771);
    EXPECT_EQ(r.q.qvPrNrReport(0, 10), -2);
    EXPECT_EQ(Count(r.printer.Trace(), "Hn"), 0);
    EXPECT_EQ(r.q.qvPrNrReport(1, 9999), 0) << r.q.qvError();
    EXPECT_EQ(FieldsOf(r.printer, "Hn").at(0),
              "1\x1B\x81"
              "9999");
    EXPECT_EQ(r.q.qvPrDetailReport(2026, 12, 1, 2026, 12, 15), 0) << r.q.qvError();
    EXPECT_EQ(FieldsOf(r.printer, "Hi").at(0),
              "01-12-26\x1B\x81"
              "15-12-26");
    r.printer.NakCommand("Hi", 82);
    EXPECT_EQ(r.q.qvPrDetailReport(2026, 12, 1, 2026, 12, 15), 0) << "refused in printer mode 1, shift closed";
    r.printer.SetDayOpen(true);
    EXPECT_EQ(r.q.qvPrDetailReport(2026, 12, 1, 2026, 12, 15), -2);
    EXPECT_EQ(r.q.qvError(), 777);
}

// Day records written by the day closings: the last day (status record, and the full search of a
// family without it), the records, the date-range search, the free records and the tax records.
TEST(QuorraReceipt, FiscalMemory) {
    // The two families take different paths to the last day, so both run the same checks.
    for (const char* family : {"26", "XX"}) {
        SCOPED_TRACE(family);
        sim::DravoSimulator printer(69, family);
        QuorraLibrary q(QUORRA_QUICK_SO);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error));
        ASSERT_EQ(q.qvStart4("t", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()), 0);
        // Three days, each a receipt of 1,00 and a closing, write three day records.
        for (int day = 0; day < 3; ++day) {
            ASSERT_EQ(q.qvBeginTicket(0), 0);
            ASSERT_EQ(q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
            ASSERT_EQ(q.qvEndTicket(0, 0, 0, 0, "", 0, "", 0, "", 0, "", 0, "", "", ""), 0);
            ASSERT_EQ(q.qvShiftEnd(), 0) << q.qvError();
        }
        int last = -1;
        ASSERT_EQ(q.qvGetLastDay(&last), 0) << q.qvError();
        EXPECT_EQ(last, 3);
        int status = -1, number = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, nf = 0, t[9] = {}, c1 = 0, c2 = 0;
        // Index 1 holds day number 2, so indexes count from 0.
        ASSERT_EQ(q.qvGetFiscalRec(1, &status, &number, &y, &mo, &d, &h, &mi, &nf, &t[0], &t[1], &t[2], &t[3], &t[4],
                                   &t[5], &t[6], &t[7], &c1, &t[8], &c2),
                  0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(number, 2);
        EXPECT_EQ(y, 2026);
        EXPECT_EQ(mo, 12);
        EXPECT_EQ(d, 15);
        // Index 7 lies past the three records written and comes back with status 1 rather than
        // failing.
        ASSERT_EQ(q.qvGetFiscalRec(7, &status, &number, &y, &mo, &d, &h, &mi, &nf, &t[0], &t[1], &t[2], &t[3], &t[4],
                                   &t[5], &t[6], &t[7], &c1, &t[8], &c2),
                  0);
        EXPECT_EQ(status, 1);
        int first = 0;
        // A range given with the year as 26 covers all three days, indexes 0 to 2.
        ASSERT_EQ(q.qvGetFiscalRecRange(26, 12, 15, 0, 0, 2026, 12, 15, 0, 0, &first, &last), 0);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 2);
        ASSERT_EQ(q.qvGetFiscalRecRange(2026, 12, 16, 0, 0, 2027, 1, 1, 0, 0, &first, &last), 0);
        // A range after the last day leaves first above last.
        EXPECT_GT(first, last) << "no day in the range";
        int free = 0;
        ASSERT_EQ(q.qvGetFreeRec(&free), 0);
        // Three closings took three records: 2464 − 3 = 2461 remain.
        EXPECT_EQ(free, 2464 - 3);
        Bytes rec(24, 0);
        rec[22] = 'v';
        rec[23] = 0x80;
        rec[15] = 0x00, rec[16] = 0x32;
        // A tax record written into the simulator with A at 2300 in the byte layout above; index
        // 42 has no record and fails with 771.
        printer.SetTaxRecord(1, rec);
        int rates[6];
        ASSERT_EQ(q.qvGetTaxRec(1, &status, &rates[0], &rates[1], &rates[2], &rates[3], &rates[4], &rates[5]), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(rates[0], 2300);
        EXPECT_EQ(q.qvGetTaxRec(42, &status, &rates[0], &rates[1], &rates[2], &rates[3], &rates[4], &rates[5]), -2);
        EXPECT_EQ(q.qvError(), 771);
    }
}

// The getters of the long status: the clock, the date (2026 from "26"), the last receipt number.
TEST(QuorraReceipt, Getters) {
    Receipt r(69);
    ASSERT_TRUE(r.ok);
    // The clock is set on the simulator directly, then read back as 21 and 7.
    r.printer.SetClockMinutes(21 * 60 + 7);
    int h = 0, m = 0, y = 0, mo = 0, d = 0, n = -1;
    ASSERT_EQ(r.q.qvGetTime(&h, &m), 0);
    EXPECT_EQ(h, 21);
    EXPECT_EQ(m, 7);
    ASSERT_EQ(r.q.qvGetDate(&y, &mo, &d), 0);
    EXPECT_EQ(y, 2026);
    EXPECT_EQ(mo, 12);
    EXPECT_EQ(d, 15);
    ASSERT_EQ(r.q.qvGetLastTicketNo(&n), 0);
    // Before any receipt the last number is 0; one receipt makes it 1.
    EXPECT_EQ(n, 0) << "no day open";
    ASSERT_EQ(r.q.qvBeginTicket(0), 0);
    ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
    ASSERT_EQ(r.End(), 0);
    ASSERT_EQ(r.q.qvGetLastTicketNo(&n), 0);
    EXPECT_EQ(n, 1);
}

// The profile's item-name and header sizes, for the host to cut its texts.
TEST(QuorraReceipt, ProfileAnswers) {
    struct Case {
        int model;
        int nameWidth, headerLines, headerWidth;
    };
    for (const Case c : {Case{69, 40, 6, 42}, Case{31, 20, 6, 38}}) {
        SCOPED_TRACE(c.model);
        Receipt r(c.model);
        ASSERT_TRUE(r.ok);
        int zero = -1, width = 0, one = 0, lines = 0;
        char set[128] = {};
        EXPECT_EQ(r.q.qvParPLU(&zero, &width, set), 0);
        EXPECT_EQ(zero, 0);
        EXPECT_EQ(width, c.nameWidth);
        // The allowed characters come back as a string of 52 + 18 + 28 = 98, within the 128-byte
        // buffer.
        EXPECT_EQ(std::string(set).size(), 52u + 18u + 28u);
        EXPECT_EQ(r.q.qvParHeader(&one, &lines, &width, set), 0);
        EXPECT_EQ(lines, c.headerLines);
        EXPECT_EQ(width, c.headerWidth);
    }
}

// The extras of the closing block: sticky data, the euro heading, the "spr" number, the bar codes of
// the receipt (qvSetExtraData type 8) and of qvEndTicketExt, a loyalty block, copies.
TEST(QuorraReceipt, ClosingBlockExtras) {
    for (const int model : {69, 50}) {
        SCOPED_TRACE(model);
        Receipt r(model);
        ASSERT_TRUE(r.ok);
        auto& q = r.q;
        ASSERT_EQ(q.qvDefConfigParam(1, 1, nullptr), 0);
        ASSERT_EQ(q.qvBeginTicket(0), 0) << q.qvError();
        ASSERT_EQ(q.qvLineTicket(1, "Chleb", 'A', "szt", 150, 1000, 0), 0) << q.qvError();
        // The extra data types used: 1 the promotion card text, 2 the number printed as "spr42", 4
        // an "N" line, 8 the receipt's bar code, 3 the number of copies.
        ASSERT_EQ(q.qvSetExtraData(1, 1, "KARTA 77"), 0);
        ASSERT_EQ(q.qvSetExtraData(2, 42, nullptr), 0);
        ASSERT_EQ(q.qvSetExtraData(4, 0, "linia N"), 0);
        ASSERT_EQ(q.qvSetExtraData(8, 0, "ABC"), 0);
        ASSERT_EQ(q.qvSetExtraData(3, 1, nullptr), 0);
        // Besides the payment of 1,50, the end passes a bar code and "12;5"; the parts of "12;5"
        // come out as the lines "r12 zł" and "r5 pkt".
        ASSERT_EQ(q.qvEndTicketExt(0, 0, 0, 150, "GOTOWKA", 1, 0, "", 0, 0, "", 0, 0, "", 0, "", "", "", 1,
                                   "5901234123457", 31, "12;5"),
                  0)
            << q.qvError();
        const auto info = FieldsOf(r.printer, "R");
        const auto has = [&](const std::string& line) {
            return std::find(info.begin(), info.end(), line) != info.end();
        };
        // Closing-block texts are compared padded to 21 characters after their one-letter prefix.
        const auto pad = [](std::string t) {
            t.resize(21, ' ');
            return t;
        };
        EXPECT_TRUE(has("h" + pad("Karty promocyjne:")));
        EXPECT_TRUE(has("I" + pad("KARTA 77")));
        EXPECT_TRUE(has("h" + pad(Cp852("Można płacić w EURO"))));
        EXPECT_TRUE(has("I" + pad("spr42")));
        EXPECT_TRUE(has("N" + pad("linia N")));
        // The heading is centred as 13 + 14 + 13.
        EXPECT_TRUE(has("h" + std::string(13, ' ') + "Bon dla Ciebie" + std::string(13, ' ')));
        EXPECT_TRUE(has("r12" + Cp852(" zł")));
        EXPECT_TRUE(has("r5 pkt"));
        // Model 69 prints both bar codes as closing-block lines and sends no "q"; model 50 sends
        // them as two "q" frames.
        if (model == 69) {
            EXPECT_TRUE(has("1K:D0:100:20:ABC")) << "the receipt's bar code as a line";
            EXPECT_TRUE(has("1C:D0:10:30:5901234123457")) << "the end's bar code as a line";
            EXPECT_TRUE(FieldsOf(r.printer, "q").empty());
        } else {
            EXPECT_EQ(FieldsOf(r.printer, "q"),
                      (std::vector<std::string>{"BK:D0:100:20:ABC", "BC:D0:10:30:5901234123457"}));
        }
        const auto trace = r.printer.Trace();
        // One copy was requested: its "gC" must come before "E", and no "sC" cut is sent.
        const auto gc = std::find(trace.begin(), trace.end(), "gC");
        ASSERT_NE(gc, trace.end()) << "a copy";
        EXPECT_LT(gc - trace.begin(), std::find(trace.begin(), trace.end(), "E") - trace.begin());
        EXPECT_EQ(Count(trace, "sC"), 0) << "no cut while copies are counted";
        EXPECT_EQ(r.printer.ReceiptsEnded(), 1);
    }
}

TEST(QuorraReceipt, BarcodeCapability) {
    struct Case {
        const char* family;
        const char* edition;
        const char* firmware;
        int answer;
    };
    // The answer depends on family, edition and firmware together: family "26" edition "FV"
    // answers 0 with 1.04.4153 but -3 with 1.06.0000 or the unparsable "1x".
    const Case cases[] = {{"MI", "FVA", "1.06.6072", 0},
                          {"26", "FV", "1.04.4153", 0},
                          {"26", "FV", "1.06.0000", -3},
                          {"AQ", "FV", "1.04.0000", -3},
                          {"26", "FV", "1x", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + c.edition + c.firmware);
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        sim::DravoIdentity id = r.printer.Identity();
        id.family = c.family;
        id.edition = c.edition;
        id.firmware = c.firmware;
        r.printer.SetIdentity(id);
        EXPECT_EQ(r.q.qvParPrintBarCode(), c.answer);
    }
}

// The getters of versions, numbers, the coefficient, the error report and the properties.
TEST(QuorraReceipt, PrinterQueries) {
    struct NumberCase {
        int model;
        const char* family;
        const char* serial;
        const char* nip;
        std::vector<std::string> nipReads;
    };
    // The reads expected for the NIP: a single "LR" on model 69, and "LJ4" then "LJ3" on model 50
    // with family "XY".
    const NumberCase numbers[] = {
        {69, "", "ABC12345678", "123-456-78-90", {"LR"}},
        {50, "XY", "ABC12345678", "123-456-78-90", {"LJ4", "LJ3"}},
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(c.model);
        sim::DravoSimulator printer(c.model, c.family);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error));
        QuorraLibrary q{QUORRA_QUICK_SO};
        ASSERT_EQ(q.qvStart4("t", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()), 0) << q.qvError();
        char text[64] = {};
        ASSERT_EQ(q.qvGetSerNo(text), 0) << q.qvError();
        EXPECT_STREQ(text, c.serial);
        // Clearing after the serial number leaves only the NIP's reads to collect, taking the
        // trace entries that start with 'L'.
        printer.ClearFrames();
        ASSERT_EQ(q.qvGetNip(text), 0) << q.qvError();
        EXPECT_STREQ(text, c.nip);
        std::vector<std::string> reads;
        for (const auto& t : printer.Trace())
            if (t[0] == 'L') reads.push_back(t);
        EXPECT_EQ(reads, c.nipReads);
        // A named counter: its digits, the printer's "LT" text given as the host wrote it.
        int counter = -1;
        ASSERT_EQ(q.qvGetCounter("day_n.inv_clos", &counter), 0) << q.qvError();
        EXPECT_EQ(counter, 3);
        // A null output pointer fails with -2.
        EXPECT_EQ(q.qvGetCounter("day_n.inv_clos", nullptr), -2);
    }
    Receipt r(69);
    ASSERT_TRUE(r.ok);
    auto& q = r.q;
    int a = 0, b = 0;
    // "2.04.6500" gives 2 and 4 here; the firmware version below splits the same text into 4 and
    // 6500.
    ASSERT_EQ(q.qvGetVersion(&a, &b), 0) << q.qvError();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 4) << "from the firmware text 2.04.6500";
    // A null output gives error -5, not 771.
    EXPECT_EQ(q.qvGetVersion(&a, nullptr), -2);
    EXPECT_EQ(q.qvError(), -5);
    ASSERT_EQ(q.qvGetFirmwareVersion(&a, &b), 0);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 6500);
    ASSERT_EQ(q.qvGetCoefficient(&a, &b), 0) << q.qvError();
    EXPECT_EQ(a, 10000);
    EXPECT_EQ(b, 10000) << "no day closed: 4 x 2500, limited to 10000";
    int number = 0;
    char text[8];
    // "ok" needs three bytes with its NUL, so a buffer of 8 fits and one of 2 fails with 771.
    EXPECT_EQ(q.qvGetFPError(&number, 8, text), 0) << q.qvError();
    EXPECT_STREQ(text, "ok");
    EXPECT_EQ(q.qvGetFPError(&number, 2, text), -2) << "the text does not fit";
    EXPECT_EQ(q.qvError(), 771);
    // Property 103 gives -33; 7, 99 and 107 are refused, while 4 is answered.
    ASSERT_EQ(q.qvGetPropertyValue(103, &number, 8, text), 0) << q.qvError();
    EXPECT_EQ(number, -33) << "the fourth field of the property block";
    for (const int property : {7, 99, 107}) {
        EXPECT_EQ(q.qvGetPropertyValue(property, &number, 8, text), -2);
        EXPECT_EQ(q.qvError(), 771);
    }
    EXPECT_EQ(q.qvGetPropertyValue(4, &number, 8, text), 0) << q.qvError();
}

// A receipt left open on a printer that is not idle: the begin gives up with 784.
TEST(QuorraReceipt, BeginOnABusyPrinterWithAReceiptOpen) {
    for (const int model : kModels) {
        SCOPED_TRACE(model);
        Receipt r(model);
        ASSERT_TRUE(r.ok);
        // Unlike the idle case, a leftover receipt on a printer that is not idle gets no cancel,
        // and the begin fails.
        r.printer.SetReceiptOpen(true);
        r.printer.SetNotIdle(true);
        EXPECT_EQ(r.q.qvBeginTicket(0), -2);
        EXPECT_EQ(r.q.qvError(), 784);
        EXPECT_EQ(Count(r.printer.Trace(), "T"), 0) << "the open receipt is left alone";
    }
}

// The position of the first trace entry from `from` on, the trace's size when there is none.
std::size_t IndexOf(const std::vector<std::string>& trace, const std::string& what, std::size_t from = 0) {
    // `from` is clamped to the trace's size, so the start iterator never passes the end. A missing
    // entry yields the size, which compares above every found position, so callers compare with
    // the size where the entry must exist.
    const auto it = std::find(trace.begin() + static_cast<std::ptrdiff_t>(std::min(from, trace.size())), trace.end(), what);
    return static_cast<std::size_t>(it - trace.begin());
}

// A whole receipt of one line of 1,00 ended with the fifth amount and text given.
int OneLineReceipt(QuorraLibrary& q, long amount5 = 0, const char* text5 = "") {
    // Each step returns its non-zero result at once, so a failed begin or line is the result of
    // the whole. The end passes amount5 and text5 as its twelfth and thirteenth arguments.
    if (int r = q.qvBeginTicket(0); r != 0) return r;
    if (int r = q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0); r != 0) return r;
    return q.qvEndTicket(0, 0, 0, 0, "", 0, "", 0, "", 0, "", amount5, text5, "", "");
}

// The buyer's number on a firmware without "j" and with "PrintNipOnCashierLine": the begin sends it on
// the cashier line before "C", and every step that sends the cashier line again when it is due then
// puts the cashier's own line back, once.
TEST(QuorraReceipt, BuyersNumberOnTheCashierLineAndTheLineDueAgain) {
    // Each row names an action run after a receipt that carried the buyer's number, and says
    // whether that receipt is still open when the action runs.
    struct Row {
        const char* what;
        bool receiptStaysOpen;
        std::function<int(PrinterSession&)> action;
    };
    const Row rows[] = {
        {"the cancel", true, [](PrinterSession& s) { return s.q.qvStornoTicket(); }},
        {"the next receipt", false, [](PrinterSession& s) { return s.q.qvBeginTicket(0); }},
        {"the day opening", false, [](PrinterSession& s) { return s.q.qvBeginShift("SKLEP"); }},
        {"the day closing", false, [](PrinterSession& s) { return s.q.qvShiftEnd(); }},
        {"the tax rates", false,
         [](PrinterSession& s) {
             s.printer.SetDayOpen(false);
             return s.q.qvDefTax(2300, 800, 500, 0, -2, -1);
         }},
        {"a report", false, [](PrinterSession& s) { return s.q.qvPrDetailReport(2026, 12, 1, 2026, 12, 15); }},
        {"a document's prepare", false, [](PrinterSession& s) { return s.q.qvPrNonFiscalPrintout("0101", ""); }},
        {"a second start ending an open printout", false,
         [](PrinterSession& s) {
             s.printer.SetPrintoutOpen(true);
             return s.q.qvStart4("test", ("127.0.0.1:" + std::to_string(s.printer.TcpPort())).c_str());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The session sets "PrintNipOnCashierLine" and a 2.02.0000 firmware, one without "j", as
        // the count below confirms.
        PrinterSession s(69, "PrintNipOnCashierLine=1\n", [](sim::DravoIdentity& id) { id.firmware = "2.02.0000"; });
        ASSERT_TRUE(s.ok) << s.q.qvError();
        auto& q = s.q;
        ASSERT_EQ(q.qvDefPOS(1, 2, "Anna"), 0) << q.qvError();
        // Type 9 of qvSetExtraData carries the buyer's number.
        ASSERT_EQ(q.qvSetExtraData(9, 0, "5261040828"), 0) << q.qvError();
        ASSERT_EQ(q.qvBeginTicket(0), 0) << q.qvError();
        auto cashier = FieldsOf(s.printer, "J");
        // Point of sale 1 and cashier 2 make the "001002" prefix; the second "J" carries the
        // number.
        ASSERT_EQ(cashier, (std::vector<std::string>{"001002:Anna", "001002 NIP 5261040828"}));
        const auto begin = s.printer.Trace();
        // The search for the second "J" starts one place past the first.
        EXPECT_LT(IndexOf(begin, "J", IndexOf(begin, "J") + 1), IndexOf(begin, "C")) << "the number before C";
        // Only the cancel row needs the receipt open; every other row finishes it first.
        if (!row.receiptStaysOpen) {
            ASSERT_EQ(q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0) << q.qvError();
            ASSERT_EQ(q.qvEndTicket(0, 0, 0, 0, "", 0, "", 0, "", 0, "", 0, "", "", ""), 0) << q.qvError();
            EXPECT_EQ(Count(s.printer.Trace(), "j"), 0) << "this firmware has no j";
            EXPECT_EQ(FieldsOf(s.printer, "J").size(), 2u) << "the end leaves the cashier line alone";
        }
        s.printer.ClearFrames();
        // The action's own result is not checked, only the "J" frames it sends.
        row.action(s);
        cashier = FieldsOf(s.printer, "J");
        EXPECT_EQ(cashier, (std::vector<std::string>{"001002:Anna"})) << "the cashier's line back, once";
        s.printer.ClearFrames();
        // A step that would send the cashier line if it were still due; either a success or a
        // failure with an error set is accepted.
        ASSERT_EQ(q.qvDefTax(2300, 800, 500, 0, -2, -1) == 0 || q.qvError() != 0, true);
        EXPECT_EQ(Count(s.printer.Trace(), "J"), 0) << "no longer due";
    }
}

// On a firmware with "j" the buyer's number goes out with the end of the next receipt only.
TEST(QuorraReceipt, BuyersNumberWithJGoesWithOneReceipt) {
    Receipt r(69);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.q.qvDefPOS(1, 2, "Anna"), 0);
    ASSERT_EQ(r.q.qvSetExtraData(9, 0, "5261040828"), 0) << r.q.qvError();
    r.printer.ClearFrames();
    ASSERT_EQ(OneLineReceipt(r.q), 0) << r.q.qvError();
    // On this firmware the number goes out in one "j" frame, and no "J" is sent.
    EXPECT_EQ(FieldsOf(r.printer, "j"), (std::vector<std::string>{"5261040828"}));
    EXPECT_EQ(Count(r.printer.Trace(), "J"), 0) << "not on the cashier line";
    ASSERT_EQ(OneLineReceipt(r.q), 0) << r.q.qvError();
    // After a second receipt the count of "j" is still one.
    EXPECT_EQ(FieldsOf(r.printer, "j").size(), 1u) << "the second receipt goes without it";
}

// "PawnOnScreen" 1 shows a deposit with "O" beside its closing lines; empty 'I' lines go out with an
// empty text.
TEST(QuorraReceipt, DepositShownWithPawnOnScreenAndEmptyInfoLines) {
    struct Row {
        const char* ini;
        long amount;
        const char* text;
        std::vector<std::string> o;
        std::vector<long> shown;
    };
    const std::string esc81 = "\x1B\x81", esc82 = "\x1B\x82";
    // Amounts are in hundredths: 1234 → "12.34", -5 → "0.05" marked "c", 250 → "2.50". A zero
    // amount, or "PawnOnScreen" 0, shows nothing and records no deposit.
    const Row rows[] = {
        {"PawnOnScreen=1\n", 1234, "kaucja", {esc81 + "a" + esc82 + "12.34"}, {1234}},
        {"PawnOnScreen=1\n", -5, "KAUCJA", {esc81 + "c" + esc82 + "0.05"}, {-5}},
        {"PawnOnScreen=1\n", 250, "Butelki", {esc81 + "a" + esc82 + "2.50"}, {250}},
        {"PawnOnScreen=1\n", 0, "kaucja", {}, {}},
        {"PawnOnScreen=0\n", 1234, "kaucja", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.ini << row.amount);
        PrinterSession s(69, row.ini);
        ASSERT_TRUE(s.ok) << s.q.qvError();
        ASSERT_EQ(s.q.qvSetExtraData(1, 1, "KARTA 77"), 0);
        ASSERT_EQ(OneLineReceipt(s.q, row.amount, row.text), 0) << s.q.qvError();
        EXPECT_EQ(FieldsOf(s.printer, "O"), row.o);
        EXPECT_EQ(s.printer.Deposits(), row.shown);
        const auto info = FieldsOf(s.printer, "R");
        int empty = 0;
        for (const std::string& line : info) {
            // Lines that are not 'I', or that have any non-blank after the prefix, are skipped;
            // each remaining one must be the bare "I".
            if (line[0] != 'I' || line.find_first_not_of(' ', 1) != std::string::npos) continue;
            EXPECT_EQ(line, "I") << "an empty line with an empty text";
            ++empty;
        }
        // Before the promotion cards, after the euro heading's place, and after the deposit's total.
        EXPECT_EQ(empty, row.amount != 0 ? 3 : 2);
        if (row.amount != 0) {
            // The deposit's total follows a line of 21 dashes, and the empty line comes two
            // entries after it.
            const auto dashes = std::find(info.begin(), info.end(), "I" + std::string(21, '-'));
            ASSERT_NE(dashes, info.end());
            ASSERT_LT(dashes + 2, info.end());
            EXPECT_EQ(dashes[2], "I") << "the empty line after the receipt total";
        }
    }
}

// A non-fiscal printout still open (status record bit 7) is ended before "C": the form closed, "N",
// the ready wait (status polls on the KV-64 model), then "C". An open document alone (bit 5) is no
// printout to end.
TEST(QuorraReceipt, BeginEndsAnOpenPrintoutBeforeC) {
    struct Row {
        int model;
        bool printout, document;
    };
    // A printout open on model 31 and on model 69, and a document alone open on model 31.
    for (const Row row : {Row{31, true, false}, Row{69, true, false}, Row{31, false, true}}) {
        SCOPED_TRACE(testing::Message() << row.model << (row.printout ? " printout" : " document"));
        Receipt r(row.model);
        ASSERT_TRUE(r.ok);
        r.printer.SetPrintoutOpen(row.printout);
        r.printer.SetDocumentOpen(row.document);
        r.printer.ClearFrames();
        ASSERT_EQ(r.q.qvBeginTicket(0), 0) << r.q.qvError();
        const auto trace = r.printer.Trace();
        const std::size_t c = IndexOf(trace, "C");
        // "C" must be present: a missing entry would give the trace's size and pass the
        // comparisons below.
        ASSERT_LT(c, trace.size());
        // With only a document open nothing is closed: no "Z" and no "N".
        if (!row.printout) {
            EXPECT_EQ(Count(trace, "Z"), 0);
            EXPECT_EQ(Count(trace, "N"), 0);
            continue;
        }
        EXPECT_FALSE(r.printer.PrintoutOpen());
        // The printout is closed by a "Z" of "00FF"; then "N" must follow it, and both must come
        // before "C".
        EXPECT_EQ(FieldsOf(r.printer, "Z"), (std::vector<std::string>{"00FF"}));
        const std::size_t z = IndexOf(trace, "Z"), n = IndexOf(trace, "N", z);
        EXPECT_LT(z, n);
        EXPECT_LT(n, c);
        // On model 31 a "+09" entry lies between "N" and "C".
        if (row.model == 31) {
            EXPECT_LT(IndexOf(trace, "+09", n), c) << "the ready wait between N and C";
        }
    }
}

// The end's total refused: with an error the library counts as done (90) the receipt is neither
// cancelled nor failed, and the end finishes with the mode read; other errors cancel and fail.
TEST(QuorraReceipt, TotalRefusedWithAnErrorCountedAsDone) {
    struct Row {
        int model;
        int error;
        int result, code, totals;
    };
    // Error 90 on either set leaves the result and the error at 0 with two "T" frames; 114 fails
    // with 771 and adds a third "T" for the cancel. No row sends "E".
    for (const Row row : {Row{69, 90, 0, 0, 2}, Row{31, 90, 0, 0, 2}, Row{69, 114, -2, 771, 3}}) {
        SCOPED_TRACE(testing::Message() << row.model << " error " << row.error);
        Receipt r(row.model);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
        r.printer.ClearFrames();
        r.printer.NakCommand("T", row.error);
        EXPECT_EQ(r.End(), row.result);
        EXPECT_EQ(r.q.qvError(), row.code);
        const auto trace = r.printer.Trace();
        EXPECT_EQ(Count(trace, "T"), row.totals) << "the total twice, and a cancel only on a real error";
        EXPECT_EQ(Count(trace, "E"), 0);
        if (row.result == 0) {
            EXPECT_EQ(trace.back(), "+0a") << "the mode read last";
        }
    }
}

// With "LineFeed" 3 every cut step feeds with "sFB" '2', with or without a cutter; "sC" only with one.
TEST(QuorraReceipt, FeedWithAndWithoutACutter) {
    struct Row {
        const char* what;
        std::function<void(sim::DravoSimulator&)> before;
        std::function<void(QuorraLibrary&)> action;
    };
    // Each row has an optional preparation of the simulator before the start, and the action whose
    // frames are checked.
    const Row rows[] = {
        {"the start cancelling an open receipt", [](sim::DravoSimulator& p) { p.SetReceiptOpen(true); },
         [](QuorraLibrary&) {}},
        {"the receipt end", {}, [](QuorraLibrary& q) { OneLineReceipt(q); }},
        {"the cancel", {},
         [](QuorraLibrary& q) {
             q.qvBeginTicket(0);
             q.qvStornoTicket();
         }},
        {"the day closing", [](sim::DravoSimulator& p) { p.SetDayOpen(true); }, [](QuorraLibrary& q) { q.qvShiftEnd(); }},
        {"the tax rates", {}, [](QuorraLibrary& q) { q.qvDefTax(2300, 800, 500, 0, -2, -1); }},
        {"a report", {}, [](QuorraLibrary& q) { q.qvPrDetailReport(2026, 12, 1, 2026, 12, 15); }},
    };
    // Each Printer has its own ini folder with "LineFeed=3", a simulator whose "cutter.option" is
    // set before the start, and its own library copy.
    struct Printer : IniFolder {
        explicit Printer(bool cutter) : IniFolder("LineFeed=3\n"), printer(69) {
            printer.SetProperty("cutter.option", cutter ? "1" : "0");
        }
        bool Start(const std::function<void(sim::DravoSimulator&)>& before) {
            // The preparation runs before the simulator listens, so the start already sees it.
            if (before) before(printer);
            std::string error;
            const bool ok = printer.StartOnTcp(error) &&
                            q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()) == 0;
            Back();
            return ok;
        }
        sim::DravoSimulator printer;
        QuorraLibrary q{QUORRA_QUICK_SO};
    };
    for (const bool cutter : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << (cutter ? ", cutter" : ", no cutter"));
            Printer p(cutter);
            ASSERT_TRUE(p.Start(row.before)) << p.q.qvError();
            // The start cancels before it reads "cutter.option": that cancel feeds without a cut.
            const bool start = std::string(row.what).find("start") != std::string::npos;
            if (!start) p.printer.ClearFrames();
            row.action(p.q);
            const auto trace = p.printer.Trace();
            // "sC" appears once, only with a cutter and only on a row other than the start; every
            // row feeds with a single "sFB" of "2".
            EXPECT_EQ(Count(trace, "sC"), cutter && !start ? 1 : 0);
            EXPECT_EQ(FieldsOf(p.printer, "sFB"), (std::vector<std::string>{"2"}));
            if (start) {
                // On the start row the cancel's "T" comes first, then the feed, then "t1".
                EXPECT_LT(IndexOf(trace, "T"), IndexOf(trace, "sFB"));
                EXPECT_LT(IndexOf(trace, "sFB"), IndexOf(trace, "t1"));
            } else if (cutter) {
                EXPECT_LT(IndexOf(trace, "sC"), IndexOf(trace, "sFB")) << "cut, then feed";
            }
        }
    }
}

// A full start forgets what it learnt from the printer before: after a session on a printer with a
// cutter and qvStop, the start on a printer without one (its own "cutter.option" 0, or the configured
// no-cutter of a model that has no such property) cancels the receipt left open there with the feed
// alone, before it has read anything of the cutter.
TEST(QuorraReceipt, ARestartOnAPrinterWithoutACutterCancelsWithoutACut) {
    struct Host : IniFolder {
        Host() : IniFolder("LineFeed=3\n") {}
        int Start(sim::DravoSimulator& printer) {
            std::string error;
            if (!printer.StartOnTcp(error)) return -100;
            const int r = q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str());
            Back();
            return r;
        }
        QuorraLibrary q{QUORRA_QUICK_SO};
    };
    for (const int model : {69, 31}) {
        SCOPED_TRACE(testing::Message() << "then model " << model);
        Host host;
        sim::DravoSimulator withCutter(69);
        withCutter.SetProperty("cutter.option", "1");
        // The first session runs on a printer with a cutter; one receipt shows the cut was learnt.
        ASSERT_EQ(host.Start(withCutter), 0) << host.q.qvError();
        ASSERT_EQ(OneLineReceipt(host.q), 0) << host.q.qvError();
        ASSERT_EQ(Count(withCutter.Trace(), "sC"), 1) << "the first printer's cutter was learnt";
        ASSERT_EQ(host.q.qvStop(), 0);

        sim::DravoSimulator without(model);
        // The second printer reports no cutter and has a receipt open, which the next start must
        // cancel.
        without.SetProperty("cutter.option", "0");
        without.SetReceiptOpen(true);
        ASSERT_EQ(host.Start(without), 0) << host.q.qvError();
        const auto trace = without.Trace();
        EXPECT_FALSE(without.ReceiptOpen());
        EXPECT_EQ(Count(trace, "sC"), 0) << "no cut on a printer without a cutter";
        EXPECT_EQ(FieldsOf(without, "sFB"), (std::vector<std::string>{"2"}));
        EXPECT_LT(IndexOf(trace, "sFB"), IndexOf(trace, "t1")) << "the start's own cancel fed";
    }
}

// qvEndInvoice: the receipt text in lines split at LF, at most six, each of at most 39 characters.
TEST(QuorraReceipt, InvoiceTextInLines) {
    Receipt r(69);
    ASSERT_TRUE(r.ok);
    // These two exports are not members of QuorraLibrary, so they are looked up by name; a null
    // pointer means the copy lacks them.
    const auto beginInvoice = r.q.Fn<decltype(::qvBeginInvoice)>("qvBeginInvoice");
    const auto endInvoice = r.q.Fn<decltype(::qvEndInvoice)>("qvEndInvoice");
    ASSERT_TRUE(beginInvoice && endInvoice);
    ASSERT_EQ(beginInvoice("FIRMA SP Z O O"), 0) << r.q.qvError();
    ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
    const std::string long40 = std::string(40, 'x');
    // Seven lines, the second of 40 characters: six are kept, the second is cut to 39, and "Linia
    // 7" is dropped. The buyer's number goes out as one "j".
    const std::string text = "Linia 1\n" + long40 + "\nLinia 3\nLinia 4\nLinia 5\nLinia 6\nLinia 7";
    ASSERT_EQ(endInvoice(0, 0, 0, 0, "", 0, "", 0, "", 0, "", 0, "", "", "", "5261040828", text.c_str()), 0)
        << r.q.qvError();
    EXPECT_EQ(FieldsOf(r.printer, "i"), (std::vector<std::string>{"Linia 1", std::string(39, 'x'), "Linia 3", "Linia 4",
                                                                   "Linia 5", "Linia 6"}));
    EXPECT_EQ(FieldsOf(r.printer, "j"), (std::vector<std::string>{"5261040828"}));
    r.printer.ClearFrames();
    ASSERT_EQ(beginInvoice("FIRMA"), 0);
    ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
    // A final line feed adds no empty line.
    ASSERT_EQ(endInvoice(0, 0, 0, 0, "", 0, "", 0, "", 0, "", 0, "", "", "", "", "Jedna linia\n"), 0);
    EXPECT_EQ(FieldsOf(r.printer, "i"), (std::vector<std::string>{"Jedna linia"}));
    // A host's CR LF: the CR goes with the line break (a line of 39 characters keeps them all), and an
    // empty line stays empty.
    r.printer.ClearFrames();
    ASSERT_EQ(beginInvoice("FIRMA"), 0);
    ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
    // "Linia 1\r\n" gives "Linia 1", the 39 'y' fit whole, and the doubled "\r\n" gives one empty
    // line.
    const std::string crlf = "Linia 1\r\n" + std::string(39, 'y') + "\r\n\r\nLinia 4\r\n";
    ASSERT_EQ(endInvoice(0, 0, 0, 0, "", 0, "", 0, "", 0, "", 0, "", "", "", "", crlf.c_str()), 0) << r.q.qvError();
    EXPECT_EQ(FieldsOf(r.printer, "i"), (std::vector<std::string>{"Linia 1", std::string(39, 'y'), "", "Linia 4"}));
}

// The smaller steps: the begin clears the copies countdown; the repeat of the total goes to the
// communication log; the first alignment letter of a footer's attributes counts.
TEST(QuorraReceipt, BeginClearsTheCopiesAndTheRepeatIsLoggedWithTheFrames) {
    {
        SCOPED_TRACE("copies set before the begin");
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        // The two copies requested before the begin are cleared by it, so no "gC" follows and the
        // receipt is cut once.
        ASSERT_EQ(r.q.qvSetExtraData(3, 2, nullptr), 0);
        ASSERT_EQ(r.q.qvSetExtraData(6, 0, "SZESC"), 0);
        ASSERT_EQ(OneLineReceipt(r.q), 0) << r.q.qvError();
        const auto trace = r.printer.Trace();
        EXPECT_EQ(Count(trace, "gC"), 0) << "cleared by the begin";
        EXPECT_EQ(Count(trace, "sC"), 1) << "so the receipt is cut";
    }
    {
        SCOPED_TRACE("the repeat of the total");
        Receipt r(69);
        ASSERT_TRUE(r.ok);
        const std::string folder = TestTempFolder() + "/logs/";
        // Config parameter 13 names the folder the two logs are read from below, and the debug
        // level is set to 9 before the receipt.
        ASSERT_EQ(r.q.qvDefConfigParam(13, 0, folder.c_str()), 0);
        ASSERT_EQ(r.q.qvSetDebugLevel(9), 0);
        ASSERT_EQ(r.q.qvBeginTicket(0), 0);
        ASSERT_EQ(r.q.qvLineTicket(1, "X", 'A', "szt", 100, 1000, 0), 0);
        // Only the first "T" is refused, so the end repeats it. The repeat shows in
        // "keldixcomm.log", while "PrintTotal" must not appear in "keldix.log".
        r.printer.NakNthCommand("T", 1, 114);
        ASSERT_EQ(r.End(), 0) << r.q.qvError();
        const auto read = [](const std::string& path) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        const std::string comm = read(folder + "keldixcomm.log"), calls = read(folder + "keldix.log");
        EXPECT_NE(comm.find("qvEndTicket (0) command repeat (PrintTotal)"), std::string::npos) << comm;
        EXPECT_EQ(calls.find("PrintTotal"), std::string::npos) << calls;
    }
    {
        SCOPED_TRACE("footer attributes");
        // Static footers are switched on through the session's ini text.
        PrinterSession s(69, "UseStaticFooters=1\n");
        ASSERT_TRUE(s.ok);
        const auto defFooterExt = s.q.Fn<decltype(::qvDefFooterExt)>("qvDefFooterExt");
        ASSERT_TRUE(defFooterExt);
        // Attribute lines pair with text lines by position: "lr" gives 'L', "RL w" gives 'R', "hc"
        // gives 'C'.
        ASSERT_EQ(defFooterExt("lr\nRL w\nhc", "A\nB\nC"), 0) << s.q.qvError();
        EXPECT_EQ(s.printer.Footers(), "L0A\nR2B\nC1C");
    }
}

}  // namespace
