// The applications' result records filled from a terminal message. Each record has a table of rules,
// one row per field: the terminal field it comes from, how it is read, where it goes, whether it is
// required or what it defaults to, and what a value too long for its field does (fails with its text
// and code 2, or is cut to the field). One decoder walks the tables for every application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "junomat.h"
#include "termlib/terminal_message.h"
#include "termlib/thread_messages.h"

namespace junomat {

enum class FieldKind {
    kInt,          // packed decimal, its low 32 bits
    kText,         // Windows-1250 text into a wide field
    kDecimalText,  // a text read as a decimal number
    kTime,         // a terminal date-time into a SYSTEMTIME; left zero when missing
    kTimeOrNow,    // as kTime, the current local time when missing
    kTerminalId,   // DF08 as 8 decimal digits
    kRate,         // m + e * 10^7 into the float m / 10^e
    kBytes4,       // at most 4 bytes copied
};

struct FieldRule {
    std::uint16_t tag;
    FieldKind kind;
    std::size_t offset;
    std::size_t capacity;  // characters of a text field (with its NUL)
    bool required;
    std::int64_t fallback;      // of a number that is not required
    const char16_t* tooLong;    // nullptr: a text is cut to its field; of a number: above maxLength
    std::size_t maxLength = 0;  // characters allowed before tooLong (0: the field's capacity less one)
    bool trim = false;          // surrounding blanks removed
};

// Fills the fields of the rules into record (which the caller zeroed). Code 2 on a required field
// missing, a value that does not fit, a malformed value.
void FillRecord(const TlvList& fields, const FieldRule* rules, std::size_t count, void* record);
template <std::size_t N>
void FillRecord(const TlvList& fields, const FieldRule (&rules)[N], void* record) {
    FillRecord(fields, rules, N, record);
}

// The local time of a terminal date-time, day of week and milliseconds 0.
SYSTEMTIME ToSystemTime(std::time_t time);

// A payment record (application 1): the fields of a final or report message, with the currency
// conversion when DF90 is not 0. The additional data are not touched.
void FillPayAppResult(const TlvList& fields, PayAppResult& record);
// The currency question: DF90 to DF94, DF5C and DF5B, all required.
void FillPayAppDccQuestion(const TlvList& fields, PayAppResult& record);

// The records of the other applications, for their final messages (operation 51; the bill-payment
// applications also 53, where other tags hold their amounts).
void FillUtaAppResult(const TlvList& fields, UtaAppResult& record);
void FillEvAppResult(const TlvList& fields, EvAppResult& record);
void FillPvAppResult(const TlvList& fields, int operation, PvAppResult& record);
void FillBBAppResult(const TlvList& fields, BBAppResult& record);  // operation 51
// A bill message (operation 53) of the second bill-payment application: the record when the status
// is 0, the product type (DF34) for status 0 or 21, and for product type 2 with status 21 its
// additional-data request (DF35) and DF38 to DF3B.
void FillBBAppBill(const TlvList& fields, int status, BBAppResult& record);
void FillLoyAppResult(const TlvList& fields, LoyAppResult& record);
void FillCpnAppResult(const TlvList& fields, CpnAppResult& record);
void FillGiftAppResult(const TlvList& fields, GiftAppResult& record);

// Status of a final payment message from its response code text.
int PaymentStatus(const std::u16string& text);

// A card number as the journal keeps it: of its places (digits, and '*' for a digit hidden already) the
// first six and last four are kept, the rest '*'; under 13 places only the last four. Anything else in
// the value (blanks, dashes, dots, a filler such as 'F') stays where it is, so a number written with
// separators is masked as the same number without them, and a masked value comes out unchanged.
std::u16string MaskCardNumber(const std::u16string& pan);
// A place of a card number as the masks count them: a digit, or a '*' that hides one.
constexpr bool IsCardPlace(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'*'; }

}  // namespace junomat
