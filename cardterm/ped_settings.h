// CPedSettings: what the Elavon half keeps between calls, the PED's IPv4 address and the TLS
// switch. Both arrive through the exports only; the library reads no configuration.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

// The four parts of a terminal address text, or nothing when the text is not one: at most 15
// characters, digits and points only, no "..", no point first or last, four parts of one to three
// decimal digits (leading zeros are decimal, not octal), each at most 255, the first not 0.
std::optional<std::array<std::uint8_t, 4>> ParseTerminalAddress(const char* text);

class CPedSettings {
public:
    // Clears the address, then keeps text when it is a valid address: 0, else 3.
    int PedSetTerminalIpAddress(const char* text);
    // The low byte of enable: 0 off, 1 on (result 0); any other value: 3, the switch stays.
    int PedSetSslEnablement(int enable);

    // The address as set ("" when none) and its parts.
    const char* TerminalAddress() const { return m_szTerminalAddress; }
    std::optional<std::array<std::uint8_t, 4>> TerminalAddressParts() const;
    bool SslEnabled() const { return m_bSsl.load(std::memory_order_relaxed) != 0; }

private:
    char m_szTerminalAddress[16] = {};
    std::atomic<unsigned char> m_bSsl{0};
};
