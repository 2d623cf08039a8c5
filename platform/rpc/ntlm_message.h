// The three NTLM messages as a server meets them: NEGOTIATE and AUTHENTICATE read from the network,
// CHALLENGE written. Readers take the whole token and check every length and offset against it before
// anything is read; the fields they return are views into the token.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dl::rpc::ntlm {

// The largest token taken: far more than any client sends.
inline constexpr std::size_t kMaxMessageSize = 4096;

struct NegotiateMessage {
    std::uint32_t flags = 0;
};
std::optional<NegotiateMessage> ReadNegotiate(std::span<const std::uint8_t> token);

struct ChallengeMessage {
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> serverChallenge{};
    std::u16string targetName;
    std::vector<std::uint8_t> targetInfo;  // AV pairs, ending with kAvEol
    bool withVersion = false;              // the 8-byte version field after the fixed part
};
std::vector<std::uint8_t> Write(const ChallengeMessage& message);

struct AuthenticateMessage {
    std::uint32_t flags = 0;
    std::span<const std::uint8_t> lmResponse;
    std::span<const std::uint8_t> ntResponse;
    std::span<const std::uint8_t> domain;       // UTF-16LE, even length
    std::span<const std::uint8_t> user;         // UTF-16LE, even length
    std::span<const std::uint8_t> workstation;  // UTF-16LE, even length
    std::span<const std::uint8_t> encryptedRandomSessionKey;
    // Offset of the 16-byte MIC field, when the payload leaves room for the version and MIC fields.
    std::optional<std::size_t> micOffset;
};
inline constexpr std::size_t kMicOffset = 72;
std::optional<AuthenticateMessage> ReadAuthenticate(std::span<const std::uint8_t> token);

struct AvPair {
    std::uint16_t id = 0;
    std::span<const std::uint8_t> value;
};
// The AV pairs up to kAvEol (which is not returned); nothing when a pair runs past the end or the list
// does not end with kAvEol.
std::optional<std::vector<AvPair>> ReadAvPairs(std::span<const std::uint8_t> bytes);
void AppendAvPair(std::vector<std::uint8_t>& out, std::uint16_t id, std::span<const std::uint8_t> value);

}  // namespace dl::rpc::ntlm
