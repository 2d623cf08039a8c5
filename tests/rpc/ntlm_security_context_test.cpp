// The NTLM security context on its own: handshakes that are accepted and refused, signed and sealed PDUs
// both ways, the PDUs it refuses, and hostile tokens.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rpc/credential_store.h"
#include "platform/rpc/ntlm.h"
#include "platform/rpc/ntlm_message.h"
#include "platform/rpc/ntlm_security_provider.h"
#include "platform/rpc/pdu.h"
#include "support/ntlm_test_client.h"
#include "support/temp_dir.h"

namespace {

using namespace dl::rpc;
using rpctest::Bytes;
using rpctest::NtlmTestClient;
using Step = SecurityContext::Step;

constexpr const char* kPassword = "Tajne-Has\xc5\x82o-1";  // Tajne-Hasło-1
constexpr const char* kOtherPassword = "Inne has\xc5\x82o 2";

std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

class RpcNtlmContext : public ::testing::Test {
protected:
    void SetUp() override {
        CredentialStore::SetAccount(m_dir / "accounts", "kasjer", "SKLEP", kPassword);
        CredentialStore::SetAccount(m_dir / "accounts", "\xc5\x81ucja", "SKLEP", kOtherPassword);  // Łucja
        NtlmSettings settings;
        settings.credentialStore = m_dir / "accounts";
        settings.computerName = "kasa";
        settings.dnsComputerName = "kasa.sklep.example";
        settings.log = [this](const std::string& line) { m_log.push_back(line); };
        m_provider = std::make_shared<NtlmSecurityProvider>(settings);
    }

    struct Session {
        std::unique_ptr<SecurityContext> context;
        NtlmTestClient client;
        Bytes challenge;
        Step first = Step::Failed;
        Step second = Step::Failed;
    };

    // NEGOTIATE and AUTHENTICATE at level.
    Session Handshake(AuthLevel level, const NtlmTestClient::Options& options = {},
                      std::uint32_t flags = NtlmTestClient::kFlags, bool withVersion = false) {
        Session s;
        s.context = m_provider->NewContext();
        s.first = s.context->Accept(level, s.client.Negotiate(flags, withVersion), s.challenge);
        if (s.first != Step::Continue) return s;
        std::vector<std::uint8_t> none;
        s.second = s.context->Accept(level, s.client.Authenticate(s.challenge, options), none);
        EXPECT_TRUE(none.empty());
        return s;
    }

    std::string Log() const {
        std::string all;
        for (const auto& l : m_log) all += l + "\n";
        return all;
    }

    rpctest::TempDir m_dir;
    std::vector<std::string> m_log;
    std::shared_ptr<NtlmSecurityProvider> m_provider;
};

TEST_F(RpcNtlmContext, LogonAtEachLevel) {
    for (const AuthLevel level : {AuthLevel::Connect, AuthLevel::Integrity, AuthLevel::Privacy}) {
        const auto s = Handshake(level);
        ASSERT_EQ(s.first, Step::Continue);
        EXPECT_EQ(s.second, Step::Complete);
        EXPECT_EQ(s.context->ClientName(), "SKLEP\\kasjer");

        // The CHALLENGE: NTLM with extended session security, 128-bit keys, key exchange, target info,
        // the sign and seal the client asked for, and the server's names and time.
        const std::uint32_t flags = rpctest::Get32(s.challenge, 20);
        for (const std::uint32_t f : {ntlm::kNegotiateUnicode, ntlm::kNegotiateNtlm, ntlm::kExtendedSessionSecurity,
                                      ntlm::kNegotiate128, ntlm::kNegotiateKeyExchange, ntlm::kNegotiateTargetInfo,
                                      ntlm::kNegotiateSign, ntlm::kNegotiateSeal, ntlm::kTargetTypeServer})
            EXPECT_TRUE(flags & f) << std::hex << f;
        EXPECT_FALSE(flags & ntlm::kNegotiateVersion);
        const Bytes info = rpctest::ChallengeTargetInfo(s.challenge);
        const auto pairs = ntlm::ReadAvPairs(info);
        ASSERT_TRUE(pairs);
        std::map<std::uint16_t, Bytes> byId;
        for (const auto& p : *pairs) byId[p.id] = Bytes(p.value.begin(), p.value.end());
        EXPECT_EQ(byId[ntlm::kAvNbComputerName], ntlm::ToUtf16Le(u"KASA"));
        EXPECT_EQ(byId[ntlm::kAvNbDomainName], ntlm::ToUtf16Le(u"KASA"));
        EXPECT_EQ(byId[ntlm::kAvDnsComputerName], ntlm::ToUtf16Le(u"kasa.sklep.example"));
        EXPECT_EQ(byId[ntlm::kAvTimestamp].size(), 8u);
    }
    EXPECT_NE(Log().find("logon of SKLEP\\kasjer at packet privacy"), std::string::npos) << Log();

    // Names in any case; the user's Polish letters are upper-cased as Windows does.
    NtlmTestClient::Options lower;
    lower.user = u"\u0142UCJA";
    lower.domain = u"sklep";
    lower.password = u"Inne has\u0142o 2";
    EXPECT_EQ(Handshake(AuthLevel::Integrity, lower).second, Step::Complete);

    // A client that sends a MIC (as Windows does when the challenge has a timestamp).
    NtlmTestClient::Options mic;
    mic.withMic = true;
    const auto s = Handshake(AuthLevel::Privacy, mic, NtlmTestClient::kFlags, true);
    EXPECT_TRUE(rpctest::Get32(s.challenge, 20) & ntlm::kNegotiateVersion);
    EXPECT_EQ(s.second, Step::Complete);
}

TEST_F(RpcNtlmContext, RefusedLogons) {
    struct Case {
        const char* name;
        std::function<void(NtlmTestClient::Options&)> options;
        std::string logged;
        AuthLevel level = AuthLevel::Integrity;
        std::uint32_t flags = NtlmTestClient::kFlags;
        bool withVersion = false;
    };
    const auto without = [](std::uint32_t f) { return NtlmTestClient::kFlags & ~f; };
    const std::vector<Case> cases = {
        {"wrong password", [](auto& o) { o.password = u"tajne-has\u0142o-1"; },
         "logon of SKLEP\\kasjer refused: wrong password"},
        {"another account's password", [](auto& o) { o.password = u"Inne has\u0142o 2"; }, "wrong password"},
        {"password of the right account in another domain", [](auto& o) { o.domain = u"BIURO"; },
         "logon of unknown user BIURO\\kasjer refused"},
        {"unknown user", [](auto& o) { o.user = u"nikt"; }, "unknown user SKLEP\\nikt"},
        {"guest",
         [](auto& o) {
             o.user = u"Guest";
             o.password = u"";
         },
         "unknown user SKLEP\\Guest"},
        {"NTLMv1 response", [](auto& o) { o.ntlmV1 = true; }, "NTLMv1 logon of SKLEP\\kasjer refused"},
        {"anonymous: no user", [](auto& o) { o.user = u""; }, "anonymous logon refused"},
        {"anonymous flag", [](auto& o) { o.flags = NtlmTestClient::kFlags | ntlm::kAnonymous; },
         "anonymous logon refused"},
        {"tampered proof", [](auto& o) { o.corruptProof = true; }, "wrong password"},
        {"unknown response version", [](auto& o) { o.responseType = 2; }, "malformed NTLMv2 response"},
        {"no session key", [](auto& o) { o.sessionKey = false; }, "without key exchange"},
        {"AUTHENTICATE without key exchange", [&](auto& o) { o.flags = without(ntlm::kNegotiateKeyExchange); },
         "without the negotiated session security"},
        {"MIC that does not verify",
         [](auto& o) {
             o.withMic = true;
             o.corruptMic = true;
         },
         "the MIC does not verify", AuthLevel::Integrity, NtlmTestClient::kFlags, true},
        {"MIC announced but missing", [](auto& o) { o.micFieldMissing = true; }, "without its announced MIC"},
        {"NEGOTIATE without extended session security", [](auto&) {}, "without NTLMv2 session security",
         AuthLevel::Integrity, without(ntlm::kExtendedSessionSecurity)},
        {"NEGOTIATE without key exchange", [](auto&) {}, "key exchange", AuthLevel::Connect,
         without(ntlm::kNegotiateKeyExchange)},
        {"NEGOTIATE without 128-bit keys", [](auto&) {}, "128-bit", AuthLevel::Connect, without(ntlm::kNegotiate128)},
        {"privacy without seal", [](auto&) {}, "for packet privacy refused", AuthLevel::Privacy,
         without(ntlm::kNegotiateSeal)},
        {"integrity without sign", [](auto&) {}, "for packet integrity refused", AuthLevel::Integrity,
         without(ntlm::kNegotiateSign)},
    };
    for (const auto& c : cases) {
        m_log.clear();
        NtlmTestClient::Options options;
        c.options(options);
        const auto s = Handshake(c.level, options, c.flags, c.withVersion);
        EXPECT_TRUE(s.first == Step::Failed || s.second == Step::Failed) << c.name;
        EXPECT_EQ(s.context->ClientName(), "") << c.name;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name << ": " << Log();
        // No secret reaches the log: passwords, NT hashes, the server challenge.
        const std::string log = Log();
        const std::vector<std::string> secrets = {kPassword, "Tajne", kOtherPassword,
                                                  HexText(ntlm::NtHash(u"Tajne-Has\u0142o-1").Span()),
                                                  HexText(s.client.ServerChallenge())};
        for (const auto& secret : secrets) {
            if (!secret.empty()) {
                EXPECT_EQ(log.find(secret), std::string::npos) << c.name << ": " << log;
            }
        }
    }
}

TEST_F(RpcNtlmContext, HandshakeOutOfOrder) {
    std::vector<std::uint8_t> out;
    NtlmTestClient client;
    const Bytes negotiate = client.Negotiate();

    auto context = m_provider->NewContext();
    EXPECT_EQ(context->Accept(AuthLevel::Integrity, Bytes(40, 0), out), Step::Failed);  // not NTLMSSP
    EXPECT_EQ(context->Accept(AuthLevel::Integrity, negotiate, out), Step::Failed);     // a failed context stays so

    context = m_provider->NewContext();
    ASSERT_EQ(context->Accept(AuthLevel::Integrity, negotiate, out), Step::Continue);
    EXPECT_EQ(context->Accept(AuthLevel::Integrity, negotiate, out), Step::Failed);  // NEGOTIATE again

    context = m_provider->NewContext();
    ASSERT_EQ(context->Accept(AuthLevel::Integrity, negotiate, out), Step::Continue);
    const Bytes authenticate = client.Authenticate(out);
    EXPECT_EQ(m_provider->NewContext()->Accept(AuthLevel::Integrity, authenticate, out), Step::Failed);  // no NEGOTIATE
    EXPECT_EQ(context->Accept(AuthLevel::Integrity, authenticate, out), Step::Complete);
    EXPECT_EQ(context->Accept(AuthLevel::Integrity, authenticate, out), Step::Failed);  // after the end
    EXPECT_EQ(context->ClientName(), "");

    // Level None is not an NTLM level.
    EXPECT_EQ(m_provider->NewContext()->Accept(AuthLevel::None, negotiate, out), Step::Failed);
}

// A request fragment as the runtime hands it to the context.
struct Fragment {
    Bytes bytes;
    std::span<std::uint8_t> Pdu() { return std::span(bytes).first(bytes.size() - 16); }
    std::span<std::uint8_t> Body() { return std::span(bytes).subspan(24, bytes.size() - 24 - 24); }
    std::span<const std::uint8_t> Verifier() const { return std::span(bytes).last(16); }
};

bool Unprotect(SecurityContext& context, AuthLevel level, Fragment& f) {
    return context.Unprotect(level, f.Pdu(), f.Body(), f.Verifier());
}

TEST_F(RpcNtlmContext, SignedAndSealedBothWays) {
    const Bytes stub = {'W', 'Z', 'O', 'R', 'Z', 'E', 'C', '-', 'W', 'Z', 'O', 'R', 'Z', 'E', 'C', '!', 'x'};
    for (const AuthLevel level : {AuthLevel::Integrity, AuthLevel::Privacy}) {
        auto s = Handshake(level);
        ASSERT_EQ(s.second, Step::Complete);
        const auto wire = static_cast<std::uint8_t>(level);
        for (std::uint32_t call = 1; call <= 3; ++call) {
            Fragment f{s.client.Request(wire, call, 1, stub, 0x79231)};
            const Bytes sent(f.Body().begin(), f.Body().end());
            EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 17) == stub, level == AuthLevel::Integrity) << call;
            ASSERT_TRUE(Unprotect(*s.context, level, f)) << call;
            EXPECT_EQ(Bytes(f.Body().begin(), f.Body().begin() + 17), stub) << call;  // unsealed in place

            std::vector<std::uint8_t> out;
            const pdu::AuthTrailer trailer{10, wire, 0, 0x79231};
            const auto layout =
                pdu::AppendResponse(out, call, 0, 3, static_cast<std::uint32_t>(stub.size()), stub, &trailer, 16);
            const auto fragment = std::span(out);
            ASSERT_TRUE(s.context->Protect(level, fragment.first(layout.tokenOffset),
                                           fragment.subspan(layout.bodyOffset, layout.bodyLength),
                                           fragment.subspan(layout.tokenOffset, 16)));
            EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 41) == stub, level == AuthLevel::Integrity) << call;
            const auto replies = rpctest::SplitPdus(out);
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(s.client.Open(wire, replies[0]), std::optional<Bytes>(stub)) << call;
        }
    }
}

TEST_F(RpcNtlmContext, RefusedPdus) {
    struct Case {
        const char* name;
        AuthLevel level;
        // Sends what the case sends after the client made its first two requests.
        std::function<bool(SecurityContext&, Fragment, Fragment)> send;
    };
    const auto flip = [](std::size_t at) {
        return [at](SecurityContext& c, Fragment a, Fragment) {
            a.bytes[at] ^= 0x01;
            return Unprotect(c, AuthLevel::Integrity, a);
        };
    };
    const std::vector<Case> cases = {
        {"tampered header", AuthLevel::Integrity, flip(12)},
        {"tampered stub", AuthLevel::Integrity, flip(30)},
        {"tampered trailer", AuthLevel::Integrity, flip(50)},
        {"tampered checksum", AuthLevel::Integrity,
         [](SecurityContext& c, Fragment a, Fragment) {
             a.bytes[a.bytes.size() - 10] ^= 0x01;
             return Unprotect(c, AuthLevel::Integrity, a);
         }},
        {"tampered sealed stub", AuthLevel::Privacy,
         [](SecurityContext& c, Fragment a, Fragment) {
             a.bytes[30] ^= 0x01;
             return Unprotect(c, AuthLevel::Privacy, a);
         }},
        {"replayed", AuthLevel::Integrity,
         [](SecurityContext& c, Fragment a, Fragment) {
             return Unprotect(c, AuthLevel::Integrity, a) && Unprotect(c, AuthLevel::Integrity, a);
         }},
        {"sequence number skipped", AuthLevel::Integrity,
         [](SecurityContext& c, Fragment, Fragment b) { return Unprotect(c, AuthLevel::Integrity, b); }},
        {"another level", AuthLevel::Integrity,
         [](SecurityContext& c, Fragment a, Fragment) { return Unprotect(c, AuthLevel::Privacy, a); }},
        {"short verifier", AuthLevel::Integrity,
         [](SecurityContext& c, Fragment a, Fragment) {
             return c.Unprotect(AuthLevel::Integrity, a.Pdu(), a.Body(), a.Verifier().first(15));
         }},
    };
    for (const auto& c : cases) {
        auto s = Handshake(c.level);
        ASSERT_EQ(s.second, Step::Complete) << c.name;
        const auto wire = static_cast<std::uint8_t>(c.level);
        Fragment a{s.client.Request(wire, 2, 0, Bytes(20, 7), 0x79231)};
        Fragment b{s.client.Request(wire, 3, 0, Bytes(20, 7), 0x79231)};
        EXPECT_FALSE(c.send(*s.context, a, b)) << c.name;
        // The context is over: not even the next proper fragment passes, and nothing is signed.
        EXPECT_FALSE(Unprotect(*s.context, c.level, b)) << c.name;
        Bytes out(64, 0);
        EXPECT_FALSE(s.context->Protect(c.level, std::span(out).first(48), std::span(out).subspan(24, 16),
                                        std::span(out).last(16)))
            << c.name;
    }

    // Nothing is signed or unsealed before the handshake ends, or at connect level.
    auto context = m_provider->NewContext();
    Bytes out(64, 0);
    EXPECT_FALSE(context->Protect(AuthLevel::Integrity, std::span(out).first(48), std::span(out).subspan(24, 16),
                                  std::span(out).last(16)));
    auto connect = Handshake(AuthLevel::Connect);
    EXPECT_FALSE(connect.context->Protect(AuthLevel::Connect, std::span(out).first(48), std::span(out).subspan(24, 16),
                                          std::span(out).last(16)));
}

TEST_F(RpcNtlmContext, HostileAuthenticateTokensAreRefusedSafely) {
    NtlmTestClient reference;
    std::vector<std::uint8_t> challenge;
    ASSERT_EQ(m_provider->NewContext()->Accept(AuthLevel::Integrity, reference.Negotiate(), challenge), Step::Continue);
    const Bytes valid = reference.Authenticate(challenge);

    const auto attempt = [&](const std::function<void(Bytes&)>& change) {
        auto context = m_provider->NewContext();
        NtlmTestClient client;
        std::vector<std::uint8_t> out;
        EXPECT_EQ(context->Accept(AuthLevel::Integrity, client.Negotiate(), out), Step::Continue);
        Bytes token = client.Authenticate(out);
        change(token);
        return context->Accept(AuthLevel::Integrity, token, out);
    };
    for (std::size_t n = 0; n < valid.size(); ++n)
        EXPECT_EQ(attempt([n](Bytes& t) { t.resize(n); }), Step::Failed) << "cut to " << n;
    // Every byte of the fixed part and of the NT response's start set to values that break lengths and
    // offsets: refused or, where the byte does not matter, accepted; never read out of bounds.
    for (std::size_t at = 0; at < 160 && at < valid.size(); ++at)
        for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0xFF}})
            attempt([&](Bytes& t) { t[at] = value; });
    EXPECT_EQ(attempt([](Bytes&) {}), Step::Complete);
}

TEST_F(RpcNtlmContext, ProviderSettingsAndReload) {
    NtlmSettings settings;
    settings.credentialStore = m_dir / "accounts";
    settings.minimumLevel = AuthLevel::None;
    EXPECT_THROW(NtlmSecurityProvider{settings}, std::invalid_argument);
    settings.minimumLevel = AuthLevel::Integrity;
    settings.computerName = "NAZWA-DLUZSZA-NIZ-15";
    EXPECT_THROW(NtlmSecurityProvider{settings}, std::invalid_argument);
    settings.computerName.clear();
    settings.credentialStore = m_dir / "missing";
    EXPECT_THROW(NtlmSecurityProvider{settings}, CredentialStoreError);
    settings.credentialStore.clear();
    EXPECT_THROW(NtlmSecurityProvider{settings}, CredentialStoreError);

    NtlmTestClient::Options newcomer;
    newcomer.user = u"nowy";
    newcomer.password = u"nowe-haslo";
    EXPECT_EQ(Handshake(AuthLevel::Integrity, newcomer).second, Step::Failed);
    CredentialStore::SetAccount(m_dir / "accounts", "nowy", "SKLEP", "nowe-haslo");
    EXPECT_EQ(Handshake(AuthLevel::Integrity, newcomer).second, Step::Failed);  // not before a reload
    m_provider->ReloadCredentials();
    EXPECT_EQ(Handshake(AuthLevel::Integrity, newcomer).second, Step::Complete);
    EXPECT_EQ(Handshake(AuthLevel::Integrity).second, Step::Complete);
}

}  // namespace
