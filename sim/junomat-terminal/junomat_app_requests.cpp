/*
 * Checks the requests of the bill-payment, loyalty, coupon and gift-card applications against the
 * terminal's field rules, returning a short reason for the first rule broken or an empty string.
 * AppRequestFault picks a checker by application and, for some, by operation. Each checker first
 * runs InOrder to confirm the fields follow a fixed tag order with no repeats and no foreign tag.
 * It then looks values up by tag through Get and tests them with the small value predicates:
 * packed digits, amounts, text lengths and dates.
 */
#include "sim/junomat-terminal/junomat_app_requests.h"

#include <cstdint>
#include <map>

namespace sim {
namespace {

// True when every byte from index from on holds two decimal digits, one per nibble, and there are
// one to nine such bytes. Nine bytes are 18 digits, which PackedValue sums without overflowing a
// long long. Example: {0x12, 0x34} passes, {0x1A} fails on its low nibble.
bool Packed(const Bytes& v, std::size_t from = 0) {
    if (v.size() <= from || v.size() - from > 9) return false;
    for (std::size_t i = from; i < v.size(); ++i)
        if ((v[i] >> 4) > 9 || (v[i] & 0x0F) > 9) return false;
    return true;
}
// Two digits per byte, high nibble first: {0x12, 0x34} gives 12, then 12 * 100 + 34 = 1234.
// Callers test Packed first, since other bytes are summed unchecked.
long long PackedValue(const Bytes& v, std::size_t from = 0) {
    long long n = 0;
    for (std::size_t i = from; i < v.size(); ++i) n = n * 100 + (v[i] >> 4) * 10 + (v[i] & 0x0F);
    return n;
}
// An amount: packed digits, '!' in front allowed.
bool Amount(const Bytes& v) { return Packed(v, !v.empty() && v[0] == '!' ? 1 : 0); }
// A lone '!' with no digits. Amount rejects it because Packed needs at least one byte after the
// '!', so rules that allow a bare '!' test Bang separately.
bool Bang(const Bytes& v) { return v.size() == 1 && v[0] == '!'; }
bool Text(const Bytes& v, std::size_t most) { return !v.empty() && v.size() <= most; }
// A packed date of n bytes (4: YYYYMMDD, 7: YYYYMMDDhhmmss) with a month and a day.
bool Date(const Bytes& v, std::size_t n) {
    // Bytes 0 and 1 are the year, byte 2 the month and byte 3 the day, each read as packed digits.
    // The month must be 1 to 12, the day 1 to 31 whatever the month, and the year above zero. The
    // time bytes of a 7-byte date are only checked for digits.
    if (v.size() != n || !Packed(v)) return false;
    const long long month = PackedValue(Bytes(v.begin() + 2, v.begin() + 3));
    const long long day = PackedValue(Bytes(v.begin() + 3, v.begin() + 4));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && PackedValue(Bytes(v.begin(), v.begin() + 2)) > 0;
}

// The fields by tag, when they come in the given order and only from it; else the fault.
std::string InOrder(const std::vector<JunomatField>& fields, const std::vector<unsigned>& order,
                    std::map<unsigned, const Bytes*>& found) {
    // last is the position in order of the previous field, and any lets the first field sit at
    // position 0. Each later field must sit strictly after the previous one, so a repeated tag
    // fails as out of order. Tags left out are allowed.
    std::size_t last = 0;
    bool any = false;
    for (const JunomatField& f : fields) {
        std::size_t at = order.size();
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == f.tag) at = i;
        if (at == order.size()) return "unexpected field";
        if (any && at <= last) return "fields out of order";
        any = true;
        last = at;
        // found points into fields, so it is only good while the caller's vector lives.
        found[f.tag] = &f.value;
    }
    return "";
}

const Bytes* Get(const std::map<unsigned, const Bytes*>& found, unsigned tag) {
    const auto it = found.find(tag);
    return it == found.end() ? nullptr : it->second;
}

// The text of a batch opening or of a payment method: '0' and a digit.
bool ModeText(const std::string& text) {
    return text.size() == 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9';
}

// Operation 1 opens a batch with a mode text and at most a packed DF05. Operation 2 is a bill with
// no text, 3 a confirmation with no fields, and 4 a cancellation with nothing. Other operations
// pass.
std::string BillFault(int app, int op, const std::string& text, const std::vector<JunomatField>& fields) {
    std::map<unsigned, const Bytes*> f;
    switch (op) {
        case 1: {
            if (!ModeText(text)) return "bad batch mode";
            if (const std::string why = InOrder(fields, {0xDF05}, f); !why.empty()) return why;
            if (const Bytes* v = Get(f, 0xDF05); v && !Packed(*v)) return "bad DF05";
            return "";
        }
        case 2: {
            if (!text.empty()) return "bill with a text";
            // Application 5 takes a bill in one of two forms: DF28 alone, up to 50 bytes, or DF20
            // (up to 30 bytes), DF21 (up to 9) and a nonzero packed DF22 together. DF28 beside any
            // other field makes f.size() above 1 and fails.
            if (app == 5) {
                if (const std::string why = InOrder(fields, {0xDF20, 0xDF21, 0xDF22, 0xDF28}, f); !why.empty())
                    return why;
                if (const Bytes* code = Get(f, 0xDF28))
                    return f.size() == 1 && Text(*code, 50) ? "" : "bad bar code bill";
                const Bytes *account = Get(f, 0xDF20), *invoice = Get(f, 0xDF21), *amount = Get(f, 0xDF22);
                if (!account || !Text(*account, 30)) return "bad DF20";
                if (!invoice || !Text(*invoice, 9)) return "bad DF21";
                if (!amount || !Packed(*amount) || PackedValue(*amount) == 0) return "bad DF22";
                return "";
            }
            // Application 8 accepts any of these four in order, but at least one; DF28 is up to 50
            // bytes and the others are packed digits.
            if (const std::string why = InOrder(fields, {0xDF28, 0xDF22, 0xDF36, 0xDF37}, f); !why.empty()) return why;
            if (f.empty()) return "empty bill";
            if (const Bytes* code = Get(f, 0xDF28); code && !Text(*code, 50)) return "bad DF28";
            for (const unsigned tag : {0xDF22u, 0xDF36u, 0xDF37u})
                if (const Bytes* v = Get(f, tag); v && !Packed(*v)) return "bad value";
            return "";
        }
        case 3:
            if (app == 8 ? !ModeText(text) : !text.empty()) return "bad confirmation text";
            return fields.empty() ? "" : "confirmation with fields";
        case 4: return text.empty() && fields.empty() ? "" : "cancellation with content";
        default: return "";
    }
}

std::string LoyaltyFault(const std::string& text, const std::vector<JunomatField>& fields) {
    if (!text.empty()) return "loyalty request with a text";
    std::map<unsigned, const Bytes*> f;
    if (const std::string why = InOrder(fields, {0xDF01, 0xDF02, 0xDF05, 0xDF0D, 0xDF0E, 0xDF0F, 0xDF10, 0xDF11}, f);
        !why.empty())
        return why;
    const Bytes* type = Get(f, 0xDF01);
    // DF01 is one packed byte 0x01 to 0x05, whose raw value equals its digit, so kind is 1 to 5.
    if (!type || type->size() != 1 || !Packed(*type) || (*type)[0] < 1 || (*type)[0] > 5) return "bad DF01";
    const int kind = (*type)[0];
    const Bytes* amount = Get(f, 0xDF02);
    // Kinds 1 and 2 need an amount in DF02; the other kinds may carry DF02 only as a bare '!'.
    if (kind == 1 || kind == 2) {
        if (!amount || !Amount(*amount)) return "bad DF02";
    } else if (amount && !Bang(*amount)) {
        return "bad DF02";
    }
    if (kind == 5)
        for (const auto& [tag, value] : f)
            if (tag != 0xDF01 && tag != 0xDF05) return "card read with more than DF05";
    if (Get(f, 0xDF0D) && kind != 1 && kind != 2) return "DF0D outside points";
    // DF0E, when present, must be nonzero packed digits, and kinds 2 and 4 need it.
    if (const Bytes* points = Get(f, 0xDF0E); points && (!Packed(*points) || PackedValue(*points) == 0))
        return "bad DF0E";
    if ((kind == 2 || kind == 4) && !Get(f, 0xDF0E)) return "no points";
    // DF0F, DF10 and DF11 belong to kind 3 only, and DF0F (up to 16 bytes) may not come with DF0E.
    if ((Get(f, 0xDF0F) || Get(f, 0xDF10) || Get(f, 0xDF11)) && kind != 3) return "prize fields outside a prize";
    if (Get(f, 0xDF0F) && Get(f, 0xDF0E)) return "prize by name and for points";
    if (const Bytes* name = Get(f, 0xDF0F); name && !Text(*name, 16)) return "bad DF0F";
    return "";
}

std::string CouponFault(const std::string& text, const std::vector<JunomatField>& fields) {
    if (!text.empty()) return "coupon request with a text";
    std::map<unsigned, const Bytes*> f;
    if (const std::string why =
            InOrder(fields, {0xDF01, 0xDF05, 0xDF02, 0xDF46, 0xDF03, 0xDF43, 0xDF44, 0xDF07, 0xDF28, 0xDF42}, f);
        !why.empty())
        return why;
    const Bytes* type = Get(f, 0xDF01);
    // The kind is one raw byte 1 to 3, not tested as packed digits.
    if (!type || type->size() != 1 || (*type)[0] < 1 || (*type)[0] > 3) return "bad DF01";
    const int kind = (*type)[0];
    const Bytes *coupon = Get(f, 0xDF02), *sale = Get(f, 0xDF46);
    // DF02 and DF46 are two places for one amount: both together fail, and kind 2 needs one of
    // them.
    if ((coupon && !Amount(*coupon)) || (sale && !Amount(*sale))) return "bad amount";
    if (coupon && sale) return "two amounts";
    if (kind == 2 && !coupon && !sale) return "print without an amount";
    if ((Get(f, 0xDF43) != nullptr) != (Get(f, 0xDF44) != nullptr)) return "half a validity";
    // DF44 is present here, since the line above rejects one of the pair without the other.
    if (const Bytes* v = Get(f, 0xDF43); v && (!Date(*v, 4) || !Date(*Get(f, 0xDF44), 4))) return "bad validity";
    if (const Bytes* v = Get(f, 0xDF07); v && !Date(*v, 7)) return "bad DF07";
    // DF28 is up to 32 bytes and required except for kind 1; kind 2 also needs DF03 and DF42.
    const Bytes* code = Get(f, 0xDF28);
    if (code && !Text(*code, 32)) return "bad DF28";
    if (kind != 1 && !code) return "no bar code";
    if (kind == 2 && (!Get(f, 0xDF03) || !Get(f, 0xDF42))) return "print without STAN or pattern";
    return "";
}

std::string GiftFault(int op, const std::string& text, const std::vector<JunomatField>& fields) {
    if (!text.empty()) return "gift-card request with a text";
    std::map<unsigned, const Bytes*> f;
    if (op == 71) {
        if (const std::string why = InOrder(fields, {0xDF5A, 0xDF5B, 0xDF5D, 0xDF02}, f); !why.empty()) return why;
        const Bytes *type = Get(f, 0xDF5A), *id = Get(f, 0xDF5B), *choice = Get(f, 0xDF5D);
        // DF5A is one byte 0 to 2 and DF5B exactly four bytes; DF02 appears exactly when DF5A is
        // 1.
        if (!type || type->size() != 1 || (*type)[0] > 2) return "bad DF5A";
        if (!id || id->size() != 4) return "bad DF5B";
        if (!choice || !Packed(*choice)) return "bad DF5D";
        if (((*type)[0] == 1) != (Get(f, 0xDF02) != nullptr)) return "DF02 only for dialog type 1";
        return "";
    }
    if (op != 1) return "";
    if (const std::string why = InOrder(fields, {0xDF01, 0xDF0B, 0xDF05, 0xDF02, 0xDF03, 0xDF07, 0xDF28, 0xDF0D}, f);
        !why.empty())
        return why;
    const Bytes* type = Get(f, 0xDF01);
    if (!type || type->size() != 1 || (*type)[0] < 1 || (*type)[0] > 5) return "bad DF01";
    const int kind = (*type)[0];
    const Bytes* mode = Get(f, 0xDF0B);
    if (!mode || mode->size() != 2 || (*mode)[0] != 0) return "bad DF0B";
    const std::uint8_t bits = (*mode)[1];
    // Masking off bit 0 must leave 0x02 or 0x06, so 0x02, 0x03, 0x06 and 0x07 pass; bit 0 is then
    // allowed only for kind 5. Example: 0x07 passes only with kind 5, and 0x04 fails.
    if ((bits & ~0x01) != 0x02 && (bits & ~0x01) != 0x06) return "bad DF0B";
    if ((bits & 0x01) && kind != 5) return "DF0B 01 outside a card status";
    const Bytes* amount = Get(f, 0xDF02);
    if (amount && !Amount(*amount) && !Bang(*amount)) return "bad DF02";
    // Kinds 2 and 5 accept DF02 only as a bare '!'.
    if ((kind == 2 || kind == 5) && amount && !Bang(*amount)) return "an amount where none goes";
    if (kind == 2) {
        const Bytes* stan = Get(f, 0xDF03);
        if (!stan || !Packed(*stan) || PackedValue(*stan) < 1 || PackedValue(*stan) > 9999) return "bad DF03";
        if (!Get(f, 0xDF07) || !Date(*Get(f, 0xDF07), 7)) return "bad DF07";
    }
    if (const Bytes* card = Get(f, 0xDF28); card && !Text(*card, 37)) return "bad DF28";
    if (const Bytes* receipt = Get(f, 0xDF0D); receipt && !Text(*receipt, 46)) return "bad DF0D";
    return "";
}

}  // namespace

// Applications 5 and 8 go to the bill rules for every operation, 7 and 9 to their rules for
// operation 1 only, and 10 to the gift-card rules. Any other application passes as good.
std::string AppRequestFault(int app, int op, const std::string& text, const std::vector<JunomatField>& fields) {
    switch (app) {
        case 5:
        case 8: return BillFault(app, op, text, fields);
        case 7: return op == 1 ? LoyaltyFault(text, fields) : "";
        case 9: return op == 1 ? CouponFault(text, fields) : "";
        case 10: return GiftFault(op, text, fields);
        default: return "";
    }
}

}  // namespace sim
