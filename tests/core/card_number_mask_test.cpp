// Card numbers masked in a stream of chunks: which runs are card numbers, and that a number split
// over reads is masked while every chunk keeps its bytes count, its place and its note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/card_number_mask.h"

namespace {

using Chunks = std::vector<std::string>;

// Feeds every chunk, then ends the stream; the chunks as they came out.
Chunks MaskStream(const Chunks& in) {
    CCardNumberMask mask;
    std::vector<CCardNumberMask::Chunk> settled;
    for (const std::string& c : in) mask.Feed({c, {}}, settled);
    mask.Finish(settled);
    EXPECT_FALSE(mask.Holding());
    Chunks out;
    for (auto& c : settled) out.push_back(c.bytes);
    return out;
}

Chunks Bytewise(const std::string& text) {
    Chunks out;
    for (const char c : text) out.emplace_back(1, c);
    return out;
}

TEST(CardNumberMask, Table) {
    struct Case {
        const char* what;
        Chunks in;
        Chunks out;
    };
    const Case cases[] = {
        {"16 digits, valid",
         {"\x02"
          "01\x1c"
          "4111111111111111\x1c"
          "12.50\x03"},
         {"\x02"
          "01\x1c"
          "411111******1111\x1c"
          "12.50\x03"}},
        {"13 digits, valid", {"PAN 4222222222222."}, {"PAN 422222***2222."}},
        {"19 digits, valid", {"x4111111111111111110y"}, {"x411111*********1110y"}},
        {"16 digits failing the check", {"x4111111111111112y"}, {"x4111111111111112y"}},
        {"12 digits, valid", {"x411111111117y"}, {"x411111111117y"}},
        {"20 digits, valid", {"x41111111111111111115y"}, {"x41111111111111111115y"}},
        {"two numbers and a short run",
         {"5555555555554444=2512;6011000990139424"},
         {"555555******4444=2512;601100******9424"}},
        {"number at the stream's end", {"ok;", "4111111111111111"}, {"ok;", "411111******1111"}},
        {"split over two chunks", {"A4111111", "111111111B"}, {"A411111*", "*****1111B"}},
        {"split with an empty read between", {"41111111", "", "11111111;"}, {"411111**", "", "****1111;"}},
        {"split, failing the check", {"A4111111", "111111112B"}, {"A4111111", "111111112B"}},
        {"digits at a chunk's end, then a separator",
         {"AMT 1234", ";4111111111111111;"},
         {"AMT 1234", ";411111******1111;"}},
        {"20 digits over two chunks, then more digits",
         {"4111111111", "1111111115", "1111", ";"},
         {"4111111111", "1111111115", "1111", ";"}},
        {"a long run ends, a number follows in the same chunk",
         {"41111111111111111115", "99;4111111111111111;"},
         {"41111111111111111115", "99;411111******1111;"}},
        {"a long run inside one chunk at its end, then a number",
         {"x41111111111111111115", "7;4222222222222"},
         {"x41111111111111111115", "7;422222***2222"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MaskStream(c.in), c.out);
    }
}

TEST(CardNumberMask, ManyChunksKeepTheirShape) {
    const std::string plain =
        "\x02"
        "07\x1c"
        "4000056655665556\x1c"
        "00\x03";
    const std::string masked =
        "\x02"
        "07\x1c"
        "400005******5556\x1c"
        "00\x03";
    EXPECT_EQ(MaskStream(Bytewise(plain)), Bytewise(masked));
    // In pieces of three: the digits straddle several.
    Chunks in, out;
    for (std::size_t i = 0; i < plain.size(); i += 3) {
        in.push_back(plain.substr(i, 3));
        out.push_back(masked.substr(i, 3));
    }
    EXPECT_EQ(MaskStream(in), out);
}

TEST(CardNumberMask, HeldUntilTheRunEndsAndNoLonger) {
    CCardNumberMask mask;
    std::vector<CCardNumberMask::Chunk> settled;
    mask.Feed({"R:123", "first"}, settled);
    EXPECT_TRUE(settled.empty());  // the run may go on in the next read
    mask.Feed({"4567", "second"}, settled);
    EXPECT_TRUE(settled.empty());
    mask.Feed({"89;", "third"}, settled);  // a separator: the 9-digit run is no card number
    ASSERT_EQ(settled.size(), 3u);
    EXPECT_EQ(settled[0].bytes, "R:123");
    EXPECT_EQ(settled[0].note, "first");
    EXPECT_EQ(settled[2].note, "third");
    EXPECT_FALSE(mask.Holding());

    settled.clear();
    mask.Feed({"1234567890123456789", {}}, settled);  // 19 digits could still be a number
    EXPECT_TRUE(mask.Holding());
    mask.Feed({"0", {}}, settled);  // 20 cannot: out at once, with what follows
    EXPECT_EQ(settled.size(), 2u);
    EXPECT_FALSE(mask.Holding());
    mask.Feed({"1", {}}, settled);
    EXPECT_EQ(settled.size(), 3u);

    // Failed reads inside a run neither end it nor pile up without bound.
    settled.clear();
    mask.Feed({";41111111", {}}, settled);
    for (int i = 0; i < 1000; ++i) mask.Feed({"", {}}, settled);
    mask.Feed({"11111111;", {}}, settled);
    ASSERT_EQ(settled.size(), 2 + CCardNumberMask::kMaxHeldEmpty);
    EXPECT_EQ(settled.front().bytes, ";411111**");
    EXPECT_EQ(settled.back().bytes, "****1111;");
}

TEST(CardNumberMask, LuhnAndWholeTexts) {
    EXPECT_TRUE(CCardNumberMask::PassesLuhn("4111111111111111", 16));
    EXPECT_TRUE(CCardNumberMask::PassesLuhn("0", 1));
    EXPECT_FALSE(CCardNumberMask::PassesLuhn("4111111111111112", 16));
    std::string text = "a 4111111111111111 b 411111111117 c 4222222222222";
    CCardNumberMask::MaskText(text);
    EXPECT_EQ(text, "a 411111******1111 b 411111111117 c 422222***2222");
}

// The log's mode: a number joined to other digits is masked too, by every stretch of 13-19 digits in
// a run that passes the check; what the plain mask gives stays as it is.
TEST(CardNumberMask, WithinLongerRuns) {
    struct Case {
        const char* what;
        std::string in, within, plain;
    };
    const Case cases[] = {
        {"zero-padded", "x00004111111111111111y", "x0000411*********1111y", "x00004111111111111111y"},
        {"an expiry after it",
         "5105105105105100"
         "2512",
         "510510*********02512", "51051051051051002512"},
        {"one digit before it", "74111111111111111", "741111*******1111", "74111111111111111"},
        {"two back to back",
         "4111111111111111"
         "5105105105105100",
         "411111**********************5100", "41111111111111115105105105105100"},
        {"20 digits, a number at the start", "41111111111111111115", "411111******11111115", "41111111111111111115"},
        {"16 digits failing the check, 13 of them passing", "4111111111111112", "411111111***1112", "4111111111111112"},
        {"16 digits failing the check, no stretch passing", "4111111111111113", "4111111111111113", "4111111111111113"},
        {"a whole run that passes: as the plain mask", "a 4111111111111111 b 4222222222222",
         "a 411111******1111 b 422222***2222", "a 411111******1111 b 422222***2222"},
        {"short runs", "123456789012;1", "123456789012;1", "123456789012;1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string within = c.in, plain = c.in;
        CCardNumberMask::MaskTextWithin(within);
        CCardNumberMask::MaskText(plain);
        EXPECT_EQ(within, c.within);
        EXPECT_EQ(plain, c.plain);
    }
    // A long run costs no more than its length: a megabyte of digits is masked at once.
    std::string run(1 << 20, '0');
    CCardNumberMask::MaskTextWithin(run);
    EXPECT_EQ(run.substr(0, 6), "000000");
    EXPECT_EQ(run.find_first_not_of('*', 6), run.size() - 4);
}

}  // namespace
