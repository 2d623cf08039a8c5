// AutomationValue: a value that came back from a provider, copied into our ownership, with the
// coercions callers ask for (the rules of automation variants for the kinds the layer passes).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/automation/provider_abi.h"

namespace dl::platform {

class AutomationValue {
public:
    struct Object {};  // an object came back; its reference is dropped at once, nothing coerces it
    using Storage = std::variant<std::monostate, bool, std::int32_t, std::string, Object>;

    AutomationValue() = default;
    explicit AutomationValue(Storage value) : m_value(std::move(value)) {}

    // Copies a provider's result and drops the reference an object result carries.
    static AutomationValue TakeFrom(const DlAutoValue& value);

    const Storage& Get() const noexcept { return m_value; }
    // Empty: "", Boolean: "-1" or "0", integer: decimal, text: itself (UTF-8).
    std::string ToText() const;
    // Empty: 0, Boolean: -1 or 0, integer: itself, text: a decimal number with optional sign and
    // blanks around it (out of range: kAutoOverflow).
    std::int32_t ToInt32() const;
    // Empty: false, Boolean: itself, integer: not 0.
    bool ToBool() const;

private:
    Storage m_value;
};

}  // namespace dl::platform
