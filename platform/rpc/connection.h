// The protocol side of one client connection, without any I/O: bytes received go in, whole PDUs are
// taken one at a time and answered (bind_ack, alter_context_resp, bind_nak, fault), fragmented requests
// are put together, and a complete request comes out as a call to run. Running a call yields its
// response fragments, cut to the client's receive size. The server guarantees that one thread at a
// time uses a connection: while a call runs, no further PDU of its connection is taken.
//
// Nothing is kept for a caller that may not call: a request fragment for an interface whose minimum
// authentication level the connection does not reach is refused (access denied) and the connection
// closed before any of it is kept, and a request that will be refused anyway (unknown context, a
// handshake not finished) is counted but not kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/pdu.h"
#include "platform/rpc/reassembly_budget.h"
#include "platform/rpc/registry.h"

namespace dl::rpc {

struct ConnectionSettings {
    std::uint16_t maxFragment = 5840;          // largest fragment taken or sent (at least 1432)
    std::size_t maxRequestSize = 1024 * 1024;  // largest reassembled stub data of one request
    std::string secondaryAddress;              // the port as decimal text, for the bind_ack
    // The server's memory for pending reassemblies (none: only maxRequestSize limits), and the name
    // under which this connection reserves from it.
    std::shared_ptr<ReassemblyBudget> budget;
    std::uint64_t budgetHolder = 0;
};

// A complete request, ready to run.
struct PendingCall {
    std::uint32_t callId = 0;
    std::uint16_t contextId = 0;
    std::uint16_t opnum = 0;
    SyntaxId iface;
    std::optional<Uuid> object;
    std::vector<std::uint8_t> stub;
};

class Connection {
public:
    Connection(std::shared_ptr<Registry> registry, ConnectionSettings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Free room for received bytes; empty while a whole PDU waits to be taken.
    std::span<std::uint8_t> InputSpace();
    void CommitInput(std::size_t count);

    struct Outcome {
        bool tookPdu = false;             // false: no whole PDU in the input
        std::vector<std::uint8_t> reply;  // to send, in this order
        std::optional<PendingCall> call;  // to run, its reply to follow
        bool close = false;               // close after sending reply
        // Budget holders whose pending reassemblies were dropped to make room for this one's: the
        // server calls RefuseReassembly on their connections.
        std::vector<std::uint64_t> evicted;
    };
    // Takes the next whole PDU from the input.
    Outcome TakePdu();

    struct Reply {
        std::vector<std::uint8_t> bytes;
        bool close = false;
    };
    // Runs a call on the calling thread.
    Reply Execute(const PendingCall& call);

    bool Bound() const { return m_bound; }
    // The client proved who it is: its security context is established.
    bool Authenticated() const;
    // A request is missing fragments.
    bool Assembling() const { return m_assembling; }
    // Called from any thread when the budget dropped this connection's reservation: the next TakePdu
    // answers the pending request with a fault (out of memory) and closes.
    void RefuseReassembly() { m_reassemblyRefused.store(true, std::memory_order_relaxed); }
    bool ReassemblyRefused() const { return m_reassemblyRefused.load(std::memory_order_relaxed); }
    bool Closed() const { return m_closed; }
    // Bytes that do not make a whole PDU yet, or a request still missing fragments.
    bool HasPartialInput() const { return m_inEnd > m_inBegin || m_assembling; }
    std::uint16_t MaxXmitFragment() const { return m_maxXmit; }
    std::uint16_t MaxRecvFragment() const { return m_maxRecv; }

    // Marks the connection as gone, so that its queued call is not run.
    void Abandon() { m_abandoned.store(true, std::memory_order_relaxed); }
    bool Abandoned() const { return m_abandoned.load(std::memory_order_relaxed); }

private:
    enum class SecurityState { Handshake, Established, Failed };
    struct Security {
        std::unique_ptr<SecurityContext> context;
        std::uint8_t type = 0;
        AuthLevel level = AuthLevel::None;
        std::uint32_t contextId = 0;
        SecurityState state = SecurityState::Handshake;
    };

    void OnBind(std::span<std::uint8_t> pdu, const pdu::Header& h, Outcome& out);
    void OnAlterContext(std::span<std::uint8_t> pdu, const pdu::Header& h, Outcome& out);
    void OnAuth3(std::span<std::uint8_t> pdu, const pdu::Header& h, Outcome& out);
    void OnRequest(std::span<std::uint8_t> pdu, const pdu::Header& h, Outcome& out);
    std::vector<pdu::ContextResult> Negotiate(const std::vector<pdu::ContextElement>& contexts);
    bool Protected() const;
    // The level at which the connection's calls are served: None until a security context is established.
    AuthLevel EffectiveLevel() const;
    void DropPartial();
    void Refuse(Outcome& out, std::uint32_t callId, std::uint16_t contextId, std::uint32_t status, bool close);
    void ProtocolError(Outcome& out, const pdu::Header& h);
    void Nak(Outcome& out, const pdu::Header& h, std::uint16_t reason);

    std::shared_ptr<Registry> m_registry;
    ConnectionSettings m_settings;

    std::vector<std::uint8_t> m_in;
    std::size_t m_inBegin = 0;
    std::size_t m_inEnd = 0;

    bool m_bound = false;
    bool m_closed = false;
    std::uint16_t m_maxXmit = pdu::kMinFragment;
    std::uint16_t m_maxRecv = pdu::kMinFragment;
    std::uint32_t m_assocGroup = 0;
    std::map<std::uint16_t, SyntaxId> m_contexts;  // accepted presentation contexts
    std::optional<Security> m_security;

    bool m_assembling = false;
    bool m_keepStub = true;         // false: the request is refused when complete, its stub is not kept
    std::size_t m_partialSize = 0;  // stub bytes received for the request, kept or not
    PendingCall m_partial;
    std::atomic<bool> m_reassemblyRefused{false};

    std::atomic<bool> m_abandoned{false};
};

}  // namespace dl::rpc
