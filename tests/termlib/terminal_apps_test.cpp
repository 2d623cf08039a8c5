// The bill-payment, loyalty, coupon and gift-card applications' parts on their own: the status tables
// of their answers, the gift-card dialog and the loyalty card read filled from terminal fields, the
// batch record's payment-method limit, the date-time fields of their requests, and the journal's
// retention purge over masked card numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/code_page.h"
#include "support/private_temp_folder.h"
#include "termlib/app_requests.h"
#include "termlib/exception.h"
#include "termlib/journal_records.h"
#include "termlib/result_records.h"
#include "termlib/terminal_apps.h"

namespace {

using namespace junomat;
using Fields = std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>;

// Copies a string's chars as raw bytes, for TLV values given as text such as a reference or a
// track.
std::vector<std::uint8_t> T(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Builds the TLV list in the given order; repeated tags become separate occurrences, which the
// gift dialog case relies on.
TlvList List(const Fields& fields) {
    TlvList list;
    for (const auto& [tag, value] : fields) list.Append(tag, value.data(), value.size());
    return list;
}

// The message and code of what call throws; code -1 when it throws nothing.
std::pair<std::u16string, int> Failure(const std::function<void()>& call) {
    // Only CException is caught. Any other exception escapes and fails the test outright instead
    // of being read as a result.
    try {
        call();
    } catch (const CException& e) {
        return {e.Message(), e.Code()};
    }
    return {u"", -1};
}

// Each table maps a two-digit status text to a result code, and the same text can map differently
// per table and per message kind. For example, "01" gives 64 for a final message but 16 for a bill
// message in the first bill-payment table. Every text outside a table's listed set, including ones
// not shown, is expected to throw that table's own text with code 2.
TEST(TerminalAppStatus, EveryTableMapsItsCodes) {
    using Table = std::function<int(const std::u16string&)>;
    struct Case {
        const char* name;
        Table table;
        std::vector<std::pair<std::u16string, int>> codes;
        const char16_t* zeroText;
    };
    // The bill-payment tables take the message kind as a second argument; these wrappers fix it so
    // all tables fit the one-argument Table type.
    const auto pv = [](BillMessage m) { return [m](const std::u16string& t) { return PvAppStatus(t, m); }; };
    const auto bb = [](BillMessage m) { return [m](const std::u16string& t) { return BBAppStatus(t, m); }; };
    const char16_t* pvText = u"Nieprawidłowy status zakończenia płatności lub transakcji Payvory";
    const char16_t* bbText = u"Nieprawidłowy status zakończenia płatności lub transakcji Solvina";
    // Shared by three tables. "2" without its leading zero is accepted here and gives 18, while
    // the malformed-zero check below refuses "0". Several unknown codes ("04", "05", "98") all map
    // to 128.
    const std::vector<std::pair<std::u16string, int>> loyalty = {
        {u"00", 0}, {u"01", 16}, {u"2", 18}, {u"03", 64}, {u"99", 129}, {u"04", 128}, {u"05", 128}, {u"98", 128}};
    const std::vector<Case> cases = {
        {"Payvora final",
         pv(BillMessage::kFinal),
         {{u"00", 0}, {u"01", 64}, {u"02", 18}, {u"03", 128}, {u"99", 17}, {u"04", 128}},
         pvText},
        {"Payvora bill",
         pv(BillMessage::kBill),
         {{u"00", 0}, {u"01", 16}, {u"02", 17}, {u"03", 64}, {u"99", 128}, {u"04", 128}},
         pvText},
        {"Solvina final",
         bb(BillMessage::kFinal),
         {{u"00", 0},
          {u"01", 18},
          {u"02", 128},
          {u"03", 64},
          {u"04", 128},
          {u"05", 128},
          {u"06", 128},
          {u"07", 22},
          {u"08", 23},
          {u"99", 17},
          {u"09", 128}},
         bbText},
        {"Solvina bill",
         bb(BillMessage::kBill),
         {{u"00", 0},
          {u"01", 18},
          {u"02", 128},
          {u"03", 64},
          {u"04", 21},
          {u"05", 17},
          {u"06", 17},
          {u"07", 128},
          {u"08", 128},
          {u"99", 128}},
         bbText},
        {"loyalty", LoyAppStatus, loyalty, u"Nieprawidłowy status zakończenia transakcji płatniczej"},
        {"loyalty card read", LoyCardReadStatus, loyalty, u"Nieprawidłowy status operacji"},
        {"coupons", CpnAppStatus, loyalty, u"Nieprawidłowy status zakończenia transakcji aplikacji kuponów"},
        {"gift cards",
         GiftAppStatus,
         {{u"00", 0},
          {u"01", 16},
          {u"02", 18},
          {u"03", 64},
          {u"04", 21},
          {u"05", 24},
          {u"06", 25},
          {u"99", 129},
          {u"07", 128}},
         u"Nieprawidłowy status zakończenia transakcji karą podarunkową"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is converted to UTF-8 for the failure message, because gtest cannot print
        // u16string readably.
        for (const auto& [text, status] : c.codes) EXPECT_EQ(c.table(text), status) << dl::platform::Utf16ToUtf8(text);
        // A zero written otherwise than "00", and texts that are no number.
        for (const std::u16string bad : {u"0", u"000", u"", u"0A", u" 00"})
            EXPECT_EQ(Failure([&] { c.table(bad); }), std::make_pair(std::u16string(c.zeroText), 2));
    }
}

// A packed-decimal timestamp in the same digit layout AddSystemTime writes below, shared by the
// record fixtures as their DF07 field.
const std::vector<std::uint8_t> kWhen = {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30};

// Both result fillers read the payment method from DF29. A single byte 0 to 3 is stored as is; 4,
// or any value longer than one byte, throws the bad-method text with code 2. A missing DF29 throws
// code 2 for the batch operation (51).
TEST(TerminalAppRecords, BatchResultsRefuseAPaymentMethodAbove3) {
    // Minimal field sets each filler needs to succeed apart from DF29. The two sets differ in the
    // tags they carry (DF33 versus DF32) and in their DF08 value.
    const Fields pv = {{0xDF30, {0x10}},   {0xDF31, {0x01}}, {0xDF33, {0x02}}, {0xDF08, {0x05}},
                       {0xDF23, T("RRN")}, {0xDF03, {0x01}}, {0xDF07, kWhen}};
    const Fields bb = {{0xDF30, {0x10}},   {0xDF31, {0x01}}, {0xDF32, {0x02}}, {0xDF08, {0x08}},
                       {0xDF23, T("RRN")}, {0xDF03, {0x01}}, {0xDF07, kWhen}};
    // Takes the fields by value so each call appends DF29 to a fresh copy. An empty method means
    // DF29 is left out altogether.
    const auto with = [](Fields f, std::vector<std::uint8_t> method) {
        if (!method.empty()) f.push_back({0xDF29, method});
        return List(f);
    };
    const std::u16string badMethod = u"Nieprawidłowy sposób płatności";
    struct Case {
        std::vector<std::uint8_t> method;
        int expected;  // the record's method, or -1 when the decoding fails with badMethod, -2 when missing
    };
    // The two-byte {0x01, 0x00} would be 100 as packed decimal. It fails, which shows the limit
    // also rejects lengths other than one byte.
    for (const Case& c : std::vector<Case>{{{0x00}, 0}, {{0x03}, 3}, {{0x04}, -1}, {{0x01, 0x00}, -1}, {{}, -2}}) {
        SCOPED_TRACE(c.expected);
        PvAppResult p{};
        BBAppResult b{};
        // Fresh zeroed records each round, so a method left over from an earlier case cannot pass
        // for this one.
        const auto pvFailure = Failure([&] { FillPvAppResult(with(pv, c.method), 51, p); });
        const auto bbFailure = Failure([&] { FillBBAppResult(with(bb, c.method), b); });
        // The expected value is overloaded: 0 or more is the stored method, −1 means the
        // bad-method failure, −2 means DF29 is absent.
        if (c.expected >= 0) {
            EXPECT_EQ(pvFailure.second, -1);
            EXPECT_EQ(bbFailure.second, -1);
            EXPECT_EQ(std::make_pair(p.paymentMethod, b.paymentMethod), std::make_pair(c.expected, c.expected));
        } else if (c.expected == -1) {
            EXPECT_EQ(pvFailure, std::make_pair(badMethod, 2));
            EXPECT_EQ(bbFailure, std::make_pair(badMethod, 2));
        } else {
            EXPECT_EQ(pvFailure.second, 2);  // required for the batch's end
            EXPECT_EQ(bbFailure.second, 2);
        }
    }
    // A bill (operation 53) defaults it to 3 and keeps the same limit.
    PvAppResult bill{};
    // Bill fields (operation 53) use DF24/DF25/DF27 in place of the batch's DF30/DF31/DF33, and
    // carry no DF29 at first.
    const Fields pvBill = {{0xDF24, {0x10}},   {0xDF25, {0x01}}, {0xDF27, {0x01}}, {0xDF08, {0x05}},
                           {0xDF23, T("RRN")}, {0xDF03, {0x01}}, {0xDF07, kWhen}};
    // Without DF29, a bill does not fail the way a batch does; the method defaults to 3.
    FillPvAppResult(List(pvBill), 53, bill);
    EXPECT_EQ(bill.paymentMethod, 3);
    // The default does not widen the range: an explicit 5 on a bill is refused with the same text
    // and code as a batch.
    EXPECT_EQ(Failure([&] { FillPvAppResult(with(pvBill, {0x05}), 53, bill); }), std::make_pair(badMethod, 2));
}

TEST(TerminalAppRecords, GiftDialogsOfEachType) {
    // Fields every dialog type shares: DF08 becomes the terminal id, DF5C the value checked at 7,
    // and DF5B the dialog id. DF5B is five bytes, but only the first four are compared below.
    const Fields common = {{0xDF08, {0x10}}, {0xDF5C, {0x07}}, {0xDF5B, {0x01, 0x02, 0x03, 0x04, 0x05}}};
    // DF5A carries the dialog type. The type-specific fields are appended after the common ones,
    // so their order among themselves is kept.
    const auto dialog = [&](std::uint8_t type, const Fields& more) {
        Fields f = common;
        f.push_back({0xDF5A, {type}});
        f.insert(f.end(), more.begin(), more.end());
        return List(f);
    };
    struct Case {
        const char* name;
        TlvList fields;
        std::u16string failure;                                                        // empty: filled
        // The expected dialogType, amount, valueDF4B and valueDF4C, compared as one tuple so a
        // single mismatch shows all four.
        std::tuple<std::int32_t, std::uint32_t, std::int32_t, std::int32_t> values{};  // type, amount, DF4B, DF4C
        std::vector<std::u16string> texts;
    };
    // Type 0 needs an amount: DF02 {0x12, 0x00} reads as packed decimal 1200. Type 1 needs DF4B
    // and DF4C (0x50 gives 50). Type 2 collects DF4D texts and stops at the first empty
    // occurrence, so "never" is not read. Type 3 is refused.
    const std::vector<Case> cases = {
        {"type 0", dialog(0, {{0xDF02, {0x12, 0x00}}, {0xDF4D, T("A")}}), u"", {0, 1200u, 0, 0}, {u"A"}},
        {"type 0 without an amount", dialog(0, {}), u"Nie odnaloziono pola TLV"},
        {"type 1", dialog(1, {{0xDF4B, {0x01}}, {0xDF4C, {0x50}}}), u"", {1, 0u, 1, 50}, {}},
        {"type 1 without DF4B", dialog(1, {{0xDF4C, {0x50}}}), u"Nie odnaloziono pola TLV"},
        {"type 2, texts up to the first empty one",
         dialog(2, {{0xDF4D, T("Karta 50")},
                    {0xDF4D, T("Karta 100")},
                    {0xDF4D, T("Karta 200")},
                    {0xDF4D, {}},
                    {0xDF4D, T("never")}}),
         u"",
         {2, 0u, 0, 0},
         {u"Karta 50", u"Karta 100", u"Karta 200"}},
        {"type 3", dialog(3, {}), u"Nieobsługiwany typ dialogu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GiftAppResult result{};
        GiftAppDialog d{};
        std::vector<std::u16string> texts;
        const auto failure = Failure([&] { FillGiftAppDialog(c.fields, result, d, texts); });
        if (!c.failure.empty()) {
            EXPECT_EQ(failure.second, 2);
            // Only the start of the text is compared, because a missing-field message goes on to
            // name the tag and its occurrence.
            EXPECT_EQ(failure.first.substr(0, c.failure.size()), c.failure);  // a missing field names its tag
            continue;
        }
        // ASSERT stops this case on an unexpected failure, so the field checks below never run
        // against a half-filled dialog.
        ASSERT_EQ(failure.second, -1) << dl::platform::Utf16ToUtf8(failure.first);
        EXPECT_EQ(std::make_tuple(d.dialogType, d.amount, d.valueDF4B, d.valueDF4C), c.values);
        EXPECT_EQ(d.valueDF5C, 7);
        EXPECT_EQ(std::vector<std::uint8_t>(d.dialogId, d.dialogId + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
        // DF08 {0x10} is packed decimal 10, written as an eight-digit zero-padded id, giving
        // "00000010".
        EXPECT_EQ(std::u16string(result.terminalId), u"00000010");
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(TerminalAppRecords, LoyaltyCardReadFillsOnlyAWholeAnswer) {
    // A complete answer: DF03 {0x12} gives stan 12, DF08 gives id "00000007", DF12 {0x01, 0x00}
    // gives 100 points, and DF14 gives the date 2027-06-30. DF6B is the second track, copied as
    // text.
    const Fields card = {{0xDF01, {0x05}},       {0xDF03, {0x12}},
                         {0xDF08, {0x07}},       {0xDF07, kWhen},
                         {0xDF12, {0x01, 0x00}}, {0xDF14, {0x20, 0x27, 0x06, 0x30}},
                         {0xDF15, {0x03}},       {0xDF6B, T(";6274000011112222=2706")}};
    LoyCardData data{};
    FillLoyCardData(List(card), data);
    EXPECT_EQ(std::make_tuple(data.stan, data.operatorCode, std::u16string(data.terminalId), data.pointsBefore,
                              data.cardDate.wYear, data.cardDate.wMonth, data.cardDate.wDay, data.valueDF15,
                              std::u16string(data.secondTrack)),
              std::make_tuple(12, -1, std::u16string(u"00000007"), 100, 2027, 6, 30, 3,
                              std::u16string(u";6274000011112222=2706")));
    // Replaces one tag's value in a copy of the good answer, so each case differs from a passing
    // answer by exactly one field.
    const auto changed = [&](std::uint16_t tag, std::vector<std::uint8_t> value) {
        Fields f = card;
        for (auto& [t, v] : f)
            if (t == tag) v = value;
        return List(f);
    };
    struct Case {
        TlvList fields;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {changed(0xDF01, {0x01}), u"Odebrano komunikat nie będący odpowiedzią na pytanie o dane karty lojalnościowej"},
        {changed(0xDF6B, T(std::string(38, '1'))), u"Zbyt długi bufor ścieżki drugiej przy odczycie danych karty"},
    };
    for (const Case& c : cases) {
        LoyCardData untouched;
        // Every byte is set to 0x5A so any write by a failed fill shows up in the memcmp. The fill
        // must throw before touching the record.
        std::memset(&untouched, 0x5A, sizeof untouched);
        LoyCardData before = untouched;
        EXPECT_EQ(Failure([&] { FillLoyCardData(c.fields, untouched); }), std::make_pair(c.text, 2));
        EXPECT_EQ(std::memcmp(&before, &untouched, sizeof before), 0);
    }
}

TEST(TerminalAppRequests, DateTimeFieldsFromSystemTimes) {
    const auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        SYSTEMTIME t{};
        t.wYear = static_cast<std::uint16_t>(y);
        t.wMonth = static_cast<std::uint16_t>(mo);
        t.wDay = static_cast<std::uint16_t>(d);
        t.wHour = static_cast<std::uint16_t>(h);
        t.wMinute = static_cast<std::uint16_t>(mi);
        t.wSecond = static_cast<std::uint16_t>(s);
        return t;
    };
    // Each call appends one item, with the date formatted by the pattern and stored as packed
    // decimal: "%Y%m%d" on 2026-12-15 gives 20 26 12 15, four bytes.
    TlvList fields;
    AddSystemTime(fields, 0xDF43, at(2026, 12, 15), "%Y%m%d");
    AddSystemTime(fields, 0xDF07, at(2026, 2, 28, 23, 59, 58), "%Y%m%d%H%M%S");
    ASSERT_EQ(fields.Items().size(), 2u);
    EXPECT_EQ(fields.Items()[0].value, (std::vector<std::uint8_t>{0x20, 0x26, 0x12, 0x15}));
    EXPECT_EQ(fields.Items()[1].value, (std::vector<std::uint8_t>{0x20, 0x26, 0x02, 0x28, 0x23, 0x59, 0x58}));
    // Times that are none are refused, never sent as another date.
    for (const SYSTEMTIME& bad : {at(0, 12, 15), at(2026, 0, 1), at(2026, 13, 1), at(2026, 2, 30), at(2026, 1, 0),
                                  at(2026, 1, 1, 24), at(2026, 1, 1, 0, 60)}) {
        try {
            AddSystemTime(fields, 0xDF44, bad, "%Y%m%d");
            // Reached only if AddSystemTime accepted an impossible time; the date parts printed
            // identify which one.
            ADD_FAILURE() << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
        } catch (const CException& e) {
            EXPECT_EQ(e.FullText(), u"Błąd dodawania pola 0xDF44 jako DateTime -> Błąd konwersji");
            EXPECT_EQ(e.Code(), kResultInvalidArgument);
        }
    }
    // The refused calls must not have appended partial items, so the list still holds only the two
    // valid fields.
    EXPECT_EQ(fields.Items().size(), 2u);
}

// The purge deletes by the transaction time alone: a kept row keeps its masked card number.
TEST(TerminalAppJournal, RetentionPurgeKeepsTheMaskedRows) {
    const std::string folder = TestTempFolder() + "/store";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Times relative to now (86400 seconds per day), so the rows fall on either side of the 7-day
    // limit whenever the test runs.
    const auto daysAgo = [](int days) {
        const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
        return ToSystemTime(t);
    };
    CJournal journal;
    // The second argument is the retention in days. After the reopen, only the rows 2 days old
    // remain, and the 30-day rows are gone from both tables.
    journal.Open(folder, 7);
    for (const int days : {2, 30}) {
        GiftAppResult gift{};
        gift.transactionType = 1;
        gift.transactionTime = daysAgo(days);
        // Full card numbers are written without a terminator; the zeroed record supplies one when
        // the buffer is longer than the copied text.
        std::u16string(u"6274123456789012345").copy(gift.cardNumber, 19);
        InsertRecord(journal, JournalTable::kGift, &gift);
        PayAppResult pay{};
        pay.transactionType = 1;
        pay.transactionTime = daysAgo(days);
        std::u16string(u"4111223333444556").copy(pay.cardNumber, 16);
        InsertRecord(journal, JournalTable::kPay, &pay);
    }
    // Closing and reopening shows that the purge and the masking hold in what was stored, not only
    // in memory.
    journal.Close();
    journal.Open(folder, 7);
    // A range from 2000 to 2100 covers any run date, so the count depends only on what the purge
    // kept.
    SystemTime from, to;
    from.wYear = 2000;
    from.wMonth = from.wDay = 1;
    to.wYear = 2100;
    to.wMonth = to.wDay = 1;
    std::size_t count = 0;
    const std::vector<unsigned char> gifts = ReadRecords(journal, JournalTable::kGift, from, to, count);
    ASSERT_EQ(count, 1u);
    GiftAppResult gift{};
    std::memcpy(&gift, gifts.data(), sizeof gift);
    // The mask keeps the first 6 and last 4 digits: a 19-digit number gets 9 asterisks, and the
    // 16-digit one below gets 6.
    EXPECT_EQ(std::u16string(gift.cardNumber), u"627412*********2345");
    // Checks the kept row is the 2-day one; the 30-day row would fall on a different day.
    EXPECT_EQ(gift.transactionTime.wDay, daysAgo(2).wDay);
    const std::vector<unsigned char> pays = ReadRecords(journal, JournalTable::kPay, from, to, count);
    ASSERT_EQ(count, 1u);
    PayAppResult pay{};
    std::memcpy(&pay, pays.data(), sizeof pay);
    EXPECT_EQ(std::u16string(pay.cardNumber), u"411122******4556");
}

}  // namespace

// A kept row's line gives back every value as the journal would bind it, whatever its texts hold
// (separators, line ends, escapes, letters beyond ASCII, surrogate halves); a line that is no row of
// its table gives none.
TEST(TerminalAppJournal, KeptLinesGiveBackTheirRowsAndRefuseAnythingElse) {
    // Texts meant to break a line format: tab and line breaks, a backslash, a literal escape
    // sequence, Polish letters, lone and reversed surrogate halves, and the DEL character.
    const std::vector<std::u16string> texts = {
        u"",        u"PARAGON 1",    u"a\tb",   u"x\ny\rz",       u"back\\slash",
        u"\\u0041", u"Zażółć gęślą", u"\xD800", u"\xDC00x\xD83D", std::u16string(1, u'\x7F'),
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(dl::platform::Utf16ToUtf8(text));
        GiftAppResult gift{};
        // Extreme numbers: a negative type, an amount above the signed 32-bit range, and the
        // largest signed 32-bit stan. All must come back unchanged.
        gift.transactionType = -7;
        gift.amount = 4000000000u;
        gift.stan = 2147483647;
        gift.transactionTime.wYear = 2026;
        gift.transactionTime.wMonth = 12;
        gift.transactionTime.wDay = 15;
        gift.transactionTime.wHour = 23;
        gift.transactionTime.wMinute = 59;
        gift.transactionTime.wSecond = 58;
        std::u16string(u"6274123456789012345").copy(gift.cardNumber, 19);
        // The receipt text fills the start of its buffer; the zeroed record terminates it.
        text.copy(gift.receiptNumber, text.size());
        const JournalRow row = RowOf(JournalTable::kGift, &gift);
        // A kept line is one text line: a table name followed by tab-separated typed values, so
        // escaping must remove every raw tab and line break from the texts.
        const std::string line = KeptLine(row);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // Eight tabs give nine columns: the table name plus eight values, whatever the receipt
        // text held.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8);
        // The card number is masked before the line is made, so the line holds no full number.
        EXPECT_EQ(line.find("6274123456789012345"), std::string::npos);  // masked as in the journal
        const std::optional<JournalRow> back = RowOfKeptLine(line);
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->table, JournalTable::kGift);
        ASSERT_EQ(back->values.size(), row.values.size());
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            const JournalValue &a = row.values[i], &b = back->values[i];
            // Each value must match in kind, number and text, and below in every time field, so no
            // field may be altered by the round trip.
            EXPECT_EQ(std::make_tuple(a.kind, a.number, a.text), std::make_tuple(b.kind, b.number, b.text)) << i;
            EXPECT_EQ(
                std::make_tuple(a.time.wYear, a.time.wMonth, a.time.wDay, a.time.wHour, a.time.wMinute, a.time.wSecond),
                std::make_tuple(b.time.wYear, b.time.wMonth, b.time.wDay, b.time.wHour, b.time.wMinute, b.time.wSecond))
                << i;
        }
    }
    // Each column after the table name is a kind letter, a colon and a value: l and i numbers, s a
    // text, d a "YYYY-MM-DD hh:mm:ss" time.
    const std::string good = "ev_trx\tl:5\ti:1\ti:2\ts:00000001\td:2026-12-15 10:20:30\ti:1";
    ASSERT_TRUE(RowOfKeptLine(good).has_value());
    const std::vector<std::string> bads = {
        std::string(),
        std::string("ev_trx"),
        std::string("ev_trxx") + good.substr(6),
        good + "\ti:1",
        good.substr(0, good.rfind('\t')),
        "ev_trx\ti:5" + good.substr(good.find("\ti:1")),
        "ev_trx\tl:5\ti:2147483648" + good.substr(good.find("\ti:2")),
        "ev_trx\tl:+5" + good.substr(10),
        "ev_trx\tl:5\ti:1\ti:2\ts:\\u12\td:2026-12-15 10:20:30\ti:1",
        "ev_trx\tl:5\ti:1\ti:2\ts:\xC3\td:2026-12-15 10:20:30\ti:1",
        "ev_trx\tl:5\ti:1\ti:2\ts:\xED\xA0\x80\td:2026-12-15 10:20:30\ti:1",
        "ev_trx\tl:5\ti:1\ti:2\ts:a\\b\td:2026-12-15 10:20:30\ti:1",
        "ev_trx\tl:5\ti:1\ti:2\ts:x\td:2026-12-15 10:20:3\ti:1",
        "ev_trx\tl:5\ti:1\ti:2\ts:x\td:2026-12-15T10:20:30\ti:1",
        "ev_trx\tl:5\ti:1\ti:2\ts:x\r\td:2026-12-15 10:20:30\ti:1",
    };
    for (const std::string& bad : bads) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(RowOfKeptLine(bad).has_value());
    }
}
