// The printer's letters: code page 852, of which only the 18 Polish letters matter here.
#include <string>

#include "sim/letter_table.h"
#include "sim/shamal/shamal_simulator.h"

namespace sim {

namespace {

constexpr Letter kLetters[] = {
    {0xA5, "ą"}, {0x86, "ć"}, {0xA9, "ę"}, {0x88, "ł"}, {0xE4, "ń"}, {0xA2, "ó"}, {0x98, "ś"}, {0xAB, "ź"}, {0xBE, "ż"},
    {0xA4, "Ą"}, {0x8F, "Ć"}, {0xA8, "Ę"}, {0x9D, "Ł"}, {0xE3, "Ń"}, {0xE0, "Ó"}, {0x97, "Ś"}, {0x8D, "Ź"}, {0xBD, "Ż"},
};

}  // namespace

std::string Cp852ToUtf8(std::string_view text) {
    return LettersToUtf8(text, kLetters, {.named = "\r", .delAsText = true});
}

std::string Utf8ToCp852(std::string_view text) { return Utf8ToLetters(text, kLetters); }

}  // namespace sim
