// What the parts of the simulated Posnet printer share: the line's control bytes, the limits of a
// frame and a receipt, and the arithmetic of money. Internal to the simulator.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace sim::posnet {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kCan = 0x18;
// Longer frames are dropped: the host never sends more than about a thousand bytes.
constexpr std::size_t kMaxFrame = 2048;
constexpr std::size_t kMaxNameLength = 40;
constexpr std::size_t kFixedQuantityWidth = 16;  // the quantity field of a fixed-width line
constexpr std::size_t kPackagingTotal = 7;       // index in the daily totals after A-G
constexpr int kSlots = 7;                        // rate slots a sale line can use: A-F and G or Z

inline std::int64_t Percent(std::int64_t value, std::int64_t hundredthsOfPercent) {
    const std::int64_t scaled = value * hundredthsOfPercent;
    return scaled >= 0 ? (scaled + 5000) / 10000 : -((-scaled + 5000) / 10000);
}

inline std::int64_t Magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// a + b, held at the int64 limits instead of overflowing.
inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline void CountUp(int& counter) {
    if (counter < INT_MAX) ++counter;
}

inline std::string Text(std::string_view v) { return std::string(v); }

}  // namespace sim::posnet
