/*
 * Runs the four PED operations (transaction, last transaction, settlement and state) over one
 * flow. Each operation zeroes the caller's result and, where there is a request, checks it and
 * encodes it as a TLV body. It then builds the message into a 409600-byte buffer, exchanges it
 * with CPedLink on the operation's port, and checks the answer's header and type. Finally it
 * decodes the body into the caller's record through the field templates and writes any array
 * counts into the record. The CPedSettings overloads take their target from the settings and use a
 * link with no break descriptor.
 */
#include "cardterm/ped_operations.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "brisko.h"
#include "cardterm/ped_codec.h"
#include "cardterm/ped_link.h"
#include "cardterm/ped_settings.h"
#include "cardterm/ped_templates.h"

namespace {

// Message indexes for BuildRequest and CheckMessageType: the answer has to carry the answer code
// of the same index, or CheckAnswer refuses it.
constexpr int kTransactionMessage = 2;
constexpr int kLastTransactionMessage = 6;
constexpr int kSettlementMessage = 7;
constexpr int kStateMessage = 23;

// A text field of the request: its offset, width, element and whether the PED needs it.
struct RequestField {
    std::size_t nOffset;
    std::size_t nWidth;
    // Group and number are joined by TagRow into the tag table row that gives the element's tag
    // and format.
    std::uint32_t nGroup;
    std::uint32_t nNumber;
    bool bMandatory;
};

// The width is the whole array of the record field, so a text that fills it leaves no room for its
// NUL.
#define REQUEST_FIELD(field, group, number, mandatory)                                                               \
    RequestField {                                                                                                   \
        offsetof(ElavonTransactionRequest, field), sizeof(ElavonTransactionRequest::field), group, number, mandatory \
    }

// In the order the PED expects them; the flag (2/91) stands between 2/13 and 2/21.
const RequestField kRequestFields[] = {
    REQUEST_FIELD(szRequestId, 2, 0, true),
    REQUEST_FIELD(szAmount1, 2, 1, true),
    REQUEST_FIELD(szLabel1, 2, 5, true),
    REQUEST_FIELD(szTransactionType, 2, 9, true),
    REQUEST_FIELD(szAmount2, 2, 2, false),
    REQUEST_FIELD(szAmount3, 2, 3, false),
    REQUEST_FIELD(szAmount4, 2, 4, false),
    REQUEST_FIELD(szLabel2, 2, 6, false),
    REQUEST_FIELD(szLabel3, 2, 7, false),
    REQUEST_FIELD(szLabel4, 2, 8, false),
    REQUEST_FIELD(szFreeText, 2, 38, false),
    REQUEST_FIELD(szNumber6, 2, 10, false),
    REQUEST_FIELD(szNumber4, 2, 11, false),
    REQUEST_FIELD(szNumber2, 2, 90, false),
    REQUEST_FIELD(szCommercialCode, 2, 12, false),
    REQUEST_FIELD(szNumber8, 2, 13, false),
    REQUEST_FIELD(szAuthorisationCode, 2, 21, false),
};
#undef REQUEST_FIELD

// Index 16 of kRequestFields is szAuthorisationCode, the last of its 17 entries; a change to the
// table's order has to move this position with it.
constexpr std::size_t kFlagPosition = 16;  // the flag's element comes before the authorisation code

// The length of the text at offset, or width when it has no NUL inside its width.
std::size_t TextLength(const char* request, std::size_t offset, std::size_t width) {
    // A field with no NUL inside its width yields its width, which CheckTransactionRequest takes
    // as an unterminated field.
    return strnlen(request + offset, width);
}

// Steps after a successful exchange: header (length 0: 8; version, short or oversized: 7), answer
// type (7), decode into the record (7).
int CheckAnswer(const std::vector<std::uint8_t>& buffer, std::size_t received, int message, std::size_t& bodyLength) {
    // A result of -1 covers fewer than 8 bytes received and a version above 512.
    const long long announced = ReadMessageHeader(buffer.data(), received);
    if (announced < 0) return ELAVON_BAD_ANSWER;
    if (announced == 0) return ELAVON_EMPTY_ANSWER;
    // A non-negative result means at least 8 bytes arrived, so the subtraction cannot wrap. For
    // example, 20 bytes received against 15 announced gives 15 > 12: the PED stopped short.
    if (static_cast<unsigned long long>(announced) > received - kPedHeaderSize) return ELAVON_BAD_ANSWER;
    // The type follows the 4-byte length and the 2-byte version, at bytes 6 and 7 of the header.
    if (CheckMessageType(message, buffer.data() + 6) != kTlvOk) return ELAVON_BAD_ANSWER;
    bodyLength = static_cast<std::size_t>(announced);
    return ELAVON_OK;
}

template <std::size_t N>
int DecodeInto(const std::vector<std::uint8_t>& buffer, std::size_t bodyLength,
               const std::array<PedFieldTemplate, N>& fields, void* record, std::uint32_t* counts) {
    // The entries point into record and, for arrays, into counts; counts has to stay valid until
    // DecodeTemplate returns.
    const std::vector<PedTemplateEntry> entries =
        RecordTemplate(fields.data(), fields.size(), static_cast<std::uint8_t*>(record), counts);
    // The number of stored values is not asked for, and every decode status other than success
    // becomes a bad answer.
    const int status =
        DecodeTemplate(buffer.data() + kPedHeaderSize, bodyLength, entries.data(), entries.size(), nullptr);
    return status == kTlvOk ? ELAVON_OK : ELAVON_BAD_ANSWER;
}

// The exchange of a request that is the header alone or header and body.
int Exchange(const PedTarget& target, const CPedLink& link, int message, const std::vector<std::uint8_t>& body,
             std::uint16_t port, bool tls, unsigned timeoutMs, std::vector<std::uint8_t>& buffer,
             std::size_t& received) {
    // An empty body makes a request that is the header alone; BuildRequest refuses one larger than
    // the buffer.
    std::vector<std::uint8_t> request;
    if (BuildRequest(message, body.data(), body.size(), buffer.size(), request) != kTlvOk) return ELAVON_BAD_REQUEST;
    // The request goes to the buffer's start because PedExchange sends from the same buffer it
    // then clears and fills with the answer.
    std::memcpy(buffer.data(), request.data(), request.size());
    const auto& address = target.address;
    return link.PedExchange(address ? &*address : nullptr, port, tls, timeoutMs, buffer, request.size(), received);
}

// The two array counts of a transaction record go to its count bytes (the low byte: at most 99).
template <class Record>
void StoreTransactionCounts(void* result, const std::uint32_t (&counts)[2]) {
    // Only the low byte is kept: a count of 256 would store 0.
    auto* bytes = static_cast<unsigned char*>(result);
    bytes[offsetof(Record, nTextNumbersCount)] = static_cast<unsigned char>(counts[0] & 0xFF);
    bytes[offsetof(Record, nTextPairsCount)] = static_cast<unsigned char>(counts[1] & 0xFF);
}

}  // namespace

// First, every text field needs a NUL within its width; after that the per-field checks below can
// safely use strchr and read up to the terminator.
int CheckTransactionRequest(const char* request) {
    for (const RequestField& f : kRequestFields)
        if (TextLength(request, f.nOffset, f.nWidth) == f.nWidth) return ELAVON_BAD_REQUEST;
    // The record is byte-packed (alignment 1), so the caller's bytes can be read through it.
    const auto& r = *reinterpret_cast<const ElavonTransactionRequest*>(request);
    if (r.bFlag > 1) return ELAVON_BAD_REQUEST;
    int type = 0;
    // Digits are read up to the first non-digit. "10" gives 10, "7x" gives 7, and an empty type
    // gives 0, which passes the range check.
    for (const char* p = r.szTransactionType; *p >= '0' && *p <= '9'; ++p)
        type = type * 10 + (*p - '0');  // at most two digits fit before the NUL
    if (type > 15) return ELAVON_BAD_REQUEST;
    const auto length = [](const auto& field) { return strnlen(field, sizeof field); };
    // Amount 1 and its label are the only pair that must be present. A label without an amount
    // passes.
    if (length(r.szAmount1) == 0 || length(r.szLabel1) == 0) return ELAVON_BAD_REQUEST;
    const std::pair<const char*, const char*> amounts[] = {
        {r.szAmount1, r.szLabel1}, {r.szAmount2, r.szLabel2}, {r.szAmount3, r.szLabel3}, {r.szAmount4, r.szLabel4}};
    for (const auto& [amount, label] : amounts) {
        if (*amount && !*label) return ELAVON_BAD_REQUEST;
        // An amount is a number of grosz: a minus sign would pass the PED's digit class.
        if (std::strchr(amount, '-')) return ELAVON_BAD_REQUEST;
    }
    // These types need the 6-wide number, types 7, 13 and 15 the 8-wide one, and type 10 an
    // authorisation code of at least two characters.
    if ((type == 2 || type == 3 || type == 9) && length(r.szNumber6) == 0) return ELAVON_BAD_REQUEST;
    if ((type == 7 || type == 13 || type == 15) && length(r.szNumber8) == 0) return ELAVON_BAD_REQUEST;
    if (type == 10 && length(r.szAuthorisationCode) < 2) return ELAVON_BAD_REQUEST;
    return ELAVON_OK;
}

// Builds 18 entries: the 17 table fields plus the flag, which goes in front of the entry at
// kFlagPosition. Text lengths exclude the NUL. An empty optional field adds no element, and an
// empty mandatory one makes EncodeTags fail with 12.
int EncodeTransactionRequest(const char* request, std::vector<std::uint8_t>& body) {
    std::vector<PedEncodeEntry> entries;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request);
    for (std::size_t i = 0; i < std::size(kRequestFields); ++i) {
        if (i == kFlagPosition)
            entries.push_back({TagRow(2, 91), false, bytes + offsetof(ElavonTransactionRequest, bFlag), 1, kInteger});
        const RequestField& f = kRequestFields[i];
        const std::uint32_t row = TagRow(f.nGroup, f.nNumber);
        // A row missing from the tag table gets format 0 here, and EncodeTags then stops with 2
        // before writing.
        const auto definition = GetTagDefinition(row);
        entries.push_back({row, !f.bMandatory, bytes + f.nOffset, TextLength(request, f.nOffset, f.nWidth),
                           definition ? definition->nFormat : 0});
    }
    body.clear();
    return EncodeTags(body, entries.data(), entries.size());
}

int PedDoTransaction(const PedTarget& target, const CPedLink& link, const char* request, void* result) {
    // Zeroed before any check, so every failure leaves a zeroed result.
    std::memset(result, 0, kTransactionResultSize);
    if (CheckTransactionRequest(request) != ELAVON_OK) return ELAVON_BAD_REQUEST;
    std::vector<std::uint8_t> body;
    if (EncodeTransactionRequest(request, body) != kTlvOk) return ELAVON_BAD_REQUEST;
    std::vector<std::uint8_t> buffer(kPedMessageLimit, 0);
    std::size_t received = 0;
    if (const int r = Exchange(target, link, kTransactionMessage, body, kPedTransactionPort, target.tls,
                               kTransactionTimeoutMs, buffer, received))
        return r;
    std::size_t bodyLength = 0;
    if (const int r = CheckAnswer(buffer, received, kTransactionMessage, bodyLength)) return r;
    std::uint32_t counts[2] = {0, 0};
    // The counts are written even when decoding fails, so the count bytes match whatever records
    // were filled.
    const int r = DecodeInto(buffer, bodyLength, kTransactionResultTemplate, result, counts);
    StoreTransactionCounts<ElavonTransactionResult>(result, counts);
    return r;
}

int PedGetLastTransactionData(const PedTarget& target, const CPedLink& link, void* result) {
    std::memset(result, 0, kLastTransactionSize);
    std::vector<std::uint8_t> buffer(kPedMessageLimit, 0);
    std::size_t received = 0;
    if (const int r = Exchange(target, link, kLastTransactionMessage, {}, kPedTransactionPort, target.tls,
                               kQueryTimeoutMs, buffer, received))
        return r;
    std::size_t bodyLength = 0;
    if (const int r = CheckAnswer(buffer, received, kLastTransactionMessage, bodyLength)) return r;
    std::uint32_t counts[2] = {0, 0};
    const int r = DecodeInto(buffer, bodyLength, kLastTransactionTemplate, result, counts);
    StoreTransactionCounts<ElavonLastTransaction>(result, counts);
    return r;
}

int PedDoSettlement(const PedTarget& target, const CPedLink& link, const char* requestId, void* result) {
    std::memset(result, 0, kSettlementResultSize);
    // Exactly two digits: anything else would send the PED a NUL or a truncated identifier.
    if (strnlen(requestId, 3) != 2 || requestId[0] < '0' || requestId[0] > '9' || requestId[1] < '0' ||
        requestId[1] > '9')
        return ELAVON_BAD_REQUEST;
    // The identifier is encoded as a 2-byte digits element without its NUL.
    const PedEncodeEntry entry{TagRow(2, 0), false, reinterpret_cast<const std::uint8_t*>(requestId), 2, kDigits};
    std::vector<std::uint8_t> body;
    if (EncodeTags(body, &entry, 1) != kTlvOk) return ELAVON_BAD_REQUEST;
    std::vector<std::uint8_t> buffer(kPedMessageLimit, 0);
    std::size_t received = 0;
    if (const int r = Exchange(target, link, kSettlementMessage, body, kPedSettlementPort, target.tls,
                               kSettlementTimeoutMs, buffer, received))
        return r;
    std::size_t bodyLength = 0;
    if (const int r = CheckAnswer(buffer, received, kSettlementMessage, bodyLength)) return r;
    std::uint32_t count = 0;
    const int r = DecodeInto(buffer, bodyLength, kSettlementResultTemplate, result, &count);
    // The count is copied byte by byte because the field's offset inside the record may not be
    // aligned for a 16-bit store.
    const auto count16 = static_cast<std::uint16_t>(count);  // at most 950
    std::memcpy(static_cast<unsigned char*>(result) + offsetof(ElavonSettlementResult, nEntryCount), &count16,
                sizeof count16);
    return r;
}

int PedGetState(const PedTarget& target, const CPedLink& link, unsigned char* state) {
    *state = 0;
    std::vector<std::uint8_t> buffer(kPedMessageLimit, 0);
    std::size_t received = 0;
    // The state port never speaks TLS.
    if (const int r =
            Exchange(target, link, kStateMessage, {}, kPedStatePort, false, kQueryTimeoutMs, buffer, received))
        return r;
    std::size_t bodyLength = 0;
    if (const int r = CheckAnswer(buffer, received, kStateMessage, bodyLength)) return r;
    // One mandatory element (8/4) with width 1 and offset 0, so the PED's state lands in *state
    // itself.
    static const std::array<PedFieldTemplate, 1> kStateTemplate{{{TagRow(8, 4), 0, 1, true, nullptr}}};
    return DecodeInto(buffer, bodyLength, kStateTemplate, state, nullptr);
}

int PedDoTransaction(const CPedSettings& settings, const char* request, void* result) {
    // A default CPedLink has wake descriptor -1: the exchange cannot be broken and ends only on
    // its time-outs.
    return PedDoTransaction(settings.Target(), CPedLink(), request, result);
}

int PedGetLastTransactionData(const CPedSettings& settings, void* result) {
    return PedGetLastTransactionData(settings.Target(), CPedLink(), result);
}

int PedDoSettlement(const CPedSettings& settings, const char* requestId, void* result) {
    return PedDoSettlement(settings.Target(), CPedLink(), requestId, result);
}

int PedGetState(const CPedSettings& settings, unsigned char* state) {
    return PedGetState(settings.Target(), CPedLink(), state);
}
