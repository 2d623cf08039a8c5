// Connection-oriented DCE/RPC PDUs (ncacn_ip_tcp): the common header, the bodies a server reads
// (bind, alter_context, request, the security trailer) and the ones it writes (bind_ack,
// alter_context_resp, bind_nak, response, fault). Decoders take exactly the bytes they may look at and
// check every length against them; they decide nothing about the state of a connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/uuid.h"

namespace dl::rpc::pdu {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kRequestHeaderSize = 24;  // common header + alloc_hint, p_cont_id, opnum
inline constexpr std::size_t kResponseHeaderSize = 24;
inline constexpr std::size_t kFaultSize = 32;
inline constexpr std::size_t kAuthTrailerSize = 8;
// Every implementation must take fragments of this size.
inline constexpr std::uint16_t kMinFragment = 1432;

enum Type : std::uint8_t {
    kRequest = 0,
    kResponse = 2,
    kFault = 3,
    kBind = 11,
    kBindAck = 12,
    kBindNak = 13,
    kAlterContext = 14,
    kAlterContextResp = 15,
    kAuth3 = 16,
    kShutdown = 17,
    kCoCancel = 18,
    kOrphaned = 19,
};

enum Flag : std::uint8_t {
    kFirstFrag = 0x01,
    kLastFrag = 0x02,
    kPendingCancel = 0x04,  // in a bind: the client supports header signing
    kConcurrentMultiplex = 0x10,
    kDidNotExecute = 0x20,
    kMaybe = 0x40,
    kObjectUuid = 0x80,
};

// Results of one presentation context in a bind_ack or alter_context_resp.
enum ContextResultCode : std::uint16_t {
    kAcceptance = 0,
    kUserRejection = 1,
    kProviderRejection = 2,
    kNegotiateAck = 3,
};

// Reasons of a provider rejection.
enum ProviderReason : std::uint16_t {
    kReasonNotSpecified = 0,
    kAbstractSyntaxNotSupported = 1,
    kTransferSyntaxesNotSupported = 2,
    kLocalLimitExceeded = 3,
};

// Reasons of a bind_nak.
enum BindNakReason : std::uint16_t {
    kNakNotSpecified = 0,
    kNakTemporaryCongestion = 1,
    kNakLocalLimitExceeded = 2,
    kNakProtocolVersionNotSupported = 4,
    kNakUserDataNotReadable = 6,
    kNakAuthenticationTypeNotRecognized = 8,
    kNakInvalidChecksum = 9,
};

struct Header {
    std::uint8_t version = 5;
    std::uint8_t versionMinor = 0;
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::array<std::uint8_t, 4> drep{0x10, 0, 0, 0};
    std::uint16_t fragLength = 0;
    std::uint16_t authLength = 0;
    std::uint32_t callId = 0;

    // Little-endian integers, ASCII characters, IEEE floating point: the representation served.
    bool NativeRepresentation() const { return drep[0] == 0x10 && drep[1] == 0; }
};

// The common header from the first 16 bytes; its integers in the byte order the sender declares.
std::optional<Header> DecodeHeader(std::span<const std::uint8_t> bytes);

struct ContextElement {
    std::uint16_t id = 0;
    SyntaxId abstractSyntax;
    std::vector<SyntaxId> transferSyntaxes;
};

// Body of a bind or alter_context.
struct Bind {
    std::uint16_t maxXmitFrag = 0;
    std::uint16_t maxRecvFrag = 0;
    std::uint32_t assocGroup = 0;
    std::vector<ContextElement> contexts;
};

// body: the bytes after the common header up to the security trailer (or the end of the PDU).
std::optional<Bind> DecodeBind(std::span<const std::uint8_t> body);

struct AuthTrailer {
    std::uint8_t type = 0;
    std::uint8_t level = 0;
    std::uint8_t padLength = 0;
    std::uint32_t contextId = 0;
};

// Where the security trailer and the token of a PDU lie (offsets from the start of the PDU).
struct AuthPart {
    AuthTrailer trailer;
    std::size_t trailerOffset = 0;
    std::size_t tokenOffset = 0;
    std::size_t tokenLength = 0;
};

// For a PDU whose auth_length is not zero: the trailer sits at frag_length - auth_length - 8 and may not
// start before bodyStart. pdu holds exactly frag_length bytes.
std::optional<AuthPart> LocateAuth(std::span<const std::uint8_t> pdu, const Header& header, std::size_t bodyStart);

struct Request {
    std::uint32_t allocHint = 0;
    std::uint16_t contextId = 0;
    std::uint16_t opnum = 0;
    std::optional<Uuid> object;
    std::size_t stubOffset = 0;  // 24, or 40 with an object UUID
};

// The request header of a PDU holding exactly frag_length bytes.
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> pdu, const Header& header);

struct ContextResult {
    std::uint16_t result = kAcceptance;
    std::uint16_t reason = 0;
    SyntaxId transferSyntax;  // the accepted one; all zero otherwise
};

// A bind_ack (type kBindAck) or alter_context_resp (kAlterContextResp).
struct BindAck {
    std::uint8_t type = kBindAck;
    std::uint32_t callId = 0;
    std::uint16_t maxXmitFrag = 0;
    std::uint16_t maxRecvFrag = 0;
    std::uint32_t assocGroup = 0;
    std::string secondaryAddress;  // empty: length 0, no text
    std::vector<ContextResult> results;
    std::optional<AuthTrailer> auth;
    std::vector<std::uint8_t> token;
};

std::vector<std::uint8_t> Encode(const BindAck& ack);
std::vector<std::uint8_t> EncodeBindNak(std::uint32_t callId, std::uint16_t reason);
std::vector<std::uint8_t> EncodeFault(std::uint32_t callId, std::uint16_t contextId, std::uint32_t status,
                                      bool didNotExecute);

// One response fragment appended to out. With auth, the stub is padded to a multiple of 16 bytes, the
// trailer follows and then tokenSize zero bytes for the verifier.
struct FragmentLayout {
    std::size_t start = 0;       // of the fragment in out
    std::size_t length = 0;      // frag_length
    std::size_t bodyOffset = 0;  // stub and pad, from start
    std::size_t bodyLength = 0;
    std::size_t tokenOffset = 0;  // from start
};
FragmentLayout AppendResponse(std::vector<std::uint8_t>& out, std::uint32_t callId, std::uint16_t contextId,
                              std::uint8_t flags, std::uint32_t allocHint, std::span<const std::uint8_t> stub,
                              const AuthTrailer* auth, std::size_t tokenSize);

}  // namespace dl::rpc::pdu
