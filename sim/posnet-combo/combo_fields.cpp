/*
 * Checks a request's parameter text and its pushed values against per-request field tables, and
 * turns accepted texts into numbers. Check splits the text on line feeds into "name,value" entries
 * with two-letter names. It looks each name up in the table, refuses repeats, runs the value
 * through the check for its Syntax, and finally demands every mandatory field. CheckPushed does
 * the same for pushed pairs, with only length and emptiness rules. Both stop at the first fault
 * and return the printer's code and a note, and values holds only the entries accepted so far.
 * AmountOf, QuantityOf and RealDate read values that already passed those syntax checks.
 */
#include "sim/posnet-combo/combo_fields.h"

#include <cstdlib>

namespace sim::combo_fields {

namespace {

// Empty text does not count as digits, so every number syntax that goes through here refuses an
// empty value.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits without a leading zero (except "0" itself), at most maxDigits.
bool Unpadded(const std::string& text, std::size_t maxDigits) {
    // A lone "0" passes, while "007" fails, and so does any text longer than maxDigits.
    return AllDigits(text) && text.size() <= maxDigits && (text.size() == 1 || text[0] != '0');
}

// Ten-digit values are compared as strings: with equal length and no leading zero, string order is
// numeric order. So "4294967296" is refused while "4294967295" passes, and the number never has to
// be parsed.
bool AmountSyntax(const std::string& text) { return Unpadded(text, 10) && (text.size() < 10 || text <= "4294967295"); }

bool QuantitySyntax(const std::string& text) {
    // Without a point the whole text is the integer part. With one, "12.5" splits into "12" and
    // "5", while "12." fails because empty decimals are not digits. A second point lands in the
    // decimals and fails there.
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return Unpadded(text, 9);
    const std::string whole = text.substr(0, point);
    const std::string decimals = text.substr(point + 1);
    return Unpadded(whole, 9) && AllDigits(decimals) && decimals.size() <= 4;
}

bool DateTimeSyntax(const std::string& t) {
    // Only the shape is checked: "9999-99-99,99:99" passes here, and RealDate and the callers'
    // hour and minute checks judge the numbers.
    if (t.size() != 16) return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
        if (t[i] < '0' || t[i] > '9') return false;
    return t[4] == '-' && t[7] == '-' && t[10] == ',' && t[13] == ':';
}

bool DateSyntax(const std::string& t) {
    if (t.size() != 10) return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    return t[4] == '-' && t[7] == '-';
}

bool LinesSyntax(const std::string& t) {
    // The first position is a blank or 1..9, so " 5" and "12" pass while "05" and "5 " fail.
    return t.size() == 2 && (t[0] == ' ' || (t[0] >= '1' && t[0] <= '9')) && t[1] >= '0' && t[1] <= '9';
}

bool PlainText(const std::string& text) {
    // The unsigned cast keeps bytes from 128 up, which are negative as plain char on many
    // platforms, from being refused; line feeds and tabs are refused.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32) return false;
    return true;
}

// 0 when the value has the field's syntax, else the code.
std::uint32_t CheckValue(const Field& f, const std::string& v, std::string& note) {
    // The note is set before the switch so every failing case carries one. Text cases overwrite it
    // with their own, and Check clears it when everything passed.
    note = std::string("bad value of ") + f.name;
    switch (f.syntax) {
        case Syntax::Amount: return AmountSyntax(v) ? 0 : kBadConversion;
        case Syntax::Quantity: return QuantitySyntax(v) ? 0 : kBadConversion;
        case Syntax::Digit: return v.size() == 1 && AllDigits(v) ? 0 : kBadConversion;
        case Syntax::TwoDigits: return v.size() == 2 && AllDigits(v) ? 0 : kBadConversion;
        case Syntax::FlagTF: return v == "T" || v == "F" ? 0 : kBadConversion;
        case Syntax::FlagTN: return v == "T" || v == "N" ? 0 : kBadConversion;
        case Syntax::DateTime: return DateTimeSyntax(v) ? 0 : kBadConversion;
        case Syntax::Date: return DateSyntax(v) ? 0 : kBadConversion;
        // Number takes maxLength as its digit limit, while Padded takes it as the exact length.
        case Syntax::Number: return Unpadded(v, f.maxLength) ? 0 : kBadConversion;
        case Syntax::Padded: return v.size() == f.maxLength && AllDigits(v) ? 0 : kBadConversion;
        case Syntax::Lines: return LinesSyntax(v) ? 0 : kBadConversion;
        case Syntax::Text:
        case Syntax::TextOrEmpty:
            // The order of these tests decides the code: an empty Text gets kEmptyField before its
            // length or bytes are looked at, and an overlong text with a control byte reports the
            // length.
            if (v.empty() && f.syntax == Syntax::Text) {
                note = std::string("empty ") + f.name;
                return kEmptyField;
            }
            if (v.size() > f.maxLength) {
                note = std::string(f.name) + " longer than " + std::to_string(f.maxLength);
                return kBadFieldLength;
            }
            if (!PlainText(v)) {
                note = std::string("control byte in ") + f.name;
                return kBadConversion;
            }
            return 0;
    }
    // Reached only for a Syntax value outside the enumerators handled above.
    return kBadConversion;
}

}  // namespace

Checked Check(const std::string& params, const std::vector<Field>& fields) {
    Checked out;
    std::vector<std::string> entries;
    // An empty text gives no entries, so only the mandatory check below can refuse it. Otherwise
    // there is one entry more than line feeds, so a trailing line feed leaves an empty last entry
    // that fails the shape test.
    if (!params.empty()) {
        std::string entry;
        for (const char c : params) {
            if (c == '\n') {
                entries.push_back(entry);
                entry.clear();
            } else {
                entry += c;
            }
        }
        entries.push_back(entry);
    }
    for (const std::string& e : entries) {
        // The value is everything after the first comma, further commas included.
        const bool shaped = e.size() >= 3 && e[0] >= 'a' && e[0] <= 'z' && e[1] >= 'a' && e[1] <= 'z' && e[2] == ',';
        if (!shaped) {
            out.code = kBadToken;
            out.note = "malformed entry \"" + e + "\"";
            return out;
        }
        const std::string name = e.substr(0, 2);
        const Field* field = nullptr;
        // If the table holds a name twice, the later Field wins.
        for (const Field& f : fields)
            if (name == f.name) field = &f;
        if (!field) {
            out.code = kBadToken;
            out.note = "unknown parameter " + name;
            return out;
        }
        // values doubles as the record of names seen, so a second entry of the same name is
        // refused even when its value is valid.
        if (out.values.count(name)) {
            out.code = kBadToken;
            out.note = "repeated parameter " + name;
            return out;
        }
        const std::string value = e.substr(3);
        if (const std::uint32_t code = CheckValue(*field, value, out.note)) {
            out.code = code;
            return out;
        }
        out.values[name] = value;
    }
    for (const Field& f : fields)
        if (f.mandatory && !out.values.count(f.name)) {
            out.code = kMissingField;
            out.note = std::string("missing ") + f.name;
            return out;
        }
    // Clears the note that CheckValue leaves behind on success, so a zero code always comes with
    // an empty note.
    out.note.clear();
    return out;
}

Checked CheckPushed(const std::vector<combo::Pair>& pushed, const std::vector<PushedField>& fields) {
    Checked out;
    for (const combo::Pair& pair : pushed) {
        const PushedField* field = nullptr;
        for (const PushedField& f : fields)
            if (pair.name == f.name) field = &f;
        if (!field) {
            out.code = kBadToken;
            out.note = "pushed value " + pair.name + " not taken";
            return out;
        }
        if (out.values.count(pair.name)) {
            out.code = kBadToken;
            out.note = "pushed value " + pair.name + " repeated";
            return out;
        }
        // Emptiness is tested before length, so an empty value gives kEmptyField even when
        // maxLength is 0.
        if (pair.value.empty() && !field->mayBeEmpty) {
            out.code = kEmptyField;
            out.note = "empty pushed value " + pair.name;
            return out;
        }
        if (pair.value.size() > field->maxLength) {
            out.code = kBadFieldLength;
            out.note = "pushed value " + pair.name + " longer than " + std::to_string(field->maxLength);
            return out;
        }
        out.values[pair.name] = pair.value;
    }
    for (const PushedField& f : fields)
        if (f.mandatory && !out.values.count(f.name)) {
            out.code = kMissingField;
            out.note = std::string("missing pushed value ") + f.name;
            return out;
        }
    return out;
}

bool RealDate(const std::string& text) {
    // Reads fixed positions, so a time after the date is ignored. The short-circuit below indexes
    // kDays only for months 1..12, and February's 29 is cut to 28 outside leap years: year 2100
    // has no 29 February, year 2000 has one.
    const int year = std::atoi(text.substr(0, 4).c_str());
    const int month = std::atoi(text.substr(5, 2).c_str());
    const int day = std::atoi(text.substr(8, 2).c_str());
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return year >= 2000 && month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] &&
           (month != 2 || day <= (leap ? 29 : 28));
}

// std::stoll suffices because the Amount syntax caps the value at ten digits.
std::int64_t AmountOf(const std::string& text) { return std::stoll(text); }

// The result is in ten-thousandths. "1.5" gives 1*10000 plus "5" padded to "5000", so 15000, and
// "3" gives 30000. With no point, substr(0, npos) takes the whole text.
std::int64_t QuantityOf(const std::string& text) {
    const std::size_t point = text.find('.');
    std::int64_t value = std::stoll(text.substr(0, point)) * 10000;
    if (point != std::string::npos) {
        std::string decimals = text.substr(point + 1);
        decimals.resize(4, '0');
        value += std::stoll(decimals);
    }
    return value;
}

}  // namespace sim::combo_fields
