// The 18 Polish letters in the printer's Mazovia set and in Unicode, and the frames shown for people.
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/tpline/tpline_internal.h"
#include "sim/tpline/tpline_simulator.h"

namespace sim {

namespace tpline {

namespace {

struct Letter {
    std::uint8_t mazovia;
    char32_t unicode;
};

// Ą Ć Ę Ł Ń Ó Ś Ź Ż ą ć ę ł ń ó ś ź ż
constexpr Letter kLetters[] = {
    {0x8F, U'\u0104'}, {0x95, U'\u0106'}, {0x90, U'\u0118'}, {0x9C, U'\u0141'}, {0xA5, U'\u0143'}, {0xA3, U'\u00D3'},
    {0x98, U'\u015A'}, {0xA0, U'\u0179'}, {0xA1, U'\u017B'}, {0x86, U'\u0105'}, {0x8D, U'\u0107'}, {0x91, U'\u0119'},
    {0x92, U'\u0142'}, {0xA4, U'\u0144'}, {0xA2, U'\u00F3'}, {0x9E, U'\u015B'}, {0xA6, U'\u017A'}, {0xA7, U'\u017C'},
};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendHex(std::string& out, std::uint8_t b, const char* prefix) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

// The next code point of UTF-8 text at at (moved past it); U'?' for a malformed sequence.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const auto b = static_cast<std::uint8_t>(text[at++]);
    if (b < 0x80) return b;
    int more = 0;
    char32_t c = 0;
    if ((b & 0xE0) == 0xC0) {
        more = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        more = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        more = 3;
        c = b & 0x07;
    } else {
        return U'?';
    }
    for (; more > 0; --more) {
        if (at >= text.size() || (static_cast<std::uint8_t>(text[at]) & 0xC0) != 0x80) return U'?';
        c = (c << 6) | (static_cast<std::uint8_t>(text[at++]) & 0x3F);
    }
    return c;
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) AppendHex(out, b, out.empty() ? "" : " ");
    return out;
}

std::string CommandName(std::uint8_t command) {
    if (command > 0x20 && command < 0x7F) return std::string("'") + static_cast<char>(command) + "'";
    std::string out;
    AppendHex(out, command, "0x");
    return out;
}

}  // namespace

std::string MazoviaToUtf8(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b >= 0x20 && b < 0x7F) {
            out += ch;
            continue;
        }
        const Letter* found = nullptr;
        for (const Letter& l : kLetters)
            if (l.mazovia == b) found = &l;
        if (found) AppendUtf8(out, found->unicode);
        else AppendHex(out, b, "\\x");
    }
    return out;
}

std::string Utf8ToMazovia(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCodePoint(text, at);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        char mapped = '?';
        for (const Letter& l : kLetters)
            if (l.unicode == c) mapped = static_cast<char>(l.mazovia);
        out += mapped;
    }
    return out;
}

}  // namespace tpline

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
