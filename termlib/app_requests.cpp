/*
 * Checks arguments and encodes values that several application requests and answers share: an
 * operator code, the numeric response code of a message's text, a SYSTEMTIME as a DateTime field,
 * and a dialog id as four raw bytes. Each check reports failure by throwing CException, and
 * nothing is added to the field list when it does.
 */
#include "termlib/app_requests.h"

#include <ctime>

namespace junomat {

void CheckOperatorCode(std::int32_t operatorCode) {
    if (operatorCode != -1 && (operatorCode < 1 || operatorCode > 9999))
        throw BadArgument(u"Niepoprawny kod operatora");
}

// Builds the value digit by digit. Nine digits at most keeps it within 999999999, so it cannot
// overflow a 32-bit long. Example: "07" gives 7, while "7a" or an empty text throws the prepared
// exception.
long ResponseCode(const std::u16string& text, const char16_t* zeroText) {
    const CException bad(zeroText, kResultInvalidData);
    if (text.empty() || text.size() > 9) throw bad;
    long value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') throw bad;
        value = value * 10 + (c - u'0');
    }
    // "00" is the only accepted spelling of zero: "0" and "000" both reach value 0 and throw.
    if (value == 0 && text != u"00") throw bad;
    return value;
}

void AddSystemTime(TlvList& fields, std::uint16_t tag, const SYSTEMTIME& time, const char* format) {
    std::tm tm{};
    tm.tm_year = time.wYear - 1900;
    tm.tm_mon = time.wMonth - 1;
    tm.tm_mday = time.wDay;
    tm.tm_hour = time.wHour;
    tm.tm_min = time.wMinute;
    tm.tm_sec = time.wSecond;
    // -1 lets mktime decide for itself whether summer time applies to that date.
    tm.tm_isdst = -1;
    // A date that is none (no year, month 13, 31 February...) would come back as another date.
    const bool valid = time.wYear >= 1900 && time.wYear <= 9999 && time.wMonth >= 1 && time.wMonth <= 12 &&
                       time.wDay >= 1 && time.wHour < 24 && time.wMinute < 60 && time.wSecond < 60;
    // mktime normalises tm in place, so a copy of the request is kept for the comparison below.
    const std::tm asked = tm;
    const std::time_t when = valid ? std::mktime(&tm) : static_cast<std::time_t>(-1);
    // Example: 31 February of a non-leap year passes the range checks, but mktime turns it into 3
    // March. Its tm_mday 3 differs from the asked 31, so the call throws. mktime is never called
    // on an invalid date, and its own -1 also fails.
    if (!valid || when == static_cast<std::time_t>(-1) || tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon)
        throw CException(u"Błąd dodawania pola 0x" + Hex(tag) + u" jako DateTime",
                         CException(u"Błąd konwersji", kResultInvalidArgument));
    fields.AddDateTime(tag, when, format);
}

void AddDialogId(TlvList& fields, std::uint16_t tag, std::int32_t id) {
    // The cast keeps the bit pattern. -1 gives FF FF FF FF, and 0x01020304 gives 04 03 02 01.
    const auto value = static_cast<std::uint32_t>(id);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    fields.AddBinary(tag, bytes, sizeof bytes);
}

}  // namespace junomat
