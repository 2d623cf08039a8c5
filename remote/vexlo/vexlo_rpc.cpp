/*
 * Reads the listen settings from the environment, shows a failed step in a message box, and runs
 * one RPC server at a time through VexloRpc. StartRpcServer builds a server with Prepare (TCP
 * endpoint, NTLM provider, interface) and then listens while holding m_mutex, so R_StopServer
 * either finds it listening or sets m_stopRequested and keeps it from ever listening. Every start
 * ends by setting m_startDone and the port under the lock and waking m_changed, which
 * WaitUntilListening waits for. A listening start then blocks until listening stops. ExpectStart
 * marks a start before its thread exists, and the destructor stops whatever is listening.
 */
#include "remote/vexlo/vexlo_rpc.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "core/cp1250_literal.h"
#include "platform/rpc/ntlm_security_provider.h"
#include "platform/rpc/server.h"
#include "platform/ui.h"
#include "remote/rnorrat/rnorrat_interface.h"

namespace dl::vexlo {

using namespace dl::literals;

namespace {

// RPC_S_UNKNOWN_AUTHN_SERVICE: what the step that registers the authentication service reports when
// the service cannot be set up (here: the credential store cannot be used).
constexpr std::uint32_t kUnknownAuthenticationService = 1747;

// A status's text; for an endpoint that cannot be created also the address, the port and the system's
// reason, for the operator to tell an address not of this machine from a port already taken.
std::string StatusTextFor(rpc::Status status, const rpc::Server& server, const std::string& address,
                          const std::string& endpoint) {
    std::string text = rpc::StatusText(status);
    if (status != rpc::Status::CantCreateEndpoint) return text;
    if (!text.empty() && text.back() == '.') text.pop_back();
    text += " (address " + address + ", port " + endpoint + ")";
    if (const int error = server.EndpointError(); error != 0) text += ": " + std::system_category().message(error);
    return text + ".";
}

}  // namespace

// Each variable is read on its own. An unset or empty VEXLO_ACCOUNTS keeps the default store.
// VEXLO_ADDRESS is checked only when it is set, and a value inet_pton does not accept fails the
// whole call without changing listenAddress.
bool SettingsFromEnvironment(RpcSettings& settings, std::string& error) {
    if (const char* accounts = std::getenv("VEXLO_ACCOUNTS"); accounts && *accounts) settings.accounts = accounts;
    if (const char* address = std::getenv("VEXLO_ADDRESS")) {
        in_addr parsed{};
        // inet_pton returns 1 only for a valid dotted IPv4 address, and both 0 (not parsable) and
        // -1 count as failure here.
        if (::inet_pton(AF_INET, address, &parsed) != 1) {
            error = std::string("VEXLO_ADDRESS must be an IPv4 address, not \"") + address + "\"";
            return false;
        }
        settings.listenAddress = address;
    }
    // An unset or empty level keeps the default. Accounts and address have already been written
    // into settings by now, so they stay changed even when the level is then rejected.
    const char* level = std::getenv("VEXLO_MIN_AUTH_LEVEL");
    if (!level || !*level) return true;
    const std::string value = level;
    if (value == "connect") settings.minimumLevel = rpc::AuthLevel::Connect;
    else if (value == "integrity") settings.minimumLevel = rpc::AuthLevel::Integrity;
    else if (value == "privacy") settings.minimumLevel = rpc::AuthLevel::Privacy;
    else {
        error = "VEXLO_MIN_AUTH_LEVEL must be connect, integrity or privacy, not \"" + value + "\"";
        return false;
    }
    return true;
}

void ShowRpcError(const std::string& step, std::uint32_t status, const std::string& statusText) {
    // snprintf cuts a long status text to fit the 1024-byte buffer instead of writing past it. %lx
    // prints the status in hexadecimal.
    char text[1024];
    std::snprintf(text, sizeof text, "Moduł Stelvo Orvel (%s) zgłosił błąd 0x%lx: %s"_w1250.c_str(), step.c_str(),
                  static_cast<unsigned long>(status), statusText.c_str());
    platform::MessageBoxRequest box;
    box.text = text;
    box.caption = "Moduł Stelvo Orvel (Stelvo Depot)"_w1250.view();
    box.buttons = platform::kButtonsOk;
    box.defaultAnswer = platform::kAnswerOk;
    platform::ShowMessageBox(box);
}

VexloRpc::VexloRpc(std::shared_ptr<remote::RNorratHandler> handler, RpcSettings settings)
    : m_handler(std::move(handler)), m_settings(std::move(settings)) {}

// The server is copied under the lock and stopped outside it, so StartRpcServer's thread, which
// takes m_mutex once WaitUntilStopped returns, is not held up by this destructor.
VexloRpc::~VexloRpc() {
    std::shared_ptr<rpc::Server> server;
    {
        std::lock_guard lock(m_mutex);
        server = m_server;
    }
    if (server) server->StopListening();
}

// Both ExpectStart and StartRpcServer clear m_startDone first, so a waiter returns only for the
// current start. The port is 0 when a step failed or a stop came before listening.
std::uint16_t VexloRpc::WaitUntilListening() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_startDone; });
    return m_port;
}

// With m_starting set, an R_StopServer arriving before the start thread runs records
// m_stopRequested instead of reporting NotListening.
void VexloRpc::ExpectStart() {
    std::lock_guard lock(m_mutex);
    m_starting = true;
    m_stopRequested = false;
    m_startDone = false;
}

// Clears only m_starting. A stop already recorded stays in m_stopRequested until the next
// ExpectStart or StartRpcServer clears it.
void VexloRpc::CancelStart() {
    std::lock_guard lock(m_mutex);
    m_starting = false;
}

// A start already marked by ExpectStart keeps its pending stop request, so a stop that came before
// this thread began still prevents listening. An unmarked start begins with no request.
void VexloRpc::StartRpcServer(const std::string& endpoint) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_starting) {
            m_starting = true;
            m_stopRequested = false;
        }
        m_startDone = false;
        m_port = 0;
    }
    std::uint16_t port = 0;
    std::shared_ptr<rpc::Server> server = Prepare(endpoint);
    if (server) {
        // Listening starts under the lock, so that a stop finds the server either not yet listening
        // (and keeps it from starting) or listening.
        std::unique_lock lock(m_mutex);
        // When a stop was requested, Listen is never called, the port stays 0, and the prepared
        // server is dropped when this function returns.
        if (!m_stopRequested) {
            const rpc::Status status = server->Listen();
            if (status == rpc::Status::Ok) {
                // m_server is set only after Listen succeeded, so R_StopServer sees a server only
                // while one listens.
                m_server = server;
                m_starting = false;
                port = server->Port();
            } else {
                // The box is shown without the lock held, so R_StopServer and WaitUntilListening
                // are not held up while it is open.
                lock.unlock();
                ShowRpcError("Start (2)", static_cast<std::uint32_t>(status),
                             StatusTextFor(status, *server, m_settings.listenAddress, endpoint));
            }
        }
    }
    {
        // This block runs on every path, so WaitUntilListening always wakes. Clearing m_starting
        // sends later stops to the listening server, or to NotListening after a failure.
        std::lock_guard lock(m_mutex);
        m_starting = false;
        m_startDone = true;
        m_port = port;
        m_changed.notify_all();
    }
    if (port == 0) return;
    server->WaitUntilStopped();
    std::lock_guard lock(m_mutex);
    // The comparison keeps a server that a later StartRpcServer set in the meantime.
    if (m_server == server) m_server.reset();
}

std::shared_ptr<rpc::Server> VexloRpc::Prepare(const std::string& endpoint) {
    rpc::ServerOptions options;
    options.maxCalls = 10;
    options.listenAddress = m_settings.listenAddress;
    auto server = std::make_shared<rpc::Server>(options);

    const rpc::Status endpointStatus = server->UseTcpEndpoint(endpoint);
    // DuplicateEndpoint counts as success. Only other endpoint statuses end the start as "Start
    // (0)".
    if (endpointStatus != rpc::Status::Ok && endpointStatus != rpc::Status::DuplicateEndpoint) {
        ShowRpcError("Start (0)", static_cast<std::uint32_t>(endpointStatus),
                     StatusTextFor(endpointStatus, *server, m_settings.listenAddress, endpoint));
        return nullptr;
    }
    // Only authenticated callers: NTLM against the credential store, at the minimum level.
    try {
        rpc::NtlmSettings ntlm;
        ntlm.credentialStore = m_settings.accounts;
        ntlm.minimumLevel = m_settings.minimumLevel;
        ntlm.log = m_settings.securityLog;
        server->AddSecurityProvider(std::make_shared<rpc::NtlmSecurityProvider>(ntlm));
    } catch (const std::exception& e) {
        ShowRpcError("Start (1)", kUnknownAuthenticationService, e.what());
        return nullptr;
    }
    const rpc::Status registerStatus =
        server->RegisterInterface(remote::MakeRNorratInterface(m_handler, m_settings.minimumLevel));
    if (registerStatus != rpc::Status::Ok) {
        ShowRpcError("Start (1)", static_cast<std::uint32_t>(registerStatus), rpc::StatusText(registerStatus));
        return nullptr;
    }
    return server;
}

// With no server but a start under way, the stop is only recorded and the start never listens.
// With neither, NotListening is shown in a box. m_server itself is cleared by StartRpcServer once
// WaitUntilStopped returns, not here.
void VexloRpc::R_StopServer() {
    std::shared_ptr<rpc::Server> server;
    {
        std::lock_guard lock(m_mutex);
        server = m_server;
        if (!server && m_starting) {
            m_stopRequested = true;
            return;
        }
    }
    const rpc::Status status = server ? server->StopListening() : rpc::Status::NotListening;
    if (status != rpc::Status::Ok) {
        // A failed StopListening leaves the interface registered.
        ShowRpcError("Stop (0)", static_cast<std::uint32_t>(status), rpc::StatusText(status));
        return;
    }
    server->UnregisterAll();
}

}  // namespace dl::vexlo
