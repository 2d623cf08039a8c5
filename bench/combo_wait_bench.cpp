// CPU the stand-in Combo library spends while a request waits for a slow answer: the printer (the
// simulator on a pseudo-terminal) holds its answer for a second, then sends it. cpu_percent is the
// waiting thread's CPU time as a share of the wall time, process_cpu_percent the whole process's,
// the library's own thread per device and the simulator's serving thread included. Goals: under
// 0.1 % of one core for the waiting thread, under 1 % for the process (the answer's arrival and the
// timer thread of the test printer cost a few milliseconds whatever the wait's length; nothing is
// spent while the answer is awaited: the wait and the device's thread block in poll).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "standin/poscombo/poscmbth.h"
#include "tests/standin/served_combo.h"

namespace {

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SlowAnswerWait(benchmark::State& state) {
    ServedCombo served;
    if (!served.StartPty(14)) state.SkipWithError("no pseudo-terminal");
    void* handle = POS_CreateDeviceHandle(POS_LINK_DEVICE);
    POS_SetDeviceParam(handle, POS_PARAM_DEVICE_NAME, served.Path().c_str());
    void* device = POS_OpenDevice(handle);
    if (!device) state.SkipWithError("open failed");
    served.printer.Line().SetReplyDelay(std::chrono::seconds(1));
    double cpu = 0, process = 0, wall = 0;
    for (auto _ : state) {
        served.gate.Close();
        void* request = POS_CreateRequest(device, "sid");
        POS_PostRequest(request, 0);
        std::thread printer([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            served.gate.Open();
        });
        const double c0 = Seconds(CLOCK_THREAD_CPUTIME_ID), p0 = Seconds(CLOCK_PROCESS_CPUTIME_ID),
                     w0 = Seconds(CLOCK_MONOTONIC);
        if (POS_WaitForRequestCompleted(request, 10000) != 0) state.SkipWithError("no answer");
        cpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
        process += Seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
        printer.join();
        POS_DestroyRequest(request);
    }
    POS_CloseDevice(device);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["process_cpu_percent"] = 100.0 * process / wall;
}
BENCHMARK(SlowAnswerWait)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
