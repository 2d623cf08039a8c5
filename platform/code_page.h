// Windows-1250, the code page of the hosts, against Unicode: the one table of the tree, usable at
// compile time (Polish literals are turned into host bytes while building) and at run time (text
// between our side and an automation server that speaks UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace dl::platform {

// Unicode code points of the bytes 0x80..0xFF of Windows-1250 (0: byte not assigned). The bytes
// below 0x80 are ASCII.
inline constexpr char32_t kCp1250HighHalf[128] = {
    8364, 0,    8218, 0,    8222, 8230, 8224, 8225, 0,    8240, 352, 8249, 346, 356, 381, 377, 0,   8216, 8217,
    8220, 8221, 8226, 8211, 8212, 0,    8482, 353,  8250, 347,  357, 382,  378, 160, 711, 728, 321, 164,  260,
    166,  167,  168,  169,  350,  171,  172,  173,  174,  379,  176, 177,  731, 322, 180, 181, 182, 183,  184,
    261,  351,  187,  317,  733,  318,  380,  340,  193,  194,  258, 196,  313, 262, 199, 268, 201, 280,  203,
    282,  205,  206,  270,  272,  323,  327,  211,  212,  336,  214, 215,  344, 366, 218, 368, 220, 221,  354,
    223,  341,  225,  226,  259,  228,  314,  263,  231,  269,  233, 281,  235, 283, 237, 238, 271, 273,  324,
    328,  243,  244,  337,  246,  247,  345,  367,  250,  369,  252, 253,  355, 729};

// The code point of a Windows-1250 byte; 0 for a byte the code page leaves unassigned (and for NUL).
constexpr char32_t Cp1250ToCodePoint(unsigned char b) { return b < 0x80 ? b : kCp1250HighHalf[b - 0x80]; }

// The Windows-1250 byte of a code point, or -1 when the code page cannot hold it.
constexpr int Cp1250FromCodePoint(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    for (int i = 0; i < 128; ++i)
        if (kCp1250HighHalf[i] == cp) return 0x80 + i;
    return -1;
}

// A character that Windows-1250 cannot hold, or a malformed UTF-8 sequence, becomes '?'.
std::string Utf8ToCp1250(std::string_view utf8);
// A byte that Windows-1250 leaves unassigned becomes '?'.
std::string Cp1250ToUtf8(std::string_view cp1250);

// UTF-16 (the wide text of the terminal library) against Windows-1250, by the table above and never
// through the C locale. A character the code page cannot hold (a surrogate pair included) becomes one
// '?'; a byte the code page leaves unassigned becomes '?'.
std::string Utf16ToCp1250(std::u16string_view utf16);
std::u16string Cp1250ToUtf16(std::string_view cp1250);
// UTF-16 against UTF-8 (file names). An unpaired surrogate becomes U+FFFD; a malformed UTF-8
// sequence gives one U+FFFD per byte.
std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);
// Appends one code point (a lone surrogate half too) in UTF-8's form.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace dl::platform
