// The memory of a card sale that waits long for the eService terminal: the terminal answers
// "processing" (state 9) to 1 000 and to 10 000 status polls before its result is ready, and the
// common transaction flow polls it as a host's job would, with its trace log and traffic dumps on.
// Resident memory must level off however long the terminal keeps the sale waiting.
//
// The terminal is the simulator in a child process on a loopback address of its own (port 3000), so
// that this process's resident memory is the service's alone (the simulator keeps a record of every
// frame it receives). The flow's pauses pass at once on the test clock; the line's short steps take
// real time, so the answers arrive as they would.
//
// Counters:
//   polls          status requests answered "processing" in one sale
//   rss_kb         VmRSS of this process after the sale (its link closed, its dumps on disk)
//   rss_growth_kb  VmRSS after the sale less VmRSS before it
//   us_per_poll    wall time of the sale per poll
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ostrel.h"
#include "core/ostrel_socket.h"
#include "eft/eservice/mcx_systems_eft.h"
#include "sim/eservice/eservice_simulator.h"
#include "tests/support/test_clock.h"

namespace {

// VmRSS of this process in kB, -1 when it cannot be read.
long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A temporary folder of this run, made TMPDIR for the trace log and the dumps; removed at the end,
// when TMPDIR is given back.
class RunFolder {
public:
    RunFolder() {
        const char* base = std::getenv("TMPDIR");
        if (base) m_previous = base;
        std::string pattern = (m_previous.empty() ? std::string("/tmp") : m_previous) + "/eservice_polling_XXXXXX";
        if (mkdtemp(pattern.data())) m_path = pattern;
        if (!m_path.empty()) setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~RunFolder() {
        if (m_path.empty()) return;
        if (m_previous.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", m_previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    bool Ok() const { return !m_path.empty(); }

private:
    std::string m_previous;
    std::string m_path;
};

// The terminal in a child process: each sale it accepts waits `polls` status requests in state 9,
// then its result is ready. The loopback address it serves on (127.0.0.x) comes back through a pipe.
class TerminalInChild {
public:
    explicit TerminalInChild(int polls) {
        int ready[2];
        if (pipe(ready) != 0) return;
        if (pipe(m_stop) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        m_child = fork();
        if (m_child == 0) {
            // Only the child's own ends stay open, so that the read below ends also when the parent is gone.
            close(ready[0]);
            close(m_stop[1]);
            sim::EServiceSimulator terminal;
            terminal.SetPauseHook([](std::chrono::milliseconds, int) { return true; });
            sim::EServiceTransactionScript script;
            sim::EServiceStatus processing;
            processing.state = 9;
            processing.prompt = "Prosze czekac";
            processing.repeat = polls;
            script.steps = {processing};
            terminal.SetTransactionScript(script);
            int host = 0;
            std::string error;
            for (int candidate = 90; candidate < 100 && host == 0; ++candidate)
                if (terminal.StartTcp(error, "127.0.0." + std::to_string(candidate))) host = candidate;
            (void)!write(ready[1], &host, sizeof host);
            char stop = 0;
            (void)!read(m_stop[0], &stop, 1);
            terminal.Stop();
            _exit(0);
        }
        close(ready[1]);
        close(m_stop[0]);
        m_stop[0] = -1;
        if (m_child > 0 && read(ready[0], &m_host, sizeof m_host) != sizeof m_host) m_host = 0;
        close(ready[0]);
    }
    ~TerminalInChild() {
        if (m_child > 0) {
            (void)!write(m_stop[1], "x", 1);
            waitpid(m_child, nullptr, 0);
        }
        for (int fd : m_stop)
            if (fd >= 0) close(fd);
    }
    // The IPv4 address, first octet most significant; 0 when the terminal is not serving.
    std::uint32_t Address() const { return m_host > 0 ? (0x7F000000u | static_cast<std::uint32_t>(m_host)) : 0; }

private:
    pid_t m_child = -1;
    int m_stop[2] = {-1, -1};
    int m_host = 0;
};

void BM_SaleWaitingOnProcessing(benchmark::State& state) {
    const int polls = static_cast<int>(state.range(0));
    RunFolder folder;
    TerminalInChild terminal(polls);
    if (!folder.Ok() || terminal.Address() == 0) {
        state.SkipWithError("no terminal to poll");
        return;
    }
    ScopedInstantPauses clock;
    COstrel serial;
    COstrelSocket socket;
    long before = 0;
    long after = 0;
    double wallUs = 0;
    for (auto _ : state) {
        CMcxSystems_EFT protocol;
        protocol.m_pSerial = &serial;
        protocol.m_pSocket = &socket;
        before = ResidentKb();
        const auto start = std::chrono::steady_clock::now();
        const bool opened = protocol.OpenTcp(terminal.Address(), CMcxSystems_EFT::kTcpPort) == 1;
        const bool approved = opened && protocol.Transaction(12.34, 0) == 1;
        protocol.Close();
        wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        after = ResidentKb();
        if (!approved) {
            state.SkipWithError("the sale did not complete");
            break;
        }
    }
    state.counters["polls"] = polls;
    state.counters["rss_kb"] = static_cast<double>(after);
    state.counters["rss_growth_kb"] = static_cast<double>(after - before);
    state.counters["us_per_poll"] = wallUs / polls;
}
// One sale each: the counters are what resident memory looks like after that many polls.
BENCHMARK(BM_SaleWaitingOnProcessing)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
