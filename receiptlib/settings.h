// libquorra's settings: the INI files "Tarvimo.INI", "Tarvimo2.INI" and "Kelda.INI" in the current
// folder (read once per process; for each key the first file that has it wins), the numbered settings
// of qvDefConfigParam and the sticky data of qvSetExtraData.
#pragma once

#include <cstddef>
#include <string>

namespace quorra {

// The value of a key in one INI file's text; false when the key is absent there (or its value empty).
bool QvFindIniValue(const std::string& fileText, const char* key, std::string& value);
// The value of a key from the three files, cut to width characters; fallback when no file has it.
std::string QvReadIni(const char* key, std::size_t width, const char* fallback);

// Reads every key into the session, once per process.
void QvLoadSettings();

// Number readers: decimal only, or any base ("0x" hexadecimal, leading 0 octal).
long QvIniNumber(const std::string& text, bool anyBase);
bool QvIniSwitch(const std::string& text);

// qvDefConfigParam and qvSetExtraData without the export's log line: 0, or a library error code.
int QvDefConfigParam(int id, long value, const char* text);
int QvSetExtraData(int type, long value, const char* text);

}  // namespace quorra
