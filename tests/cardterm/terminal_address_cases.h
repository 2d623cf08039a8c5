// Terminal address texts and whether they are addresses, shared by the test of the export and the
// test of what the library keeps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct TerminalAddressCase {
    const char* text;
    std::optional<std::array<std::uint8_t, 4>> parts;  // nothing: refused
};

inline constexpr std::array<std::uint8_t, 4> Parts(int a, int b, int c, int d) {
    return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
            static_cast<std::uint8_t>(d)};
}

inline const TerminalAddressCase kTerminalAddressCases[] = {
    {"192.168.1.10", Parts(192, 168, 1, 10)},
    {"10.0.0.0", Parts(10, 0, 0, 0)},  // only the first part must not be 0
    {"255.255.255.255", Parts(255, 255, 255, 255)},
    {"001.002.003.004", Parts(1, 2, 3, 4)},    // 15 characters, leading zeros
    {"010.008.009.017", Parts(10, 8, 9, 17)},  // decimal, never octal
    {"0.1.2.3", std::nullopt},
    {"000.1.2.3", std::nullopt},
    {"1.2.3", std::nullopt},
    {"1.2.3.4.5", std::nullopt},
    {"1..2.3", std::nullopt},
    {".1.2.3", std::nullopt},
    {"1.2.3.", std::nullopt},
    {"256.1.1.1", std::nullopt},
    {"1.2.3.256", std::nullopt},
    {"1234.1.1.1", std::nullopt},
    {"1.2.3.0004", std::nullopt},
    {" 1.2.3.4", std::nullopt},
    {"1.2.3.4 ", std::nullopt},
    {"+1.2.3.4", std::nullopt},
    {"1.2.3.-4", std::nullopt},
    {"1.2.3.a", std::nullopt},
    {"0x1.2.3.4", std::nullopt},
    {"", std::nullopt},
    {"1.2.3.4000000000", std::nullopt},  // 16 characters: no NUL within 16 bytes
    {nullptr, std::nullopt},
};
