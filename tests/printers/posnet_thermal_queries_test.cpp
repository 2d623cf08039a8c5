// The queries, reports and settings of CPosnetThermal against a hand-scripted printer on a
// pseudo-terminal: the frames byte for byte on the models that change them, the reply parsers with
// well-formed, short and malformed replies, and the argument checks that stop a command before
// anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/cp1250_literal.h"
#include "platform/ui.h"
#include "printers/posnet-thermal/posnet_thermal.h"
#include "tests/support/fprn_builders.h"
#include "tests/printers/posnet_test_support.h"
#include "tests/support/progress_recorder.h"

using namespace dl::literals;
using namespace posnet_test;
using fprn_test::Plu;

namespace {

constexpr int kCom = 7;

// A reply frame around a body.
std::string Reply(const std::string& body) { return "\x1bP" + body + "\x1b\\"; }

// A status reply: the status part, the rates, the number, the amounts, the value and the text.
std::string StatusBody(const std::string& status, const std::vector<std::string>& rates, const std::string& number,
                       const std::vector<std::string>& amounts, const std::string& value, const std::string& text) {
    std::string body = "1#X" + status + "/";
    for (const auto& r : rates) body += r + "/";
    body += number + "/";
    for (const auto& a : amounts) body += a + "/";
    return body + value + "/" + text;
}

const std::vector<std::string> kSixRates = {"23.00", "8.00", "5.00", "0.00", "99.99", "99.99"};
const std::vector<std::string> kSevenAmounts = {"1.00", "2.00", "3.00", "4.00", "5.00", "6.00", "7.00"};
const std::string kStatusPart = "A;1;0;1;B;xyz;24;2;1";

// "1/2/.../n"
std::string Numbers(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += (i > 1 ? "/" : "") + std::to_string(i);
    return text;
}

// n fields "1", "2", ...
std::vector<std::string> Fields(int n) {
    std::vector<std::string> fields;
    for (int i = 1; i <= n; ++i) fields.push_back(std::to_string(i));
    return fields;
}

std::vector<double> Rates(const double (&r)[8]) { return std::vector<double>(r, r + 8); }

class PosnetThermalQueries : public ScriptedPosnetTest {
protected:
    PosnetThermalQueries() : ScriptedPosnetTest(kCom) {}

    ScopedInstantPauses pauses;  // the retries' 0.2 s and the closes' 3 s pass at once
};

// ---- status text ----

// The status query each model is sent; only "#s" and "#v" go without the check, so model 5's "#u"
// carries one.
TEST_F(PosnetThermalQueries, StatusQueryByModel) {
    struct Case {
        int model;
        std::string frame;
    };
    const Case cases[] = {
        {1, "\x1bP1#s\x1b\\"},   {2, "\x1bP1#s\x1b\\"},  {3, "\x1bP7#s\x1b\\"},  {4, "\x1bP7#s\x1b\\"},
        {5, "\x1bP0#u99\x1b\\"}, {6, "\x1bP#s\x1b\\"},   {7, "\x1bP#s\x1b\\"},   {8, "\x1bP1#s\x1b\\"},
        {9, "\x1bP7#s\x1b\\"},   {10, "\x1bP1#s\x1b\\"}, {11, "\x1bP1#s\x1b\\"}, {12, "\x1bP0#s\x1b\\"},
        {13, "\x1bP1#s\x1b\\"},  {14, "\x1bP1#s\x1b\\"}, {15, "\x1bP7#s\x1b\\"}, {16, "\x1bP7#s\x1b\\"},
        {17, "\x1bP1#s\x1b\\"},  {18, "\x1bP7#s\x1b\\"}, {19, "\x1bP1#s\x1b\\"}, {20, "\x1bP1#s\x1b\\"},
        {21, "\x1bP1#s\x1b\\"},  {22, "\x1bP1#s\x1b\\"}, {23, "\x1bP7#s\x1b\\"},
    };
    for (const Case& c : cases) {
        Model(c.model);
        printer.QueueReply(Reply("1#Xabc/def"));
        CChrArr text;
        EXPECT_EQ(posnet.ReadStatusText(text), 1) << c.model;
        EXPECT_EQ(Text(text), "abc/def") << c.model;
        EXPECT_EQ(printer.Frames(), std::vector<std::string>{c.frame}) << c.model;
    }
}

TEST_F(PosnetThermalQueries, StatusTextNeedsItsEcho) {
    struct Case {
        std::string reply;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {Reply("1#Xab"), 1, "ab"},  // the shortest body a reply frame may have
        {Reply("2#Xabc"), 0, ""},
        {Reply("1#Rabc"), 0, ""},
        {Reply("1X#abc"), 0, ""},
    };
    for (const Case& c : cases) {
        printer.Clear();
        printer.QueueReply(c.reply);
        CChrArr text("old");
        EXPECT_EQ(posnet.ReadStatusText(text), c.result) << c.reply;
        EXPECT_EQ(Text(text), c.text) << c.reply;
        EXPECT_EQ(posnet.m_nError, 0) << c.reply;
        EXPECT_EQ(printer.Frames().size(), 1u) << c.reply;  // a reply came: no second try
    }
}

TEST_F(PosnetThermalQueries, StatusQueryTriesThreeTimes) {
    printer.SetStandingReply("\x1bQ");  // a broken reply start every time
    CChrArr text;
    pauses.ResetPaused();
    EXPECT_EQ(posnet.ReadStatusText(text), 0);
    EXPECT_EQ(posnet.m_nError, POSNET_BAD_REPLY_START);
    EXPECT_EQ(printer.Frames().size(), 3u);
    EXPECT_EQ(pauses.PausedMs(), 400u);  // after the second and the third try

    printer.Clear();
    printer.SetStandingReply("");
    printer.QueueReply("\x1bQ");
    printer.QueueReply(Reply("1#Xok"));
    EXPECT_EQ(posnet.ReadStatusText(text), 1);
    EXPECT_EQ(Text(text), "ok");
    EXPECT_EQ(printer.Frames().size(), 2u);
}

// ---- version ----

TEST_F(PosnetThermalQueries, Version) {
    struct Case {
        int model;
        std::string body;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {3, "1#RPosnet 1.0", 1, "Posnet 1.0"},
        {15, "1#RPosnet 1.0", 1, "Posnet 1.0"},
        {15, "2#RPosnet 2.0", 1, "Posnet 2.0"},
        {15, "3#RPosnet 3.0", 1, "Posnet 3.0"},
        {15, "4#RPosnet 4.0", 0, ""},
        {9, "2#RPosnet 2.0", 0, ""},
        {4, "1#XPosnet", 0, ""},
    };
    for (const Case& c : cases) {
        Model(c.model);
        printer.SetStandingReply(Reply(c.body));
        CChrArr text("old");
        EXPECT_EQ(posnet.ReadVersion(text), c.result) << c.model << " " << c.body;
        EXPECT_EQ(Text(text), c.text) << c.model << " " << c.body;
        EXPECT_EQ(printer.Frames(), std::vector<std::string>{Framed("#v", false)}) << "one try only";
    }
}

// ---- clock ----

TEST_F(PosnetThermalQueries, Clock) {
    struct Case {
        std::string body;
        int result;
        std::string date, time;
    };
    const Case cases[] = {
        {"1#C24;02;01;09;05;00", 1, "01.02.24", "09:05"},
        {"1#C24;2;1;9;5;0", 1, "01.02.24", "09:05"},
        {"1#C99;12;31;23;59;59;x", 1, "31.12.99", "23:59"},
        // Fields longer than their pair are cut, never written past it.
        {"1#C2024;012;0031;123;456;7", 1, "00.01.20", "12:45"},
        // Every field must be there, the sixth one too.
        {"1#C24;2;1;9;5;", 0, "00.00.00", ""},
        {"1#C24;2;1;9;5", 0, "00.00.00", ""},
        {"1#C24;;1;9;5;0", 0, "00.00.00", ""},
        {"1#C;2;1;9;5;0", 0, "00.00.00", ""},
        {"1#X24;2;1;9;5;0", 0, "00.00.00", ""},
    };
    for (const Case& c : cases) {
        printer.Clear();
        printer.QueueReply(Reply(c.body));
        CChrArr date("xx"), time("yy");
        EXPECT_EQ(posnet.ReadClock(date, time), c.result) << c.body;
        EXPECT_EQ(Text(date), c.date) << c.body;
        EXPECT_EQ(Text(time), c.time) << c.body;
        EXPECT_EQ(posnet.m_nError, 0) << c.body;
        EXPECT_EQ(printer.Frames(), std::vector<std::string>{Framed("#c")}) << c.body;
    }
}

TEST_F(PosnetThermalQueries, ClockOnModel7AsksNothing) {
    Model(7);
    CChrArr date, time("x");
    EXPECT_EQ(posnet.ReadClock(date, time), 1);
    EXPECT_EQ(Text(date), "00.00.00");
    EXPECT_EQ(Text(time), "");
    EXPECT_EQ(printer.Events(), "");
}

TEST_F(PosnetThermalQueries, ParseDate) {
    struct Case {
        std::string part;
        int result;
        std::string date, rest;
    };
    const Case cases[] = {
        {"24;2;1", 1, "01.02.24", ""}, {"24;12;31;more", 1, "31.12.24", "more"},
        {"7;3;5", 1, "05.03.07", ""},  {"24;2", 0, "00.00.00", ""},
        {"24;;1", 0, "00.00.00", ""},  {"", 0, "00.00.00", ""},
    };
    for (const Case& c : cases) {
        CChrArr part = Chr(c.part), date;
        EXPECT_EQ(posnet.ParseDate(part, date), c.result) << c.part;
        if (c.result) {
            EXPECT_EQ(Text(date), c.date) << c.part;
        }
        EXPECT_EQ(Text(part), c.rest) << c.part;
    }
}

// ---- VAT rates ----

struct RatesCase {
    int model;
    std::string body;
    int result;
    std::vector<double> rates;
};

TEST_F(PosnetThermalQueries, VatRatesByModel) {
    const std::string head = "1#X" + kStatusPart + "/";
    const RatesCase cases[] = {
        // Six rates: a model without markers keeps 99.99 as the printer says it.
        {1,
         StatusBody(kStatusPart, kSixRates, "0", kSevenAmounts, "0.00", "ABC"),
         1,
         {23, 8, 5, 0, 99.99, 99.99, -1, -3}},
        // Models 5, 6 and 7 mark 99.99 as a slot not in use.
        {5, StatusBody(kStatusPart, kSixRates, "0", kSevenAmounts, "0.00", "ABC"), 1, {23, 8, 5, 0, -3, -3, -1, -3}},
        {6, StatusBody(kStatusPart, kSixRates, "0", kSevenAmounts, "0.00", "ABC"), 1, {23, 8, 5, 0, -3, -3, -1, -3}},
        {7, StatusBody(kStatusPart, kSixRates, "0", kSevenAmounts, "0.00", "ABC"), 1, {23, 8, 5, 0, -3, -3, -1, -3}},
        // Model 12: the fifth, sixth and seventh slots are fixed.
        {12,
         StatusBody(kStatusPart, {"23.00", "8.00", "5.00", "0.00", "7.00", "9.00"}, "0", kSevenAmounts, "0", "A"),
         1,
         {23, 8, 5, 0, -1, 0, -3, -3}},
        // Seven rates on the seven-rate models; a seventh 0 is the exempt slot on 18 and 23 ...
        {18,
         StatusBody(kStatusPart, {"23", "8", "5", "0", "1", "2", "0"}, "0", {"0", "0", "0", "0", "0", "0", "0", "0"},
                    "0", "A"),
         1,
         {23, 8, 5, 0, 1, 2, -1, -3}},
        {23,
         StatusBody(kStatusPart, {"23", "8", "5", "0", "1", "2", "0.00"}, "0", {"0", "0", "0", "0", "0", "0", "0", "0"},
                    "0", "A"),
         1,
         {23, 8, 5, 0, 1, 2, -1, -3}},
        {23,
         StatusBody(kStatusPart, {"23", "8", "5", "0", "1", "2", "3"}, "0", {"0", "0", "0", "0", "0", "0", "0", "0"},
                    "0", "A"),
         1,
         {23, 8, 5, 0, 1, 2, 3, -3}},
        {3,
         StatusBody(kStatusPart, {"23", "8", "5", "0", "1", "2", "0"}, "0", {"0", "0", "0", "0", "0", "0", "0", "0"},
                    "0", "A"),
         1,
         {23, 8, 5, 0, 1, 2, 0, -3}},
        // ... and on model 4, which then fixes its fifth to seventh slots as model 12 does.
        {4,
         StatusBody(kStatusPart, {"23", "8", "5", "0", "1", "2", "0"}, "0", {"0", "0", "0", "0", "0", "0", "0", "0"},
                    "0", "A"),
         1,
         {23, 8, 5, 0, -1, 0, -3, -3}},
        // Exactly three '/' after the status part: no rates, the presets stay.
        {1, head + "a/b/c/d", 1, {-3, -3, -3, -3, -3, -3, -1, -3}},
        {1, head + "a/b/c/", 1, {-3, -3, -3, -3, -3, -3, -1, -3}},
        {20, head + "1/2/3/4/5", 1, {-3, -3, -3, -3, -3, -3, -1, -3}},
        // Fewer: refused.
        {1, head + "a/b/c", 0, {-3, -3, -3, -3, -3, -3, -1, -3}},
        {1, "1#X" + kStatusPart, 0, {-3, -3, -3, -3, -3, -3, -1, -3}},
        // More rates than the model has.
        {12, StatusBody(kStatusPart, Fields(9), "0", Fields(10), "0", "A"), 0, {}},
        {1,
         StatusBody(kStatusPart, {"23", "8", "5", "0", "1", "2", "3"}, "0", {"0", "0", "0", "0", "0", "0", "0", "0"},
                    "0", "A"),
         0,
         {}},
        {3, StatusBody(kStatusPart, Fields(8), "0", Fields(9), "0", "A"), 0, {}},
        // An empty rate field, or an empty status part.
        {1,
         StatusBody(kStatusPart, {"23.00", "", "5.00", "0.00", "0.00", "0.00"}, "0", kSevenAmounts, "0", "A"),
         0,
         {}},
        {1, StatusBody("", kSixRates, "0", kSevenAmounts, "0", "A"), 0, {}},
    };
    for (const RatesCase& c : cases) {
        Model(c.model);
        printer.QueueReply(Reply(c.body));
        double rates[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(posnet.ReadVatRates(rates), c.result) << c.model << " " << c.body;
        if (!c.rates.empty()) {
            EXPECT_EQ(Rates(rates), c.rates) << c.model << " " << c.body;
        }
        EXPECT_EQ(posnet.m_nError, 0);
    }
}

TEST_F(PosnetThermalQueries, VatRatesFailWithTheReadError) {
    printer.SetStandingReply("\x1bP1#Xab\x1b/");
    double rates[8] = {};
    EXPECT_EQ(posnet.ReadVatRates(rates), 0);
    EXPECT_EQ(posnet.m_nError, POSNET_BAD_REPLY_END);
    EXPECT_EQ(Rates(rates), (std::vector<double>{-3, -3, -3, -3, -3, -3, -1, -3}));
}

TEST_F(PosnetThermalQueries, RateParsers) {
    struct Case {
        int model;
        std::string text;
        int result;
        std::vector<double> values;  // the first n
        std::string rest;
    };
    // ParseRates: ('/' count) - 1 fields, at least 1, at most 7 (8 on the seven-rate models).
    const Case amounts[] = {
        {1, "1.5/2/x", 1, {1.5}, "2/x"},
        {1, Numbers(9), 1, {1, 2, 3, 4, 5, 6, 7}, "8/9"},
        {1, Numbers(10), 0, {}, ""},
        {9, Numbers(10), 1, {1, 2, 3, 4, 5, 6, 7, 8}, "9/10"},
        {18, Numbers(10), 1, {1, 2, 3, 4, 5, 6, 7, 8}, "9/10"},
        {9, Numbers(11), 0, {}, ""},
        {1, "1/", 0, {}, ""},
        {1, "1//2/3", 0, {}, ""},
    };
    for (const Case& c : amounts) {
        Model(c.model);
        CChrArr text = Chr(c.text);
        double values[8] = {};
        EXPECT_EQ(posnet.ParseRates(text, values), c.result) << c.text;
        if (!c.result) continue;
        EXPECT_EQ(std::vector<double>(values, values + c.values.size()), c.values) << c.text;
        EXPECT_EQ(Text(text), c.rest) << c.text;
    }
    // ParseStatusRates: (('/' count) - 3) / 2 fields, at most 6 (7 on the seven-rate models).
    const Case rates[] = {
        {1, Numbers(6), 1, {1}, "2/3/4/5/6"},
        {1, Numbers(7), 1, {1}, "2/3/4/5/6/7"},
        {1, Numbers(4), 1, {}, "1/2/3/4"},
        {1, Numbers(3), 0, {}, ""},
        {20, Numbers(16), 1, {1, 2, 3, 4, 5, 6}, "7/8/9/10/11/12/13/14/15/16"},
        {20, Numbers(18), 0, {}, ""},
        {16, Numbers(18), 1, {1, 2, 3, 4, 5, 6, 7}, "8/9/10/11/12/13/14/15/16/17/18"},
        {16, Numbers(20), 0, {}, ""},
        {5, "99.99/99.98/3/4/5/6/7/8", 1, {-3, 99.98}, "3/4/5/6/7/8"},
        {1, "99.99/99.98/3/4/5/6/7/8", 1, {99.99, 99.98}, "3/4/5/6/7/8"},
    };
    for (const Case& c : rates) {
        Model(c.model);
        CChrArr text = Chr(c.text);
        double values[8] = {};
        EXPECT_EQ(posnet.ParseStatusRates(text, values), c.result) << c.text;
        if (!c.result) continue;
        EXPECT_EQ(std::vector<double>(values, values + c.values.size()), c.values) << c.text;
        EXPECT_EQ(Text(text), c.rest) << c.text;
    }
}

// ---- printer status ----

TEST_F(PosnetThermalQueries, PrinterStatusReadsEveryField) {
    printer.QueueDle({0x76});  // on-line, out of paper
    printer.QueueReply(Reply(StatusBody(kStatusPart, kSixRates, "1234.9", kSevenAmounts, "12.34", "ABC12345678")));
    PosnetStatusInfo info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(posnet.ReadPrinterStatus(info), 1);
    EXPECT_EQ(printer.Sequence(), "DF");
    EXPECT_EQ(info.nOnline, 1);
    EXPECT_EQ(info.nPaperOut, 1);
    EXPECT_EQ(info.nMechanismError, 0);
    EXPECT_EQ(info.nStatusField1, 'A');
    EXPECT_EQ(info.bStatusField2, 1);
    EXPECT_EQ(info.bStatusField3, 0);
    EXPECT_EQ(info.bStatusField4, 1);
    EXPECT_EQ(info.nStatusField5, 'B');
    EXPECT_EQ(info.nStatusField6, 'x');
    EXPECT_STREQ(info.szStatusDate, "01.02.24");
    EXPECT_EQ(Rates(info.dStatusRates), (std::vector<double>{23, 8, 5, 0, 99.99, 99.99, -3, -3}));
    EXPECT_EQ(info.nStatusNumber, 1234);
    EXPECT_EQ(Rates(info.dStatusAmounts), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(info.dStatusValue, 12.34);
    EXPECT_STREQ(info.szStatusText, "ABC12345678");
}

TEST_F(PosnetThermalQueries, PrinterStatusDleBitsAndModelsWithoutDle) {
    struct Case {
        int model;
        unsigned char dle;
        std::string sequence;
        int online, paperOut, mechanism;
    };
    const Case cases[] = {
        {20, 0x74, "DF", 1, 0, 0}, {20, 0x70, "DF", 0, 0, 0}, {20, 0x75, "DF", 1, 0, 1}, {3, 0x77, "DF", 1, 1, 1},
        {5, 0x77, "F", 0, 0, 0},   {6, 0x77, "F", 0, 0, 0},   {7, 0x77, "F", 0, 0, 0},   {12, 0x77, "F", 0, 0, 0},
    };
    for (const Case& c : cases) {
        Model(c.model);
        printer.SetDle(c.dle);
        printer.QueueReply(Reply(StatusBody(kStatusPart, {"23", "8"}, "1", {"1", "2", "3"}, "0", "T")));
        PosnetStatusInfo info{};
        EXPECT_EQ(posnet.ReadPrinterStatus(info), 1) << c.model;
        EXPECT_EQ(printer.Sequence(), c.sequence) << c.model;
        EXPECT_EQ(info.nOnline, c.online) << c.model;
        EXPECT_EQ(info.nPaperOut, c.paperOut) << c.model;
        EXPECT_EQ(info.nMechanismError, c.mechanism) << c.model;
    }
}

TEST_F(PosnetThermalQueries, PrinterStatusFailsWhenDleFails) {
    printer.SetDle(0x65);  // not a DLE answer
    PosnetStatusInfo info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(posnet.ReadPrinterStatus(info), 0);
    EXPECT_EQ(printer.Sequence(), "D");
    // The record holds its presets, nothing left over from before.
    EXPECT_EQ(info.nOnline, 0);
    EXPECT_EQ(info.nStatusNumber, 0);
    EXPECT_EQ(info.dStatusValue, 0.0);
    EXPECT_EQ(Rates(info.dStatusRates), std::vector<double>(8, -3.0));
    EXPECT_STREQ(info.szStatusDate, "");
    EXPECT_STREQ(info.szStatusText, "");
}

TEST_F(PosnetThermalQueries, PrinterStatusRefusesMalformedReplies) {
    const std::vector<std::string> amounts8 = {"0", "0", "0", "0", "0", "0", "0", "0"};
    const std::string bodies[] = {
        StatusBody("", kSixRates, "1", kSevenAmounts, "0", "T"),                     // no status part
        StatusBody("AB;1;0;1;B;x;24;2;1", kSixRates, "1", kSevenAmounts, "0", "T"),  // field 1 of two bytes
        StatusBody(";1;0;1;B;x;24;2;1", kSixRates, "1", kSevenAmounts, "0", "T"),    // field 1 empty
        StatusBody("A;;0;1;B;x;24;2;1", kSixRates, "1", kSevenAmounts, "0", "T"),    // field 2 empty
        StatusBody("A;1;00;1;B;x;24;2;1", kSixRates, "1", kSevenAmounts, "0", "T"),  // field 3 of two bytes
        StatusBody("A;1;0;;B;x;24;2;1", kSixRates, "1", kSevenAmounts, "0", "T"),    // field 4 empty
        StatusBody("A;1;0;1;BC;x;24;2;1", kSixRates, "1", kSevenAmounts, "0", "T"),  // field 5 of two bytes
        StatusBody("A;1;0;1;B;;24;2;1", kSixRates, "1", kSevenAmounts, "0", "T"),    // field 6 empty
        StatusBody("A;1;0;1;B;x;24;2", kSixRates, "1", kSevenAmounts, "0", "T"),     // no day
        StatusBody("A;1;0;1;B", kSixRates, "1", kSevenAmounts, "0", "T"),            // no field 6, no date
        "1#X" + kStatusPart,                                                         // nothing after the status
        StatusBody(kStatusPart, {"23", "", "5", "0", "0", "0"}, "1", kSevenAmounts, "0", "T"),  // empty rate
        StatusBody(kStatusPart, kSixRates, "1", amounts8, "0", "T"),  // eight amounts on model 20
        StatusBody(kStatusPart, kSixRates, "1", {"1", "", "3", "4", "5", "6", "7"}, "0", "T"),  // empty amount
        StatusBody(kStatusPart, kSixRates, "1", kSevenAmounts, "", "T"),                        // empty value
        StatusBody(kStatusPart, kSixRates, "1", kSevenAmounts, "0", ""),                        // empty text
        "1#Y" + StatusBody(kStatusPart, kSixRates, "1", kSevenAmounts, "0", "T").substr(3),     // wrong echo
    };
    for (const std::string& body : bodies) {
        printer.Clear();
        printer.QueueReply(Reply(body));
        PosnetStatusInfo info{};
        EXPECT_EQ(posnet.ReadPrinterStatus(info), 0) << body;
        EXPECT_EQ(posnet.m_nError, 0) << body;
    }
}

TEST_F(PosnetThermalQueries, PrinterStatusCutsLongFieldsAndHoldsBigNumbers) {
    struct Case {
        std::string status, number, text;
        std::string date;
        int value;
        std::string cutText;
    };
    const Case cases[] = {
        {"A;1;0;1;B;x;2024;002;0001", "1e30", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "00.00.20", INT_MAX, "ABCDEFGHIJKLMNO"},
        {"A;1;0;1;B;x;24;2;1", "-1e30", "T", "01.02.24", INT_MIN, "T"},
        {"A;1;0;1;B;x;24;2;1", "-7.9", "T", "01.02.24", -7, "T"},
        {"A;1;0;1;B;x;24;2;1", "", "T", "01.02.24", 0, "T"},
        {"A;1;0;1;B;x;24;2;1", "nan", "T", "01.02.24", 0, "T"},
    };
    for (const Case& c : cases) {
        printer.Clear();
        printer.QueueReply(Reply(StatusBody(c.status, kSixRates, c.number, kSevenAmounts, "0", c.text)));
        PosnetStatusInfo info;
        std::memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(posnet.ReadPrinterStatus(info), 1) << c.number;
        EXPECT_STREQ(info.szStatusDate, c.date.c_str());
        EXPECT_EQ(info.nStatusNumber, c.value) << c.number;
        EXPECT_STREQ(info.szStatusText, c.cutText.c_str());
        EXPECT_EQ(info.szStatusText[15], '\0');
    }
}

// ---- article names ----

TEST_F(PosnetThermalQueries, ItemNameCheck) {
    FPrnPlu entries[4] = {Plu("Chleb", 0, 1), Plu("\xA3\xF3\x64\x9F", 0, 7),  // Windows-1250 letters
                          Plu("", 0, 6), Plu("a\rb", 0, 2)};
    std::memset(entries[2].szName, 'N', sizeof entries[2].szName);  // fills its field, no NUL
    Model(1);
    EXPECT_EQ(posnet.CheckItemNames(entries, 4), 1);
    const std::string name32(32, 'N');
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{
                                    Framed("0#b"),
                                    Framed("1#bChleb\rA/"),
                                    Framed("1#b\x9C\xA2\x64\xA6\rZ/"),  // slot 7 is 'Z' on model 1
                                    Framed("1#b" + name32 + "\rF/"),
                                    Framed("1#ba b\rB/"),
                                    Framed("2#b"),
                                }));
    EXPECT_EQ(printer.Sequence(), "FEFEFEFEFEFE");
    const std::vector<Notice> expected = {
        {5, "Nazwa - Chleb", 25, 0, {}},
        {5, "Nazwa - \xA3\xF3\x64\x9F", 50, 0, {}},
        {5, "Nazwa - " + name32, 75, 0, {}},
        {5, "Nazwa - a\rb", 100, 0, {}},
    };
    EXPECT_EQ(notices.Notices(), expected);

    Model(23);
    EXPECT_EQ(posnet.CheckItemNames(&entries[1], 1), 1);
    EXPECT_EQ(printer.Frames()[1], Framed("1#b\x9C\xA2\x64\xA6\rG/"));
}

TEST_F(PosnetThermalQueries, ItemNameCheckWithoutEntries) {
    EXPECT_EQ(posnet.CheckItemNames(nullptr, 0), 1);
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{Framed("0#b"), Framed("2#b")}));
    EXPECT_TRUE(notices.Notices().empty());
    printer.Clear();
    EXPECT_EQ(posnet.CheckItemNames(nullptr, 2), 0);
    EXPECT_EQ(printer.Events(), "");
}

TEST_F(PosnetThermalQueries, ItemNameCheckStopsAtTheFirstFailure) {
    FPrnPlu entries[3] = {Plu("Ser", 0, 2), Plu("Ser", 0, 2), Plu("Ser", 0, 2)};
    struct Case {
        int badSlot;                     // entry index with slot 0, or -1
        std::vector<unsigned char> enq;  // scripted ENQ answers
        int error;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        // The opening refused: nothing follows.
        {-1, {0x61}, 0, {Framed("0#b")}},
        // The second name refused: no closing "2".
        {-1, {0x65, 0x65, 0x61}, 0, {Framed("0#b"), Framed("1#bSer\rB/"), Framed("1#bSer\rB/")}},
        // A slot outside 1-7 ends the check with 103 before its frame.
        {1, {}, POSNET_BAD_VAT, {Framed("0#b"), Framed("1#bSer\rB/")}},
        // The closing refused.
        {-1,
         {0x65, 0x65, 0x65, 0x65, 0x61},
         0,
         {Framed("0#b"), Framed("1#bSer\rB/"), Framed("1#bSer\rB/"), Framed("1#bSer\rB/"), Framed("2#b")}},
    };
    for (const Case& c : cases) {
        printer.Clear();
        printer.QueueEnq(c.enq);
        FPrnPlu copy[3];
        std::memcpy(copy, entries, sizeof copy);
        if (c.badSlot >= 0) copy[c.badSlot].nSlot = 8;
        EXPECT_EQ(posnet.CheckItemNames(copy, 3), 0);
        EXPECT_EQ(posnet.m_nError, c.error);
        EXPECT_EQ(printer.Frames(), c.frames);
    }
}

// ---- reports ----

TEST_F(PosnetThermalQueries, DailyReport) {
    struct Case {
        std::string date;
        std::string frame;  // "" when nothing may be sent
    };
    const Case cases[] = {
        {"14.12.26", Framed("1;26;12;14#r")},
        {" 1.02.24", Framed("1;24;02;01#r")},  // a blank first day digit goes out as '0'
        {"1.02.24", ""},
        {"01.02.2024", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        printer.Clear();
        EXPECT_EQ(posnet.DailyReport(Chr(c.date)), c.frame.empty() ? 0 : 1) << c.date;
        EXPECT_EQ(posnet.m_nError, 0);
        if (c.frame.empty()) {
            EXPECT_EQ(printer.Events(), "") << c.date;
        } else {
            EXPECT_EQ(printer.Frames(), std::vector<std::string>{c.frame}) << c.date;
        }
    }
}

TEST_F(PosnetThermalQueries, SimpleReport) {
    const std::pair<int, std::string> cases[] = {
        {9, Framed("0#r")}, {12, Framed("0#t")}, {0, ""}, {10, ""}, {11, ""}, {-9, ""}};
    for (const auto& [kind, frame] : cases) {
        printer.Clear();
        EXPECT_EQ(posnet.SimpleReport(kind), frame.empty() ? 0 : 1) << kind;
        if (frame.empty()) {
            EXPECT_EQ(printer.Events(), "") << kind;
        } else {
            EXPECT_EQ(printer.Frames(), std::vector<std::string>{frame}) << kind;
        }
    }
}

TEST_F(PosnetThermalQueries, PeriodicReport) {
    struct Case {
        int model, kind;
        std::string from, to;
        std::string frame;
    };
    const Case cases[] = {
        {20, 10, "01.01.24", "31.01.24", Framed("24;01;01;24;01;31;0#o")},
        {20, 11, "01.01.24", "31.01.24", Framed("24;01;01;24;01;31;1#o")},
        {5, 10, "01.01.24", "31.01.24", Framed("24;01;01;24;01;31#o")},
        {5, 11, "01.01.24", "31.01.24", Framed("24;01;01;24;01;31;1#o")},
        {20, 10, " 1.01.24", " 2.02.24", Framed("24;01;01;24;02;02;0#o")},
        {20, 9, "01.01.24", "31.01.24", ""},
        {20, 12, "01.01.24", "31.01.24", ""},
        {20, 10, "1.01.24", "31.01.24", ""},
        {20, 10, "01.01.24", "31.01.2024", ""},
    };
    for (const Case& c : cases) {
        Model(c.model);
        EXPECT_EQ(posnet.PeriodicReport(c.kind, Chr(c.from), Chr(c.to)), c.frame.empty() ? 0 : 1) << c.frame;
        if (c.frame.empty()) {
            EXPECT_EQ(printer.Events(), "");
        } else {
            EXPECT_EQ(printer.Frames(), std::vector<std::string>{c.frame});
        }
    }
}

// ---- cash, cashiers, shifts ----

TEST_F(PosnetThermalQueries, CashInOut) {
    const std::tuple<int, double, std::string> cases[] = {
        {2, 150.5, Framed("0#i150.50/")},
        {3, 20, Framed("0#d20.00/")},
        {5, 0.01, Framed("#z0.01/")},
        {1, 10, ""},
        {4, 10, ""},
        {9, 10, ""},
    };
    for (const auto& [kind, amount, frame] : cases) {
        printer.Clear();
        EXPECT_EQ(posnet.CashInOut(kind, amount), frame.empty() ? 0 : 1) << kind;
        if (frame.empty()) {
            EXPECT_EQ(printer.Events(), "") << kind;
        } else {
            EXPECT_EQ(printer.Frames(), std::vector<std::string>{frame}) << kind;
        }
    }
}

TEST_F(PosnetThermalQueries, CashierAndShiftTexts) {
    const CChrArr one = Chr("Kasa \xA3\xF3\x64\x9F");  // letters go out in Mazovia
    const CChrArr two = Chr("Jan\r1");
    EXPECT_EQ(posnet.CashierLogin(one, two), 1);
    EXPECT_EQ(posnet.CashierLogout(one, two), 1);
    EXPECT_EQ(posnet.ShiftReport(one, two), 1);  // the second text first
    EXPECT_EQ(printer.Frames(), (std::vector<std::string>{
                                    Framed("0#pKasa \x9C\xA2\x64\xA6\rJan 1\r"),
                                    Framed("0#qKasa \x9C\xA2\x64\xA6\rJan 1\r"),
                                    Framed("0#kJan 1\rKasa \x9C\xA2\x64\xA6\r"),
                                }));
}

TEST_F(PosnetThermalQueries, RefusedCommandLeavesNoError) {
    printer.SetEnq(0x61);
    EXPECT_EQ(posnet.SimpleReport(9), 0);
    EXPECT_EQ(posnet.m_nError, 0);
    EXPECT_EQ(posnet.CashInOut(2, 1), 0);
    EXPECT_EQ(posnet.m_nError, 0);
    EXPECT_EQ(posnet.SetMode(0), 0);
    EXPECT_EQ(posnet.m_nError, 0);
    printer.SetEnq(0x75);  // no ENQ answer
    EXPECT_EQ(posnet.SetMode(0), 0);
    EXPECT_EQ(posnet.m_nError, POSNET_BAD_ARGUMENT);
}

// ---- packaging return slip ----

TEST_F(PosnetThermalQueries, PackagingReturnSlipAsSlip) {
    for (int model : {1, 5, 12, 20, 23}) {
        Model(model);
        EXPECT_EQ(posnet.PackagingReturnSlip(Chr("  Butelka \xB9 "), 12.5), 1);
        EXPECT_EQ(printer.Frames(), std::vector<std::string>{Framed("0#w12.50Butelka \xB9\r")}) << model;
    }
}

TEST_F(PosnetThermalQueries, PackagingReturnSlipAsReceipt) {
    struct Case {
        int model;
        double amount;
        std::string packaging;
    };
    const Case cases[] = {
        {15, 2.5, Framed("10$d2.50/")},
        {9, 2.5, Framed("10$d2.50/")},
        {15, -2.5, Framed("11$d2.50/")},
    };
    for (const Case& c : cases) {
        Model(c.model);
        pauses.ResetPaused();
        EXPECT_EQ(posnet.PackagingReturnSlip(Chr("Butelka"), c.amount), 1);
        EXPECT_EQ(printer.Frames(),
                  (std::vector<std::string>{Framed("0$h"), c.packaging, Framed("1;00$e   \r0.00/0.00/")}));
        EXPECT_EQ(pauses.PausedMs(), 3000u);  // the close's pause
    }
}

TEST_F(PosnetThermalQueries, PackagingReturnSlipReceiptFailures) {
    struct Case {
        std::vector<unsigned char> enq;
        std::vector<std::string> frames;
        int error;
    };
    const Case cases[] = {
        // The opening refused: nothing more.
        {{0x61}, {Framed("0$h")}, 0},
        // The return refused: the receipt is cancelled.
        {{0x65, 0x61}, {Framed("0$h"), Framed("10$d2.50/"), Framed("0$e")}, 0},
        // The close refused: cancelled too.
        {{0x65, 0x65, 0x61}, {Framed("0$h"), Framed("10$d2.50/"), Framed("1;00$e   \r0.00/0.00/"), Framed("0$e")}, 0},
        // An invalid answer to the close: its error outlives the cancel.
        {{0x65, 0x65, 0x75},
         {Framed("0$h"), Framed("10$d2.50/"), Framed("1;00$e   \r0.00/0.00/"), Framed("0$e")},
         POSNET_BAD_ARGUMENT},
    };
    Model(15);
    for (const Case& c : cases) {
        printer.Clear();
        printer.QueueEnq(c.enq);
        EXPECT_EQ(posnet.PackagingReturnSlip(Chr("Butelka"), 2.5), 0);
        EXPECT_EQ(printer.Frames(), c.frames);
        EXPECT_EQ(posnet.m_nError, c.error);
    }
}

// ---- form printout ----

class PosnetThermalForm : public PosnetThermalQueries {
protected:
    void SetUp() override {
        PosnetThermalQueries::SetUp();
        old = dl::platform::SetMessageBoxHandler([this](const dl::platform::MessageBoxRequest& r) {
            boxes.push_back(r.text);
            EXPECT_EQ(r.buttons, dl::platform::kButtonsOk);
            return int(dl::platform::kAnswerOk);
        });
    }
    void TearDown() override { dl::platform::SetMessageBoxHandler(old); }

    static PosnetFormData Form() {
        PosnetFormData f{};
        std::memset(f.szFormText1, 'T', sizeof f.szFormText1);  // fills its field, no NUL
        std::strcpy(f.szFormText2, "\xA3\xF3\x64\x9F");
        f.nFormCount1 = 8;
        f.nFormCount2 = 1;
        f.nFormCount3 = 4;
        for (int i = 0; i < 8; ++i) f.szFormLines1[i][0] = static_cast<char>('a' + i);
        std::strcpy(f.szFormLines2[1], "L2");
        std::memset(f.szFormLines3[3], 'Z', sizeof f.szFormLines3[3]);
        std::strcpy(f.szFormFrom, "01.02.24 09:05");
        std::strcpy(f.szFormTo, "29.02.24 23:59");
        f.dFormValue1 = 1.5;
        f.dFormValue2 = -2;
        for (int i = 0; i < 8; ++i) f.dFormValues1[i] = i;
        for (int i = 0; i < 4; ++i) f.dFormValues2[i] = 10 + i;
        for (int i = 0; i < 4; ++i) f.dFormValues3[i] = 20 + i;
        f.dFormValue3 = 3;
        f.dFormValue4 = 4;
        f.dFormValue5 = 5;
        f.dFormValue6 = 6;
        f.dFormValue7 = 7.125;
        f.nFormNumber1 = 0;
        f.nFormNumber2 = -12;
        f.nFormNumber3 = 123456;
        return f;
    }

    std::vector<std::string> boxes;
    dl::platform::MessageBoxHandler old;
};

TEST_F(PosnetThermalForm, WholeForm) {
    EXPECT_EQ(posnet.FormPrintout(Form()), 1);
    std::string data = "\x9C\xA2\x64\xA6\r" + std::string(40, 'T') + "\r";
    for (int i = 0; i < 8; ++i) data += std::string(1, static_cast<char>('a' + i)) + "\r";
    data += "\rL2\r\r\r";
    data += "\r\r\r" + std::string(16, 'Z') + "\r";
    data += "01-02-24 09:05\r29-02-24 23:59\r";
    data += "1.50/-2.00/0.00/1.00/2.00/3.00/4.00/5.00/6.00/7.00/10.00/11.00/12.00/13.00/20.00/21.00/22.00/23.00/";
    data += "3.00/4.00/5.00/6.00/7.13/";
    data += "0\r-12\r123456\r";
    EXPECT_EQ(printer.Frames(), std::vector<std::string>{Framed("8;1;4;#f" + data)});
    EXPECT_EQ(boxes, (std::vector<std::string>{"01.02.24 09:05", "29.02.24 23:59"}));
}

TEST_F(PosnetThermalForm, CountsOutOfRangeStayZero) {
    const std::tuple<int, int, int, std::string> cases[] = {
        {1, 4, 1, "1;4;1;"}, {0, 0, 0, "0;0;0;"}, {9, 5, 5, "0;0;0;"}, {-1, -1, -1, "0;0;0;"}, {8, 2, 3, "8;2;3;"}};
    for (const auto& [c1, c2, c3, parameters] : cases) {
        printer.Clear();
        PosnetFormData f = Form();
        f.nFormCount1 = c1;
        f.nFormCount2 = c2;
        f.nFormCount3 = c3;
        EXPECT_EQ(posnet.FormPrintout(f), 1);
        const std::string frame = printer.LastFrame();
        EXPECT_EQ(frame.substr(2, parameters.size() + 2), parameters + "#f") << parameters;
    }
}

TEST_F(PosnetThermalForm, DateBoxesMustHoldFourteenBytes) {
    struct Case {
        std::string from, to;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"01.02.24 09:0", "29.02.24 23:59", {"01.02.24 09:0"}},
        {"01.02.24 09:05", "29.02.24 23:590", {"01.02.24 09:05", "29.02.24 23:590"}},
        {"", "29.02.24 23:59", {""}},
        {std::string(16, '1'), "29.02.24 23:59", {std::string(16, '1')}},  // no NUL in the field
    };
    for (const Case& c : cases) {
        boxes.clear();
        PosnetFormData f = Form();
        std::memcpy(f.szFormFrom, c.from.data(), std::min(c.from.size() + 1, sizeof f.szFormFrom));
        std::memcpy(f.szFormTo, c.to.data(), std::min(c.to.size() + 1, sizeof f.szFormTo));
        EXPECT_EQ(posnet.FormPrintout(f), 0) << c.from << " " << c.to;
        EXPECT_EQ(posnet.m_nError, 0);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(printer.Events(), "");
    }
}

// ---- settings ----

TEST_F(PosnetThermalQueries, SetClock) {
    struct Case {
        std::string date, time, frame;
    };
    const Case cases[] = {
        {"01.02.24", "09:05", Framed("24;02;01;09;05;00;$c")},
        {"31.12.99", "23:59", Framed("99;12;31;23;59;00;$c")},
        {" 1.02.24", "09:05", Framed("24;02;01;09;05;00;$c")},
        {"01.02.24", "9:05", ""},
        {"01.02.24", "09:05:00", ""},
        {"01.02.2024", "09:05", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        printer.Clear();
        EXPECT_EQ(posnet.SetClock(Chr(c.date), Chr(c.time)), c.frame.empty() ? 0 : 1) << c.date << " " << c.time;
        if (c.frame.empty()) {
            EXPECT_EQ(printer.Events(), "");
        } else {
            EXPECT_EQ(printer.Frames(), std::vector<std::string>{c.frame});
        }
    }
}

TEST_F(PosnetThermalQueries, SetLevel) {
    const std::pair<int, std::string> cases[] = {
        {0, Framed(" 0#l")}, {5, Framed(" 5#l")}, {10, Framed("10#l")}, {20, Framed("20#l")}, {21, ""}, {-1, ""}};
    for (const auto& [n, frame] : cases) {
        printer.Clear();
        EXPECT_EQ(posnet.SetLevel(n), frame.empty() ? 0 : 1) << n;
        if (frame.empty()) {
            EXPECT_EQ(printer.Events(), "") << n;
        } else {
            EXPECT_EQ(printer.Frames(), std::vector<std::string>{frame}) << n;
        }
    }
}

TEST_F(PosnetThermalQueries, SetMode) {
    const std::pair<int, std::string> cases[] = {{0, Framed("0#e")}, {3, Framed("3#e")}, {4, ""}, {-1, ""}};
    for (const auto& [n, frame] : cases) {
        printer.Clear();
        EXPECT_EQ(posnet.SetMode(n), frame.empty() ? 0 : 1) << n;
        if (frame.empty()) {
            EXPECT_EQ(printer.Events(), "") << n;
        } else {
            EXPECT_EQ(printer.Frames(), std::vector<std::string>{frame}) << n;
        }
    }
}

}  // namespace
