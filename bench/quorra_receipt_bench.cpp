// A receipt of 100 sale lines through libquorra's receipt operations (begin, the lines, the end with
// its closing block) on the simulated Dravo printer model 69, served as receipt_bench_support.h
// describes, with no simulated device delay. The session start and stop are outside the timing.
//
// The line: 9600 baud, 11 bits a byte. Goal: own_percent under 2 %.
#include <cstdio>

#include "bench/receipt_bench_support.h"
#include "receiptlib/operations.h"
#include "receiptlib/receipt.h"
#include "receiptlib/session.h"
#include "receiptlib/settings.h"
#include "sim/dravo/dravo_simulator.h"

namespace {

constexpr int kCom = 7;  // libquorra's serial ports are 1-10
constexpr int kLines = 100;

void QuorraReceipt100Lines(benchmark::State& state) {
    char names[kLines][32];
    for (int i = 0; i < kLines; ++i) std::snprintf(names[i], sizeof names[i], "Towar %03d", i + 1);
    receipt_bench::RunServedReceipt(
        state, kCom, [] { return std::make_unique<receipt_bench::CountingPrinter<sim::DravoSimulator>>(69); },
        {.baud = 9600.0, .bitsPerByte = 11.0},
        {.open =
             [] {
                 quorra::QvLoadSettings();
                 return quorra::QvStartSession(nullptr, 0, kCom, nullptr) == 0;
             },
         .print =
             [&] {
                 if (quorra::QvBeginTicket(0, nullptr) != 0) return false;
                 for (const char* name : names)
                     if (quorra::QvSaleLine(0, name, 'A', "szt", 125, 2000) != 0) return false;
                 quorra::QvEndArgs end;
                 end.amounts[0] = 250 * kLines;
                 end.texts[0] = "GOTOWKA";
                 return quorra::QvEndTicket(end) == 0;
             },
         .close = [] { quorra::QvStopSession(); }});
}
BENCHMARK(QuorraReceipt100Lines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
