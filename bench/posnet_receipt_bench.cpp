// A receipt of 100 sale lines on a Posnet thermal printer: OpenBill with the 100 lines, then
// EndBill, against the printer simulator served as receipt_bench_support.h describes, with no
// simulated device delay. Two receipts: CPT_FPRN on type 200 (older command set, model 1), and
// CPTH_FPRN on type 262 (newer command set, model 16) with an item description on every line; the
// newer one stays under the older one's goal.
//
// The line: 9600 baud, 10 bits a byte. Goal: own_percent under 0.3 %. blocked_ms holds the close's
// 3 s pause.
#include <cstdio>
#include <vector>

#include "bench/receipt_bench_support.h"
#include "printers/posnet-thermal/pt_fprn.h"
#include "printers/posnet-thermal/pth_fprn.h"
#include "sim/posnet/posnet_simulator.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kCom = 14;
constexpr int kLines = 100;

template <class Driver>
void PosnetReceipt(benchmark::State& state, int type, int model, bool descriptions) {
    COstrel serial;
    COstrelSocket socket;
    Driver driver;
    driver.AttachSerial(&serial);
    driver.AttachSocket(&socket);
    FPrnConfig config = fprn_test::Config(type, kCom);
    if (descriptions) config.nOptions = FPRN_OPTION_DESCRIPTIONS;

    std::vector<FPrnItem> lines;
    for (int i = 0; i < kLines; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Towar numer %03d \xBF\xF3\xB3ty", i + 1);
        lines.push_back(fprn_test::Sale(name, 23.0, 1.25, 2, "szt"));
        if (descriptions) fprn_test::SetText(lines.back().szDescription, "Opis towaru: chleb \xBF\xF3\xB3ty, 500 g");
    }
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 2.50 * kLines;
    FPrnBillFooter footer{};

    receipt_bench::RunServedReceipt(
        state, kCom, [model] { return std::make_unique<receipt_bench::CountingPrinter<sim::PosnetSimulator>>(model); },
        {},
        {.open = [&] { return driver.Open(kCom, &config) == 1; },
         .print =
             [&] {
                 return driver.OpenBill(kCom, lines.data(), kLines, &header) == 1 &&
                        driver.EndBill(kCom, &totals, &footer) == 1;
             },
         .close = [&] { driver.Close(kCom); },
         .processCpu = true});
}
void PosnetReceipt100Lines(benchmark::State& state) { PosnetReceipt<CPT_FPRN>(state, 200, 1, false); }
void PosnetNewerReceipt100LinesWithDescriptions(benchmark::State& state) {
    PosnetReceipt<CPTH_FPRN>(state, 262, 16, true);
}
BENCHMARK(PosnetReceipt100Lines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PosnetNewerReceipt100LinesWithDescriptions)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
