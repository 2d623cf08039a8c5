// A receipt of 100 sale lines on a Farex Flex printer: CGIGA_FPRN's OpenBill with the 100 lines, then
// EndBill, against the printer simulator served on a pseudo-terminal (in a child process, so that
// this process's CPU is the library's alone), with no simulated device delay.
//
// Counters (milliseconds unless named otherwise):
//   total_ms        wall time of the two operations
//   blocked_ms      time the job's thread spent blocked: prescribed pauses and the link's waits for
//                   the printer (drains, replies)
//   own_ms          the rest, our own work: total_ms - blocked_ms
//   wire_ms         time the same bytes (both directions) need at the printer's 9600 baud, 10 bits
//                   a byte
//   own_percent     own_ms as a share of wire_ms (goal: under 2 %)
//   cpu_ms          CPU time of the job's thread over the whole receipt, waits included
// The prescribed pauses (0.1 s before each line, 1.0 s before the subtotal) count as blocked.
//
// A second benchmark runs the Farex keep-alive job for two seconds of real time and reports the
// process's CPU time meanwhile (goal: near zero; the job sleeps in rounds of 10 ms).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "printers/giga/giga_fprn.h"
#include "sim/line_server.h"
#include "sim/giga/giga_simulator.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kCom = 14;
constexpr int kLines = 100;
constexpr double kBaud = 9600.0;

double CpuMs(clockid_t which) {
    timespec ts{};
    clock_gettime(which, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The steady clock, blocking in poll as the library's waits do, with the time spent blocked added up.
class BlockMeasuringClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(unsigned ms) override {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        m_blocked += std::chrono::steady_clock::now() - start;
    }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        const auto start = std::chrono::steady_clock::now();
        const int n = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
        m_blocked += std::chrono::steady_clock::now() - start;
        return n < 0 ? 0 : n;
    }
    bool BlocksInPoll() const override { return true; }
    double BlockedMs() const { return std::chrono::duration<double, std::milli>(m_blocked).count(); }
    void Reset() { m_blocked = {}; }

private:
    std::chrono::steady_clock::duration m_blocked{};
};

// The simulator as devsim serves it, counting the bytes in both directions.
class CountingPrinter : public sim::StreamDevice {
public:
    std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) override {
        m_in += in.size();
        auto out = m_printer.Feed(in);
        m_out += out.size();
        return out;
    }
    void LineReset() override { m_printer.ResetLine(); }
    std::vector<std::string> TakeReport() override { return {}; }
    std::size_t BytesToPrinter() const { return m_in; }
    std::size_t BytesFromPrinter() const { return m_out; }

private:
    sim::GigaSimulator m_printer{true};
    std::atomic<std::size_t> m_in{0};
    std::atomic<std::size_t> m_out{0};
};

void GigaReceipt100Lines(benchmark::State& state) {
    std::string error;
    auto pty = sim::OpenPty(error);
    int stop[2];
    int counts[2];
    if (!pty || pipe(stop) != 0 || pipe(counts) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        CountingPrinter device;
        sim::ServePty(
            *pty, device, stop[0], [](const std::string&) {}, false);
        const std::size_t total[2] = {device.BytesToPrinter(), device.BytesFromPrinter()};
        (void)!write(counts[1], total, sizeof total);
        _exit(0);
    }
    setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), pty->path.c_str(), 1);

    BlockMeasuringClock clock;
    dl::platform::SetClock(&clock);
    COstrel serial;
    CGIGA_FPRN driver;
    driver.AttachSerial(&serial);
    const FPrnConfig config = fprn_test::Config(271, kCom);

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

    double total = 0, blocked = 0, cpu = 0;
    int printed = 0;
    for (auto _ : state) {
        if (driver.Open(kCom, &config) != 1) {
            state.SkipWithError("the printer link did not open");
            break;
        }
        clock.Reset();
        const double cpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        const int opened = driver.OpenBill(kCom, lines.data(), kLines, &header);
        const int ended = opened == 1 ? driver.EndBill(kCom, &totals, &footer) : 0;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        blocked += clock.BlockedMs();
        printed += ended;
        driver.Close(kCom);
    }
    dl::platform::SetClock(nullptr);
    (void)!write(stop[1], "x", 1);
    std::size_t served[2] = {0, 0};
    (void)!read(counts[0], served, sizeof served);
    waitpid(child, nullptr, 0);
    for (int fd : {stop[0], stop[1], counts[0], counts[1]}) close(fd);
    if (printed != static_cast<int>(state.iterations())) state.SkipWithError("the receipt was not printed");

    const double n = static_cast<double>(state.iterations());
    const double bytes = static_cast<double>(served[0] + served[1]);
    const double wire = bytes / n * 10.0 / kBaud * 1000.0;
    state.counters["total_ms"] = total / n;
    state.counters["blocked_ms"] = blocked / n;
    state.counters["own_ms"] = (total - blocked) / n;
    state.counters["wire_ms"] = wire;
    state.counters["own_percent"] = 100.0 * (total - blocked) / n / wire;
    state.counters["cpu_ms"] = cpu / n;
    state.counters["bytes"] = bytes / n;
}
BENCHMARK(GigaReceipt100Lines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void FarexKeepAliveCpu(benchmark::State& state) {
    std::string error;
    auto pty = sim::OpenPty(error);
    if (!pty) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), pty->path.c_str(), 1);
    COstrel serial;
    CGiga giga;
    giga.m_pSerial = &serial;
    if (giga.Open(kCom, 1) != 1) {
        state.SkipWithError("the printer link did not open");
        return;
    }
    CFarexOnUsbPing ping;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        ping.StartPing(giga);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ping.StopAndJoin();
        cpu += CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    }
    giga.Close();
    state.counters["cpu_ms_per_s"] = cpu / static_cast<double>(state.iterations()) / 2.0;
}
BENCHMARK(FarexKeepAliveCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
