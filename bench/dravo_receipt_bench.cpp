// A receipt of 100 sale lines on a Dravo printer (type 232): CDravo_FPRN's OpenBill with the 100
// lines, then EndBill, against the printer simulator served as receipt_bench_support.h describes,
// with no simulated device delay.
//
// The line: 9600 baud, 8N1, 10 bits a byte. Goal: own_percent under 2 %.
#include <cstdio>
#include <vector>

#include "bench/receipt_bench_support.h"
#include "printers/dravo/dravo_fprn.h"
#include "sim/dravo/dravo_simulator.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kCom = 16;
constexpr int kLines = 100;

void DravoReceipt100Lines(benchmark::State& state) {
    COstrel serial;
    CDravo_FPRN driver;
    driver.AttachSerial(&serial);
    const FPrnConfig config = fprn_test::Config(232, kCom);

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

    receipt_bench::RunServedReceipt(
        state, kCom, [] { return std::make_unique<receipt_bench::CountingPrinter<sim::DravoSimulator>>(); },
        {.baud = 9600.0, .bitsPerByte = 10.0},
        {.open = [&] { return driver.Open(kCom, &config) == 1; },
         .print =
             [&] {
                 return driver.OpenBill(kCom, lines.data(), kLines, &header) == 1 &&
                        driver.EndBill(kCom, &totals, &footer) == 1;
             },
         .close = [&] { driver.Close(kCom); }});
}
BENCHMARK(DravoReceipt100Lines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
