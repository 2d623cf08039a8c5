// Polish texts that the system hands to hosts and devices are Windows-1250 bytes. Sources stay
// readable UTF-8: a literal written as "Proszę czekać..."_w1250 is turned into Windows-1250 bytes
// at compile time; a character that Windows-1250 cannot hold stops the build.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/code_page.h"

namespace dl {

namespace cp1250_detail {

consteval char FromCodePoint(char32_t cp) {
    const int b = platform::Cp1250FromCodePoint(cp);
    if (b < 0) throw "character not in Windows-1250";  // not a constant expression: the build stops here
    return static_cast<char>(b);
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
        else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else throw "invalid UTF-8 in a Polish literal";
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
