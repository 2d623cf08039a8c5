// A real outside client: Debian's python3-impacket, run with the system Python, calls the test
// interface served here on an ephemeral loopback port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/server.h"
#include "support/test_interface.h"

extern char** environ;

namespace {

using namespace dl::rpc;

constexpr const char* kPython = "/usr/bin/python3";

struct ChildResult {
    int exitCode = -1;
    std::string output;
};

// Runs the client script with the scenario; gives up (killing the child) after a minute.
ChildResult RunClient(std::uint16_t port, const std::string& scenario) {
    ChildResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    const std::string portText = std::to_string(port);
    std::vector<std::string> args = {kPython, RPC_CLIENT_SCRIPT, portText, scenario};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        result.output = "cannot start " + std::string(kPython);
        return result;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            result.output += "\n(client killed: no end within a minute)";
            break;
        }
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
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
        const auto r = RunClient(m_server->Port(), scenario);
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
