// The Polish letters of code page 852, the simulated Elzab printer's own table: for showing what it
// received and for writing test input readably.
#include <string>

#include "sim/elzab/elzab_simulator.h"
#include "sim/letter_table.h"

namespace sim {

namespace {

constexpr Letter kLetters[] = {
    {0xA4, "Ą"}, {0x8F, "Ć"}, {0xA8, "Ę"}, {0x9D, "Ł"}, {0xE3, "Ń"}, {0xE0, "Ó"}, {0x97, "Ś"}, {0x8D, "Ź"}, {0xBD, "Ż"},
    {0xA5, "ą"}, {0x86, "ć"}, {0xA9, "ę"}, {0x88, "ł"}, {0xE4, "ń"}, {0xA2, "ó"}, {0x98, "ś"}, {0xAB, "ź"}, {0xBE, "ż"},
};

const Letter* Find(std::uint8_t byte) {
    for (const Letter& l : kLetters)
        if (l.code == byte) return &l;
    return nullptr;
}

}  // namespace

bool IsCp852PolishLetter(std::uint8_t byte) { return Find(byte) != nullptr; }

std::string Cp852ToUtf8(std::string_view text) { return LettersToUtf8(text, kLetters, {.named = "\n\t"}); }

std::string Utf8ToCp852(std::string_view text) { return Utf8ToLetters(text, kLetters); }

}  // namespace sim
