// The networked Dravo models (type 268) through libquorra, loaded from beside this program as
// libnorrat loads it from beside itself, against the simulated printer on 127.0.0.46 and .47, port 6090.
//   BridgeReceipt100Lines: a receipt of 100 sale lines (the session start on the first one);
//                          cpu_us_per_frame is the job thread's CPU per frame the printer received:
//                          building the frame, handing it to the library, its exchange, the answer.
//   BridgeSilentWait:      the drawer command to a printer that stopped answering, until the library
//                          gives up; cpu_percent is the job thread's CPU as a share of the wall time
//                          (goal: near 0, every wait blocks in poll).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/clock_seconds.h"
#include "core/ostrel.h"
#include "printers/dravo/dravo_fprn.h"
#include "sim/dravo/dravo_simulator.h"
#include "tests/support/fprn_builders.h"

namespace {

// One printer each: the library keeps one session per address, started once.
constexpr std::uint32_t kReceiptPrinter = 0x7F00002E;  // 127.0.0.46
constexpr std::uint32_t kSilentPrinter = 0x7F00002F;   // 127.0.0.47
constexpr int kLines = 100;

FPrnConfig Config(std::uint32_t address) {
    FPrnConfig config = fprn_test::Config(268, static_cast<int>(address));
    config.nConnection = 11;
    return config;
}

void BridgeReceipt100Lines(benchmark::State& state) {
    constexpr std::uint32_t kAddress = kReceiptPrinter;
    sim::DravoSimulator printer;
    std::string error;
    if (!printer.StartOnTcp(error, kAddress, 6090)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<FPrnItem> lines;
    for (int i = 0; i < kLines; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Towar %03d \xBF\xF3\xB3ty", i + 1);
        lines.push_back(fprn_test::Sale(name, 23.0, 1.25, 2, "szt"));
    }
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 2.50 * kLines;
    FPrnBillFooter footer{};
    const FPrnConfig config = Config(kAddress);
    COstrel serial;
    CDravo_FPRN driver;
    driver.AttachSerial(&serial);
    double cpu = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        const std::size_t before = printer.Frames().size();
        const double c0 = ThreadCpuSeconds();
        const bool printed = driver.Open(static_cast<int>(kAddress), &config) == 1 &&
                             driver.OpenBill(static_cast<int>(kAddress), lines.data(), kLines, &header) == 1 &&
                             driver.EndBill(static_cast<int>(kAddress), &totals, &footer) == 1;
        driver.Close(static_cast<int>(kAddress));
        cpu += ThreadCpuSeconds() - c0;
        if (!printed) {
            state.SkipWithError("the receipt failed");
            break;
        }
        frames += printer.Frames().size() - before;
    }
    if (frames != 0) state.counters["cpu_us_per_frame"] = 1e6 * cpu / static_cast<double>(frames);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    printer.Stop();
}
BENCHMARK(BridgeReceipt100Lines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BridgeSilentWait(benchmark::State& state) {
    constexpr std::uint32_t kAddress = kSilentPrinter;
    sim::DravoSimulator printer;
    std::string error;
    if (!printer.StartOnTcp(error, kAddress, 6090)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const FPrnConfig config = Config(kAddress);
    COstrel serial;
    CDravo_FPRN driver;
    driver.AttachSerial(&serial);
    // The session starts while the printer still answers.
    if (driver.Open(static_cast<int>(kAddress), &config) != 1 || driver.OpenDrawer(static_cast<int>(kAddress)) != 1) {
        state.SkipWithError("the session did not start");
        return;
    }
    printer.Line().SetSilent(true);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds(), w0 = WallSeconds();
        benchmark::DoNotOptimize(driver.OpenDrawer(static_cast<int>(kAddress)));
        cpu += ThreadCpuSeconds() - c0;
        wall += WallSeconds() - w0;
    }
    driver.Close(static_cast<int>(kAddress));
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["wait_s"] = wall / static_cast<double>(state.iterations());
    printer.Stop();
}
BENCHMARK(BridgeSilentWait)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
