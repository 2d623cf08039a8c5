/*
 * Turns the parsed fields of a terminal message (a TlvList) into fixed-layout result records,
 * driven by tables of FieldRule. Each row names a tag, a conversion kind and a byte offset in the
 * record. FillRecord applies a table row by row through FillOne, so the first failing row decides
 * which exception is thrown. The per-application Fill functions choose their tables, some by
 * operation, by status, or by a field an earlier table has already written into the record.
 * PaymentStatus maps the status text to a status code, and MaskCardNumber hides the middle digits
 * of a card number.
 */
#include "termlib/result_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/card_number_mask.h"

#include "termlib/exception.h"

namespace junomat {

namespace {

// Strips only spaces, and only at the two ends: u"  12 " gives u"12", and a text of nothing but
// spaces gives an empty string.
std::u16string Trimmed(const std::u16string& text) {
    const auto first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

// Writes at most capacity - 1 char16_t characters plus a terminating 0 at rule.offset. If the rule
// has a tooLong message, a text longer than maxLength (or capacity - 1 when maxLength is 0)
// throws; without one, the excess is cut off. Example: the authorisation code rule (capacity 14,
// maxLength 12) throws on 13 characters and stores 12.
void PutText(void* record, const FieldRule& rule, std::u16string text) {
    if (rule.trim) text = Trimmed(text);
    const std::size_t limit = rule.maxLength ? rule.maxLength : rule.capacity - 1;
    if (rule.tooLong && text.size() > limit) throw CException(rule.tooLong, kResultInvalidData);
    if (text.size() > rule.capacity - 1) text.resize(rule.capacity - 1);
    auto* field = reinterpret_cast<char16_t*>(static_cast<std::uint8_t*>(record) + rule.offset);
    std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
    field[text.size()] = 0;
}

// memcpy writes at any offset regardless of alignment; the bytes go in host order.
void PutInt32(void* record, std::size_t offset, std::uint32_t value) {
    std::memcpy(static_cast<std::uint8_t*>(record) + offset, &value, sizeof value);
}

// Accepts 1 to 10 digits after trimming spaces, with no sign, up to INT32_MAX. u" 0042" gives 42;
// u"-1" fails the digit check; u"2147483648" has ten digits but fails the range check.
std::int64_t DecimalText(const std::u16string& text, std::uint16_t tag) {
    const CException bad(u"Błąd konwersji pola DF" + Hex(tag & 0xFFu) + u" na Int", kResultInvalidData);
    const std::u16string digits = Trimmed(text);
    if (digits.empty() || digits.size() > 10) throw bad;
    std::int64_t value = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') throw bad;
        value = value * 10 + (c - u'0');
    }
    if (value > INT32_MAX) throw bad;
    return value;
}

// A null item means the tag is absent. Then kInt and kDecimalText store the fallback, kText stores
// an empty string and kTimeOrNow the current time, while kTime, kTerminalId, kRate and kBytes4
// leave the record's bytes as they were.
void FillOne(const TlvList& fields, const FieldRule& rule, void* record) {
    auto* bytes = static_cast<std::uint8_t*>(record);
    const TlvItem* item = fields.Find(rule.tag, 1, rule.required);
    switch (rule.kind) {
        case FieldKind::kInt: {
            const std::uint64_t value = item ? fields.GetInt(rule.tag) : static_cast<std::uint64_t>(rule.fallback);
            // Only a present value is checked against maxLength: payment-method rows with
            // maxLength 3 reject 4 and above, while a fallback of 3 is not checked. A value above
            // 32 bits keeps only its low 32 bits.
            if (item && rule.tooLong && value > rule.maxLength) throw CException(rule.tooLong, kResultInvalidData);
            PutInt32(record, rule.offset, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
            break;
        }
        case FieldKind::kText: PutText(record, rule, item ? fields.GetString(rule.tag) : std::u16string()); break;
        case FieldKind::kDecimalText:
            // An absent field with fallback -1 is stored as 0xFFFFFFFF.
            PutInt32(
                record, rule.offset,
                static_cast<std::uint32_t>(item ? DecimalText(fields.GetString(rule.tag), rule.tag) : rule.fallback));
            break;
        case FieldKind::kTime:
        case FieldKind::kTimeOrNow: {
            if (!item && rule.kind == FieldKind::kTime) break;
            const SYSTEMTIME time = item ? ToSystemTime(fields.GetDate(rule.tag)) : ToSystemTime(std::time(nullptr));
            std::memcpy(bytes + rule.offset, &time, sizeof time);
            break;
        }
        // Stores ids of up to 8 digits as exactly 8 zero-padded ASCII digits through PutText, so
        // 1234 is stored as u"00001234". Capacity 9 in the tables holds those 8 digits and the
        // terminator. Larger ids throw, with a nested length error.
        case FieldKind::kTerminalId: {
            if (!item) break;
            const std::uint64_t id = fields.GetInt(rule.tag);
            if (id > 99999999u)
                throw CException(u"Błąd konwersji pola DF08 na Int",
                                 CException(u"Pole ma nieprawidłową długość", kResultInvalidData));
            char digits[16];
            std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(id));
            std::u16string text;
            for (const char* p = digits; *p; ++p) text.push_back(static_cast<char16_t>(*p));
            PutText(record, rule, text);
            break;
        }
        // The integer holds a decimal exponent above 10^7 and a 7-digit mantissa below it. For
        // 23456789 the exponent is 2 and the mantissa 3456789, stored as the float 34567.89.
        case FieldKind::kRate: {
            if (!item) break;
            const std::uint64_t value = fields.GetInt(rule.tag);
            std::uint64_t exponent = value / 10000000u;
            double rate = static_cast<double>(value % 10000000u);
            while (exponent-- > 0) rate /= 10.0;
            const float f = static_cast<float>(rate);
            std::memcpy(bytes + rule.offset, &f, sizeof f);
            break;
        }
        case FieldKind::kBytes4:
            // Copies up to 4 raw bytes; a shorter value leaves the rest of the field as it was.
            if (item)
                std::memcpy(bytes + rule.offset, item->value.data(), std::min<std::size_t>(4, item->value.size()));
            break;
    }
}

#define AT(field) offsetof(PayAppResult, field)
// Rows read as tag, kind, offset, capacity (characters, terminator included), required, fallback,
// too-long message, maxLength and trim. DF90 comes last, so FillPayAppResult can test valueDF90
// once this table is applied.
constexpr FieldRule kPayRules[] = {
    {0xDF01, FieldKind::kInt, AT(transactionType), 0, true, 0, nullptr},
    {0xDF02, FieldKind::kInt, AT(amount), 0, true, 0, nullptr},
    {0xDF03, FieldKind::kInt, AT(stan), 0, true, 0, nullptr},
    {0xDF04, FieldKind::kText, AT(authorisationCode), 14, false, 0, u"Zbyt długi ciąg kodu autoryzacji", 12},
    {0xDF05, FieldKind::kInt, AT(operatorCode), 0, false, -1, nullptr},
    {0xDF08, FieldKind::kTerminalId, AT(terminalId), 9, true, 0, nullptr},
    {0xDF07, FieldKind::kTime, AT(transactionTime), 0, true, 0, nullptr},
    {0xDF09, FieldKind::kText, AT(cardNumber), 21, true, 0, u"Zbyt długi ciąg pola PAN", 19},
    {0xDF0C, FieldKind::kInt, AT(cashBackAmount), 0, false, 0, nullptr},
    {0xDF55, FieldKind::kText, AT(cardName), 34, false, 0, u"Zbyt długi ciąg pola card_name", 32},
    {0xDF50, FieldKind::kDecimalText, AT(valueDF50), 0, false, -1, nullptr},
    {0xDF51, FieldKind::kDecimalText, AT(valueDF51), 0, false, -1, nullptr},
    {0xDF52, FieldKind::kDecimalText, AT(valueDF52), 0, false, -1, nullptr},
    {0xDF53, FieldKind::kDecimalText, AT(valueDF53), 0, false, -1, nullptr},
    {0xDF90, FieldKind::kInt, AT(valueDF90), 0, false, 0, nullptr},
};
// Present with a conversion (DF90 not 0), and in the currency question.
constexpr FieldRule kPayConversionRules[] = {
    {0xDF91, FieldKind::kInt, AT(valueDF91), 0, true, 0, nullptr},
    {0xDF92, FieldKind::kText, AT(currency), 4, true, 0, nullptr},
    {0xDF93, FieldKind::kRate, AT(exchangeRate), 0, true, 0, nullptr},
    {0xDF94, FieldKind::kText, AT(valueDF94), 21, true, 0, nullptr},
};
// DF90 appears here as required, whereas kPayRules takes it as optional with a fallback of 0.
constexpr FieldRule kPayQuestionRules[] = {
    {0xDF90, FieldKind::kInt, AT(valueDF90), 0, true, 0, nullptr},
    {0xDF5C, FieldKind::kInt, AT(valueDF5C), 0, true, 0, nullptr},
    {0xDF5B, FieldKind::kBytes4, AT(dialogId), 0, true, 0, nullptr},
};
#undef AT

// Shared by the payment-method rows; with their maxLength of 3, a present value above 3 throws.
constexpr const char16_t* kBadMethod = u"Nieprawidłowy sposób płatności";

#define AT(R, field) offsetof(R, field)
// Mileage falls back to 0 when absent, and the transaction time falls back to the current time.
constexpr FieldRule kUtaRules[] = {
    {0xDF01, FieldKind::kText, AT(UtaAppResult, firstTrack), 77, true, 0,
     u"Zakończenie transakcji flotowej: Zbyt długie pole first_track"},
    {0xDF02, FieldKind::kText, AT(UtaAppResult, secondTrack), 38, true, 0,
     u"Zakończenie transakcji flotowej: Zbyt długie pole second_track"},
    {0xDF03, FieldKind::kDecimalText, AT(UtaAppResult, mileage), 0, false, 0, nullptr},
    {0xDF07, FieldKind::kTimeOrNow, AT(UtaAppResult, transactionTime), 0, false, 0, nullptr},
};
constexpr FieldRule kEvRules[] = {
    {0xDF02, FieldKind::kInt, AT(EvAppResult, value), 0, true, 0, nullptr},
    {0xDF03, FieldKind::kInt, AT(EvAppResult, stan), 0, true, 0, nullptr},
    {0xDF05, FieldKind::kInt, AT(EvAppResult, operatorCode), 0, false, -1, nullptr},
    {0xDF08, FieldKind::kTerminalId, AT(EvAppResult, terminalId), 9, true, 0, nullptr},
    {0xDF07, FieldKind::kTime, AT(EvAppResult, transactionTime), 0, true, 0, nullptr},
    {0xDF29, FieldKind::kInt, AT(EvAppResult, paymentMethod), 0, true, 0, kBadMethod, 3},
    {0xDF2A, FieldKind::kText, AT(EvAppResult, topUpCode), 33, false, 0, u"Zbyt długi ciąg kodu doładowania"},
    {0xDF2B, FieldKind::kText, AT(EvAppResult, issuerName), 33, false, 0, u"Zbyt długi ciąg nazwy wystawcy"},
    {0xDF2C, FieldKind::kText, AT(EvAppResult, couponName), 33, false, 0, u"Zbyt długi ciąg nazwy kuponu"},
    {0xDF2D, FieldKind::kText, AT(EvAppResult, couponSerialNumber), 65, false, 0, u"Zbyt długi ciąg sn kuponu"},
};
// FillPvAppResult applies these rows after the operation's own table; the rrn row trims spaces.
constexpr FieldRule kPvCommonRules[] = {
    {0xDF08, FieldKind::kTerminalId, AT(PvAppResult, terminalId), 9, true, 0, nullptr},
    {0xDF23, FieldKind::kText, AT(PvAppResult, rrn), 13, true, 0, nullptr, 0, true},
    {0xDF03, FieldKind::kInt, AT(PvAppResult, stan), 0, true, 0, nullptr},
    {0xDF07, FieldKind::kTime, AT(PvAppResult, transactionTime), 0, true, 0, nullptr},
    {0xDF05, FieldKind::kInt, AT(PvAppResult, operatorCode), 0, false, -1, nullptr},
};
constexpr FieldRule kPv51Rules[] = {
    {0xDF30, FieldKind::kInt, AT(PvAppResult, amount), 0, true, 0, nullptr},
    {0xDF31, FieldKind::kInt, AT(PvAppResult, commission), 0, true, 0, nullptr},
    {0xDF32, FieldKind::kInt, AT(PvAppResult, rebate), 0, false, 0, nullptr},
    {0xDF33, FieldKind::kInt, AT(PvAppResult, billCount), 0, true, 0, nullptr},
    {0xDF29, FieldKind::kInt, AT(PvAppResult, paymentMethod), 0, true, 0, kBadMethod, 3},
};
// Holds the same fields as kPv51Rules under other tags; here the payment method is optional and
// defaults to 3.
constexpr FieldRule kPv53Rules[] = {
    {0xDF24, FieldKind::kInt, AT(PvAppResult, amount), 0, true, 0, nullptr},
    {0xDF25, FieldKind::kInt, AT(PvAppResult, commission), 0, true, 0, nullptr},
    {0xDF26, FieldKind::kInt, AT(PvAppResult, rebate), 0, false, 0, nullptr},
    {0xDF27, FieldKind::kInt, AT(PvAppResult, billCount), 0, true, 0, nullptr},
    {0xDF29, FieldKind::kInt, AT(PvAppResult, paymentMethod), 0, false, 3, kBadMethod, 3},
};
constexpr FieldRule kBB51Rules[] = {
    {0xDF30, FieldKind::kInt, AT(BBAppResult, amount), 0, true, 0, nullptr},
    {0xDF31, FieldKind::kInt, AT(BBAppResult, commission), 0, true, 0, nullptr},
    {0xDF08, FieldKind::kTerminalId, AT(BBAppResult, terminalId), 9, true, 0, nullptr},
    {0xDF23, FieldKind::kText, AT(BBAppResult, rrn), 13, true, 0, nullptr, 0, true},
    {0xDF03, FieldKind::kInt, AT(BBAppResult, stan), 0, true, 0, nullptr},
    {0xDF07, FieldKind::kTime, AT(BBAppResult, transactionTime), 0, true, 0, nullptr},
    {0xDF32, FieldKind::kInt, AT(BBAppResult, billCount), 0, true, 0, nullptr},
    {0xDF05, FieldKind::kInt, AT(BBAppResult, operatorCode), 0, false, -1, nullptr},
    {0xDF29, FieldKind::kInt, AT(BBAppResult, paymentMethod), 0, true, 0, kBadMethod, 3},
    {0xDF38, FieldKind::kInt, AT(BBAppResult, valueDF38), 0, false, 0, nullptr},
    {0xDF39, FieldKind::kInt, AT(BBAppResult, valueDF39), 0, false, 0, nullptr},
    {0xDF3A, FieldKind::kInt, AT(BBAppResult, valueDF3A), 0, false, 0, nullptr},
    {0xDF3B, FieldKind::kInt, AT(BBAppResult, valueDF3B), 0, false, 0, nullptr},
};
constexpr FieldRule kBB53Rules[] = {
    {0xDF24, FieldKind::kInt, AT(BBAppResult, amount), 0, true, 0, nullptr},
    {0xDF25, FieldKind::kInt, AT(BBAppResult, commission), 0, true, 0, nullptr},
    {0xDF08, FieldKind::kTerminalId, AT(BBAppResult, terminalId), 9, true, 0, nullptr},
    {0xDF23, FieldKind::kText, AT(BBAppResult, rrn), 13, true, 0, nullptr, 0, true},
    {0xDF27, FieldKind::kInt, AT(BBAppResult, billCount), 0, true, 0, nullptr},
    {0xDF29, FieldKind::kInt, AT(BBAppResult, paymentMethod), 0, false, 3, kBadMethod, 3},
    {0xDF40, FieldKind::kText, AT(BBAppResult, textDF40), 17, true, 0, nullptr, 0, true},
    {0xDF41, FieldKind::kText, AT(BBAppResult, textDF41), 17, true, 0, nullptr, 0, true},
};
// Applied only to product-2 bills at status 21; kBB51Rules already holds these same four rows.
constexpr FieldRule kBBExtraRules[] = {
    {0xDF38, FieldKind::kInt, AT(BBAppResult, valueDF38), 0, false, 0, nullptr},
    {0xDF39, FieldKind::kInt, AT(BBAppResult, valueDF39), 0, false, 0, nullptr},
    {0xDF3A, FieldKind::kInt, AT(BBAppResult, valueDF3A), 0, false, 0, nullptr},
    {0xDF3B, FieldKind::kInt, AT(BBAppResult, valueDF3B), 0, false, 0, nullptr},
};
// Holds no amount or points; FillLoyAppResult fills those once the transaction type is in the
// record.
constexpr FieldRule kLoyRules[] = {
    {0xDF01, FieldKind::kInt, AT(LoyAppResult, transactionType), 0, true, 0, nullptr},
    {0xDF03, FieldKind::kInt, AT(LoyAppResult, stan), 0, true, 0, nullptr},
    {0xDF05, FieldKind::kInt, AT(LoyAppResult, operatorCode), 0, false, -1, nullptr},
    {0xDF08, FieldKind::kTerminalId, AT(LoyAppResult, terminalId), 9, true, 0, nullptr},
    {0xDF07, FieldKind::kTime, AT(LoyAppResult, transactionTime), 0, true, 0, nullptr},
    {0xDF12, FieldKind::kInt, AT(LoyAppResult, pointsBefore), 0, true, 0, nullptr},
    {0xDF0E, FieldKind::kInt, AT(LoyAppResult, valueDF0E), 0, true, 0, nullptr},
    {0xDF6B, FieldKind::kText, AT(LoyAppResult, secondTrack), 38, true, 0, u"Zbyt długi bufor ścieżki drugiej"},
};
constexpr FieldRule kCpnRules[] = {
    {0xDF01, FieldKind::kInt, AT(CpnAppResult, transactionType), 0, true, 0, nullptr},
    {0xDF02, FieldKind::kInt, AT(CpnAppResult, amount), 0, false, 0, nullptr},
    {0xDF05, FieldKind::kInt, AT(CpnAppResult, operatorCode), 0, false, -1, nullptr},
    {0xDF08, FieldKind::kTerminalId, AT(CpnAppResult, terminalId), 9, true, 0, nullptr},
    {0xDF07, FieldKind::kTime, AT(CpnAppResult, transactionTime), 0, true, 0, nullptr},
    {0xDF23, FieldKind::kText, AT(CpnAppResult, rrn), 13, true, 0, u"Zbyt długi bufor RRN"},
    {0xDF42, FieldKind::kInt, AT(CpnAppResult, patternId), 0, false, -1, nullptr},
};
constexpr FieldRule kGiftRules[] = {
    {0xDF01, FieldKind::kInt, AT(GiftAppResult, transactionType), 0, true, 0, nullptr},
    {0xDF02, FieldKind::kInt, AT(GiftAppResult, amount), 0, false, 0, nullptr},
    {0xDF03, FieldKind::kInt, AT(GiftAppResult, stan), 0, false, -1, nullptr},
    {0xDF05, FieldKind::kInt, AT(GiftAppResult, operatorCode), 0, false, -1, nullptr},
    {0xDF08, FieldKind::kTerminalId, AT(GiftAppResult, terminalId), 9, true, 0, nullptr},
    {0xDF07, FieldKind::kTime, AT(GiftAppResult, transactionTime), 0, true, 0, nullptr},
    {0xDF09, FieldKind::kText, AT(GiftAppResult, cardNumber), 38, false, 0, u"Zbyt długi ciąg pola PAN"},
    {0xDF0D, FieldKind::kText, AT(GiftAppResult, receiptNumber), 47, false, 0, u"Zbyt długi ciąg pola receipt_nr"},
    {0xDF48, FieldKind::kInt, AT(GiftAppResult, valueDF48), 0, false, -1, nullptr},
    {0xDF47, FieldKind::kTime, AT(GiftAppResult, dateDF47), 0, false, 0, nullptr},
};
#undef AT

}  // namespace

void FillUtaAppResult(const TlvList& fields, UtaAppResult& record) { FillRecord(fields, kUtaRules, &record); }
void FillEvAppResult(const TlvList& fields, EvAppResult& record) { FillRecord(fields, kEvRules, &record); }
// Operation 53 takes kPv53Rules and any other operation kPv51Rules; the common rows follow in both
// cases.
void FillPvAppResult(const TlvList& fields, int operation, PvAppResult& record) {
    if (operation == 53) FillRecord(fields, kPv53Rules, &record);
    else FillRecord(fields, kPv51Rules, &record);
    FillRecord(fields, kPvCommonRules, &record);
}
void FillBBAppResult(const TlvList& fields, BBAppResult& record) { FillRecord(fields, kBB51Rules, &record); }
// Status 0 first fills the whole bill table. Any status other than 0 or 21 then returns, so such a
// status fills nothing.
void FillBBAppBill(const TlvList& fields, int status, BBAppResult& record) {
    if (status == 0) FillRecord(fields, kBB53Rules, &record);
    if (status != 0 && status != 21) return;
    // DF34 is looked up as required before its text is converted to the product type, which must
    // be 1 to 3.
    fields.Find(0xDF34, 1, true);
    const std::int64_t product = DecimalText(fields.GetString(0xDF34), 0xDF34);
    if (product < 1 || product > 3)
        throw CException(u"Nieprawidłowy typ rachunku aplikacji Solvina", kResultInvalidData);
    record.productType = static_cast<std::int32_t>(product);
    // Product 1 reads its amount from DF24 as required: at status 21 this is the only place the
    // amount is filled, and at status 0 it repeats the table's row.
    if (product == 1) {
        const FieldRule amount{0xDF24, FieldKind::kInt, offsetof(BBAppResult, amount), 0, true, 0, nullptr};
        FillRecord(fields, &amount, 1, &record);
    }
    // Only product 2 at status 21 carries a request code, and only 101, 102, 201 or 202 are
    // accepted; the four extra values follow it.
    if (product == 2 && status == 21) {
        const std::uint64_t request = fields.GetInt(0xDF35);
        if (request != 101 && request != 102 && request != 201 && request != 202)
            throw CException(u"Nieprawidłowy typ rodzaju żądania dodatkowych parametrów aplikacji Solvina",
                             kResultInvalidData);
        record.additionalDataRequest = static_cast<std::int32_t>(request);
        FillRecord(fields, kBBExtraRules, &record);
    }
}

void FillLoyAppResult(const TlvList& fields, LoyAppResult& record) {
    FillRecord(fields, kLoyRules, &record);
    // The amount belongs to adding points and their correction, the points of the transaction to a
    // transfer; elsewhere they default to 0.
    const int type = record.transactionType;
    // The table fill above writes transactionType first, so whether these two rows are required
    // depends on it: type 1 or 2 requires DF02, type 4 requires DF13.
    const FieldRule amount{0xDF02, FieldKind::kInt, offsetof(LoyAppResult, amount), 0, type == 1 || type == 2,
                           0,      nullptr};
    const FieldRule points{0xDF13, FieldKind::kInt, offsetof(LoyAppResult, points), 0, type == 4, 0, nullptr};
    FillRecord(fields, &amount, 1, &record);
    FillRecord(fields, &points, 1, &record);
}
void FillCpnAppResult(const TlvList& fields, CpnAppResult& record) { FillRecord(fields, kCpnRules, &record); }
void FillGiftAppResult(const TlvList& fields, GiftAppResult& record) { FillRecord(fields, kGiftRules, &record); }

void FillRecord(const TlvList& fields, const FieldRule* rules, std::size_t count, void* record) {
    for (std::size_t i = 0; i < count; ++i) FillOne(fields, rules[i], record);
}

// Converts in the local time zone. tm_year counts from 1900 and tm_mon from 0, hence the
// additions; the members not set here stay 0.
SYSTEMTIME ToSystemTime(std::time_t time) {
    std::tm tm{};
    localtime_r(&time, &tm);
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    st.wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
    st.wDay = static_cast<std::uint16_t>(tm.tm_mday);
    st.wHour = static_cast<std::uint16_t>(tm.tm_hour);
    st.wMinute = static_cast<std::uint16_t>(tm.tm_min);
    st.wSecond = static_cast<std::uint16_t>(tm.tm_sec);
    return st;
}

// A nonzero DF90 marks the conversion as offered and makes the four conversion fields required.
void FillPayAppResult(const TlvList& fields, PayAppResult& record) {
    FillRecord(fields, kPayRules, &record);
    if (record.valueDF90 != 0) {
        record.currencyConversionOffered = 1;
        FillRecord(fields, kPayConversionRules, &record);
    }
}

// DF5A must be present and equal to 0; any other dialog type throws before anything is written.
void FillPayAppDccQuestion(const TlvList& fields, PayAppResult& record) {
    const TlvItem* type = fields.Find(0xDF5A, 1, true);
    (void)type;
    if (fields.GetInt(0xDF5A) != 0) throw CException(u"Nieobsługiwany typ dialogu", kResultInvalidData);
    record.currencyConversionOffered = 1;
    FillRecord(fields, kPayQuestionRules, &record);
    FillRecord(fields, kPayConversionRules, &record);
}

// Takes 1 to 9 digits. A status of zero is accepted only as u"00", so u"0" and u"000" throw. Other
// numbers may have leading zeros: u"01" maps like 1, and u"04", like any unlisted number, becomes
// unrecognised.
int PaymentStatus(const std::u16string& text) {
    const CException bad(u"Nieprawidłowy status zakończenia transakcji płatniczej", kResultInvalidData);
    if (text.empty() || text.size() > 9) throw bad;
    long value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') throw bad;
        value = value * 10 + (c - u'0');
    }
    switch (value) {
        case 0:
            if (text != u"00") throw bad;
            return JUNOMAT_STATUS_AUTHORISED;
        case 1: return JUNOMAT_STATUS_DECLINED_HOST;
        case 2: return JUNOMAT_STATUS_DECLINED;
        case 3: return JUNOMAT_STATUS_DECLINED_NO_CASHBACK;
        case 5: return JUNOMAT_STATUS_EOD_NOT_FETCHED;
        case 6: return JUNOMAT_STATUS_PIN_ERROR;
        case 99: return JUNOMAT_STATUS_DECLINED_INVALID_DATA;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

// Keeps the first kKeptFirst places only when there are at least kMinDigits places. It keeps the
// last kKeptLast places, or every place when there are fewer. Each place in between becomes '*',
// and characters that are not places are copied unchanged.
std::u16string MaskCardNumber(const std::u16string& pan) {
    // A place is a digit, or a '*' that hides one: a value masked already comes out as it went in, and
    // blanks, dashes, dots or a filler around or between the digits neither hide nor shift them.
    const std::size_t places = static_cast<std::size_t>(std::count_if(pan.begin(), pan.end(), IsCardPlace));
    const std::size_t keepFront = places < CCardNumberMask::kMinDigits ? 0 : CCardNumberMask::kKeptFirst;
    const std::size_t keepBack = std::min<std::size_t>(CCardNumberMask::kKeptLast, places);
    std::u16string masked = pan;
    std::size_t k = 0;  // the place's index
    for (char16_t& c : masked) {
        if (!IsCardPlace(c)) continue;
        // With 16 places, front F and back B, places F through 15 - B are masked. When keepBack
        // equals places, nothing is masked.
        if (k >= keepFront && k + keepBack < places) c = u'*';
        ++k;
    }
    return masked;
}

}  // namespace junomat
