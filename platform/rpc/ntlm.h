// NTLM (version 2, with extended session security and key exchange): the negotiate flags, the key
// computations and the message signature, and the handling of the UTF-16 names NTLM carries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/crypto.h"

namespace dl::rpc::ntlm {

enum Flag : std::uint32_t {
    kNegotiateUnicode = 0x00000001,
    kNegotiateOem = 0x00000002,
    kRequestTarget = 0x00000004,
    kNegotiateSign = 0x00000010,
    kNegotiateSeal = 0x00000020,
    kNegotiateDatagram = 0x00000040,
    kNegotiateLmKey = 0x00000080,
    kNegotiateNtlm = 0x00000200,
    kAnonymous = 0x00000800,
    kNegotiateAlwaysSign = 0x00008000,
    kTargetTypeDomain = 0x00010000,
    kTargetTypeServer = 0x00020000,
    kExtendedSessionSecurity = 0x00080000,
    kNegotiateIdentify = 0x00100000,
    kNegotiateTargetInfo = 0x00800000,
    kNegotiateVersion = 0x02000000,
    kNegotiate128 = 0x20000000,
    kNegotiateKeyExchange = 0x40000000,
    kNegotiate56 = 0x80000000,
};

// Identifiers of the AV pairs in target information.
enum AvId : std::uint16_t {
    kAvEol = 0,
    kAvNbComputerName = 1,
    kAvNbDomainName = 2,
    kAvDnsComputerName = 3,
    kAvDnsDomainName = 4,
    kAvDnsTreeName = 5,
    kAvFlags = 6,
    kAvTimestamp = 7,
    kAvSingleHost = 8,
    kAvTargetName = 9,
    kAvChannelBindings = 10,
};
inline constexpr std::uint32_t kAvFlagMicPresent = 0x00000002;

using crypto::Key16;

// ---- names

// Upper case as NTLM uses it for user names: ASCII, Latin-1, Latin Extended-A (the Polish letters
// among them), basic Greek and Cyrillic; other characters stay as they are.
char16_t UpperChar(char16_t c);
std::u16string Upper(std::u16string_view text);
// Equal without regard to case (in the sense of Upper).
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// UTF-8 and UTF-16 text; nothing for malformed input (broken sequences, lone surrogates, NUL).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
// UTF-16LE bytes from and to text; nothing for an odd byte count.
std::optional<std::u16string> FromUtf16Le(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ToUtf16Le(std::u16string_view text);

// ---- keys

// MD4 of the UTF-16LE password.
Key16 NtHash(std::u16string_view password);
// HMAC_MD5(NT hash, UTF-16LE(Upper(user) + domain)).
Key16 NtOwfV2(const Key16& ntHash, std::u16string_view user, std::u16string_view domain);
// HMAC_MD5(NTOWFv2, server challenge + blob): the first 16 bytes of an NTLMv2 response.
Key16 NtProofStr(const Key16& ntOwfV2, std::span<const std::uint8_t, 8> serverChallenge,
                 std::span<const std::uint8_t> blob);
// HMAC_MD5(NTOWFv2, NTProofStr); with NTLMv2 it is also the key exchange key.
Key16 SessionBaseKey(const Key16& ntOwfV2, std::span<const std::uint8_t, 16> ntProofStr);
// RC4(key exchange key, encrypted random session key): the exported session key.
Key16 ExportedSessionKey(const Key16& keyExchangeKey, std::span<const std::uint8_t, 16> encryptedRandomSessionKey);

enum class Direction { ClientToServer, ServerToClient };
// MD5(exported session key + the magic constant of the direction).
Key16 SignKey(const Key16& exportedSessionKey, Direction direction);
Key16 SealKey(const Key16& exportedSessionKey, Direction direction);

// ---- message signature

inline constexpr std::size_t kSignatureSize = 16;

// HMAC_MD5(sign key, seq + message): the checksum of a message signature before its encryption.
Key16 Mac(const Key16& signKey, std::uint32_t seq, std::span<const std::uint8_t> message);
// The same with the sign key's HMAC states computed beforehand (one per direction of a context).
Key16 Mac(crypto::HmacMd5Key& signKey, std::uint32_t seq, std::span<const std::uint8_t> message);
// The message signature: version 1, the first 8 bytes of mac encrypted with the direction's sealing key
// stream (which they continue; a sealed message is encrypted before its checksum), seq.
std::array<std::uint8_t, kSignatureSize> Signature(const Key16& mac, crypto::Rc4& sealStream, std::uint32_t seq);

}  // namespace dl::rpc::ntlm
