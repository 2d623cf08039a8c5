// The cost the job model adds around a device call: start a job (copy the request, prepare on the
// caller's thread, start the worker), let it run against a device that answers at once, poll until
// done and read the result.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/front_end.h"
#include "tests/support/fake_driver.h"
#include "tests/support/fprn_builders.h"

namespace {

void JobRoundTrip(benchmark::State& state) {
    CFrontEnd fe(ServiceKind::Norrat, [](CDeviceRegistry& r) { r.Emplace<CFakeDriver>(DriverId::PT); });
    fe.Create(nullptr);
    const FPrnConfig config = fprn_test::Config(200, 1);
    std::vector<FPrnItem> lines(static_cast<std::size_t>(state.range(0)));
    FPrnBillHeader header{};
    for (auto _ : state) {
        if (!fe.OpenBill(&config, lines.data(), static_cast<int>(lines.size()), &header))
            state.SkipWithError("not started");
        while (!fe.IsDone()) {}
        benchmark::DoNotOptimize(fe.Error());
    }
}
BENCHMARK(JobRoundTrip)->Arg(1)->Arg(250)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
