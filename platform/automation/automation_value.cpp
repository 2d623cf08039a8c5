/*
 * Turns a provider's returned value into an owned variant and coerces it to text, integer or
 * Boolean by automation variant rules. A coercion that cannot apply throws kAutoTypeMismatch, and
 * a text that parses but does not fit 32 bits throws kAutoOverflow.
 */
#include "platform/automation/automation_value.h"

#include <limits>

#include "platform/automation/automation_error.h"

namespace dl::platform {
namespace {

[[noreturn]] void Mismatch(const char* to) {
    throw AutomationError(kAutoTypeMismatch, std::string("the value does not coerce to ") + to);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The text may hold blanks, one optional sign, at least one digit, then only blanks: " -42 " gives
// -42, while "4x" or "+" throws a mismatch.
std::int32_t ParseInt32(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The limit is INT32_MAX + 1 so that "-2147483648" gets through the loop and passes the
        // range check after negation, while "2147483648" with no sign is rejected there.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            overflow = true;
            value = 0;  // keep reading the digits; the result is an overflow anyway
        }
    }
    // Format is checked before overflow, so "99999999999x" is a mismatch rather than an overflow;
    // an overflow is raised only once the whole text is known to be well formed.
    if (i == firstDigit) Mismatch("an integer");
    while (i < n && IsBlank(text[i])) ++i;
    if (i != n) Mismatch("an integer");
    if (negative) value = -value;
    if (overflow || value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min())
        throw AutomationError(kAutoOverflow, "the number does not fit 32 bits");
    return static_cast<std::int32_t>(value);
}

}  // namespace

AutomationValue AutomationValue::TakeFrom(const DlAutoValue& value) {
    // Built in place: moving a whole variant in here makes g++ 12 at -O2 see uninitialised members
    // where there are none.
    AutomationValue result;
    switch (value.type) {
        case DL_AUTO_BOOL: result.m_value.emplace<bool>(value.boolean != 0); break;
        case DL_AUTO_INT: result.m_value.emplace<std::int32_t>(value.integer); break;
        case DL_AUTO_TEXT: result.m_value.emplace<std::string>(value.text ? value.text : ""); break;
        case DL_AUTO_OBJECT:
            // The object's reference is released at once, so only an empty Object marker is kept
            // and no reference outlives this call.
            if (value.object) value.object->table->release(value.object);
            result.m_value.emplace<Object>();
            break;
        default: break;
    }
    return result;
}

std::string AutomationValue::ToText() const {
    if (std::holds_alternative<std::monostate>(m_value)) return {};
    // True becomes "-1", the same value that ToInt32 gives for true.
    if (const bool* b = std::get_if<bool>(&m_value)) return *b ? "-1" : "0";
    if (const std::int32_t* i = std::get_if<std::int32_t>(&m_value)) return std::to_string(*i);
    if (const std::string* s = std::get_if<std::string>(&m_value)) return *s;
    Mismatch("a text");
}

std::int32_t AutomationValue::ToInt32() const {
    if (std::holds_alternative<std::monostate>(m_value)) return 0;
    if (const bool* b = std::get_if<bool>(&m_value)) return *b ? -1 : 0;
    if (const std::int32_t* i = std::get_if<std::int32_t>(&m_value)) return *i;
    if (const std::string* s = std::get_if<std::string>(&m_value)) return ParseInt32(*s);
    Mismatch("an integer");
}

bool AutomationValue::ToBool() const {
    if (std::holds_alternative<std::monostate>(m_value)) return false;
    if (const bool* b = std::get_if<bool>(&m_value)) return *b;
    if (const std::int32_t* i = std::get_if<std::int32_t>(&m_value)) return *i != 0;
    Mismatch("a Boolean");
}

}  // namespace dl::platform
