// NTLM in the runtime, without sockets: the bind carries NEGOTIATE, the bind_ack CHALLENGE, auth3
// AUTHENTICATE; then calls are served or refused by the interface's minimum level.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rpc/connection.h"
#include "platform/rpc/credential_store.h"
#include "platform/rpc/ntlm_security_provider.h"
#include "platform/rpc/status.h"
#include "support/ntlm_test_client.h"
#include "support/temp_dir.h"
#include "support/test_interface.h"
#include "support/wire.h"

namespace {

using namespace dl::rpc;
using namespace rpctest;

// Carried as contextId in every auth trailer the client sends. Call passes the same id to signed
// and sealed requests, so they refer to the context the handshake set up.
constexpr std::uint32_t kAuthContext = 0x79231;

// Everything one Feed produced: reply bytes in order, calls ready to execute, and whether any step
// asked for the connection to close.
struct Fed {
    Bytes reply;
    std::vector<PendingCall> calls;
    bool close = false;
};

// Alternates draining complete PDUs with copying input into whatever buffer space the connection
// offers, so input longer than the buffer goes in over several rounds. Draining comes first so
// that space is freed before the next copy.
Fed Feed(Connection& conn, const Bytes& bytes) {
    Fed fed;
    std::size_t at = 0;
    for (;;) {
        for (;;) {
            auto o = conn.TakePdu();
            if (!o.tookPdu) break;
            fed.reply.insert(fed.reply.end(), o.reply.begin(), o.reply.end());
            if (o.call) fed.calls.push_back(std::move(*o.call));
            fed.close = fed.close || o.close;
        }
        // The loop ends only after a drain, so the last bytes committed are also processed.
        if (at == bytes.size()) return fed;
        const auto space = conn.InputSpace();
        // When the connection offers no space, the bytes not yet given are dropped and the results
        // so far are returned.
        if (space.empty()) return fed;
        const std::size_t n = std::min(space.size(), bytes.size() - at);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, space.begin());
        conn.CommitInput(n);
        at += n;
    }
}

// Two little-endian 32-bit integers form the stub for kAdd. 40 and 2 give the reply 42, which the
// tests expect as 42 0 0 0.
Bytes AddStub(std::int32_t a, std::int32_t b) {
    Bytes s;
    Put32(s, static_cast<std::uint32_t>(a));
    Put32(s, static_cast<std::uint32_t>(b));
    return s;
}

class RpcNtlmConnection : public ::testing::Test {
public:
    void SetUp() override {
        // The store is written before the provider is built, so the provider's settings name an
        // existing file holding one account.
        CredentialStore::SetAccount(m_dir / "accounts", "kasjer", "SKLEP", "Tajne-Has\xc5\x82o-1");
        NtlmSettings settings;
        settings.credentialStore = m_dir / "accounts";
        m_provider = std::make_shared<NtlmSecurityProvider>(settings);
    }

    // A connection to the test interface registered with the minimum level.
    std::unique_ptr<Connection> Open(AuthLevel minimum) {
        // A fresh registry per connection lets each case set its own minimum level, while the
        // hooks and the provider are shared. The hooks therefore count calls across connections.
        m_registry = std::make_shared<Registry>();
        auto iface = MakeTestInterface(m_hooks);
        iface.minAuthLevel = minimum;
        m_registry->Register(std::move(iface));
        m_registry->AddSecurityProvider(m_provider);
        ConnectionSettings settings;
        settings.secondaryAddress = "6789";
        return std::make_unique<Connection>(m_registry, settings);
    }

    // Binds at level (1: without authentication) and completes the handshake with auth3. False when
    // the bind was not acknowledged.
    bool Bind(Connection& conn, NtlmTestClient& client, std::uint8_t level,
              const NtlmTestClient::Options& options = {}) {
        // A level-1 bind carries no auth trailer and counts as acknowledged if any reply came
        // back.
        if (level == 1) return !Feed(conn, rpctest::Bind(1, {NdrContext(0, kTestInterfaceUuid)})).reply.empty();
        AuthOffer offer;
        offer.level = level;
        offer.contextId = kAuthContext;
        offer.token = client.Negotiate();
        // A bind PDU carrying NEGOTIATE. It must draw exactly one reply, and that reply must
        // accept the first context (result 0).
        const auto fed = Feed(conn, Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}), &offer));
        const auto replies = SplitPdus(fed.reply);
        if (replies.size() != 1) return false;
        const auto ack = ReadBindAck(replies[0]);
        if (!ack || ack->results.empty() || ack->results[0].result != 0) return false;
        // The options let the client answer the challenge with a wrong password or an unknown
        // user.
        offer.token = client.Authenticate(ack->token, options);
        // Success for auth3 means no reply and no close, even for wrong credentials; those are
        // refused only at the first request.
        const auto auth3 = Feed(conn, Pdu(16, 3, 1, {0, 0, 0, 0}, &offer));
        return auth3.reply.empty() && !auth3.close;
    }

    // At levels 5 and 6 the client signs or seals the request with the handshake's context. Below
    // that it sends a plain request with no auth trailer, including level 2, which authenticates
    // only at bind.
    Bytes Call(NtlmTestClient& client, std::uint8_t level, std::uint32_t callId) {
        if (level >= 5) return client.Request(level, callId, kAdd, AddStub(40, 2), kAuthContext);
        return Request(callId, 0, kAdd, AddStub(40, 2));
    }

    TempDir m_dir;
    std::shared_ptr<NtlmSecurityProvider> m_provider;
    std::shared_ptr<Registry> m_registry;
    std::shared_ptr<TestHooks> m_hooks = std::make_shared<TestHooks>();
};

TEST_F(RpcNtlmConnection, CallsBelowTheInterfacesMinimumAreRefused) {
    // The comparison with the minimum relies on the AuthLevel values being these wire numbers.
    const std::vector<std::uint8_t> levels = {1, 2, 5, 6};  // none, connect, integrity, privacy
    for (const AuthLevel minimum : {AuthLevel::None, AuthLevel::Connect, AuthLevel::Integrity, AuthLevel::Privacy}) {
        for (const std::uint8_t level : levels) {
            const std::string name =
                "level " + std::to_string(level) + ", minimum " + std::to_string(static_cast<int>(minimum));
            const int before = m_hooks->calls.load();
            auto conn = Open(minimum);
            NtlmTestClient client;
            ASSERT_TRUE(Bind(*conn, client, level)) << name;
            const auto fed = Feed(*conn, Call(client, level, 2));
            // A call at or above the minimum is executed and answered with one response PDU, type
            // 2.
            if (level >= static_cast<std::uint8_t>(minimum)) {
                ASSERT_EQ(fed.calls.size(), 1u) << name;
                const auto reply = conn->Execute(fed.calls[0]);
                const auto pdus = SplitPdus(reply.bytes);
                ASSERT_EQ(pdus.size(), 1u) << name;
                ASSERT_EQ(pdus[0].type, 2) << name;
                // For signed or sealed levels the client unwraps the stub of the response;
                // otherwise the stub is read as sent.
                const auto stub = level >= 5 ? client.Open(level, pdus[0]) : std::optional<Bytes>(pdus[0].Stub());
                EXPECT_EQ(stub, std::optional<Bytes>(Bytes{42, 0, 0, 0})) << name;
                EXPECT_EQ(m_hooks->calls.load(), before + 1) << name;
            } else {
                // Refused at its first fragment, before anything of it is kept; the connection ends.
                EXPECT_TRUE(fed.calls.empty()) << name;
                const auto pdus = SplitPdus(fed.reply);
                ASSERT_EQ(pdus.size(), 1u) << name;
                EXPECT_EQ(pdus[0].FaultStatus(), fault::kAccessDenied) << name;
                EXPECT_TRUE(pdus[0].DidNotExecute()) << name;
                EXPECT_TRUE(fed.close) << name;
                EXPECT_EQ(m_hooks->calls.load(), before) << name;
            }
        }
    }
}

// Every case ends in an access-denied fault marked as not executed. The hook count of zero at the
// end shows that no procedure ran in any case.
TEST_F(RpcNtlmConnection, RefusedBeforeAnyProcedureRuns) {
    struct Case {
        const char* name;
        std::uint8_t level;
        NtlmTestClient::Options options;
        std::function<Bytes(RpcNtlmConnection&, NtlmTestClient&)> request;
        bool closes;
    };
    NtlmTestClient::Options wrong;
    wrong.password = u"zle-haslo";
    NtlmTestClient::Options unknown;
    unknown.user = u"nikt";
    const auto add = [](std::uint8_t level) {
        return [level](RpcNtlmConnection& t, NtlmTestClient& c) { return t.Call(c, level, 2); };
    };
    // A wrong password or an unknown user still completes the handshake silently and is refused at
    // the first request. On a signed connection, a request with no verifier or at a different
    // level than the bind is refused as well.
    const std::vector<Case> cases = {
        {"wrong password, integrity", 5, wrong, add(5), true},
        {"wrong password, connect", 2, wrong, add(2), true},
        {"unknown user, privacy", 6, unknown, add(6), true},
        {"no verifier on a signed connection", 5, {}, add(1), true},
        {"bound at privacy, request signed at integrity", 6, {}, add(5), true},
        {"tampered request",
         5,
         {},
         [](RpcNtlmConnection& t, NtlmTestClient& c) {
             // Flips one bit after the client has signed the PDU, so the signature check must
             // fail.
             Bytes b = t.Call(c, 5, 2);
             b[26] ^= 0x20;
             return b;
         },
         true},
    };
    for (const auto& c : cases) {
        // A minimum of Connect lets every bound level pass the level rule, so each refusal comes
        // from authentication.
        auto conn = Open(AuthLevel::Connect);
        NtlmTestClient client;
        ASSERT_TRUE(Bind(*conn, client, c.level, c.options)) << c.name;
        const auto fed = Feed(*conn, c.request(*this, client));
        EXPECT_TRUE(fed.calls.empty()) << c.name;
        const auto replies = SplitPdus(fed.reply);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0].FaultStatus(), fault::kAccessDenied) << c.name;
        EXPECT_TRUE(replies[0].DidNotExecute()) << c.name;
        EXPECT_EQ(fed.close, c.closes) << c.name;
    }
    EXPECT_EQ(m_hooks->calls.load(), 0);
}

// Covers both places the handshake can move to alter_context (type 14): NEGOTIATE in the bind with
// AUTHENTICATE in alter_context, or a plain bind followed by NEGOTIATE in alter_context and
// AUTHENTICATE in auth3.
TEST_F(RpcNtlmConnection, HandshakeLegsInAlterContext) {
    const auto alter = [](const AuthOffer& offer) {
        return Pdu(14, 3, 2, BindBody({NdrContext(0, kTestInterfaceUuid)}), &offer);
    };
    for (const bool negotiateInAlter : {false, true}) {
        auto conn = Open(AuthLevel::Integrity);
        NtlmTestClient client;
        AuthOffer offer;
        offer.contextId = kAuthContext;
        offer.token = client.Negotiate();
        Bytes challenge;
        if (negotiateInAlter) {
            // Bound without authentication; the handshake starts in alter_context, ends in auth3.
            ASSERT_FALSE(Feed(*conn, rpctest::Bind(1, {NdrContext(0, kTestInterfaceUuid)})).reply.empty());
            const auto replies = SplitPdus(Feed(*conn, alter(offer)).reply);
            ASSERT_EQ(replies.size(), 1u);
            // alter_context_resp (type 15) carries the CHALLENGE token, read the same way as a
            // bind_ack.
            ASSERT_EQ(replies[0].type, 15);
            challenge = ReadBindAck(replies[0])->token;
            offer.token = client.Authenticate(challenge);
            EXPECT_TRUE(Feed(*conn, Pdu(16, 3, 3, {0, 0, 0, 0}, &offer)).reply.empty());
        } else {
            // NEGOTIATE in the bind, AUTHENTICATE in alter_context.
            const auto replies =
                SplitPdus(Feed(*conn, Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}), &offer)).reply);
            ASSERT_EQ(replies.size(), 1u);
            challenge = ReadBindAck(replies[0])->token;
            offer.token = client.Authenticate(challenge);
            const auto resp = SplitPdus(Feed(*conn, alter(offer)).reply);
            ASSERT_EQ(resp.size(), 1u);
            EXPECT_EQ(resp[0].type, 15);
            // AUTHENTICATE finishes the handshake, so the response carries no auth trailer.
            EXPECT_EQ(resp[0].authLength, 0);
        }
        // In an NTLM message the type field follows the 8-byte signature.
        EXPECT_EQ(Get32(challenge, 8), 2u) << "a CHALLENGE";
        // Call id 4 follows the ids 1 to 3 used by the handshake PDUs. The signed call must then
        // be served in both orders.
        const auto fed = Feed(*conn, Call(client, 5, 4));
        ASSERT_EQ(fed.calls.size(), 1u) << negotiateInAlter;
        const auto reply = SplitPdus(conn->Execute(fed.calls[0]).bytes);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(client.Open(5, reply[0]), std::optional<Bytes>(Bytes{42, 0, 0, 0})) << negotiateInAlter;
    }
}

TEST_F(RpcNtlmConnection, MalformedNegotiateInTheBindIsNaked) {
    auto conn = Open(AuthLevel::Integrity);
    AuthOffer offer;
    offer.contextId = kAuthContext;
    // Thirty-two bytes that are not a NEGOTIATE message.
    offer.token = Bytes(32, 0x4E);
    const auto fed = Feed(*conn, Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}), &offer));
    const auto replies = SplitPdus(fed.reply);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].type, 13);  // bind_nak
    // A bad token in the bind is refused outright, and the connection is closed rather than kept
    // for a retry.
    EXPECT_TRUE(fed.close);
}

}  // namespace
