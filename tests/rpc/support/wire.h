// The client's side of the wire for the runtime's tests, written from the protocol description and
// not from the runtime's own codec: PDUs a client sends, and a reading of the PDUs a server sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rpctest {

using Bytes = std::vector<std::uint8_t>;

// Little-endian appenders and readers.
void Put16(Bytes& b, std::uint16_t v);
void Put32(Bytes& b, std::uint32_t v);
void Put64(Bytes& b, std::uint64_t v);
void PutDouble(Bytes& b, double v);
void PadTo(Bytes& b, std::size_t alignment);
std::uint16_t Get16(const Bytes& b, std::size_t at);
std::uint32_t Get32(const Bytes& b, std::size_t at);
double GetDouble(const Bytes& b, std::size_t at);

// A UUID text in wire order (first three fields little-endian), and a syntax id (uuid + version).
Bytes UuidWire(std::string_view text);
Bytes SyntaxWire(std::string_view uuid, std::uint16_t major, std::uint16_t minor);

inline constexpr std::string_view kNdr = "8a885d04-1ceb-11c9-9fe8-08002b104860";
inline constexpr std::string_view kNdr64 = "71710533-beba-4937-8319-b5dbef9ccc36";
inline constexpr std::string_view kFeatureNegotiation = "6cb71c2c-9812-4540-0300-000000000000";

struct ContextOffer {
    std::uint16_t id = 0;
    std::string abstractUuid;
    std::uint16_t major = 1;
    std::uint16_t minor = 0;
    std::vector<Bytes> transfers;  // syntax ids in wire form
};
ContextOffer NdrContext(std::uint16_t id, std::string_view uuid, std::uint16_t major = 1, std::uint16_t minor = 0);

struct AuthOffer {
    std::uint8_t type = 10;
    std::uint8_t level = 5;
    std::uint8_t padLength = 0;
    std::uint32_t contextId = 0x79231;
    Bytes token;
};

// The 16-byte header followed by body, with the lengths filled in. An auth offer appends its trailer
// and token (the caller pads body so that the trailer is 4-aligned).
Bytes Pdu(std::uint8_t type, std::uint8_t flags, std::uint32_t callId, const Bytes& body,
          const AuthOffer* auth = nullptr);

Bytes BindBody(const std::vector<ContextOffer>& contexts, std::uint16_t maxXmit = 5840, std::uint16_t maxRecv = 5840,
               std::uint32_t assocGroup = 0);
Bytes Bind(std::uint32_t callId, const std::vector<ContextOffer>& contexts, std::uint16_t maxXmit = 5840,
           std::uint16_t maxRecv = 5840);

// A request fragment: alloc_hint, context, opnum, [object], stub.
Bytes Request(std::uint32_t callId, std::uint16_t contextId, std::uint16_t opnum, const Bytes& stub,
              std::uint8_t flags = 0x03, const Bytes* objectWire = nullptr, const AuthOffer* auth = nullptr);

// A request cut into fragments of at most step bytes of stub (0: one fragment), back to back.
Bytes RequestFragments(std::uint32_t callId, std::uint16_t contextId, std::uint16_t opnum, const Bytes& stub,
                       std::size_t step);

// What the server sent, one PDU.
struct Reply {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t callId = 0;
    std::uint16_t authLength = 0;
    Bytes bytes;  // the whole PDU

    bool IsFault() const { return type == 3; }
    std::uint32_t FaultStatus() const { return Get32(bytes, 24); }
    bool DidNotExecute() const { return flags & 0x20; }
    // The stub data of a response fragment (without verifier, trailer and pad).
    Bytes Stub() const;
};

// Splits a byte stream into PDUs (the last one may be incomplete and is left out).
std::vector<Reply> SplitPdus(const Bytes& stream);

struct ContextResultView {
    std::uint16_t result = 0;
    std::uint16_t reason = 0;
    Bytes transfer;  // 20 bytes
};
struct BindAckView {
    std::uint16_t maxXmit = 0;
    std::uint16_t maxRecv = 0;
    std::uint32_t assocGroup = 0;
    std::string secondaryAddress;
    std::vector<ContextResultView> results;
    Bytes token;
};
std::optional<BindAckView> ReadBindAck(const Reply& reply);

}  // namespace rpctest
