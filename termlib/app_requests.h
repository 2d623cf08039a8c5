// What the requests and answers of the terminal applications share: argument checks, the response
// code of a message's text and date-time fields from a SYSTEMTIME.
#pragma once

#include <cstdint>
#include <string>

#include "junomat.h"
#include "termlib/exception.h"
#include "termlib/terminal_message.h"

namespace junomat {

inline constexpr std::int64_t kMaxAppAmount = 99999999;

inline CException BadArgument(const char16_t* text) { return CException(text, kResultInvalidArgument); }

// -1 (none) or 1 to 9999.
void CheckOperatorCode(std::int32_t operatorCode);

inline std::u16string TextOf(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// The response code of a message's text: digits only, at most nine; a zero must be written "00".
// Anything else fails with code 2 and zeroText.
long ResponseCode(const std::u16string& text, const char16_t* zeroText);

// The date-time field of a SYSTEMTIME in the format (two digits a byte). A time the writer cannot
// convert fails with code 4: "Błąd konwersji" inside the DateTime message of the tag.
void AddSystemTime(TlvList& fields, std::uint16_t tag, const SYSTEMTIME& time, const char* format);

// A 32-bit dialog id as its four bytes, least significant first.
void AddDialogId(TlvList& fields, std::uint16_t tag, std::int32_t id);

}  // namespace junomat
