// CPU a link spends while it waits for an answer that does not come: a read with a 2 s time-out on
// a silent device, serial and TCP. The counter cpu_percent is the waiting thread's CPU time as a
// share of the wall time (goal: under 0.1 % of one core: the wait blocks in poll). BreakLatency: how
// long a read blocked on a silent device takes to end after the host's break (goal: under 50 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "bench/clock_seconds.h"
#include "core/ostrel_ecr.h"
#include "tests/support/pty_peer.h"
#include "tests/support/tcp_peer.h"

namespace {

void SerialSilentWait(benchmark::State& state) {
    PtyPeer peer(12);
    COstrel link;
    if (link.Open(12, 1024, 1024, 9600, 8, 'N', 1) != 0) state.SkipWithError("open failed");
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds(), w0 = WallSeconds();
        benchmark::DoNotOptimize(link.Read(12, 1, 2));
        cpu += ThreadCpuSeconds() - c0;
        wall += WallSeconds() - w0;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(SerialSilentWait)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void TcpSilentWait(benchmark::State& state) {
    TcpPeer peer;
    COstrelSocket socket;
    COstrelEth eth;
    eth.m_pSocket = &socket;
    if (!eth.Connect(TcpPeer::kLoopback, peer.Port()) || !eth.WaitConnected()) state.SkipWithError("connect failed");
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds(), w0 = WallSeconds();
        benchmark::DoNotOptimize(eth.Read(0, 1, 2));
        cpu += ThreadCpuSeconds() - c0;
        wall += WallSeconds() - w0;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(TcpSilentWait)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BreakLatency(benchmark::State& state) {
    PtyPeer peer(13);
    COstrel link;
    if (link.Open(13, 1024, 1024, 9600, 8, 'N', 1) != 0) state.SkipWithError("open failed");
    double latency = 0;
    for (auto _ : state) {
        link.ResetBreak();
        double broken = 0;
        std::thread host([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the read is blocked by now
            broken = WallSeconds();
            link.Break();
        });
        benchmark::DoNotOptimize(link.Read(13, 1, 30));
        const double ended = WallSeconds();
        host.join();
        latency += ended - broken;
    }
    state.counters["break_to_end_ms"] = 1000.0 * latency / static_cast<double>(state.iterations());
}
BENCHMARK(BreakLatency)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
