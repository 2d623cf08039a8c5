// A DCE/RPC server over TCP (ncacn_ip_tcp, NDR 2.0): the stand-in for the RPC run time on the server
// side. A program uses it as it would the Windows run time:
//
//   dl::rpc::Server server;                       // at most 10 concurrent calls by default
//   server.UseTcpEndpoint("6789");                // the endpoint: the TCP port as decimal text
//   server.AddSecurityProvider(ntlm);             // authenticated callers: see ntlm_security_provider.h
//   server.RegisterInterface({id, procedures, accessCheck, minAuthLevel});
//   server.Listen();                              // returns at once; calls are served
//   server.WaitUntilStopped();                    // blocks until StopListening (from anywhere, a
//                                                 // procedure included) and the calls in progress end
//   server.UnregisterAll();
//
// Calls are served by maxCalls + 1 threads that wait together on one epoll set, each connection armed
// one-shot, so that exactly one thread at a time has it: that thread receives, answers what needs no
// procedure (binds, faults), runs a call's procedure itself and sends the reply itself. Only a reply
// that does not fit into the socket at once is left to whichever thread finds the socket writable.
// At most maxCalls procedures run at once; a complete call beyond that waits in a queue that the next
// thread to finish a call takes from. A connection costs nothing between its calls.
//
// Strangers get little: a connection that has not authenticated (its security context is not
// established) must do so within authenticationTimeout of connecting, or is closed; such connections
// share at most unauthenticatedShare of the slots, and when that part is full, the oldest of them is
// dropped for a newcomer (never an authenticated connection). Every connection has a deadline while
// it waits for its client: idleTimeout from its last progress (a whole PDU taken, other than a request
// fragment that leaves the request incomplete, or a reply sent); an authenticated connection with
// nothing pending is closed after idleTimeout too. A request fragment for an interface whose minimum
// level the connection does not reach is refused and the connection closed before anything of it is
// kept. Requests still missing fragments hold at most maxRequestSize each and maxReassemblyTotal
// together: over it the largest of them is refused (out of memory) and its connection closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rpc/security_provider.h"
#include "platform/rpc/server_interface.h"
#include "platform/rpc/status.h"

namespace dl::rpc {

struct ServerOptions {
    unsigned maxCalls = 10;            // calls running at once
    std::size_t maxConnections = 512;  // further clients wait in the listen backlog
    std::chrono::milliseconds idleTimeout{30000};
    std::chrono::milliseconds authenticationTimeout{10000};  // from connecting to an established context
    double unauthenticatedShare = 0.25;                      // of maxConnections, for connections not authenticated
    std::uint16_t maxFragment = 5840;                        // largest fragment taken or sent
    std::size_t maxRequestSize = 1024 * 1024;                // largest reassembled request stub
    std::size_t maxReassemblyTotal = 64 * 1024 * 1024;       // all requests missing fragments together
    std::string listenAddress = "0.0.0.0";                   // IPv4 address to listen on
};

struct ServerStats {
    std::size_t connections = 0;
    std::size_t unauthenticatedConnections = 0;
    std::size_t queuedCalls = 0;  // complete, waiting for a call thread
    std::size_t runningCalls = 0;
    std::size_t reassemblyBytes = 0;  // kept for requests still missing fragments
};

class Server {
public:
    explicit Server(ServerOptions options = {});
    // Stops listening and waits for the calls in progress. Never from one of the server's procedures.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the TCP port named by the endpoint ("0": any free port, for tests). One endpoint per server:
    // the same one again gives DuplicateEndpoint, another one CantCreateEndpoint.
    Status UseTcpEndpoint(std::string_view endpoint);
    // The bound port (0 before UseTcpEndpoint).
    std::uint16_t Port() const;
    // The system's reason (an errno) why the last UseTcpEndpoint or Listen could not bind or listen
    // on the endpoint; 0 when no socket call failed.
    int EndpointError() const;

    Status RegisterInterface(ServerInterface iface);
    Status UnregisterInterface(const SyntaxId& id);
    // Takes effect for calls not yet started; calls in progress end normally.
    void UnregisterAll();
    void AddSecurityProvider(std::shared_ptr<SecurityProvider> provider);

    // Starts serving on the endpoint (binding it again after a stop).
    Status Listen();
    // Stops taking connections and calls; returns at once. Callable from a procedure.
    Status StopListening();
    // Returns once listening has stopped and every call in progress has been answered.
    void WaitUntilStopped();

    ServerStats Stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace dl::rpc
