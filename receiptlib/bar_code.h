// Bar codes printed on the receipt (printer command "q"), and whether the printer takes them.
#pragma once

#include <string>

namespace quorra {

// The printer's identification as the bar-code capability reads it.
struct QvIdentification {
    std::string family, variant, edition;
    int major = 0, minor = 0, build = 0;
};
// Family, variant and edition codes (up to 4 characters each) and the firmware as major.minor.build,
// ';'-separated; false when the text is not of that shape.
bool QvParseIdentification(const std::string& text, QvIdentification& id);
// Edition "FVA", or family "26" with firmware 1.3 to 1.5.
bool QvTakesBarCodes(const QvIdentification& id);

// 0 when the printer takes bar codes, else -3 (also when its identification cannot be read).
int QvParPrintBarCode();
int QvPrintBarCode(char type1, char symbology, char type3, int height, int width, const char* data);

}  // namespace quorra
