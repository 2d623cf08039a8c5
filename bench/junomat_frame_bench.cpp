// The terminal library's frames: building and parsing a result frame of 146 bytes (its wire time at
// 9600 baud is about 150 ms), and the processor time of an idle link (the reader blocked in poll).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/junomat-terminal/junomat_terminal_simulator.h"
#include "termlib/pos_object.h"
#include "termlib/terminal_message.h"

namespace {

using namespace junomat;

TerminalMessage ResultMessage() {
    TerminalMessage m;
    m.appId = 1;
    m.operationId = 10;
    m.text = u"00";
    m.fields.AddInt(0xDF01, 12345);
    m.fields.AddString(0xDF02, u"Zapłata kartą");
    const std::uint8_t card[8] = {0x47, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    m.fields.AddBinary(0x5A, card, sizeof card);
    m.fields.AddInt(0xDF03, 202401311230);
    m.fields.AddString(0xDF04, u"A12345");
    m.fields.AddInt(0xDF05, 987654);
    m.fields.AddString(0xDF06, u"Sklep 1");
    return m;
}

void BM_BuildResultFrame(benchmark::State& state) {
    const TerminalMessage m = ResultMessage();
    std::size_t size = 0;
    for (auto _ : state) {
        const auto frame = BuildFrame(m);
        size = frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BuildResultFrame);

void BM_ParseResultFrame(benchmark::State& state) {
    const auto frame = BuildFrame(ResultMessage());
    for (auto _ : state) {
        TerminalMessage m = ParseFrame(frame);
        benchmark::DoNotOptimize(m.fields.Items().data());
    }
}
BENCHMARK(BM_ParseResultFrame);

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An open link with nothing to read for two seconds: the share of one core it took.
void BM_IdleLinkCpu(benchmark::State& state) {
    sim::JunomatTerminalSimulator terminal;
    std::string error;
    if (!terminal.StartPty(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    setenv("FPRN_COM63", terminal.PtyPath().c_str(), 1);
    ThreadMessageQueue queue;
    auto link = CreateEndpoint(u"interface=rs port=COM63 baud=9600", 30000, true, &queue);
    double share = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the threads settle
    for (auto _ : state) {
        const double before = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        share = (CpuSeconds() - before) / wall;
    }
    state.counters["core_share_percent"] = share * 100;
    link.reset();
    unsetenv("FPRN_COM63");
}
BENCHMARK(BM_IdleLinkCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
