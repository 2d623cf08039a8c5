// CPedSettings: what the Elavon half keeps between calls, the PED's IPv4 address and the TLS
// switch. Both arrive through the exports only; the library reads no configuration.
//
// Callers on several threads (a host, or two service libraries in one process) may set and use
// them at once: the setters and Target() share one lock, and an operation takes its target once,
// at its start, and keeps it for the whole operation.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

// The four parts of a terminal address text, or nothing when the text is not one: at most 15
// characters, digits and points only, no "..", no point first or last, four parts of one to three
// decimal digits (leading zeros are decimal, not octal), each at most 255, the first not 0.
std::optional<std::array<std::uint8_t, 4>> ParseTerminalAddress(const char* text);

// The PED one operation talks to: its address (none: no connection is made) and whether the
// link runs TLS.
struct PedTarget {
    std::optional<std::array<std::uint8_t, 4>> address;
    bool tls = false;
};

class CPedSettings {
public:
    // Clears the address, then keeps text when it is a valid address: 0, else 3.
    int PedSetTerminalIpAddress(const char* text);
    // The low byte of enable: 0 off, 1 on (result 0); any other value: 3, the switch stays.
    int PedSetSslEnablement(int enable);

    // The address and the switch as they stand now, read together.
    PedTarget Target() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::array<std::uint8_t, 4>> m_address;
    bool m_bSsl = false;
};
