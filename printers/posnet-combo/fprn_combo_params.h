// How the Posnet Combo requests build their parameter texts: "xx,value" entries joined by line
// feeds. Every host text placed in a parameter text goes through CFPrnCombo::BlankControlBytes: a
// line feed in a name must not start a parameter of its own. Pushed values are not built here; they
// pass as the host gave them.
#pragma once

#include <string_view>

#include "printers/posnet-combo/fprn_combo.h"

namespace combo_params {

// A host text for a parameter: commas as points, padded (cut) to width and trimmed.
inline CChrArr NameField(const CChrArr& text, int width) {
    return TrimByte(PadRight(CFPrnCombo::BlankControlBytes(ReplaceByte(',', text, '.')), width, ' '), ' ');
}

// A host text for a parameter, padded (cut) to width and trimmed.
inline CChrArr PaddedField(const CChrArr& text, int width) {
    return TrimByte(PadRight(CFPrnCombo::BlankControlBytes(text), width, ' '), ' ');
}

// A host text trimmed, then cut to width.
inline CChrArr TrimmedField(const CChrArr& text, int width) {
    return ExtractBytes(TrimByte(CFPrnCombo::BlankControlBytes(text), ' '), 1, width);
}

// Appends one "xx,value" entry, after a line feed unless it is the first.
inline void Add(CChrArr& params, const char* key, const CChrArr& value) {
    if (!params.IsEmpty()) params += '\n';
    params += key;
    params += ',';
    params += value;
}

inline CChrArr Flag(bool on) { return on ? CChrArr("T") : CChrArr("F"); }

inline bool Contains(const CChrArr& text, std::string_view part) {
    return MakeCString(text).find(part) != std::string::npos;
}

inline bool Equals(const CChrArr& text, std::string_view literal) { return MakeCString(text) == literal; }

}  // namespace combo_params
