// devsim: one simulated device on a pseudo-terminal or a loopback TCP port, for the demo and for
// trying a host by hand. It prints where it listens and every message the device receives, until
// SIGINT or SIGTERM.
//
//   devsim posnet [--model N] [--com N] [--tcp PORT] [--verbose]
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/line_server.h"
#include "sim/posnet/posnet_simulator.h"

namespace {

using Options = std::map<std::string, std::string>;

// The Posnet thermal printer as a stream device: the frames it received, described.
class PosnetDevice : public sim::StreamDevice {
public:
    explicit PosnetDevice(int model) : m_sim(model) {}
    std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) override { return m_sim.Feed(in); }
    std::chrono::milliseconds ReplyDelay() const override { return m_sim.ReplyDelay(); }
    void LineReset() override { m_sim.ResetLine(); }
    // Only the frames that came since the last report: each read costs what it shows.
    std::vector<std::string> TakeReport() override {
        std::vector<std::string> lines;
        const std::uint64_t from = m_cursor;
        const auto frames = m_sim.FramesSince(m_cursor);
        const std::uint64_t skipped = m_cursor - from - frames.size();
        if (skipped) lines.push_back("(" + std::to_string(skipped) + " frames not shown)");
        for (const auto& frame : frames) lines.push_back(sim::DescribeFrame(frame));
        return lines;
    }
    std::string Title() const { return "posnet model " + std::to_string(m_sim.Model()); }

private:
    sim::PosnetSimulator m_sim;
    std::uint64_t m_cursor = 0;  // the number of the first frame not reported yet
};

bool ParseInt(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 6) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

struct Made {
    std::unique_ptr<sim::StreamDevice> device;
    std::string title;
};

// The devices devsim can play, by name. Each takes its own options out of the map and leaves the
// rest, which then count as unknown.
struct DeviceKind {
    const char* name;
    const char* options;
    Made (*make)(Options& options, std::string& error);
};

Made MakePosnet(Options& options, std::string& error) {
    int model = 20;
    if (const auto it = options.find("--model"); it != options.end()) {
        if (!ParseInt(it->second, 1, 23, model)) {
            error = "--model takes a number 1-23";
            return {};
        }
        options.erase(it);
    }
    auto device = std::make_unique<PosnetDevice>(model);
    std::string title = device->Title();
    return {std::move(device), std::move(title)};
}

constexpr DeviceKind kDevices[] = {
    {"posnet", "[--model N]  Posnet thermal fiscal printer, model 1-23 (default 20)", MakePosnet},
};

int Usage() {
    std::fprintf(stderr, "usage: devsim <device> [--com N] [--tcp PORT] [--verbose] [device options]\n");
    std::fprintf(stderr, "  --com N     the COM port number the printed hint names (default 1)\n");
    std::fprintf(stderr, "  --tcp PORT  serve on 127.0.0.1:PORT instead of a pseudo-terminal (0: any free port)\n");
    std::fprintf(stderr, "  --verbose   print the raw bytes in and out too\n");
    std::fprintf(stderr, "devices:\n");
    for (const DeviceKind& d : kDevices) std::fprintf(stderr, "  %s %s\n", d.name, d.options);
    return 2;
}

void Print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string name = argv[1];
    const DeviceKind* kind = nullptr;
    for (const DeviceKind& d : kDevices)
        if (name == d.name) kind = &d;
    if (!kind) return Usage();

    Options options;
    bool verbose = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            verbose = true;
        } else if (arg.starts_with("--") && i + 1 < argc) {
            options[arg] = argv[++i];
        } else {
            std::fprintf(stderr, "devsim: unexpected argument %s\n", arg.c_str());
            return Usage();
        }
    }
    int comPort = 1;
    std::optional<int> tcpPort;
    if (const auto it = options.find("--com"); it != options.end()) {
        if (!ParseInt(it->second, 1, 255, comPort)) return Usage();
        options.erase(it);
    }
    if (const auto it = options.find("--tcp"); it != options.end()) {
        int port = 0;
        if (!ParseInt(it->second, 0, 65535, port)) return Usage();
        tcpPort = port;
        options.erase(it);
    }
    std::string error;
    Made made = kind->make(options, error);
    if (!made.device) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 2;
    }
    if (!options.empty()) {
        std::fprintf(stderr, "devsim: unknown option %s\n", options.begin()->first.c_str());
        return Usage();
    }

    // SIGINT and SIGTERM end the serving loop through a signalfd.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sim::UniqueFd stop(signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!stop.Valid()) {
        std::perror("devsim: signalfd");
        return 1;
    }

    if (tcpPort) {
        auto listener = sim::ListenLoopback(*tcpPort, error);
        if (!listener) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            return 1;
        }
        Print("devsim: " + made.title + " listening on 127.0.0.1:" + std::to_string(listener->port));
        sim::ServeTcp(*listener, *made.device, stop.Get(), Print, verbose);
    } else {
        auto pty = sim::OpenPty(error);
        if (!pty) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            return 1;
        }
        Print("devsim: " + made.title + " on " + pty->path);
        Print("export FPRN_COM" + std::to_string(comPort) + "=" + pty->path);
        sim::ServePty(*pty, *made.device, stop.Get(), Print, verbose);
    }
    Print("devsim: stopped");
    return 0;
}
