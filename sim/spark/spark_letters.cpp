// The printer's own letter table, of which only the 18 Polish letters matter here.
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/spark/spark_simulator.h"

namespace sim {

namespace {

struct Letter {
    std::uint8_t spark;
    const char* utf8;
};

constexpr Letter kLetters[] = {
    {0xA1, "Ą"}, {0xA3, "Ć"}, {0xA6, "Ę"}, {0xAA, "Ł"}, {0xAC, "Ń"}, {0xAD, "Ó"}, {0xB1, "Ś"}, {0xB6, "Ź"}, {0xB7, "Ż"},
    {0xC1, "ą"}, {0xC3, "ć"}, {0xC6, "ę"}, {0xCA, "ł"}, {0xCC, "ń"}, {0xCD, "ó"}, {0xD1, "ś"}, {0xD6, "ź"}, {0xD7, "ż"},
};

}  // namespace

std::string SparkToUtf8(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
            continue;
        }
        const char* letter = nullptr;
        for (const Letter& l : kLetters)
            if (l.spark == c) letter = l.utf8;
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

std::string Utf8ToSpark(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        bool found = false;
        for (const Letter& l : kLetters) {
            const std::string_view u(l.utf8);
            if (text.substr(i, u.size()) == u) {
                out += static_cast<char>(l.spark);
                i += u.size();
                found = true;
                break;
            }
        }
        if (found) continue;
        // Any other character: '?', skipping its continuation bytes.
        out += '?';
        ++i;
        while (i < text.size() && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

}  // namespace sim
