// What the receipt benchmarks share: a printer simulator served on a pseudo-terminal as devsim serves
// it, in a child process (so that this process's CPU is the library's alone), counting the bytes in
// both directions; a clock that adds up the time the job's thread spent blocked; and the loop that
// times one receipt per iteration and reports it against the time its bytes need on the wire.
//
// Counters (milliseconds unless named otherwise):
//   total_ms        wall time of the receipt's operations
//   blocked_ms      time the job's thread spent blocked: the protocol's pauses and the link's waits
//                   for the printer (drains, status bytes, replies)
//   own_ms          the rest, our own work (building, sending, reading, converting, handing frames
//                   to the dump writer): total_ms - blocked_ms
//   wire_ms         time the same bytes (both directions) need on the printer's line
//   own_percent     own_ms as a share of wire_ms
//   cpu_ms          CPU time of the job's thread over the whole receipt, waits included
//   process_cpu_ms  (where asked) CPU time of the whole process over the receipt and the link's
//                   close, the dump writer writing the traffic dumps included
//   cpu_percent     (where asked) cpu_ms as a share of wire_ms: on a busy machine own_ms also holds
//                   the time the thread was ready to run but waited for a processor
//   bytes           bytes of one receipt, both directions
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "sim/line_server.h"

namespace receipt_bench {

double CpuMs(clockid_t which);

// The steady clock, blocking in poll as the library's waits do, with the time spent blocked added up.
class BlockMeasuringClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override;
    void SleepMs(unsigned ms) override;
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override;
    bool BlocksInPoll() const override { return true; }
    double BlockedMs() const { return std::chrono::duration<double, std::milli>(m_blocked).count(); }
    void Reset() { m_blocked = {}; }

private:
    std::chrono::steady_clock::duration m_blocked{};
};

// A served device that counts the bytes in both directions.
class CountingDevice : public sim::StreamDevice {
public:
    std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) final {
        m_in += in.size();
        auto out = Answer(in);
        m_out += out.size();
        return out;
    }
    std::vector<std::string> TakeReport() final { return {}; }
    std::size_t Bytes() const { return m_in + m_out; }

protected:
    virtual std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& in) = 0;

private:
    std::atomic<std::size_t> m_in{0};
    std::atomic<std::size_t> m_out{0};
};

// A printer simulator (Feed, ResetLine, Line) as devsim serves it.
template <class Simulator>
class CountingPrinter final : public CountingDevice {
public:
    template <class... Args>
    explicit CountingPrinter(Args&&... args) : m_printer(std::forward<Args>(args)...) {}
    sim::LineFaults* Faults() override { return &m_printer.Line(); }
    void LineReset() override { m_printer.ResetLine(); }
    Simulator& Printer() { return m_printer; }

private:
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& in) override { return m_printer.Feed(in); }
    Simulator m_printer;
};

struct Line {
    double baud = 9600.0;
    double bitsPerByte = 10.0;
};

struct Receipt {
    std::function<bool()> open;   // opens the link; false: it did not open
    std::function<bool()> print;  // the timed operations; false: the receipt was not printed
    std::function<void()> close;  // closes the link (the dumps are on disk when it returns)
    bool processCpu = false;      // report process_cpu_ms
    bool cpuPercent = false;      // report cpu_percent
};

// Serves the device makeDevice makes (in the child) on a pseudo-terminal the host reaches as FPRN_COM<com>,
// then prints the receipt once per iteration with the blocked time measured, and reports the counters.
void RunServedReceipt(benchmark::State& state, int com,
                      const std::function<std::unique_ptr<CountingDevice>()>& makeDevice, const Line& line,
                      const Receipt& receipt);

}  // namespace receipt_bench
