// The simulated printer's replies to the queries: status (with the VAT rates and the day's totals),
// version and clock, each read back here the way the host reads it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sim/posnet_test_util.h"

namespace {

using namespace posnet_test;
using sim::PosnetSimulator;

std::string TakeSlash(std::string& rest) {
    const std::size_t at = rest.find('/');
    std::string field = rest.substr(0, at);
    rest = at == std::string::npos ? "" : rest.substr(at + 1);
    return field;
}

std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// A status reply taken apart as the host does: the status part, then as many rates as
// (slashes - 3) / 2, the counter, as many amounts as the remaining slashes - 1, a value and a text.
struct Status {
    std::vector<std::string> fields;  // the six status fields
    std::vector<std::string> date;    // year, month, day
    std::vector<std::string> rates;
    std::string number;
    std::vector<std::string> amounts;
    std::string value;
    std::string text;
};

Status ReadStatus(const std::string& body) {
    Status s;
    EXPECT_EQ(body.substr(0, 3), "1#X");
    std::string rest = body.substr(3);
    const auto statusPart = SplitOn(TakeSlash(rest), ';');
    EXPECT_EQ(statusPart.size(), 9u);
    if (statusPart.size() != 9) return s;
    s.fields.assign(statusPart.begin(), statusPart.begin() + 6);
    s.date.assign(statusPart.begin() + 6, statusPart.end());
    const auto rateCount = (std::count(rest.begin(), rest.end(), '/') - 3) / 2;
    for (long i = 0; i < rateCount; ++i) s.rates.push_back(TakeSlash(rest));
    s.number = TakeSlash(rest);
    const auto amountCount = std::count(rest.begin(), rest.end(), '/') - 1;
    for (long i = 0; i < amountCount; ++i) s.amounts.push_back(TakeSlash(rest));
    s.value = TakeSlash(rest);
    s.text = rest;
    return s;
}

// The status query each model is asked with.
std::string StatusQuery(int model) {
    if (model == 5) return "0#u";
    if (model == 12) return "0#s";
    if (model == 6 || model == 7) return "#s";
    if (model == 3 || model == 4 || model == 9 || model == 15 || model == 16 || model == 18 || model == 23)
        return "7#s";
    return "1#s";
}

TEST(PosnetQueries, EveryModelAnswersItsOwnStatusQueryOnly) {
    for (int model = 1; model <= 23; ++model) {
        SCOPED_TRACE(model);
        const std::string query = StatusQuery(model);
        const bool check = model == 5;  // "#u" is not one of the queries sent without a check
        for (const std::string other : {"0#u", "0#s", "#s", "7#s", "1#s", "2#s"}) {
            PosnetSimulator printer(model);
            const std::string body = Query(printer, other, other == "0#u");
            if (other == query) {
                EXPECT_EQ(body.substr(0, 3), "1#X") << other;
            } else {
                EXPECT_EQ(body, "") << other;
                EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x60}) << other;
            }
        }
        PosnetSimulator printer(model);
        const Status s = ReadStatus(Query(printer, query, check));
        const std::size_t rates = query == "7#s" ? 7 : 6;
        EXPECT_EQ(s.rates.size(), rates);
        EXPECT_EQ(s.amounts.size(), rates + 1);
        EXPECT_FALSE(s.value.empty());
        EXPECT_FALSE(s.text.empty());
        for (const auto& f : s.fields) EXPECT_FALSE(f.empty());
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.fields[i].size(), 1u);
    }
}

TEST(PosnetQueries, StatusListsRatesCounterTotalsAndTheReceiptState) {
    PosnetSimulator printer(20);
    printer.SetClock({2024, 2, 1, 9, 5, 7});
    Status s = ReadStatus(Query(printer, "1#s", false));
    EXPECT_EQ(s.rates, (std::vector<std::string>{"23.00", "8.00", "5.00", "0.00", "99.99", "99.99"}));
    EXPECT_EQ(s.date, (std::vector<std::string>{"24", "2", "1"}));
    EXPECT_EQ(s.number, "0");
    EXPECT_EQ(s.fields[2], "0");
    EXPECT_EQ(s.text, "ABC12345678");

    ASSERT_TRUE(Command(printer, "0$h"));
    EXPECT_EQ(ReadStatus(Query(printer, "1#s", false)).fields[2], "1");
    ASSERT_TRUE(Command(printer, "001$lA\r1\rA/10.00/10.00/"));
    ASSERT_TRUE(Command(printer, "002$lB\r2\rG/1.50/3.00/"));
    ASSERT_TRUE(Command(printer, "1;00$e   \r20.00/13.00/"));
    s = ReadStatus(Query(printer, "1#s", false));
    EXPECT_EQ(s.number, "1");
    EXPECT_EQ(s.amounts, (std::vector<std::string>{"10.00", "0.00", "0.00", "0.00", "0.00", "0.00", "3.00"}));
    EXPECT_EQ(s.value, "13.00");

    // Rates set by a test are listed as set, and decide which letters sell.
    printer.SetVatRates({23, 8, 5, 0, 7, PosnetSimulator::kVatUnused});
    EXPECT_EQ(ReadStatus(Query(printer, "1#s", false)).rates,
              (std::vector<std::string>{"23.00", "8.00", "5.00", "0.00", "7.00", "99.99"}));
    ASSERT_TRUE(Command(printer, "0$h"));
    EXPECT_TRUE(Command(printer, "001$lA\r1\rE/1.00/1.00/"));
    EXPECT_FALSE(Command(printer, "002$lA\r1\rF/1.00/1.00/"));
}

TEST(PosnetQueries, DefaultRatesFollowTheModel) {
    struct Case {
        int model;
        std::vector<std::string> rates;
    };
    const Case cases[] = {
        {20, {"23.00", "8.00", "5.00", "0.00", "99.99", "99.99"}},
        {23, {"23.00", "8.00", "5.00", "0.00", "99.99", "99.99", "0.00"}},
        {4, {"23.00", "8.00", "5.00", "0.00", "0.00", "0.00", "99.99"}},
        {12, {"23.00", "8.00", "5.00", "0.00", "0.00", "0.00"}},
        {6, {"23.00", "8.00", "5.00", "0.00", "99.99", "99.99"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        PosnetSimulator printer(c.model);
        EXPECT_EQ(ReadStatus(Query(printer, StatusQuery(c.model), c.model == 5)).rates, c.rates);
    }
}

TEST(PosnetQueries, VersionAndClock) {
    PosnetSimulator printer(7);
    EXPECT_EQ(Query(printer, "#v", false), "1#RPosnet Thermal 4.01");
    EXPECT_EQ(Query(printer, "1#v", false), "");  // no parameters
    EXPECT_EQ(Query(printer, "#vx", false), "");  // no data

    printer.SetClock({2024, 2, 1, 9, 5, 7});
    EXPECT_EQ(Query(printer, "#c", true), "1#C24;2;1;9;5;7");
    ASSERT_TRUE(Command(printer, "25;12;31;23;59;00;$c"));
    EXPECT_EQ(Query(printer, "#c", true), "1#C25;12;31;23;59;0");
    EXPECT_EQ(printer.Clock().year, 2025);
    printer.SetClock({2005, 3, 4, 0, 0, 0});
    EXPECT_EQ(Query(printer, "#c", true), "1#C5;3;4;0;0;0");

    // By default the clock is the machine's: six fields, none empty.
    PosnetSimulator fresh(20);
    const std::string clock = Query(fresh, "#c", true);
    ASSERT_EQ(clock.substr(0, 3), "1#C");
    const auto fields = SplitOn(clock.substr(3), ';');
    ASSERT_EQ(fields.size(), 6u);
    for (const auto& f : fields) EXPECT_FALSE(f.empty());
}

TEST(PosnetQueries, CannedRepliesReplaceTheOwnOne) {
    PosnetSimulator printer(15);
    printer.SetQueryReply("#v", "2#RVersion two");
    EXPECT_EQ(Query(printer, "#v", false), "2#RVersion two");
    printer.SetQueryReply("7#s", std::nullopt);  // nothing canned under that name: no effect
    printer.SetQueryReply("#s", "1#X");
    EXPECT_EQ(Query(printer, "7#s", false), "1#X");
    EXPECT_EQ(Query(printer, "1#s", false), "");  // still only with the model's parameters
    printer.SetQueryReply("#v", std::nullopt);
    EXPECT_EQ(Query(printer, "#v", false), "1#RPosnet Thermal 4.01");
    // A command with a canned reply sends it after carrying the command out.
    printer.SetQueryReply("$h", "X");
    EXPECT_EQ(S(printer.Feed(Frame("0$h", true))), "\x1bPX\x1b\\");
    EXPECT_TRUE(printer.ReceiptOpen());
}

}  // namespace
