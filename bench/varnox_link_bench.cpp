// CPU libvarnox spends where a host only waits, against the register simulator on a pseudo-terminal,
// in real time, through the library's exports as a host calls them.
// - IdleLink: a started link with nothing to send (it polls the register about three times a second)
//   for 3 s. process_cpu_percent is the whole process's CPU time as a share of the wall time: the
//   link's thread and the simulator's serving thread (the calling thread only sleeps).
// - SilentWait/<mode>: dtsSum on a register that never answers (4 after the 5 s wait), per pump mode:
//   0 (looks every 50 ms), 1 (the window stand-in every 10 ms), 2 (an empty callback every 10 ms),
//   3 (no pumping). cpu_percent is the waiting thread's share, process_cpu_percent the process's.
// - PollEvery10ms: the floor of modes 1 and 2 on the machine at hand, a bare loop of 10 ms polls on an
//   event that never comes: what waking a hundred times a second costs whatever the waking does.
// Goal for each: under 0.5 % of one core (the waits and the link block in poll); modes 1 and 2 no
// more than their floor, which a 10 ms pump period fixes (on a loaded virtual machine it can exceed
// the goal by itself).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "sim/datecs-register/datecs_register_simulator.h"
#include "varnox.h"

namespace {

constexpr int kCom = 11;

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

extern "C" void EmptyPump(unsigned, uintptr_t, intptr_t) {}

bool StartRegister(sim::DatecsRegisterSimulator& reg, benchmark::State& state) {
    std::string error;
    if (!reg.StartOnPty(error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    setenv("FPRN_COM11", reg.PtyPath().c_str(), 1);
    setenv("VARNOX_TRACE", "", 1);
    return true;
}

void IdleLink(benchmark::State& state) {
    sim::DatecsRegisterSimulator reg;
    if (!StartRegister(reg, state)) return;
    if (dtsInit(kCom, 9600, 2, 0, 0) != 0) {
        state.SkipWithError("dtsInit failed");
        return;
    }
    double process = 0, wall = 0;
    for (auto _ : state) {
        const double p0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = Seconds(CLOCK_MONOTONIC);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        process += Seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    dtsFree();
    state.counters["polls"] = static_cast<double>(reg.EventsOf(sim::RegisterEvent::Poll).size());
    state.counters["process_cpu_percent"] = 100.0 * process / wall;
}
BENCHMARK(IdleLink)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void SilentWait(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    sim::DatecsRegisterSimulator reg;
    if (!StartRegister(reg, state)) return;
    reg.SetFault(sim::DatecsFault::Silence);
    const std::uintptr_t target = mode == 2 ? reinterpret_cast<std::uintptr_t>(&EmptyPump) : 0x1234;
    if (dtsInit(kCom, 9600, 2, target, mode) != 0) {
        state.SkipWithError("dtsInit failed");
        return;
    }
    double cpu = 0, process = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = Seconds(CLOCK_THREAD_CPUTIME_ID), p0 = Seconds(CLOCK_PROCESS_CPUTIME_ID),
                     w0 = Seconds(CLOCK_MONOTONIC);
        if (dtsSum() != VARNOX_NO_ANSWER) state.SkipWithError("the silent register answered");
        cpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
        process += Seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    dtsFree();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["process_cpu_percent"] = 100.0 * process / wall;
}
BENCHMARK(SilentWait)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PollEvery10ms(benchmark::State& state) {
    const int fd = eventfd(0, 0);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = Seconds(CLOCK_THREAD_CPUTIME_ID), w0 = Seconds(CLOCK_MONOTONIC);
        for (int i = 0; i < 500; ++i) {
            pollfd never{fd, POLLIN, 0};
            benchmark::DoNotOptimize(poll(&never, 1, 10));
        }
        cpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    close(fd);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(PollEvery10ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
