// The 18 Polish letters in the printer's Mazovia set and in Unicode, and the frames shown for people.
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/letter_table.h"
#include "sim/orhmet/orhmet_simulator.h"

namespace sim {

namespace orhmet {

namespace {

// Each entry pairs a byte of the printer's set with the UTF-8 text of its letter. Both conversions
// below are given this same table, so one entry serves both directions.
constexpr Letter kLetters[] = {
    {0x8F, "Ą"}, {0x95, "Ć"}, {0x90, "Ę"}, {0x9C, "Ł"}, {0xA5, "Ń"}, {0xA3, "Ó"}, {0x98, "Ś"}, {0xA0, "Ź"}, {0xA1, "Ż"},
    {0x86, "ą"}, {0x8D, "ć"}, {0x91, "ę"}, {0x92, "ł"}, {0xA4, "ń"}, {0xA2, "ó"}, {0x9E, "ś"}, {0xA6, "ź"}, {0xA7, "ż"},
};

}  // namespace

std::string MazoviaToUtf8(std::string_view text) { return LettersToUtf8(text, kLetters); }

std::string Utf8ToMazovia(std::string_view text) { return Utf8ToLetters(text, kLetters); }

}  // namespace orhmet

// One readable line per frame: kind and text, then the answer, then "(taken)" or "(refused)" for
// commands and data only, then the note. Example: a taken P1 answered STX I 1 ETX reads "command
// P1 -> [I1] (taken)".
std::string DescribeFrame(const OrhmetFrame& frame) {
    std::string out;
    switch (frame.kind) {
        case OrhmetFrame::Kind::Command: out = "command " + orhmet::MazoviaToUtf8(frame.code); break;
        case OrhmetFrame::Kind::Data:
            out = "data" + (frame.code.empty() ? std::string() : " of " + frame.code) + " \"" +
                  orhmet::MazoviaToUtf8(frame.data) + "\"";
            break;
        case OrhmetFrame::Kind::Stray: out = "stray \"" + orhmet::MazoviaToUtf8(frame.data) + "\""; break;
        case OrhmetFrame::Kind::Broken: out = "broken \"" + orhmet::MazoviaToUtf8(frame.data) + "\""; break;
    }
    if (!frame.answer.empty()) {
        // Frames of the answer show as [body].
        std::string answer;
        // Each byte is converted alone: STX and ETX mark frame bounds, and every other byte goes
        // through the letter table.
        for (const std::uint8_t b : frame.answer) {
            if (b == 0x02) answer += '[';
            else if (b == 0x03) answer += ']';
            else answer += orhmet::MazoviaToUtf8(std::string(1, static_cast<char>(b)));
        }
        out += " -> " + answer;
    }
    if (frame.kind == OrhmetFrame::Kind::Command || frame.kind == OrhmetFrame::Kind::Data)
        out += frame.accepted ? " (taken)" : " (refused)";
    if (!frame.note.empty()) out += ": " + frame.note;
    return out;
}

}  // namespace sim
