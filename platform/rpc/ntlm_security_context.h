// One client's NTLM security context on a connection: the server side of NTLMSSP (auth_type 10) as
// Windows clients use it with RPC. NEGOTIATE arrives in the bind (or alter_context) and is answered with
// a CHALLENGE carrying target information; AUTHENTICATE arrives in auth3 (or alter_context). Only NTLMv2
// responses of accounts in the credential store are accepted, with extended session security, 128-bit
// keys and key exchange; NTLMv1, anonymous and guest logons are refused. At packet integrity every PDU
// carries a signature, at packet privacy its stub is sealed too; each direction has its own keys, RC4
// stream and sequence number. A signature that does not verify ends the context: every later PDU is
// refused. Key material is wiped when the context ends or fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/rpc/credential_store.h"
#include "platform/rpc/crypto.h"
#include "platform/rpc/security_provider.h"

namespace dl::rpc {

// What every context of a server shares.
struct NtlmServerConfig {
    std::u16string computerName;  // NetBIOS name: the target name and the domain of a stand-alone server
    std::u16string dnsComputerName;
    std::function<void(const std::string&)> log;  // logons and refusals; may be empty
    crypto::Key16 decoyHash;  // stands in for the hash of an unknown user, so that it takes the same time
};

class NtlmSecurityContext final : public SecurityContext {
public:
    NtlmSecurityContext(std::shared_ptr<const NtlmServerConfig> config, std::shared_ptr<const CredentialStore> store);
    ~NtlmSecurityContext() override;
    NtlmSecurityContext(const NtlmSecurityContext&) = delete;
    NtlmSecurityContext& operator=(const NtlmSecurityContext&) = delete;

    Step Accept(AuthLevel level, std::span<const std::uint8_t> tokenIn, std::vector<std::uint8_t>& tokenOut) override;
    std::size_t VerifierSize() const override;
    bool Unprotect(AuthLevel level, std::span<std::uint8_t> pdu, std::span<std::uint8_t> body,
                   std::span<const std::uint8_t> verifier) override;
    bool Protect(AuthLevel level, std::span<std::uint8_t> pdu, std::span<std::uint8_t> body,
                 std::span<std::uint8_t> verifier) override;
    std::string ClientName() const override;

private:
    enum class State { Start, ChallengeSent, Established, Failed };

    Step OnNegotiate(AuthLevel level, std::span<const std::uint8_t> token, std::vector<std::uint8_t>& out);
    Step OnAuthenticate(std::span<const std::uint8_t> token);
    Step Refuse(const std::string& why);
    // Ends the context: the state becomes Failed and the key material is wiped.
    void Wipe();
    void Log(const std::string& text) const;

    std::shared_ptr<const NtlmServerConfig> m_config;
    std::shared_ptr<const CredentialStore> m_store;
    State m_state = State::Start;
    AuthLevel m_level = AuthLevel::None;
    std::uint32_t m_flags = 0;  // sent in the CHALLENGE
    crypto::SecretBytes<8> m_serverChallenge;
    crypto::SecretBuffer m_transcript;  // NEGOTIATE and CHALLENGE as sent, for the MIC

    // The sign keys as HMAC states ready to use, so that a PDU's MAC costs no key schedule.
    crypto::HmacMd5Key m_receiveSign;
    crypto::HmacMd5Key m_sendSign;
    std::optional<crypto::Rc4> m_receiveSeal;
    std::optional<crypto::Rc4> m_sendSeal;
    std::uint32_t m_receiveSeq = 0;
    std::uint32_t m_sendSeq = 0;
    std::string m_client;
};

}  // namespace dl::rpc
