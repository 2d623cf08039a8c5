// Polish texts that the system hands to hosts and devices are Windows-1250 bytes. Sources stay
// readable UTF-8: a literal written as "Proszę czekać..."_w1250 is turned into Windows-1250 bytes
// at compile time; a character that Windows-1250 cannot hold stops the build.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "platform/code_page.h"

namespace dl {

namespace cp1250_detail {

consteval char FromCodePoint(char32_t cp) {
    const int b = platform::Cp1250FromCodePoint(cp);
    if (b < 0) throw "character not in Windows-1250";  // not a constant expression: the build stops here
    return static_cast<char>(b);
}

}  // namespace cp1250_detail

// Windows-1250 bytes of a literal, NUL-terminated, in static storage.
template <std::size_t N>
struct Cp1250Text {
    char bytes[N]{};
    std::size_t size = 0;

    constexpr const char* c_str() const { return bytes; }
    constexpr std::string_view view() const { return {bytes, size}; }
    constexpr operator std::string_view() const { return view(); }
};

// The UTF-8 bytes of a literal, NUL included.
template <std::size_t N>
consteval Cp1250Text<N> ToCp1250(const char (&in)[N]) {
    Cp1250Text<N> out;
    std::size_t i = 0;
    while (i + 1 < N) {  // the last byte of the literal is its NUL
        const auto b = static_cast<unsigned char>(in[i]);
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
            const auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80) throw "invalid UTF-8 in a Polish literal";
            cp = (cp << 6) | (c & 0x3F);
        }
        out.bytes[out.size++] = cp1250_detail::FromCodePoint(cp);
        i += len;
    }
    return out;
}

template <char... Utf8>
inline constexpr char kUtf8Of[] = {Utf8..., '\0'};

template <char... Utf8>
inline constexpr auto kCp1250Of = ToCp1250(kUtf8Of<Utf8...>);

inline namespace literals {
// The literal's characters come as a pack (the GNU form that g++ and clang share) rather than as one
// object of class type: clang 14 crashes when it has to print a literal of the class-type form in a
// note about a failed constant evaluation, which it builds for any static whose initialiser is not a
// constant expression (a static std::string or std::vector made from such a literal, for example).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
#pragma GCC diagnostic ignored "-Wgnu-string-literal-operator-template"
#endif
template <typename Char, Char... Utf8>
constexpr const auto& operator""_w1250() {
    static_assert(std::is_same_v<Char, char>, "a Polish literal is a plain \"...\" literal in UTF-8");
    return kCp1250Of<Utf8...>;
}
#pragma GCC diagnostic pop
}  // namespace literals

}  // namespace dl
