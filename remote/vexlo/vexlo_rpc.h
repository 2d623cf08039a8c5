// The RPC side of the server: serves R_Norrat on the TCP endpoint to authenticated callers only
// (NTLM against the credential store, at the minimum level of the settings), until it is stopped
// from the console or by a remote R_StopServer. A failing step is shown in a message box.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/rpc/security_provider.h"
#include "remote/rnorrat/rnorrat_handler.h"

namespace dl::rpc {
class Server;
}

namespace dl::vexlo {

struct RpcSettings {
    std::filesystem::path accounts = "/etc/vexlo/accounts";  // the credential store
    rpc::AuthLevel minimumLevel = rpc::AuthLevel::Integrity;
    std::string listenAddress = "0.0.0.0";  // every interface
    // Logons and refused logons (UTF-8); may be empty.
    std::function<void(const std::string&)> securityLog;
};

// The settings from the environment: VEXLO_ACCOUNTS (the credential store), VEXLO_MIN_AUTH_LEVEL
// (connect, integrity or privacy) and VEXLO_ADDRESS (the IPv4 address to listen on; unset: every
// interface). False with a reason when a value is not one of those: a set address that is not an
// IPv4 address never falls back to every interface.
bool SettingsFromEnvironment(RpcSettings& settings, std::string& error);

// The error box of a failed step: the step's label, the status and its text.
void ShowRpcError(const std::string& step, std::uint32_t status, const std::string& statusText);

class VexloRpc {
public:
    VexloRpc(std::shared_ptr<remote::RNorratHandler> handler, RpcSettings settings);
    ~VexloRpc();
    VexloRpc(const VexloRpc&) = delete;
    VexloRpc& operator=(const VexloRpc&) = delete;

    // Marks a start on its way (before the thread that runs StartRpcServer exists): a stop from now on
    // keeps the server from listening. Undone by a StartRpcServer that has returned, or CancelStart.
    void ExpectStart();
    void CancelStart();

    // Serves the endpoint (a TCP port as decimal text; "0" takes a free port) with at most 10 calls at
    // once; returns when listening stops, or at once after a failed step.
    void StartRpcServer(const std::string& endpoint);
    // Stops listening and unregisters the interface, without waiting for calls in progress; a server
    // still starting does not begin to listen. Callable from a procedure.
    void R_StopServer();

    // Waits until the server started by StartRpcServer listens or failed to: its port, 0 after a failure.
    std::uint16_t WaitUntilListening();

private:
    // The server on the endpoint with the interface and the authentication service, not yet listening;
    // null after a failed step (shown in its box).
    std::shared_ptr<rpc::Server> Prepare(const std::string& endpoint);

    std::shared_ptr<remote::RNorratHandler> m_handler;
    RpcSettings m_settings;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<rpc::Server> m_server;  // while listening
    bool m_starting = false;                // StartRpcServer runs and does not listen yet
    bool m_stopRequested = false;           // a stop came while starting: do not listen
    bool m_startDone = false;
    std::uint16_t m_port = 0;
};

}  // namespace dl::vexlo
