// What the parts of the simulated Spark printer share: the control bytes and the field readers.
// Internal to the simulator.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace sim::spark {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kEtb = 0x17;

constexpr std::size_t kNameWidth = 28;
constexpr std::size_t kInfoLength = 70;

// Exactly width decimal digits (leading zeros allowed).
bool ReadDigits(std::string_view field, std::size_t width, std::int64_t& value);
// A text field of a fixed width: no byte below 0x20, no 0x7F.
bool PrintableText(std::string_view field);
bool AllBlank(std::string_view field);
// The slot 1-7 of a rate-slot byte in use (0x21-0x24 slots 1-4, a blank slot 7), else 0.
int SlotOfByte(std::uint8_t byte);

inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace sim::spark
