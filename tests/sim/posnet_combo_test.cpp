// The simulated Posnet Combo printer fed frames directly: what each request takes and refuses, the
// receipt and its amounts, the values it gives, and the faults a test can script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/posnet-combo/combo_simulator.h"
#include "standin/poscombo/combo_frame.h"

namespace {

using ::testing::ElementsAre;
using Pairs = std::vector<combo::Pair>;
using End = sim::ComboReceipt::End;

// Holds what Decode made of the simulator's output. The fields keep their defaults when nothing
// decodes, so an unanswered request reads as answered false, code 0 and no values.
struct Reply {
    bool answered = false;
    std::uint32_t number = 0;
    // Status taken from the answering frame. Every accepted case in these tables expects 0 here,
    // and every refusal expects a nonzero code.
    std::uint32_t code = 0;
    Pairs values;
    // Only the reason from the last broken frame is kept.
    std::string broken;  // why the answer did not decode
};

// Pairs a simulator with a request counter. Each test or table case makes its own Printer, so
// simulator state and frame numbers start afresh for it.
class Printer {
public:
    sim::ComboSimulator sim;

    // Runs the bytes through a new FrameReader and takes every result it yields. A broken one
    // records its reason, and a good one overwrites number, code and values, so when several
    // frames come back the last good one wins. Empty input leaves the Reply at its defaults.
    Reply Decode(const combo::Bytes& out) {
        combo::FrameReader reader;
        reader.Add(out);
        Reply reply;
        // Next yields one result per complete or broken frame, and nothing once the buffered bytes
        // are used up, which ends the loop.
        while (auto r = reader.Next()) {
            if (r->type == combo::FrameReader::Result::Type::Broken) {
                reply.broken = r->why;
                // Skipping here keeps a broken frame from setting answered. A good frame after it
                // still counts.
                continue;
            }
            reply.answered = true;
            reply.number = r->frame.number;
            reply.code = r->frame.status;
            reply.values = r->frame.values;
        }
        return reply;
    }
    // Builds a request frame with the next number, feeds its whole encoding to the simulator in
    // one call and decodes whatever bytes come back. params becomes the frame's parameter text,
    // with entries separated by line feeds; pushed pairs travel apart from it.
    Reply Send(const std::string& name, const std::string& params = "", const Pairs& pushed = {}) {
        combo::Frame f;
        f.kind = combo::Kind::Request;
        // Pre-increment makes the first request of a Printer number 1, which
        // FramesAreDescribedForPeople expects as "#1".
        f.number = ++m_number;
        f.name = name;
        f.params = params;
        f.pushed = pushed;
        return Decode(sim.Feed(combo::Encode(f)));
    }
    // Code gives 0 both for an accepted request and for one that got no answer, so tests that must
    // tell these apart call Send and check answered.
    std::uint32_t Code(const std::string& name, const std::string& params = "") { return Send(name, params).code; }

private:
    // Never reset, so numbers keep rising across every request of one Printer.
    std::uint32_t m_number = 0;
};

// A sale line of price 450 times quantity 2, value 900, which is why later receipts end with
// "to,900". It has no line feed at the end, since the parameter table refuses one there.
constexpr const char kLine[] = "na,Chleb\nvt,0\npr,450\nil,2\njm,szt";

// ---- what a request takes ----

struct ParamCase {
    const char* what;
    // When true, the case gets trinit with bm,0 on its fresh Printer first, so the request meets
    // an open receipt.
    bool inReceipt;  // "trinit" first
    std::string name;
    std::string params;
    // Expected status, 0 for accepted.
    std::uint32_t code;
};

// Each case runs on a fresh Printer, so no case sees another's receipt. The table bounds the
// number forms: 4294967295 is the largest price taken and one more is refused. Quantities take at
// most four decimals and need digits on both sides of the point, and prices take no leading zero
// or point. Entries must be a lower-case name, a comma and a value, each name once, with no stray
// line feed at either end.
TEST(ComboSimRequests, EachRequestTakesItsOwnParametersWithTheirSyntax) {
    // Forty-one bytes, for the case that expects a name of this length to be refused.
    const std::string longName(41, 'x');
    // In the discount cases, rd picks discount T or markup N, and exactly one of rw or rp must
    // come with it, since a kind alone, a value alone or both values are refused. A discount equal
    // to the line's 900 is refused, while a markup of 900 is taken. Payment type 0 refuses a name,
    // while type 6 takes one.
    const ParamCase cases[] = {
        {"a good line", true, "trline", kLine, 0},
        {"a line without unit, a fraction", true, "trline", "na,Ser\nvt,1\npr,2599\nil,0.125", 0},
        {"unit may be empty", true, "trline", "na,Ser\nvt,1\npr,2599\nil,1.0\njm,", 0},
        {"voided, described, discounted", true, "trline",
         "na,Ser\nvt,1\npr,1000\nst,T\nil,1\njm,kg\nrd,T\nrp,1000\nop,opis", 0},
        {"unknown request", false, "trlinex", "", 0x440001},
        {"request name of 32 bytes", false, std::string(32, 'a'), "", 0x440007},
        {"missing name", true, "trline", "vt,0\npr,450\nil,2", 0x440002},
        {"unknown parameter", true, "trline", std::string(kLine) + "\nxx,1", 0x440004},
        {"repeated parameter", true, "trline", std::string(kLine) + "\nna,Chleb", 0x440004},
        {"entry without comma", true, "trline", "na=Chleb\nvt,0\npr,450\nil,2", 0x440004},
        {"capital parameter name", true, "trline", "NA,Chleb\nvt,0\npr,450\nil,2", 0x440004},
        {"a line feed at the end", true, "trline", std::string(kLine) + "\n", 0x440004},
        {"a line feed at the start", false, "trinit", "\nbm,0", 0x440004},
        {"price with a leading zero", true, "trline", "na,C\nvt,0\npr,0450\nil,2", 0x440003},
        {"price with a point", true, "trline", "na,C\nvt,0\npr,4.50\nil,2", 0x440003},
        {"price beyond 32 bits", true, "trline", "na,C\nvt,0\npr,4294967296\nil,2", 0x440003},
        {"price at 32 bits", true, "trline", "na,C\nvt,0\npr,4294967295\nil,1", 0},
        {"five decimals", true, "trline", "na,C\nvt,0\npr,450\nil,1.23456", 0x440003},
        {"point without decimals", true, "trline", "na,C\nvt,0\npr,450\nil,1.", 0x440003},
        {"no whole part", true, "trline", "na,C\nvt,0\npr,450\nil,.5", 0x440003},
        {"slot letter", true, "trline", "na,C\nvt,a\npr,450\nil,2", 0x440003},
        {"slot 8", true, "trline", "na,C\nvt,7\npr,450\nil,2", 0x430836},
        {"slot not in use", true, "trline", "na,C\nvt,5\npr,450\nil,2", 0x430836},
        {"name of 41 bytes", true, "trline", "na," + longName + "\nvt,0\npr,450\nil,2", 0x44000A},
        {"empty name", true, "trline", "na,\nvt,0\npr,450\nil,2", 0x440006},
        {"control byte in a name", true, "trline", "na,a\rb\nvt,0\npr,450\nil,2", 0x440003},
        {"voided flag X", true, "trline", std::string(kLine) + "\nst,X", 0x440003},
        {"discount flag F", true, "trline", std::string(kLine) + "\nrd,F\nrw,10", 0x440003},
        {"discount kind without value", true, "trline", std::string(kLine) + "\nrd,T", 0x43080F},
        {"discount value without kind", true, "trline", std::string(kLine) + "\nrw,10", 0x43080F},
        {"both discount values", true, "trline", std::string(kLine) + "\nrd,T\nrw,10\nrp,10", 0x43080F},
        {"discount of 100 %", true, "trline", std::string(kLine) + "\nrd,T\nrp,10000", 0x430A29},
        {"discount of 0", true, "trline", std::string(kLine) + "\nrd,T\nrw,0", 0x4307C0},
        {"discount of the whole value", true, "trline", std::string(kLine) + "\nrd,T\nrw,900", 0x4307C1},
        {"markup of the whole value", true, "trline", std::string(kLine) + "\nrd,N\nrw,900", 0},
        {"price 0", true, "trline", "na,C\nvt,0\npr,0\nil,2", 0x4307D6},
        {"quantity 0", true, "trline", "na,C\nvt,0\npr,450\nil,0.0", 0x4307D7},
        {"pushed value on a line", true, "trline", kLine, 0x440004},
        {"payment type 1", true, "trpayment", "ty,1\nwa,100", 0x430A91},
        {"payment of 0", true, "trpayment", "ty,2\nwa,0", 0x4307AA},
        {"named cash", true, "trpayment", "ty,0\nwa,100\nna,Gotowka", 0x43080F},
        {"named other", true, "trpayment", "ty,6\nwa,100\nna,Przelew", 0},
        {"packaging alone", true, "trpack", "pr,50", 0},
        {"packaging line", true, "trpack", "ne,T\nst,F\npr,50\nil,1.0\nwa,0", 0},
        {"tax number", true, "trnipset", "ni,526-104-08-28", 0},
        {"tax number of 9 digits", true, "trnipset", "ni,526104082", 0x4307EF},
        {"tax number in small letters", true, "trnipset", "ni,pl5261040828", 0x4307EF},
        {"footer barcode", false, "ftrcfg", "bc,123456789012", 0},
        {"footer barcode of 31", false, "ftrcfg", "bc," + std::string(31, '1'), 0x44000A},
        {"clock", false, "rtcset", "da,2024-02-29,23:59", 0},
        {"clock on 30 February", false, "rtcset", "da,2024-02-30,10:00", 0x4307E8},
        {"clock at 24:00", false, "rtcset", "da,2024-02-01,24:00", 0x4307E8},
        {"clock without padding", false, "rtcset", "da,2024-2-29,10:00", 0x440003},
        {"drawer takes nothing", false, "opendrwr", "id,1", 0x440004},
    };
    for (const ParamCase& c : cases) {
        Printer p;
        if (c.inReceipt) {
            // ASSERT_EQ returns from the whole test, so a failed trinit stops all remaining cases,
            // not only this one.
            ASSERT_EQ(p.Code("trinit", "bm,0"), 0u) << c.what;
        }
        // The pushed pair is picked by matching the case's description, so that text must stay as
        // written. Without the pair, kLine would be taken and the case's expected refusal would
        // fail.
        const Pairs pushed = std::string(c.what) == "pushed value on a line" ? Pairs{{"tx", "a"}} : Pairs{};
        const Reply r = p.Send(c.name, c.params, pushed);
        EXPECT_TRUE(r.answered) << c.what;
        // The note on the simulator's last recorded frame explains a refusal, and std::hex prints
        // the code in the same form as the table.
        EXPECT_EQ(r.code, c.code) << std::hex << c.what << " got 0x" << r.code << ": " << p.sim.Frames().back().note;
    }
}

// One Printer runs all steps, so each expected code depends on the state earlier steps left. Sale,
// payment and end requests are refused before trinit, and a second trinit while the receipt is
// open is refused. trend with to,900, kLine's value, closes the receipt. prncancel cancels the
// next receipt and is refused once nothing is open, and a second tax number in one receipt is
// refused.
TEST(ComboSimRequests, TheReceiptDecidesWhatIsTaken) {
    struct Step {
        std::string name;
        std::string params;
        std::uint32_t code;
    };
    const Step steps[] = {
        {"trline", kLine, 0x4307D5},
        {"trpayment", "ty,0\nwa,100", 0x4307D5},
        {"trend", "to,0", 0x4307D5},
        {"prncancel", "", 0x430810},
        {"trftrln", "id,00\nna,x", 0x430810},
        {"trinit", "bm,0", 0},
        {"trinit", "bm,0", 0x4307F6},
        {"rtcset", "da,2024-01-01,10:00", 0x4307F6},
        {"trftrend", "", 0x430810},
        {"trline", kLine, 0},
        {"trnipset", "ni,5261040828", 0},
        {"trnipset", "ni,5261040828", 0x4303F7},
        {"trend", "to,900", 0},
        {"trftrln", "id,00\nna,x", 0x430810},  // no footer lines announced
        {"trinit", "bm,0", 0},
        {"prncancel", "", 0},
        {"prncancel", "", 0x430810},
    };
    Printer p;
    // EXPECT rather than ASSERT, so after one mismatch later steps still run, though against
    // whatever state the mismatch left.
    for (const Step& s : steps) EXPECT_EQ(p.Code(s.name, s.params), s.code) << s.name << " " << s.params;
    // One receipt ended by trend and one by prncancel; refused steps count toward neither.
    EXPECT_EQ(p.sim.ReceiptsClosed(), 1);
    EXPECT_EQ(p.sim.ReceiptsCancelled(), 1);
}

// ---- amounts ----

TEST(ComboSimReceipt, LinesCountTheirValueAfterDiscounts) {
    // value is the line's amount after discount or markup, in the same units as pr, and kind is
    // the discountKind the simulator records.
    struct LineCase {
        std::string params;
        std::int64_t value;
        int kind;
    };
    // rp counts hundredths of a percent, and results round to the nearest unit. 333 times 3 is
    // 999, and rp,1000 takes 10 %, or 99.9 rounded to 100, leaving 899. rw,101 takes 101, leaving
    // 898. Markup rw,50 on 1000 gives 1050, and rp,550, 5.5 %, adds 55 for 1055. 1999 times 0.125
    // is 249.875, kept as 250, and 1 times 0.0001 rounds to 0 yet is still taken. Kinds go 0 none,
    // 1 and 2 discount by amount and rate, 3 and 4 markup likewise.
    const LineCase cases[] = {
        {"na,A\nvt,0\npr,450\nil,2", 900, 0},
        {"na,A\nvt,0\npr,333\nil,3\nrd,T\nrp,1000", 899, 2},  // 999 less 10 % (99.9, rounded to 100)
        {"na,A\nvt,0\npr,333\nil,3\nrd,T\nrw,101", 898, 1},
        {"na,A\nvt,0\npr,1000\nil,1\nrd,N\nrw,50", 1050, 3},
        {"na,A\nvt,0\npr,1000\nil,1\nrd,N\nrp,550", 1055, 4},
        {"na,A\nvt,0\npr,1999\nil,0.125", 250, 0},  // 249.875
        {"na,A\nvt,0\npr,1\nil,0.0001", 0, 0},
    };
    for (const LineCase& c : cases) {
        Printer p;
        ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
        ASSERT_EQ(p.Code("trline", c.params), 0u) << c.params << ": " << p.sim.Frames().back().note;
        // auto drops the reference, so lines is a copy that outlives the receipt LastReceipt
        // returned.
        const auto lines = p.sim.LastReceipt().lines;
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].value, c.value) << c.params;
        EXPECT_EQ(lines[0].discountKind, c.kind) << c.params;
    }
}

TEST(ComboSimReceipt, TheEndChecksTotalsAndPayments) {
    // In strict mode a to of 802 passes and 803 is refused against lines summing to 800, an
    // allowance the case names tie to one per line. fp must equal the sum of the payments. The
    // payments must cover the total plus op packaging charged, less om packaging refunded: 800
    // plus 50 needs 850, so 800 falls short, while 800 less 50 is met by 750. Paying over, 1000
    // for 800, is taken.
    struct EndCase {
        const char* what;
        std::vector<std::string> payments;
        std::string end;
        // Given to SetStrictAmounts before the receipt opens; only strict mode refuses a to three
        // off the lines' sum.
        bool strict;
        std::uint32_t code;
    };
    // Lines: 900 and a voided 100, so 800.
    const EndCase cases[] = {
        {"exact, no payments", {}, "to,800", true, 0},
        {"a grosz a line off", {}, "to,802", true, 0},
        {"three groszy off", {}, "to,803", true, 0x4307D8},
        {"three groszy off, not strict", {}, "to,803", false, 0},
        {"cash with change", {"ty,0\nwa,1000"}, "to,800\nfp,1000", true, 0},
        {"paid sum wrong", {"ty,0\nwa,1000"}, "to,800\nfp,900", true, 0x430AF8},
        {"payments short", {"ty,0\nwa,500", "ty,2\nwa,200"}, "to,800\nfp,700", true, 0x430806},
        {"packaging charged too", {"ty,0\nwa,800"}, "to,800\nop,50\nfp,800", true, 0x430806},
        {"packaging refunded", {"ty,0\nwa,750"}, "to,800\nom,50\nfp,750", true, 0},
        {"footer lines announced", {}, "to,800\nfe,N", true, 0},
    };
    for (const EndCase& c : cases) {
        Printer p;
        // Set before trinit, so the mode holds for the whole receipt.
        p.sim.SetStrictAmounts(c.strict);
        ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
        ASSERT_EQ(p.Code("trline", kLine), 0u);
        // st,T marks the line voided, so its 100 stays out of the 800.
        ASSERT_EQ(p.Code("trline", "na,B\nvt,1\npr,100\nil,1\nst,T"), 0u);
        for (const auto& pay : c.payments) ASSERT_EQ(p.Code("trpayment", pay), 0u) << c.what;
        EXPECT_EQ(p.Code("trend", c.end), c.code) << c.what << ": " << p.sim.Frames().back().note;
        const sim::ComboReceipt r = p.sim.LastReceipt();
        // A refused end leaves the receipt Open, and fe,N leaves it in Footer, waiting for footer
        // lines. Any other accepted end gives Closed.
        EXPECT_EQ(r.end, c.code                                    ? End::Open
                         : c.end.find("fe,N") != std::string::npos ? End::Footer
                                                                   : End::Closed)
            << c.what;
    }
}

// Traced amounts: 349 times 2.0 is 698, and rp,1000 takes 69.8, rounded to 70, leaving 628, which
// trend's to must match. op,50 and om,100 give the kept and the returned packaging, and fp,700 is
// the 500 and 200 paid. fe,N then lets two trftrln lines in before trftrend closes the receipt.
TEST(ComboSimReceipt, AReceiptKeepsWhatItWasSent) {
    Printer p;
    ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
    ASSERT_EQ(p.Code("trline", "na,Mleko 3.2%\nvt,1\npr,349\nil,2.0\njm,szt\nrd,T\nrp,1000\nop,Opis towaru"), 0u);
    ASSERT_EQ(p.Code("trpack", "pr,50"), 0u);
    ASSERT_EQ(p.Code("trpack", "ne,T\npr,50\nil,2.0\nwa,100"), 0u);
    ASSERT_EQ(p.Code("trnipset", "ni,PL5261040828"), 0u);
    ASSERT_EQ(p.Code("trpayment", "ty,2\nwa,500"), 0u);
    ASSERT_EQ(p.Code("trpayment", "ty,6\nwa,200\nna,Przelew"), 0u);
    ASSERT_EQ(p.Code("trend", "to,628\nop,50\nom,100\nfp,700\nfe,N"), 0u) << p.sim.Frames().back().note;
    ASSERT_EQ(p.Code("trftrln", "id,00\nna,KOD"), 0u);
    ASSERT_EQ(p.Code("trftrln", "id,35\nna,NIP 5261040828"), 0u);
    ASSERT_EQ(p.Code("trftrend"), 0u);
    const sim::ComboReceipt r = p.sim.LastReceipt();
    EXPECT_EQ(r.end, End::Closed);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].name, "Mleko 3.2%");
    // vt,1 is kept as slot 2, one above the number sent; the article check test relies on the same
    // offset.
    EXPECT_EQ(r.lines[0].slot, 2);
    // Quantity is kept as the text sent, "2.0", not reformatted.
    EXPECT_EQ(r.lines[0].quantityText, "2.0");
    EXPECT_EQ(r.lines[0].unit, "szt");
    EXPECT_EQ(r.lines[0].description, "Opis towaru");
    EXPECT_EQ(r.lines[0].value, 628);
    ASSERT_EQ(r.packaging.size(), 2u);
    EXPECT_EQ(r.packaging[0].amount, 50);
    EXPECT_TRUE(r.packaging[1].returned);
    EXPECT_EQ(r.packaging[1].amount, 100);
    EXPECT_EQ(r.taxNumber, "PL5261040828");
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[1].name, "Przelew");
    EXPECT_EQ(r.paid, 700);
    ASSERT_EQ(r.footer.size(), 2u);
    // id "35" is kept as the number 35, as id,00 is kept as 0.
    EXPECT_EQ(r.footer[1].id, 35);
    EXPECT_EQ(r.footer[1].text, "NIP 5261040828");
    // Requests records each request as its name, a space, and its parameters with line feeds
    // turned into |.
    EXPECT_THAT(p.sim.Requests(), ::testing::Contains("trftrln id,00|na,KOD"));
}

// ---- values ----

TEST(ComboSimValues, StatusRequestsAnswerTheirValues) {
    Printer p;
    p.sim.SetVatRates({23, 8, sim::ComboSimulator::kVatExempt});
    p.sim.SetClock({2024, 3, 9, 7, 5});
    p.sim.SetIdentity("COMBO DF", "2.10");
    p.sim.SetUniqueNumber("XYZ00000001");
    EXPECT_THAT(p.Send("vatget").values,
                ElementsAre(combo::Pair{"va", "23.00"}, combo::Pair{"vb", "8.00"}, combo::Pair{"vc", "100.00"},
                            combo::Pair{"vd", "101.00"}, combo::Pair{"ve", "101.00"}, combo::Pair{"vf", "101.00"},
                            combo::Pair{"vg", "101.00"}));
    EXPECT_THAT(p.Send("rtcget").values, ElementsAre(combo::Pair{"da", "2024-03-09,07:05"}));
    // A clock set by rtcset is what rtcget answers next.
    ASSERT_EQ(p.Code("rtcset", "da,2025-12-31,23:59"), 0u);
    EXPECT_THAT(p.Send("rtcget").values, ElementsAre(combo::Pair{"da", "2025-12-31,23:59"}));
    EXPECT_THAT(p.Send("sid").values, ElementsAre(combo::Pair{"nm", "COMBO DF"}, combo::Pair{"vr", "2.10"}));
    ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
    ASSERT_EQ(p.Code("trline", kLine), 0u);
    ASSERT_EQ(p.Code("trend", "to,900"), 0u);
    // After one closed receipt, bn reads 1 and the other counters stay at 0.
    EXPECT_THAT(p.Send("scnt").values,
                ElementsAre(combo::Pair{"rd", "0"}, combo::Pair{"hn", "0"}, combo::Pair{"bn", "1"},
                            combo::Pair{"fn", "0"}, combo::Pair{"nu", "XYZ00000001"}));
    const Pairs comm = p.Send("scomm").values;
    ASSERT_EQ(comm.size(), 5u);
    EXPECT_EQ(comm[4], (combo::Pair{"nu", "XYZ00000001"}));
    // A slot set as not in use refuses lines.
    ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
    // vt,3 picks the fourth rate, vd, which SetVatRates left unset, so the line is refused with
    // the same code as the first table's slot 5 case.
    EXPECT_EQ(p.Code("trline", "na,C\nvt,3\npr,450\nil,2"), 0x430836u);
}

// ---- invoices, reports, cash, cashier, forms, article check ----

// What is under way when a request comes.
enum class Setup { None, Receipt, Invoice, CompactInvoice, Form, Check };

// An invoice started by parts still needs trfvnumber and trfvbuyer before lines. cc and fn come
// back as the invoice's copy "1" and width "40".
constexpr const char kInvoiceByParts[] = "nm,\ncc,1\nfn,40";
// An invoice started whole sends number, tax text, payment date, payment form and ps in one
// request. Its buyer has to come as a pushed na, or trfvinit is refused.
constexpr const char kInvoiceWhole[] = "nb,FV 1/2024\nni,NIP:5261040828\npd,2024-03-31\npt,przelew\nps,N";

// ASSERT in this void helper returns only from Prepare, so after a failed setup the test still
// sends its request and reports that too.
void Prepare(Printer& p, Setup setup) {
    switch (setup) {
        case Setup::None: return;
        case Setup::Receipt: ASSERT_EQ(p.Code("trinit", "bm,0"), 0u); return;
        // The by-parts invoice gets its number and buyer here, so the case meets an invoice ready
        // for lines.
        case Setup::Invoice:
            ASSERT_EQ(p.Code("trfvinit", kInvoiceByParts), 0u);
            ASSERT_EQ(p.Code("trfvnumber", "nb,FV 1\nsc,0"), 0u);
            ASSERT_EQ(p.Send("trfvbuyer", "ni,5261040828\nsc,0", {{"na", "Firma\r\n"}, {"ad", "Ulica 1"}}).code, 0u);
            return;
        case Setup::CompactInvoice:
            ASSERT_EQ(p.Send("trfvinit", kInvoiceWhole, {{"na", "Firma\r\n"}}).code, 0u);
            return;
        case Setup::Form: ASSERT_EQ(p.Code("formstart", "fn,200\nfh,043"), 0u); return;
        case Setup::Check: ASSERT_EQ(p.Code("dbchkstart", "ty,1"), 0u); return;
    }
}

struct SecondCase {
    const char* what;
    Setup setup;
    std::string name;
    std::string params;
    Pairs pushed;
    std::uint32_t code;
};

// Every case gets a fresh Printer with the clock at 2024-03-09 12:00, so a periodic report from
// 2024-03-10 starts after today and is refused. The refusal code varies with what is under way:
// dailyrep meets one code in a receipt or invoice, another in a form and a third in an article
// check.
TEST(ComboSimRequests, DocumentsReportsAndPrintoutsTakeTheirParameters) {
    // Seven lines, one more than the six trfvcomment takes.
    const std::string nc7 = "1\n2\n3\n4\n5\n6\n7";
    // Padding rules differ by field. Report numbers need six digits, and form numbers and headers
    // need three. papfeed takes " 5" with a leading space yet refuses "05", and form line ids
    // refuse a leading zero. A pushed value the request does not take, or one pushed twice, gets
    // the same code as an unknown parameter.
    const SecondCase cases[] = {
        // The invoice's start, in both shapes.
        {"invoice by parts", Setup::None, "trfvinit", "nm,\nfn,40", {}, 0},
        {"invoice by parts, a copy", Setup::None, "trfvinit", kInvoiceByParts, {}, 0},
        {"invoice by parts without fn", Setup::None, "trfvinit", "nm,\ncc,1", {}, 0x440002},
        {"fn with a leading zero", Setup::None, "trfvinit", "nm,\nfn,040", {}, 0x440003},
        {"whole invoice", Setup::None, "trfvinit", kInvoiceWhole, {{"na", "Firma\r\n"}}, 0},
        {"whole invoice with signatures",
         Setup::None,
         "trfvinit",
         "nb,1\nni,NIP:1\npd,\npt,\nps,T\nsc,Jan Kowalski\nss,",
         {{"na", "F\n"}},
         0},
        {"whole invoice without its buyer", Setup::None, "trfvinit", kInvoiceWhole, {}, 0x440002},
        {"whole invoice without pt", Setup::None, "trfvinit", "nb,1\nni,NIP:1\npd,x\nps,N", {{"na", "F"}}, 0x440002},
        {"signatures with ps,N",
         Setup::None,
         "trfvinit",
         std::string(kInvoiceWhole) + "\nsc,A\nss,B",
         {{"na", "F"}},
         0x43080F},
        {"ps,T with one signature",
         Setup::None,
         "trfvinit",
         "nb,1\nni,NIP:1\npd,\npt,\nps,T\nsc,A",
         {{"na", "F"}},
         0x43080F},
        {"entries of both shapes",
         Setup::None,
         "trfvinit",
         std::string(kInvoiceWhole) + "\nfn,40",
         {{"na", "F"}},
         0x43080F},
        {"a number of 16",
         Setup::None,
         "trfvinit",
         "nb,1234567890123456\nni,NIP:1\npd,\npt,\nps,N",
         {{"na", "F"}},
         0x44000A},
        {"a buyer of several lines with every byte",
         Setup::None,
         "trfvinit",
         kInvoiceWhole,
         {{"na", "A\r\nB\tC\x98\n\n"}},
         0},
        {"a pushed value the request does not take",
         Setup::None,
         "trfvinit",
         kInvoiceWhole,
         {{"na", "F"}, {"ad", "x"}},
         0x440004},
        {"a pushed value twice", Setup::None, "trfvinit", kInvoiceWhole, {{"na", "F"}, {"na", "G"}}, 0x440004},
        {"an invoice in a receipt", Setup::Receipt, "trfvinit", kInvoiceByParts, {}, 0x4307F6},
        {"an invoice in an invoice", Setup::Invoice, "trfvinit", kInvoiceByParts, {}, 0x4307F6},
        {"a receipt in an invoice", Setup::Invoice, "trinit", "bm,0", {}, 0x4307F6},
        // Its parts.
        {"number outside a document", Setup::None, "trfvnumber", "nb,1\nsc,0", {}, 0x4307D5},
        {"number in a receipt", Setup::Receipt, "trfvnumber", "nb,1\nsc,0", {}, 0x43080C},
        {"number twice", Setup::Invoice, "trfvnumber", "nb,2\nsc,0", {}, 0x43080C},
        {"number in a whole invoice", Setup::CompactInvoice, "trfvnumber", "nb,2\nsc,0", {}, 0x43080C},
        {"buyer twice", Setup::Invoice, "trfvbuyer", "ni,1\nsc,0", {{"na", "F"}}, 0x43080C},
        {"free text", Setup::Invoice, "trfvfreedata", "sc,2", {{"tx", std::string(40, 'x')}}, 0},
        {"free text of 41", Setup::Invoice, "trfvfreedata", "sc,2", {{"tx", std::string(41, 'x')}}, 0x44000A},
        {"free text without its line", Setup::Invoice, "trfvfreedata", "sc,2", {}, 0x440002},
        {"free text outside", Setup::None, "trfvfreedata", "sc,2", {{"tx", "x"}}, 0x4307D5},
        {"comment of 6 lines of 56",
         Setup::CompactInvoice,
         "trfvcomment",
         "",
         {{"nc", std::string(56, 'a') + "\n2\n3\n4\n5\n6"}},
         0},
        {"comment of 7 lines", Setup::CompactInvoice, "trfvcomment", "", {{"nc", nc7}}, 0x43080A},
        {"comment line of 57", Setup::CompactInvoice, "trfvcomment", "", {{"nc", std::string(57, 'a')}}, 0x44000A},
        {"empty comment", Setup::CompactInvoice, "trfvcomment", "", {{"nc", ""}}, 0x440006},
        {"comment in a receipt", Setup::Receipt, "trfvcomment", "", {{"nc", "x"}}, 0x43080C},
        {"a sale line", Setup::Invoice, "trline", kLine, {}, 0},
        // Reports.
        {"daily report", Setup::None, "dailyrep", "da,2024-02-29", {}, 0},
        {"daily report on 2023-02-29", Setup::None, "dailyrep", "da,2023-02-29", {}, 0x4307E8},
        {"daily report with a time", Setup::None, "dailyrep", "da,2024-02-29,10:00", {}, 0x440003},
        {"daily report in a receipt", Setup::Receipt, "dailyrep", "da,2024-02-29", {}, 0x4307F6},
        {"daily report in an invoice", Setup::Invoice, "dailyrep", "da,2024-02-29", {}, 0x4307F6},
        {"daily report in a form", Setup::Form, "dailyrep", "da,2024-02-29", {}, 0x43080E},
        {"daily report in an article check", Setup::Check, "dailyrep", "da,2024-02-29", {}, 0x43080C},
        {"by dates", Setup::None, "periodicrepbydates", "fd,2024-01-01\ntd,2024-01-31\nsu,N", {}, 0},
        {"by dates, one day", Setup::None, "periodicrepbydates", "fd,2024-01-31\ntd,2024-01-31\nsu,T", {}, 0},
        {"by dates without su", Setup::None, "periodicrepbydates", "fd,2024-01-01\ntd,2024-01-31", {}, 0x440002},
        {"by dates, su,F", Setup::None, "periodicrepbydates", "fd,2024-01-01\ntd,2024-01-31\nsu,F", {}, 0x440003},
        {"from 13th month", Setup::None, "periodicrepbydates", "fd,2024-13-01\ntd,2024-01-31\nsu,N", {}, 0x4307FA},
        {"to 32nd day", Setup::None, "periodicrepbydates", "fd,2024-01-01\ntd,2024-01-32\nsu,N", {}, 0x4307FB},
        {"from after to", Setup::None, "periodicrepbydates", "fd,2024-02-01\ntd,2024-01-31\nsu,N", {}, 0x430802},
        {"from after today", Setup::None, "periodicrepbydates", "fd,2024-03-10\ntd,2024-03-31\nsu,N", {}, 0x4307FD},
        {"by numbers", Setup::None, "periodicrepbynumbers", "fn,000001\ntn,000012\nsu,T", {}, 0},
        {"numbers unpadded", Setup::None, "periodicrepbynumbers", "fn,1\ntn,000012\nsu,T", {}, 0x440003},
        {"number 0", Setup::None, "periodicrepbynumbers", "fn,000000\ntn,000012\nsu,T", {}, 0x4307FF},
        {"from above to", Setup::None, "periodicrepbynumbers", "fn,000013\ntn,000012\nsu,N", {}, 0x430800},
        {"cash report", Setup::None, "cashrep", "", {}, 0},
        {"cash state report in a receipt", Setup::Receipt, "cashstaterep", "", {}, 0x4307F6},
        {"shift report", Setup::None, "shiftrep", "sh,Zmiana 1\ndr,N", {}, 0},
        {"shift report of 41", Setup::None, "shiftrep", "sh," + std::string(41, 'z') + "\ndr,N", {}, 0x44000A},
        // Cash and the cashier.
        {"cash in", Setup::None, "cash", "kw,10000\nwp,T", {}, 0},
        {"cash without direction", Setup::None, "cash", "kw,10000", {}, 0x440002},
        {"cash of -1", Setup::None, "cash", "kw,-100\nwp,N", {}, 0x440003},
        {"cash in an invoice", Setup::Invoice, "cash", "kw,100\nwp,N", {}, 0x4307F6},
        {"packaging return with a direction", Setup::None, "packret", "kw,100\nwp,N", {}, 0x440004},
        {"cash operation in a form", Setup::Form, "stocash", "kw,100", {}, 0x43080E},
        {"login", Setup::None, "login", "na,Anna Nowak\nnk,7\ndr,T", {}, 0},
        {"login without a name", Setup::None, "login", "na,\nnk,7\ndr,T", {}, 0x440006},
        {"login of 41", Setup::None, "login", "na," + std::string(41, 'a') + "\nnk,7\ndr,T", {}, 0x44000A},
        {"logout", Setup::None, "logout", "na,\nnk,", {}, 0},
        {"logout with dr", Setup::None, "logout", "na,A\nnk,7\ndr,T", {}, 0x440004},
        // Clock, display, paper, footer and header texts.
        {"clock in an invoice", Setup::Invoice, "rtcset", "da,2024-02-01,10:00", {}, 0x4307F6},
        {"clock in a form", Setup::Form, "rtcset", "da,2024-02-01,10:00", {}, 0x43080E},
        {"display", Setup::None, "dspcmd", "id,1\nst,2", {}, 0},
        {"display without st", Setup::None, "dspcmd", "id,1", {}, 0x440002},
        {"feed 5", Setup::None, "papfeed", "ln, 5", {}, 0},
        {"feed 12", Setup::None, "papfeed", "ln,12", {}, 0},
        {"feed 05", Setup::None, "papfeed", "ln,05", {}, 0x440003},
        {"feed 100", Setup::None, "papfeed", "ln,100", {}, 0x440003},
        {"footer info", Setup::None, "ftrinfoset", "lb,T", {{"tx", std::string(40, 'a') + "\nb\nc"}}, 0},
        {"footer info emptied", Setup::None, "ftrinfoset", "lb,T", {{"tx", ""}}, 0},
        {"footer info of 4 lines", Setup::None, "ftrinfoset", "lb,T", {{"tx", "a\nb\nc\nd"}}, 0x43080A},
        {"footer info line of 41", Setup::None, "ftrinfoset", "lb,T", {{"tx", std::string(41, 'a')}}, 0x4302CD},
        {"footer info of 124", Setup::None, "ftrinfoset", "lb,T", {{"tx", std::string(124, 'a')}}, 0x44000A},
        {"footer info as a parameter", Setup::None, "ftrinfoset", "lb,T\ntx,a", {{"tx", "a"}}, 0x440004},
        {"header", Setup::None, "hdrset", "pr,T", {{"tx", "SKLEP"}}, 0},
        // Forms.
        {"form start", Setup::None, "formstart", "fn,200\nfh,043", {}, 0},
        {"form start unpadded", Setup::None, "formstart", "fn,200\nfh,43", {}, 0x440003},
        {"form 0", Setup::None, "formstart", "fn,000\nfh,043", {}, 0x4309C5},
        {"form in a form", Setup::Form, "formstart", "fn,200\nfh,043", {}, 0x4309CA},
        {"form in a receipt", Setup::Receipt, "formstart", "fn,200\nfh,043", {}, 0x4307F6},
        {"receipt in a form", Setup::Form, "trinit", "bm,0", {}, 0x43080E},
        {"form line", Setup::Form, "formline", "fn,200\nfl,269", {{"s1", "TELEKARTA Plus"}}, 0},
        {"form line, wide and high", Setup::Form, "formline", "fn,200\nfl,0\nsw,N\nsh,N", {{"s1", "a\nb"}}, 0},
        {"form line, empty text", Setup::Form, "formline", "fn,200\nfl,0", {{"s1", ""}}, 0},
        {"form line padded", Setup::Form, "formline", "fn,200\nfl,069", {{"s1", "x"}}, 0x440003},
        {"form line without its text", Setup::Form, "formline", "fn,200\nfl,1", {}, 0x440002},
        {"form line without a form", Setup::None, "formline", "fn,200\nfl,1", {{"s1", "x"}}, 0x4309C9},
        {"form line of another form", Setup::Form, "formline", "fn,3\nfl,1", {{"s1", "x"}}, 0x4309C5},
        {"form command", Setup::Form, "formcmd", "fn,200\ncm,000", {}, 0},
        {"form command 255", Setup::Form, "formcmd", "fn,200\ncm,255\nty,001", {}, 0},
        {"form command 255 without ty", Setup::Form, "formcmd", "fn,200\ncm,255", {}, 0x4309C8},
        {"form command 0 with ty", Setup::Form, "formcmd", "fn,200\ncm,000\nty,001", {}, 0x43080F},
        {"form command 256", Setup::Form, "formcmd", "fn,200\ncm,256", {}, 0x4309CB},
        {"form barcode", Setup::Form, "formbarcode", "fn,200\nbc,5901234123457", {}, 0},
        {"form end", Setup::Form, "formend", "fn,200", {}, 0},
        {"form end without a form", Setup::None, "formend", "fn,200", {}, 0x4309C9},
        // The article check.
        {"check start", Setup::None, "dbchkstart", "ty,1", {}, 0},
        {"check start twice", Setup::Check, "dbchkstart", "ty,1", {}, 0x43080C},
        {"check in a receipt", Setup::Receipt, "dbchkstart", "ty,1", {}, 0x4307F6},
        {"check line", Setup::Check, "dbchkline", "vt,0\nna,Chleb", {}, 0},
        {"check line, slot not in use", Setup::Check, "dbchkline", "vt,5\nna,Chleb", {}, 0x430836},
        {"check line, slot 8", Setup::Check, "dbchkline", "vt,7\nna,Chleb", {}, 0x430836},
        {"check line with a comma", Setup::Check, "dbchkline", "vt,0\nna,Chleb, duzy", {}, 0x430838},
        {"check line of 41", Setup::Check, "dbchkline", "vt,0\nna," + std::string(41, 'a'), {}, 0x44000A},
        {"check line without a check", Setup::None, "dbchkline", "vt,0\nna,Chleb", {}, 0x430810},
        {"check end without a check", Setup::None, "dbchkend", "", {}, 0x430810},
        {"receipt in a check", Setup::Check, "trinit", "bm,0", {}, 0x43080C},
    };
    for (const SecondCase& c : cases) {
        Printer p;
        p.sim.SetClock({2024, 3, 9, 12, 0});
        // Prepare runs after the clock is set, so setup requests see the same clock.
        Prepare(p, c.setup);
        const Reply r = p.Send(c.name, c.params, c.pushed);
        EXPECT_TRUE(r.answered) << c.what;
        EXPECT_EQ(r.code, c.code) << std::hex << c.what << " got 0x" << r.code << ": " << p.sim.Frames().back().note;
    }
}

// Traces the order rules. Lines and the end are refused until number and buyer are in, and the
// buyer is refused once lines exist. Free text is taken both before and after lines. After trend,
// free text gets the same code as with no document open.
TEST(ComboSimInvoice, AnInvoiceByPartsKeepsWhatItWasSent) {
    Printer p;
    ASSERT_EQ(p.Code("trfvinit", kInvoiceByParts), 0u);
    EXPECT_EQ(p.Code("trline", kLine), 0x43080Cu);  // no number and buyer yet
    ASSERT_EQ(p.Code("trfvnumber", "nb,FV 12/2024\nsc,0"), 0u);
    // Still refused with the number alone in.
    EXPECT_EQ(p.Code("trend", "to,0"), 0x43080Cu);
    ASSERT_EQ(
        p.Send("trfvbuyer", "ni,526-104-08-28\nsc,0", {{"na", "Firma Sp. z o.o.\r\n"}, {"ad", "ul. Polna 1\n"}}).code,
        0u);
    ASSERT_EQ(p.Send("trfvfreedata", "sc,2", {{"tx", "Termin"}}).code, 0u);
    ASSERT_EQ(p.Code("trline", kLine), 0u);
    EXPECT_EQ(p.Send("trfvbuyer", "ni,1\nsc,0", {{"na", "X"}}).code, 0x43080Cu);  // after the lines
    ASSERT_EQ(p.Send("trfvfreedata", "sc,2", {{"tx", "Uwagi"}}).code, 0u);
    // to,900 matches kLine's value and closes the invoice.
    ASSERT_EQ(p.Code("trend", "to,900"), 0u);
    EXPECT_EQ(p.Send("trfvfreedata", "sc,2", {{"tx", "x"}}).code, 0x4307D5u);  // ended
    const sim::ComboReceipt r = p.sim.LastReceipt();
    EXPECT_EQ(r.end, End::Closed);
    ASSERT_TRUE(r.invoice.has_value());
    const sim::ComboInvoice& i = *r.invoice;
    EXPECT_FALSE(i.compact);
    EXPECT_EQ(i.copy, "1");
    EXPECT_EQ(i.width, "40");
    EXPECT_EQ(i.number, "FV 12/2024");
    EXPECT_EQ(i.nip, "526-104-08-28");
    EXPECT_EQ(i.buyer, "Firma Sp. z o.o.\r\n");
    EXPECT_EQ(i.address, "ul. Polna 1\n");
    EXPECT_THAT(i.freeText, ElementsAre("Termin", "Uwagi"));
    ASSERT_EQ(r.lines.size(), 1u);
    // It counts as an invoice, not a receipt, and the counters below show the same split, bn 0 and
    // fn 1.
    EXPECT_EQ(p.sim.InvoicesClosed(), 1);
    EXPECT_EQ(p.sim.ReceiptsClosed(), 0);
    const Pairs counters = p.Send("scnt").values;
    ASSERT_EQ(counters.size(), 5u);
    EXPECT_EQ(counters[2], (combo::Pair{"bn", "0"}));
    EXPECT_EQ(counters[3], (combo::Pair{"fn", "1"}));
}

// A whole invoice takes lines straight after trfvinit. trfvcomment is taken once and refused the
// second time, and prncancel ends the invoice Cancelled without counting it as closed.
TEST(ComboSimInvoice, AWholeInvoiceStartsAtOnceAndCanBeCancelled) {
    Printer p;
    ASSERT_EQ(p.Send("trfvinit", "nb,7\nni,NIP:123\npd,2024-04-01\npt,gotowka\nps,T\nsc,Anna\nss,Jan",
                     {{"na", "Jan Kowalski\nWarszawa\n\n"}})
                  .code,
              0u);
    ASSERT_EQ(p.Code("trline", kLine), 0u);
    ASSERT_EQ(p.Send("trfvcomment", "", {{"nc", "Dziekujemy\nZapraszamy"}}).code, 0u);
    EXPECT_EQ(p.Send("trfvcomment", "", {{"nc", "x"}}).code, 0x43080Cu);
    ASSERT_EQ(p.Code("prncancel"), 0u);
    const sim::ComboReceipt r = p.sim.LastReceipt();
    EXPECT_EQ(r.end, End::Cancelled);
    ASSERT_TRUE(r.invoice.has_value());
    EXPECT_TRUE(r.invoice->compact);
    EXPECT_EQ(r.invoice->number, "7");
    EXPECT_EQ(r.invoice->nip, "NIP:123");
    EXPECT_EQ(r.invoice->paymentDate, "2024-04-01");
    EXPECT_EQ(r.invoice->paymentForm, "gotowka");
    EXPECT_TRUE(r.invoice->signatures);
    EXPECT_EQ(r.invoice->signature1, "Anna");
    EXPECT_EQ(r.invoice->signature2, "Jan");
    // The pushed buyer text is kept byte for byte, line feeds included.
    EXPECT_EQ(r.invoice->buyer, "Jan Kowalski\nWarszawa\n\n");
    EXPECT_EQ(r.invoice->comment, "Dziekujemy\nZapraszamy");
    EXPECT_EQ(p.sim.InvoicesClosed(), 0);
    // A receipt after it has no invoice part.
    ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
    EXPECT_FALSE(p.sim.LastReceipt().invoice.has_value());
}

// Reports are kept in request order. from holds the date for dailyrep, the fn number for the
// by-numbers report and the shift name for shiftrep, while the by-dates report keeps its td in to
// and su in summary. The five reports leave the rd counter at 1.
TEST(ComboSimPrintouts, ReportsCashAndTheCashierAreKept) {
    Printer p;
    p.sim.SetClock({2024, 3, 9, 12, 0});
    ASSERT_EQ(p.Code("dailyrep", "da,2024-03-09"), 0u);
    ASSERT_EQ(p.Code("periodicrepbydates", "fd,2024-02-01\ntd,2024-02-29\nsu,T"), 0u);
    ASSERT_EQ(p.Code("periodicrepbynumbers", "fn,000001\ntn,000002\nsu,N"), 0u);
    ASSERT_EQ(p.Code("cashstaterep"), 0u);
    ASSERT_EQ(p.Code("shiftrep", "sh,Ranna\ndr,N"), 0u);
    const auto reports = p.sim.Reports();
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0].request, "dailyrep");
    EXPECT_EQ(reports[0].from, "2024-03-09");
    EXPECT_EQ(reports[1].to, "2024-02-29");
    EXPECT_EQ(reports[1].summary, "T");
    EXPECT_EQ(reports[2].from, "000001");
    EXPECT_EQ(reports[4].from, "Ranna");
    EXPECT_EQ(p.Send("scnt").values[0], (combo::Pair{"rd", "1"}));

    ASSERT_EQ(p.Code("cash", "kw,10000\nwp,T"), 0u);
    ASSERT_EQ(p.Code("cash", "kw,2550\nwp,N"), 0u);
    // packret takes no wp, so its entry keeps in empty.
    ASSERT_EQ(p.Code("packret", "kw,50"), 0u);
    const auto cash = p.sim.CashOperations();
    ASSERT_EQ(cash.size(), 3u);
    EXPECT_EQ(cash[1].amount, 2550);
    EXPECT_EQ(cash[1].in, "N");
    EXPECT_EQ(cash[2].request, "packret");
    EXPECT_EQ(cash[2].in, "");

    // nk,0007 is kept as text, leading zeros included.
    ASSERT_EQ(p.Code("login", "na,Anna Nowak\nnk,0007\ndr,T"), 0u);
    sim::ComboCashier cashier = p.sim.Cashier();
    EXPECT_TRUE(cashier.loggedIn);
    EXPECT_EQ(cashier.name, "Anna Nowak");
    EXPECT_EQ(cashier.number, "0007");
    ASSERT_EQ(p.Code("logout", "na,Anna Nowak\nnk,0007"), 0u);
    cashier = p.sim.Cashier();
    EXPECT_FALSE(cashier.loggedIn);
    EXPECT_EQ(cashier.logins, 1);
    EXPECT_EQ(cashier.logouts, 1);

    // " 5" counts as 5, so the two feeds add up to 17.
    ASSERT_EQ(p.Code("papfeed", "ln, 5"), 0u);
    ASSERT_EQ(p.Code("papfeed", "ln,12"), 0u);
    EXPECT_EQ(p.sim.LinesFed(), 17);
    ASSERT_EQ(p.Code("dspcmd", "id,1\nst,2"), 0u);
    EXPECT_EQ(p.sim.DisplayCommands(), 1);
    ASSERT_EQ(p.Send("ftrinfoset", "lb,T", {{"tx", "Dziekujemy\nZapraszamy"}}).code, 0u);
    EXPECT_EQ(p.sim.FooterInfo(), "Dziekujemy\nZapraszamy");
    // ftrinfoget answers the text ftrinfoset stored.
    EXPECT_THAT(p.Send("ftrinfoget").values, ElementsAre(combo::Pair{"tx", "Dziekujemy\nZapraszamy"}));
}

// Form entries keep request order, with lines and commands mixed. The first line's extra holds its
// parameters beyond fn and fl, joined by |, and a cm,255 command keeps its ty in extra. fh,043 is
// kept as the number 43. After formend the form reads ended and not open, and later lines are
// refused.
TEST(ComboSimPrintouts, AFormKeepsItsLinesAndCommandsInOrder) {
    Printer p;
    ASSERT_EQ(p.Code("formstart", "fn,200\nfh,043"), 0u);
    ASSERT_EQ(p.Send("formline", "fn,200\nfl,269\nsw,N\nsh,N", {{"s1", "TELEKARTA Plus"}}).code, 0u);
    ASSERT_EQ(p.Send("formline", "fn,200\nfl,111", {{"s1", "2024-03-09\n12:00:00\nX"}}).code, 0u);
    ASSERT_EQ(p.Code("formcmd", "fn,200\ncm,000"), 0u);
    // The literal is split so that the hex escape ends before the b that follows; written as one
    // piece, the b would be read as part of the escape.
    ASSERT_EQ(p.Send("formline", "fn,200\nfl,593",
                     {{"s1", std::string("Spos\xA2"
                                         "b <NA PI\xA5TK\xA8\x98>")}})
                  .code,
              0u);
    ASSERT_EQ(p.Code("formcmd", "fn,200\ncm,255\nty,003"), 0u);
    ASSERT_EQ(p.Code("formend", "fn,200"), 0u);
    EXPECT_EQ(p.Send("formline", "fn,200\nfl,0", {{"s1", "x"}}).code, 0x4309C9u);  // after its end
    const sim::ComboForm form = p.sim.LastForm();
    EXPECT_EQ(form.number, 200);
    EXPECT_EQ(form.header, 43);
    EXPECT_TRUE(form.ended);
    EXPECT_FALSE(form.open);
    using Kind = sim::ComboFormEntry::Kind;
    ASSERT_EQ(form.entries.size(), 5u);
    EXPECT_EQ(form.entries[0].kind, Kind::Line);
    EXPECT_EQ(form.entries[0].id, 269);
    EXPECT_EQ(form.entries[0].extra, "sw,N|sh,N");
    EXPECT_EQ(form.entries[1].text, "2024-03-09\n12:00:00\nX");
    EXPECT_EQ(form.entries[2].kind, Kind::Command);
    EXPECT_EQ(form.entries[2].id, 0);
    EXPECT_EQ(form.entries[3].text, std::string("Spos\xA2"
                                                "b <NA PI\xA5TK\xA8\x98>"));
    EXPECT_EQ(form.entries[4].extra, "003");
    EXPECT_EQ(p.sim.FormsEnded(), 1);
}

// SetArticle stores a name with slot 2, which vt,1 matches, since slots are kept one above the
// number sent. A name it does not know is learnt with the slot of its first line, and later lines
// giving another slot are refused, in later sessions too. Refused lines are still kept, with their
// code, so four lines come back. rtcset is refused while a check is open.
TEST(ComboSimPrintouts, TheArticleCheckComparesNamesAndSlots) {
    Printer p;
    p.sim.SetArticle("Mleko", 2);
    ASSERT_EQ(p.Code("dbchkstart", "ty,1"), 0u);
    EXPECT_EQ(p.Code("dbchkline", "vt,1\nna,Mleko"), 0u);
    EXPECT_EQ(p.Code("dbchkline", "vt,0\nna,Mleko"), 0x430839u);
    EXPECT_EQ(p.Code("dbchkline", "vt,0\nna,Chleb"), 0u);  // learnt
    EXPECT_EQ(p.Code("dbchkline", "vt,2\nna,Chleb"), 0x430839u);
    EXPECT_EQ(p.Code("rtcset", "da,2024-01-01,10:00"), 0x43080Cu);
    ASSERT_EQ(p.Code("dbchkend"), 0u);
    const sim::ComboArticleCheck check = p.sim.LastArticleCheck();
    EXPECT_TRUE(check.ended);
    EXPECT_EQ(check.type, "1");
    ASSERT_EQ(check.lines.size(), 4u);
    EXPECT_EQ(check.lines[0].slot, 2);
    EXPECT_EQ(check.lines[1].code, 0x430839u);
    EXPECT_EQ(check.lines[2].name, "Chleb");
    // The printer remembers what it learnt.
    ASSERT_EQ(p.Code("dbchkstart", "ty,1"), 0u);
    EXPECT_EQ(p.Code("dbchkline", "vt,2\nna,Chleb"), 0x430839u);
    // A scripted refusal of a line leaves the session open for its end.
    p.sim.ScriptCode("dbchkline", 0x43083A);
    EXPECT_EQ(p.Code("dbchkline", "vt,0\nna,Chleb"), 0x43083Au);
    EXPECT_EQ(p.Code("dbchkend"), 0u);
}

// ReplaceValue swaps a named value in one request's answer or, when the name is absent, appends
// it. LeaveOutValue drops one value, so scomm answers four. Replacement text is answered as given,
// even when it is not a valid date or number. ClearValueScripts brings back the normal answers.
TEST(ComboSimValues, ValuesCanBeReplacedOrLeftOut) {
    Printer p;
    p.sim.SetClock({2024, 3, 9, 7, 5});
    p.sim.ReplaceValue("rtcget", "da", "2024-03-0");
    p.sim.ReplaceValue("scnt", "bn", "17.9");
    p.sim.LeaveOutValue("scomm", "ts");
    p.sim.ReplaceValue("sid", "xx", "added");
    EXPECT_THAT(p.Send("rtcget").values, ElementsAre(combo::Pair{"da", "2024-03-0"}));
    EXPECT_EQ(p.Send("scnt").values[2], (combo::Pair{"bn", "17.9"}));
    const Pairs comm = p.Send("scomm").values;
    ASSERT_EQ(comm.size(), 4u);
    EXPECT_EQ(comm[2].name, "hr");
    EXPECT_EQ(p.Send("sid").values.back(), (combo::Pair{"xx", "added"}));
    EXPECT_EQ(p.Send("rtcset", "da,2024-03-09,07:05").values.size(), 0u);  // other requests keep theirs
    p.sim.ClearValueScripts();
    EXPECT_THAT(p.Send("rtcget").values, ElementsAre(combo::Pair{"da", "2024-03-09,07:05"}));
    EXPECT_EQ(p.Send("scomm").values.size(), 5u);
    // The status requests no driver issues.
    EXPECT_EQ(p.Send("sdev").values.size(), 3u);
    EXPECT_THAT(p.Send("sfsk").values, ElementsAre(combo::Pair{"fs", "T"}));
    EXPECT_THAT(p.Send("sprn").values, ElementsAre(combo::Pair{"pr", "0"}));
    ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
    ASSERT_EQ(p.Code("trline", kLine), 0u);
    // strns answers to,900 while the receipt holding kLine is open, and after trend stot answers
    // no,1.
    EXPECT_THAT(p.Send("strns").values, ElementsAre(combo::Pair{"to", "900"}));
    ASSERT_EQ(p.Code("trend", "to,900"), 0u);
    EXPECT_THAT(p.Send("stot").values, ElementsAre(combo::Pair{"no", "1"}));
}

// ---- frames and faults ----

TEST(ComboSimFaults, FramesAreTakenInPiecesAndBrokenOnesAnswered) {
    Printer p;
    combo::Frame f;
    f.kind = combo::Kind::Request;
    f.number = 7;
    f.name = "opendrwr";
    combo::Bytes bytes = {0x00, 'x', 'P'};  // noise before the frame
    const combo::Bytes frame = combo::Encode(f);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    combo::Bytes out;
    for (const std::uint8_t b : bytes) {
        const combo::Bytes got = p.sim.Feed({b});
        out.insert(out.end(), got.begin(), got.end());
    }
    Reply r = p.Decode(out);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.number, 7u);
    EXPECT_EQ(p.sim.DrawerOpenings(), 1);
    // A body whose text runs past its end: answered as a broken frame, by its number.
    combo::Bytes broken = combo::Encode(f);
    broken[combo::kHeaderSize + 5] = 200;  // the name's length
    // The broken body is answered with the request's number and a code, and the drawer is not
    // opened again.
    r = p.Decode(p.sim.Feed(broken));
    EXPECT_EQ(r.number, 7u);
    EXPECT_EQ(r.code, 0x44000Fu);
    EXPECT_EQ(p.sim.DrawerOpenings(), 1);
    // The opening frame.
    combo::Frame opening;
    opening.kind = combo::Kind::Opening;
    opening.number = 1;
    // SetOpeningCode sets the status the opening frame is answered with, and Frames records that
    // frame's kind as 'O'.
    p.sim.SetOpeningCode(32);
    r = p.Decode(p.sim.Feed(combo::Encode(opening)));
    EXPECT_EQ(r.code, 32u);
    EXPECT_EQ(p.sim.Frames().back().kind, 'O');
}

// ScriptCode with a count answers the scripted code for that many requests, and -1 keeps it until
// the next ScriptCode for that name. A scripted answer skips the request's effect, so three
// opendrwr calls open the drawer once.
TEST(ComboSimFaults, ScriptedCodesSilenceBrokenAnswersAndDrops) {
    Printer p;
    p.sim.ScriptCode("opendrwr", 0x430A90, 2);
    EXPECT_EQ(p.Code("opendrwr"), 0x430A90u);
    EXPECT_EQ(p.Code("opendrwr"), 0x430A90u);
    EXPECT_EQ(p.Code("opendrwr"), 0u);
    EXPECT_EQ(p.sim.DrawerOpenings(), 1);  // a scripted code carries nothing out
    p.sim.ScriptCode("sid", 8, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.Code("sid"), 8u);
    p.sim.ScriptCode("sid", 0);
    EXPECT_EQ(p.Code("sid"), 0u);

    // A silent line sends no answer, but the request still runs.
    p.sim.Line().SetSilent(true);
    EXPECT_FALSE(p.Send("opendrwr").answered);
    EXPECT_EQ(p.sim.DrawerOpenings(), 2);  // carried out all the same
    p.sim.Line().SetSilent(false);

    // Each BrokenAnswer mode spoils answers in its own way, and FrameReader's reason for each is
    // checked. WrongNumber changes the number of the next answer only.
    p.sim.SetBrokenAnswer(sim::ComboSimulator::BrokenAnswer::BadBody);
    Reply r = p.Send("sid");
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.broken, "a pair runs past the end");
    p.sim.SetBrokenAnswer(sim::ComboSimulator::BrokenAnswer::BadStart);
    r = p.Send("sid");
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.broken, "bytes outside a frame");
    p.sim.SetBrokenAnswer(sim::ComboSimulator::BrokenAnswer::WrongNumber);
    r = p.Send("sid");
    EXPECT_TRUE(r.answered);
    // Frames().back() is the request just fed, so its number is what a correct answer carries.
    EXPECT_NE(r.number, p.sim.Frames().back().number);
    r = p.Send("sid");
    EXPECT_EQ(r.number, p.sim.Frames().back().number);  // once only

    // DropLine(1) lets one more answer through and then stops answering, and TakeHangUp reports
    // the drop.
    p.sim.Line().DropLine(1);
    EXPECT_TRUE(p.Send("sid").answered);
    EXPECT_FALSE(p.Send("sid").answered);
    EXPECT_TRUE(p.sim.Line().TakeHangUp());
}

// DescribeFrame prints the number, the name, parameters joined by |, pushed pairs in brackets, and
// the status, 0 as is and others in hex followed by the note. The results of Code and Send go
// unchecked here; only the recorded frames are checked.
TEST(ComboSimFaults, FramesAreDescribedForPeople) {
    Printer p;
    p.Code("trinit", "bm,0");
    p.Send("trline", kLine, {{"tx", "a\nb"}});
    const auto frames = p.sim.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(sim::DescribeFrame(frames[0]), "#1 trinit bm,0 -> 0");
    EXPECT_EQ(sim::DescribeFrame(frames[1]),
              "#2 trline na,Chleb|vt,0|pr,450|il,2|jm,szt [tx=a|b] -> 0x440004 (pushed value tx not taken)");
}

}  // namespace
