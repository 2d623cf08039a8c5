// The printer's own letter table, of which only the 18 Polish letters matter here.
#include <string>

#include "sim/letter_table.h"
#include "sim/spark/spark_simulator.h"

namespace sim {

namespace {

constexpr Letter kLetters[] = {
    {0xA1, "Ą"}, {0xA3, "Ć"}, {0xA6, "Ę"}, {0xAA, "Ł"}, {0xAC, "Ń"}, {0xAD, "Ó"}, {0xB1, "Ś"}, {0xB6, "Ź"}, {0xB7, "Ż"},
    {0xC1, "ą"}, {0xC3, "ć"}, {0xC6, "ę"}, {0xCA, "ł"}, {0xCC, "ń"}, {0xCD, "ó"}, {0xD1, "ś"}, {0xD6, "ź"}, {0xD7, "ż"},
};

}  // namespace

std::string SparkToUtf8(std::string_view text) { return LettersToUtf8(text, kLetters); }

std::string Utf8ToSpark(std::string_view text) { return Utf8ToLetters(text, kLetters); }

}  // namespace sim
