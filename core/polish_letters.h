// The 18 Polish letters in each letter set the system knows, and the converters between them.
// Hosts send Windows-1250; printers print code page 852 or Mazovia. Drivers with a printer-specific
// table keep their own.
#pragma once

#include "core/chr_arr.h"

// One row per letter set, the letters in the same order in every row, so that a letter has the
// same index in each:  Ą Ć Ę Ł Ń Ó Ś Ź Ż ą ć ę ł ń ó ś ź ż
inline constexpr int kPolishLetterCount = 18;
inline constexpr unsigned char PolishLettersCp1250[kPolishLetterCount] = {
    0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0x8F, 0xAF, 0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0x9F, 0xBF};
inline constexpr unsigned char PolishLettersCp852[kPolishLetterCount] = {
    0xA4, 0x8F, 0xA8, 0x9D, 0xE3, 0xE0, 0x97, 0x8D, 0xBD, 0xA5, 0x86, 0xA9, 0x88, 0xE4, 0xA2, 0x98, 0xAB, 0xBE};
inline constexpr unsigned char PolishLettersMazovia[kPolishLetterCount] = {
    0x8F, 0x95, 0x90, 0x9C, 0xA5, 0xA3, 0x98, 0xA0, 0xA1, 0x86, 0x8D, 0x91, 0x92, 0xA4, 0xA2, 0x9E, 0xA6, 0xA7};
// The Spark printers' own table.
inline constexpr unsigned char PolishLettersSpark[kPolishLetterCount] = {
    0xA1, 0xA3, 0xA6, 0xAA, 0xAC, 0xAD, 0xB1, 0xB6, 0xB7, 0xC1, 0xC3, 0xC6, 0xCA, 0xCC, 0xCD, 0xD1, 0xD6, 0xD7};

// A copy in which every Polish letter of the source set is replaced by the same letter of the
// target set; every other byte, ASCII included, passes unchanged. Each byte is converted once:
// several bytes are one letter in one set and another letter in the other (0x8F is Ź in
// Windows-1250, Ć in code page 852 and Ą in Mazovia), so letters must not be replaced one after
// another over the whole string.
CChrArr ConvertCp1250ToCp852(const CChrArr& text);
CChrArr ConvertCp852ToCp1250(const CChrArr& text);
CChrArr ConvertCp1250ToMazovia(const CChrArr& text);
CChrArr ConvertCp1250ToSpark(const CChrArr& text);

// 1 when the first byte is one of the 18 letters of code page 852, else 0 (also for empty).
int StartsWithPolishLetter(const CChrArr& text);
