// The Polish letters of code page 852, the simulated Elzab printer's own table: for showing what it
// received and for writing test input readably.
#include <cstdio>
#include <string>

#include "sim/elzab/elzab_simulator.h"

namespace sim {

namespace {

struct Letter {
    std::uint8_t cp852;
    const char* utf8;
};

constexpr Letter kLetters[] = {
    {0xA4, "Ą"}, {0x8F, "Ć"}, {0xA8, "Ę"}, {0x9D, "Ł"}, {0xE3, "Ń"}, {0xE0, "Ó"}, {0x97, "Ś"}, {0x8D, "Ź"}, {0xBD, "Ż"},
    {0xA5, "ą"}, {0x86, "ć"}, {0xA9, "ę"}, {0x88, "ł"}, {0xE4, "ń"}, {0xA2, "ó"}, {0x98, "ś"}, {0xAB, "ź"}, {0xBE, "ż"},
};

const Letter* Find(std::uint8_t byte) {
    for (const Letter& l : kLetters)
        if (l.cp852 == byte) return &l;
    return nullptr;
}

}  // namespace

bool IsCp852PolishLetter(std::uint8_t byte) { return Find(byte) != nullptr; }

std::string Cp852ToUtf8(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (const Letter* l = Find(b)) {
            out += l->utf8;
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Utf8ToCp852(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out += text[i++];
            continue;
        }
        const Letter* found = nullptr;
        for (const Letter& l : kLetters) {
            const std::string_view u(l.utf8);
            if (text.substr(i, u.size()) == u) found = &l;
        }
        if (found) {
            out += static_cast<char>(found->cp852);
            i += std::string_view(found->utf8).size();
        } else {
            out += '?';
            ++i;
            while (i < text.size() && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

}  // namespace sim
