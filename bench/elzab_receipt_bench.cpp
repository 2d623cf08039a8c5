// A receipt of 100 sale lines on an Elzab FP-600 printer of type 240 (model 3): CF6_FPRN's OpenBill
// with the 100 lines, then EndBill, against the printer simulator served as receipt_bench_support.h
// describes: first with no simulated device delay, then with every answer 50 ms late, where the
// job's thread must spend the waits blocked (cpu_ms stays near own_ms while blocked_ms grows).
//
// The line: 9600 baud, 11 bits a byte (start, 8 data, even parity, stop). Goal: own_percent under 2 %.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/receipt_bench_support.h"
#include "printers/elzab/f6_fprn.h"
#include "sim/elzab/elzab_simulator.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kCom = 15;
constexpr int kLines = 100;

void ElzabReceipt100Lines(benchmark::State& state) {
    COstrel serial;
    CF6_FPRN driver;
    driver.AttachSerial(&serial);
    const FPrnConfig config = fprn_test::Config(240, kCom);

    std::vector<FPrnItem> lines;
    for (int i = 0; i < kLines; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Towar numer %03d \xBF\xF3\xB3ty", i + 1);
        lines.push_back(fprn_test::Sale(name, 23.0, 1.25, 2, "szt"));
    }
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[0] = 2.50 * kLines;
    totals.dAmount[2] = totals.dAmount[0];  // cash
    FPrnBillFooter footer = fprn_test::Footer({"Dziekujemy"});
    footer.nLineCode[0] = '0';

    const std::chrono::milliseconds delay(state.range(0));
    receipt_bench::RunServedReceipt(
        state, kCom,
        [delay] {
            auto device = std::make_unique<receipt_bench::CountingPrinter<sim::ElzabSimulator>>(3, 17);
            device->Printer().Line().SetReplyDelay(delay);
            return device;
        },
        {.baud = 9600.0, .bitsPerByte = 11.0},
        {.open = [&] { return driver.Open(kCom, &config) == 1; },
         .print =
             [&] {
                 return driver.OpenBill(kCom, lines.data(), kLines, &header) == 1 &&
                        driver.EndBill(kCom, &totals, &footer) == 1;
             },
         .close = [&] { driver.Close(kCom); },
         .processCpu = true});
}
BENCHMARK(ElzabReceipt100Lines)->Arg(0)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
