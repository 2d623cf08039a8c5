// Polish test texts as the printer's code page 852 bytes, by the tests' own table of the 18 letters.
#pragma once

#include <string>

inline std::string Cp852(const std::string& utf8) {
    struct Letter {
        const char* utf8;
        char cp852;
    };
    static const Letter kLetters[] = {
        {"Ą", '\xA4'}, {"Ć", '\x8F'}, {"Ę", '\xA8'}, {"Ł", '\x9D'}, {"Ń", '\xE3'}, {"Ó", '\xE0'},
        {"Ś", '\x97'}, {"Ź", '\x8D'}, {"Ż", '\xBD'}, {"ą", '\xA5'}, {"ć", '\x86'}, {"ę", '\xA9'},
        {"ł", '\x88'}, {"ń", '\xE4'}, {"ó", '\xA2'}, {"ś", '\x98'}, {"ź", '\xAB'}, {"ż", '\xBE'}};
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        bool done = false;
        for (const Letter& l : kLetters)
            if (utf8.compare(i, 2, l.utf8) == 0) {
                out += l.cp852;
                i += 2;
                done = true;
                break;
            }
        if (!done) out += utf8[i++];
    }
    return out;
}
