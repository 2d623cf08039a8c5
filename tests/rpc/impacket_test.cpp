// A real outside client: Debian's python3-impacket, run with the system Python, calls the test
// interface served here on an ephemeral loopback port. One Python process serves every case.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/rpc/server.h"
#include "support/script_peer.h"
#include "support/test_interface.h"

namespace {

using namespace dl::rpc;

constexpr const char* kPython = "/usr/bin/python3";

// The client script, started on the first case.
rpctest::ScriptPeer& Client() {
    static rpctest::ScriptPeer client({kPython, RPC_CLIENT_SCRIPT, "--serve"});
    return client;
}

class RpcImpacketClient : public ::testing::Test {
protected:
    void SetUp() override {
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        m_server = std::make_unique<Server>(options);
        ASSERT_EQ(m_server->UseTcpEndpoint("0"), Status::Ok);
        ASSERT_EQ(m_server->RegisterInterface(rpctest::MakeTestInterface(m_hooks)), Status::Ok);
        ASSERT_EQ(m_server->Listen(), Status::Ok);
    }

    void Run(const std::string& scenario) {
        const auto r = Client().Run({std::to_string(m_server->Port()), scenario});
        std::cout << r.output;
        EXPECT_EQ(r.exitCode, 0) << "python3-impacket client, scenario " << scenario << ":\n" << r.output;
        EXPECT_NE(r.output.find("done " + scenario), std::string::npos) << r.output;
        // Every connection the client opened is gone again.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_server->Stats().connections != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_server->Stats().connections, 0u);
    }

    std::shared_ptr<rpctest::TestHooks> m_hooks = std::make_shared<rpctest::TestHooks>();
    std::unique_ptr<Server> m_server;
};

TEST_F(RpcImpacketClient, CallsFragmentsAndFaults) {
    Run("calls");
    EXPECT_GE(m_hooks->calls.load(), 10);
}

TEST_F(RpcImpacketClient, NdrAcceptedNextToNdr64AndFeatureNegotiation) { Run("syntaxes"); }

TEST_F(RpcImpacketClient, AuthenticatedBindIsRefusedWithoutAProvider) {
    Run("auth");
    EXPECT_EQ(m_hooks->calls.load(), 0);
}

}  // namespace
