// CPU a PayTel transaction spends while it polls a terminal that says nothing: the step the flow
// runs every 0.1 s (a look at the input, no read that waits) and its pause, on loopback TCP. The
// counter cpu_percent is the polling thread's CPU time as a share of the wall time (goal: under
// 0.1 % of one core: the pause blocks, the look does not spin).
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench/clock_seconds.h"
#include "eft/paytel/paytel_eft.h"
#include "tests/support/link_fixture.h"

namespace {

// The flow's polls of a silent terminal; with polls off, only the pauses between them (the link's
// share, for comparison).
void SilentTerminalPolling(benchmark::State& state) {
    const bool polls = state.range(0) != 0;
    LinkOnTcp link;
    CPayTel_EFT protocol;
    link.Wire(protocol);
    if (protocol.OpenTcp(LinkOnTcp::kAddress, link.Port(), PAYTEL_VARIANT_ITCARD) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    protocol.m_bTransactionSent = true;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        // Ten polls: one second of the flow's polling.
        protocol.m_Tracker.nDeadline = CPayTel_EFT::NowSeconds() + 3600;
        const double cpu0 = ThreadCpuSeconds();
        const double wall0 = WallSeconds();
        for (int poll = 0; poll < 10; ++poll) {
            EftTransactionState record{};
            if (polls) benchmark::DoNotOptimize(protocol.CheckProgress(record));
            protocol.Pause(0.1);
        }
        cpu += ThreadCpuSeconds() - cpu0;
        wall += WallSeconds() - wall0;
    }
    protocol.Close();
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK(SilentTerminalPolling)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
