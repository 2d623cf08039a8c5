/*
 * Encodes and decodes connection-oriented DCE RPC PDUs. Decoders take spans of received bytes and
 * return nothing when a length or offset does not fit. Encoders build into a vector: they write
 * the common header with zero lengths, then patch frag_length at offset 8 and auth_length at
 * offset 10 once the rest is written. AppendResponse leaves zeroed room for the verifier and
 * returns where the body and token lie, so that a security context can seal the body and write its
 * signature in place afterwards.
 */
#include "platform/rpc/pdu.h"

#include <algorithm>

#include "platform/rpc/ndr_reader.h"

namespace dl::rpc::pdu {
namespace {

// Little-endian, matching the data representation written by PutHeader.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites two bytes already written; at + 1 must lie inside out.
void Patch16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The common header with zero lengths; frag_length and auth_length are patched at the end.
void PutHeader(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t flags, std::uint32_t callId) {
    // Version 5.0, then the data representation 0x10 0 0 0 (little-endian integers), then zero
    // frag_length and auth_length; with the call id this makes 16 bytes.
    const std::uint8_t fixed[] = {5, 0, type, flags, 0x10, 0, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), std::begin(fixed), std::end(fixed));
    Put32(out, callId);
}

void PutSyntax(std::vector<std::uint8_t>& out, const SyntaxId& id) {
    std::array<std::uint8_t, SyntaxId::kWireSize> wire{};
    id.ToWire(wire);
    out.insert(out.end(), wire.begin(), wire.end());
}

void PutTrailer(std::vector<std::uint8_t>& out, const AuthTrailer& t) {
    out.push_back(t.type);
    out.push_back(t.level);
    out.push_back(t.padLength);
    out.push_back(0);
    Put32(out, t.contextId);
}

// Reads size bytes in either byte order, e.g. bytes 0x34 0x12 give 0x1234 little-endian and 0x3412
// big-endian; the caller ensures at + size fits.
std::uint32_t Load(std::span<const std::uint8_t> b, std::size_t at, std::size_t size, bool little) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t byte = b[at + i];
        v |= little ? byte << (8 * i) : byte << (8 * (size - 1 - i));
    }
    return v;
}

}  // namespace

std::optional<Header> DecodeHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    Header h;
    h.version = bytes[0];
    h.versionMinor = bytes[1];
    h.type = bytes[2];
    h.flags = bytes[3];
    std::copy_n(bytes.begin() + 4, 4, h.drep.begin());
    // The upper nibble of the first drep byte selects the integer byte order of the sender.
    const bool little = (h.drep[0] & 0xF0) == 0x10;
    h.fragLength = static_cast<std::uint16_t>(Load(bytes, 8, 2, little));
    h.authLength = static_cast<std::uint16_t>(Load(bytes, 10, 2, little));
    h.callId = Load(bytes, 12, 4, little);
    return h;
}

std::optional<Bind> DecodeBind(std::span<const std::uint8_t> body) {
    NdrReader r(body);
    Bind bind;
    bind.maxXmitFrag = r.ReadU16();
    bind.maxRecvFrag = r.ReadU16();
    bind.assocGroup = r.ReadU32();
    // Up to 255 presentation contexts follow three bytes of padding.
    const std::uint8_t count = r.ReadU8();
    r.ReadView(3);
    if (!r.Ok()) return std::nullopt;
    bind.contexts.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        ContextElement element;
        element.id = r.ReadU16();
        const std::uint8_t transfers = r.ReadU8();
        r.ReadU8();
        const auto abstract = r.ReadView(SyntaxId::kWireSize);
        // A context with no transfer syntax cannot be negotiated, so the whole bind is treated as
        // malformed.
        if (!r.Ok() || transfers == 0) return std::nullopt;
        element.abstractSyntax = SyntaxId::FromWire(abstract.first<SyntaxId::kWireSize>());
        for (unsigned t = 0; t < transfers; ++t) {
            const auto transfer = r.ReadView(SyntaxId::kWireSize);
            if (!r.Ok()) return std::nullopt;
            element.transferSyntaxes.push_back(SyntaxId::FromWire(transfer.first<SyntaxId::kWireSize>()));
        }
        bind.contexts.push_back(std::move(element));
    }
    return bind;
}

std::optional<AuthPart> LocateAuth(std::span<const std::uint8_t> pdu, const Header& header, std::size_t bodyStart) {
    // The auth trailer and token sit at the very end of the fragment, so the span must be exactly
    // frag_length long.
    if (header.authLength == 0 || pdu.size() != header.fragLength) return std::nullopt;
    const std::size_t tail = std::size_t{header.authLength} + kAuthTrailerSize;
    // The tail must fit and must not reach back into the header or body; e.g. with bodyStart 24, a
    // fragment whose tail would start at 20 is refused.
    if (tail > pdu.size() || pdu.size() - tail < bodyStart) return std::nullopt;
    AuthPart part;
    part.trailerOffset = pdu.size() - tail;
    part.tokenOffset = part.trailerOffset + kAuthTrailerSize;
    part.tokenLength = header.authLength;
    const auto t = pdu.subspan(part.trailerOffset, kAuthTrailerSize);
    part.trailer.type = t[0];
    part.trailer.level = t[1];
    part.trailer.padLength = t[2];
    part.trailer.contextId = Load(t, 4, 4, true);
    return part;
}

std::optional<Request> DecodeRequest(std::span<const std::uint8_t> pdu, const Header& header) {
    if (pdu.size() != header.fragLength || pdu.size() < kRequestHeaderSize) return std::nullopt;
    Request request;
    // The request header fields sit at fixed offsets: alloc_hint at 16, context id at 20 and opnum
    // at 22.
    request.allocHint = Load(pdu, 16, 4, true);
    request.contextId = static_cast<std::uint16_t>(Load(pdu, 20, 2, true));
    request.opnum = static_cast<std::uint16_t>(Load(pdu, 22, 2, true));
    request.stubOffset = kRequestHeaderSize;
    // With the object UUID flag, a UUID comes before the stub, which moves the stub offset past
    // it.
    if (header.flags & kObjectUuid) {
        if (pdu.size() < kRequestHeaderSize + Uuid::kWireSize) return std::nullopt;
        request.object = Uuid::FromWire(pdu.subspan(kRequestHeaderSize).first<Uuid::kWireSize>());
        request.stubOffset += Uuid::kWireSize;
    }
    return request;
}

std::vector<std::uint8_t> Encode(const BindAck& ack) {
    std::vector<std::uint8_t> out;
    PutHeader(out, ack.type, kFirstFrag | kLastFrag, ack.callId);
    Put16(out, ack.maxXmitFrag);
    Put16(out, ack.maxRecvFrag);
    Put32(out, ack.assocGroup);
    if (ack.secondaryAddress.empty()) {
        Put16(out, 0);
    } else {
        // The secondary address is sent with its terminating NUL and counted including it.
        Put16(out, static_cast<std::uint16_t>(ack.secondaryAddress.size() + 1));
        out.insert(out.end(), ack.secondaryAddress.begin(), ack.secondaryAddress.end());
        out.push_back(0);
    }
    // Pads to a multiple of 4 from the PDU start; e.g. 16 + 8 + 2 + 4 bytes of "135" with its NUL
    // is 30, padded to 32.
    out.resize((out.size() + 3) / 4 * 4, 0);
    out.push_back(static_cast<std::uint8_t>(ack.results.size()));
    out.insert(out.end(), 3, 0);
    for (const auto& r : ack.results) {
        Put16(out, r.result);
        Put16(out, r.reason);
        PutSyntax(out, r.transferSyntax);
    }
    if (ack.auth) {
        PutTrailer(out, *ack.auth);
        out.insert(out.end(), ack.token.begin(), ack.token.end());
        // auth_length counts only the token, not the trailer.
        Patch16(out, 10, static_cast<std::uint16_t>(ack.token.size()));
    }
    Patch16(out, 8, static_cast<std::uint16_t>(out.size()));
    return out;
}

std::vector<std::uint8_t> EncodeBindNak(std::uint32_t callId, std::uint16_t reason) {
    std::vector<std::uint8_t> out;
    PutHeader(out, kBindNak, kFirstFrag | kLastFrag, callId);
    Put16(out, reason);
    // The version list: one entry, version 5 minor 0.
    out.push_back(1);  // one supported protocol version: 5.0
    out.push_back(5);
    out.push_back(0);
    Patch16(out, 8, static_cast<std::uint16_t>(out.size()));
    return out;
}

std::vector<std::uint8_t> EncodeFault(std::uint32_t callId, std::uint16_t contextId, std::uint32_t status,
                                      bool didNotExecute) {
    std::vector<std::uint8_t> out;
    // didNotExecute tells the client the call never ran.
    const auto flags = static_cast<std::uint8_t>(kFirstFrag | kLastFrag | (didNotExecute ? kDidNotExecute : 0));
    PutHeader(out, kFault, flags, callId);
    Put32(out, 0);  // alloc_hint
    Put16(out, contextId);
    out.push_back(0);  // cancel_count
    out.push_back(0);
    Put32(out, status);
    Put32(out, 0);
    Patch16(out, 8, static_cast<std::uint16_t>(out.size()));
    return out;
}

FragmentLayout AppendResponse(std::vector<std::uint8_t>& out, std::uint32_t callId, std::uint16_t contextId,
                              std::uint8_t flags, std::uint32_t allocHint, std::span<const std::uint8_t> stub,
                              const AuthTrailer* auth, std::size_t tokenSize) {
    FragmentLayout layout;
    layout.start = out.size();
    PutHeader(out, kResponse, flags, callId);
    Put32(out, allocHint);
    Put16(out, contextId);
    out.push_back(0);  // cancel_count
    out.push_back(0);
    layout.bodyOffset = kResponseHeaderSize;
    out.insert(out.end(), stub.begin(), stub.end());
    layout.bodyLength = stub.size();
    if (auth) {
        AuthTrailer trailer = *auth;
        // Pads the stub to a multiple of 16, e.g. a 20-byte stub gets 12 bytes and a 32-byte stub
        // none; the padding is counted in bodyLength so that sealing covers it.
        trailer.padLength = static_cast<std::uint8_t>((16 - stub.size() % 16) % 16);
        out.insert(out.end(), trailer.padLength, 0);
        layout.bodyLength += trailer.padLength;
        PutTrailer(out, trailer);
        layout.tokenOffset = out.size() - layout.start;
        // Zeros are reserved for the verifier, which Protect fills later at tokenOffset, measured
        // from the fragment start.
        out.insert(out.end(), tokenSize, 0);
        Patch16(out, layout.start + 10, static_cast<std::uint16_t>(tokenSize));
    }
    layout.length = out.size() - layout.start;
    Patch16(out, layout.start + 8, static_cast<std::uint16_t>(layout.length));
    return layout;
}

}  // namespace dl::rpc::pdu
