// The protocol side of a connection, without sockets: binds and their results, fragment reassembly,
// faults, hostile PDUs, response fragmentation and the security hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/rpc/connection.h"
#include "platform/rpc/status.h"
#include "support/test_interface.h"
#include "support/wire.h"

namespace {

using namespace dl::rpc;
using namespace rpctest;

constexpr std::string_view kVersioned = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";  // registered as 1.2
constexpr std::string_view kUnknown = "12345678-1234-1234-1234-123456789abc";

// Limits shared by every Harness unless a test passes its own. maxRequestSize 4096 is the
// reassembly cap: the "exactly the size cap" case reaches it with 4000 + 96 bytes, and the next
// case goes one byte over. secondaryAddress is what a bind ack must echo.
ConnectionSettings Settings() {
    ConnectionSettings s;
    s.maxFragment = 5840;
    s.maxRequestSize = 4096;
    s.secondaryAddress = "6789";
    return s;
}

// What one Feed call collected: the reply bytes of every PDU the connection took, joined together,
// plus the calls it handed out for execution and whether any step asked to close.
struct Fed {
    Bytes reply;
    std::vector<PendingCall> calls;
    bool close = false;
    // Splits the joined reply bytes back into single PDUs so tests can count and inspect them.
    std::vector<Reply> Replies() const { return SplitPdus(reply); }
};

// A connection over a fresh registry that holds the test interface and a versioned interface.
// Tests drive it through Feed and execute the returned calls themselves, so protocol handling and
// procedure execution are checked separately.
class Harness {
public:
    explicit Harness(ConnectionSettings settings = Settings()) : registry(std::make_shared<Registry>()) {
        registry->Register(MakeTestInterface(hooks));
        // The versioned interface has one empty procedure slot. It is only bound and addressed, as
        // in the alter_context check, where a request on it becomes a call that is never executed.
        ServerInterface versioned;
        versioned.id = {*Uuid::Parse(kVersioned), 1, 2};
        versioned.procedures.resize(1);
        registry->Register(std::move(versioned));
        // The registry is shared, so registrations, unregistrations and security providers added
        // later through h.registry are seen by this connection.
        conn = std::make_unique<Connection>(registry, std::move(settings));
    }

    // Feeds the bytes in pieces of at most `piece` and takes every whole PDU.
    Fed Feed(const Bytes& bytes, std::size_t piece = 100000) {
        Fed fed;
        std::size_t at = 0;
        // The outer loop alternates draining and filling. Every PDU already complete is taken
        // before more input is copied, so a stream fed byte by byte produces the same TakePdu
        // results as one fed whole.
        for (;;) {
            for (;;) {
                auto o = conn->TakePdu();
                // tookPdu false means no whole PDU is buffered yet, so the inner loop ends and
                // more input is needed.
                if (!o.tookPdu) break;
                fed.reply.insert(fed.reply.end(), o.reply.begin(), o.reply.end());
                if (o.call) fed.calls.push_back(std::move(*o.call));
                fed.close = fed.close || o.close;
            }
            // This return is reached only after a drain, so PDUs completed by the last committed
            // piece are still collected.
            if (at == bytes.size()) return fed;
            const auto space = conn->InputSpace();
            // A closed connection offers no space, so the remaining bytes are dropped. The
            // protocol tests rely on this to show that nothing after a fatal PDU is processed.
            if (space.empty()) return fed;  // closed
            // Each copy is bounded by the offered space, the bytes left and the piece size. With
            // piece 1, a 40-byte PDU takes 40 commits.
            const std::size_t n = std::min({space.size(), bytes.size() - at, piece});
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, space.begin());
            conn->CommitInput(n);
            at += n;
        }
    }

    // Binds context 0 to the test interface with the given fragment sizes and returns the parsed
    // ack. If the ack is missing or unreadable, it records a failure and returns a default view so
    // the calling test can go on.
    BindAckView BindTest(std::uint16_t maxXmit = 5840, std::uint16_t maxRecv = 5840) {
        const auto fed = Feed(Bind(1, {NdrContext(0, kTestInterfaceUuid)}, maxXmit, maxRecv));
        const auto replies = fed.Replies();
        EXPECT_EQ(replies.size(), 1u);
        const auto ack = replies.empty() ? std::nullopt : ReadBindAck(replies[0]);
        EXPECT_TRUE(ack);
        return ack.value_or(BindAckView{});
    }

    // Feeds a request that should yield exactly one call, executes it and returns the encoded
    // reply. A fault raised while the PDU is taken goes into Feed's replies instead, and this then
    // returns an empty reply.
    Connection::Reply Run(const Bytes& request) {
        auto fed = Feed(request);
        EXPECT_EQ(fed.calls.size(), 1u);
        if (fed.calls.empty()) return {};
        return conn->Execute(fed.calls.front());
    }

    // Declared before registry and conn, so it is already constructed when the constructor body
    // passes it to MakeTestInterface. Tests read hooks->calls to count how many procedures were
    // entered.
    std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>();
    std::shared_ptr<Registry> registry;
    std::unique_ptr<Connection> conn;
};

// The stub for kAdd is two 32-bit values. The served case sends 2 and 40 and expects the reply
// stub {42, 0, 0, 0}.
Bytes AddStub(std::int32_t a, std::int32_t b) {
    Bytes s;
    Put32(s, static_cast<std::uint32_t>(a));
    Put32(s, static_cast<std::uint32_t>(b));
    return s;
}

// The stub for kEcho is a length, then a count, then the data. The case "count larger than the
// data" claims 1000 for 3 bytes, which must fault as bad stub data.
Bytes EchoStub(const Bytes& data, std::uint32_t maxCount) {
    Bytes s;
    Put32(s, static_cast<std::uint32_t>(data.size()));
    Put32(s, maxCount);
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// ---- binding

TEST(RpcConnectionBind, OneResultPerOfferedContextInOrder) {
    struct Expected {
        std::uint16_t result;
        std::uint16_t reason;
        bool ndr;  // the NDR syntax comes back as the accepted transfer syntax
    };
    struct Case {
        const char* name;
        std::vector<ContextOffer> offers;
        std::vector<Expected> results;
    };
    // Transfer syntaxes in wire form. ndr is also the syntax an accepted context returns, while a
    // rejected context returns 20 zero bytes instead.
    const Bytes ndr = SyntaxWire(kNdr, 2, 0);
    const Bytes ndr64 = SyntaxWire(kNdr64, 1, 0);
    const Bytes feature = SyntaxWire(kFeatureNegotiation, 1, 0);
    const std::string test(kTestInterfaceUuid);
    // Each case lists one expected result per offered context, in offer order. Result 0 accepts
    // and result 2 rejects. For example, reason 1 comes back for an interface not served at that
    // version, and reason 2 when NDR64 is the only syntax offered. The feature-negotiation context
    // expects result 3 with reason 0, and a repeated context id is rejected with reason 0 even
    // though its interface is known.
    const std::vector<Case> cases = {
        {"NDR", {NdrContext(0, test)}, {{0, 0, true}}},
        {"NDR64 alone", {{0, test, 1, 0, {ndr64}}}, {{2, 2, false}}},
        {"NDR64 and NDR in one context", {{0, test, 1, 0, {ndr64, ndr}}}, {{0, 0, true}}},
        {"as Windows offers: NDR, NDR64, feature negotiation",
         {{0, test, 1, 0, {ndr}}, {1, test, 1, 0, {ndr64}}, {2, test, 1, 0, {feature}}},
         {{0, 0, true}, {2, 2, false}, {3, 0, false}}},
        {"unknown interface", {NdrContext(0, kUnknown)}, {{2, 1, false}}},
        {"unknown interface next to a known one",
         {NdrContext(0, kUnknown), NdrContext(1, test)},
         {{2, 1, false}, {0, 0, true}}},
        {"wrong major version", {NdrContext(0, test, 2, 0)}, {{2, 1, false}}},
        {"lower minor version is served", {NdrContext(0, kVersioned, 1, 1)}, {{0, 0, true}}},
        {"higher minor version is not", {NdrContext(0, kVersioned, 1, 3)}, {{2, 1, false}}},
        {"one id for two interfaces",
         {NdrContext(4, test), NdrContext(4, kVersioned, 1, 0)},
         {{0, 0, true}, {2, 0, false}}},
    };
    // A fresh harness per case, so no case sees contexts bound by another.
    for (const auto& c : cases) {
        Harness h;
        // Call id 42 is arbitrary and must come back unchanged in the ack.
        const auto fed = h.Feed(Pdu(11, 3, 42, BindBody(c.offers)));
        const auto replies = fed.Replies();
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_FALSE(fed.close) << c.name;
        EXPECT_EQ(replies[0].callId, 42u) << c.name;
        const auto ack = ReadBindAck(replies[0]);
        ASSERT_TRUE(ack) << c.name;
        EXPECT_EQ(ack->secondaryAddress, "6789") << c.name;
        // When the bind names no group, the connection still assigns a nonzero association group.
        EXPECT_NE(ack->assocGroup, 0u) << c.name;
        ASSERT_EQ(ack->results.size(), c.results.size()) << c.name;
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(ack->results[i].result, c.results[i].result) << c.name << " #" << i;
            EXPECT_EQ(ack->results[i].reason, c.results[i].reason) << c.name << " #" << i;
            EXPECT_EQ(ack->results[i].transfer, c.results[i].ndr ? ndr : Bytes(20, 0)) << c.name << " #" << i;
        }
    }
}

TEST(RpcConnectionBind, FragmentSizesAndAssociationGroup) {
    struct Case {
        std::uint16_t clientXmit, clientRecv, ackXmit, ackRecv;
    };
    // Each case gives the client's transmit and receive sizes and the ack values expected back.
    // The ack's transmit size follows the client's receive size, and its receive size follows the
    // client's transmit size, each kept within 1432 to 5840. For example, 65535/2000 becomes
    // 2000/5840 and 100/100 rises to 1432/1432.
    for (const Case c : {Case{5840, 5840, 5840, 5840}, Case{4280, 4280, 4280, 4280}, Case{65535, 2000, 2000, 5840},
                         Case{100, 100, 1432, 1432}}) {
        Harness h;
        const auto ack = h.BindTest(c.clientXmit, c.clientRecv);
        EXPECT_EQ(ack.maxXmit, c.ackXmit) << c.clientXmit << "/" << c.clientRecv;
        EXPECT_EQ(ack.maxRecv, c.ackRecv) << c.clientXmit << "/" << c.clientRecv;
    }

    Harness h;
    // 0xABCD is the association group the client names in its bind.
    const auto fed = h.Feed(Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}, 5840, 5840, 0xABCD)));
    EXPECT_EQ(ReadBindAck(fed.Replies().at(0))->assocGroup, 0xABCDu);  // the client's group is kept
    Harness a;
    Harness b;
    // Two separate connections that name no group each still get a nonzero one.
    EXPECT_NE(a.BindTest().assocGroup, 0u);
    EXPECT_NE(b.BindTest().assocGroup, 0u);

    // alter_context adds contexts on the bound connection and answers without a secondary address.
    const auto alter = h.Feed(Pdu(14, 3, 2, BindBody({NdrContext(1, kVersioned, 1, 0), NdrContext(2, kUnknown)})));
    // h is the connection bound with group 0xABCD. Its alter_context reply must be type 15 and
    // keep that group.
    const auto replies = alter.Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].type, 15);
    const auto resp = ReadBindAck(replies[0]);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->secondaryAddress, "");
    EXPECT_EQ(resp->assocGroup, 0xABCDu);
    ASSERT_EQ(resp->results.size(), 2u);
    EXPECT_EQ(resp->results[0].result, 0);
    // Context 1 offers kVersioned 1.0 and is served, since a lower minor version than the
    // registered 2 is allowed. Context 2 names an unregistered interface and is rejected.
    EXPECT_EQ(resp->results[1].result, 2);
    // A request on the newly added context 1 becomes a call addressed to kVersioned. It is only
    // taken here, not executed.
    const auto call = h.Feed(Request(3, 1, 0, {}));
    ASSERT_EQ(call.calls.size(), 1u);
    EXPECT_EQ(call.calls[0].iface.uuid.ToString(), kVersioned);
}

// ---- requests and faults

TEST(RpcConnectionCall, FaultsAndWhetherTheProcedureRan) {
    struct Case {
        const char* name;
        std::uint16_t opnum;
        Bytes stub;
        std::uint32_t status;  // 0: a response
        bool didNotExecute;
        // Counts hooks->calls, so it shows whether a procedure body was reached even when the
        // fault says the call did not execute.
        int entered;  // procedures entered
    };
    // Out-of-range and denied operation numbers fault before any procedure is entered. A short
    // stub and an inflated count are detected inside the procedure (entered 1) but still report
    // did-not-execute. A throwing procedure reports kUnspecified with did-not-execute false.
    const std::vector<Case> cases = {
        {"served", kAdd, AddStub(2, 40), 0, false, 1},
        {"operation number out of range", kTestOpCount, {}, fault::kOperationOutOfRange, true, 0},
        {"far out of range", 0xFFFF, {}, fault::kOperationOutOfRange, true, 0},
        {"refused by the interface", kDenied, {}, fault::kAccessDenied, true, 0},
        {"stub too short", kAdd, Bytes(4, 0), fault::kBadStubData, true, 1},
        {"count larger than the data", kEcho, EchoStub({1, 2, 3}, 1000), fault::kBadStubData, true, 1},
        {"procedure throws", kThrow, {}, fault::kUnspecified, false, 1},
    };
    for (const auto& c : cases) {
        Harness h;
        h.BindTest();
        // Call id 5 on context 0, the one BindTest bound.
        const auto reply = h.Run(Request(5, 0, c.opnum, c.stub));
        const auto pdus = SplitPdus(reply.bytes);
        ASSERT_EQ(pdus.size(), 1u) << c.name;
        EXPECT_EQ(pdus[0].callId, 5u) << c.name;
        // No fault in this table closes the connection; only the single fault PDU is sent.
        EXPECT_FALSE(reply.close) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(pdus[0].type, 2) << c.name;
            EXPECT_EQ(pdus[0].Stub(), Bytes({42, 0, 0, 0})) << c.name;
        } else {
            ASSERT_TRUE(pdus[0].IsFault()) << c.name;
            EXPECT_EQ(pdus[0].FaultStatus(), c.status) << c.name;
            EXPECT_EQ(pdus[0].DidNotExecute(), c.didNotExecute) << c.name;
        }
        EXPECT_EQ(h.hooks->calls.load(), c.entered) << c.name;
    }
}

TEST(RpcConnectionCall, UnknownContextAndUnregisteredInterface) {
    Harness h;
    h.BindTest();
    // Here the unknown-interface fault comes out of Feed itself, before any call exists.
    auto fed = h.Feed(Request(2, 9, kAdd, AddStub(1, 1)));  // context 9 was never offered
    ASSERT_TRUE(fed.calls.empty());
    auto pdus = fed.Replies();
    ASSERT_EQ(pdus.size(), 1u);
    EXPECT_EQ(pdus[0].FaultStatus(), fault::kUnknownInterface);
    EXPECT_TRUE(pdus[0].DidNotExecute());
    EXPECT_FALSE(fed.close);

    // Context 0 stays bound but its interface is gone from the shared registry. The request still
    // becomes a call, and this time Execute produces the fault.
    h.registry->UnregisterAll();
    const auto reply = h.Run(Request(3, 0, kAdd, AddStub(1, 1)));
    pdus = SplitPdus(reply.bytes);
    ASSERT_EQ(pdus.size(), 1u);
    EXPECT_EQ(pdus[0].FaultStatus(), fault::kUnknownInterface);
}

TEST(RpcConnectionCall, ObjectUuidReachesTheProcedure) {
    Harness h;
    h.BindTest();
    const Bytes object = UuidWire("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    // The object uuid is passed through the pointer argument together with flags 0x03.
    const auto reply = h.Run(Request(2, 0, kWhoAmI, {}, 0x03, &object));
    const Bytes stub = SplitPdus(reply.bytes).at(0).Stub();
    // The kWhoAmI reply must be 24 bytes: 1 in the first 32-bit word, then the request's object
    // uuid in wire form.
    ASSERT_EQ(stub.size(), 24u);
    EXPECT_EQ(Get32(stub, 0), 1u);
    EXPECT_EQ(Bytes(stub.begin() + 4, stub.begin() + 20), object);
}

// ---- fragments

TEST(RpcConnectionFragments, ReassemblyAndItsErrors) {
    // Call means one call is handed out. Fault means a fault with the case's status. ProtocolError
    // means a kProtocolError fault. Nothing means no output while input stays buffered.
    enum class End { Call, Fault, ProtocolError, Nothing };
    struct Case {
        const char* name;
        std::vector<Bytes> pdus;
        End end;
        Bytes stub;  // of the call
        std::uint32_t status = 0;
    };
    // abc joins the three pieces into the 12 bytes the three-fragment call must reassemble to.
    const Bytes a = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes b = {9, 10, 11};
    const Bytes c = {12};
    Bytes abc = a;
    abc.insert(abc.end(), b.begin(), b.end());
    abc.insert(abc.end(), c.begin(), c.end());
    // Request's trailing argument sets the fragment flags, read back the same way in the response
    // test: 0x01 marks the first fragment, 0x02 the last and 0x00 a middle one. The one-fragment
    // case passes no flags and is served as a whole call.
    const std::vector<Case> cases = {
        {"one fragment", {Request(7, 0, kEcho, a)}, End::Call, a},
        {"three fragments",
         {Request(7, 0, kEcho, a, 0x01), Request(7, 0, kEcho, b, 0x00), Request(7, 0, kEcho, c, 0x02)},
         End::Call,
         abc},
        {"empty middle fragments",
         {Request(7, 0, kEcho, a, 0x01), Request(7, 0, kEcho, {}, 0), Request(7, 0, kEcho, {}, 0),
          Request(7, 0, kEcho, b, 0x02)},
         End::Call,
         [&] {
             Bytes s = a;
             s.insert(s.end(), b.begin(), b.end());
             return s;
         }()},
        {"first fragment still missing its end", {Request(7, 0, kEcho, a, 0x01)}, End::Nothing, {}},
        {"middle fragment first", {Request(7, 0, kEcho, a, 0x00)}, End::ProtocolError, {}},
        {"last fragment alone", {Request(7, 0, kEcho, a, 0x02)}, End::ProtocolError, {}},
        {"a new call before the last fragment",
         {Request(7, 0, kEcho, a, 0x01), Request(8, 0, kEcho, b, 0x03)},
         End::ProtocolError,
         {}},
        {"another call's fragment",
         {Request(7, 0, kEcho, a, 0x01), Request(8, 0, kEcho, b, 0x02)},
         End::ProtocolError,
         {}},
        {"orphaned drops the partial call",
         {Request(7, 0, kEcho, a, 0x01), Pdu(19, 3, 7, {}), Request(8, 0, kEcho, b)},
         End::Call,
         b},
        {"exactly the size cap",
         {Request(7, 0, kEcho, Bytes(4000, 1), 0x01), Request(7, 0, kEcho, Bytes(96, 2), 0x02)},
         End::Call,
         [] {
             // 4000 + 96 = 4096 equals maxRequestSize and is accepted. 4000 + 97 = 4097 in the
             // next case must yield kNoMemory and close, even though its second fragment is a
             // middle one.
             Bytes s(4000, 1);
             s.insert(s.end(), 96, 2);
             return s;
         }()},
        {"one byte over the size cap",
         {Request(7, 0, kEcho, Bytes(4000, 1), 0x01), Request(7, 0, kEcho, Bytes(97, 2), 0x00)},
         End::Fault,
         {},
         fault::kNoMemory},
        {"cancel and shutdown are ignored",
         {Pdu(18, 3, 7, {}), Pdu(17, 3, 7, {}), Request(7, 0, kEcho, a)},
         End::Call,
         a},
    };
    for (const auto& t : cases) {
        Bytes stream;
        // The case's PDUs are joined into one stream, so the piece size, not the PDU boundaries,
        // decides how the input arrives.
        for (const auto& p : t.pdus) stream.insert(stream.end(), p.begin(), p.end());
        for (const std::size_t piece : {std::size_t{100000}, std::size_t{1}}) {  // whole, and byte by byte
            Harness hh;
            // Every run binds first, since a request before a bind is itself a protocol error.
            hh.BindTest();
            const auto fed = hh.Feed(stream, piece);
            const auto replies = fed.Replies();
            switch (t.end) {
                case End::Call:
                    ASSERT_EQ(fed.calls.size(), 1u) << t.name;
                    EXPECT_EQ(fed.calls[0].stub, t.stub) << t.name;
                    EXPECT_EQ(fed.calls[0].opnum, kEcho) << t.name;
                    // A reassembled call produces no reply bytes until it is executed.
                    EXPECT_TRUE(replies.empty()) << t.name;
                    EXPECT_FALSE(fed.close) << t.name;
                    // Nothing may stay buffered after a whole call, including in the orphaned case
                    // whose partial call was dropped.
                    EXPECT_FALSE(hh.conn->HasPartialInput()) << t.name;
                    break;
                case End::Nothing:
                    EXPECT_TRUE(fed.calls.empty()) << t.name;
                    EXPECT_TRUE(replies.empty()) << t.name;
                    // A first fragment without its last keeps the partial call buffered and sends
                    // no reply.
                    EXPECT_TRUE(hh.conn->HasPartialInput()) << t.name;
                    break;
                case End::Fault:
                case End::ProtocolError:
                    EXPECT_TRUE(fed.calls.empty()) << t.name;
                    ASSERT_EQ(replies.size(), 1u) << t.name;
                    EXPECT_EQ(replies[0].FaultStatus(), t.end == End::Fault ? t.status : fault::kProtocolError)
                        << t.name;
                    // Every fault in this table, the size-cap one included, closes the connection.
                    EXPECT_TRUE(fed.close) << t.name;
                    break;
            }
        }
    }
}

TEST(RpcConnectionFragments, ResponsesAreCutToTheClientsReceiveSize) {
    for (const std::uint16_t maxRecv : {std::uint16_t{1432}, std::uint16_t{4280}, std::uint16_t{5840}}) {
        ConnectionSettings settings = Settings();
        // Raised so that the 10008-byte echo request fits under the reassembly cap.
        settings.maxRequestSize = 20000;
        Harness h(settings);
        h.BindTest(5840, maxRecv);
        Bytes data(10000);
        // The bytes run 0, 1, …, 255, 0, …, so any reordering or loss shows up in the comparison.
        std::iota(data.begin(), data.end(), std::uint8_t{0});
        // The request itself arrives in several fragments built by RequestFragments, so reassembly
        // and response cutting are exercised together.
        const auto reply = h.Run(RequestFragments(4, 0, kEcho, EchoStub(data, 10000), 1000));
        const auto pdus = SplitPdus(reply.bytes);
        ASSERT_GT(pdus.size(), 1u);
        Bytes stub;
        for (std::size_t i = 0; i < pdus.size(); ++i) {
            EXPECT_LE(pdus[i].bytes.size(), maxRecv);
            EXPECT_EQ(pdus[i].flags & 0x01, i == 0 ? 1 : 0);
            EXPECT_EQ(pdus[i].flags & 0x02, i + 1 == pdus.size() ? 2 : 0);
            // alloc_hint at offset 16 is the stub still to be sent, counting this fragment. For
            // example, the first fragment carries 10012 and later ones carry less by what was
            // already collected.
            EXPECT_EQ(Get32(pdus[i].bytes, 16), 4 + 4 + 10000 + 4 - stub.size());  // alloc_hint: what is left
            const Bytes piece = pdus[i].Stub();
            if (i + 1 < pdus.size()) {
                // Every fragment but the last must carry a stub whose length is a multiple of 16.
                EXPECT_EQ(piece.size() % 16, 0u);
            }
            stub.insert(stub.end(), piece.begin(), piece.end());
        }
        ASSERT_EQ(stub.size(), 4u + 4 + 10000 + 4);
        EXPECT_EQ(Get32(stub, 4), 10000u);
        // The echo reply holds the count 10000 at offset 4 and then the data in reverse order from
        // offset 8.
        EXPECT_TRUE(std::equal(data.rbegin(), data.rend(), stub.begin() + 8));
    }
}

// ---- hostile or broken input

TEST(RpcConnectionProtocol, BrokenPdusEndTheConnection) {
    // None means the connection closes silently. Nak means a bind nak whose reason is code. Fault
    // means a fault PDU whose status is code.
    enum class Answer { None, Nak, Fault };
    struct Case {
        const char* name;
        bool bindFirst;
        Bytes pdu;
        Answer answer;
        std::uint32_t code;  // nak reason or fault status
    };
    // Each mutated copy of a valid PDU breaks one field, so every case tests a single kind of
    // damage.
    Bytes version4 = Bind(1, {NdrContext(0, kTestInterfaceUuid)});
    version4[0] = 4;
    Bytes bigEndianBind = Bind(1, {NdrContext(0, kTestInterfaceUuid)});
    // Byte 4 carries the data representation; the loop below treats 0x10 as little-endian, so 0x00
    // declares big-endian. Swapping bytes 8 and 9 keeps frag_length correct when read big-endian,
    // so only the byte order is at issue.
    bigEndianBind[4] = 0x00;
    std::swap(bigEndianBind[8], bigEndianBind[9]);
    Bytes bigEndianRequest = Request(2, 0, kAdd, AddStub(1, 2));
    bigEndianRequest[4] = 0x00;
    std::swap(bigEndianRequest[8], bigEndianRequest[9]);
    Bytes shortFrag = Request(2, 0, kAdd, AddStub(1, 2));
    // 15 is shorter than the 16-byte common header.
    shortFrag[8] = 15;
    Bytes hugeFrag = Request(2, 0, kAdd, AddStub(1, 2));
    // frag_length 0xFFFF, with the buffer padded to that size so the whole fragment arrives. It is
    // well above the 5840 negotiated by BindTest.
    hugeFrag[8] = 0xFF;
    hugeFrag[9] = 0xFF;
    hugeFrag.resize(0xFFFF);
    Bytes authTooLong = Request(2, 0, kAdd, AddStub(1, 2));
    authTooLong[10] = 20;  // 20 + 8 + 16 > 32
    Bytes contextsLie = Bind(1, {NdrContext(0, kTestInterfaceUuid)});
    // Byte 24 is the bind's context count; it claims 5 while only one context follows.
    contextsLie[24] = 5;
    // The registry in these tests has no security provider, so unknownAuth's type cannot be
    // recognized. someAuth is used only where the PDU is wrong for another reason as well.
    rpctest::AuthOffer unknownAuth;
    unknownAuth.type = 0x44;
    unknownAuth.token = {1, 2, 3, 4};
    rpctest::AuthOffer someAuth;
    someAuth.type = 10;
    someAuth.token = Bytes(16, 0);
    const std::vector<Case> cases = {
        {"request before bind", false, Request(2, 0, kAdd, AddStub(1, 2)), Answer::Fault, fault::kProtocolError},
        {"alter_context before bind", false, Pdu(14, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)})),
         Answer::Fault, fault::kProtocolError},
        {"auth3 before bind", false, Pdu(16, 3, 1, {0, 0, 0, 0}, &someAuth), Answer::Fault, fault::kProtocolError},
        {"protocol version 4", false, version4, Answer::Nak, pdu::kNakProtocolVersionNotSupported},
        {"big-endian bind", false, bigEndianBind, Answer::Nak, pdu::kNakUserDataNotReadable},
        {"big-endian request", true, bigEndianRequest, Answer::Fault, fault::kBadStubData},
        {"second bind", true, Bind(3, {NdrContext(0, kTestInterfaceUuid)}), Answer::Nak, pdu::kNakNotSpecified},
        {"bind announcing more contexts than sent", false, contextsLie, Answer::Nak, pdu::kNakNotSpecified},
        {"bind without contexts", false, Pdu(11, 3, 1, BindBody({})), Answer::Nak, pdu::kNakNotSpecified},
        {"bind with an unknown authentication type", false,
         Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}), &unknownAuth), Answer::Nak,
         pdu::kNakAuthenticationTypeNotRecognized},
        {"frag_length below the header", true, shortFrag, Answer::None, 0},
        {"frag_length above the negotiated size", true, hugeFrag, Answer::None, 0},
        {"auth_length beyond the fragment", true, authTooLong, Answer::None, 0},
        {"request shorter than its header", true, Pdu(0, 3, 2, {0, 0, 0, 0}), Answer::Fault, fault::kProtocolError},
        {"verifier on an unauthenticated connection", true,
         Request(2, 0, kAdd, AddStub(1, 2), 0x03, nullptr, &someAuth), Answer::Fault, fault::kProtocolError},
        {"a response from the client", true, Pdu(2, 3, 2, Bytes(8, 0)), Answer::Fault, fault::kProtocolError},
        {"unknown PDU type", true, Pdu(99, 3, 2, {}), Answer::Fault, fault::kProtocolError},
    };
    // Every case must close the connection, hand out no call and offer no more input space,
    // whether or not an answer was sent.
    for (const auto& c : cases) {
        Harness h;
        if (c.bindFirst) h.BindTest();
        const auto fed = h.Feed(c.pdu);
        EXPECT_TRUE(fed.close) << c.name;
        EXPECT_TRUE(fed.calls.empty()) << c.name;
        EXPECT_TRUE(h.conn->Closed()) << c.name;
        EXPECT_TRUE(h.conn->InputSpace().empty()) << c.name;
        const auto replies = fed.Replies();
        // Framing errors in frag_length or auth_length close the connection without any reply.
        if (c.answer == Answer::None) {
            EXPECT_TRUE(replies.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(replies.size(), 1u) << c.name;
        // A big-endian PDU's call id is composed most-significant byte first, giving the same
        // value a big-endian sender encoded rather than the little-endian reading of those bytes.
        const bool little = c.pdu[4] == 0x10;
        const std::uint32_t callId =
            little ? Get32(c.pdu, 12) : std::uint32_t{c.pdu[12]} << 24 | c.pdu[13] << 16 | c.pdu[14] << 8 | c.pdu[15];
        EXPECT_EQ(replies[0].callId, callId) << c.name;  // echoed as the sender meant it
        if (c.answer == Answer::Nak) {
            EXPECT_EQ(replies[0].type, 13) << c.name;
            // The nak reason is the 16-bit field right after the 16-byte header.
            EXPECT_EQ(Get16(replies[0].bytes, 16), c.code) << c.name;
            // Every nak must end with exactly these three bytes after its reason.
            EXPECT_EQ(Bytes(replies[0].bytes.begin() + 18, replies[0].bytes.end()), (Bytes{1, 5, 0})) << c.name;
        } else {
            ASSERT_TRUE(replies[0].IsFault()) << c.name;
            EXPECT_EQ(replies[0].FaultStatus(), c.code) << c.name;
            EXPECT_TRUE(replies[0].DidNotExecute()) << c.name;
        }
    }
}

// ---- the security hook, with a stand-in provider

constexpr std::uint8_t kFakeAuthType = 0x77;

// Sums the bytes as an 8-byte verifier; privacy XORs the body with 0x5A.
std::uint64_t Checksum(std::span<const std::uint8_t> bytes) {
    // Adds every byte to the seed 0x1234; for example, bytes {1, 2} give 0x1237.
    return std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0x1234});
}

class FakeContext final : public SecurityContext {
public:
    Step Accept(AuthLevel, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) override {
        const std::string token(in.begin(), in.end());
        // m_leg advances on every call, so "hello" starts the handshake only on the first leg. On
        // any leg, "response" completes it and every other token fails.
        if (m_leg++ == 0 && token == "hello") {
            out.assign({'c', 'h', 'a', 'l'});
            return Step::Continue;
        }
        return token == "response" ? Step::Complete : Step::Failed;
    }
    std::size_t VerifierSize() const override { return 8; }
    bool Unprotect(AuthLevel level, std::span<std::uint8_t> pdu, std::span<std::uint8_t> body,
                   std::span<const std::uint8_t> verifier) override {
        // Unseals before checking, so the checksum is compared against plaintext. This matches
        // Protect, which computes it before sealing.
        if (level == AuthLevel::Privacy)
            for (auto& b : body) b ^= 0x5A;
        std::uint64_t want = 0;
        // The verifier is read least-significant byte first, the same order Protect and
        // SecureClient write it.
        for (int i = 7; i >= 0; --i) want = want << 8 | verifier[static_cast<std::size_t>(i)];
        return Checksum(pdu) == want;
    }
    bool Protect(AuthLevel level, std::span<std::uint8_t> pdu, std::span<std::uint8_t> body,
                 std::span<std::uint8_t> verifier) override {
        const std::uint64_t sum = Checksum(pdu);
        if (level == AuthLevel::Privacy)
            for (auto& b : body) b ^= 0x5A;
        for (std::size_t i = 0; i < 8; ++i) verifier[i] = static_cast<std::uint8_t>(sum >> (8 * i));
        return true;
    }

private:
    int m_leg = 0;
};

class FakeProvider final : public SecurityProvider {
public:
    std::uint8_t AuthType() const override { return kFakeAuthType; }
    // Each new context starts at leg 0, so every bind begins the handshake afresh.
    std::unique_ptr<SecurityContext> NewContext() override { return std::make_unique<FakeContext>(); }
};

// The client side of FakeContext's scheme. level is the raw level byte (5 signs, 6 also seals),
// and contextId 42 must come back in the server's trailers.
struct SecureClient {
    std::uint8_t level;
    std::uint32_t contextId = 42;

    AuthOffer Offer(const std::string& token) const {
        AuthOffer a;
        a.type = kFakeAuthType;
        a.level = level;
        a.contextId = contextId;
        a.token.assign(token.begin(), token.end());
        return a;
    }
    // A request fragment as a client at this level sends it: stub padded to 16, then signed (and sealed).
    Bytes Request(std::uint32_t callId, std::uint16_t opnum, Bytes stub) const {
        AuthOffer a = Offer("");
        // Pads the stub to a multiple of 16: an 8-byte AddStub gets padLength 8 and a 16-byte
        // body, while a 16-byte stub gets 0.
        a.padLength = static_cast<std::uint8_t>((16 - stub.size() % 16) % 16);
        const std::size_t body = stub.size() + a.padLength;
        stub.resize(body, 0xBB);
        // Eight zero bytes reserve the verifier so the PDU's lengths are final before the checksum
        // is taken.
        a.token.assign(8, 0);
        Bytes pduBytes = rpctest::Request(callId, 0, opnum, stub, 0x03, nullptr, &a);
        // The verifier is the last 8 bytes. The checksum covers everything before it, header and
        // auth trailer included, and is written least-significant byte first.
        const std::size_t tokenAt = pduBytes.size() - 8;
        const std::uint64_t sum = Checksum(std::span(pduBytes).first(tokenAt));
        for (std::size_t i = 0; i < 8; ++i) pduBytes[tokenAt + i] = static_cast<std::uint8_t>(sum >> (8 * i));
        // Level 6 seals only the body after the 24-byte header, and only after signing, so the
        // checksum is over plaintext as Unprotect expects.
        if (level == 6)
            for (std::size_t i = 24; i < 24 + body; ++i) pduBytes[i] ^= 0x5A;
        return pduBytes;
    }
    // Checks and opens a response fragment; empty when its verifier is wrong.
    std::optional<Bytes> Open(const Reply& reply) const {
        Bytes b = reply.bytes;
        if (reply.authLength != 8) return std::nullopt;
        // The last 16 bytes are the 8-byte auth trailer followed by the 8-byte verifier. The
        // trailer holds the type at offset 0, the level at 1, the pad length at 2 and the context
        // id at 4.
        const std::size_t trailer = b.size() - 16;
        if (b[trailer] != kFakeAuthType || b[trailer + 1] != level || Get32(b, trailer + 4) != contextId)
            return std::nullopt;
        if (level == 6)
            for (std::size_t i = 24; i < trailer; ++i) b[i] ^= 0x5A;
        // The verifier is rebuilt from two little-endian 32-bit halves and compared with the
        // checksum of everything before it, after unsealing.
        if (Checksum(std::span(b).first(b.size() - 8)) !=
            (Get32(b, b.size() - 8) | std::uint64_t{Get32(b, b.size() - 4)} << 32))
            return std::nullopt;
        // The stub runs from the end of the 24-byte header to the trailer, less the pad length.
        return Bytes(b.begin() + 24, b.begin() + static_cast<std::ptrdiff_t>(trailer - b[trailer + 2]));
    }
};

TEST(RpcConnectionSecurity, HandshakeThenSignedAndSealedCalls) {
    for (const std::uint8_t level : {std::uint8_t{5}, std::uint8_t{6}}) {
        const SecureClient client{level};
        Harness h;
        h.registry->AddSecurityProvider(std::make_shared<FakeProvider>());
        const AuthOffer hello = client.Offer("hello");
        // Offers a receive size of 1432, so signed responses must be cut to fragments no larger
        // than that.
        auto fed = h.Feed(Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}, 5840, 1432), &hello));
        auto replies = fed.Replies();
        ASSERT_EQ(replies.size(), 1u);
        const auto ack = ReadBindAck(replies[0]);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->results.at(0).result, 0);
        // The first Accept leg answered "hello" with "chal", which must come back as the ack's
        // token.
        EXPECT_EQ(ack->token, (Bytes{'c', 'h', 'a', 'l'}));
        const Bytes& ackBytes = replies[0].bytes;
        // The 4-byte token follows the 8-byte auth trailer, so the trailer starts 12 bytes from
        // the end and its context id sits 8 bytes from the end.
        EXPECT_EQ(ackBytes[ackBytes.size() - 12], kFakeAuthType);
        EXPECT_EQ(ackBytes[ackBytes.size() - 11], level);
        EXPECT_EQ(Get32(ackBytes, ackBytes.size() - 8), 42u);

        const AuthOffer response = client.Offer("response");
        // auth3 with "response" completes the second leg; the connection must stay open and stay
        // silent.
        fed = h.Feed(Pdu(16, 3, 1, {0x20, 0x20, 0x20, 0x20}, &response));
        EXPECT_TRUE(fed.reply.empty());  // auth3 gets no answer
        EXPECT_FALSE(fed.close);

        // A response cut into fragments of at most 1432 bytes, each with its own verifier.
        Bytes data(3000, 0x33);
        const auto reply = h.Run(client.Request(2, kEcho, EchoStub(data, 3000)));
        const auto pdus = SplitPdus(reply.bytes);
        // The 3012-byte reply stub at no more than 1432 bytes per fragment must take 3 fragments,
        // each with its own trailer and verifier.
        ASSERT_EQ(pdus.size(), 3u);
        Bytes stub;
        for (const auto& p : pdus) {
            EXPECT_LE(p.bytes.size(), 1432u);
            const auto opened = client.Open(p);
            ASSERT_TRUE(opened) << int{level};
            stub.insert(stub.end(), opened->begin(), opened->end());
        }
        EXPECT_EQ(stub.size(), 4u + 4 + 3000 + 4);
        // The 32-bit word after the echoed data must hold 153000, that is 3000 × 0x33.
        EXPECT_EQ(Get32(stub, 4 + 4 + 3000), 3000u * 0x33);

        // A second call on the same context must still be signed and opened correctly after the
        // fragmented one.
        const auto small = h.Run(client.Request(3, kAdd, AddStub(20, 22)));
        EXPECT_EQ(client.Open(SplitPdus(small.bytes).at(0)), (Bytes{42, 0, 0, 0}));
    }
}

TEST(RpcConnectionSecurity, RefusedRequests) {
    struct Case {
        const char* name;
        bool doAuth3;
        std::string auth3Token;
        std::function<Bytes(const SecureClient&)> request;
    };
    // "before auth3" leaves the handshake unfinished, "wrong" fails the second leg, "tampered"
    // flips the first body byte so the checksum no longer matches, and "another security context"
    // signs with context id 43 instead of 42.
    const std::vector<Case> cases = {
        {"before auth3", false, "", [](const SecureClient& c) { return c.Request(2, kAdd, AddStub(1, 2)); }},
        {"after a failed auth3", true, "wrong",
         [](const SecureClient& c) { return c.Request(2, kAdd, AddStub(1, 2)); }},
        {"tampered", true, "response",
         [](const SecureClient& c) {
             Bytes b = c.Request(2, kAdd, AddStub(1, 2));
             b[24] ^= 1;
             return b;
         }},
        {"without verifier", true, "response", [](const SecureClient&) { return Request(2, 0, kAdd, AddStub(1, 2)); }},
        {"another security context", true, "response",
         [](const SecureClient& c) {
             SecureClient other = c;
             other.contextId = 43;
             return other.Request(2, kAdd, AddStub(1, 2));
         }},
    };
    // Every case must end in an access-denied fault marked did-not-execute, with no procedure
    // entered.
    for (const auto& c : cases) {
        const SecureClient client{5};
        Harness h;
        h.registry->AddSecurityProvider(std::make_shared<FakeProvider>());
        const AuthOffer hello = client.Offer("hello");
        h.Feed(Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}), &hello));
        if (c.doAuth3) {
            const AuthOffer token = client.Offer(c.auth3Token);
            h.Feed(Pdu(16, 3, 1, {0, 0, 0, 0}, &token));
        }
        const auto fed = h.Feed(c.request(client));
        EXPECT_TRUE(fed.calls.empty()) << c.name;
        const auto replies = fed.Replies();
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0].FaultStatus(), fault::kAccessDenied) << c.name;
        EXPECT_TRUE(replies[0].DidNotExecute()) << c.name;
        EXPECT_EQ(h.hooks->calls.load(), 0) << c.name;
    }
}

TEST(RpcConnectionSecurity, ConnectLevelCallsCarryNoVerifierAndTheProcedureSeesTheLevel) {
    // Level 2 is the level at which the procedure later sees AuthLevel::Connect. At this level
    // requests carry no verifier.
    const SecureClient client{2};
    Harness h;
    h.registry->AddSecurityProvider(std::make_shared<FakeProvider>());
    const AuthOffer hello = client.Offer("hello");
    h.Feed(Pdu(11, 3, 1, BindBody({NdrContext(0, kTestInterfaceUuid)}), &hello));
    const AuthOffer token = client.Offer("response");
    h.Feed(Pdu(16, 3, 1, {0, 0, 0, 0}, &token));
    // After the handshake, a plain request without a verifier is accepted at this level and
    // becomes a call.
    auto fed = h.Feed(Request(2, 0, kAdd, AddStub(1, 2)));
    ASSERT_EQ(fed.calls.size(), 1u);
    const auto reply = h.conn->Execute(fed.calls[0]);
    const auto pdus = SplitPdus(reply.bytes);
    ASSERT_EQ(pdus.size(), 1u);
    // The reply carries no auth trailer, and AddStub(1, 2) comes back as 3.
    EXPECT_EQ(pdus[0].authLength, 0);
    EXPECT_EQ(pdus[0].Stub(), (Bytes{3, 0, 0, 0}));

    // What a procedure and an access check learn of the caller.
    ServerInterface probe;
    // The probe interface is registered after the connection already exists, which works because
    // the registry is shared. An alter_context then binds context 5 to it.
    probe.id = {*Uuid::Parse(kUnknown), 1, 0};
    CallInfo seen;
    // Copies the CallInfo the connection passes in, so the checks below see what a procedure
    // learns of its caller.
    probe.procedures.push_back([&](const CallInfo& call, NdrReader&, NdrWriter&) -> std::uint32_t {
        seen = call;
        return 0;
    });
    h.registry->Register(std::move(probe));
    h.Feed(Pdu(14, 3, 3, BindBody({NdrContext(5, kUnknown)})));
    fed = h.Feed(Request(4, 5, 0, {}));
    ASSERT_EQ(fed.calls.size(), 1u);
    h.conn->Execute(fed.calls[0]);
    EXPECT_EQ(seen.authLevel, AuthLevel::Connect);
    EXPECT_EQ(seen.authType, kFakeAuthType);
    // The handshake's security context is handed to the procedure along with its level and type.
    EXPECT_NE(seen.security, nullptr);
}

}  // namespace
