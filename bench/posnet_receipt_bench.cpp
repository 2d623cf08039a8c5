// A receipt of 100 sale lines on a Posnet thermal printer: OpenBill with the 100 lines, then
// EndBill, against the printer simulator served on a pseudo-terminal as devsim serves it (in a
// child process, so that this process's CPU is the library's alone), with no simulated device
// delay. Two receipts: CPT_FPRN on type 200 (older command set, model 1), and CPTH_FPRN on type 262
// (newer command set, model 16) with an item description on every line; the newer one stays under
// the older one's goal.
//
// Counters (milliseconds unless named otherwise):
//   total_ms        wall time of the two operations
//   blocked_ms      time the job's thread spent blocked: the protocol's pauses (the close's 3 s) and
//                   the link's waits for the printer (drains, status bytes, replies)
//   own_ms          the rest, our own work (building, sending, reading, converting, handing frames
//                   to the dump writer): total_ms - blocked_ms
//   wire_ms         time the same bytes (both directions) need on a 9600 baud line, 10 bits a byte
//   own_percent     own_ms as a share of wire_ms (goal: under 0.3 %)
//   cpu_ms          CPU time of the job's thread over the whole receipt, waits included
//   process_cpu_ms  CPU time of the whole process over the receipt: the job's thread, the dump
//                   writer writing the traffic dumps, and anything else of ours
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
#include "printers/posnet-thermal/pt_fprn.h"
#include "printers/posnet-thermal/pth_fprn.h"
#include "sim/line_server.h"
#include "sim/posnet/posnet_simulator.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kCom = 14;
constexpr int kLines = 100;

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
    explicit CountingPrinter(int model) : m_printer(model) {}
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
    sim::PosnetSimulator& Printer() { return m_printer; }

private:
    sim::PosnetSimulator m_printer;
    std::atomic<std::size_t> m_in{0};
    std::atomic<std::size_t> m_out{0};
};

template <class Driver>
void PosnetReceipt(benchmark::State& state, int type, int model, bool descriptions) {
    std::string error;
    auto pty = sim::OpenPty(error);
    int stop[2];
    if (!pty || pipe(stop) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    int counts[2];
    if (pipe(counts) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        CountingPrinter device(model);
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

    double total = 0, blocked = 0, cpu = 0, processCpu = 0;
    int printed = 0;
    for (auto _ : state) {
        if (driver.Open(kCom, &config) != 1) {
            state.SkipWithError("the printer link did not open");
            break;
        }
        clock.Reset();
        const double cpu0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        const double processCpu0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        const int opened = driver.OpenBill(kCom, lines.data(), kLines, &header);
        const int ended = opened == 1 ? driver.EndBill(kCom, &totals, &footer) : 0;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        blocked += clock.BlockedMs();
        printed += ended;
        driver.Close(kCom);  // the dumps are on disk when the link closes
        processCpu += CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processCpu0;
    }
    dl::platform::SetClock(nullptr);
    (void)!write(stop[1], "x", 1);
    std::size_t served[2] = {0, 0};
    (void)!read(counts[0], served, sizeof served);
    waitpid(child, nullptr, 0);
    for (int fd : {stop[0], stop[1], counts[0], counts[1]}) close(fd);
    const double bytes = static_cast<double>(served[0] + served[1]);
    if (printed != static_cast<int>(state.iterations())) state.SkipWithError("the receipt was not printed");

    const double n = static_cast<double>(state.iterations());
    const double wire = bytes / n * 10.0 / 9600.0 * 1000.0;
    state.counters["total_ms"] = total / n;
    state.counters["blocked_ms"] = blocked / n;
    state.counters["own_ms"] = (total - blocked) / n;
    state.counters["wire_ms"] = wire;
    state.counters["own_percent"] = 100.0 * (total - blocked) / n / wire;
    state.counters["cpu_ms"] = cpu / n;
    state.counters["process_cpu_ms"] = processCpu / n;
    state.counters["bytes"] = bytes / n;
}
void PosnetReceipt100Lines(benchmark::State& state) { PosnetReceipt<CPT_FPRN>(state, 200, 1, false); }
void PosnetNewerReceipt100LinesWithDescriptions(benchmark::State& state) {
    PosnetReceipt<CPTH_FPRN>(state, 262, 16, true);
}
BENCHMARK(PosnetReceipt100Lines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PosnetNewerReceipt100LinesWithDescriptions)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
