// What the simulated Elzab printer's files share: the command table's row and the byte values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/elzab/elzab_simulator.h"

namespace sim::elzab {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kLf = 0x0A;

// How the end of a command's argument block is found.
enum class ArgForm {
    None,              // the command frame alone
    Fixed,             // length bytes
    ToLf,              // a code byte and a text up to LF
    Entries,           // entries of length bytes, then ESC 'Q' at an entry boundary
    ToEscQ,            // anything up to ESC 'Q'
    DescriptionLines,  // length bytes, three LF-ended lines, tailLength bytes (0x04)
    Lines,             // LF-ended lines, complete at 18 or, at 14 or 16, after a quiet gap ('L')
};

// What the printer answers, by exchange shape.
enum class Reply {
    None,       // nothing, also when refused
    Ack,        // ACK or NAK after the command frame (A)
    Data,       // ACK and dataLength bytes, or NAK, after the command frame (D)
    AfterArgs,  // ACK or NAK after the arguments (C)
    AckResult,  // ACK or NAK after the command frame, then a result byte after the arguments (E)
    Result,     // a result byte after the arguments (F)
};

// Result bytes of shapes E and F.
constexpr std::uint8_t kResultOk = 0;
constexpr std::uint8_t kResultRefused = 1;

// Families that know a command.
constexpr unsigned kAllFamilies = 0;
constexpr unsigned kFamily17 = 1u << 0;
constexpr unsigned kFamily44 = 1u << 1;

// Models that know a command (the Mera table): all, the networked ones (7, 8) or the others.
enum class Models { All, Networked, Local };

struct CommandRow {
    std::uint8_t byte;
    const char* name;
    ArgForm form;
    std::size_t length;  // Fixed: the block; Entries: one entry
    Reply reply;
    std::size_t dataLength;  // Data: the block after ACK
    ElzabSimulator::Handler handler;
    bool statusRead = false;  // answered also while a refusal is pending
    unsigned families = kAllFamilies;
    std::size_t tailLength = 0;  // DescriptionLines: the fixed bytes after the three lines
    Models models = Models::All;
    // AckResult: whether the printer takes the command now, checked at the command frame ("" when it
    // does); nullptr: always.
    ElzabSimulator::Handler ready = nullptr;
};

// Limits of the blocks without a fixed length, beyond which a block counts as broken.
constexpr std::size_t kMaxFooterText = 350;
constexpr std::size_t kMaxNameEntries = 400;
constexpr std::size_t kMaxFormattedBlock = 4096;
constexpr std::size_t kMaxDescriptionLine = 36;
constexpr std::size_t kMaxBuyerLine = 42;
constexpr std::size_t kMaxBuyerLines = 18;

inline std::uint32_t U16(const Bytes& b, std::size_t at) { return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8; }

inline std::uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline std::string Text(const Bytes& b, std::size_t at, std::size_t length) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + length));
}

inline bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The host's slot for a slot byte of a sale line: 5 stands for 7, 6 for 5, 7 for 6.
inline int HostSlot(int slotByte) {
    switch (slotByte) {
        case 5: return 7;
        case 6: return 5;
        case 7: return 6;
        default: return slotByte;
    }
}

}  // namespace sim::elzab
