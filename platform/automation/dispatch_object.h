// DispatchObject: the caller's reference to one automation object, the way a dispatch driver holds
// an outside program's interface. Members are reached by fixed dispatch id; texts cross as
// Windows-1250 on our side and UTF-8 on the provider's side. Every failure (no object, the
// provider's own failure, a value that does not coerce, a call that did not come back in time)
// throws AutomationError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/automation_error.h"
#include "platform/automation/provider_abi.h"

namespace dl::platform {

class DispatchObject {
public:
    DispatchObject() noexcept = default;
    ~DispatchObject() { Release(); }
    DispatchObject(DispatchObject&& other) noexcept;
    DispatchObject& operator=(DispatchObject&& other) noexcept;
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    // Creates an object of the class progId.
    static DispatchObject Create(const std::string& progId);
    // Takes over one reference that the caller owns.
    static DispatchObject Attach(DlAutoObject* object) noexcept;

    bool IsEmpty() const noexcept { return m_object == nullptr; }
    // The provider's object: the same pointer for as long as this reference is held.
    DlAutoObject* Identity() const noexcept { return m_object; }
    // Drops the reference (nothing when empty).
    void Release() noexcept;

    // Calls a method and returns its result as a Boolean (an integer counts as true when not 0;
    // no result counts as false). The argument, when given, must hold an object.
    bool CallMethod(std::int32_t dispid);
    bool CallMethod(std::int32_t dispid, const DispatchObject& argument);
    // Puts a text property (Windows-1250).
    void PutText(std::int32_t dispid, std::string_view text);
    // Gets a property coerced to text, in Windows-1250 (a character it cannot hold becomes '?').
    std::string GetText(std::int32_t dispid);
    // Gets a property coerced to a signed 32-bit integer.
    std::int32_t GetInt32(std::int32_t dispid);

private:
    explicit DispatchObject(DlAutoObject* object) noexcept : m_object(object) {}

    DlAutoObject* m_object = nullptr;
};

}  // namespace dl::platform
