// CPU of a First Data sale that a silent terminal keeps waiting: the simulated terminal takes the
// sale, announces its host connection with 600 s and then says nothing while the POS polls it, over
// TCP. cpu_percent is the job thread's CPU time as a share of the wall time of the sale, which the
// host breaks off after 3 s (goal: under 0.1 % of one core: between polls the thread waits in poll).
// terminal_frames counts what the terminal received in the sale.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "bench/clock_seconds.h"
#include "core/ostrel.h"
#include "core/ostrel_socket.h"
#include "eft/firstdata/first_data_eft.h"
#include "sim/firstdata/firstdata_simulator.h"

namespace {

void SilentTerminalPolling(benchmark::State& state) {
    sim::FirstDataSimulator terminal;
    std::string error;
    const char* address = "127.0.0.93";
    if (!terminal.StartTcp(error, address, 0)) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::FirstDataScript script;
    script.steps = {sim::FirstDataStep::HostConnection("600")};
    terminal.SetScript(script);
    COstrel serial;
    COstrelSocket socket;
    CFirstData_EFT protocol;
    protocol.m_pSerial = &serial;
    protocol.m_pSocket = &socket;
    double cpu = 0, wall = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        serial.ResetBreak();
        if (protocol.OpenTcp(0x7F00005D, terminal.TcpPort()) != 1) {
            state.SkipWithError("the terminal link did not open");
            break;
        }
        const std::uint64_t before = terminal.FrameCount();
        double jobCpu = 0, jobWall = 0;
        std::thread job([&] {
            const double c0 = ThreadCpuSeconds(), w0 = WallSeconds();
            benchmark::DoNotOptimize(protocol.Transaction(5.00, 0.0));
            jobCpu = ThreadCpuSeconds() - c0;
            jobWall = WallSeconds() - w0;
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        serial.Break();
        job.join();
        protocol.Close();
        cpu += jobCpu;
        wall += jobWall;
        frames += terminal.FrameCount() - before;
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
    state.counters["terminal_frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(SilentTerminalPolling)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
