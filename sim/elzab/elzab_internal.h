// What the simulated Elzab printer's files share: the command table's row and the byte values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/elzab/elzab_simulator.h"

namespace sim::elzab {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kLf = 0x0A;

// How the end of a command's argument block is found.
enum class ArgForm {
    None,     // the command frame alone
    Fixed,    // length bytes
    ToLf,     // a code byte and a text up to LF
    Entries,  // entries of length bytes, then ESC 'Q' at an entry boundary
    ToEscQ,   // anything up to ESC 'Q'
};

// What the printer answers, by exchange shape.
enum class Reply {
    None,       // nothing, also when refused
    Ack,        // ACK or NAK after the command frame (A)
    Data,       // ACK and dataLength bytes, or NAK, after the command frame (D)
    AfterArgs,  // ACK or NAK after the arguments (C)
};

// Families that know a command.
constexpr unsigned kAllFamilies = 0;
constexpr unsigned kFamily17 = 1u << 0;
constexpr unsigned kFamily44 = 1u << 1;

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
};

// Limits of the blocks without a fixed length, beyond which a block counts as broken.
constexpr std::size_t kMaxFooterText = 350;
constexpr std::size_t kMaxNameEntries = 400;
constexpr std::size_t kMaxFormattedBlock = 4096;

}  // namespace sim::elzab
