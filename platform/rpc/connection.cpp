/*
 * Serves the connection-oriented RPC protocol on one byte stream: the caller fills InputSpace,
 * calls CommitInput, then calls TakePdu repeatedly, each call handling at most one whole PDU and
 * giving reply bytes, a close flag or a complete call. Bind and alter context negotiate fragment
 * sizes, presentation contexts and an optional security context, and auth3 continues a handshake.
 * Request fragments are checked, verified and reassembled into a PendingCall, which Execute later
 * runs against the registry and cuts into response fragments. The bound flag, the context map,
 * m_security and the one partial call are shared across these steps.
 */
#include "platform/rpc/connection.h"

#include <algorithm>

#include "platform/rpc/status.h"

namespace dl::rpc {
namespace {

// The peer's size is raised to at least kMinFragment and lowered to our own limit, which itself
// never counts below kMinFragment.
std::uint16_t Negotiated(std::uint16_t offered, std::uint16_t ours) {
    return std::clamp(offered, pdu::kMinFragment, std::max(ours, pdu::kMinFragment));
}

// Levels 3 and 4 mean little on a connection: they are served as packet integrity.
std::optional<AuthLevel> ServedLevel(std::uint8_t level) {
    // A level outside the Connect to Privacy range has no served level, which every caller turns
    // into a refusal.
    if (level < static_cast<std::uint8_t>(AuthLevel::Connect) || level > static_cast<std::uint8_t>(AuthLevel::Privacy))
        return std::nullopt;
    if (level == 3 || level == 4) return AuthLevel::Integrity;
    return static_cast<AuthLevel>(level);
}

}  // namespace

Connection::Connection(std::shared_ptr<Registry> registry, ConnectionSettings settings)
    : m_registry(std::move(registry)), m_settings(std::move(settings)) {
    // Raising maxFragment here keeps every negotiated size within it, so the input buffer of two
    // fragments always holds a whole PDU however it is placed.
    m_settings.maxFragment = std::max(m_settings.maxFragment, pdu::kMinFragment);
    m_in.resize(2 * std::size_t{m_settings.maxFragment});
}

Connection::~Connection() {
    // Gives back any reassembly memory the partial request still held.
    if (m_settings.budget) m_settings.budget->Release(m_settings.budgetHolder);
}

bool Connection::Authenticated() const { return m_security && m_security->state == SecurityState::Established; }

AuthLevel Connection::EffectiveLevel() const { return Authenticated() ? m_security->level : AuthLevel::None; }

void Connection::DropPartial() {
    m_assembling = false;
    // m_keepStub returns to true, the value the next first fragment overrides; callers that need
    // the old value read it first.
    m_keepStub = true;
    m_partialSize = 0;
    m_partial = {};
    if (m_settings.budget) m_settings.budget->Release(m_settings.budgetHolder);
}

std::span<std::uint8_t> Connection::InputSpace() {
    if (m_closed) return {};
    // An emptied buffer restarts at the front, so the next read gets the whole space.
    if (m_inBegin == m_inEnd) m_inBegin = m_inEnd = 0;
    // Unread bytes slide to the front only when the tail is full; with 8192 bytes, begin 6000 and
    // end 8192, the 2192 bytes move to 0 and 6000 bytes of space open.
    if (m_inEnd == m_in.size() && m_inBegin > 0) {
        std::copy(m_in.begin() + static_cast<std::ptrdiff_t>(m_inBegin),
                  m_in.begin() + static_cast<std::ptrdiff_t>(m_inEnd), m_in.begin());
        m_inEnd -= m_inBegin;
        m_inBegin = 0;
    }
    return std::span<std::uint8_t>(m_in).subspan(m_inEnd);
}

// Clamped so a count larger than the offered space cannot move the end past the buffer.
void Connection::CommitInput(std::size_t count) { m_inEnd = std::min(m_inEnd + count, m_in.size()); }

Connection::Outcome Connection::TakePdu() {
    Outcome out;
    if (m_closed) return out;
    // The flag is cleared even when no reassembly is under way, so a stale refusal never hits a
    // later request.
    if (m_reassemblyRefused.exchange(false, std::memory_order_relaxed) && m_assembling) {
        // The server's memory for reassemblies ran out and this request was the largest.
        const std::uint32_t callId = m_partial.callId;
        const std::uint16_t contextId = m_partial.contextId;
        DropPartial();
        out.tookPdu = true;
        Refuse(out, callId, contextId, fault::kNoMemory, true);
        return out;
    }
    const auto available = std::span<std::uint8_t>(m_in).subspan(m_inBegin, m_inEnd - m_inBegin);
    const auto header = pdu::DecodeHeader(available);
    // An incomplete header waits for more input without taking anything.
    if (!header) return out;
    const pdu::Header& h = *header;
    if (h.version != 5) {
        out.tookPdu = true;
        if (h.type == pdu::kBind) Nak(out, h, pdu::kNakProtocolVersionNotSupported);
        // After a version mismatch nothing more on the stream can be read, so the connection
        // closes; only a bind gets a nak.
        out.close = m_closed = true;
        return out;
    }
    // Before bind the peer has agreed no size, so our own maximum applies.
    const std::size_t limit = m_bound ? m_maxRecv : m_settings.maxFragment;
    // A header that cannot be trusted leaves nothing to answer: the connection ends.
    if (h.fragLength < pdu::kHeaderSize || h.fragLength > limit ||
        (h.authLength != 0 && std::size_t{h.authLength} + pdu::kAuthTrailerSize + pdu::kHeaderSize > h.fragLength)) {
        out.tookPdu = true;
        out.close = m_closed = true;
        return out;
    }
    if (available.size() < h.fragLength) {
        // Make room for the rest of a fragment that starts late in the buffer.
        if (m_inBegin + h.fragLength > m_in.size()) {
            std::copy(available.begin(), available.end(), m_in.begin());
            m_inEnd -= m_inBegin;
            m_inBegin = 0;
        }
        return out;
    }
    const auto pdu = available.first(h.fragLength);
    // The PDU is consumed before it is handled, so every path below counts as taken, even a
    // refusal.
    m_inBegin += h.fragLength;
    out.tookPdu = true;

    // Data in a foreign byte order or character set is not decoded: a bind gets a nak, anything
    // else a fault, and both close.
    if (!h.NativeRepresentation()) {
        if (h.type == pdu::kBind) Nak(out, h, pdu::kNakUserDataNotReadable);
        else Refuse(out, h.callId, 0, fault::kBadStubData, true);
        return out;
    }
    switch (h.type) {
        case pdu::kBind: OnBind(pdu, h, out); break;
        case pdu::kAlterContext: OnAlterContext(pdu, h, out); break;
        case pdu::kAuth3: OnAuth3(pdu, h, out); break;
        case pdu::kRequest: OnRequest(pdu, h, out); break;
        case pdu::kShutdown:
        case pdu::kCoCancel: break;  // nothing to cancel: calls run to their end
        case pdu::kOrphaned:
            // The client gave up a request it was still sending.
            if (m_assembling && m_partial.callId == h.callId) DropPartial();
            break;
        default: ProtocolError(out, h); break;
    }
    return out;
}

void Connection::Refuse(Outcome& out, std::uint32_t callId, std::uint16_t contextId, std::uint32_t status, bool close) {
    // Every fault built here says the call did not execute.
    const auto bytes = pdu::EncodeFault(callId, contextId, status, true);
    out.reply.insert(out.reply.end(), bytes.begin(), bytes.end());
    if (close) out.close = m_closed = true;
}

void Connection::ProtocolError(Outcome& out, const pdu::Header& h) {
    Refuse(out, h.callId, 0, fault::kProtocolError, true);
}

void Connection::Nak(Outcome& out, const pdu::Header& h, std::uint16_t reason) {
    const auto bytes = pdu::EncodeBindNak(h.callId, reason);
    out.reply.insert(out.reply.end(), bytes.begin(), bytes.end());
    // A nak always ends the connection.
    out.close = m_closed = true;
}

std::vector<pdu::ContextResult> Connection::Negotiate(const std::vector<pdu::ContextElement>& contexts) {
    std::vector<pdu::ContextResult> results;
    results.reserve(contexts.size());
    const SyntaxId ndr = NdrSyntax();
    for (const auto& c : contexts) {
        pdu::ContextResult r;
        const auto& ts = c.transferSyntaxes;
        // The checks run in this order, so a feature-negotiation entry is acknowledged even for an
        // unknown interface, and only a context passing every check is recorded.
        if (std::any_of(ts.begin(), ts.end(), IsFeatureNegotiation)) {
            r.result = pdu::kNegotiateAck;
            r.reason = 0;  // no optional features
        } else if (!m_registry->Find(c.abstractSyntax)) {
            r.result = pdu::kProviderRejection;
            r.reason = pdu::kAbstractSyntaxNotSupported;
        } else if (std::find(ts.begin(), ts.end(), ndr) == ts.end()) {
            r.result = pdu::kProviderRejection;
            r.reason = pdu::kTransferSyntaxesNotSupported;
        } else if (const auto it = m_contexts.find(c.id); it != m_contexts.end() && !(it->second == c.abstractSyntax)) {
            r.result = pdu::kProviderRejection;  // the id is taken by another interface
            r.reason = pdu::kReasonNotSpecified;
        } else {
            r.result = pdu::kAcceptance;
            r.transferSyntax = ndr;
            m_contexts[c.id] = c.abstractSyntax;
        }
        results.push_back(r);
    }
    return results;
}

void Connection::OnBind(std::span<std::uint8_t> pdu, const pdu::Header& h, Outcome& out) {
    // Only one bind per connection; a second gets a nak, which closes it.
    if (m_bound) return Nak(out, h, pdu::kNakNotSpecified);
    std::size_t bodyEnd = pdu.size();
    std::optional<pdu::AuthPart> auth;
    if (h.authLength != 0) {
        auth = pdu::LocateAuth(pdu, h, pdu::kHeaderSize);
        if (!auth) return Nak(out, h, pdu::kNakNotSpecified);
        bodyEnd = auth->trailerOffset;
    }
    // The body ends where the auth trailer begins, so the trailer is not parsed as contexts.
    const auto bind = pdu::DecodeBind(pdu.subspan(pdu::kHeaderSize, bodyEnd - pdu::kHeaderSize));
    if (!bind || bind->contexts.empty()) return Nak(out, h, pdu::kNakNotSpecified);

    pdu::BindAck ack;
    if (auth) {
        const auto provider = m_registry->FindSecurityProvider(auth->trailer.type);
        if (!provider) return Nak(out, h, pdu::kNakAuthenticationTypeNotRecognized);
        const auto level = ServedLevel(auth->trailer.level);
        if (!level) return Nak(out, h, pdu::kNakNotSpecified);
        Security security;
        security.context = provider->NewContext();
        security.type = auth->trailer.type;
        security.level = *level;
        security.contextId = auth->trailer.contextId;
        if (!security.context) return Nak(out, h, pdu::kNakNotSpecified);
        // The client's token goes to the new context; Complete makes the security established at
        // once, and any other step leaves the state as Security starts it, for auth3 or alter
        // context to carry on.
        const auto step =
            security.context->Accept(*level, pdu.subspan(auth->tokenOffset, auth->tokenLength), ack.token);
        if (step == SecurityContext::Step::Failed) return Nak(out, h, pdu::kNakNotSpecified);
        if (step == SecurityContext::Step::Complete) security.state = SecurityState::Established;
        if (!ack.token.empty())
            ack.auth = pdu::AuthTrailer{auth->trailer.type, auth->trailer.level, 0, auth->trailer.contextId};
        // Security is stored only after every check passed, so a refused bind leaves none behind.
        m_security = std::move(security);
    }

    // Our sending size is bounded by what the client can receive, and our receiving size by what
    // it sends.
    m_maxXmit = Negotiated(bind->maxRecvFrag, m_settings.maxFragment);
    m_maxRecv = Negotiated(bind->maxXmitFrag, m_settings.maxFragment);
    // A zero group asks for a new one; a nonzero one is reused as given.
    m_assocGroup = bind->assocGroup != 0 ? bind->assocGroup : m_registry->NewAssocGroup();
    m_bound = true;

    ack.type = pdu::kBindAck;
    ack.callId = h.callId;
    ack.maxXmitFrag = m_maxXmit;
    ack.maxRecvFrag = m_maxRecv;
    ack.assocGroup = m_assocGroup;
    ack.secondaryAddress = m_settings.secondaryAddress;
    // Contexts are negotiated after the sizes, and their results go back in the order the client
    // listed them.
    ack.results = Negotiate(bind->contexts);
    out.reply = pdu::Encode(ack);
}

void Connection::OnAlterContext(std::span<std::uint8_t> pdu, const pdu::Header& h, Outcome& out) {
    // Unlike bind, failures here answer with a fault, and the security refusals keep the
    // connection open.
    if (!m_bound) return ProtocolError(out, h);
    std::size_t bodyEnd = pdu.size();
    std::optional<pdu::AuthPart> auth;
    if (h.authLength != 0) {
        auth = pdu::LocateAuth(pdu, h, pdu::kHeaderSize);
        if (!auth) return ProtocolError(out, h);
        bodyEnd = auth->trailerOffset;
    }
    const auto alter = pdu::DecodeBind(pdu.subspan(pdu::kHeaderSize, bodyEnd - pdu::kHeaderSize));
    if (!alter) return ProtocolError(out, h);

    pdu::BindAck ack;
    if (auth) {
        const auto level = ServedLevel(auth->trailer.level);
        // Security may start on an alter context when bind brought none; otherwise it must
        // continue the same type and context id.
        if (!m_security) {
            const auto provider = m_registry->FindSecurityProvider(auth->trailer.type);
            if (!provider || !level) return Refuse(out, h.callId, 0, fault::kAccessDenied, false);
            Security security;
            security.context = provider->NewContext();
            if (!security.context) return Refuse(out, h.callId, 0, fault::kAccessDenied, false);
            security.type = auth->trailer.type;
            security.level = *level;
            security.contextId = auth->trailer.contextId;
            m_security = std::move(security);
        } else if (m_security->type != auth->trailer.type || m_security->contextId != auth->trailer.contextId) {
            return Refuse(out, h.callId, 0, fault::kAccessDenied, false);
        }
        const auto step = m_security->context->Accept(m_security->level,
                                                      pdu.subspan(auth->tokenOffset, auth->tokenLength), ack.token);
        if (step == SecurityContext::Step::Failed) {
            // A failed step marks the security failed, so later requests on the connection are
            // refused.
            m_security->state = SecurityState::Failed;
            return Refuse(out, h.callId, 0, fault::kAccessDenied, false);
        }
        if (step == SecurityContext::Step::Complete) m_security->state = SecurityState::Established;
        if (!ack.token.empty())
            ack.auth = pdu::AuthTrailer{auth->trailer.type, auth->trailer.level, 0, auth->trailer.contextId};
    }

    ack.type = pdu::kAlterContextResp;
    ack.callId = h.callId;
    ack.maxXmitFrag = m_maxXmit;
    ack.maxRecvFrag = m_maxRecv;
    ack.assocGroup = m_assocGroup;
    ack.results = Negotiate(alter->contexts);
    out.reply = pdu::Encode(ack);
}

void Connection::OnAuth3(std::span<std::uint8_t> pdu, const pdu::Header& h, Outcome& out) {
    // Auth3 never gets a reply, except a protocol error for malformed use.
    if (!m_bound || !m_security || h.authLength == 0) return ProtocolError(out, h);
    const auto auth = pdu::LocateAuth(pdu, h, pdu::kHeaderSize);
    if (!auth) return ProtocolError(out, h);
    if (auth->trailer.type != m_security->type || auth->trailer.contextId != m_security->contextId ||
        m_security->state != SecurityState::Handshake) {
        // A mismatched or late auth3 silently fails the security instead of answering.
        m_security->state = SecurityState::Failed;
        return;
    }
    std::vector<std::uint8_t> unused;
    const auto step =
        m_security->context->Accept(m_security->level, pdu.subspan(auth->tokenOffset, auth->tokenLength), unused);
    if (step == SecurityContext::Step::Complete) m_security->state = SecurityState::Established;
    else if (step == SecurityContext::Step::Failed) m_security->state = SecurityState::Failed;
}

// From Integrity upward every request fragment must carry a trailer that verifies.
bool Connection::Protected() const { return m_security && m_security->level >= AuthLevel::Integrity; }

void Connection::OnRequest(std::span<std::uint8_t> pdu, const pdu::Header& h, Outcome& out) {
    if (!m_bound) return ProtocolError(out, h);
    const auto request = pdu::DecodeRequest(pdu, h);
    if (!request) return ProtocolError(out, h);

    // A caller below the interface's minimum level gets nothing kept: refused at its first fragment.
    const auto context = m_contexts.find(request->contextId);
    std::shared_ptr<const ServerInterface> iface;
    if (context != m_contexts.end()) iface = m_registry->Find(context->second);
    // Checked on every fragment so that a caller below the minimum gets nothing stored; with no
    // known interface the refusal waits for the last fragment.
    if (iface && EffectiveLevel() < iface->minAuthLevel) {
        if (m_assembling) DropPartial();
        return Refuse(out, h.callId, request->contextId, fault::kAccessDenied, true);
    }

    std::size_t stubEnd = pdu.size();
    if (h.authLength != 0) {
        if (!m_security) return ProtocolError(out, h);
        const auto auth = pdu::LocateAuth(pdu, h, request->stubOffset);
        // The padding must fit between the stub start and the trailer, else stubEnd would fall
        // before the stub.
        if (!auth || auth->trailer.padLength > auth->trailerOffset - request->stubOffset) return ProtocolError(out, h);
        // Each fragment's trailer must repeat the held type, context id and served level; level 4
        // matches a security held at Integrity.
        if (auth->trailer.type != m_security->type || auth->trailer.contextId != m_security->contextId ||
            ServedLevel(auth->trailer.level) != m_security->level)
            return Refuse(out, h.callId, request->contextId, fault::kAccessDenied, true);
        if (Protected()) {
            // Verification needs an established context; before that, a protected request cannot
            // pass.
            const bool verified = m_security->state == SecurityState::Established &&
                                  m_security->context->Unprotect(
                                      m_security->level, pdu.first(auth->tokenOffset),
                                      pdu.subspan(request->stubOffset, auth->trailerOffset - request->stubOffset),
                                      pdu.subspan(auth->tokenOffset, auth->tokenLength));
            if (!verified) return Refuse(out, h.callId, request->contextId, fault::kAccessDenied, true);
        }
        // The padding that aligns the trailer is not part of the stub.
        stubEnd = auth->trailerOffset - auth->trailer.padLength;
    } else if (Protected()) {
        return Refuse(out, h.callId, request->contextId, fault::kAccessDenied, true);
    }
    const auto stub = pdu.subspan(request->stubOffset, stubEnd - request->stubOffset);

    if (h.flags & pdu::kFirstFrag) {
        // A new first fragment while a call is assembling is a protocol error: one call at a time.
        if (m_assembling) return ProtocolError(out, h);
        m_assembling = true;
        m_partial = PendingCall{};
        m_partial.callId = h.callId;
        m_partial.contextId = request->contextId;
        m_partial.opnum = request->opnum;
        m_partial.object = request->object;
        m_partialSize = 0;
        // Refused when complete either way: counted, not kept.
        m_keepStub = context != m_contexts.end() && !(m_security && m_security->state != SecurityState::Established);
    } else if (!m_assembling || m_partial.callId != h.callId) {
        return ProtocolError(out, h);
    }
    // Written as a subtraction because m_partialSize never exceeds maxRequestSize, so the sum
    // cannot overflow.
    if (stub.size() > m_settings.maxRequestSize - m_partialSize) {
        DropPartial();
        return Refuse(out, h.callId, request->contextId, fault::kNoMemory, true);
    }
    // A single-fragment request needs no reassembly memory, so only multi-fragment requests
    // reserve budget; out.evicted receives what the reservation reports.
    if (m_keepStub && m_settings.budget && !(h.flags & pdu::kFirstFrag && h.flags & pdu::kLastFrag) &&
        !m_settings.budget->Reserve(m_settings.budgetHolder, stub.size(), out.evicted)) {
        DropPartial();
        return Refuse(out, h.callId, request->contextId, fault::kNoMemory, true);
    }
    m_partialSize += stub.size();
    // A stub that is not kept still counts toward the size limit.
    if (m_keepStub) m_partial.stub.insert(m_partial.stub.end(), stub.begin(), stub.end());
    if (!(h.flags & pdu::kLastFrag)) return;

    PendingCall call = std::move(m_partial);
    // Read before DropPartial, which resets m_keepStub.
    const bool kept = m_keepStub;
    DropPartial();
    const auto callContext = m_contexts.find(call.contextId);
    // These faults answer the completed call but keep the connection open.
    if (callContext == m_contexts.end())
        return Refuse(out, call.callId, call.contextId, fault::kUnknownInterface, false);
    if (!kept || (m_security && m_security->state != SecurityState::Established))
        return Refuse(out, call.callId, call.contextId, fault::kAccessDenied, false);
    call.iface = callContext->second;
    // The call goes back to the caller to Execute; nothing runs here.
    out.call = std::move(call);
}

Connection::Reply Connection::Execute(const PendingCall& call) {
    Reply reply;
    // Every early exit replaces the reply bytes with a single fault PDU.
    const auto refuse = [&](std::uint32_t status, bool didNotExecute) {
        reply.bytes = pdu::EncodeFault(call.callId, call.contextId, status, didNotExecute);
        return reply;
    };
    const auto iface = m_registry->Find(call.iface);
    if (!iface) return refuse(fault::kUnknownInterface, true);
    // An opnum past the table or an empty slot is out of range.
    if (call.opnum >= iface->procedures.size() || !iface->procedures[call.opnum])
        return refuse(fault::kOperationOutOfRange, true);

    CallInfo info;
    info.opnum = call.opnum;
    info.object = call.object;
    if (m_security) {
        info.authLevel = m_security->level;
        info.authType = m_security->type;
        info.security = m_security->context.get();
    }
    std::uint32_t status = 0;
    NdrReader in(call.stub);
    NdrWriter out;
    // The minimum level is checked again, against the interface looked up anew here.
    if (info.authLevel < iface->minAuthLevel) return refuse(fault::kAccessDenied, true);
    try {
        if (iface->accessCheck && !iface->accessCheck(info)) return refuse(fault::kAccessDenied, true);
        status = iface->procedures[call.opnum](info, in, out);
    } catch (...) {
        // An exception may come after some work, so the fault says the call may have executed.
        return refuse(fault::kUnspecified, false);
    }
    // A procedure that reported success while its reader failed is answered with bad stub data,
    // marked not executed.
    if (status == 0 && !in.Ok()) status = fault::kBadStubData;
    if (status != 0) return refuse(status, status == fault::kBadStubData);

    // Cut the stub data to the client's receive size, in multiples of 16 bytes so that a verifier's
    // trailer needs no padding except in the last fragment.
    const std::vector<std::uint8_t> stub = out.Take();
    const bool protect = Protected();
    const std::size_t verifierSize = protect ? m_security->context->VerifierSize() : 0;
    const std::size_t overhead = pdu::kResponseHeaderSize + (protect ? pdu::kAuthTrailerSize + verifierSize : 0);
    // Without room for one 16-byte chunk no response fragment can be built.
    if (overhead + 16 > m_maxXmit) return refuse(fault::kUnspecified, false);
    // With 100 bytes left after the overhead, chunkMax is 96, and a 200-byte stub goes out as 96,
    // 96 and 8 bytes.
    const std::size_t chunkMax = (m_maxXmit - overhead) / 16 * 16;
    const pdu::AuthTrailer trailer =
        protect
            ? pdu::AuthTrailer{m_security->type, static_cast<std::uint8_t>(m_security->level), 0, m_security->contextId}
            : pdu::AuthTrailer{};
    std::size_t offset = 0;
    // A do-while, so an empty stub still sends one fragment flagged both first and last.
    do {
        const std::size_t chunk = std::min(chunkMax, stub.size() - offset);
        std::uint8_t flags = 0;
        if (offset == 0) flags |= pdu::kFirstFrag;
        if (offset + chunk == stub.size()) flags |= pdu::kLastFrag;
        // Each fragment is given the count of stub bytes still to send from its offset.
        const auto layout = pdu::AppendResponse(
            reply.bytes, call.callId, call.contextId, flags, static_cast<std::uint32_t>(stub.size() - offset),
            std::span(stub).subspan(offset, chunk), protect ? &trailer : nullptr, verifierSize);
        if (protect) {
            const auto fragment = std::span(reply.bytes).subspan(layout.start, layout.length);
            // The verifier is computed over the fragment's prefix up to the token and its body,
            // and written into the space AppendResponse reserved.
            if (!m_security->context->Protect(m_security->level, fragment.first(layout.tokenOffset),
                                              fragment.subspan(layout.bodyOffset, layout.bodyLength),
                                              fragment.subspan(layout.tokenOffset, verifierSize))) {
                // A failed protection stops the whole response: the reply is emptied and the
                // connection closed.
                reply.bytes.clear();
                reply.close = true;
                return reply;
            }
        }
        offset += chunk;
    } while (offset < stub.size());
    return reply;
}

}  // namespace dl::rpc
