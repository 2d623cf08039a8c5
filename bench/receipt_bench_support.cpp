/*
 * Times one receipt against a printer simulator that a forked child serves on a pseudo-terminal.
 * The parent points FPRN_COM<com> at the pty and installs a clock that tallies time spent sleeping
 * or polling. Each pass opens the link, times the print, then closes it. When the passes end, a
 * byte on one pipe stops the child, and the child returns the bytes it served on another. Own time
 * (wall time minus blocked time) is then set against the wire time those bytes need.
 */
#include "bench/receipt_bench_support.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "bench/clock_seconds.h"

namespace receipt_bench {

// Reads the given clock in seconds and scales it to milliseconds.
double CpuMs(clockid_t which) { return ClockSeconds(which) * 1e3; }

std::uint64_t BlockMeasuringClock::NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Sleeps are added to m_blocked, so protocol pauses can be taken out of wall time.
void BlockMeasuringClock::SleepMs(unsigned ms) {
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    m_blocked += std::chrono::steady_clock::now() - start;
}

int BlockMeasuringClock::Poll(pollfd* fds, std::size_t count, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    const int n = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    m_blocked += std::chrono::steady_clock::now() - start;
    // A poll error counts as no descriptor ready, and its wait still counts as blocked.
    return n < 0 ? 0 : n;
}

void RunServedReceipt(benchmark::State& state, int com,
                      const std::function<std::unique_ptr<CountingDevice>()>& makeDevice, const Line& line,
                      const Receipt& receipt) {
    std::string error;
    auto pty = sim::OpenPty(error);
    int stop[2];
    int counts[2];
    if (!pty || pipe(stop) != 0 || pipe(counts) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    // The child keeps its own device; its memory is not shared, so the byte total comes back
    // through the counts pipe. _exit skips the parent's exit handlers in the child.
    const pid_t child = fork();
    if (child == 0) {
        const auto device = makeDevice();
        sim::ServePty(
            *pty, *device, stop[0], [](const std::string&) {}, false);
        const std::size_t total = device->Bytes();
        (void)!write(counts[1], &total, sizeof total);
        _exit(0);
    }
    // com 15 sets FPRN_COM15.
    setenv(("FPRN_COM" + std::to_string(com)).c_str(), pty->path.c_str(), 1);

    BlockMeasuringClock clock;
    dl::platform::SetClock(&clock);
    double total = 0, blocked = 0, cpu = 0, processCpu = 0;
    int printed = 0;
    for (auto _ : state) {
        if (!receipt.open()) {
            state.SkipWithError("the printer link did not open");
            break;
        }
        // Reset after open, so blocked time covers the print alone.
        clock.Reset();
        const double cpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        const double processCpu0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = receipt.print();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        blocked += clock.BlockedMs();
        printed += ok ? 1 : 0;
        // close lies outside the wall and thread timing but inside process CPU.
        receipt.close();
        processCpu += CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processCpu0;
    }
    dl::platform::SetClock(nullptr);
    (void)!write(stop[1], "x", 1);
    std::size_t served = 0;
    (void)!read(counts[0], &served, sizeof served);
    waitpid(child, nullptr, 0);
    for (int fd : {stop[0], stop[1], counts[0], counts[1]}) close(fd);
    // Any failed or aborted pass marks the whole run skipped.
    if (printed != static_cast<int>(state.iterations())) state.SkipWithError("the receipt was not printed");

    const double n = static_cast<double>(state.iterations());
    const double bytes = static_cast<double>(served) / n;
    // 20 000 bytes at 10 bits and 9600 baud give about 20 833 ms.
    const double wire = bytes * line.bitsPerByte / line.baud * 1000.0;
    state.counters["total_ms"] = total / n;
    state.counters["blocked_ms"] = blocked / n;
    state.counters["own_ms"] = (total - blocked) / n;
    state.counters["wire_ms"] = wire;
    state.counters["own_percent"] = 100.0 * (total - blocked) / n / wire;
    state.counters["cpu_ms"] = cpu / n;
    if (receipt.processCpu) state.counters["process_cpu_ms"] = processCpu / n;
    // This is thread CPU over wire time, not over wall time.
    if (receipt.cpuPercent) state.counters["cpu_percent"] = 100.0 * cpu / n / wire;
    state.counters["bytes"] = bytes;
}

}  // namespace receipt_bench
