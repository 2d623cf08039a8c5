// The device-services application (6): the texts it gives the terminal's display and printer, the
// printer text cut into the link's chunks, and the statuses of its answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace junomat {

// The display's text: lines joined by '|', each line that is not empty led by its emphasis mark and
// alignment code (the state carried from line to line and changed by BS, TAB, VT, FF and CR), the
// Polish letters as two-character codes, every other character outside 0x20-0x7E, and '|', dropped.
std::u16string DsDisplayText(std::u16string_view text);

// The printer's text: a backslash and 'n' a new line ("\#0A"), any other backslash '/', the Polish
// letters as for the display, other characters outside 0x20-0x7E dropped.
std::u16string DsPrintText(std::u16string_view text);

struct PrintChunk {
    std::u16string text;
    int bits = 0;  // 0x01 first, 0x02 text, 0x04 last
};

// The chunks of a printer text for a link that carries limit characters a message; a chunk never
// ends inside a backslash code. An empty text is one chunk that prints the last message again.
std::vector<PrintChunk> DsPrintChunks(const std::u16string& text, std::size_t limit);

// The status of a device operation and of a print from the terminal's response code; a zero code not
// written "00" fails with code 2 and badZero.
int DsStatus(const std::u16string& code, const char16_t* badZero);
int DsPrintStatus(const std::u16string& code);

}  // namespace junomat
