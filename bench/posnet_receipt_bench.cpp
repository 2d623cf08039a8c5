// A receipt of 100 sale lines on a Posnet thermal printer (older command set, model 1): CPT_FPRN's
// OpenBill with the 100 lines, then EndBill, against the printer simulator served on a
// pseudo-terminal as devsim serves it, with no simulated device delay.
//
// Counters (milliseconds unless named otherwise):
//   total_ms     wall time of the two operations
//   pauses_ms    time spent in the pauses the protocol prescribes (the close's 3 s)
//   rest_ms      the rest: total_ms - pauses_ms, of which
//   waits_ms       the link's waits for the printer (drains, status bytes, replies: 1 ms steps),
//   own_ms         and our own work (building, sending, reading, converting)
//   wire_ms      time the same bytes (both directions) need on a 9600 baud line, 10 bits a byte
//   own_percent  own_ms as a share of wire_ms (goal: under 5 %)
//   rest_percent rest_ms as a share of wire_ms
//   cpu_ms       CPU time of the driver's thread over the whole receipt, waits included (goal:
//                near zero while it waits)
#include <benchmark/benchmark.h>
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
#include "sim/line_server.h"
#include "sim/posnet/posnet_simulator.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kCom = 14;
constexpr int kLines = 100;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The steady clock, with the time spent in pause rounds (sleeps of 10 ms and more) and in the
// link's waits (sleeps of 1 ms) added up separately.
class PauseMeasuringClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(unsigned ms) override {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        (ms >= 10 ? m_paused : m_waited) += std::chrono::steady_clock::now() - start;
    }
    double PausedMs() const { return std::chrono::duration<double, std::milli>(m_paused).count(); }
    double WaitedMs() const { return std::chrono::duration<double, std::milli>(m_waited).count(); }
    void Reset() {
        m_paused = {};
        m_waited = {};
    }

private:
    std::chrono::steady_clock::duration m_paused{};
    std::chrono::steady_clock::duration m_waited{};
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
    void ResetCounts() {
        m_in = 0;
        m_out = 0;
    }
    sim::PosnetSimulator& Printer() { return m_printer; }

private:
    sim::PosnetSimulator m_printer{1};
    std::atomic<std::size_t> m_in{0};
    std::atomic<std::size_t> m_out{0};
};

void PosnetReceipt100Lines(benchmark::State& state) {
    std::string error;
    auto pty = sim::OpenPty(error);
    int stop[2];
    if (!pty || pipe(stop) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    CountingPrinter device;
    std::thread server([&] { sim::ServePty(*pty, device, stop[0], [](const std::string&) {}, false); });
    setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), pty->path.c_str(), 1);

    PauseMeasuringClock clock;
    dl::platform::SetClock(&clock);
    COstrel serial;
    CPT_FPRN driver;
    driver.AttachSerial(&serial);
    const FPrnConfig config = fprn_test::Config(200, kCom);

    std::vector<FPrnItem> lines;
    for (int i = 0; i < kLines; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Towar numer %03d \xBF\xF3\xB3ty", i + 1);
        lines.push_back(fprn_test::Sale(name, 23.0, 1.25, 2, "szt"));
    }
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 2.50 * kLines;
    FPrnBillFooter footer{};

    double total = 0, paused = 0, waited = 0, cpu = 0, bytes = 0;
    int printed = 0;
    for (auto _ : state) {
        if (driver.Open(kCom, &config) != 1) {
            state.SkipWithError("the printer link did not open");
            break;
        }
        device.ResetCounts();
        clock.Reset();
        const double cpu0 = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const int opened = driver.OpenBill(kCom, lines.data(), kLines, &header);
        const int ended = opened == 1 ? driver.EndBill(kCom, &totals, &footer) : 0;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu += ThreadCpuMs() - cpu0;
        paused += clock.PausedMs();
        waited += clock.WaitedMs();
        bytes += static_cast<double>(device.BytesToPrinter() + device.BytesFromPrinter());
        printed += ended;
        driver.Close(kCom);
    }
    dl::platform::SetClock(nullptr);
    (void)!write(stop[1], "x", 1);
    server.join();
    close(stop[0]);
    close(stop[1]);
    if (printed != static_cast<int>(state.iterations())) state.SkipWithError("the receipt was not printed");

    const double n = static_cast<double>(state.iterations());
    const double wire = bytes / n * 10.0 / 9600.0 * 1000.0;
    state.counters["total_ms"] = total / n;
    state.counters["pauses_ms"] = paused / n;
    state.counters["rest_ms"] = (total - paused) / n;
    state.counters["waits_ms"] = waited / n;
    state.counters["own_ms"] = (total - paused - waited) / n;
    state.counters["wire_ms"] = wire;
    state.counters["own_percent"] = 100.0 * (total - paused - waited) / n / wire;
    state.counters["rest_percent"] = 100.0 * (total - paused) / n / wire;
    state.counters["cpu_ms"] = cpu / n;
    state.counters["bytes"] = bytes / n;
}
BENCHMARK(PosnetReceipt100Lines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
