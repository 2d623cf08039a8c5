/*
 * Translates between a printer's byte code and UTF-8 by walking a Letter table. In both directions
 * the table is consulted before any other rule, so a table entry overrides the default rendering
 * of its byte.
 */
#include "sim/letter_table.h"

namespace sim {

namespace {

// Linear search; when two entries share a code, the first one wins.
const Letter* FindCode(std::span<const Letter> table, std::uint8_t code) {
    for (const Letter& l : table)
        if (l.code == code) return &l;
    return nullptr;
}

void AppendHex(std::string& out, std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

}  // namespace

std::string LettersToUtf8(std::string_view text, std::span<const Letter> table, const LetterShow& show) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (const Letter* l = FindCode(table, b)) {
            out += l->utf8;
        } else if (b < 0x20 && show.named.find(ch) != std::string_view::npos) {
            out += '\\';
            out += ch == '\r' ? 'r' : ch == '\n' ? 'n' : 't';
        } else if ((b >= 0x20 && b < 0x7F) || (b == 0x7F && show.delAsText)) {
            out += ch;
        } else {
            // For example, byte 0x85 with no table entry becomes the four characters \x85.
            AppendHex(out, b);
        }
    }
    return out;
}

std::string Utf8ToLetters(std::string_view text, std::span<const Letter> table) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto b = static_cast<std::uint8_t>(text[at]);
        if (b < 0x80) {
            out += text[at++];
            continue;
        }
        const Letter* found = nullptr;
        for (const Letter& l : table)
            if (text.substr(at, l.utf8.size()) == l.utf8) found = &l;
        if (found) {
            out += static_cast<char>(found->code);
            at += found->utf8.size();
            continue;
        }
        // An unmatched lead byte and the continuation bytes (10xxxxxx) after it become a single
        // '?', so one unknown three-byte character yields one '?'.
        out += '?';
        ++at;
        while (at < text.size() && (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return out;
}

}  // namespace sim
