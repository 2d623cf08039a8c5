// The terminal's frames and tagged fields: the bytes of known frames, the parser's checks in their
// order, the length forms, packed decimal and dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ctime>
#include <string>
#include <vector>

#include "termlib/exception.h"
#include "termlib/terminal_message.h"

namespace {

using namespace junomat;
using Bytes = std::vector<std::uint8_t>;


// A frame from its body (after the STX, before the ETX), with the right LRC unless told otherwise.
Bytes Frame(const std::string& body, int lrcOffset = 0) {
    // The LRC is the XOR of every byte after the STX up to and including the ETX. A nonzero
    // lrcOffset shifts it to make a frame whose only fault is its check byte.
    Bytes f{kStx};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(kEtx);
    std::uint8_t lrc = 0;
    for (std::size_t i = 1; i < f.size(); ++i) lrc ^= f[i];
    f.push_back(static_cast<std::uint8_t>(lrc + lrcOffset));
    return f;
}

// Every parse failure must carry kResultInvalidData. A frame that parses returns a marker text, so
// the comparison with the expected error fails visibly.
std::u16string ParseError(const Bytes& frame) {
    try {
        ParseFrame(frame);
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), kResultInvalidData);
        return e.FullText();
    }
    return u"(parsed)";
}

TEST(TerminalFrame, OperationNinetyNineHasItsKnownBytes) {
    TerminalMessage m;
    m.appId = 1;
    m.operationId = 99;
    const std::uint8_t zeros[4] = {};
    m.fields.AddBinary(0xDF08, zeros, 4);
    // After "UP" come the protocol character, two digits of application and two of operation, an
    // FS, the empty text and a second FS. Then each field in hex: tag DF08, length 04 and four
    // zero bytes.
    EXPECT_EQ(BuildFrame(m), Frame("UP00199\x1C\x1C" "DF080400000000"));
    const TerminalMessage back = ParseFrame(BuildFrame(m));
    EXPECT_EQ(back.appId, 1);
    EXPECT_EQ(back.operationId, 99);
    EXPECT_EQ(back.fields.GetInt(0xDF08), 0u);
    // One-digit ids are written with a leading zero; ids of 100 and more are refused, not cut.
    m.appId = 4;
    m.operationId = 7;
    // Index 0 is the STX, so application 4 sits at indexes 4–5 as "04", and operation 7 sits at
    // 6–7 with '7' at index 7.
    EXPECT_EQ(BuildFrame(m)[4], '0');
    EXPECT_EQ(BuildFrame(m)[7], '7');
    m.operationId = 100;
    // Two digits cannot hold 100, and the build throws rather than writing only its last two
    // digits.
    EXPECT_THROW(BuildFrame(m), CException);
}

TEST(TerminalFrame, ParserChecksInOrder) {
    const struct {
        Bytes frame;
        const char16_t* error;
    } cases[] = {
        {Bytes(10, kFs), u"Nieprawidłowa podstawowa struktura pakietu"},
        {Frame("UP00199\x1D\x1C"), u"Nieprawidłowa podstawowa struktura pakietu"},
        {[] { Bytes f = Frame("UP00199\x1C\x1C"); f[f.size() - 2] = 'X'; return f; }(),
         u"Nieprawidłowa podstawowa struktura pakietu"},
        // A wrong LRC is found before a wrong header or application.
        {Frame("XP00399\x1C\x1C", 1), u"Nieprawidłowa suma kontrolna LRC pakietu"},
        {Frame("UP20199\x1C\x1C"), u"Nieprawidłowy nagłówek pakietu"},
        {Frame("UQ00199\x1C\x1C"), u"Nieprawidłowy nagłówek pakietu"},
        {Frame("UP00399\x1C\x1C"), u"Nierozpoznany identyfikator aplikacji"},
        {Frame("UP0019A\x1C\x1C"), u"Nieprawidłowy identyfikator operacji"},
        {Frame("UP00199\x1C\x1C" "DF0"), u"Nieprawidłowa długość tekstowego bufora zawartości TLV"},
        {Frame("UP00199\x1C\x1C" "DG"), u"Nieprawidłowa zawartość tekstowego bufora TLV"},
        {Frame("UP00199\x1C\x1C" "DF08"), u"Nieprawidłowa długość bufora przy odczycie nagłówka Tlv"},
        {Frame("UP00199\x1C\x1C" "0181"), u"Nieprawidłowa długość bufora przy odczycie nagłówka Tlv"},
        {Frame("UP00199\x1C\x1C" "010201"), u"Nieprawidłowa długość bufora przy odczycie zawartości Tlv"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.frame), c.error) << testing::PrintToString(c.frame);
    // '1' is as good as '0' in the header.
    EXPECT_EQ(ParseFrame(Frame("UP11099\x1C\x1C")).appId, 10);
}

// A message is known again by what it says: the protocol character and the check byte that follows
// from it do not count; any other byte does.
TEST(TerminalFrame, AMessageIsKnownByItsBytesButTheProtocolCharacter) {
    // The key is compared across frames: changing the protocol character ('0' to '1') keeps it.
    // Changing the text, the hex letter case, a value byte or the application changes it, even
    // where the parsed fields would be equal.
    const Bytes key = ParseFrame(Frame("UP00151\x1C" "01\x1C" "DF0301AB")).key;
    EXPECT_EQ(ParseFrame(Frame("UP10151\x1C" "01\x1C" "DF0301AB")).key, key);
    for (const char* other : {"UP00151\x1C" "02\x1C" "DF0301AB", "UP00151\x1C" "01\x1C" "df0301ab",
                              "UP00151\x1C" "01\x1C" "DF0301AC", "UP00451\x1C" "01\x1C" "DF0301AB"})
        EXPECT_NE(ParseFrame(Frame(other)).key, key) << other;
}

TEST(TerminalFrame, TextAndFieldsAreSplitAtTheSecondSeparator) {
    // No second FS: the rest up to the ETX is the text.
    TerminalMessage m = ParseFrame(Frame("UP00102\x1C" "00\xB3\xB9"));
    EXPECT_EQ(m.text, u"00łą");
    EXPECT_TRUE(m.fields.Empty());
    m = ParseFrame(Frame("UP00102\x1C" "12\x1C"));
    EXPECT_EQ(m.text, u"12");
    EXPECT_TRUE(m.fields.Empty());
    // Hexadecimal in either case gives the same item.
    const TerminalMessage lower = ParseFrame(Frame("UP00102\x1C\x1C" "df0801ab"));
    const TerminalMessage upper = ParseFrame(Frame("UP00102\x1C\x1C" "DF0801AB"));
    ASSERT_EQ(lower.fields.Items().size(), 1u);
    EXPECT_EQ(lower.fields.Items()[0].tag, 0xDF08);
    EXPECT_EQ(lower.fields.Items()[0].value, upper.fields.Items()[0].value);
    EXPECT_EQ(lower.fields.Items()[0].value, Bytes{0xAB});
    // A text in Windows-1250 is built back to the same bytes.
    TerminalMessage t;
    t.appId = 1;
    t.operationId = 2;
    t.text = u"Zażółć";
    EXPECT_EQ(BuildFrame(t), Frame("UP00102\x1CZa\xBF\xF3\xB3\xE6\x1C"));
}

// Lengths up to 127 take one byte. 128 to 255 take 0x81 and one byte, and 256 to 65535 take 0x82
// and two bytes. Each value must parse back unchanged.
TEST(TlvList, LengthFormsAndTags) {
    const struct {
        std::size_t size;
        std::string header;
    } cases[] = {{0, "0100"}, {127, "017F"}, {128, "018180"}, {200, "0181C8"}, {255, "0181FF"},
                 {256, "01820100"}, {300, "0182012C"}, {65535, "0182FFFF"}};
    for (const auto& c : cases) {
        TlvList list;
        const Bytes value(c.size, 0x5A);
        list.AddBinary(0x01, value.data(), value.size());
        const std::string hex = list.ToHex();
        EXPECT_EQ(hex.substr(0, c.header.size()), c.header) << c.size;
        TlvList back;
        back.ParseHex(hex);
        ASSERT_EQ(back.Items().size(), 1u);
        EXPECT_EQ(back.Items()[0].value, value) << c.size;
    }
    TlvList list;
    // One byte more than the two-byte form can hold, refused as an internal error rather than as
    // bad data.
    const Bytes tooLong(65536);
    try {
        list.AddBinary(0x01, tooLong.data(), tooLong.size());
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), kResultInternalError);
        EXPECT_EQ(e.FullText(), u"Błąd dodawania pola 0x1 jako Binary -> Zbyt długie pole TLV");
    }
    // Two-byte tags are those whose first byte ends in five ones; tags above 0xFF are written in two.
    TlvList tags;
    const std::uint8_t one = 1;
    tags.AddBinary(0x9F, &one, 1);  // 0x9F alone would announce a second tag byte
    tags.AddBinary(0x1F01, &one, 1);
    tags.AddBinary(0x5A, &one, 1);
    // The expected hex splits as 9F 01 01 (0x9F on its own), then 1F01 01 01 (a two-byte tag),
    // then 5A 01 01.
    EXPECT_EQ(tags.ToHex(), "9F01011F0101015A0101");
}

TEST(TlvList, OccurrencesAndMissingFields) {
    TlvList list;
    list.AddString(0xDF01, u"pierwszy");
    list.AddInt(0xDF02, 42);
    list.AddString(0xDF01, u"drugi");
    // Occurrences count from 1, so 2 is the second DF01 even with another tag between them.
    EXPECT_EQ(list.GetString(0xDF01, 2), u"drugi");
    // Passing false makes a missing occurrence return the given default instead of throwing.
    EXPECT_EQ(list.GetString(0xDF01, 3, false, u"brak"), u"brak");
    EXPECT_EQ(list.GetInt(0xDF03, 1, false, 7), 7u);
    try {
        list.GetInt(0xDF01, 3);
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), kResultInvalidData);
        EXPECT_EQ(e.FullText(), u"Nie odnaloziono pola TLV 0xDF01, (wystąpienie: 3)");
    }
}

TEST(TlvList, PackedDecimalBothWays) {
    const struct {
        std::int64_t value;
        Bytes bytes;
    } cases[] = {{0, {0x00}}, {5, {0x05}}, {100, {0x01, 0x00}}, {1234, {0x12, 0x34}}, {12345, {0x01, 0x23, 0x45}},
                 {999999999999999999, Bytes(9, 0x99)}};
    // Two decimal digits per byte, padded with a leading zero nibble to whole bytes: 12345 becomes
    // 01 23 45. Eighteen nines fill nine bytes.
    for (const auto& c : cases) {
        TlvList list;
        list.AddInt(0x10, c.value);
        EXPECT_EQ(list.Items()[0].value, c.bytes) << c.value;
        EXPECT_EQ(list.GetInt(0x10), static_cast<std::uint64_t>(c.value));
    }
    TlvList prefixed;
    prefixed.AddInt(0x10, 12, u"Ł");
    // The prefix text goes before the digits as its code-page byte, followed by 12 as one packed
    // byte.
    EXPECT_EQ(prefixed.Items()[0].value, (Bytes{0xA3, 0x12}));

    const struct {
        Bytes bytes;
        const char16_t* inner;
    } bad[] = {{{0x1A, 0x34}, u"Pole ma nieprawidłową zawartość"},
               {{}, u"Pole ma nieprawidłową długość"},
               {Bytes(10, 0x11), u"Pole ma nieprawidłową długość"}};
    // A nibble above 9 is bad content. Zero bytes, or more than nine, is a bad length.
    for (const auto& b : bad) {
        TlvList list;
        list.AddBinary(0xDF08, b.bytes.data(), b.bytes.size());
        try {
            list.GetInt(0xDF08);
            ADD_FAILURE();
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), kResultInvalidData);
            EXPECT_EQ(e.FullText(), u"Błąd konwersji pola 0xDF08, (wystąpienie: 1) na Int -> " + std::u16string(b.inner));
        }
    }
    TlvList list;
    try {
        list.AddInt(0xDF08, -1);
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), kResultInvalidData);
        EXPECT_EQ(e.FullText(), u"Błąd dodawania pola 0xDF08 jako Int -> Wartość nie moze być mniejsza niż zero");
    }
    // The refused negative left no item behind.
    EXPECT_TRUE(list.Empty());
}

class LocalTimeInWarsaw : public testing::Test {
protected:
    // A fixed zone makes the local-time results the same on every machine. The previous TZ is
    // saved, and TearDown restores it or unsets it if there was none. tzset after each change
    // makes the C library read TZ again.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_saved = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Europe/Warsaw", 1);
        tzset();
    }
    void TearDown() override {
        if (m_saved) setenv("TZ", m_saved->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> m_saved;
};

TEST_F(LocalTimeInWarsaw, DatesAreCheckedAndNormalised) {
    const auto date = [](const Bytes& bytes) {
        TlvList list;
        list.AddBinary(0xDF10, bytes.data(), bytes.size());
        return list.GetDate(0xDF10);
    };
    std::tm t{};
    // 2023 is not a leap year, so 30 February runs two days past 28 February into 2 March. With
    // only date bytes, the time is midnight.
    std::time_t when = date({0x20, 0x23, 0x02, 0x30});  // 30 February: 2 March
    localtime_r(&when, &t);
    EXPECT_EQ(t.tm_year + 1900, 2023);
    EXPECT_EQ(t.tm_mon + 1, 3);
    EXPECT_EQ(t.tm_mday, 2);
    EXPECT_EQ(t.tm_hour, 0);
    when = date({0x20, 0x24, 0x07, 0x15, 0x13, 0x45, 0x59});
    localtime_r(&when, &t);
    EXPECT_EQ(t.tm_hour, 13);
    EXPECT_EQ(t.tm_min, 45);
    EXPECT_EQ(t.tm_sec, 59);
    // Refused in turn: month 13, month 0, day 32, year 1899, hour 24, minute 60, a three-byte
    // date, and a nibble that is no digit.
    const Bytes bad[] = {{0x20, 0x23, 0x13, 0x01}, {0x20, 0x23, 0x00, 0x01}, {0x20, 0x23, 0x01, 0x32},
                         {0x18, 0x99, 0x01, 0x01}, {0x20, 0x23, 0x01, 0x01, 0x24, 0x00, 0x00},
                         {0x20, 0x23, 0x01, 0x01, 0x12, 0x60, 0x00}, {0x20, 0x23, 0x01},
                         {0x20, 0x23, 0x01, 0x0A}};
    for (const Bytes& b : bad) {
        try {
            date(b);
            ADD_FAILURE() << testing::PrintToString(b);
        } catch (const CException& e) {
            EXPECT_EQ(e.FullText(), u"Nieprawidłowy format daty");
            EXPECT_EQ(e.Code(), kResultInvalidData);
        }
    }
    // Written with the default format: YYYY MM DD hh mm.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 5;
    local.tm_isdst = -1;
    TlvList list;
    list.AddDateTime(0xDF11, std::mktime(&local));
    // The default format has no seconds, so 23:05 on 31 January 2024 takes six packed bytes.
    EXPECT_EQ(list.Items()[0].value, (Bytes{0x20, 0x24, 0x01, 0x31, 0x23, 0x05}));
    try {
        // The trailing "0" leaves an odd digit count that cannot be packed into whole bytes, so it
        // is refused as a bad length.
        list.AddDateTime(0xDF11, std::mktime(&local), "%Y%m%d%H%M%S0");
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(e.FullText(), u"Błąd dodawania pola 0xDF11 jako DateTime -> Nieprawidłowa długość daty");
    }
}

TEST(CExceptionChain, CopiesAreDeepAndTheFullTextJoinsTheChain) {
    const CException inner(u"wewnętrzny", kResultSystemError);
    CException outer(u"zewnętrzny", CException(u"środkowy", inner));
    // The outer exception, built without a code, takes kResultSystemError from its inner chain.
    EXPECT_EQ(outer.Code(), kResultSystemError);
    const CException copy = outer;
    // Reassigning outer must not change the copy's chain, which shows the copy owns its inner
    // exceptions.
    outer = CException(u"inny", kResultTimeout);
    // FullText joins each message from the outermost inward with " -> ".
    EXPECT_EQ(copy.FullText(), u"zewnętrzny -> środkowy -> wewnętrzny");
    ASSERT_NE(copy.Inner(), nullptr);
    EXPECT_EQ(copy.Inner()->Inner()->Code(), kResultSystemError);
    EXPECT_EQ(outer.FullText(), u"inny");
}

}  // namespace
