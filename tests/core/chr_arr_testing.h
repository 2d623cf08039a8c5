// Helpers for tests of byte strings: building one from any bytes (NUL included) and reading one back
// as std::string, so that expectations do not go through the byte string's own equality (under
// which an empty string equals nothing).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/chr_arr.h"

inline CChrArr Chr(std::string_view bytes) {
    CChrArr out;
    for (const char c : bytes) out += static_cast<unsigned char>(c);
    return out;
}

inline std::string Str(const CChrArr& s) { return MakeCString(s); }

inline void PrintTo(const CChrArr& s, std::ostream* os) {
    static const char kHex[] = "0123456789ABCDEF";
    *os << '[';
    for (int i = 0; i < s.GetLength(); ++i) {
        const unsigned char b = s.GetAt(i);
        if (i) *os << ' ';
        *os << kHex[b >> 4] << kHex[b & 15];
    }
    *os << ']';
}
