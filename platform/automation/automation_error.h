// The one failure channel of the automation layer: every creation or call that does not succeed
// throws AutomationError, carrying the failure code (an HRESULT, as automation callers know them)
// and a description. Callers turn it into their own result.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dl::platform {

// Failure codes raised by the layer itself; providers report their own codes the same way.
inline constexpr std::int32_t kAutoFailed = static_cast<std::int32_t>(0x80004005u);              // E_FAIL
inline constexpr std::int32_t kAutoNoObject = static_cast<std::int32_t>(0x80004003u);            // E_POINTER
inline constexpr std::int32_t kAutoOutOfResources = static_cast<std::int32_t>(0x8007000Eu);      // E_OUTOFMEMORY
inline constexpr std::int32_t kAutoTypeMismatch = static_cast<std::int32_t>(0x80020005u);        // DISP_E_TYPEMISMATCH
inline constexpr std::int32_t kAutoOverflow = static_cast<std::int32_t>(0x8002000Au);            // DISP_E_OVERFLOW
inline constexpr std::int32_t kAutoClassNotRegistered = static_cast<std::int32_t>(0x80040154u);  // REGDB_E_CLASSNOTREG
inline constexpr std::int32_t kAutoTimeout = static_cast<std::int32_t>(0x8001011Fu);             // RPC_E_TIMEOUT

class AutomationError : public std::runtime_error {
public:
    AutomationError(std::int32_t code, const std::string& description)
        : std::runtime_error(description), m_nCode(code) {}
    std::int32_t Code() const noexcept { return m_nCode; }

private:
    std::int32_t m_nCode;
};

}  // namespace dl::platform
