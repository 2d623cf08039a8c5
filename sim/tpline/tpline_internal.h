// What the parts of the simulated TP-Line printer share: the frame bytes, the data length of each
// command and the field readers. Internal to the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/tpline/tpline_simulator.h"

namespace sim::tpline {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFrameC = 'C';
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kEnq = 0x05;

// How long a frame is, from what came of it so far (ESC, 'C', the command, data...).
struct FrameLength {
    enum class Kind { More, Whole, Unknown, Bad };
    Kind kind = Kind::More;
    std::size_t total = 0;  // Whole: the frame's length, check byte included
    const char* why = "";   // Bad: what is wrong
};
FrameLength LengthOf(const Bytes& frame);

// The length n of a query's data answer (command byte included), or std::nullopt for a command that
// has none.
std::optional<std::size_t> DataAnswerLength(std::uint8_t command);

// The answer bytes followed by their check byte.
Bytes Checked(Bytes answer);

// One packed BCD byte: its value 0-99, or -1 when a nibble is above 9.
int BcdByte(std::uint8_t b);
// The byte of a value 0-99.
std::uint8_t ToBcd(int value);
// count BCD bytes from at, high pair first, as one number; false when a nibble is above 9.
bool ReadBcd(const Bytes& data, std::size_t at, std::size_t count, std::int64_t& value);
// A name length byte: PackNumber of 0-99 is one BCD byte.
int NameLength(std::uint8_t b);

// The days of a month (0 for a month outside 1-12).
int DaysIn(int month, int year);
// The day of the week, 1 Monday to 7 Sunday.
int Weekday(int day, int month, int year);

// "" when every byte of the text is 0x20 or above, else why not.
std::string CheckText(const Bytes& data, std::size_t at, std::size_t width, const char* what);

}  // namespace sim::tpline
