/*
 * Converts text among UTF-8, UTF-16 and Windows-1250 by decoding one code point at a time and
 * encoding it again. NextUtf8 and NextUtf16 advance an index and return kBad for a byte or unit
 * they cannot decode. Each public converter turns kBad into '?' when the target is Windows-1250
 * and into U+FFFD when it is Unicode. Windows-1250 bytes go through Cp1250ToCodePoint and
 * Cp1250FromCodePoint from the header.
 */
#include "platform/code_page.h"

namespace dl::platform {
namespace {

char FromCodePoint(char32_t cp) {
    const int b = Cp1250FromCodePoint(cp);
    return b < 0 ? '?' : static_cast<char>(b);
}

// The next code point of a UTF-8 text at i (i moves past it); nullopt-like 0xFFFFFFFF for one byte of
// a malformed sequence.
constexpr char32_t kBad = 0xFFFFFFFF;

char32_t NextUtf8(std::string_view utf8, std::size_t& i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte fixes the length and keeps its payload bits; a stray continuation byte, or any
    // lead above 0xF7, leaves len at 0 and fails below.
    if (b < 0x80) {
        len = 1;
        cp = b;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        cp = b & 0x07;
    }
    // A sequence that is cut off by the end of the text, or that holds a non-continuation byte, is
    // invalid. Only its first byte is then consumed, so C3 41 gives kBad and then 'A'.
    bool valid = len != 0 && i + len <= utf8.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
        const auto c = static_cast<unsigned char>(utf8[i + k]);
        if ((c & 0xC0) != 0x80) valid = false;
        else cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
        ++i;
        return kBad;
    }
    i += len;
    return cp;
}

// The next code point of a UTF-16 text at i; an unpaired surrogate gives kBad.
char32_t NextUtf16(std::u16string_view utf16, std::size_t& i) {
    const char16_t u = utf16[i++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && i < utf16.size() && utf16[i] >= 0xDC00 && utf16[i] <= 0xDFFF) {
        const char16_t low = utf16[i++];
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kBad;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    // Anything that UTF-16 cannot carry becomes U+FFFD before it is encoded.
    if (cp == kBad || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
        return;
    }
    // Above the basic plane, the top 10 bits of the offset go into the high surrogate and the low
    // 10 into the low surrogate, which reverses NextUtf16.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

}  // namespace

// No range check is made, so a lone surrogate half is written in the three-byte form.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf16ToCp1250(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) {
        const char32_t cp = NextUtf16(utf16, i);
        out += cp == kBad ? '?' : FromCodePoint(cp);
    }
    return out;
}

std::u16string Cp1250ToUtf16(std::string_view cp1250) {
    std::u16string out;
    out.reserve(cp1250.size());
    for (const char c : cp1250) {
        const char32_t cp = Cp1250ToCodePoint(static_cast<unsigned char>(c));
        // A zero table entry for a nonzero byte marks an unassigned byte and becomes '?'; a NUL
        // byte stays NUL.
        out += cp == 0 && c != 0 ? u'?' : static_cast<char16_t>(cp);
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) {
        const char32_t cp = NextUtf16(utf16, i);
        AppendUtf8(out, cp == kBad ? 0xFFFD : cp);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) AppendUtf16(out, NextUtf8(utf8, i));
    return out;
}

std::string Utf8ToCp1250(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = NextUtf8(utf8, i);
        out += cp == kBad ? '?' : FromCodePoint(cp);  // one byte of a malformed sequence: one '?'
    }
    return out;
}

std::string Cp1250ToUtf8(std::string_view cp1250) {
    std::string out;
    out.reserve(cp1250.size() * 2);
    for (char c : cp1250) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes below 0x80 are identical in both encodings and are copied without a table lookup.
        if (b < 0x80) {
            out += c;
            continue;
        }
        const char32_t cp = Cp1250ToCodePoint(b);
        if (cp == 0) out += '?';
        else AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace dl::platform
