/*
 * Builds the client's NTLM NEGOTIATE and AUTHENTICATE messages byte by byte, then signs, seals and
 * opens RPC fragments with keys derived during AUTHENTICATE. Negotiate must come first, because
 * its bytes are kept for the MIC. Authenticate records the server challenge, resets both sequence
 * numbers and creates the RC4 states. Request and Open then advance those states, so they must be
 * called in the same order as the server handles the fragments.
 */
#include "support/ntlm_test_client.h"

#include <algorithm>

#include "platform/rpc/ntlm.h"
#include "platform/rpc/ntlm_message.h"

namespace rpctest {

namespace ntlm = dl::rpc::ntlm;
using dl::rpc::crypto::Key16;

namespace {

const Bytes kSignature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

// Writes a payload field descriptor: the length, the same length again as the maximum, then the
// 32-bit offset, all little-endian; lengths wrap modulo 65536.
void PutField(Bytes& message, std::size_t at, std::size_t length, std::size_t offset) {
    message[at] = static_cast<std::uint8_t>(length);
    message[at + 1] = static_cast<std::uint8_t>(length >> 8);
    message[at + 2] = message[at];
    message[at + 3] = message[at + 1];
    for (int i = 0; i < 4; ++i)
        message[at + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
}

void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes ChallengeTargetInfo(const Bytes& challenge) {
    // The target info descriptor holds its length at byte 40 and its offset at 44, so 48 bytes are
    // needed.
    if (challenge.size() < 48) return {};
    const std::size_t length = Get16(challenge, 40);
    const std::size_t offset = Get32(challenge, 44);
    // Compared as length > size - offset so that offset plus length cannot wrap; e.g. size 100,
    // offset 56, length 50 gives 50 > 44 and an empty result.
    if (offset > challenge.size() || length > challenge.size() - offset) return {};
    return Bytes(challenge.begin() + static_cast<std::ptrdiff_t>(offset),
                 challenge.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

Bytes NtlmTestClient::Negotiate(std::uint32_t flags, bool withVersion) {
    Bytes m = kSignature;
    Put32(m, 1);
    Put32(m, flags | (withVersion ? std::uint32_t{ntlm::kNegotiateVersion} : 0u));
    // Two 8-byte descriptors with length, maximum and offset all zero.
    m.insert(m.end(), 16, 0);  // domain and workstation: empty
    if (withVersion) m.insert(m.end(), {10, 0, 0x61, 0x4A, 0, 0, 0, 15});
    m_negotiate = m;
    return m;
}

Bytes NtlmTestClient::Authenticate(const Bytes& challenge, const Options& o) {
    const std::uint32_t challengeFlags = Get32(challenge, 20);
    // Bytes 24 to 31 of the CHALLENGE, kept for the proof below and for ServerChallenge.
    m_serverChallenge.assign(challenge.begin() + 24, challenge.begin() + 32);
    const std::uint32_t flags = o.flags.value_or(challengeFlags);

    const Key16 ntOwf = ntlm::NtOwfV2(ntlm::NtHash(o.password), o.user, o.domain);
    const Bytes targetInfo = ChallengeTargetInfo(challenge);
    Bytes timestamp(8, 0);
    Bytes pairs;
    // Every pair of the target info is copied into the blob in order; a timestamp pair also
    // replaces the 8 zero bytes of timestamp.
    if (const auto read = ntlm::ReadAvPairs(targetInfo)) {
        for (const auto& p : *read) {
            if (p.id == ntlm::kAvTimestamp) timestamp.assign(p.value.begin(), p.value.end());
            ntlm::AppendAvPair(pairs, p.id, p.value);
        }
    }
    // micFieldMissing announces a MIC in MsvAvFlags but leaves out the MIC field, since micField
    // below follows withMic only.
    if (o.withMic || o.micFieldMissing) {
        const std::uint8_t micPresent[4] = {2, 0, 0, 0};
        ntlm::AppendAvPair(pairs, ntlm::kAvFlags, micPresent);
    }
    ntlm::AppendAvPair(pairs, ntlm::kAvEol, {});

    // responseType, 1, six zero bytes, then the timestamp, client challenge, four zeros, the pairs
    // and four more zeros.
    Bytes blob = {o.responseType, 1, 0, 0, 0, 0, 0, 0};
    blob.insert(blob.end(), timestamp.begin(), timestamp.end());
    blob.insert(blob.end(), 8, 0x11);  // client challenge
    blob.insert(blob.end(), 4, 0);
    blob.insert(blob.end(), pairs.begin(), pairs.end());
    blob.insert(blob.end(), 4, 0);
    std::array<std::uint8_t, 8> serverChallenge{};
    std::copy_n(m_serverChallenge.begin(), 8, serverChallenge.begin());
    const Key16 proof = ntlm::NtProofStr(ntOwf, serverChallenge, blob);
    Bytes nt(proof.data(), proof.data() + 16);
    if (o.corruptProof) nt[0] ^= 1;
    nt.insert(nt.end(), blob.begin(), blob.end());
    // The proof is still computed above, so the session keys below come from the NTLMv2 values
    // even when a 24-byte response is sent.
    if (o.ntlmV1) nt.assign(24, 0x42);

    const Key16 baseKey = ntlm::SessionBaseKey(ntOwf, proof.Span());
    Key16 exported;
    // A fixed exported session key; it is sent RC4-encrypted under the session base key, and the
    // signing and sealing keys are always derived from it, even with sessionKey off.
    std::fill_n(exported.data(), 16, 0x55);
    Bytes encryptedKey(exported.data(), exported.data() + 16);
    dl::rpc::crypto::Rc4(baseKey.Span()).Apply(encryptedKey);

    const bool micField = o.withMic;
    // Without a MIC field the payload starts at 64; with one, the version (64 to 71) and MIC (72
    // to 87) come first.
    const std::size_t payload = micField ? 88 : 64;
    Bytes m(payload, 0);
    std::copy(kSignature.begin(), kSignature.end(), m.begin());
    Set32(m, 8, 3);
    Set32(m, 60, flags);
    if (micField) {
        const Bytes version = {10, 0, 0x61, 0x4A, 0, 0, 0, 15};
        std::copy(version.begin(), version.end(), m.begin() + 64);
    }
    const auto add = [&](std::size_t field, const Bytes& bytes) {
        // Empty fields get offset 0; others point at the current end, so payload order is the
        // order of the add calls.
        PutField(m, field, bytes.size(), bytes.empty() ? 0 : m.size());
        m.insert(m.end(), bytes.begin(), bytes.end());
    };
    add(28, ntlm::ToUtf16Le(o.domain));
    add(36, ntlm::ToUtf16Le(o.user));
    add(44, ntlm::ToUtf16Le(u"KASA-1"));
    add(12, Bytes(24, 0));
    add(20, nt);
    if (o.sessionKey) add(52, encryptedKey);
    if (micField) {
        // The MIC covers the whole message while its field is still zero, so it must follow every
        // add call.
        const Key16 mic = dl::rpc::crypto::HmacMd5(exported.Span(), {m_negotiate, challenge, m});
        std::copy_n(mic.data(), 16, m.begin() + 72);
        if (o.corruptMic) m[72] ^= 0x80;
    }

    m_sendSign = ntlm::SignKey(exported, ntlm::Direction::ClientToServer);
    m_receiveSign = ntlm::SignKey(exported, ntlm::Direction::ServerToClient);
    m_sendSeal.emplace(ntlm::SealKey(exported, ntlm::Direction::ClientToServer).Span());
    m_receiveSeal.emplace(ntlm::SealKey(exported, ntlm::Direction::ServerToClient).Span());
    m_sendSeq = m_receiveSeq = 0;
    return m;
}

Bytes NtlmTestClient::Request(std::uint8_t level, std::uint32_t callId, std::uint16_t opnum, Bytes stub,
                              std::uint32_t contextId) {
    AuthOffer auth;
    auth.type = 10;
    auth.level = level;
    auth.contextId = contextId;
    // Pads the stub to a multiple of 16: 20 bytes gets 12, 32 gets 0.
    auth.padLength = static_cast<std::uint8_t>((16 - stub.size() % 16) % 16);
    stub.resize(stub.size() + auth.padLength, 0);
    // A zero placeholder, so the PDU already has its final size before the MAC.
    auth.token.assign(16, 0);
    Bytes pdu = rpctest::Request(callId, 0, opnum, stub, 0x03, nullptr, &auth);
    const std::size_t tokenAt = pdu.size() - 16;
    // The MAC covers the plaintext: everything before the token, so it is taken before sealing.
    const Key16 mac = ntlm::Mac(m_sendSign, m_sendSeq, std::span(pdu).first(tokenAt));
    // The stub starts at offset 24. Sealing and the signature draw from the same RC4 stream, so
    // their order must match the server's.
    if (level == 6) m_sendSeal->Apply(std::span(pdu).subspan(24, stub.size()));
    const auto signature = ntlm::Signature(mac, *m_sendSeal, m_sendSeq++);
    std::copy(signature.begin(), signature.end(), pdu.begin() + static_cast<std::ptrdiff_t>(tokenAt));
    return pdu;
}

std::optional<Bytes> NtlmTestClient::Open(std::uint8_t level, const Reply& reply) {
    Bytes b = reply.bytes;
    // The minimum is a 24-byte header, an 8-byte security trailer and a 16-byte token.
    if (reply.authLength != 16 || b.size() < 24 + 8 + 16) return std::nullopt;
    // trailer is where the security trailer starts; e.g. an 80-byte reply gives trailer 56 and a
    // 32-byte body starting at 24.
    const std::size_t trailer = b.size() - 24;
    const auto body = std::span(b).subspan(24, trailer - 24);
    // Unsealed before the MAC, because the MAC was computed over the plaintext.
    if (level == 6) m_receiveSeal->Apply(body);
    const Key16 mac = ntlm::Mac(m_receiveSign, m_receiveSeq, std::span(b).first(b.size() - 16));
    const auto signature = ntlm::Signature(mac, *m_receiveSeal, m_receiveSeq++);
    if (!std::equal(signature.begin(), signature.end(), b.end() - 16)) return std::nullopt;
    // The pad length is byte 2 of the security trailer and must not exceed the body.
    const std::size_t pad = b[trailer + 2];
    if (pad > trailer - 24) return std::nullopt;
    return Bytes(b.begin() + 24, b.begin() + static_cast<std::ptrdiff_t>(trailer - pad));
}

}  // namespace rpctest
