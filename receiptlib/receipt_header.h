// The receipt header as the host defines it line by line (print attribute and alignment letters per
// line), and the second currency shown beside the receipt totals. Results as the exports'.
#pragma once

#include <string>

namespace quorra {

// One header line: the attribute prefix chosen by the format letters ('d', 'h', 'w', 'b'; half the
// receipt width for 'd' and 'w') and the text placed by the alignment letter ('l' padded on the right,
// a longer text kept whole; 'r' and 'c' cut to the width; none: unchanged). Empty text: empty line.
std::string QvHeaderLine(const std::string& format, const std::string& text, int receiptWidth);

int QvDefHeader(const char* format, const char* text);
int QvSecondCurrency(const char* name, long rate);

}  // namespace quorra
