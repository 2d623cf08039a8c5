// The printer's letters: code page 852, of which only the 18 Polish letters matter here.
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/shamal/shamal_simulator.h"

namespace sim {

namespace {

struct Letter {
    std::uint8_t cp852;
    const char* utf8;
};

constexpr Letter kLetters[] = {
    {0xA5, "ą"}, {0x86, "ć"}, {0xA9, "ę"}, {0x88, "ł"}, {0xE4, "ń"}, {0xA2, "ó"}, {0x98, "ś"}, {0xAB, "ź"}, {0xBE, "ż"},
    {0xA4, "Ą"}, {0x8F, "Ć"}, {0xA8, "Ę"}, {0x9D, "Ł"}, {0xE3, "Ń"}, {0xE0, "Ó"}, {0x97, "Ś"}, {0x8D, "Ź"}, {0xBD, "Ż"},
};

}  // namespace

std::string Cp852ToUtf8(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c >= 0x20 && c < 0x80) {
            out += ch;
            continue;
        }
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        const char* letter = nullptr;
        for (const Letter& l : kLetters)
            if (l.cp852 == c) letter = l.utf8;
        if (letter) {
            out += letter;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Utf8ToCp852(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[at]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        bool found = false;
        for (const Letter& l : kLetters) {
            const std::string_view utf8(l.utf8);
            if (text.substr(at, utf8.size()) == utf8) {
                out += static_cast<char>(l.cp852);
                at += utf8.size();
                found = true;
                break;
            }
        }
        if (found) continue;
        out += '?';
        ++at;
        while (at < text.size() && (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return out;
}

}  // namespace sim
