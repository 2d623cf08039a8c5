// The texts the device-services application gives the terminal's display and printer, the printer
// text's chunks, and the status tables of the device, print, eVoucher, cryptographic and fleet answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "termlib/device_app.h"
#include "termlib/exception.h"
#include "termlib/voucher_app.h"

namespace {

using namespace junomat;

// Any UTF-16 unit at or above 0x80 becomes '?', so failure messages stay printable; it is used
// only for messages, never compared.
std::string U8(const std::u16string& s) {
    std::string out;
    for (const char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Each letter with a diacritic becomes a backslash plus a base letter, lines are joined by '|',
// and each line starts with its alignment marker, '~<' by default.
TEST(DsDisplayText, LinesStateAndLetters) {
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"Zażółć", u"~<Za\\z\\o\\l\\c"},
        {u"A\nB", u"~<A|~<B"},
        {u"\vZażółć", u"~.Za\\z\\o\\l\\c"},
        // Emphasis on, then centred, then right within the line, then emphasis off: each line keeps
        // what the lines before it set.
        {u"\bA\n\vB\nC\rD\n\tE", u"*~<A|*~.B|*~>CD|~>E"},
        {u"\fA\n\n\x0D"
         u"B",
         u"~<A||~>B"},
        {u"a|b{}~\x01\x7F€é", u"~<ab{}~"},
        {u"ĄąĆćĘęŁłŃńÓóŚśŹźŻż", u"~<\\A\\a\\C\\c\\E\\e\\L\\l\\N\\n\\O\\o\\S\\s\\X\\x\\Z\\z"},
        {u"A\n", u"~<A|"},
    };
    for (const auto& c : cases) EXPECT_EQ(DsDisplayText(c.in), c.out) << U8(c.in);
}

// A written backslash-n becomes the four characters \#0A, any other backslash becomes '/', and
// real control characters and characters outside the table are dropped.
TEST(DsPrintText, BackslashesLettersAndControls) {
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"A\\nB", u"A\\#0AB"},                          // a written new line
        {u"C:\\x", u"C:/x"},                             // a lone backslash
        {u"a\\", u"a/"},                                 // one at the end
        {u"\\\\n", u"/\\#0A"},                           // the second backslash makes the new line
        {u"koń", u"ko\\n"},     {u"A\nB\r\tC", u"ABC"},  // a real LF and the other controls dropped
        {u"|~{}€", u"|~{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(DsPrintText(c.in), c.out) << U8(c.in);
}

// 255 x's plus ą's two-character code plus 10 y's gives 267 characters; the code would straddle
// position 256, so the first serial chunk stops at 255.
TEST(DsPrintChunks, SizesBitsAndCodesNeverSplit) {
    const std::u16string polish = DsPrintText(std::u16string(255, u'x') + u"ą" + std::u16string(10, u'y'));
    ASSERT_EQ(polish.size(), 267u);
    using Chunks = std::vector<std::pair<std::size_t, int>>;
    const struct {
        const char* name;
        std::u16string text;
        std::size_t limit;
        Chunks chunks;
    } cases[] = {
        {"600 on serial", std::u16string(600, u'x'), 256, {{256, 0x03}, {256, 0x02}, {88, 0x06}}},
        {"a letter code at 255 on serial", polish, 256, {{255, 0x03}, {12, 0x06}}},
        {"the same on UDP", polish, 768, {{267, 0x07}}},
        {"exactly one chunk", std::u16string(256, u'x'), 256, {{256, 0x07}}},
        {"a new line code starting three before the end",
         DsPrintText(std::u16string(253, u'x') + u"\\n" + std::u16string(10, u'y')),
         256,
         {{253, 0x03}, {14, 0x06}}},
        {"a new line code ending at the end",
         DsPrintText(std::u16string(252, u'x') + u"\\n" + std::u16string(20, u'y')),
         256,
         {{256, 0x03}, {20, 0x06}}},
        {"the last message again", u"", 256, {{0, 0x04}}},
    };
    // Each case lists (length, bits) per chunk; e.g. 600 characters at limit 256 split as 256, 256
    // and 88.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PrintChunk> chunks = DsPrintChunks(c.text, c.limit);
        Chunks got;
        std::u16string joined;
        for (const PrintChunk& chunk : chunks) {
            got.emplace_back(chunk.text.size(), chunk.bits);
            joined += chunk.text;
        }
        // A \#0A code starting at 253 would cross 256, so the chunk ends at 253 and the rest is 4
        // + 10 = 14; one ending exactly at 256 is kept whole.
        EXPECT_EQ(got, c.chunks);
        // The chunks must cover the text exactly, with nothing lost or repeated.
        EXPECT_EQ(joined, c.text);
    }
}

// Each table: the codes as the terminal writes them and the status; a zero not written "00", or a
// code that is no number, fails with code 2.
TEST(StatusTables, EveryRowAndTheBadZero) {
    using Rows = std::vector<std::pair<std::u16string, int>>;
    const struct {
        const char* name;
        std::function<int(const std::u16string&)> status;
        Rows rows;
    } tables[] = {
        {"device",
         [](const std::u16string& c) { return DsStatus(c, u"x"); },
         {{u"00", 0},
          {u"01", 65},
          {u"02", 129},
          {u"03", 129},
          {u"04", 32},
          {u"05", 32},
          {u"06", 129},
          {u"07", 129},
          {u"08", 129},
          {u"09", 129},
          {u"10", 129},
          {u"11", 64},
          {u"12", 128},
          {u"99", 129},
          {u"98", 128}}},
        {"print",
         DsPrintStatus,
         {{u"00", 0}, {u"01", 65}, {u"02", 129}, {u"21", 129}, {u"99", 129}, {u"20", 35}, {u"03", 128}, {u"11", 128}}},
        {"eVoucher",
         EvStatus,
         {{u"00", 0}, {u"01", 16}, {u"02", 18}, {u"03", 64}, {u"04", 19}, {u"50", 1}, {u"99", 17}, {u"05", 128}}},
        {"cryptographic",
         EvCryptoStatus,
         {{u"00", 0}, {u"02", 18}, {u"05", 67}, {u"06", 36}, {u"07", 37}, {u"99", 17}, {u"01", 128}, {u"03", 128}}},
        {"fleet",
         UtaStatus,
         {{u"00", 0}, {u"01", 32}, {u"02", 33}, {u"03", 18}, {u"04", 64}, {u"05", 34}, {u"99", 17}, {u"06", 128}}},
    };
    // Each table's rows are checked first; then five malformed codes must each throw CException
    // with code 2.
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        const auto& call = t.status;
        for (const auto& [code, status] : t.rows) EXPECT_EQ(call(code), status) << U8(code);
        // A one- or three-digit code, an empty code, one with a non-digit and a ten-digit code are
        // all rejected.
        for (const std::u16string bad : {u"0", u"000", u"", u"1x", u"0123456789"}) {
            try {
                call(bad);
                ADD_FAILURE() << "accepted " << U8(bad);
            } catch (const CException& e) {
                EXPECT_EQ(e.Code(), 2);
            }
        }
    }
    // Only the eVoucher statuses for 50 (1) and 04 (19) mark a transaction pending; 00 and 02 do
    // not.
    EXPECT_TRUE(EvSetsPending(EvStatus(u"50")));
    EXPECT_TRUE(EvSetsPending(EvStatus(u"04")));
    EXPECT_FALSE(EvSetsPending(EvStatus(u"00")));
    EXPECT_FALSE(EvSetsPending(EvStatus(u"02")));
}

// Each byte gives its high then low half-byte as '0' plus the value, so 0xF becomes '?' and 0xA
// becomes ':'. The limit cuts the characters, and a limit past the end gives them all.
TEST(CouponText, HalfBytesAsDigitsFromZeroUpAndTheLimit) {
    EXPECT_EQ(CouponText({0x1F, 0xA0}, 4), u"1?:0");
    EXPECT_EQ(CouponText({0x1F, 0xA0}, 3), u"1?:");
    EXPECT_EQ(CouponText({0x1F, 0xA0}, 10), u"1?:0");
    EXPECT_EQ(CouponText({0x9B, 0xCD, 0xE0}, 6), u"9;<=>0");
    EXPECT_EQ(CouponText({}, 4), u"");
}

}  // namespace
