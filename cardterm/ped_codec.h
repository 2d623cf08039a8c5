// The PED's messages: an 8-byte header (body length, protocol version, message type, all
// little-endian) and a body of tag-length-value elements. Requests are encoded from a list of
// entries, answers decoded into a caller's record by a template of entries; a record array inside an
// answer goes into consecutive record slots. Every length and count read from an answer is checked
// against the bytes received and against the room in the record before anything is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cardterm/elavon_tag_table.h"

// TlvStatus: 0 success, else why the encode or decode stopped.
enum TlvStatus : int {
    kTlvOk = 0,
    kTlvBadInput = 1,
    kTlvUnknownTag = 2,
    kTlvParseError = 3,
    kTlvTemplateConflict = 4,
    kTlvLengthError = 8,
    kTlvFormatError = 10,
    kTlvTooManyElements = 11,
    kTlvMissingElement = 12,
    kTlvTooManyOccurrences = 13,
    kTlvBufferTooSmall = 14,
    kTlvTooDeep = 15,
    kTlvNoRecordMarker = 16,
    kTlvNoMemory = 20,
    kTlvArrayFailed = 21,
    kTlvUnexpectedValue = 27,
};

inline constexpr std::size_t kPedHeaderSize = 8;
inline constexpr std::size_t kPedMessageLimit = 409600;  // a whole message, header included
inline constexpr std::uint16_t kPedVersion = 512;
inline constexpr std::uint32_t kTopLevelContext = 0x60000000;
inline constexpr std::uint32_t kRecordMarker = 0x0000FFFF;
inline constexpr unsigned kMaxNesting = 10;

// ElavonMessageType: the request code of a message index 1..61, or its answer code (request + 1);
// 0xFFFF for any other index.
std::uint16_t MessageTypeCode(int messageIndex, bool answer);

// Header and body of a request into out: 14 when the message would exceed 409599 bytes or the
// capacity, 0xFFFF-typed indexes included as they are (the callers use fixed ones).
int BuildRequest(int messageIndex, const std::uint8_t* body, std::size_t bodyLength, std::size_t capacity,
                 std::vector<std::uint8_t>& out);

// The body length an answer's header announces, or -1 when its version is above 512 (or fewer
// than 8 bytes are there).
long long ReadMessageHeader(const std::uint8_t* answer, std::size_t received);

// 0 when the two type bytes at typeBytes are the answer code of messageIndex, else 27.
int CheckMessageType(int messageIndex, const std::uint8_t* typeBytes);

// One element of a request.
struct PedEncodeEntry {
    std::uint32_t nRow = 0;
    bool bOptional = false;
    const std::uint8_t* pSource = nullptr;
    std::size_t nLength = 0;
    std::uint32_t nFormat = 0;
};

// Appends one element per entry (tag, length, the source bytes as they are) to out; the body may not
// grow beyond 409600 bytes. An empty optional source adds nothing; an empty mandatory one fails
// with 12; a row outside the table fails with 2 before anything is written.
int EncodeTags(std::vector<std::uint8_t>& out, const PedEncodeEntry* entries, std::size_t count);

// One field of a record as its template names it: the element's row, where it goes and how wide
// the field is (text and bytes fields keep a NUL after the value, integers fill their width).
struct PedRecordArray;
struct PedFieldTemplate {
    std::uint32_t nRow = 0;
    std::size_t nOffset = 0;
    std::size_t nWidth = 0;
    bool bMandatory = false;
    const PedRecordArray* pArray = nullptr;  // record arrays only
};

// A record layout inside a record array: its fields, its width and how many slots the record
// holding the array has for it.
struct PedRecordArray {
    const PedFieldTemplate* pFields = nullptr;
    std::size_t nFieldCount = 0;
    std::size_t nRecordWidth = 0;
    std::size_t nSlots = 0;
};

// One expected element of an answer.
struct PedTemplateEntry {
    std::uint32_t nRow = 0;
    std::uint32_t nContext = kTopLevelContext;
    const PedRecordArray* pArray = nullptr;  // format 1028: its record layout
    std::uint8_t* pDestination = nullptr;
    std::size_t nCapacity = 0;  // the bytes one value may occupy (arrays: one record)
    std::uint32_t nSlots = 1;
    std::uint32_t nMinOccurs = 0;
    std::uint32_t nMaxOccurs = 1;
    std::uint32_t nFormat = 0;
    std::uint32_t* pArrayCount = nullptr;  // arrays: how many records were filled, for this call only
};

// The template entries of a record's fields, with destinations in record.
std::vector<PedTemplateEntry> RecordTemplate(const PedFieldTemplate* fields, std::size_t count, std::uint8_t* record,
                                             std::uint32_t* arrayCounts);

// Decodes body by the template: values into their destinations, the number stored into *stored.
int DecodeTemplate(const std::uint8_t* body, std::size_t length, const PedTemplateEntry* entries, std::size_t count,
                   std::size_t* stored);

// Whether every byte of a value belongs to the format (the integer, bytes and array kinds take
// any byte).
bool ValueConforms(std::uint32_t format, const std::uint8_t* value, std::size_t length);
