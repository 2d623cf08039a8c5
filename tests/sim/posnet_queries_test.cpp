// The simulated printer's replies to the queries: status (with the VAT rates and the day's totals),
// version and clock, each read back here the way the host reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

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

// The newer reply ("2#X") is counted the newer way: f '/'-fields after the status part give
// (f - 4) / 2 + 1 rates.
Status ReadStatus(const std::string& body) {
    Status s;
    const bool newer = body.substr(0, 3) == "2#X";
    EXPECT_TRUE(newer || body.substr(0, 3) == "1#X") << body;
    std::string rest = body.substr(3);
    const auto statusPart = SplitOn(TakeSlash(rest), ';');
    EXPECT_EQ(statusPart.size(), 9u);
    if (statusPart.size() != 9) return s;
    s.fields.assign(statusPart.begin(), statusPart.begin() + 6);
    s.date.assign(statusPart.begin() + 6, statusPart.end());
    const long slashes = std::count(rest.begin(), rest.end(), '/');
    const auto rateCount = newer ? (slashes + 1 - 4) / 2 + 1 : (slashes - 3) / 2;
    for (long i = 0; i < rateCount; ++i) s.rates.push_back(TakeSlash(rest));
    s.number = TakeSlash(rest);
    const auto amountCount = std::count(rest.begin(), rest.end(), '/') - 1;
    for (long i = 0; i < amountCount; ++i) s.amounts.push_back(TakeSlash(rest));
    s.value = TakeSlash(rest);
    s.text = rest;
    return s;
}

bool Newer(int model) { return model == 8 || model == 10 || model == 11 || model == 13 || model == 14 || model >= 16; }

// The status query each model is asked with.
std::string StatusQuery(int model) {
    if (Newer(model)) return "23#s";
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
        for (const std::string other : {"0#u", "0#s", "#s", "7#s", "1#s", "2#s", "23#s"}) {
            PosnetSimulator printer(model);
            const std::string body = Query(printer, other, other == "0#u");
            if (other == query) {
                EXPECT_EQ(body.substr(0, 3), Newer(model) ? "2#X" : "1#X") << other;
            } else {
                EXPECT_EQ(body, "") << other;
                EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x60}) << other;
            }
        }
        PosnetSimulator printer(model);
        const Status s = ReadStatus(Query(printer, query, check));
        // Only the slots in use are listed, but for 99.99 on models 5-7 and the fixed E and F of 4, 9,
        // 12 and 15; the newer reply lists all seven with their markers, and as many totals.
        std::size_t rates =
            model == 4 || model == 9 || model == 15 || (model >= 5 && model <= 7) || model == 12 ? 6 : 4;
        if (Newer(model)) rates = 7;
        EXPECT_EQ(s.rates.size(), rates);
        EXPECT_EQ(s.amounts.size(), Newer(model) ? rates : rates + 1);
        EXPECT_FALSE(s.value.empty());
        EXPECT_FALSE(s.text.empty());
        for (const auto& f : s.fields) EXPECT_FALSE(f.empty());
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.fields[i].size(), 1u);
    }
}

TEST(PosnetQueries, StatusListsRatesCounterTotalsAndTheReceiptState) {
    PosnetSimulator printer(1);
    printer.SetClock({2024, 2, 1, 9, 5, 7});
    Status s = ReadStatus(Query(printer, "1#s", false));
    EXPECT_EQ(s.rates, (std::vector<std::string>{"23.00", "8.00", "5.00", "0.00"}));
    EXPECT_EQ(s.date, (std::vector<std::string>{"24", "2", "1"}));
    EXPECT_EQ(s.number, "0");
    EXPECT_EQ(s.fields[2], "0");
    EXPECT_EQ(s.text, "ABC12345678");

    ASSERT_TRUE(Command(printer, "0$h"));
    EXPECT_EQ(ReadStatus(Query(printer, "1#s", false)).fields[2], "1");
    ASSERT_TRUE(Command(printer, "001$lA\r1. szt\rA/10.00/10.00/"));
    ASSERT_TRUE(Command(printer, "002$lB\r2. szt\rZ/1.50/3.00/"));
    ASSERT_TRUE(Command(printer, "1;00$e   \r20.00/13.00/"));
    s = ReadStatus(Query(printer, "1#s", false));
    EXPECT_EQ(s.number, "1");
    // One amount per listed rate, then one for the rest (here the exempt slot Z).
    EXPECT_EQ(s.amounts, (std::vector<std::string>{"10.00", "0.00", "0.00", "0.00", "3.00"}));
    EXPECT_EQ(s.value, "13.00");

    // Rates set by a test are listed as set, and decide which letters sell.
    printer.SetVatRates({23, 8, 5, 0, 7});
    s = ReadStatus(Query(printer, "1#s", false));
    EXPECT_EQ(s.rates, (std::vector<std::string>{"23.00", "8.00", "5.00", "0.00", "7.00"}));
    EXPECT_EQ(s.amounts, (std::vector<std::string>{"10.00", "0.00", "0.00", "0.00", "0.00", "3.00"}));
    ASSERT_TRUE(Command(printer, "0$h"));
    EXPECT_TRUE(Command(printer, "001$lA\r1. szt\rE/1.00/1.00/"));
    EXPECT_FALSE(Command(printer, "002$lA\r1. szt\rF/1.00/1.00/"));
    EXPECT_TRUE(Command(printer, "003$lA\r1. szt\rZ/1.00/1.00/"));
}

TEST(PosnetQueries, DefaultRatesFollowTheModel) {
    struct Case {
        int model;
        std::vector<std::string> rates;
    };
    // 99.99 only where the host reads it as a slot not in use (models 5, 6, 7); elsewhere only the
    // slots in use; on models 4 and 12, whose host fixes E, F and the seventh slot, six rates.
    const Case cases[] = {
        {20, {"23.00", "8.00", "5.00", "0.00", "99.99", "99.99", "98.99"}},
        {23, {"23.00", "8.00", "5.00", "0.00", "101.00", "101.00", "100.00"}},
        {9, {"23.00", "8.00", "5.00", "0.00", "0.00", "0.00"}},
        {3, {"23.00", "8.00", "5.00", "0.00"}},
        {1, {"23.00", "8.00", "5.00", "0.00"}},
        {4, {"23.00", "8.00", "5.00", "0.00", "0.00", "0.00"}},
        {12, {"23.00", "8.00", "5.00", "0.00", "0.00", "0.00"}},
        {5, {"23.00", "8.00", "5.00", "0.00", "99.99", "99.99"}},
        {6, {"23.00", "8.00", "5.00", "0.00", "99.99", "99.99"}},
        {7, {"23.00", "8.00", "5.00", "0.00", "99.99", "99.99"}},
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

// The host's reading of the rates part of the status reply, written out here on its own: the
// presets of its rate read (slot 7 exempt, -1; the rest not in use, -3), n = (slashes - 3) / 2
// rates (at most 7 on the seven-rate models, 6 elsewhere), 99.99 as "not in use" on models 5-7 only,
// a seventh rate 0 as exempt on models 4, 18 and 23, and E, F and the seventh slot fixed to -1, 0
// and -3 on models 4 and 12. nullopt when the host refuses the reply.
std::optional<std::vector<double>> HostRates(int model, const std::string& body) {
    std::vector<double> rates(8, -3.0);
    rates[6] = -1.0;
    std::string rest = body.substr(3);
    TakeSlash(rest);
    const long slashes = std::count(rest.begin(), rest.end(), '/');
    if (slashes < 3) return std::nullopt;
    const long n = (slashes - 3) / 2;
    const bool seven =
        model == 3 || model == 4 || model == 9 || model == 15 || model == 16 || model == 18 || model == 23;
    if (n > (seven ? 7 : 6)) return std::nullopt;
    for (long i = 0; i < n; ++i) {
        const std::string field = TakeSlash(rest);
        if (field.empty()) return std::nullopt;
        const double r = std::stod(field);
        rates[static_cast<std::size_t>(i)] = (model >= 5 && model <= 7) && r == 99.99 ? -3.0 : r;
    }
    if ((model == 4 || model == 18 || model == 23) && n == 7 && rates[6] == 0.0) rates[6] = -1.0;
    if (model == 4 || model == 12) {
        rates[4] = -1.0;
        rates[5] = 0.0;
        rates[6] = -3.0;
    }
    return rates;
}

std::string SeventhLetter(int model) {
    for (const int m : {1, 2, 3, 5, 6, 7, 9, 12, 15, 16})
        if (m == model) return "Z";
    return "G";
}

constexpr int kOlderModels[] = {1, 2, 3, 4, 5, 6, 7, 9, 12, 15};

// By default, on every model of the older status query: no slot reads as 99.99 where the host would
// take it for a rate, and a sale line is taken at exactly the slots the host reads as in use (not -3).
TEST(PosnetQueries, TheHostSellsAtExactlyTheSlotsItReadsAsInUse) {
    for (const int model : kOlderModels) {
        SCOPED_TRACE(model);
        PosnetSimulator printer(model);
        const auto rates = HostRates(model, Query(printer, StatusQuery(model), model == 5));
        ASSERT_TRUE(rates.has_value());
        for (const double r : *rates) EXPECT_NE(r, 99.99);
        EXPECT_EQ((*rates)[6], model == 4 || model == 12 ? -3.0 : -1.0);  // the exempt slot
        ASSERT_TRUE(Command(printer, "0$h"));
        const bool units = model == 1 || model == 9 || model >= 13;
        const std::string letters[7] = {"A", "B", "C", "D", "E", "F", SeventhLetter(model)};
        for (std::size_t slot = 0; slot < 7; ++slot) {
            SCOPED_TRACE(letters[slot]);
            const std::string line =
                "001$lChleb\r" + std::string(units ? "1. " : "1") + "\r" + letters[slot] + "/1.00/1.00/";
            EXPECT_EQ(Command(printer, line), (*rates)[slot] != -3.0) << printer.Frames().back().note;
        }
    }
}

// Rates a test sets: listed as set; the slots in use follow the same reading.
TEST(PosnetQueries, SetRatesAreListedAsSetAndSellAsTheHostReadsThem) {
    struct Case {
        int model;
        std::vector<double> set;
        std::string inUse;  // the slot letters a sale line is taken at
    };
    const Case cases[] = {
        {1, {23, 8, 5, 0, 7, 3}, "ABCDEFZ"},
        {2, {22, 7}, "ABZ"},
        {6, {23, 8, PosnetSimulator::kVatUnused, 0, 7, PosnetSimulator::kVatUnused}, "ABDEZ"},
        {3, {23, 8, 5, 0, 7, 3}, "ABCDEFZ"},    // the seventh slot not listed: exempt
        {4, {23, 8, 5, 0, 7, 3, 0}, "ABCDEF"},  // E, F fixed in use, G fixed not in use
        {12, {23, 8, 5, 0}, "ABCDEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        PosnetSimulator printer(c.model);
        printer.SetVatRates(c.set);
        EXPECT_EQ(printer.VatRates(), c.set);
        const auto rates = HostRates(c.model, Query(printer, StatusQuery(c.model), c.model == 5));
        ASSERT_TRUE(rates.has_value());
        ASSERT_TRUE(Command(printer, "0$h"));
        const bool units = c.model == 1 || c.model == 9 || c.model >= 13;
        const std::string letters = "ABCDEF" + SeventhLetter(c.model);
        for (std::size_t slot = 0; slot < 7; ++slot) {
            SCOPED_TRACE(letters[slot]);
            const bool inUse = c.inUse.find(letters[slot]) != std::string::npos;
            EXPECT_EQ((*rates)[slot] != -3.0, inUse);
            const std::string line =
                "001$lChleb\r" + std::string(units ? "1. " : "1") + "\r" + letters[slot] + "/1.00/1.00/";
            EXPECT_EQ(Command(printer, line), inUse) << printer.Frames().back().note;
        }
    }
}

// More rates than any model's reply carries are kept on purpose (up to 8): the reply lists them all,
// and the host must refuse it.
TEST(PosnetQueries, ALongerRateListIsAFaultTheHostMustRefuse) {
    for (const int model : {1, 3, 9}) {
        SCOPED_TRACE(model);
        PosnetSimulator printer(model);
        printer.SetVatRates({1, 2, 3, 4, 5, 6, 7, 8, 9});
        EXPECT_EQ(printer.VatRates(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
        const std::string body = Query(printer, StatusQuery(model), model == 5);
        const Status s = ReadStatus(body);
        EXPECT_EQ(s.rates.size(), 8u);
        EXPECT_EQ(s.amounts.size(), 9u);
        EXPECT_FALSE(HostRates(model, body).has_value());
    }
}

// The newer host's reading of the status reply, written out here on its own: presets -3 (the seventh
// -1 on models 9, 15, 16, 18 and 23); f '/'-fields after the status part (below 4 refused), a =
// (f - 4) / 2 (above 7 refused), a rates on models 9 and 15 and a + 1 elsewhere; the markers 101 and
// 100 (and 99.99 and 98.99 on models 10, 11, 17 and 19-22) read as -3 and -1; a seventh rate 0 as
// exempt on 18 and 23; E, F and the seventh fixed to -1, 0 and -3 on 9 and 15.
std::optional<std::vector<double>> NewerHostRates(int model, const std::string& body) {
    const bool older = model == 9 || model == 15;
    if (body.substr(0, 3) != (older ? "1#X" : "2#X")) return std::nullopt;
    std::vector<double> rates(8, -3.0);
    if (older || model == 16 || model == 18 || model == 23) rates[6] = -1.0;
    std::string rest = body.substr(3);
    if (TakeSlash(rest).empty()) return std::nullopt;
    const long fields = std::count(rest.begin(), rest.end(), '/') + 1;
    if (fields < 4) return std::nullopt;
    const long a = (fields - 4) / 2;
    if (a > 7) return std::nullopt;
    const long n = older ? a : a + 1;
    const bool nines = model == 10 || model == 11 || model == 17 || (model >= 19 && model <= 22);
    for (long i = 0; i < n; ++i) {
        const std::string field = TakeSlash(rest);
        double r = field.empty() ? 0.0 : std::stod(field);
        if (!older) {
            if (r == 101.0 || (nines && r == 99.99)) r = -3.0;
            else if (r == 100.0 || (nines && r == 98.99)) r = -1.0;
        }
        rates[static_cast<std::size_t>(i)] = r;
    }
    if ((model == 18 || model == 23) && n == 7 && rates[6] == 0.0) rates[6] = -1.0;
    if (older) {
        rates[4] = -1.0;
        rates[5] = 0.0;
        rates[6] = -3.0;
    }
    return rates;
}

// Every model the newer host drives: the rates it reads by default and after a test set them, and
// a sale line is taken exactly at the slots it reads as in use (on 9 and 15, whose older host reads
// the same reply, at least there).
TEST(PosnetQueries, TheNewerHostReadsItsRatesAndSellsAtThem) {
    struct Case {
        int model;
        std::vector<double> set;  // empty: the default rates
        std::vector<double> read;
    };
    const Case cases[] = {
        {8, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {10, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {11, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {13, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {14, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {16, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {17, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {18, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {19, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {20, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {21, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {22, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {23, {}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {9, {}, {23, 8, 5, 0, -1, 0, -3, -3}},
        {15, {}, {23, 8, 5, 0, -1, 0, -3, -3}},
        {9, {23, 8, 5, 0}, {23, 8, 5, 0, -1, 0, -3, -3}},
        // Markers by model group; unlisted slots not in use, but the seventh on 16, 18 and 23.
        {20, {23, 8, 101, 100, 99.99, 98.99}, {23, 8, -3, -1, -3, -1, -3, -3}},
        {8, {23, 8, 101, 100, 99.99, 98.99}, {23, 8, -3, -1, 99.99, 98.99, -3, -3}},
        {16, {23, 8}, {23, 8, -3, -3, -3, -3, -1, -3}},
        {17, {23, 8}, {23, 8, -3, -3, -3, -3, -3, -3}},
        {18, {23, 8, 5, 0, 7, 3, 0}, {23, 8, 5, 0, 7, 3, -1, -3}},
        {21, {23, 8, 5, 0, 7, 3, 0}, {23, 8, 5, 0, 7, 3, 0, -3}},
        {23, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        PosnetSimulator printer(c.model);
        if (!c.set.empty()) printer.SetVatRates(c.set);
        const std::string body = Query(printer, StatusQuery(c.model), false);
        const auto rates = NewerHostRates(c.model, body);
        ASSERT_TRUE(rates.has_value()) << body;
        EXPECT_EQ(*rates, c.read) << body;
        // As many totals as rates in the newer reply.
        const Status s = ReadStatus(body);
        EXPECT_EQ(s.rates.size(), Newer(c.model) ? s.amounts.size() : s.amounts.size() - 1);
        ASSERT_TRUE(Command(printer, "0$h"));
        const bool units = c.model == 9 || c.model >= 13;
        const std::string letters =
            std::string("ABCDEF") + (c.model == 9 || c.model == 15 || c.model == 16 ? "Z" : "G");
        for (std::size_t slot = 0; slot < 7; ++slot) {
            SCOPED_TRACE(letters[slot]);
            const std::string line =
                "001$lChleb\r" + std::string(units ? "1. " : "1") + "\r" + letters[slot] + "/1.00/1.00/";
            const bool inUse = (*rates)[slot] != -3.0;
            if (Newer(c.model)) {
                EXPECT_EQ(Command(printer, line), inUse) << printer.Frames().back().note;
            } else if (inUse) {
                EXPECT_TRUE(Command(printer, line)) << printer.Frames().back().note;
            }
        }
    }
}

// The status fields the newer host takes from the newer reply: the status part, the counter, one
// total per rate, the last total and the serial number.
TEST(PosnetQueries, TheNewerStatusReply) {
    PosnetSimulator printer(18);
    printer.SetClock({2024, 2, 1, 9, 5, 7});
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, "001$lA\r1. szt\rA/10.00/10.00/"));
    ASSERT_TRUE(Command(printer, "002$lB\r2. szt\rG/1.50/3.00/"));
    ASSERT_TRUE(Command(printer, "1;00$e   \r20.00/13.00/"));
    const std::string body = Query(printer, "23#s", false);
    EXPECT_EQ(body.substr(0, 3), "2#X");
    const Status s = ReadStatus(body);
    EXPECT_EQ(s.date, (std::vector<std::string>{"24", "2", "1"}));
    EXPECT_EQ(s.rates, (std::vector<std::string>{"23.00", "8.00", "5.00", "0.00", "101.00", "101.00", "100.00"}));
    EXPECT_EQ(s.number, "1");
    EXPECT_EQ(s.amounts, (std::vector<std::string>{"10.00", "0.00", "0.00", "0.00", "0.00", "0.00", "3.00"}));
    EXPECT_EQ(s.value, "13.00");
    EXPECT_EQ(s.text, "ABC12345678");
    EXPECT_EQ(Query(printer, "7#s", false), "");
    EXPECT_EQ(Query(printer, "23#s", true), "");  // never with a check
}

}  // namespace
