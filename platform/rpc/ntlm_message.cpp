/*
 * Parses the client's NEGOTIATE and AUTHENTICATE tokens and builds the server's CHALLENGE token,
 * each laid out in little-endian behind the NTLMSSP signature and a message type. Header checks a
 * token's size, signature and type before any fixed field is read. ReadField then checks each
 * security buffer against the token, so the parsed messages hold views into the token that are
 * valid only while its bytes are. Target information is handled the same way: AV pairs are parsed
 * into views and appended to a caller's buffer.
 */
#include "platform/rpc/ntlm_message.h"

#include <algorithm>

#include "platform/rpc/ntlm.h"

namespace dl::rpc::ntlm {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::size_t kNegotiateFixed = 16;   // signature, type, flags
constexpr std::size_t kNegotiateFields = 32;  // + domain and workstation fields
constexpr std::size_t kChallengeFixed = 48;
constexpr std::size_t kAuthenticateFixed = 64;
constexpr std::size_t kVersionSize = 8;
constexpr std::size_t kMicSize = 16;
// The version this server names when the client asks for one: 10.0, NTLM revision 15.
constexpr std::array<std::uint8_t, kVersionSize> kVersion = {10, 0, 0, 0, 0, 0, 0, 15};

std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(Get16(b, at)) | static_cast<std::uint32_t>(Get16(b, at + 2)) << 16;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

bool Header(std::span<const std::uint8_t> token, std::uint32_t type, std::size_t fixed) {
    // The size is checked first, so every fixed field that later Get16 and Get32 calls read lies
    // inside the token.
    return token.size() >= fixed && token.size() <= kMaxMessageSize &&
           std::equal(kSignature.begin(), kSignature.end(), token.begin()) && Get32(token, 8) == type;
}

// A security buffer (length, maximum length, offset) at `at`: its bytes, which must lie in the payload
// (from payloadStart to the end of the token). An empty field may have any offset.
struct Field {
    bool ok = false;
    std::span<const std::uint8_t> bytes;
    // For an empty field this is token.size(), so it never lowers the payload start that
    // ReadAuthenticate takes as a minimum.
    std::size_t offset = 0;
};

Field ReadField(std::span<const std::uint8_t> token, std::size_t at, std::size_t payloadStart) {
    // The maximum length at at + 2 is not read.
    const std::size_t length = Get16(token, at);
    const std::size_t offset = Get32(token, at + 4);
    if (length == 0) return {true, {}, token.size()};
    // offset > token.size() is tested first so that token.size() - offset cannot wrap: in a
    // 100-byte token, offset 90 with length 12 is refused because 12 > 10.
    if (offset < payloadStart || offset > token.size() || length > token.size() - offset) return {};
    return {true, token.subspan(offset, length), offset};
}

}  // namespace

std::optional<NegotiateMessage> ReadNegotiate(std::span<const std::uint8_t> token) {
    if (!Header(token, 1, kNegotiateFixed)) return std::nullopt;
    NegotiateMessage message;
    message.flags = Get32(token, 12);
    // The domain and workstation are not used, but a message that points outside itself is refused.
    if (token.size() >= kNegotiateFields &&
        (!ReadField(token, 16, kNegotiateFields).ok || !ReadField(token, 24, kNegotiateFields).ok))
        return std::nullopt;
    return message;
}

std::vector<std::uint8_t> Write(const ChallengeMessage& message) {
    const auto targetName = ToUtf16Le(message.targetName);
    // 48 fixed bytes (signature, type, target name field, flags, challenge, reserved, target info
    // field), an optional 8-byte version, then the name and the info: with the version and a
    // 4-byte name, the name sits at 56 and the info at 60.
    const std::size_t payload = kChallengeFixed + (message.withVersion ? kVersionSize : 0);
    std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
    Put32(out, 2);
    Put16(out, static_cast<std::uint16_t>(targetName.size()));
    Put16(out, static_cast<std::uint16_t>(targetName.size()));
    Put32(out, static_cast<std::uint32_t>(payload));
    Put32(out, message.flags);
    out.insert(out.end(), message.serverChallenge.begin(), message.serverChallenge.end());
    out.insert(out.end(), 8, 0);  // reserved
    Put16(out, static_cast<std::uint16_t>(message.targetInfo.size()));
    Put16(out, static_cast<std::uint16_t>(message.targetInfo.size()));
    Put32(out, static_cast<std::uint32_t>(payload + targetName.size()));
    if (message.withVersion) out.insert(out.end(), kVersion.begin(), kVersion.end());
    out.insert(out.end(), targetName.begin(), targetName.end());
    out.insert(out.end(), message.targetInfo.begin(), message.targetInfo.end());
    return out;
}

std::optional<AuthenticateMessage> ReadAuthenticate(std::span<const std::uint8_t> token) {
    if (!Header(token, 3, kAuthenticateFixed)) return std::nullopt;
    AuthenticateMessage message;
    // The flags at 60 follow six 8-byte security buffers at 12 to 52, which completes the 64 fixed
    // bytes.
    message.flags = Get32(token, 60);
    const Field lm = ReadField(token, 12, kAuthenticateFixed);
    const Field nt = ReadField(token, 20, kAuthenticateFixed);
    const Field domain = ReadField(token, 28, kAuthenticateFixed);
    const Field user = ReadField(token, 36, kAuthenticateFixed);
    const Field workstation = ReadField(token, 44, kAuthenticateFixed);
    const Field key = ReadField(token, 52, kAuthenticateFixed);
    for (const Field* f : {&lm, &nt, &domain, &user, &workstation, &key})
        if (!f->ok) return std::nullopt;
    // Domain, user and workstation are UTF-16LE, so an odd length is refused; the responses and
    // the key may have any length.
    for (const Field* f : {&domain, &user, &workstation})
        if (f->bytes.size() % 2) return std::nullopt;
    message.lmResponse = lm.bytes;
    message.ntResponse = nt.bytes;
    message.domain = domain.bytes;
    message.user = user.bytes;
    message.workstation = workstation.bytes;
    message.encryptedRandomSessionKey = key.bytes;
    // The lowest offset of a nonempty field is where the payload begins.
    std::size_t payloadStart = token.size();
    for (const Field* f : {&lm, &nt, &domain, &user, &workstation, &key})
        payloadStart = std::min(payloadStart, f->offset);
    // The MIC counts as present only when the payload begins no earlier than the MIC's end, so its
    // 16 bytes cannot overlap any field's data.
    if (payloadStart >= kMicOffset + kMicSize && token.size() >= kMicOffset + kMicSize) message.micOffset = kMicOffset;
    return message;
}

// The pairs view bytes, which must outlive the result.
std::optional<std::vector<AvPair>> ReadAvPairs(std::span<const std::uint8_t> bytes) {
    std::vector<AvPair> pairs;
    std::size_t at = 0;
    for (;;) {
        // at never passes bytes.size(), so this cannot wrap; a list that runs out before its end
        // pair yields nothing.
        if (bytes.size() - at < 4) return std::nullopt;
        const std::uint16_t id = Get16(bytes, at);
        const std::size_t length = Get16(bytes, at + 2);
        at += 4;
        if (length > bytes.size() - at) return std::nullopt;
        // The end pair's length is checked but its value is not kept, and whatever follows it is
        // ignored.
        if (id == kAvEol) return pairs;
        pairs.push_back({id, bytes.subspan(at, length)});
        at += length;
    }
}

// Writes one pair with no end marker; the end pair is id kAvEol with an empty value.
void AppendAvPair(std::vector<std::uint8_t>& out, std::uint16_t id, std::span<const std::uint8_t> value) {
    Put16(out, id);
    Put16(out, static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace dl::rpc::ntlm
