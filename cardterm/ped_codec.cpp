/*
 * Encodes and decodes the PED's messages: an eight-byte little-endian header (body length,
 * protocol version, message type code) followed by tag-length-value elements with four-byte tags
 * and lengths. BuildRequest and EncodeTags produce outgoing bytes; ReadMessageHeader and
 * CheckMessageType check an answer's header, and DecodeTemplate walks its body against a caller's
 * template of entries naming a tag-definition row, a context, occurrence bounds and destination
 * memory. Decoding takes two passes: the whole body is parsed and validated first and only then
 * are values copied out, so a parse error leaves the destinations untouched. Record arrays
 * recurse, each record decoded with a template RecordTemplate builds over that record's slot.
 */
#include "cardterm/ped_codec.h"

#include <cstring>
#include <new>

namespace {

// Little-endian: bytes 01 02 00 00 give 0x0201.
std::uint32_t ReadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t ReadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// True when c is one of the listed byte values, which together form the kPolishLetters class.
bool IsPolishLetter(std::uint8_t c) {
    static constexpr std::uint8_t kLetters[] = {161, 163, 166, 172, 175, 177, 179, 182, 188,
                                                191, 198, 202, 209, 211, 230, 234, 241, 243};
    for (std::uint8_t l : kLetters)
        if (c == l) return true;
    return false;
}

// The character classes a byte belongs to.
std::uint32_t ClassesOf(std::uint8_t c) {
    // Classes are bit flags, so a byte can carry several: '-' counts as a digit, and byte 0 is
    // both control and punctuation.
    std::uint32_t classes = 0;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) classes |= kLetters;
    if ((c >= '0' && c <= '9') || c == '-') classes |= kDigitsClass;
    if (c == ' ') classes |= kBlank;
    if (c < 32 || c == 127) classes |= kControl;
    if ((c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) || c == 0 ||
        c == 147 || c == 160)
        classes |= kPunctuation;
    if (IsPolishLetter(c)) classes |= kPolishLetters;
    return classes;
}

// The message codes by index 1..61, as the PED numbers them.
constexpr std::uint16_t RequestCode(int index) {
    // Indexes 1-4 map straight to their high byte: index 3 gives 0x0300.
    if (index >= 1 && index <= 4) return static_cast<std::uint16_t>(index << 8);
    // Indexes 5-9 and 29-38 have codes out of sequence, so each is listed.
    switch (index) {
        case 5: return 0x0600;
        case 6: return 0x0500;
        case 7: return 0x0800;
        case 8: return 0x0900;
        case 9: return 0x0700;
        case 29: return 0x0A00;
        case 30: return 0x0B00;
        case 31: return 0x0C00;
        case 32: return 0x1600;
        case 33: return 0x0D00;
        case 34: return 0x2200;
        case 35: return 0x2300;
        case 36: return 0x2600;
        case 37: return 0x2400;
        case 38: return 0x2500;
        default: break;
    }
    // The rest are runs: index 12 gives (0x0E + 2) << 8 = 0x1000, index 20 gives 0x1900, index 40
    // gives 0x2800.
    if (index >= 10 && index <= 17) return static_cast<std::uint16_t>((0x0E + index - 10) << 8);
    if (index >= 18 && index <= 28) return static_cast<std::uint16_t>((0x17 + index - 18) << 8);
    if (index >= 39 && index <= 61) return static_cast<std::uint16_t>((0x27 + index - 39) << 8);
    // 0xFFFF marks an index with no code; MessageTypeCode and CheckMessageType both test for it.
    return 0xFFFF;
}

// One matched element: the template entry it satisfied and a pointer into the caller's body, which
// must stay alive until Store has copied it.
struct ParsedElement {
    std::size_t nEntry;
    const std::uint8_t* pValue;
    std::size_t nLength;
};

// Each caller constructs a fresh instance for a single Run, since its vectors are filled by Run
// and never cleared.
class TemplateDecoder {
public:
    TemplateDecoder(const PedTemplateEntry* entries, std::size_t count) : m_entries(entries), m_count(count) {}

    int Run(const std::uint8_t* body, std::size_t length, std::size_t* stored) {
        *stored = 0;
        if (!m_entries && m_count) return kTlvBadInput;
        if (!body && length) return kTlvBadInput;
        m_definitions.reserve(m_count);
        // Every row must resolve, and two entries with the same tag in the same context are
        // refused because Element would only ever reach the first of them.
        for (std::size_t i = 0; i < m_count; ++i) {
            const auto definition = GetTagDefinition(m_entries[i].nRow);
            if (!definition) return kTlvUnknownTag;
            for (std::size_t j = 0; j < i; ++j)
                if (m_definitions[j].nTag == definition->nTag && m_entries[j].nContext == m_entries[i].nContext)
                    return kTlvTemplateConflict;
            m_definitions.push_back(*definition);
        }
        m_occurrences.assign(m_count, 0);
        // The top level uses kTopLevelContext as its context; nested elements use their parent's
        // tag.
        if (const int status = Parse(body, length, kTopLevelContext, 0)) return status;
        // Minimums are checked only after the whole body, as a mandatory element may appear
        // anywhere in it.
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_occurrences[i] < m_entries[i].nMinOccurs) return kTlvMissingElement;
        return Store(stored);
    }

private:
    int Parse(const std::uint8_t* body, std::size_t length, std::uint32_t context, unsigned depth) {
        std::size_t pos = 0;
        while (pos < length) {
            // Each element needs its eight header bytes, tag then length, before its value.
            if (length - pos < 8) return kTlvParseError;
            const std::uint32_t tag = ReadLe32(body + pos);
            const std::uint32_t valueLength = ReadLe32(body + pos + 4);
            // Compared against the bytes left instead of adding, so a huge declared length cannot
            // wrap: with 12 bytes left, a length of 5 fails because only 12 - 8 = 4 remain.
            if (valueLength > length - pos - 8) return kTlvParseError;
            if (tag == 0) return kTlvUnknownTag;
            const std::uint8_t* value = body + pos + 8;
            if (const int status = Element(tag, context, value, valueLength, depth)) return status;
            pos += 8 + std::size_t{valueLength};
        }
        return kTlvOk;
    }

    int Element(std::uint32_t tag, std::uint32_t context, const std::uint8_t* value, std::size_t length,
                unsigned depth) {
        // The first entry matching both tag and context claims the element; length bounds, format
        // and the occurrence limit are checked before it is recorded.
        for (std::size_t i = 0; i < m_count; ++i) {
            if (m_definitions[i].nTag != tag || m_entries[i].nContext != context) continue;
            const ElavonTagDefinition& d = m_definitions[i];
            if (length < d.nMinLength || length > d.nMaxLength) return kTlvLengthError;
            if (!ValueConforms(d.nFormat, value, length)) return kTlvFormatError;
            if (m_occurrences[i] >= m_entries[i].nMaxOccurs) return kTlvTooManyOccurrences;
            ++m_occurrences[i];
            // The parsed list never grows beyond the number of template entries.
            if (m_parsed.size() >= m_count) return kTlvTooManyElements;
            m_parsed.push_back({i, value, length});
            return kTlvOk;
        }
        // The top two bits are the tag's class and bit 29 marks it constructed: 0x60000001 is
        // class 1 with that bit set, so its value is parsed as nested elements under context
        // 0x60000001.
        const std::uint32_t tagClass = tag >> 30;
        if ((tagClass == 1 || tagClass == 2) && (tag & (1u << 29))) {
            // Bounds recursion on nested constructed tags.
            if (depth + 1 > kMaxNesting) return kTlvTooDeep;
            return Parse(value, length, tag, depth + 1);
        }
        return kTlvOk;  // an element the template does not name
    }

    int Store(std::size_t* stored) {
        // Counts the copies made per entry, which pick each occurrence's slot.
        std::vector<std::uint32_t> kept(m_count, 0);
        for (const ParsedElement& p : m_parsed) {
            const PedTemplateEntry& e = m_entries[p.nEntry];
            // Every occurrence of an array entry is decoded in full and counts as one stored
            // value.
            if (e.pArray) {
                if (DecodeRecordArray(e, p.pValue, p.nLength) != kTlvOk) return kTlvArrayFailed;
                ++*stored;
                continue;
            }
            // Occurrences beyond the entry's slots are skipped without error, though they were
            // still counted against nMaxOccurs.
            if (kept[p.nEntry] >= e.nSlots) continue;
            if (p.nLength > e.nCapacity) return kTlvLengthError;
            if (!e.pDestination) return kTlvBadInput;
            // Occurrence k lands at k * nCapacity: with nCapacity 20 the second goes to offset 20.
            // Only the value's bytes are written.
            std::memcpy(e.pDestination + e.nCapacity * kept[p.nEntry], p.pValue, p.nLength);
            ++kept[p.nEntry];
            ++*stored;
        }
        return kTlvOk;
    }

    // A count of records, each behind its marker, its length and its element count, into the
    // entry's record slots. The filled count only ever names records decoded in full.
    static int DecodeRecordArray(const PedTemplateEntry& e, const std::uint8_t* value, std::size_t length) {
        const PedRecordArray& layout = *e.pArray;
        // Cleared before any check, so a failed array reports no records.
        if (e.pArrayCount) *e.pArrayCount = 0;
        if (length == 0 || !e.pDestination) return kTlvBadInput;
        if (length < 2) return kTlvParseError;
        const std::size_t count = ReadLe16(value);
        if (count > layout.nSlots) return kTlvUnexpectedValue;
        std::size_t pos = 2;
        for (std::size_t i = 0; i < count; ++i) {
            // Each record needs nine bytes ahead: marker, length and element count.
            if (length - pos < 9) return kTlvParseError;
            if (ReadLe32(value + pos) != kRecordMarker) return kTlvNoRecordMarker;
            const std::uint32_t recordLength = ReadLe32(value + pos + 4);
            // recordLength covers the element-count byte plus the elements: one record with
            // recordLength 5 uses 2 + 8 + 5 = 15 bytes of value.
            if (recordLength < 1 || recordLength > length - pos - 8) return kTlvParseError;
            const std::uint8_t elementCount = value[pos + 8];
            // Records fill consecutive slots nRecordWidth apart.
            std::uint8_t* slot = e.pDestination + i * layout.nRecordWidth;
            const std::vector<PedTemplateEntry> entries =
                RecordTemplate(layout.pFields, layout.nFieldCount, slot, nullptr);
            std::size_t stored = 0;
            const int status =
                TemplateDecoder(entries.data(), entries.size()).Run(value + pos + 9, recordLength - 1, &stored);
            if (status != kTlvOk) return status;
            // The record's own element count must match what the nested decode stored, so absent
            // optional fields must not be counted in it.
            if (stored != elementCount) return kTlvUnexpectedValue;
            if (e.pArrayCount) *e.pArrayCount = static_cast<std::uint32_t>(i + 1);
            pos += 8 + std::size_t{recordLength};
        }
        // Bytes behind the announced records are records the count does not own.
        return pos == length ? kTlvOk : kTlvUnexpectedValue;
    }

    // Caller-owned template; must outlive the decoder.
    const PedTemplateEntry* m_entries;
    std::size_t m_count;
    // Resolved definitions, index for index with m_entries.
    std::vector<ElavonTagDefinition> m_definitions;
    // Occurrences seen per entry during Parse.
    std::vector<std::uint32_t> m_occurrences;
    // Matches in body order, consumed by Store.
    std::vector<ParsedElement> m_parsed;
};

}  // namespace

// An answer's code is the request's plus one: index 12 gives 0x1000, its answer 0x1001.
std::uint16_t MessageTypeCode(int messageIndex, bool answer) {
    const std::uint16_t code = RequestCode(messageIndex);
    if (code == 0xFFFF) return code;
    return answer ? static_cast<std::uint16_t>(code + 1) : code;
}

// out is cleared and rebuilt; the body must stay within kPedMessageLimit less one byte and the
// header, and header plus body must fit capacity.
int BuildRequest(int messageIndex, const std::uint8_t* body, std::size_t bodyLength, std::size_t capacity,
                 std::vector<std::uint8_t>& out) {
    if (!body && bodyLength) return kTlvBadInput;
    if (bodyLength > kPedMessageLimit - 1 - kPedHeaderSize || bodyLength + kPedHeaderSize > capacity)
        return kTlvBufferTooSmall;
    out.clear();
    out.reserve(kPedHeaderSize + bodyLength);
    AppendLe32(out, static_cast<std::uint32_t>(bodyLength));
    // The version follows the length, low byte first, like every header field.
    out.push_back(static_cast<std::uint8_t>(kPedVersion & 0xFF));
    out.push_back(static_cast<std::uint8_t>(kPedVersion >> 8));
    const std::uint16_t code = MessageTypeCode(messageIndex, false);
    out.push_back(static_cast<std::uint8_t>(code & 0xFF));
    out.push_back(static_cast<std::uint8_t>(code >> 8));
    if (bodyLength) out.insert(out.end(), body, body + bodyLength);
    return kTlvOk;
}

// Returns the body length from the header, or -1 for a short buffer or a version newer than
// kPedVersion; older versions are accepted.
long long ReadMessageHeader(const std::uint8_t* answer, std::size_t received) {
    if (received < kPedHeaderSize) return -1;
    if (ReadLe16(answer + 4) > kPedVersion) return -1;
    return ReadLe32(answer);
}

// typeBytes must point to the header's two type bytes; an index with no code never matches.
int CheckMessageType(int messageIndex, const std::uint8_t* typeBytes) {
    const std::uint16_t expected = MessageTypeCode(messageIndex, true);
    return expected != 0xFFFF && ReadLe16(typeBytes) == expected ? kTlvOk : kTlvUnexpectedValue;
}

// Appends to out without clearing it, and the limit checks cover out's whole size, so a body can
// be built over several calls. Every row is resolved before any byte is appended.
int EncodeTags(std::vector<std::uint8_t>& out, const PedEncodeEntry* entries, std::size_t count) {
    if (!entries) return kTlvBadInput;
    std::vector<ElavonTagDefinition> definitions;
    definitions.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto definition = GetTagDefinition(entries[i].nRow);
        if (!definition) return kTlvUnknownTag;
        definitions.push_back(*definition);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const PedEncodeEntry& e = entries[i];
        if (definitions[i].nMaxLength == 0) return kTlvBadInput;
        // An empty optional value is left out; an empty mandatory one fails.
        if (e.nLength == 0) {
            if (e.bOptional) continue;
            return kTlvMissingElement;
        }
        if (!e.pSource) return kTlvBadInput;
        // The single length is checked first, so the sum that follows cannot overflow.
        if (e.nLength > kPedMessageLimit || out.size() + 8 + e.nLength > kPedMessageLimit) return kTlvBufferTooSmall;
        AppendLe32(out, definitions[i].nTag);
        AppendLe32(out, static_cast<std::uint32_t>(e.nLength));
        out.insert(out.end(), e.pSource, e.pSource + e.nLength);
    }
    return kTlvOk;
}

// One entry per field, pointing into record at the field's offset. A row without a definition gets
// format 0 here, and Run later fails it with kTlvUnknownTag. Array fields take counters from
// arrayCounts in field order.
std::vector<PedTemplateEntry> RecordTemplate(const PedFieldTemplate* fields, std::size_t count, std::uint8_t* record,
                                             std::uint32_t* arrayCounts) {
    std::vector<PedTemplateEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const PedFieldTemplate& f = fields[i];
        const auto definition = GetTagDefinition(f.nRow);
        PedTemplateEntry e;
        e.nRow = f.nRow;
        e.pDestination = record + f.nOffset;
        e.nMinOccurs = f.bMandatory ? 1 : 0;
        e.nFormat = definition ? definition->nFormat : 0;
        if (f.pArray) {
            e.pArray = f.pArray;
            e.nCapacity = f.pArray->nRecordWidth;
            e.pArrayCount = arrayCounts ? arrayCounts++ : nullptr;
        } else {
            // Text and bytes keep a NUL behind the value; an integer fills its field.
            e.nCapacity = e.nFormat == kInteger ? f.nWidth : f.nWidth - 1;
        }
        entries.push_back(e);
    }
    return entries;
}

int DecodeTemplate(const std::uint8_t* body, std::size_t length, const PedTemplateEntry* entries, std::size_t count,
                   std::size_t* stored) {
    // stored is optional; a null one is replaced by a local.
    std::size_t ignored = 0;
    try {
        // Only allocation failure is turned into a status; template and parse errors come back
        // from Run.
        return TemplateDecoder(entries, count).Run(body, length, stored ? stored : &ignored);
    } catch (const std::bad_alloc&) {
        return kTlvNoMemory;
    }
}

// Integer, byte and record-array values are not checked. Hex needs uppercase 0-9 and A-F. A format
// below 1024 is a class mask where each byte must share at least one class, so kLetters | kBlank
// accepts "AB C". An empty value conforms to any format.
bool ValueConforms(std::uint32_t format, const std::uint8_t* value, std::size_t length) {
    if (format == kInteger || format == kBytes || format == kRecordArray) return true;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = value[i];
        if (format == kHex) {
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        } else if (format < 1024) {
            if ((ClassesOf(c) & format) == 0) return false;
        } else {
            return false;
        }
    }
    return true;
}
