// The 18 Polish letters in the printer's Mazovia set and in Unicode, and the frames shown for people.
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/letter_table.h"
#include "sim/tpline/tpline_internal.h"
#include "sim/tpline/tpline_simulator.h"

namespace sim {

namespace tpline {

namespace {

// Each entry pairs a byte of the printer's character set with its UTF-8 letter; both conversions
// below use this table.
constexpr Letter kLetters[] = {
    {0x8F, "Ą"}, {0x95, "Ć"}, {0x90, "Ę"}, {0x9C, "Ł"}, {0xA5, "Ń"}, {0xA3, "Ó"}, {0x98, "Ś"}, {0xA0, "Ź"}, {0xA1, "Ż"},
    {0x86, "ą"}, {0x8D, "ć"}, {0x91, "ę"}, {0x92, "ł"}, {0xA4, "ń"}, {0xA2, "ó"}, {0x9E, "ś"}, {0xA6, "ź"}, {0xA7, "ż"},
};

// Appends prefix and then two uppercase hex digits, high nibble first, so 0x1B gives "1B".
void AppendHex(std::string& out, std::uint8_t b, const char* prefix) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

// Joins the bytes with single spaces and none before the first, so {0x1B, 0x43} gives "1B 43".
std::string Hex(const Bytes& bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) AppendHex(out, b, out.empty() ? "" : " ");
    return out;
}

std::string CommandName(std::uint8_t command) {
    // Printable characters other than space show quoted, like '0'. Space, control bytes and bytes
    // from 0x7F up show as hex, like 0x06.
    if (command > 0x20 && command < 0x7F) return std::string("'") + static_cast<char>(command) + "'";
    std::string out;
    AppendHex(out, command, "0x");
    return out;
}

}  // namespace

// Both directions hand the text and kLetters to the shared letter-table helpers.
std::string MazoviaToUtf8(std::string_view text) { return LettersToUtf8(text, kLetters); }

std::string Utf8ToMazovia(std::string_view text) { return Utf8ToLetters(text, kLetters); }

}  // namespace tpline

// Builds one readable line: kind and bytes, a sale line's name, the answer after an arrow, whether
// the command was taken, and the note.
std::string DescribeFrame(const TpLineFrame& frame) {
    using tpline::Hex;
    std::string out;
    switch (frame.kind) {
        case TpLineFrame::Kind::Command:
            out = "command " + tpline::CommandName(frame.command);
            if (!frame.data.empty()) out += " [" + Hex(frame.data) + "]";
            break;
        case TpLineFrame::Kind::Stray: out = "stray [" + Hex(frame.raw) + "]"; break;
        case TpLineFrame::Kind::Broken: out = "broken [" + Hex(frame.raw) + "]"; break;
    }
    // A sale line's name shows as text too.
    if (frame.kind == TpLineFrame::Kind::Command && (frame.command == '1' || frame.command == '9')) {
        // The name starts at data offset 13 for '1' and 8 for '9', after the fixed fields and the
        // name length byte. For a command frame the check byte is already gone from data, so the
        // rest is the name.
        const std::size_t at = frame.command == '1' ? 13 : 8;
        if (frame.data.size() > at)
            out += " \"" +
                   tpline::MazoviaToUtf8(
                       std::string(frame.data.begin() + static_cast<std::ptrdiff_t>(at), frame.data.end())) +
                   "\"";
    }
    if (!frame.answer.empty()) out += " -> [" + Hex(frame.answer) + "]";
    if (frame.kind == TpLineFrame::Kind::Command) out += frame.accepted ? " (taken)" : " (not taken)";
    if (!frame.note.empty()) out += ": " + frame.note;
    return out;
}

}  // namespace sim
