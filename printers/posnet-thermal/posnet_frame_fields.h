// Small builders of frame fields shared by the Posnet command and query sources.
#pragma once

#include "printers/posnet-thermal/posnet_thermal.h"

namespace posnet_fields {

inline constexpr unsigned char kCr = 0x0D;

// One decimal digit.
inline CChrArr Digit(int n) { return CChrArr(static_cast<unsigned char>('0' + n), 1); }

// A field ended by CR.
inline CChrArr Line(const CChrArr& text) {
    CChrArr out = text;
    out += kCr;
    return out;
}

// An amount followed by the field end '/'.
inline CChrArr AmountField(double value) { return CPosnetThermal::AmountText(value) + "/"; }

// A host text as a data field in the printer's letters, followed by CR.
inline CChrArr MazoviaLine(const CChrArr& text) {
    return Line(CPosnetThermal::ToMazovia(CPosnetThermal::FrameSafe(text)));
}

inline bool StartsWith(const CChrArr& text, const char* prefix) {
    const CChrArr p(prefix);
    return text.GetLength() >= p.GetLength() && text.Left(p.GetLength()) == p;
}

}  // namespace posnet_fields
