// The client side of NTLM for the tests: NEGOTIATE and AUTHENTICATE messages built from the published
// message layouts (with knobs to break them), and request PDUs signed and sealed as a client does, with
// the server's responses checked and opened. The key computations are the library's own, which the
// published test vectors pin down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/rpc/crypto.h"
#include "support/wire.h"

namespace rpctest {

class NtlmTestClient {
public:
    // What a Windows client offers: Unicode, request target, sign, seal, always sign, NTLM, extended
    // session security, target info, 128-bit, key exchange, 56-bit.
    static constexpr std::uint32_t kFlags = 0xE0888235;

    // The NEGOTIATE message (kept for the MIC). withVersion adds the version field and flag.
    Bytes Negotiate(std::uint32_t flags = kFlags, bool withVersion = false);

    struct Options {
        std::u16string user = u"kasjer";
        std::u16string domain = u"SKLEP";
        std::u16string password = u"Tajne-Has\u0142o-1";
        std::optional<std::uint32_t> flags;  // of the AUTHENTICATE; default: the challenge's
        bool ntlmV1 = false;                 // a 24-byte NT response
        bool withMic = false;                // MsvAvFlags 2 in the blob, version and MIC fields
        bool micFieldMissing = false;        // MsvAvFlags 2 in the blob but no MIC field
        bool corruptMic = false;
        bool sessionKey = true;  // the encrypted random session key
        std::uint8_t responseType = 1;
        bool corruptProof = false;
    };
    // The AUTHENTICATE answering challenge; sets up the session keys as the client would.
    Bytes Authenticate(const Bytes& challenge, const Options& options);
    Bytes Authenticate(const Bytes& challenge) { return Authenticate(challenge, Options{}); }

    // A request fragment at level 5 or 6, stub padded to 16, signed (and sealed) with the next sequence
    // number.
    Bytes Request(std::uint8_t level, std::uint32_t callId, std::uint16_t opnum, Bytes stub, std::uint32_t contextId);
    // Checks a response fragment's signature (and unseals it); its stub, or nothing when it does not verify.
    std::optional<Bytes> Open(std::uint8_t level, const Reply& reply);

    // The server challenge of the last CHALLENGE read.
    const Bytes& ServerChallenge() const { return m_serverChallenge; }

private:
    Bytes m_negotiate;
    Bytes m_serverChallenge;
    dl::rpc::crypto::Key16 m_sendSign;
    dl::rpc::crypto::Key16 m_receiveSign;
    std::optional<dl::rpc::crypto::Rc4> m_sendSeal;
    std::optional<dl::rpc::crypto::Rc4> m_receiveSeal;
    std::uint32_t m_sendSeq = 0;
    std::uint32_t m_receiveSeq = 0;
};

// The target information of a CHALLENGE (empty when the message is too short).
Bytes ChallengeTargetInfo(const Bytes& challenge);

}  // namespace rpctest
