// What the simulated PED knows about the elements it reads and writes: for every tag that a request
// or an answer of the card-terminal library carries, its value's length limits and format, and the
// layouts of the answer records, field by field (the simulator fills answers from them; it never
// reads the library's records, so the widths here only bound the values it makes up).
//
// A tag is group × 65536 + number ("2/14" is group 2, number 14).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sim::ped {

using Tag = std::uint32_t;

constexpr Tag PedTag(unsigned group, unsigned number) { return Tag{group} << 16 | number; }
// "2/14".
std::string TagName(Tag tag);

// The format of a value. Below 1024 a set of character classes (a value conforms when each byte
// belongs to one of them), from 1025 on a kind of its own.
enum class PedFormat : std::uint32_t {
    kDigits = 2,          // digits and '-'
    kLettersDigits = 35,  // letters, digits, the Polish letters of ISO 8859-2
    kText = 55,           // letters, digits, blank, punctuation, the Polish letters
    kInteger = 1025,      // unsigned little-endian integer
    kBytes = 1026,        // raw bytes
    kHex = 1027,          // hexadecimal text, capitals only
    kRecordArray = 1028,  // a record array (count, then records with their marker)
};

// The character classes of the formats below 1024.
enum PedCharClass : std::uint32_t {
    kClassLetters = 1,
    kClassDigits = 2,  // and '-'
    kClassBlank = 4,
    kClassControl = 8,
    kClassOther = 16,   // the other printable ASCII characters, and the bytes 0, 147, 160
    kClassPolish = 32,  // the Polish letters of ISO 8859-2
};

struct PedTagRule {
    Tag tag;
    std::uint32_t minLength;
    std::uint32_t maxLength;
    PedFormat format;
    bool zeroPadded;  // a fixed-width number padded with '0' on the left
};

// The rule of a tag, or nullptr for a tag the simulator does not know.
const PedTagRule* FindTagRule(Tag tag);
// Whether every byte of value belongs to the format (for the integer, bytes and array formats:
// always; their limits are lengths).
bool ConformsTo(PedFormat format, std::string_view value);
// Whether the value's length and bytes suit the tag's rule ("" when they do, else why not).
std::string CheckValue(const PedTagRule& rule, std::string_view value);

// One field of an answer record: its tag, where it sits and how wide it is, and whether the answer
// must carry it. A text field is one byte wider than its longest value (the NUL); an integer field
// is exactly as wide as its value; an array field's width is its slots together.
struct PedField {
    Tag tag;
    std::size_t offset;
    std::size_t width;
    bool mandatory;
};

// How one record array of an answer is laid out.
struct PedArrayLayout {
    Tag tag;
    std::size_t recordWidth;
    std::size_t capacity;  // the slots the library's record holds
    std::span<const PedField> fields;
};

// The fields of the transaction request, in the order the library sends them.
std::span<const PedField> TransactionRequestFields();
std::span<const PedField> TransactionResultFields();
std::span<const PedField> LastTransactionFields();
std::span<const PedField> SettlementResultFields();
// The arrays: 9/21 (35-byte records), 9/25 (56-byte records), 2/80 (settlement entries); nullptr for
// another tag.
const PedArrayLayout* FindArrayLayout(Tag tag);

}  // namespace sim::ped
