// The eService frames without a line: building a sale request with its check byte, and splitting a
// transaction result into its fields and its 30 sub-fields, as every answer is taken apart.
#include <benchmark/benchmark.h>

#include <string>

#include "eft/eservice/mcx_systems_eft.h"

namespace {

void BM_SaleRequestFrame(benchmark::State& state) {
    for (auto _ : state) {
        CChrArr digits;
        CMcxSystems_EFT::AmountDigits(1234.56, digits);
        CChrArr fields("1");
        fields += CMcxSystems_EFT::kFs;
        fields += "1";
        fields += CMcxSystems_EFT::kFs;
        fields += digits;
        benchmark::DoNotOptimize(CMcxSystems_EFT::BuildFrame(MCX_MSG_REQUEST, fields));
    }
}
BENCHMARK(BM_SaleRequestFrame);

void BM_ResultAnswerSplit(benchmark::State& state) {
    std::string answer =
        "22\x1c"
        "0\x1c"
        "0\x1c"
        "0\x1c"
        "Transakcja zaakceptowana\x1c";
    for (int i = 0; i < 30; ++i) answer += (i ? "," : "") + std::to_string(100000 + i);
    const CChrArr whole = MakeChrArr(answer);
    for (auto _ : state) {
        CChrArr rest = whole;
        for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(CMcxSystems_EFT::NextField(rest, CMcxSystems_EFT::kFs));
        CChrArr list = CMcxSystems_EFT::NextField(rest, CMcxSystems_EFT::kFs);
        for (int i = 0; i < 30; ++i) benchmark::DoNotOptimize(CMcxSystems_EFT::NextField(list, ','));
    }
}
BENCHMARK(BM_ResultAnswerSplit);

}  // namespace

BENCHMARK_MAIN();
