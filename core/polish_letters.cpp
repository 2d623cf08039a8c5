/*
 * Builds 256-entry byte maps at compile time from the letter rows and applies them one byte at a
 * time. Static asserts check that the Windows-1250 row matches the platform's code-page conversion
 * and that no row repeats a byte. Without a repeat, each map is a letter-for-letter translation.
 * Each public converter copies the text and looks every byte up exactly once.
 */
#include "core/polish_letters.h"

#include <array>

#include "platform/code_page.h"

namespace {

using ByteMap = std::array<unsigned char, 256>;

// Starts from the identity map and then overwrites the source row's bytes. For example, in the
// Windows-1250 to 852 map, 0xA5 (Ą) becomes 0xA4 while 0x41 stays 0x41.
constexpr ByteMap MakeMap(const unsigned char (&from)[kPolishLetterCount],
                          const unsigned char (&to)[kPolishLetterCount]) {
    ByteMap map{};
    for (int b = 0; b < 256; ++b) map[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b);
    for (int i = 0; i < kPolishLetterCount; ++i) map[from[i]] = to[i];
    return map;
}

// Every pair is compared, which is 153 comparisons for 18 letters, all at compile time.
constexpr bool AllDistinct(const unsigned char (&row)[kPolishLetterCount]) {
    for (int i = 0; i < kPolishLetterCount; ++i)
        for (int j = i + 1; j < kPolishLetterCount; ++j)
            if (row[i] == row[j]) return false;
    return true;
}

// The letters as Unicode, in the order of the rows.
constexpr char32_t kLetters[kPolishLetterCount] = {U'Ą', U'Ć', U'Ę', U'Ł', U'Ń', U'Ó', U'Ś', U'Ź', U'Ż',
                                                   U'ą', U'ć', U'ę', U'ł', U'ń', U'ó', U'ś', U'ź', U'ż'};

constexpr bool IsWindows1250Row(const unsigned char (&row)[kPolishLetterCount]) {
    for (int i = 0; i < kPolishLetterCount; ++i)
        if (dl::platform::Cp1250FromCodePoint(kLetters[i]) != row[i]) return false;
    return true;
}

// A mismatch between this row and the platform's own conversion stops the build instead of
// producing wrong letters.
static_assert(IsWindows1250Row(PolishLettersCp1250), "the host row must be the code page's own bytes");

// A repeated byte in a source row would let the later letter overwrite the earlier one in MakeMap.
// In a target row, two letters would collapse into one byte and the reverse map could not tell
// them apart.
static_assert(AllDistinct(PolishLettersCp1250) && AllDistinct(PolishLettersCp852) &&
                  AllDistinct(PolishLettersMazovia) && AllDistinct(PolishLettersSpark),
              "a letter set must not give two letters one byte");

constexpr ByteMap kCp1250ToCp852 = MakeMap(PolishLettersCp1250, PolishLettersCp852);
constexpr ByteMap kCp852ToCp1250 = MakeMap(PolishLettersCp852, PolishLettersCp1250);
constexpr ByteMap kCp1250ToMazovia = MakeMap(PolishLettersCp1250, PolishLettersMazovia);
constexpr ByteMap kCp1250ToSpark = MakeMap(PolishLettersCp1250, PolishLettersSpark);

CChrArr Convert(const CChrArr& text, const ByteMap& map) {
    CChrArr out(text);
    unsigned char* p = out.GetData();
    // Each byte is read from the map and written once and never looked at again, so bytes that
    // mean different letters in the two sets come out right.
    for (int i = 0; i < out.GetLength(); ++i) p[i] = map[p[i]];
    return out;
}

}  // namespace

CChrArr ConvertCp1250ToCp852(const CChrArr& text) { return Convert(text, kCp1250ToCp852); }
CChrArr ConvertCp852ToCp1250(const CChrArr& text) { return Convert(text, kCp852ToCp1250); }
CChrArr ConvertCp1250ToMazovia(const CChrArr& text) { return Convert(text, kCp1250ToMazovia); }
CChrArr ConvertCp1250ToSpark(const CChrArr& text) { return Convert(text, kCp1250ToSpark); }

int StartsWithPolishLetter(const CChrArr& text) {
    if (text.IsEmpty()) return 0;
    const unsigned char first = text.GetAt(0);
    // Only the code page 852 row is checked. So 0xA5, which is Ą in Windows-1250, returns 1
    // because it is ą in code page 852.
    for (const unsigned char letter : PolishLettersCp852)
        if (letter == first) return 1;
    return 0;
}
