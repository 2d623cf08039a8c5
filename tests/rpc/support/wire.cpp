/*
 * Builds the client's PDUs byte by byte in little-endian order and reads back what a server sends.
 * The Put helpers append to a growing Bytes buffer. Pdu wraps any body in the 16-byte header and
 * patches the length fields once the size is known, and Bind, Request and RequestFragments build
 * their bodies on top of it. On the reading side, SplitPdus cuts a stream into Reply values, and
 * Reply::Stub and ReadBindAck pick fields out of them with Get16 and Get32, which return 0 past
 * the end instead of reading beyond the buffer.
 */
#include "support/wire.h"

#include <algorithm>
#include <cstring>

namespace rpctest {

// Low byte first: 0x1234 appends 0x34, then 0x12.
void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
}

void Put64(Bytes& b, std::uint64_t v) {
    Put32(b, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    Put32(b, static_cast<std::uint32_t>(v >> 32));
}

// Sends the double's bit pattern, copied out with memcpy rather than through a pointer cast.
void PutDouble(Bytes& b, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    Put64(b, bits);
}

// Appends zero bytes until the size is a multiple of alignment; size 13 with alignment 8 grows to
// 16.
void PadTo(Bytes& b, std::size_t alignment) {
    while (b.size() % alignment) b.push_back(0);
}

std::uint16_t Get16(const Bytes& b, std::size_t at) {
    // An out-of-range read returns 0 instead of touching memory past the buffer, so a truncated
    // PDU reads as zeros.
    if (at + 2 > b.size()) return 0;
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return Get16(b, at) | static_cast<std::uint32_t>(Get16(b, at + 2)) << 16;
}

double GetDouble(const Bytes& b, std::size_t at) {
    // Each half goes through Get32, so a half that lies past the end reads as 0.
    const std::uint64_t bits = Get32(b, at) | static_cast<std::uint64_t>(Get32(b, at + 4)) << 32;
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

Bytes UuidWire(std::string_view text) {
    Bytes raw;
    // Dashes are skipped and each following pair of characters is parsed as one hex byte. A
    // trailing single character is ignored, and std::stoi throws on text that is not hex.
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        raw.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    // Short input is padded with zero bytes so the indexing below stays in range.
    raw.resize(16);
    // The first three fields (4, 2 and 2 bytes) are reversed to little-endian and the last eight
    // bytes are kept as written. For example, 00112233-4455-6677-8899-aabbccddeeff becomes 33 22
    // 11 00 55 44 77 66 88 99 aa bb cc dd ee ff.
    return {raw[3], raw[2], raw[1],  raw[0],  raw[5],  raw[4],  raw[7],  raw[6],
            raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

Bytes SyntaxWire(std::string_view uuid, std::uint16_t major, std::uint16_t minor) {
    // 16 UUID bytes plus two 16-bit version numbers make 20 bytes, the size ReadBindAck takes for
    // a transfer syntax.
    Bytes b = UuidWire(uuid);
    Put16(b, major);
    Put16(b, minor);
    return b;
}

ContextOffer NdrContext(std::uint16_t id, std::string_view uuid, std::uint16_t major, std::uint16_t minor) {
    // The single transfer syntax offered is NDR version 2.0.
    return {id, std::string(uuid), major, minor, {SyntaxWire(kNdr, 2, 0)}};
}

Bytes Pdu(std::uint8_t type, std::uint8_t flags, std::uint32_t callId, const Bytes& body, const AuthOffer* auth) {
    // Bytes 8 to 11 start as zero and are patched below once the fragment and auth lengths are
    // known; the call id follows at offset 12, completing the 16-byte header.
    Bytes b = {5, 0, type, flags, 0x10, 0, 0, 0, 0, 0, 0, 0};
    Put32(b, callId);
    b.insert(b.end(), body.begin(), body.end());
    if (auth) {
        b.push_back(auth->type);
        b.push_back(auth->level);
        b.push_back(auth->padLength);
        b.push_back(0);
        Put32(b, auth->contextId);
        b.insert(b.end(), auth->token.begin(), auth->token.end());
        // The auth length counts only the token, not the 8-byte trailer before it.
        b[10] = static_cast<std::uint8_t>(auth->token.size() & 0xFF);
        b[11] = static_cast<std::uint8_t>(auth->token.size() >> 8);
    }
    // The fragment length covers header, body, trailer and token: a 24-byte body without auth
    // gives 40.
    b[8] = static_cast<std::uint8_t>(b.size() & 0xFF);
    b[9] = static_cast<std::uint8_t>(b.size() >> 8);
    return b;
}

Bytes BindBody(const std::vector<ContextOffer>& contexts, std::uint16_t maxXmit, std::uint16_t maxRecv,
               std::uint32_t assocGroup) {
    Bytes b;
    Put16(b, maxXmit);
    Put16(b, maxRecv);
    Put32(b, assocGroup);
    // The context count is held in one byte, followed by three zero bytes.
    b.push_back(static_cast<std::uint8_t>(contexts.size()));
    b.insert(b.end(), 3, 0);
    for (const auto& c : contexts) {
        Put16(b, c.id);
        // Each context is written as its id, its transfer count, a reserved byte, the 20-byte
        // abstract syntax, then each transfer syntax as given.
        b.push_back(static_cast<std::uint8_t>(c.transfers.size()));
        b.push_back(0);
        const Bytes abstract = SyntaxWire(c.abstractUuid, c.major, c.minor);
        b.insert(b.end(), abstract.begin(), abstract.end());
        for (const auto& t : c.transfers) b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

Bytes Bind(std::uint32_t callId, const std::vector<ContextOffer>& contexts, std::uint16_t maxXmit,
           std::uint16_t maxRecv) {
    // Sent as a single fragment: flags 0x03 set both the first-fragment and last-fragment bits
    // that RequestFragments uses.
    return Pdu(11, 0x03, callId, BindBody(contexts, maxXmit, maxRecv));
}

Bytes Request(std::uint32_t callId, std::uint16_t contextId, std::uint16_t opnum, const Bytes& stub, std::uint8_t flags,
              const Bytes* objectWire, const AuthOffer* auth) {
    Bytes body;
    // The alloc hint is the size of this fragment's stub, not of the whole request, when
    // RequestFragments cuts it up.
    Put32(body, static_cast<std::uint32_t>(stub.size()));
    Put16(body, contextId);
    Put16(body, opnum);
    if (objectWire) {
        // Flag 0x80 announces the object UUID placed between opnum and stub.
        flags |= 0x80;
        body.insert(body.end(), objectWire->begin(), objectWire->end());
    }
    body.insert(body.end(), stub.begin(), stub.end());
    return Pdu(0, flags, callId, body, auth);
}

Bytes RequestFragments(std::uint32_t callId, std::uint16_t contextId, std::uint16_t opnum, const Bytes& stub,
                       std::size_t step) {
    // Step 0 means one fragment. An empty stub still gets step 1, so the do-while sends exactly
    // one empty fragment flagged both first and last.
    if (step == 0) step = stub.size() ? stub.size() : 1;
    Bytes out;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(step, stub.size() - at);
        std::uint8_t flags = 0;
        if (at == 0) flags |= 0x01;
        // A 10-byte stub with step 4 yields pieces of 4, 4 and 2 bytes with flags 0x01, 0 and
        // 0x02.
        if (at + n == stub.size()) flags |= 0x02;
        const Bytes piece(stub.begin() + static_cast<std::ptrdiff_t>(at),
                          stub.begin() + static_cast<std::ptrdiff_t>(at + n));
        const Bytes fragment = Request(callId, contextId, opnum, piece, flags);
        out.insert(out.end(), fragment.begin(), fragment.end());
        at += n;
    } while (at < stub.size());
    return out;
}

Bytes Reply::Stub() const {
    std::size_t end = bytes.size();
    if (authLength) {
        // With auth, the 8-byte trailer sits just before the token, and its third byte is the pad
        // length that precedes it. A 100-byte PDU with a 16-byte token and pad 4 has its trailer
        // at 76 and its stub in bytes 24 to 72.
        const std::size_t trailer = end - authLength - 8;
        end = trailer - bytes[trailer + 2];
    }
    // Stub data starts after the 24-byte response header; a shorter PDU has none.
    if (end < 24) return {};
    return Bytes(bytes.begin() + 24, bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<Reply> SplitPdus(const Bytes& stream) {
    std::vector<Reply> out;
    std::size_t at = 0;
    while (at + 16 <= stream.size()) {
        const std::uint16_t length = Get16(stream, at + 8);
        // A length below 16 would never advance at, and a PDU running past the end is incomplete,
        // so either one stops the split. A 40-byte PDU followed by 10 bytes of a second one
        // returns one Reply.
        if (length < 16 || at + length > stream.size()) break;
        Reply r;
        r.type = stream[at + 2];
        r.flags = stream[at + 3];
        r.authLength = Get16(stream, at + 10);
        r.callId = Get32(stream, at + 12);
        r.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        out.push_back(std::move(r));
        at += length;
    }
    return out;
}

std::optional<BindAckView> ReadBindAck(const Reply& reply) {
    // Only types 12 and 15 are read; any other type gives nullopt.
    if (reply.type != 12 && reply.type != 15) return std::nullopt;
    const Bytes& b = reply.bytes;
    BindAckView v;
    v.maxXmit = Get16(b, 16);
    v.maxRecv = Get16(b, 18);
    v.assocGroup = Get32(b, 20);
    const std::uint16_t addrLen = Get16(b, 24);
    std::size_t at = 26;
    if (addrLen) {
        if (at + addrLen > b.size()) return std::nullopt;
        // The address length includes a terminating byte, which is dropped from the string.
        v.secondaryAddress.assign(b.begin() + 26, b.begin() + 26 + addrLen - 1);
        at += addrLen;
    }
    // The result list starts 4-aligned from the PDU start. An address of length 5 ends at 31, so
    // the count is read at 32; with no address, it is read at 28.
    at = (at + 3) / 4 * 4;
    if (at + 4 > b.size()) return std::nullopt;
    // The result count is one byte, followed by three reserved bytes.
    const std::uint8_t n = b[at];
    at += 4;
    for (unsigned i = 0; i < n; ++i) {
        // Each result is 24 bytes: result, reason and a 20-byte transfer syntax. A short PDU gives
        // nullopt rather than a partial list.
        if (at + 24 > b.size()) return std::nullopt;
        ContextResultView r;
        r.result = Get16(b, at);
        r.reason = Get16(b, at + 2);
        r.transfer.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          b.begin() + static_cast<std::ptrdiff_t>(at + 24));
        v.results.push_back(r);
        at += 24;
    }
    if (reply.authLength) {
        // The token is the last authLength bytes of the PDU.
        const std::size_t token = b.size() - reply.authLength;
        v.token.assign(b.begin() + static_cast<std::ptrdiff_t>(token), b.end());
    }
    return v;
}

}  // namespace rpctest
