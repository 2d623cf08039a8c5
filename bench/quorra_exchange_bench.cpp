// libquorra's engine against the simulated Dravo printer on loopback TCP. Exchange: one error-number
// query and its answer, with the thread's own CPU per exchange as a counter (goal: far below the wire
// time). SilentWait: an exchange whose answer never comes (1 s time-out): the waiting thread's CPU as
// a share of the wall time (goal: near 0: the wait blocks in poll).
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include "bench/clock_seconds.h"
#include "receiptlib/engine.h"
#include "receiptlib/links.h"
#include "receiptlib/session.h"
#include "sim/dravo/dravo_simulator.h"

namespace {

bool Connect(sim::DravoSimulator& printer, benchmark::State& state) {
    std::string error;
    if (!printer.StartOnTcp(error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    quorra::Session().transport = 1;
    quorra::Session().settingsLoaded = true;
    if (quorra::QvOpenTcpLink(("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()) != 0) {
        state.SkipWithError("no connection");
        return false;
    }
    return true;
}

void Exchange(benchmark::State& state) {
    sim::DravoSimulator printer(69);
    if (!Connect(printer, state)) return;
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        quorra::Frame().Query(0x09);
        benchmark::DoNotOptimize(quorra::QvExchangeChecked(2));
        cpu += ThreadCpuSeconds() - c0;
    }
    state.counters["cpu_us_per_exchange"] = 1e6 * cpu / static_cast<double>(state.iterations());
    quorra::TcpLink().Close();
}
BENCHMARK(Exchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

void SilentWait(benchmark::State& state) {
    sim::DravoSimulator printer(69);
    if (!Connect(printer, state)) return;
    printer.Line().SetSilent(true);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds(), w0 = WallSeconds();
        quorra::Frame().Query(0x09);
        quorra::QvSetExchange(1000);
        benchmark::DoNotOptimize(quorra::QvExchange(2));
        cpu += ThreadCpuSeconds() - c0;
        wall += WallSeconds() - w0;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    quorra::TcpLink().Close();
}
BENCHMARK(SilentWait)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
