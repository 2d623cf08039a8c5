// Calls per second through the RPC runtime on loopback: a small request (two longs) and its response,
// from 1 and from 10 clients, each on its own bound connection, against a server with 10 call threads.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/rpc/server.h"
#include "support/test_client.h"
#include "support/test_interface.h"

namespace {

using namespace dl::rpc;

struct BenchServer {
    BenchServer() {
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        server = std::make_unique<Server>(options);
        server->UseTcpEndpoint("0");
        server->RegisterInterface(rpctest::MakeTestInterface());
        server->Listen();
    }
    std::unique_ptr<Server> server;
};

void SmallCall(benchmark::State& state) {
    static BenchServer bench;
    rpctest::TestClient client(bench.server->Port());
    if (!client.BindTestInterface()) {
        state.SkipWithError("bind failed");
        return;
    }
    rpctest::Bytes stub;
    rpctest::Put32(stub, 40);
    rpctest::Put32(stub, 2);
    std::uint32_t callId = 2;
    for (auto _ : state) {
        const auto result = client.Call(callId++, rpctest::kAdd, stub);
        if (!result || result->fault) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SmallCall)->Threads(1)->Threads(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
