/*
 * Runs the server side of one NTLM handshake, then protects the PDUs of the connection. Accept
 * dispatches on m_state: the first token goes to OnNegotiate, which checks the client's flags and
 * answers with a CHALLENGE; the second goes to OnAuthenticate, which checks the NTLMv2 proof and
 * any announced MIC and derives sign and seal keys for each direction. After that only Protect and
 * Unprotect do work, each advancing its own sequence number and RC4 stream. Every refusal goes
 * through Wipe, which sets the state to Failed, so one failed step ends the context for good.
 */
#include "platform/rpc/ntlm_security_context.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/rpc/ntlm.h"
#include "platform/rpc/ntlm_message.h"

namespace dl::rpc {
namespace {

using namespace ntlm;

// Offered by every client this server serves: NTLMv2 session security with 128-bit keys and key exchange.
constexpr std::uint32_t kRequired =
    kNegotiateUnicode | kExtendedSessionSecurity | kNegotiate128 | kNegotiateKeyExchange;
// Echoed to the client when it asks for them.
constexpr std::uint32_t kOptional =
    kRequestTarget | kNegotiateSign | kNegotiateSeal | kNegotiateAlwaysSign | kNegotiateVersion | kNegotiate56;
// NTProofStr is an HMAC-MD5 output, so it is 16 bytes, and it leads the NT response.
constexpr std::size_t kProofSize = 16;
// 1 + 1 + 2 + 4 + 8 + 8 + 4 = 28 bytes; the AV pairs start right after them.
constexpr std::size_t kBlobFixed = 28;  // versions, reserved, timestamp, client challenge, reserved
// An NT response of exactly this size is the NTLMv1 form, which OnAuthenticate refuses.
constexpr std::size_t kLmResponseSize = 24;

// Connect needs only kRequired; Integrity adds Sign; Privacy adds Seal, and also Sign through the
// >= test, as the level comparisons elsewhere assume Privacy ranks above Integrity.
std::uint32_t RequiredFor(AuthLevel level) {
    std::uint32_t flags = kRequired;
    if (level >= AuthLevel::Integrity) flags |= kNegotiateSign;
    if (level == AuthLevel::Privacy) flags |= kNegotiateSeal;
    return flags;
}

// Little-endian read; callers must first make sure that at + 4 fits, as they do by checking the
// verifier size or the 4-byte value of the flags pair.
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Now as a FILETIME: 100 ns units since 1601-01-01.
std::array<std::uint8_t, 8> FileTimeNow() {
    // The gap between the FILETIME epoch and the system_clock epoch, in 100 ns units.
    constexpr std::uint64_t kEpochDifference = 116444736000000000ULL;
    const auto since =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    // Microseconds times 10 gives 100 ns ticks, so precision below one microsecond is lost.
    const std::uint64_t ticks = kEpochDifference + static_cast<std::uint64_t>(since.count()) * 10;
    std::array<std::uint8_t, 8> out{};
    // The FILETIME is stored little-endian, lowest byte first, as the AV pair value expects.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
    return out;
}

// A name from the network as it may be written to a log: UTF-8, control characters replaced, at most
// 64 characters.
std::string Printable(std::u16string_view name) {
    // Truncation counts UTF-16 units. Every surrogate, paired or not, becomes '?', so the UTF-8
    // conversion below cannot fail on a lone surrogate; "?" covers any remaining failure.
    std::u16string cleaned(name.substr(0, 64));
    for (auto& c : cleaned)
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) c = u'?';
    std::string out = Utf16ToUtf8(cleaned).value_or("?");
    if (name.size() > 64) out += "...";
    return out;
}

// Any value outside the three served levels, such as None, prints as "?".
const char* LevelName(AuthLevel level) {
    switch (level) {
        case AuthLevel::Connect: return "connect";
        case AuthLevel::Integrity: return "packet integrity";
        case AuthLevel::Privacy: return "packet privacy";
        default: return "?";
    }
}

// Eight lowercase hex digits from the top nibble down, e.g. 0x20 gives "0x00000020".
std::string Hex32(std::uint32_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
    return out;
}

}  // namespace

// The store is the one the provider held when this context was made, so a later reload does not
// affect this handshake.
NtlmSecurityContext::NtlmSecurityContext(std::shared_ptr<const NtlmServerConfig> config,
                                         std::shared_ptr<const CredentialStore> store)
    : m_config(std::move(config)), m_store(std::move(store)) {}

NtlmSecurityContext::~NtlmSecurityContext() { Wipe(); }

// Afterwards Accept returns Failed without logging, Protect and Unprotect return false, and
// ClientName is empty.
void NtlmSecurityContext::Wipe() {
    m_state = State::Failed;
    crypto::Cleanse(m_serverChallenge.data(), m_serverChallenge.size());
    m_receiveSign = crypto::HmacMd5Key();  // freeing the MAC contexts wipes their states
    m_sendSign = crypto::HmacMd5Key();
    m_transcript.Clear();
    m_receiveSeal.reset();  // freeing the cipher contexts wipes their key schedules
    m_sendSeal.reset();
}

// m_config->log may be empty, so it is tested before each call.
void NtlmSecurityContext::Log(const std::string& text) const {
    if (m_config->log) m_config->log(text);
}

// Wipe runs before logging, so the context is already Failed whatever the log callback does.
SecurityContext::Step NtlmSecurityContext::Refuse(const std::string& why) {
    Wipe();
    Log("NTLM: " + why);
    return Step::Failed;
}

std::size_t NtlmSecurityContext::VerifierSize() const { return kSignatureSize; }

std::string NtlmSecurityContext::ClientName() const { return m_state == State::Established ? m_client : std::string(); }

// The state decides which message the token must be: Start expects NEGOTIATE, ChallengeSent
// expects AUTHENTICATE.
SecurityContext::Step NtlmSecurityContext::Accept(AuthLevel level, std::span<const std::uint8_t> tokenIn,
                                                  std::vector<std::uint8_t>& tokenOut) {
    // Cleared first so that a refusal never sends out a stale or partial token.
    tokenOut.clear();
    try {
        switch (m_state) {
            case State::Start: return OnNegotiate(level, tokenIn, tokenOut);
            case State::ChallengeSent: return OnAuthenticate(tokenIn);
            case State::Established: return Refuse("handshake token on an established context refused");
            case State::Failed: return Step::Failed;
        }
    } catch (const std::exception& e) {
        tokenOut.clear();
        return Refuse(std::string("handshake failed: ") + e.what());
    }
    // Reached only for a State value outside the enumerators.
    return Step::Failed;
}

SecurityContext::Step NtlmSecurityContext::OnNegotiate(AuthLevel level, std::span<const std::uint8_t> token,
                                                       std::vector<std::uint8_t>& out) {
    // None or any other level has no NTLM form here; the level is fixed now and checked again for
    // AUTHENTICATE and each PDU.
    if (level != AuthLevel::Connect && level != AuthLevel::Integrity && level != AuthLevel::Privacy)
        return Refuse("authentication level not served");
    const auto negotiate = ReadNegotiate(token);
    if (!negotiate) return Refuse("malformed NEGOTIATE message refused");
    const std::uint32_t required = RequiredFor(level);
    // Every required bit must be set; e.g. at Privacy a client that offers sign but not seal is
    // refused.
    if ((negotiate->flags & required) != required)
        return Refuse("client without NTLMv2 session security, 128-bit keys and key exchange for " +
                      std::string(LevelName(level)) + " refused (flags " + Hex32(negotiate->flags) + ")");

    m_level = level;
    // Fresh random challenge per handshake; it is kept until AUTHENTICATE, because the NT proof is
    // computed over it.
    crypto::RandomBytes(m_serverChallenge.Span());
    ChallengeMessage challenge;
    // The server always states its required bits, NTLM, server target type and target info, and
    // echoes only those optional bits the client itself set.
    challenge.flags =
        kRequired | kNegotiateNtlm | kTargetTypeServer | kNegotiateTargetInfo | (negotiate->flags & kOptional);
    std::copy_n(m_serverChallenge.data(), 8, challenge.serverChallenge.begin());
    challenge.targetName = m_config->computerName;
    // The version field is written only when the version flag is echoed, so that the layout
    // matches the flags.
    challenge.withVersion = (challenge.flags & kNegotiateVersion) != 0;
    const auto nbName = ToUtf16Le(m_config->computerName);
    const auto dnsName = ToUtf16Le(m_config->dnsComputerName);
    // As a stand-alone server, the NetBIOS computer name also serves as the domain name, and the
    // DNS name likewise.
    AppendAvPair(challenge.targetInfo, kAvNbDomainName, nbName);
    AppendAvPair(challenge.targetInfo, kAvNbComputerName, nbName);
    AppendAvPair(challenge.targetInfo, kAvDnsDomainName, dnsName);
    AppendAvPair(challenge.targetInfo, kAvDnsComputerName, dnsName);
    // The timestamp pair lets the client send a MIC over the three messages.
    AppendAvPair(challenge.targetInfo, kAvTimestamp, FileTimeNow());
    // The list must end with the EOL pair; ReadAvPairs on the client's copy depends on it too.
    AppendAvPair(challenge.targetInfo, kAvEol, {});
    out = Write(challenge);
    // The copy inside the message struct is wiped; the key material kept is m_serverChallenge.
    crypto::Cleanse(challenge.serverChallenge.data(), challenge.serverChallenge.size());

    m_flags = challenge.flags;
    m_transcript.Clear();
    // NEGOTIATE and CHALLENGE are kept byte for byte as they crossed the wire, because the MIC
    // covers exactly those bytes.
    m_transcript.Append(token);
    m_transcript.Append(out);
    m_state = State::ChallengeSent;
    return Step::Continue;
}

SecurityContext::Step NtlmSecurityContext::OnAuthenticate(std::span<const std::uint8_t> token) {
    const auto message = ReadAuthenticate(token);
    if (!message) return Refuse("malformed AUTHENTICATE message refused");
    // A name that is not valid UTF-16LE turns into an empty string; for the user this means the
    // anonymous refusal below.
    const auto user = FromUtf16Le(message->user).value_or(u"");
    const auto domain = FromUtf16Le(message->domain).value_or(u"");
    const std::string who = Printable(domain) + "\\" + Printable(user);

    // The anonymous flag, an empty user or an empty NT response each count as anonymous.
    if ((message->flags & kAnonymous) || user.empty() || message->ntResponse.empty())
        return Refuse("anonymous logon refused");
    if (message->ntResponse.size() == kLmResponseSize) return Refuse("NTLMv1 logon of " + who + " refused");
    // AUTHENTICATE must again carry every bit the chosen level requires, so a client cannot drop
    // signing or sealing after the CHALLENGE.
    const std::uint32_t required = RequiredFor(m_level);
    if ((message->flags & required) != required)
        return Refuse("logon of " + who + " without the negotiated session security refused (flags " +
                      Hex32(message->flags) + ")");
    // Refuses names that decode as UTF-16 but cannot become UTF-8, such as one with a lone
    // surrogate, since m_client is built from them.
    if (!Utf16ToUtf8(user) || !Utf16ToUtf8(domain)) return Refuse("logon with a malformed name refused");

    // NTProofStr, then the blob: response versions 1 and 1, reserved, timestamp, client challenge,
    // reserved, AV pairs, and whatever padding the client adds.
    const auto nt = message->ntResponse;
    // 16 + 28 + 4 is the smallest response that still holds an EOL pair after the fixed blob.
    if (nt.size() < kProofSize + kBlobFixed + 4) return Refuse("malformed NTLMv2 response of " + who + " refused");
    const auto proof = nt.first<kProofSize>();
    const auto blob = nt.subspan(kProofSize);
    // The first two blob bytes are the response versions, which must both be 1.
    if (blob[0] != 1 || blob[1] != 1) return Refuse("malformed NTLMv2 response of " + who + " refused");
    // The AV pairs must be well formed and end with EOL; the padding after them is not read.
    const auto pairs = ReadAvPairs(blob.subspan(kBlobFixed));
    if (!pairs) return Refuse("malformed NTLMv2 response of " + who + " refused");
    // Key exchange is required, so the 16-byte encrypted random session key must be present.
    if (message->encryptedRandomSessionKey.size() != 16)
        return Refuse("logon of " + who + " without key exchange refused");

    // An unknown user is checked against a decoy hash, so that a refusal takes as long either way.
    const CredentialStore::Account* account = m_store->Find(user, domain);
    // Both branches hash, prove and compare before either is refused, so an unknown user costs the
    // same work as a wrong password.
    const Key16 ntOwf = NtOwfV2(account ? account->ntHash : m_config->decoyHash, user, domain);
    const Key16 expected = NtProofStr(ntOwf, m_serverChallenge.Span(), blob);
    const bool proven = crypto::EqualConstantTime(expected.Span(), proof);
    // The account test comes after the comparison on purpose; refusing before it would make
    // unknown users answer faster.
    if (!account) return Refuse("logon of unknown user " + who + " refused");
    if (!proven) return Refuse("logon of " + who + " refused: wrong password");

    // The base key comes from the NT OWF and the proof; the exported key is then derived from it
    // and the client's encrypted random session key, and every per-PDU key derives from the
    // exported key.
    const Key16 baseKey = SessionBaseKey(ntOwf, proof);
    const Key16 exported = ExportedSessionKey(baseKey, message->encryptedRandomSessionKey.first<16>());

    // The MIC, when the client says that it sent one: HMAC_MD5 over the three messages with the MIC zeroed.
    const auto flagsPair = std::find_if(pairs->begin(), pairs->end(), [](const AvPair& p) { return p.id == kAvFlags; });
    // Without an MsvAvFlags pair no MIC is announced and none is checked.
    if (flagsPair != pairs->end()) {
        if (flagsPair->value.size() != 4) return Refuse("malformed NTLMv2 response of " + who + " refused");
        // A value of a size other than 4 bytes was refused above, so Get32 stays within bounds.
        if (Get32(flagsPair->value, 0) & kAvFlagMicPresent) {
            // micOffset is absent when the payload leaves no room for the MIC; a client that
            // announces a MIC it could not have sent is refused.
            if (!message->micOffset) return Refuse("logon of " + who + " without its announced MIC refused");
            const std::size_t at = *message->micOffset;
            // The MIC is computed over a copy with its 16 bytes zeroed, as the client computed it,
            // while the received value stays in token for the comparison.
            std::vector<std::uint8_t> withoutMic(token.begin(), token.end());
            std::fill_n(withoutMic.begin() + static_cast<std::ptrdiff_t>(at), 16, 0);
            const Key16 mic = crypto::HmacMd5(exported.Span(), {m_transcript.Span(), withoutMic});
            if (!crypto::EqualConstantTime(mic.Span(), token.subspan(at, 16)))
                return Refuse("logon of " + who + " refused: the MIC does not verify");
        }
    }

    // Each direction gets its own sign key and RC4 stream; the seal states persist across PDUs, so
    // each PDU continues the keystream.
    m_receiveSign = crypto::HmacMd5Key(SignKey(exported, Direction::ClientToServer).Span());
    m_sendSign = crypto::HmacMd5Key(SignKey(exported, Direction::ServerToClient).Span());
    m_receiveSeal.emplace(SealKey(exported, Direction::ClientToServer).Span());
    m_sendSeal.emplace(SealKey(exported, Direction::ServerToClient).Span());
    // Both sequence numbers start at 0 with the new keys.
    m_receiveSeq = 0;
    m_sendSeq = 0;
    // The transcript and the challenge are no longer needed once the MIC and proof are checked, so
    // they are dropped now.
    m_transcript.Clear();
    crypto::Cleanse(m_serverChallenge.data(), m_serverChallenge.size());
    // The full names are kept for ClientName, unlike who, which is cut and cleaned for the log.
    m_client = Utf16ToUtf8(domain).value_or("") + "\\" + Utf16ToUtf8(user).value_or("");
    m_state = State::Established;
    Log("NTLM: logon of " + who + " at " + LevelName(m_level));
    return Step::Complete;
}

bool NtlmSecurityContext::Unprotect(AuthLevel level, std::span<std::uint8_t> pdu, std::span<std::uint8_t> body,
                                    std::span<const std::uint8_t> verifier) {
    // Any failure ends the context. Only the first failure of an established context is logged,
    // since Wipe moves the state to Failed.
    const auto refuse = [&](const std::string& why) {
        if (m_state == State::Established) Log("NTLM: PDU of " + m_client + " refused, the context ends: " + why);
        Wipe();
        return false;
    };
    if (m_state != State::Established) return refuse("");
    // Connect has no verifier, so a PDU with one is refused; a level other than the negotiated one
    // is refused too.
    if (level != m_level || level < AuthLevel::Integrity) return refuse("wrong level");
    if (verifier.size() != kSignatureSize) return refuse("malformed verifier");
    // Bytes 12 to 15 of the verifier carry the sequence number, so a replayed, dropped or
    // reordered PDU fails here.
    if (Get32(verifier, 12) != m_receiveSeq)
        return refuse("sequence number " + std::to_string(Get32(verifier, 12)) + " instead of " +
                      std::to_string(m_receiveSeq));
    // With the counter at its maximum, the increment below would wrap to 0 and reuse numbers, so
    // the last usable number is one below the maximum.
    if (m_receiveSeq == std::numeric_limits<std::uint32_t>::max()) return refuse("sequence numbers used up");
    try {
        // The stub is decrypted in place first, because the MAC covers the PDU in plain text; the
        // same RC4 stream then encrypts the expected checksum, matching the order the sender used.
        if (level == AuthLevel::Privacy) m_receiveSeal->Apply(body);
        const Key16 mac = Mac(m_receiveSign, m_receiveSeq, pdu);
        const auto expected = Signature(mac, *m_receiveSeal, m_receiveSeq);
        if (!crypto::EqualConstantTime(expected, verifier)) return refuse("the signature does not verify");
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    // Advanced only after the signature verifies, so the next PDU must carry the next number.
    ++m_receiveSeq;
    return true;
}

bool NtlmSecurityContext::Protect(AuthLevel level, std::span<std::uint8_t> pdu, std::span<std::uint8_t> body,
                                  std::span<std::uint8_t> verifier) {
    // These refusals leave the context intact; only a throw from the crypto code below ends it.
    if (m_state != State::Established || level != m_level || level < AuthLevel::Integrity ||
        verifier.size() != kSignatureSize || m_sendSeq == std::numeric_limits<std::uint32_t>::max())
        return false;
    try {
        // The checksum covers the plain PDU; the stub is sealed before the checksum is encrypted.
        const Key16 mac = Mac(m_sendSign, m_sendSeq, pdu);
        // The send RC4 stream is consumed first by the stub and then by the checksum; the receiver
        // must consume it in the same order.
        if (level == AuthLevel::Privacy) m_sendSeal->Apply(body);
        const auto signature = Signature(mac, *m_sendSeal, m_sendSeq);
        std::copy(signature.begin(), signature.end(), verifier.begin());
    } catch (const std::exception&) {
        Wipe();
        return false;
    }
    // Advanced only once the verifier is written, keeping it in step with the client's receive
    // counter.
    ++m_sendSeq;
    return true;
}

}  // namespace dl::rpc
