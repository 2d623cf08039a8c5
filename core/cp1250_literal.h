// Polish texts that the system hands to hosts and devices are Windows-1250 bytes. Sources stay
// readable UTF-8: a literal written as "Proszę czekać..."_w1250 is turned into Windows-1250 bytes
// at compile time; a character that Windows-1250 cannot hold stops the build.
#pragma once

#include <cstddef>
#include <string_view>

namespace dl {

namespace cp1250_detail {

// Unicode code points of the bytes 0x80..0xFF of Windows-1250 (0: byte not assigned).
inline constexpr char32_t kHighHalf[128] = {
    8364, 0,   8218, 0,   8222, 8230, 8224, 8225, 0,   8240, 352, 8249, 346, 356, 381, 377,
    0,    8216, 8217, 8220, 8221, 8226, 8211, 8212, 0,  8482, 353, 8250, 347, 357, 382, 378,
    160,  711, 728, 321, 164, 260, 166, 167, 168, 169, 350, 171, 172, 173, 174, 379,
    176,  177, 731, 322, 180, 181, 182, 183, 184, 261, 351, 187, 317, 733, 318, 380,
    340,  193, 194, 258, 196, 313, 262, 199, 268, 201, 280, 203, 282, 205, 206, 270,
    272,  323, 327, 211, 212, 336, 214, 215, 344, 366, 218, 368, 220, 221, 354, 223,
    341,  225, 226, 259, 228, 314, 263, 231, 269, 233, 281, 235, 283, 237, 238, 271,
    273,  324, 328, 243, 244, 337, 246, 247, 345, 367, 250, 369, 252, 253, 355, 729};

consteval char FromCodePoint(char32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    for (int i = 0; i < 128; ++i)
        if (kHighHalf[i] == cp) return static_cast<char>(0x80 + i);
    throw "character not in Windows-1250";  // not a constant expression: the build stops here
}

}  // namespace cp1250_detail

// A UTF-8 literal as a template argument.
template <std::size_t N>
struct Utf8Literal {
    char text[N]{};
    consteval Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// Windows-1250 bytes of a literal, NUL-terminated, in static storage.
template <std::size_t N>
struct Cp1250Text {
    char bytes[N]{};
    std::size_t size = 0;

    constexpr const char* c_str() const { return bytes; }
    constexpr std::string_view view() const { return {bytes, size}; }
    constexpr operator std::string_view() const { return view(); }
};

template <std::size_t N>
consteval Cp1250Text<N> ToCp1250(const Utf8Literal<N>& in) {
    Cp1250Text<N> out;
    std::size_t i = 0;
    while (i + 1 < N) {  // the last byte of the literal is its NUL
        const auto b = static_cast<unsigned char>(in.text[i]);
        char32_t cp = 0;
        std::size_t len = 1;
        if (b < 0x80) cp = b;
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
        else throw "invalid UTF-8 in a Polish literal";
        if (i + len >= N) throw "truncated UTF-8 in a Polish literal";
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(in.text[i + k]);
            if ((c & 0xC0) != 0x80) throw "invalid UTF-8 in a Polish literal";
            cp = (cp << 6) | (c & 0x3F);
        }
        out.bytes[out.size++] = cp1250_detail::FromCodePoint(cp);
        i += len;
    }
    return out;
}

template <Utf8Literal L>
inline constexpr auto kCp1250Of = ToCp1250(L);

inline namespace literals {
template <Utf8Literal L>
constexpr const auto& operator""_w1250() {
    return kCp1250Of<L>;
}
}  // namespace literals

}  // namespace dl
