// The records filled from terminal fields: required and default fields, limits with their texts or
// cut to the field, trims, packed decimals in their low 32 bits, the exchange rate, the bytes at the
// binding offsets; the payment response codes; the card data masks of the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/code_page.h"
#include "termlib/exception.h"
#include "termlib/journal_records.h"
#include "termlib/result_records.h"

namespace {

using namespace junomat;
using Fields = std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>;

std::vector<std::uint8_t> T(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

TlvList List(const Fields& fields) {
    TlvList list;
    for (const auto& [tag, value] : fields) list.Append(tag, value.data(), value.size());
    return list;
}

// A whole payment, to which a case adds, replaces (same tag) or removes (empty value with tag) fields.
Fields Payment(const Fields& changes) {
    Fields f = {{0xDF01, {0x01}},
                {0xDF02, {0x12, 0x34}},
                {0xDF03, {0x01}},
                {0xDF08, {0x12, 0x34, 0x56, 0x78}},
                {0xDF07, {0x20, 0x26, 0x01, 0x02, 0x03, 0x04, 0x05}},
                {0xDF09, T("4111111111111111")}};
    for (const auto& change : changes) {
        auto it = std::find_if(f.begin(), f.end(), [&](const auto& p) { return p.first == change.first; });
        if (it != f.end()) f.erase(it);
        if (!change.second.empty()) f.push_back(change);
    }
    return f;
}

PayAppResult Pay(const Fields& changes) {
    PayAppResult r{};
    FillPayAppResult(List(Payment(changes)), r);
    return r;
}

std::u16string W(const char16_t* text) { return text; }

TEST(ResultRecords, PaymentFieldsFailWithCodeTwoAndTheirTexts) {
    struct Case {
        Fields changes;
        const char16_t* text;  // nullptr: any text
    };
    const std::vector<Case> cases = {
        {{{0xDF01, {}}}, nullptr},  // required
        {{{0xDF07, {}}}, nullptr},
        {{{0xDF04, T("1234567890123")}}, u"Zbyt długi ciąg kodu autoryzacji"},
        {{{0xDF09, T("12345678901234567890")}}, u"Zbyt długi ciąg pola PAN"},
        {{{0xDF55, T(std::string(33, 'N'))}}, u"Zbyt długi ciąg pola card_name"},
        {{{0xDF08, {0x01, 0x23, 0x45, 0x67, 0x89}}}, u"Błąd konwersji pola DF08 na Int"},
        {{{0xDF50, T("1x")}}, nullptr},
        {{{0xDF90, {0x01}}}, nullptr},  // a conversion without its fields
    };
    for (const Case& c : cases) {
        try {
            Pay(c.changes);
            ADD_FAILURE() << "decoded case " << (&c - cases.data());
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), kResultInvalidData);
            if (c.text) {
                EXPECT_EQ(e.Message(), c.text);
            }
        }
    }
}

TEST(ResultRecords, PaymentValuesDefaultsCutsAndOffsets) {
    const PayAppResult full = Pay({{0xDF04, T("123456789012")},
                                   {0xDF09, T("1234567890123456789")},
                                   {0xDF02, {0x99, 0x99, 0x99, 0x99, 0x99}},  // 9 999 999 999: its low 32 bits
                                   {0xDF50, T("17")},
                                   {0xDF90, {0x01}},
                                   {0xDF91, {0x09, 0x78}},
                                   {0xDF92, T("EURO")},
                                   {0xDF93, {0x30, 0x00, 0x12, 0x34}},
                                   {0xDF94, T(std::string(25, '9'))}});
    EXPECT_EQ(W(full.authorisationCode), u"123456789012");
    EXPECT_EQ(W(full.cardNumber), u"1234567890123456789");
    EXPECT_EQ(full.amount, static_cast<std::uint32_t>(9999999999ull & 0xFFFFFFFFu));
    EXPECT_EQ(full.valueDF50, 17);
    EXPECT_EQ(full.valueDF51, -1);
    EXPECT_EQ(full.operatorCode, -1);
    EXPECT_EQ(full.cashBackAmount, 0u);
    EXPECT_EQ(W(full.currency), u"EUR");
    EXPECT_EQ(W(full.valueDF94), std::u16string(20, u'9'));
    EXPECT_FLOAT_EQ(full.exchangeRate, 1.234f);
    EXPECT_EQ(full.currencyConversionOffered, 1);
    EXPECT_EQ(W(full.terminalId), u"12345678");
    EXPECT_EQ(full.transactionTime.wDayOfWeek, 0);
    EXPECT_EQ(full.transactionTime.wMilliseconds, 0);
    EXPECT_EQ(full.transactionTime.wSecond, 5);
    // The host reads by offset: DF90 and the rate behind the 8-byte pointer.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&full);
    std::int32_t df90 = 0;
    float rate = 0;
    std::memcpy(&df90, bytes + (sizeof(void*) == 8 ? 224 : 220), 4);
    std::memcpy(&rate, bytes + (sizeof(void*) == 8 ? 240 : 236), 4);
    EXPECT_EQ(df90, 1);
    EXPECT_FLOAT_EQ(rate, 1.234f);

    const PayAppResult plain = Pay({{0xDF90, {0x00}}, {0xDF93, {0x12, 0x34}}});
    EXPECT_EQ(plain.currencyConversionOffered, 0);
    EXPECT_EQ(plain.exchangeRate, 0.0f);  // no conversion: not read
    PayAppResult question{};
    FillPayAppDccQuestion(List({{0xDF5A, {0x00}},
                                {0xDF5C, {0x02}},
                                {0xDF5B, {1, 2, 3, 4, 5}},
                                {0xDF90, {0x01}},
                                {0xDF91, {0x01}},
                                {0xDF92, T("USD")},
                                {0xDF93, {0x12, 0x34}},
                                {0xDF94, T("x")}}),
                          question);
    EXPECT_FLOAT_EQ(question.exchangeRate, 1234.0f);
    EXPECT_EQ(std::vector<std::uint8_t>(question.dialogId, question.dialogId + 4),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));  // at most 4 bytes
    EXPECT_THROW(FillPayAppDccQuestion(List({{0xDF5A, {0x01}}}), question), CException);
}

TEST(ResultRecords, OtherApplicationsRecords) {
    const std::vector<std::uint8_t> when = {0x20, 0x26, 0x01, 0x02, 0x03, 0x04, 0x05};
    EvAppResult ev{};
    FillEvAppResult(List({{0xDF02, {0x10}},
                          {0xDF03, {0x01}},
                          {0xDF08, {0x01}},
                          {0xDF07, when},
                          {0xDF29, {0x03}},
                          {0xDF2C, T(std::string(32, 'C'))},
                          {0xDF2D, T(std::string(64, 'S'))}}),
                    ev);
    EXPECT_EQ(W(ev.couponName), std::u16string(32, u'C'));
    EXPECT_EQ(W(ev.couponSerialNumber), std::u16string(64, u'S'));
    EXPECT_EQ(W(ev.terminalId), u"00000001");
    try {
        FillEvAppResult(List({{0xDF02, {0x10}}, {0xDF03, {0x01}}, {0xDF08, {0x01}}, {0xDF07, when}, {0xDF29, {0x04}}}),
                        ev);
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(e.Message(), u"Nieprawidłowy sposób płatności");
    }
    GiftAppResult gift{};
    FillGiftAppResult(List({{0xDF01, {0x05}}, {0xDF08, {0x01}}, {0xDF07, when}}), gift);
    EXPECT_EQ(W(gift.cardNumber), u"");
    EXPECT_EQ(gift.stan, -1);
    EXPECT_EQ(gift.dateDF47.wYear, 0);
    PvAppResult pv{};
    FillPvAppResult(List({{0xDF24, {0x01}},
                          {0xDF25, {0x02}},
                          {0xDF27, {0x03}},
                          {0xDF08, {0x01}},
                          {0xDF23, T("  RRN1  ")},
                          {0xDF03, {0x04}},
                          {0xDF07, when}}),
                    53, pv);
    EXPECT_EQ(W(pv.rrn), u"RRN1");
    EXPECT_EQ(pv.paymentMethod, 3);
    EXPECT_EQ(pv.billCount, 3);
    const Fields bill = {{0xDF24, {0x05}}, {0xDF25, {0x01}}, {0xDF08, {0x01}}, {0xDF23, T(" R ")},
                         {0xDF27, {0x01}}, {0xDF40, T(" " + std::string(20, 'A'))}, {0xDF41, T("B")}};
    const auto billWith = [&](const Fields& more) {
        Fields f = bill;
        f.insert(f.end(), more.begin(), more.end());
        return List(f);
    };
    BBAppResult bb{};
    FillBBAppBill(billWith({{0xDF34, T("1")}}), 0, bb);
    EXPECT_EQ(std::make_tuple(bb.productType, bb.amount, bb.paymentMethod, W(bb.rrn), W(bb.textDF40)),
              std::make_tuple(1, 5u, 3, std::u16string(u"R"), std::u16string(16, u'A')));
    bb = {};
    FillBBAppBill(billWith({{0xDF34, T("2")}, {0xDF35, {0x02, 0x01}}, {0xDF39, {0x07}}}), 21, bb);
    EXPECT_EQ(std::make_tuple(bb.productType, bb.additionalDataRequest, bb.valueDF39, bb.amount),
              std::make_tuple(2, 201, 7, 0u));  // status 21: no record fields
    for (const auto& [more, text] : std::vector<std::pair<Fields, std::u16string>>{
             {{{0xDF34, T("4")}}, u"Nieprawidłowy typ rachunku aplikacji Solvina"},
             {{{0xDF34, T("2")}, {0xDF35, {0x01, 0x50}}},
              u"Nieprawidłowy typ rodzaju żądania dodatkowych parametrów aplikacji Solvina"}}) {
        try {
            FillBBAppBill(billWith(more), 21, bb);
            ADD_FAILURE();
        } catch (const CException& e) {
            EXPECT_EQ(e.Message(), text);
        }
    }
    UtaAppResult uta{};
    FillUtaAppResult(List({{0xDF01, T(";1")}, {0xDF02, T(";2")}}), uta);
    EXPECT_EQ(uta.mileage, 0);
    EXPECT_NE(uta.transactionTime.wYear, 0);  // now
    LoyAppResult loy{};
    EXPECT_THROW(FillLoyAppResult(List({{0xDF01, {0x01}},
                                        {0xDF03, {0x01}},
                                        {0xDF08, {0x01}},
                                        {0xDF07, when},
                                        {0xDF12, {0x01}},
                                        {0xDF0E, {0x01}},
                                        {0xDF6B, T("1")}}),
                                  loy),
                 CException);  // adding points without its amount
}

TEST(ResultRecords, PaymentResponseCodes) {
    const std::vector<std::pair<std::u16string, int>> cases = {{u"00", 0},   {u"01", 16}, {u"1", 16},  {u"02", 18},
                                                               {u"03", 20},  {u"05", 66}, {u"06", 33}, {u"99", 17},
                                                               {u"04", 128}, {u"50", 128}};
    for (const auto& [text, status] : cases) EXPECT_EQ(PaymentStatus(text), status);
    for (const std::u16string text : {u"0", u"000", u"", u"0A"}) EXPECT_THROW(PaymentStatus(text), CException);
}

// Each mask keeps the first six and last four digits whatever stands around or between them, and a
// value it gave back, or one masked elsewhere, comes out of it unchanged.
TEST(ResultRecords, CardDataMasksOfTheJournal) {
    const std::vector<std::pair<std::u16string, std::u16string>> pans = {
        {u"4111223333444556", u"411122******4556"},
        {u"1234567890123", u"123456***0123"},
        {u"123456789012", u"********9012"},
        {u"1234", u"1234"},
        {u"", u""},
        {u"BRAK", u"BRAK"},
        {u"411122******4556", u"411122******4556"},
        {u"************4556", u"************4556"},
        // Separators, blanks around, a filler: the same digits kept, the other characters where they were.
        {u"4496 6762 2158 6647", u"4496 67** **** 6647"},
        {u"4496676221586647 ", u"449667******6647 "},
        {u" 4496676221586647", u" 449667******6647"},
        {u"4496676221586647F", u"449667******6647F"},
        {u"4496-6762-2158-6647", u"4496-67**-****-6647"},
        {u"4496.6762.2158.6647", u"4496.67**.****.6647"},
        {u"6274 1234 5678 9012 345", u"6274 12** **** ***2 345"},
        // Under 13 digits only the last four, counted the same way.
        {u"1234 5678 9012", u"**** **** 9012"},
        {u"12-34", u"12-34"},
        // A star does not stand for a separator: a number with one after it is still masked.
        {u"4496676221586647*", u"449667*******647*"},
    };
    for (const auto& [pan, masked] : pans) {
        SCOPED_TRACE(dl::platform::Utf16ToUtf8(pan));
        EXPECT_EQ(MaskCardNumber(pan), masked);
        EXPECT_EQ(MaskCardNumber(masked), masked);
    }
    const std::vector<std::pair<std::u16string, std::u16string>> tracks = {
        {u";4111223333444556=2512101?", u";411122******4556" + std::u16string(9, u'*')},
        {u"%B4111223333444556^NOWAK/J^2512", u"%B411122******4556" + std::u16string(13, u'*')},
        {u";411122******4556=****", u";411122******4556=****"},
        {u";411122******4556=2512101", u";411122******4556=2512101"},  // masked by the terminal
        {u";4111223333444556=*", u";411122******4556**"},
        {u";4111223333444556*=2512", u";411122*******556******"},
        {u" 4111 2233 3344 4556=2512", u" 4111" + std::u16string(20, u'*')},
        {u"1234=99", u"1234***"},
        {u"=", u"="},
        // A star or a short starred run in front is no masked card number: the number after it is masked.
        {u"*;4111223333444556=2512?", u"*" + std::u16string(23, u'*')},
        {u"12*4;4111223333444556=2512?", u"12*4" + std::u16string(23, u'*')},
        // Starred past the first ten digits: what follows is kept, the number loses what it shows past
        // its first six.
        {u";4111111111******=2812?", u";411111**********=2812?"},
        // After a masked number, a card number in clear is masked too; what else follows stays.
        {u";411122******4556=4111111111111111=2512", u";411122******4556=411111******1111=2512"},
    };
    for (const auto& [track, masked] : tracks) {
        SCOPED_TRACE(dl::platform::Utf16ToUtf8(track));
        EXPECT_EQ(MaskTrack(track), masked);
        EXPECT_EQ(MaskTrack(masked), masked);
    }
}

// A kept line that holds a card column in clear (an older library's file, a line a person wrote)
// gives back its row with the column masked as the journal keeps it; a masked one stays as it is.
TEST(ResultRecords, KeptLinesGiveBackTheirCardColumnsMasked) {
    struct Case {
        JournalTable table;
        std::size_t column;
        std::u16string clear, masked;
    };
    const std::vector<Case> cases = {
        {JournalTable::kPay, 7, u"4496 6762 2158 6647", u"4496 67** **** 6647"},
        {JournalTable::kPay, 7, u"4496676221586647", u"449667******6647"},
        {JournalTable::kPay, 7, u"449667******6647", u"449667******6647"},
        {JournalTable::kGift, 6, u"6274123456789012345", u"627412*********2345"},
        {JournalTable::kUta, 0, u"%B4111223333444556^NOWAK", u"%B411122******4556******"},
        {JournalTable::kUta, 1, u";4111223333444556=2512", u";411122******4556*****"},
        {JournalTable::kUta, 1, u"*;4111223333444556=2512", std::u16string(23, u'*')},
        {JournalTable::kLoy, 8, u";6274000011112222=2706", u";627400******2222*****"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dl::platform::Utf16ToUtf8(c.clear));
        const std::vector<unsigned char> record(RecordSize(c.table), 0);
        JournalRow row = RowOf(c.table, record.data());
        ASSERT_LT(c.column, row.values.size());
        row.values[c.column].text = c.clear;  // as it would be in a line no mask went over
        const std::optional<JournalRow> back = RowOfKeptLine(KeptLine(row));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->values[c.column].text, c.masked);
        for (std::size_t i = 0; i < row.values.size(); ++i)
            if (i != c.column) {
                EXPECT_EQ(back->values[i].text, row.values[i].text) << i;
            }
    }
}

}  // namespace
