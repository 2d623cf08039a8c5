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

struct Reply {
    bool answered = false;
    std::uint32_t number = 0;
    std::uint32_t code = 0;
    Pairs values;
    std::string broken;  // why the answer did not decode
};

class Printer {
public:
    sim::ComboSimulator sim;

    Reply Decode(const combo::Bytes& out) {
        combo::FrameReader reader;
        reader.Add(out);
        Reply reply;
        while (auto r = reader.Next()) {
            if (r->type == combo::FrameReader::Result::Type::Broken) {
                reply.broken = r->why;
                continue;
            }
            reply.answered = true;
            reply.number = r->frame.number;
            reply.code = r->frame.status;
            reply.values = r->frame.values;
        }
        return reply;
    }
    Reply Send(const std::string& name, const std::string& params = "", const Pairs& pushed = {}) {
        combo::Frame f;
        f.kind = combo::Kind::Request;
        f.number = ++m_number;
        f.name = name;
        f.params = params;
        f.pushed = pushed;
        return Decode(sim.Feed(combo::Encode(f)));
    }
    std::uint32_t Code(const std::string& name, const std::string& params = "") { return Send(name, params).code; }

private:
    std::uint32_t m_number = 0;
};

constexpr const char kLine[] = "na,Chleb\nvt,0\npr,450\nil,2\njm,szt";

// ---- what a request takes ----

struct ParamCase {
    const char* what;
    bool inReceipt;  // "trinit" first
    std::string name;
    std::string params;
    std::uint32_t code;
};

TEST(ComboSimRequests, EachRequestTakesItsOwnParametersWithTheirSyntax) {
    const std::string longName(41, 'x');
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
            ASSERT_EQ(p.Code("trinit", "bm,0"), 0u) << c.what;
        }
        const Pairs pushed = std::string(c.what) == "pushed value on a line" ? Pairs{{"tx", "a"}} : Pairs{};
        const Reply r = p.Send(c.name, c.params, pushed);
        EXPECT_TRUE(r.answered) << c.what;
        EXPECT_EQ(r.code, c.code) << std::hex << c.what << " got 0x" << r.code << ": " << p.sim.Frames().back().note;
    }
}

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
    for (const Step& s : steps) EXPECT_EQ(p.Code(s.name, s.params), s.code) << s.name << " " << s.params;
    EXPECT_EQ(p.sim.ReceiptsClosed(), 1);
    EXPECT_EQ(p.sim.ReceiptsCancelled(), 1);
}

// ---- amounts ----

TEST(ComboSimReceipt, LinesCountTheirValueAfterDiscounts) {
    struct LineCase {
        std::string params;
        std::int64_t value;
        int kind;
    };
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
        const auto lines = p.sim.LastReceipt().lines;
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].value, c.value) << c.params;
        EXPECT_EQ(lines[0].discountKind, c.kind) << c.params;
    }
}

TEST(ComboSimReceipt, TheEndChecksTotalsAndPayments) {
    struct EndCase {
        const char* what;
        std::vector<std::string> payments;
        std::string end;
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
        p.sim.SetStrictAmounts(c.strict);
        ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
        ASSERT_EQ(p.Code("trline", kLine), 0u);
        ASSERT_EQ(p.Code("trline", "na,B\nvt,1\npr,100\nil,1\nst,T"), 0u);
        for (const auto& pay : c.payments) ASSERT_EQ(p.Code("trpayment", pay), 0u) << c.what;
        EXPECT_EQ(p.Code("trend", c.end), c.code) << c.what << ": " << p.sim.Frames().back().note;
        const sim::ComboReceipt r = p.sim.LastReceipt();
        EXPECT_EQ(r.end, c.code                                    ? End::Open
                         : c.end.find("fe,N") != std::string::npos ? End::Footer
                                                                   : End::Closed)
            << c.what;
    }
}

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
    EXPECT_EQ(r.lines[0].slot, 2);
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
    EXPECT_EQ(r.footer[1].id, 35);
    EXPECT_EQ(r.footer[1].text, "NIP 5261040828");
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
    ASSERT_EQ(p.Code("rtcset", "da,2025-12-31,23:59"), 0u);
    EXPECT_THAT(p.Send("rtcget").values, ElementsAre(combo::Pair{"da", "2025-12-31,23:59"}));
    EXPECT_THAT(p.Send("sid").values, ElementsAre(combo::Pair{"nm", "COMBO DF"}, combo::Pair{"vr", "2.10"}));
    ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
    ASSERT_EQ(p.Code("trline", kLine), 0u);
    ASSERT_EQ(p.Code("trend", "to,900"), 0u);
    EXPECT_THAT(p.Send("scnt").values,
                ElementsAre(combo::Pair{"rd", "0"}, combo::Pair{"hn", "0"}, combo::Pair{"bn", "1"},
                            combo::Pair{"fn", "0"}, combo::Pair{"nu", "XYZ00000001"}));
    const Pairs comm = p.Send("scomm").values;
    ASSERT_EQ(comm.size(), 5u);
    EXPECT_EQ(comm[4], (combo::Pair{"nu", "XYZ00000001"}));
    // A slot set as not in use refuses lines.
    ASSERT_EQ(p.Code("trinit", "bm,0"), 0u);
    EXPECT_EQ(p.Code("trline", "na,C\nvt,3\npr,450\nil,2"), 0x430836u);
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
    r = p.Decode(p.sim.Feed(broken));
    EXPECT_EQ(r.number, 7u);
    EXPECT_EQ(r.code, 0x44000Fu);
    EXPECT_EQ(p.sim.DrawerOpenings(), 1);
    // The opening frame.
    combo::Frame opening;
    opening.kind = combo::Kind::Opening;
    opening.number = 1;
    p.sim.SetOpeningCode(32);
    r = p.Decode(p.sim.Feed(combo::Encode(opening)));
    EXPECT_EQ(r.code, 32u);
    EXPECT_EQ(p.sim.Frames().back().kind, 'O');
}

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

    p.sim.Line().SetSilent(true);
    EXPECT_FALSE(p.Send("opendrwr").answered);
    EXPECT_EQ(p.sim.DrawerOpenings(), 2);  // carried out all the same
    p.sim.Line().SetSilent(false);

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
    EXPECT_NE(r.number, p.sim.Frames().back().number);
    r = p.Send("sid");
    EXPECT_EQ(r.number, p.sim.Frames().back().number);  // once only

    p.sim.Line().DropLine(1);
    EXPECT_TRUE(p.Send("sid").answered);
    EXPECT_FALSE(p.Send("sid").answered);
    EXPECT_TRUE(p.sim.Line().TakeHangUp());
}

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
