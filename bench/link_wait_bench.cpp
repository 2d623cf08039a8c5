// CPU a link spends while it waits for an answer that does not come: a read with a 2 s time-out on
// a silent device, serial and TCP. The counter cpu_percent is the waiting thread's CPU time as a
// share of the wall time (goal: well under 2 % of one core).
#include <benchmark/benchmark.h>

#include <ctime>

#include "core/ostrel_ecr.h"
#include "tests/support/pty_peer.h"
#include "tests/support/tcp_peer.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double WallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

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

}  // namespace

BENCHMARK_MAIN();
