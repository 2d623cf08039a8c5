/*
 * Checks CChrArr, a byte string, and the free helpers that copy it into fixed-width fields, cut
 * and search it, and parse and format numbers with it. Str and Chr move between CChrArr and
 * std::string byte for byte, NULs included, so each expectation can state embedded zeros exactly.
 * The rule that runs through the whole file is that text from a char pointer or a std::string
 * stops at its first NUL and a null pointer reads as empty, while single-byte assignments, appends
 * and Chr keep NULs. Positions are zero-based for members and one-based for ExtractBytes,
 * FindBytePos and ReplaceByteAt.
 */
#include "core/chr_arr.h"

#include <clocale>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chr_arr_testing.h"
#include "platform/ui.h"

using namespace std::string_literals;

namespace {

// A null pointer, an empty text and a negative repeat count all give an empty string, and "ab\0cd"
// is cut at its NUL to "ab".
TEST(ChrArr, ConstructionAndAssignment) {
    const char* none = nullptr;
    EXPECT_TRUE(CChrArr().IsEmpty());
    EXPECT_TRUE(CChrArr(none).IsEmpty());
    EXPECT_TRUE(CChrArr("").IsEmpty());
    EXPECT_EQ(Str(CChrArr("ab\0cd")), "ab");
    // Bytes above 0x7F pass through an unsigned char pointer unchanged.
    EXPECT_EQ(Str(CChrArr(reinterpret_cast<const unsigned char*>("\xA5\xB9"))), "\xA5\xB9");
    EXPECT_EQ(Str(CChrArr('x', 3)), "xxx");
    EXPECT_TRUE(CChrArr('x', -1).IsEmpty());

    CChrArr s("abc");
    // Assigning one unsigned char always yields a one-byte string, so a NUL byte is kept where a
    // char pointer would give empty.
    s = static_cast<unsigned char>(0);  // exactly one byte, even a NUL
    EXPECT_EQ(Str(s), "\0"s);
    s = "ab\0cd"s;  // a std::string up to its first NUL
    EXPECT_EQ(Str(s), "ab");
    s = none;
    EXPECT_TRUE(s.IsEmpty());

    s = "ab";
    s += none;
    s += "";
    EXPECT_EQ(Str(s), "ab");
    s += static_cast<unsigned char>(0);
    s += "c";
    EXPECT_EQ(Str(s), "ab\0c"s);
    // Appending the string to itself must copy all of the original before it grows: four bytes
    // become eight, with both NULs in place.
    s += s;  // appending itself
    EXPECT_EQ(Str(s), "ab\0cab\0c"s);

    // A null pointer on either side of + adds nothing.
    EXPECT_EQ(Str(none + CChrArr("x") + none), "x");
    EXPECT_EQ(Str("<" + CChrArr("tag") + ">"), "<tag>");
    EXPECT_EQ(Str(Chr("a\0"s) + Chr("\0b"s)), "a\0\0b"s);
}

// Compare returns -1, 0 or 1 by unsigned bytes, so 0x80 sorts after 0x7F and 0xA5 after 'a'. An
// empty self never compares equal: against empty or null it gives 1, and against a non-empty text
// it gives -1.
TEST(ChrArr, CompareIsUnsignedAndNeverMatchesEmpty) {
    struct Case {
        std::string self, other;
        int expected;
    };
    const Case cases[] = {
        {"", "", 1},         {"", "a", -1},        {"a", "", 1},     {"m", "m2", -1},
        {"m2", "m2", 0},     {"m3", "m2", 1},      {"m2x", "m2", 1}, {"m1", "m2", -1},
        {"\x80", "\x7F", 1}, {"\x7F", "\x80", -1}, {"\xA5", "a", 1}, {"GSM", "GSM", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.self + "\" vs \"" + c.other + "\"");
        EXPECT_EQ(Chr(c.self).Compare(Chr(c.other)), c.expected);
        // Each pair is checked both as two byte strings and against a C string, with the same
        // expected result.
        EXPECT_EQ(Chr(c.self).Compare(c.other.c_str()), c.expected);
    }
    EXPECT_EQ(CChrArr("a").Compare(static_cast<const char*>(nullptr)), 1);
    EXPECT_EQ(CChrArr().Compare(static_cast<const char*>(nullptr)), 1);
    // Bytes after a NUL count when both sides are byte strings.
    EXPECT_EQ(Chr("a\0b"s).Compare(Chr("a\0c"s)), -1);
}

// Equality needs the same non-empty bytes. Two empty strings are never equal, a null pointer never
// matches, and a trailing NUL makes "m2\0" differ from "m2".
TEST(ChrArr, EqualityNeedsSameNonEmptyBytes) {
    const CChrArr m("m"), m2("m2"), empty;
    EXPECT_FALSE(m == "m2");
    EXPECT_TRUE(m != "m2");
    EXPECT_TRUE(m2 == "m2");
    EXPECT_TRUE("m2" == m2);
    EXPECT_TRUE(m2 == CChrArr("m2"));
    EXPECT_FALSE(empty == "");
    EXPECT_TRUE(empty != "");
    EXPECT_FALSE(empty == empty);
    EXPECT_FALSE(m2 == static_cast<const char*>(nullptr));
    EXPECT_FALSE(Chr("m2\0"s) == "m2");
}

// Find returns a zero-based index or -1. A start at or past the end gives -1, but a negative start
// throws invalid_argument.
TEST(ChrArr, FindAndIndexing) {
    const CChrArr s("abcb");
    EXPECT_EQ(s.Find('b'), 1);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(CChrArr().Find('a'), -1);
    const struct { int start, expected; } fromCases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 3}, {4, -1}, {10, -1}};
    for (const auto& c : fromCases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(s.Find('b', c.start), c.expected);
    }
    EXPECT_THROW((void)s.Find('b', -1), std::invalid_argument);

    CChrArr t("ab");
    EXPECT_EQ(t[1], 'b');
    t[0] = 'x';
    t.SetAt(1, 'y');
    EXPECT_EQ(Str(t), "xy");
    // Every index outside [0, length) throws, for reading and for writing, and so does index 0 of
    // an empty string.
    EXPECT_THROW((void)t.GetAt(2), std::invalid_argument);
    EXPECT_THROW((void)t.GetAt(-1), std::invalid_argument);
    EXPECT_THROW(t[2] = 'z', std::invalid_argument);
    EXPECT_THROW(t.SetAt(-1, 'z'), std::invalid_argument);
    EXPECT_THROW((void)CChrArr()[0], std::invalid_argument);
}

// Left, Right and Mid clamp rather than throw. Negative counts give empty, and counts past the end
// stop at it, so Mid(3,10) takes from 'D' and gets "DE". A negative start in Mid is read as 0, so
// Mid(-2,2) is "AB", and a start at or past the length gives empty.
TEST(ChrArr, LeftRightMid) {
    const CChrArr s("ABCDE");
    struct Case {
        const char* what;
        std::function<CChrArr()> op;
        std::string expected;
    };
    const Case cases[] = {
        {"Left(2)", [&] { return s.Left(2); }, "AB"},
        {"Left(-1)", [&] { return s.Left(-1); }, ""},
        {"Left(5)", [&] { return s.Left(5); }, "ABCDE"},
        {"Left(9)", [&] { return s.Left(9); }, "ABCDE"},
        {"Right(2)", [&] { return s.Right(2); }, "DE"},
        {"Right(-3)", [&] { return s.Right(-3); }, ""},
        {"Right(9)", [&] { return s.Right(9); }, "ABCDE"},
        {"Mid(1,2)", [&] { return s.Mid(1, 2); }, "BC"},
        {"Mid(-2,2)", [&] { return s.Mid(-2, 2); }, "AB"},
        {"Mid(1,-1)", [&] { return s.Mid(1, -1); }, ""},
        {"Mid(3,10)", [&] { return s.Mid(3, 10); }, "DE"},
        {"Mid(5,1)", [&] { return s.Mid(5, 1); }, ""},
        {"Mid(9,1)", [&] { return s.Mid(9, 1); }, ""},
        {"Mid(2)", [&] { return s.Mid(2); }, "CDE"},
        {"Mid(-1)", [&] { return s.Mid(-1); }, "ABCDE"},
        {"Mid(7)", [&] { return s.Mid(7); }, ""},
        {"Left of empty", [] { return CChrArr().Left(3); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Str(c.op()), c.expected);
    }

    // MakeReverse turns every byte around, NULs too.
    CChrArr r = Chr("ab\0c"s);
    r.MakeReverse();
    EXPECT_EQ(Str(r), "c\0ba"s);
}

// MakeCString keeps the bytes past a NUL, while MakeChrArr from a std::string stops at it.
TEST(ChrArr, StringConversions) {
    EXPECT_EQ(MakeCString(Chr("a\0b"s)), "a\0b"s);
    EXPECT_EQ(Str(MakeChrArr("a\0b"s)), "a");
    EXPECT_TRUE(MakeChrArr("").IsEmpty());
}

// A field with guard bytes on both sides: writing outside [0, width) is seen.
struct GuardedField {
    // The guard byte fills the whole buffer at first, so any byte written outside the field shows
    // as a change.
    static constexpr unsigned char kGuard = 0xAA;
    std::vector<unsigned char> bytes;
    // The buffer holds eight guard bytes before the field and eight after its width.
    explicit GuardedField(int width) : bytes(static_cast<std::size_t>(width) + 16, kGuard) {}
    // The field starts after the eight leading guards.
    char* field() { return reinterpret_cast<char*>(bytes.data() + 8); }
    std::string content(int n) const { return std::string(reinterpret_cast<const char*>(bytes.data() + 8), n); }
    // Checks every byte outside [8, 8+n). For n = 4 that is bytes 0 to 7 and 12 onward.
    bool guardsIntactOutside(int n) const {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if ((i < 8 || i >= 8 + static_cast<std::size_t>(n)) && bytes[i] != kGuard) return false;
        return true;
    }
};

// CopyToBuffer copies at most n bytes, pads a shorter source with NULs up to n and writes a NUL at
// n, so exactly n + 1 bytes change. "abc" with n = 5 becomes abc and three NULs, and a NUL inside
// the source is copied as a byte. A negative n writes nothing.
TEST(ChrArr, CopyToBufferWritesExactlyNBytesAndANul) {
    struct Case {
        std::string source;
        int n;
        std::string written;  // exactly n + 1 bytes
    };
    const Case cases[] = {
        {"abc", 5, "abc\0\0\0"s},  {"abcdef", 3, "abc\0"s},
        {"", 2, "\0\0\0"s},        {"abc", 0, "\0"s},
        {"a\0b"s, 4, "a\0b\0\0"s}, {std::string(40, 'x'), 31, std::string(31, 'x') + "\0"s},  // a 32-byte record field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        GuardedField f(64);
        CopyToBuffer(f.field(), Chr(c.source), c.n);
        EXPECT_EQ(f.content(c.n + 1), c.written);
        EXPECT_TRUE(f.guardsIntactOutside(c.n + 1));
    }
    GuardedField f(8);
    CopyToBuffer(f.field(), CChrArr("abc"), -1);
    EXPECT_TRUE(f.guardsIntactOutside(0));
}

// CopyTerminated never reads past n bytes of a source that has no NUL, and it writes n + 1 bytes.
// A shorter source is padded with NULs, and a null source gives n + 1 NULs.
TEST(ChrArr, CopyTerminatedReadsAtMostN) {
    // A host text of exactly n bytes and no NUL: nothing past it may be read.
    constexpr int n = 12;
    // The host text is exactly n bytes on the heap, so any read past it leaves the allocation.
    auto host = std::make_unique<char[]>(n);
    std::memset(host.get(), 'h', n);
    GuardedField f(n + 1);
    CopyTerminated(f.field(), host.get(), n);
    EXPECT_EQ(f.content(n + 1), std::string(n, 'h') + "\0"s);
    EXPECT_TRUE(f.guardsIntactOutside(n + 1));

    GuardedField g(8);
    CopyTerminated(g.field(), "ab", 4);
    EXPECT_EQ(g.content(5), "ab\0\0\0"s);
    EXPECT_TRUE(g.guardsIntactOutside(5));

    GuardedField h(8);
    CopyTerminated(h.field(), nullptr, 3);
    EXPECT_EQ(h.content(4), std::string(4, '\0'));
    EXPECT_TRUE(h.guardsIntactOutside(4));
}

// FieldText stops at the first NUL or at the width, whichever comes first. A 16-byte field with no
// NUL gives all 16 bytes, and a null pointer gives empty.
TEST(ChrArr, FieldTextStopsAtNulOrWidth) {
    constexpr std::size_t width = 16;
    auto full = std::make_unique<char[]>(width);  // filled to the last byte, no NUL
    std::memset(full.get(), 'f', width);
    EXPECT_EQ(Str(FieldText(full.get(), width)), std::string(width, 'f'));

    char field[8] = "abc";
    EXPECT_EQ(Str(FieldText(field)), "abc");
    EXPECT_TRUE(FieldText(nullptr, 4).IsEmpty());
}

// Position counts from 1. A position below 1 or past the length gives empty, a count of 0 or less
// takes the rest ("4,0" gives "DE"), and a count past the end stops at it ("5,9" gives "E").
TEST(ChrArr, ExtractBytesIsOneBased) {
    const struct {
        int position, count;
        std::string expected;
    } cases[] = {{2, 3, "BCD"}, {6, 1, ""},  {4, 0, "DE"}, {1, -5, "ABCDE"},
                 {0, 2, ""},    {-1, 2, ""}, {5, 9, "E"},  {1, 1, "A"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + "," + std::to_string(c.count));
        EXPECT_EQ(Str(ExtractBytes("ABCDE", c.position, c.count)), c.expected);
    }
    EXPECT_TRUE(ExtractBytes(CChrArr(), 1, 1).IsEmpty());
}

// Returns the one-based position of the first byte of what, or 0. "CX" finds 3 because only 'C' is
// looked for, and an empty what or where gives 0.
TEST(ChrArr, FindBytePosUsesTheFirstByteOfWhat) {
    const struct {
        std::string what, where;
        int expected;
    } cases[] = {{"C", "ABCDE", 3}, {"CX", "ABCDE", 3}, {"", "ABC", 0},
                 {"Z", "ABC", 0},   {"A", "", 0},       {"\x8F", "a\x8F", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what + " in " + c.where);
        EXPECT_EQ(FindBytePos(Chr(c.what), Chr(c.where)), c.expected);
    }
}

// ReplaceByte swaps every occurrence. ReplaceByteAt takes a one-based position and leaves the text
// unchanged for 0 or for a position past the end.
TEST(ChrArr, ReplaceBytes) {
    EXPECT_EQ(Str(ReplaceByte('.', "1.2.3", ',')), "1,2,3");
    EXPECT_EQ(Str(ReplaceByte('.', "123", ',')), "123");
    EXPECT_TRUE(ReplaceByte('.', CChrArr(), ',').IsEmpty());

    const struct {
        std::string text;
        int position;
        std::string expected;
    } cases[] = {{"ABC", 1, "xBC"}, {"ABC", 3, "ABx"}, {"ABC", 4, "ABC"}, {"ABC", 0, "ABC"}, {"", 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(Str(ReplaceByteAt(Chr(c.text), 'x', c.position)), c.expected);
    }
}

// Only the low 16 or 32 bits are packed, low byte first. For example, 0x12345 keeps 0x2345 and
// gives bytes 45 23, and INT_MIN gives 00 00 00 80.
TEST(ChrArr, PackingIsLittleEndian) {
    EXPECT_EQ(Str(PackWord(0x1234)), "\x34\x12");
    EXPECT_EQ(Str(PackWord(-1)), "\xFF\xFF");
    EXPECT_EQ(Str(PackWord(0x12345)), "\x45\x23");
    EXPECT_EQ(Str(PackWord(0)), "\0\0"s);
    EXPECT_EQ(Str(PackDWord(0x12345678)), "\x78\x56\x34\x12");
    EXPECT_EQ(Str(PackDWord(-2)), "\xFE\xFF\xFF\xFF");
    EXPECT_EQ(Str(PackDWord(INT_MIN)), "\0\0\0\x80"s);
}

// ParseInteger skips leading whitespace, takes one optional sign and reads digits up to the first
// non-digit. A space after the sign gives 0. Base 16 reads hex with an optional 0x, and any other
// base reads decimal. With the signed flag, values are clamped to the int range. Without it,
// values wrap to 32 bits: 3000000000 - 2^32 = -1294967296. Values beyond 32 bits give all bits
// set, -1.
TEST(ChrArr, ParseInteger) {
    const struct {
        std::string text;
        int base, signedFlag, expected;
    } cases[] = {
        {"42", 10, 1, 42},
        {" \t\n-42", 10, 1, -42},
        {"+7", 10, 1, 7},
        {"12abc", 10, 1, 12},
        {"1A", 10, 1, 1},
        {"abc", 10, 1, 0},
        {"", 10, 1, 0},
        {"- 5", 10, 1, 0},
        {"\0"
         "99"s,
         10, 1, 0},        // the text ends at its first NUL
        {"12", 8, 1, 12},  // a base other than 16 reads decimal
        {"ff", 16, 1, 255},
        {"0x1F", 16, 1, 31},
        {"0X1f", 16, 0, 31},
        {"0xg", 16, 1, 0},
        {"-a", 16, 1, -10},
        {"7FFFFFFF", 16, 1, INT_MAX},
        {"FFFFFFFF", 16, 1, INT_MAX},  // signed: clamped
        {"FFFFFFFF", 16, 0, -1},       // unsigned: the same 32 bits
        {"2147483648", 10, 1, INT_MAX},
        {"-2147483648", 10, 1, INT_MIN},
        {"-99999999999", 10, 1, INT_MIN},
        {"4294967295", 10, 0, -1},
        {"99999999999", 10, 0, -1},  // unsigned overflow gives all bits set
        {"3000000000", 10, 0, -1294967296},
        {"-5", 10, 0, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " base " + std::to_string(c.base) + " signed " + std::to_string(c.signedFlag));
        EXPECT_EQ(ParseInteger(Chr(c.text), c.base, c.signedFlag), c.expected);
    }
}

// ParseDouble reads decimal only: "0x10" stops at the x and gives 0, and "inf" gives 0. A comma or
// a NUL ends the number, and an 'e' with no digits after it is ignored. Overflow gives ±infinity
// and underflow gives 0. The exponent applies to the whole mantissa, so 0.0001e309 is 1e305,
// although 1e309 alone would overflow.
TEST(ChrArr, ParseDouble) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string text;
        double expected;
    } cases[] = {
        {"1.5", 1.5},
        {"  -2.25e2", -225.0},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"2E-2", 0.02},
        {"\t\n7", 7.0},
        {"12.5z\xB3", 12.5},
        {"1,5", 1.0},
        {"abc", 0.0},
        {"", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {"0x10", 0.0},
        {"inf", 0.0},
        {"1\0.5"s, 1.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0.0001e309", 1e305},
        {"123456789012.34", 123456789012.34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDouble(Chr(c.text)), c.expected);
    }
}

// A host may run with a Polish locale, whose decimal separator is a comma; devices expect '.'.
TEST(ChrArr, NumbersIgnoreTheProcessLocale) {
    // Puts the C locale back when the test ends, also when an ASSERT returns early.
    struct LocaleGuard {
        ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
    } guard;
    // A missing locale fails the test instead of letting it pass in the C locale.
    ASSERT_NE(std::setlocale(LC_ALL, "pl_PL.UTF-8"), nullptr) << "the pl_PL.UTF-8 locale must be installed";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    // Under a comma locale, '.' is still read and written, and "1,5" still stops at the comma.
    EXPECT_EQ(ParseDouble("1.5"), 1.5);
    EXPECT_EQ(ParseDouble("1,5"), 1.0);
    EXPECT_EQ(Str(FormatDouble(1234.5, 0, 2)), "    1234.50");
    EXPECT_EQ(Str(FormatDouble(0.5, 0, 7)), "0.500000");
    EXPECT_EQ(Str(FormatInt(-1234567, 0)), "-1234567");
    EXPECT_EQ(Str(FormatUnsigned(1234567, 10, 0, ' ')), "1234567");
    EXPECT_EQ(ParseInteger("1234567", 10, 1), 1234567);
}

// Only ASCII A–Z, a–z and 0–9 count. Their neighbours @ [ ` { / : and bytes above 0x7F do not.
// Only the first byte is looked at, so a leading blank fails both tests.
TEST(ChrArr, StartsWithLetterOrDigit) {
    const struct {
        std::string text;
        bool letter, digit;
    } cases[] = {
        {"A", true, false},  {"z", true, false},     {"Zx", true, false},    {"0", false, true},  {"9a", false, true},
        {"@", false, false}, {"[", false, false},    {"`", false, false},    {"{", false, false}, {"/", false, false},
        {":", false, false}, {"\xA5", false, false}, {"\xC0", false, false}, {"", false, false},  {" a", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StartsWithLetter(Chr(c.text)) != 0, c.letter);
        EXPECT_EQ(StartsWithDigit(Chr(c.text)) != 0, c.digit);
    }
}

// TrimLeadingBlanks drops leading spaces but not tabs. TrimByte drops the byte from both ends and
// keeps inner ones, NUL included.
TEST(ChrArr, Trimming) {
    EXPECT_EQ(Str(TrimLeadingBlanks("  ab ")), "ab ");
    EXPECT_EQ(Str(TrimLeadingBlanks("   ")), "");
    EXPECT_EQ(Str(TrimLeadingBlanks("\tab")), "\tab");
    EXPECT_EQ(Str(TrimLeadingBlanks(CChrArr())), "");

    const struct {
        std::string text;
        char b;
        std::string expected;
    } cases[] = {{"00120", '0', "12"}, {"0000", '0', ""},       {"x", '0', "x"},
                 {"", '0', ""},        {"  a b  ", ' ', "a b"}, {"\0a\0"s, '\0', "a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Str(TrimByte(Chr(c.text), static_cast<unsigned char>(c.b))), c.expected);
    }
}

// FormatUnsigned writes in the radix with uppercase hex digits and pads on the left with the fill
// byte up to width, never cutting a longer number. FormatInt pads with spaces, counts the minus
// within the width, prints INT_MIN whole and treats a negative width as none.
TEST(ChrArr, FormatUnsignedAndInt) {
    const struct {
        unsigned value;
        int radix, width;
        char fill;
        std::string expected;
    } unsignedCases[] = {
        {255, 16, 4, '0', "00FF"},
        {255, 10, 2, ' ', "255"},
        {0, 16, 0, '0', "0"},
        {0xFFFFFFFF, 16, 2, '0', "FFFFFFFF"},
        {0xFFFFFFFF, 10, 0, ' ', "4294967295"},
        {10, 8, 3, '*', "*10"},
        {0xABC, 16, 5, ' ', "  ABC"},
    };
    for (const auto& c : unsignedCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Str(FormatUnsigned(c.value, c.radix, c.width, static_cast<unsigned char>(c.fill))), c.expected);
    }

    const struct {
        int value, width;
        std::string expected;
    } intCases[] = {{-5, 4, "  -5"}, {123456, 3, "123456"}, {0, 0, "0"}, {INT_MIN, 0, "-2147483648"}, {7, -3, "7"}};
    for (const auto& c : intCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Str(FormatInt(c.value, c.width)), c.expected);
    }
}

// With 0 to 4 decimals, the width is at least 11 and never cuts: 5 gives 11, and 15 gives 15. Any
// other decimals count prints six decimals, with only the width given.
TEST(ChrArr, FormatDouble) {
    const struct {
        double value;
        int width, decimals;
        std::string expected;
    } cases[] = {
        {1.5, 5, 2, "       1.50"},  // never narrower than 11 for 0..4 decimals
        {123.456, 0, 3, "    123.456"},
        {-1234.5, 0, 1, "    -1234.5"},
        {12.34, 15, 2, "          12.34"},
        {12345678901.5, 5, 1, "12345678901.5"},  // never cut
        {1e20, 0, 2, "100000000000000000000.00"},
        {1.5, 0, 5, "1.500000"},  // other decimals: six, no minimum width
        {1.5, 10, -1, "  1.500000"},
        // Exact binary ties round away from zero ...
        {0.5, 0, 0, "          1"},
        {1.5, 0, 0, "          2"},
        {2.5, 0, 0, "          3"},
        {-2.5, 0, 0, "         -3"},
        {0.25, 0, 1, "        0.3"},
        {0.125, 0, 2, "       0.13"},
        {-0.125, 0, 2, "      -0.13"},
        {1.0625, 0, 3, "      1.063"},
        {0.03125, 0, 4, "     0.0313"},
        {0.0078125, 0, 6, "0.007813"},
        // ... values that only look like ties round to nearest.
        {1.005, 0, 2, "       1.00"},  // 1.00499999999999989...
        {2.675, 0, 2, "       2.67"},
        {0.15, 0, 1, "        0.1"},  // 0.1499999999999999944...
        {0.35, 0, 1, "        0.3"},  // 0.3499999999999999778...
        {1.45, 0, 1, "        1.4"},  // 1.4499999999999999556...
        {0.45, 0, 1, "        0.5"},  // 0.4500000000000000111...
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width) + " decimals " +
                     std::to_string(c.decimals));
        EXPECT_EQ(Str(FormatDouble(c.value, c.width, c.decimals)), c.expected);
    }
}

// PadLeft and PadRight both give exactly width bytes. A longer text keeps its first bytes ("12345"
// at 3 gives "123"), and a width of 0 or less gives empty. PadLeft puts the fill before the text
// and PadRight after it.
TEST(ChrArr, Padding) {
    const struct {
        bool left;
        std::string text;
        int width;
        char fill;
        std::string expected;
    } cases[] = {
        {true, "12345", 3, '0', "123"}, {true, "7", 3, '0', "007"},        {true, "", 2, ' ', "  "},
        {true, "ab", 0, ' ', ""},       {true, "ab", -1, ' ', ""},         {true, "abc", 3, ' ', "abc"},
        {false, "ab", 4, '.', "ab.."},  {false, "abcdef", 4, ' ', "abcd"}, {false, "abc", 3, ' ', "abc"},
        {false, "ab", -2, ' ', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.left ? "PadLeft " : "PadRight ") + c.text + " " + std::to_string(c.width));
        const auto fill = static_cast<unsigned char>(c.fill);
        EXPECT_EQ(Str(c.left ? PadLeft(Chr(c.text), c.width, fill) : PadRight(Chr(c.text), c.width, fill)), c.expected);
    }
}

// A count of 0 or less always gives empty, and FillBytes(0, n) gives n NUL bytes.
TEST(ChrArr, RepeatFillBlanks) {
    EXPECT_EQ(Str(RepeatBytes("ab", 3)), "ababab");
    EXPECT_EQ(Str(RepeatBytes("ab", 0)), "");
    EXPECT_EQ(Str(RepeatBytes("ab", -2)), "");
    EXPECT_EQ(Str(RepeatBytes(CChrArr(), 3)), "");
    EXPECT_EQ(Str(FillBytes(0, 2)), "\0\0"s);
    EXPECT_EQ(Str(FillBytes('x', 0)), "");
    EXPECT_EQ(Str(FillBytes('x', -1)), "");
    EXPECT_EQ(Str(MakeBlanks(3)), "   ");
    EXPECT_EQ(Str(MakeBlanks(-1)), "");
}

// The handler stands in for the platform's message box and answers OK. Null text shows as empty, a
// byte string shows up to its first NUL, bytes above 0x7F pass unchanged, and each call returns 0.
TEST(ChrArr, MessageBoxesShowTheTextWithAnOkButton) {
    std::vector<dl::platform::MessageBoxRequest> shown;
    auto previous = dl::platform::SetMessageBoxHandler([&](const dl::platform::MessageBoxRequest& r) {
        shown.push_back(r);
        return static_cast<int>(dl::platform::kAnswerOk);
    });
    EXPECT_EQ(ShowMessageText("B\xB3\xB9"
                              "d"),
              0);
    EXPECT_EQ(ShowMessageText(nullptr), 0);
    EXPECT_EQ(ShowMessageBytes(Chr("ab\0cd"s)), 0);
    // The previous handler is put back before the ASSERT below, so an early return cannot leave
    // this one installed.
    dl::platform::SetMessageBoxHandler(std::move(previous));

    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text,
              "B\xB3\xB9"
              "d");
    EXPECT_EQ(shown[0].buttons, dl::platform::kButtonsOk);
    EXPECT_EQ(shown[1].text, "");
    EXPECT_EQ(shown[2].text, "ab");
}

}  // namespace
