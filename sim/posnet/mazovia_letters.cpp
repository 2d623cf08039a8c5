// The 18 Polish letters in the printer's Mazovia set, in Windows-1250 and in Unicode.
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/posnet/posnet_simulator.h"

namespace sim {

namespace {

// Row pairing the printer's byte with the same letter's Windows-1250 byte and its Unicode code
// point.
struct Letter {
    std::uint8_t mazovia;
    std::uint8_t cp1250;
    char32_t unicode;
};

// Ą Ć Ę Ł Ń Ó Ś Ź Ż ą ć ę ł ń ó ś ź ż
constexpr Letter kLetters[] = {
    {0x8F, 0xA5, U'\u0104'}, {0x95, 0xC6, U'\u0106'}, {0x90, 0xCA, U'\u0118'}, {0x9C, 0xA3, U'\u0141'},
    {0xA5, 0xD1, U'\u0143'}, {0xA3, 0xD3, U'\u00D3'}, {0x98, 0x8C, U'\u015A'}, {0xA0, 0x8F, U'\u0179'},
    {0xA1, 0xAF, U'\u017B'}, {0x86, 0xB9, U'\u0105'}, {0x8D, 0xE6, U'\u0107'}, {0x91, 0xEA, U'\u0119'},
    {0x92, 0xB3, U'\u0142'}, {0xA4, 0xF1, U'\u0144'}, {0xA2, 0xF3, U'\u00F3'}, {0x9E, 0x9C, U'\u015B'},
    {0xA6, 0x9F, U'\u017A'}, {0xA7, 0xBF, U'\u017C'},
};

// Linear search by the printer's byte; nullptr means the byte is not a table letter.
const Letter* FindMazovia(std::uint8_t b) {
    for (const Letter& l : kLetters)
        if (l.mazovia == b) return &l;
    return nullptr;
}

// Emits one to three bytes; for 0x100 the two-byte branch emits 0xC4 (0xC0 | 4), then 0x80.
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

void AppendHex(std::string& out, std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

}  // namespace

// Bytes that are not letters pass through unchanged, so the output keeps the input's length.
std::string MazoviaToCp1250(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const Letter* l = FindMazovia(static_cast<std::uint8_t>(c));
        out += l ? static_cast<char>(l->cp1250) : c;
    }
    return out;
}

// The table lookup runs before the escapes, so a letter byte at or above 0x7F shows as its letter.
// Other such bytes, and control bytes, become \xNN; for example, 0x07 becomes \x07.
std::string MazoviaToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (const Letter* l = FindMazovia(b)) {
            AppendUtf8(out, l->unicode);
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b >= 0x7F) {
            AppendHex(out, b);
        } else {
            out += c;
        }
    }
    return out;
}

std::string Utf8ToMazovia(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out += text[i];
            ++i;
            continue;
        }
        // Decode one sequence; a broken one counts as one unknown character.
        std::size_t length = 0;
        char32_t c = 0;
        // The high bits of the lead byte set the length and its low bits start the code point:
        // 0xC4 0x80 gives length 2 and c = (4 << 6) | 0 = 0x100.
        if ((b & 0xE0) == 0xC0) {
            length = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            c = b & 0x07;
        }
        // Stray continuation bytes and lead bytes from 0xF8 up leave length 0; a sequence cut off
        // by the end of the text also fails.
        bool ok = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto t = static_cast<std::uint8_t>(text[i + k]);
            if ((t & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        // Well-formed characters that are not in the table also become '?'.
        char mapped = '?';
        if (ok) {
            for (const Letter& l : kLetters)
                if (l.unicode == c) mapped = static_cast<char>(l.mazovia);
        }
        out += mapped;
        // A broken sequence consumes only its lead byte, so the bytes after it are read again.
        i += ok ? length : 1;
    }
    return out;
}

}  // namespace sim
