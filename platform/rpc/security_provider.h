// The hook through which an authentication service (NTLMSSP, say) plugs into the runtime. A provider
// is registered on the server for its auth_type; every connection whose bind carries a security
// trailer of that type gets a context of its own. The runtime parses the trailers, checks the lengths
// and the context id, and calls the context for the tokens of the handshake and for every PDU at the
// packet integrity and privacy levels. A context is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dl::rpc {

// Authentication levels as the security trailer carries them.
enum class AuthLevel : std::uint8_t {
    None = 1,
    Connect = 2,
    Call = 3,    // served as Integrity
    Packet = 4,  // served as Integrity
    Integrity = 5,
    Privacy = 6,
};

class SecurityContext {
public:
    virtual ~SecurityContext() = default;

    enum class Step { Continue, Complete, Failed };

    // One leg of the handshake: the token of a bind, alter_context or auth3 in; the token for the
    // bind_ack or alter_context_resp out (an auth3 gets no answer, so its tokenOut is dropped).
    virtual Step Accept(AuthLevel level, std::span<const std::uint8_t> tokenIn,
                        std::vector<std::uint8_t>& tokenOut) = 0;

    // Size of the verifier that Protect writes.
    virtual std::size_t VerifierSize() const = 0;

    // An incoming request fragment at Integrity or Privacy. pdu is the fragment up to the token (header,
    // body, pad, trailer), body the stub and its pad inside it; for Privacy the context unseals body in
    // place. false refuses the fragment.
    virtual bool Unprotect(AuthLevel level, std::span<std::uint8_t> pdu, std::span<std::uint8_t> body,
                           std::span<const std::uint8_t> verifier) = 0;

    // An outgoing response fragment, laid out as for Unprotect; for Privacy the context seals body in
    // place; it writes the verifier (VerifierSize() bytes).
    virtual bool Protect(AuthLevel level, std::span<std::uint8_t> pdu, std::span<std::uint8_t> body,
                         std::span<std::uint8_t> verifier) = 0;

    // Who the client proved to be (DOMAIN\user for NTLM) once the handshake is complete; empty
    // before, or from a provider that does not tell.
    virtual std::string ClientName() const { return {}; }
};

class SecurityProvider {
public:
    virtual ~SecurityProvider() = default;
    // The auth_type of the trailers it serves (10 for NTLMSSP).
    virtual std::uint8_t AuthType() const = 0;
    virtual std::unique_ptr<SecurityContext> NewContext() = 0;
};

}  // namespace dl::rpc
