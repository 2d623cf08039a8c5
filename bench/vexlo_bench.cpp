// R_FPrnIsDone through the whole server on loopback: NTLM at packet integrity (every PDU signed both
// ways), the stub, the activity log's line and the library's export (a scripted one that answers at
// once), from 1 and from 10 clients, each on its own authenticated connection. Beside it, in the same
// run and on the same server and level, the runtime's own empty call (the test interface's Add).
//
// Target: R_FPrnIsDone at least half the calls per second of the empty call.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/rpc/credential_store.h"
#include "platform/rpc/ntlm_security_provider.h"
#include "platform/rpc/server.h"
#include "remote/rnorrat/rnorrat_interface.h"
#include "remote/vexlo/vexlo_server.h"
#include "support/ntlm_test_client.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "support/test_interface.h"
#include "support/wire.h"
#include "tests/remote/vexlo_fake_device.h"

namespace {

using namespace dl::rpc;

constexpr std::string_view kRNorratUuid = "906b0ce0-c70b-1067-b317-00dd010662da";
constexpr std::uint16_t kIsDone = 6;
constexpr std::uint16_t kEftError = 23;
constexpr std::uint32_t kAuthContext = 0x79231;

struct BenchServer {
    BenchServer() {
        vexlo_test::g_fake = &fake;
        CredentialStore::SetAccount(dir / "accounts", "kasjer", "SKLEP", "Tajne-Has\xc5\x82o-1");
        log.Enable();
        handler = std::make_shared<dl::vexlo::VexloServer>(exports, log);
        NtlmSettings settings;
        settings.credentialStore = dir / "accounts";
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        server = std::make_unique<Server>(options);
        server->UseTcpEndpoint("0");
        server->AddSecurityProvider(std::make_shared<NtlmSecurityProvider>(settings));
        server->RegisterInterface(dl::remote::MakeRNorratInterface(handler, AuthLevel::Integrity));
        auto test = rpctest::MakeTestInterface();
        test.minAuthLevel = AuthLevel::Integrity;
        server->RegisterInterface(std::move(test));
        server->Listen();
    }
    ~BenchServer() {
        server->StopListening();
        server->WaitUntilStopped();
    }

    rpctest::TempDir dir;
    vexlo_test::FakeDevice fake;
    dl::vexlo::DeviceExports exports = vexlo_test::FakeExports();
    dl::vexlo::ActivityLog log;
    std::shared_ptr<dl::vexlo::VexloServer> handler;
    std::unique_ptr<Server> server;
};

BenchServer& Rpc() {
    static BenchServer bench;
    return bench;
}

// A client bound to one interface at packet integrity.
class SignedClient {
public:
    explicit SignedClient(std::string_view uuid) : m_client(Rpc().server->Port()) {
        rpctest::AuthOffer offer;
        offer.level = 5;
        offer.contextId = kAuthContext;
        offer.token = m_ntlm.Negotiate();
        if (!m_client.Send(rpctest::Pdu(11, 3, 1, rpctest::BindBody({rpctest::NdrContext(0, uuid)}), &offer))) return;
        const auto reply = m_client.ReadPdu();
        if (!reply) return;
        const auto ack = rpctest::ReadBindAck(*reply);
        if (!ack || ack->results.empty() || ack->results[0].result != 0) return;
        offer.token = m_ntlm.Authenticate(ack->token);
        m_ok = m_client.Send(rpctest::Pdu(16, 3, 1, {0, 0, 0, 0}, &offer));
    }
    bool Ok() const { return m_ok; }

    rpctest::Bytes Sign(std::uint16_t opnum, const rpctest::Bytes& stub) {
        return m_ntlm.Request(5, ++m_callId, opnum, stub, kAuthContext);
    }

    // One call; its response stub.
    std::optional<rpctest::Bytes> Call(std::uint16_t opnum, const rpctest::Bytes& stub) {
        if (!m_client.Send(m_ntlm.Request(5, ++m_callId, opnum, stub, kAuthContext))) return std::nullopt;
        const auto reply = m_client.ReadPdu();
        if (!reply || reply->type != 2) return std::nullopt;
        return m_ntlm.Open(5, *reply);
    }

private:
    rpctest::TestClient m_client;
    rpctest::NtlmTestClient m_ntlm;
    std::uint32_t m_callId = 1;
    bool m_ok = false;
};

void Calls(benchmark::State& state, std::string_view uuid, std::uint16_t opnum, const rpctest::Bytes& stub,
           std::uint8_t expected) {
    SignedClient client(uuid);
    if (!client.Ok()) {
        state.SkipWithError("bind failed");
        return;
    }
    for (auto _ : state) {
        const auto answer = client.Call(opnum, stub);
        if (!answer || answer->size() != 4 || (*answer)[0] != expected) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void IsDone(benchmark::State& state) {
    Calls(state, kRNorratUuid, kIsDone, rpctest::Bytes(360, 0), 1);  // the configuration, not used
}
BENCHMARK(IsDone)->Name("R_FPrnIsDone")->Threads(1)->Threads(10)->UseRealTime();

// A direct procedure without the configuration: the same path with an empty request stub.
void EftError(benchmark::State& state) { Calls(state, kRNorratUuid, kEftError, {}, 0); }
BENCHMARK(EftError)->Name("R_EftError")->Threads(1)->UseRealTime();

void EmptyCall(benchmark::State& state) {
    rpctest::Bytes stub;
    rpctest::Put32(stub, 40);
    rpctest::Put32(stub, 2);
    Calls(state, rpctest::kTestInterfaceUuid, rpctest::kAdd, stub, 42);
}
BENCHMARK(EmptyCall)->Name("EmptyCall")->Threads(1)->Threads(10)->UseRealTime();

// The procedure alone, as a call thread runs it: the stub's decoding, the log's line, the export.
void IsDoneProcedure(benchmark::State& state) {
    const ServerInterface iface = dl::remote::MakeRNorratInterface(Rpc().handler, AuthLevel::Integrity);
    const rpctest::Bytes stub(360, 0);
    CallInfo call;
    call.opnum = kIsDone;
    call.authLevel = AuthLevel::Integrity;
    for (auto _ : state) {
        NdrReader in(stub);
        NdrWriter out;
        benchmark::DoNotOptimize(iface.procedures[kIsDone](call, in, out));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(IsDoneProcedure);

// The client's side of one call alone: building and signing the request (the 360-byte configuration
// of R_FPrnIsDone against the 8 bytes of the empty call), which the loopback figures include.
void SignRequest(benchmark::State& state) {
    SignedClient client(kRNorratUuid);
    const rpctest::Bytes stub(static_cast<std::size_t>(state.range(0)), 0);
    for (auto _ : state) benchmark::DoNotOptimize(client.Sign(kIsDone, stub));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SignRequest)->Arg(8)->Arg(360);

}  // namespace

BENCHMARK_MAIN();
