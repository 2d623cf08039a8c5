// A receipt of 100 sale lines on an Orhmet printer: COH_FPRN's OpenBill with the 100 lines, then
// EndBill, against the printer simulator served as receipt_bench_support.h describes, with no
// simulated device delay.
//
// The line: 9600 baud, 10 bits a byte. Goal: own_percent under 0.3 %. blocked_ms holds the protocol's
// pauses (0.1 s before each sale line).
#include <cstdio>
#include <vector>

#include "bench/receipt_bench_support.h"
#include "printers/orhmet/oh_fprn.h"
#include "sim/orhmet/orhmet_simulator.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kCom = 15;
constexpr int kLines = 100;

void OrhmetReceipt100Lines(benchmark::State& state) {
    COstrel serial;
    COH_FPRN driver;
    driver.AttachSerial(&serial);
    const FPrnConfig config = fprn_test::Config(210, kCom);

    std::vector<FPrnItem> lines;
    for (int i = 0; i < kLines; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Towar numer %03d \xBF\xF3\xB3ty", i + 1);
        lines.push_back(fprn_test::Sale(name, 23.0, 1.25, 2, "szt"));
    }
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 2.50 * kLines;
    FPrnBillFooter footer{};

    receipt_bench::RunServedReceipt(
        state, kCom, [] { return std::make_unique<receipt_bench::CountingPrinter<sim::OrhmetSimulator>>(); }, {},
        {.open = [&] { return driver.Open(kCom, &config) == 1; },
         .print =
             [&] {
                 return driver.OpenBill(kCom, lines.data(), kLines, &header) == 1 &&
                        driver.EndBill(kCom, &totals, &footer) == 1;
             },
         .close = [&] { driver.Close(kCom); },
         .cpuPercent = true});
}
BENCHMARK(OrhmetReceipt100Lines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
