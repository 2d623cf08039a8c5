// The key coding, item values, answer frames, command queue and trace lines of libvarnox.
#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <string>
#include <vector>

#include "datecs/answer_frames.h"
#include "datecs/comm_thread.h"
#include "datecs/datecs_key_code.h"

namespace {

using datecs::AnswerCutter;
using Bytes = std::vector<std::uint8_t>;

// "K26\nK49\n" written as "K26 K49".
std::string Keys(const std::string& text) {
    // Joins the keys with single spaces. Each newline becomes a space and the last character is
    // dropped, so "K26\nK49\n" becomes "K26 K49 " and then "K26 K49". An empty input stays empty
    // because pop_back is skipped.
    std::string out;
    for (const char c : text) out += c == '\n' ? ' ' : c;
    if (!out.empty()) out.pop_back();
    return out;
}

// Each digit of the value becomes one key, so 1050 gives four keys. The fixed-point form puts K49
// before the last three digits: 1050 reads as the key of 1, then K49, then 0, 5, 0, and 7 gets a
// leading zero key before K49. A whole multiple of 1000, such as 2000, drops K49 and the fraction
// and gives only the key of 2.
TEST(DatecsKeys, NumbersAndThousandths) {
    struct Case {
        bool fixed;
        std::uint32_t value;
        const char* keys;
    };
    const Case cases[] = {
        {false, 0, "K25"},
        {false, 7, "K28"},
        {false, 1050, "K26 K25 K39 K25"},
        {false, INT_MAX, "K38 K26 K27 K28 K27 K40 K50 K51 K27 K28"},
        {true, 0, "K25"},
        {true, 7, "K25 K49 K25 K25 K28"},
        {true, 1050, "K26 K49 K25 K39 K25"},
        {true, 1500, "K26 K49 K39 K25 K25"},
        {true, 2000, "K38"},
        {true, INT_MAX, "K38 K26 K27 K28 K27 K40 K50 K49 K51 K27 K28"},
    };
    // The failure message names the case by its flag and value, since the table has no names.
    for (const Case& c : cases)
        EXPECT_EQ(Keys(c.fixed ? datecs::FixedPointKeys(c.value) : datecs::NumberKeys(c.value)), c.keys)
            << c.fixed << " " << c.value;
}

// Quantity is in thousandths (1500 × 5 is 7.5), and a quantity of 0 counts as one unit. The
// discount is in thousandths of a percent: negative lowers the value (-5000 on 1000 gives 950) and
// positive raises it. Both the product and the discount amount round half to even. The result is
// 64-bit, so INT_MAX × INT_MAX / 1000 ends at 4611686014132421 without wrapping.
TEST(DatecsKeys, ItemValueRoundsHalfToEvenAndAppliesThePercent) {
    struct Case {
        std::int32_t quantity, price, discount;
        std::int64_t value;
    };
    const Case cases[] = {
        {1500, 5, 0, 8},                       // 7.5 -> 8
        {500, 5, 0, 2},                        // 2.5 -> 2
        {0, 1250, 0, 1250},                    // no quantity: one unit
        {100000, 50000, 0, 5000000},           // 100 × 50000
        {INT_MAX, INT_MAX, 0, 4611686014132421},  // no 32-bit wrap
        {1000, 1000, -5000, 950},              // a 5 % discount
        {1000, 1000, 10000, 1100},             // a 10 % markup
        {1000, 10, -25000, 8},                 // 10 − 2.5 -> 10 − 2
        {1000, 10, -35000, 6},                 // 10 − 3.5 -> 10 − 4
    };
    for (const Case& c : cases)
        EXPECT_EQ(datecs::ItemValue(c.quantity, c.price, c.discount), c.value)
            << c.quantity << " " << c.price << " " << c.discount;
}

// Lays out the lead byte, the text, a CR and then the CRC with its high byte first. The lead byte
// is never covered by the CRC. With crcOverCr false the CR is still written but left out of the
// CRC.
Bytes Frame(std::uint8_t lead, const std::string& text, bool crcOverCr = true) {
    Bytes covered(text.begin(), text.end());
    if (crcOverCr) covered.push_back(0x0D);
    const std::uint16_t crc = datecs::AnswerCrc(covered.data(), covered.size());
    Bytes out{lead};
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x0D);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return out;
}

// One cut frame as compared: its good flag, its text and how many lines AnswerLines finds in it.
// The defaulted == lets EXPECT_EQ compare whole lists.
struct Cut {
    bool good;
    std::string text;
    std::size_t lines;
    bool operator==(const Cut&) const = default;
};

// One cutter takes every piece, and every ready frame is drained after each Append. A frame split
// across pieces therefore comes out only once its last byte arrives. When left is given, it
// receives the bytes still buffered at the end.
std::vector<Cut> CutAll(const std::vector<Bytes>& pieces, std::size_t* left = nullptr) {
    AnswerCutter cutter;
    std::vector<Cut> out;
    for (const Bytes& piece : pieces) {
        cutter.Append(piece.data(), piece.size());
        while (auto f = cutter.Next()) out.push_back({f->good, f->text, datecs::AnswerLines(f->text).size()});
    }
    if (left) *left = cutter.Buffered();
    return out;
}

TEST(DatecsAnswers, CrcCheckValue) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    // The CRC of "abc" alone, which the hand-built frame below carries without covering its CR, so
    // that frame is cut as bad.
    EXPECT_EQ(datecs::AnswerCrc(abc, 3), 0xBC3C);
}

TEST(DatecsAnswers, FrameCutter) {
    const Bytes abcOverText = {0x41, 0x61, 0x62, 0x63, 0x0D, 0xBC, 0x3C};
    Bytes joined = Frame('P', "one");
    const Bytes second = Frame('P', "a;b");
    joined.insert(joined.end(), second.begin(), second.end());
    // With CR as the lead byte, the cutter reports two bad frames before it finds the good frame
    // appended after it.
    Bytes crFirst = Frame(0x0D, "a;b");
    Bytes crThenGood = crFirst;
    const Bytes good = Frame('P', "x;y");
    crThenGood.insert(crThenGood.end(), good.begin(), good.end());
    const Bytes whole = Frame('P', "a;b");
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        std::vector<Cut> cuts;
    };
    // The text limit sits at 254 bytes plus the CR. A frame with only one byte after its CR is not
    // complete, so nothing is cut from it.
    const std::vector<Case> cases = {
        {"CRC of the text alone", {abcOverText}, {{false, "", 0}}},
        {"CRC of text and CR", {Frame('A', "abc")}, {{true, "abc", 1}}},
        {"a;b is two lines", {Frame('P', "a;b")}, {{true, "a;b", 2}}},
        {"a; is one line", {Frame('P', "a;")}, {{true, "a;", 1}}},
        {"empty text", {Frame('P', "")}, {{true, "", 0}}},
        {"254 bytes of text and the CR", {Frame('P', std::string(254, 'x'))}, {{true, std::string(254, 'x'), 1}}},
        {"255 bytes of text: too long", {Frame('P', std::string(255, 'x'))}, {{false, "", 0}}},
        {"split anywhere", {Bytes(whole.begin(), whole.begin() + 3), Bytes(whole.begin() + 3, whole.end() - 1),
                            Bytes(whole.end() - 1, whole.end())}, {{true, "a;b", 2}}},
        {"joined", {joined}, {{true, "one", 1}, {true, "a;b", 2}}},
        {"CR as lead byte loses the frame", {crThenGood}, {{false, "", 0}, {false, "", 0}, {true, "x;y", 2}}},
        {"no CRC yet", {Bytes{'P', 'a', 0x0D, 0x00}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CutAll(c.pieces), c.cuts) << c.name;
}

// Twenty thousand bytes with no CR leave exactly kKeep bytes buffered; the older ones are dropped.
TEST(DatecsAnswers, BufferKeepsTheLastFourKiB) {
    std::size_t left = 0;
    Bytes noise(10000, 'z');
    const Bytes good = Frame('P', "a;b");
    EXPECT_TRUE(CutAll({noise, noise}, &left).empty());
    EXPECT_EQ(left, AnswerCutter::kKeep);
    noise.insert(noise.end(), good.begin(), good.end());
    // The noise ends up as the frame's "text": too long, dropped; nothing is left.
    EXPECT_EQ(CutAll({noise}, &left), (std::vector<Cut>{{false, "", 0}}));
    EXPECT_EQ(left, 0u);
}

// The link is constructed but never opened, so only its queue is exercised. 101 texts fit and the
// next Enqueue returns -1. After ClearQueue an empty text is accepted with 0 but adds nothing to
// the queue.
TEST(DatecsQueue, The102ndTextIsRefused) {
    datecs::tCommThread link(1, 9600, 2);  // never opened: the queue alone
    for (int i = 0; i < 101; ++i) ASSERT_EQ(link.Enqueue("K25\n"), 0) << i;
    EXPECT_EQ(link.Enqueue("K26\n"), -1);
    EXPECT_EQ(link.QueuedTexts().size(), 101u);
    link.ClearQueue();
    EXPECT_EQ(link.Enqueue(""), 0);
    EXPECT_TRUE(link.QueuedTexts().empty());
}

// The locale is switched to one with a decimal comma where it is installed, yet the line keeps a
// point. The time is the value over 1000 with five decimals (12345 gives 12.34500), then a tab,
// each byte as two upper-case hex digits and a space, then CRLF. setlocale may return null, so "C"
// is the fallback restored at the end, and EXPECT rather than ASSERT lets that restore always run.
TEST(DatecsTrace, LineFormatInAnyLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "pl_PL.UTF-8");  // a decimal comma where the locale is installed
    const std::uint8_t a = 0x41;
    EXPECT_EQ(datecs::FormatTraceLine("RX", 12345, &a, 1), "RX 12.34500\t41 \r\n");
    const std::uint8_t two[] = {0x06, 0xFF};
    EXPECT_EQ(datecs::FormatTraceLine("TX", 7, two, 2), "TX 0.00700\t06 FF \r\n");
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
