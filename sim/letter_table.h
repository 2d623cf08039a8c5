// A printer's own letter table (its byte for each Polish letter) turned into UTF-8 and back. Each
// simulator keeps its own table; this only walks it, so that fields show readably in assertions and
// the demo, and test input can be written readably.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim {

struct Letter {
    std::uint8_t code;      // the printer's byte
    std::string_view utf8;  // the same letter in UTF-8
};

// How bytes that are no letter of the table show.
struct LetterShow {
    std::string_view named;  // control bytes shown by name: any of '\r', '\n', '\t'
    bool delAsText = false;  // 0x7F shown as it is rather than as "\x7F"
};

// The printer's bytes as UTF-8: table letters as UTF-8, printable ASCII as it is, control bytes named
// by show as "\r", "\n" or "\t", all else as "\xNN".
std::string LettersToUtf8(std::string_view text, std::span<const Letter> table, const LetterShow& show = {});
// UTF-8 as the printer's bytes: table letters become their byte, ASCII stays, any other character
// (or a malformed sequence) becomes one '?' with the continuation bytes after it.
std::string Utf8ToLetters(std::string_view text, std::span<const Letter> table);

}  // namespace sim
