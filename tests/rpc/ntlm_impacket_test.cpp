// NTLM against a real outside client: Debian's python3-impacket (run with the system Python) logs on
// with an account of a per-test credential store and calls the test interface on an ephemeral loopback
// port, at each level, with wrong credentials, tampered and replayed PDUs, and sealed stubs. One Python
// process serves every case.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/credential_store.h"
#include "platform/rpc/ntlm_security_provider.h"
#include "platform/rpc/server.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"
#include "support/test_interface.h"

namespace {

using namespace dl::rpc;

constexpr const char* kPython = "/usr/bin/python3";
// Łucja of SKLEP; the client gives the names in other cases, as a user may type them.
constexpr const char* kStoreUser = "\xc5\x81ucja";
constexpr const char* kClientUser = "\xc5\x82UCJA";
// impacket also computes an LM hash of the password, which it can only for Latin-1 passwords.
constexpr const char* kPassword = "K\xc3\xb3rnik-Kasa-7";  // Kórnik-Kasa-7

// The client script, started on the first case.
rpctest::ScriptPeer& Client() {
    static rpctest::ScriptPeer client({kPython, RPC_NTLM_CLIENT_SCRIPT, "--serve"});
    return client;
}

class RpcNtlmImpacket : public ::testing::Test {
protected:
    // Serves the test interface with NTLM, accepting calls from `minimum` up.
    void Start(AuthLevel minimum) {
        CredentialStore::SetAccount(m_dir / "accounts", kStoreUser, "SKLEP", kPassword);
        NtlmSettings settings;
        settings.credentialStore = m_dir / "accounts";
        settings.minimumLevel = minimum;
        settings.log = [this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_log += line + "\n";
        };
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        m_server = std::make_unique<Server>(options);
        ASSERT_EQ(m_server->UseTcpEndpoint("0"), Status::Ok);
        auto iface = rpctest::MakeTestInterface(m_hooks);
        iface.minAuthLevel = settings.minimumLevel;
        ASSERT_EQ(m_server->RegisterInterface(std::move(iface)), Status::Ok);
        m_server->AddSecurityProvider(std::make_shared<NtlmSecurityProvider>(settings));
        ASSERT_EQ(m_server->Listen(), Status::Ok);
    }

    void Run(const std::string& scenario, const std::string& user = kClientUser,
             const std::string& password = kPassword, const std::string& domain = "sklep") {
        const auto r = Client().Run({std::to_string(m_server->Port()), scenario, user, domain, password});
        std::cout << r.output;
        EXPECT_EQ(r.exitCode, 0) << "python3-impacket client, scenario " << scenario << ":\n" << r.output;
        EXPECT_NE(r.output.find("done " + scenario), std::string::npos) << r.output;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_server->Stats().connections != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_server->Stats().connections, 0u);
    }

    std::string Log() {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

    void TearDown() override {
        if (m_server) {
            m_server->StopListening();
            m_server->WaitUntilStopped();
        }
        EXPECT_EQ(Log().find(kPassword), std::string::npos) << Log();
    }

    rpctest::TempDir m_dir;
    std::shared_ptr<rpctest::TestHooks> m_hooks = std::make_shared<rpctest::TestHooks>();
    std::unique_ptr<Server> m_server;
    std::mutex m_logMutex;
    std::string m_log;
};

TEST_F(RpcNtlmImpacket, CallsAtConnectIntegrityAndPrivacy) {
    Start(AuthLevel::Connect);
    Run("levels");
    EXPECT_EQ(m_hooks->calls.load(), 9);
    for (const char* level : {"connect", "packet integrity", "packet privacy"})
        EXPECT_NE(Log().find(std::string("logon of sklep\\") + kClientUser + " at " + level), std::string::npos)
            << Log();
}

TEST_F(RpcNtlmImpacket, PacketIntegrityIsTheDefaultMinimum) {
    Start(NtlmSettings{}.minimumLevel);
    Run("minimum");
    EXPECT_EQ(m_hooks->calls.load(), 2);  // the integrity and privacy calls
}

TEST_F(RpcNtlmImpacket, CallWithoutAuthenticationIsRefused) {
    Start(AuthLevel::Integrity);
    Run("no-auth");
    EXPECT_EQ(m_hooks->calls.load(), 0);
}

TEST_F(RpcNtlmImpacket, WrongPasswordIsRefused) {
    Start(AuthLevel::Integrity);
    Run("refused-logon", kClientUser, "k\xc3\xb3rnik-kasa-7");
    EXPECT_EQ(m_hooks->calls.load(), 0);
    EXPECT_NE(Log().find("wrong password"), std::string::npos) << Log();
}

TEST_F(RpcNtlmImpacket, UnknownUserIsRefused) {
    Start(AuthLevel::Integrity);
    Run("refused-logon", "kasjer");
    EXPECT_EQ(m_hooks->calls.load(), 0);
    EXPECT_NE(Log().find("logon of unknown user sklep\\kasjer refused"), std::string::npos) << Log();
}

TEST_F(RpcNtlmImpacket, TamperedSignedRequestIsRefused) {
    Start(AuthLevel::Integrity);
    Run("tampered");
    EXPECT_EQ(m_hooks->calls.load(), 1);  // only the call before the tampered one
    EXPECT_NE(Log().find("refused, the context ends: the signature does not verify"), std::string::npos) << Log();
}

TEST_F(RpcNtlmImpacket, ReplayedSequenceNumberIsRefused) {
    Start(AuthLevel::Integrity);
    Run("replay");
    EXPECT_EQ(m_hooks->calls.load(), 1);
    EXPECT_NE(Log().find("refused, the context ends: sequence number 0 instead of 1"), std::string::npos) << Log();
}

TEST_F(RpcNtlmImpacket, PrivacySealsTheStubBothWays) {
    Start(AuthLevel::Integrity);
    Run("sealed");
    EXPECT_EQ(m_hooks->calls.load(), 2);
}

TEST_F(RpcNtlmImpacket, Ntlmv1IsRefused) {
    Start(AuthLevel::Integrity);
    Run("ntlmv1");
    EXPECT_EQ(m_hooks->calls.load(), 0);
    EXPECT_NE(Log().find("NTLMv1 logon of sklep"), std::string::npos) << Log();
}

TEST_F(RpcNtlmImpacket, AnonymousLogonIsRefused) {
    Start(AuthLevel::Connect);
    Run("anonymous");
    EXPECT_EQ(m_hooks->calls.load(), 0);
    EXPECT_NE(Log().find("anonymous logon refused"), std::string::npos) << Log();
}

TEST_F(RpcNtlmImpacket, MicIsVerified) {
    Start(AuthLevel::Integrity);
    Run("mic");
    EXPECT_EQ(m_hooks->calls.load(), 1);
}

TEST_F(RpcNtlmImpacket, MicThatDoesNotVerifyIsRefused) {
    Start(AuthLevel::Integrity);
    Run("bad-mic");
    EXPECT_EQ(m_hooks->calls.load(), 0);
    EXPECT_NE(Log().find("the MIC does not verify"), std::string::npos) << Log();
}

}  // namespace
