// The demo's progress line, its text column padded by letters: a Polish letter is two bytes of UTF-8
// but one column on the terminal, so padding by bytes ("%-40s") would leave such a text short.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace demo {

// The letters (UTF-8 code points) of a text: every byte but a continuation byte starts one.
inline std::size_t Letters(const std::string& utf8) {
    std::size_t count = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The text followed by blanks up to width letters (a longer text stays whole).
inline std::string PadToLetters(const std::string& utf8, std::size_t width) {
    const std::size_t letters = Letters(utf8);
    return letters >= width ? utf8 : utf8 + std::string(width - letters, ' ');
}

// "  progress <code>  <text padded to 40 letters> <percent>%  <error>\n"; text in UTF-8.
inline std::string ProgressLine(int code, const std::string& utf8, int percent, int error) {
    char head[32];
    std::snprintf(head, sizeof head, "  progress %2d  ", code);
    char tail[32];
    std::snprintf(tail, sizeof tail, " %3d%%  %d\n", percent, error);
    return head + PadToLetters(utf8, 40) + tail;
}

}  // namespace demo
