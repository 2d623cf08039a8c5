// devsim: one simulated device on a pseudo-terminal or a loopback TCP port, for the demo and for
// trying a host by hand. It prints where it listens and every message the device receives, until
// SIGINT or SIGTERM.
//
//   devsim posnet [--model N] [--com N] [--tcp PORT] [--verbose]
//   devsim ped [--tls] [--address A]
//   devsim posnet-combo [--com N] [--tcp PORT] [--verbose]
//   devsim elzab [--model N] [--family F] [--com N] [--tcp PORT] [--verbose]   (TCP: models 6, 7, 8)
//   devsim orhmet [--com N] [--tcp PORT] [--verbose]
//   devsim shamal [--com N] [--tcp PORT] [--verbose]
//   devsim giga [--farex] [--com N] [--tcp PORT] [--verbose]
//   devsim spark [--com N] [--tcp PORT] [--verbose]
//   devsim tpline [--com N] [--tcp PORT] [--verbose]
//   devsim eservice [--address A] [--port N]
//   devsim junomat-terminal [--udp ADDR] [--tid T]
//   devsim firstdata [--com N] [--tcp PORT] [--verbose]
//   devsim paytel [--itcard] [--com N] [--tcp PORT] [--verbose]
//   devsim dravo [--model N] [--family F] [--com N] [--tcp PORT] [--verbose]
//   devsim datecs-register [--com N] [--fault F] [--keys FILE] [--verbose]
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/line_server.h"
#include "sim/orhmet/orhmet_simulator.h"
#include "sim/ped/ped_simulator.h"
#include "sim/ped/test_certificates.h"
#include "sim/posnet-combo/combo_simulator.h"
#include "sim/dravo/dravo_simulator.h"
#include "sim/datecs-register/datecs_register_simulator.h"
#include "sim/elzab/elzab_simulator.h"
#include "sim/eservice/eservice_simulator.h"
#include "sim/firstdata/firstdata_simulator.h"
#include "sim/paytel/paytel_simulator.h"
#include "sim/giga/giga_simulator.h"
#include "sim/junomat-terminal/junomat_terminal_simulator.h"
#include "sim/posnet/posnet_simulator.h"
#include "sim/shamal/shamal_simulator.h"
#include "sim/spark/spark_simulator.h"
#include "sim/tpline/tpline_simulator.h"

namespace {

// A simulator as devsim serves it: its answers pass through its line faults, and each report shows
// only the frames that came since the last one (each read costs what it shows). Any simulator that
// keeps a LineFaults and records its frames the same way (Feed, ResetLine, Line, FramesSince, and a
// DescribeFrame for its frame type) is served by this.
template <class Simulator>
class Served : public sim::StreamDevice {
public:
    template <class... Args>
    explicit Served(Args&&... args) : m_sim(std::forward<Args>(args)...) {}
    std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) override { return m_sim.Feed(in); }
    sim::LineFaults* Faults() override { return &m_sim.Line(); }
    void LineReset() override { m_sim.ResetLine(); }
    // A simulator with messages that a quiet gap ends says so.
    std::optional<std::chrono::milliseconds> QuietGap() override {
        if constexpr (requires { m_sim.QuietGapDue(); }) return m_sim.QuietGapDue();
        else return std::nullopt;
    }
    std::vector<std::uint8_t> Quiet() override {
        if constexpr (requires { m_sim.QuietGapPassed(); }) return m_sim.QuietGapPassed();
        else return {};
    }
    Simulator& Sim() { return m_sim; }
    std::vector<std::string> TakeReport() override {
        std::vector<std::string> lines;
        const std::uint64_t from = m_cursor;
        const auto frames = m_sim.FramesSince(m_cursor);
        const std::uint64_t skipped = m_cursor - from - frames.size();
        if (skipped) lines.push_back("(" + std::to_string(skipped) + " frames not shown)");
        for (const auto& frame : frames) lines.push_back(DescribeFrame(frame));
        // Bytes a device takes outside its frames (a keep-alive), when it records them.
        if constexpr (requires(Simulator & s, std::uint64_t & c) { s.PingsSince(c); })
            for (const auto& ping : m_sim.PingsSince(m_pingCursor)) lines.push_back(DescribePing(ping));
        return lines;
    }

private:
    Simulator m_sim;
    std::uint64_t m_cursor = 0;  // the number of the first frame not reported yet
    std::uint64_t m_pingCursor = 0;
};

// The First Data terminal as devsim serves it: its messages framed for the line it is on (TCP, or
// the serial line of a pseudo-terminal), and what it says by itself while the host polls.
class FirstDataServed : public sim::StreamDevice {
public:
    explicit FirstDataServed(bool tcp) : m_line(tcp ? sim::FirstDataLine::kDirectTcp : sim::FirstDataLine::kDirectSerial) {}
    std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) override { return m_sim.Feed(in, m_line); }
    sim::LineFaults* Faults() override { return &m_sim.Line(); }
    void LineReset() override { m_sim.ResetLine(m_line); }
    std::optional<std::chrono::milliseconds> QuietGap() override { return m_sim.QuietGapDue(m_line); }
    std::vector<std::uint8_t> Quiet() override { return m_sim.Unasked(m_line); }
    std::vector<std::string> TakeReport() override {
        std::vector<std::string> lines;
        for (const auto& frame : m_sim.FramesSince(m_cursor)) lines.push_back(sim::DescribeFrame(frame));
        const std::vector<std::string> breaches = m_sim.Violations();
        for (std::size_t i = m_breaches; i < breaches.size(); ++i) lines.push_back("breach: " + breaches[i]);
        m_breaches = breaches.size();
        return lines;
    }

private:
    sim::FirstDataSimulator m_sim;
    sim::FirstDataLine m_line;
    std::uint64_t m_cursor = 0;
    std::size_t m_breaches = 0;  // breaches already reported
};

bool ParseInt(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 6) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

// A numeric option of one device: --flag N, low-high, fallback when not given.
struct DeviceOption {
    const char* flag;
    int low;
    int high;
    int fallback;
    std::vector<int> only = {};  // when not empty: the values within low-high that are taken
};

using OptionValues = std::map<std::string, int>;

struct Made {
    std::unique_ptr<sim::StreamDevice> device;
    std::string title;  // what the first line of output calls it
};

void Print(const std::string& line) {
    const std::string text = line + "\n";  // one write, so that lines from several threads stay whole
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Waits until stopFd becomes readable (or fails).
void WaitForStop(int stopFd) {
    pollfd p{stopFd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {}
}

using TextValues = std::map<std::string, std::string>;

// The Elavon PIN-entry device on its own three ports of 127.0.0.1 (or another address); with --tls it makes certificates
// first and names the root the library is to trust.
int RunPed(const OptionValues& values, const TextValues& texts, int stopFd) {
    sim::ped::PedSimulatorConfig config;
    config.tls = values.at("--tls") != 0;
    if (const auto it = texts.find("--address"); it != texts.end()) config.address = it->second;
    std::unique_ptr<sim::ped::TestCertificateFolder> certificates;
    if (config.tls) {
        certificates = std::make_unique<sim::ped::TestCertificateFolder>();
        if (!certificates->Ok()) {
            std::fprintf(stderr, "devsim: %s\n", certificates->Error().c_str());
            return 1;
        }
        config.certificateFile = certificates->Files().ped;
        config.keyFile = certificates->Files().pedKey;
    }
    sim::ped::PedSimulator ped;
    ped.SetReport(Print);
    std::string error;
    if (!ped.Start(config, error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    const std::string tls = config.tls ? " (tls)" : "";
    Print("devsim: ped listening on " + config.address + ":" + std::to_string(config.transactionPort) + tls + ", " +
          std::to_string(config.statePort) + ", " + std::to_string(config.settlementPort) + tls);
    if (certificates) Print("export ELAVON_ROOT_CERT=" + certificates->Files().root);
    WaitForStop(stopFd);
    ped.Stop();
    return 0;
}

// The eService payment terminal on a loopback address (port 3000 unless told) and on a pseudo-terminal
// at once: both lines reach the same terminal.
int RunEService(const OptionValues& values, const TextValues& texts, int stopFd) {
    const auto it = texts.find("--address");
    const std::string address = it != texts.end() ? it->second : "127.0.0.1";
    sim::EServiceSimulator terminal;
    terminal.SetReport(Print);
    std::string error;
    if (!terminal.StartTcp(error, address, values.at("--port")) || !terminal.StartPty(error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    Print("devsim: eservice listening on " + address + ":" + std::to_string(terminal.TcpPort()) + " and on " +
          terminal.PtyPath());
    Print("export FPRN_COM1=" + terminal.PtyPath());
    WaitForStop(stopFd);
    terminal.Stop();
    return 0;
}

// The multi-application terminal on a pseudo-terminal (named as COM1), and with --udp also on UDP at
// that address (discovery at port 5000, frames at 5010, as the library's usual connection text).
int RunJunomatTerminal(const OptionValues&, const TextValues& texts, int stopFd) {
    std::uint32_t tid = 12345678;
    if (const auto it = texts.find("--tid"); it != texts.end()) {
        const std::string& t = it->second;
        if (t.empty() || t.size() > 8 || t.find_first_not_of("0123456789") != std::string::npos) {
            std::fprintf(stderr, "devsim: --tid takes up to 8 digits\n");
            return 2;
        }
        tid = static_cast<std::uint32_t>(std::stoul(t));
    }
    sim::JunomatTerminalSimulator terminal(tid);
    terminal.SetReport(Print);
    std::string error;
    const auto udp = texts.find("--udp");
    if (!terminal.StartPty(error) ||
        (udp != texts.end() && !terminal.StartUdp(error, udp->second, 5010, 5000))) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    Print("devsim: junomat-terminal (TID " + std::to_string(tid) + ") on " + terminal.PtyPath() +
          (udp != texts.end() ? " and on " + udp->second + " ports 5000 (discovery), 5010 (frames)" : ""));
    // What a host of libjunomat needs to reach it.
    Print("export FPRN_COM1=" + terminal.PtyPath());
    Print("connection text: interface=RS port=COM1 baud=9600 parity=N data=8 stop=1");
    if (udp != texts.end()) {
        const std::string& address = udp->second;
        Print("export JUNOMAT_BROADCAST_ADDR=" + address);
        // On loopback the host needs an address of its own beside the terminal's (both bind port 5010).
        if (address.rfind("127.", 0) == 0) {
            const std::size_t dot = address.rfind('.');
            const int last = std::atoi(address.c_str() + dot + 1);
            Print("export JUNOMAT_HOST_ADDR=" + address.substr(0, dot + 1) + std::to_string(last >= 254 ? last - 1 : last + 1));
        }
        Print("connection text: interface=ETH comm_port=5010 broadcast_port=5000");
    }
    WaitForStop(stopFd);
    terminal.Stop();
    return 0;
}

// The devices devsim can play: one row each, with the options and switches the device takes and its
// help text. A device is either made for devsim to serve on a line (make) or serves itself until stop
// (run: the exit status).
struct DeviceRow {
    const char* name;
    std::vector<DeviceOption> options;
    const char* help;
    Made (*make)(const OptionValues& values);
    std::vector<const char*> switches = {};  // options without a value: 1 when given, else 0
    std::vector<const char*> texts = {};     // options with a text value (for run and makeWithTexts)
    int (*run)(const OptionValues& values, const TextValues& texts, int stopFd) = nullptr;
    // Whether the device, as the options make it, can be served on TCP (nullptr: always).
    bool (*tcp)(const OptionValues& values) = nullptr;
    // A served device that takes text options too (in place of make).
    std::optional<Made> (*makeWithTexts)(const OptionValues& values, const TextValues& texts, std::string& error) =
        nullptr;
};

// The Datecs register keyed by libvarnox: --fault names what it does wrong, --keys a file that gets
// every key line it receives.
std::optional<Made> MakeDatecsRegister(const OptionValues&, const TextValues& texts, std::string& error) {
    auto served = std::make_unique<Served<sim::DatecsRegisterSimulator>>();
    if (const auto it = texts.find("--fault"); it != texts.end()) {
        sim::DatecsFault fault = sim::DatecsFault::None;
        int n = 0;
        if (!sim::ParseDatecsFault(it->second, fault, n)) {
            error = "--fault takes silence, late[:MS], answers:N, one-line, bad-crc, crc-without-cr, long-text, "
                    "pieces, joined, garbage, chatter, cr-lead or hang-up[:N]";
            return std::nullopt;
        }
        served->Sim().SetFault(fault, n);
    }
    if (const auto it = texts.find("--keys"); it != texts.end()) {
        if (std::FILE* f = std::fopen(it->second.c_str(), "w")) {
            std::fclose(f);
        } else {
            error = "cannot write " + it->second;
            return std::nullopt;
        }
        served->Sim().SetKeyFile(it->second);
    }
    const auto fault = texts.find("--fault");
    return Made{std::move(served), "datecs-register" + (fault != texts.end() ? " (" + fault->second + ")" : "")};
}

const DeviceRow kDevices[] = {
    {"posnet",
     {{"--model", 1, 23, 20}},
     "Posnet thermal fiscal printer, model 1-23 (default 20)",
     [](const OptionValues& v) {
         const int model = v.at("--model");
         return Made{std::make_unique<Served<sim::PosnetSimulator>>(model), "posnet model " + std::to_string(model)};
     }},
    {"shamal",
     {},
     "Shamal fiscal printer",
     [](const OptionValues&) {
         return Made{std::make_unique<Served<sim::ShamalSimulator>>(true), "shamal"};
     }},
    {"giga",
     {},
     "Elemis Giga fiscal printer (type 231); --farex: Farex Flex DF-01 (type 271)",
     [](const OptionValues& v) {
         const bool farex = v.at("--farex") != 0;
         return Made{std::make_unique<Served<sim::GigaSimulator>>(farex), farex ? "giga farex" : "giga"};
     },
     {"--farex"}},
    {"ped",
     {},
     "Elavon PIN-entry device on 127.0.0.1 (or A) ports 5188, 5189, 5191 (--tls: 5188 and 5191 speak TLS)",
     nullptr,
     {"--tls"},
     {"--address"},
     RunPed},
    {"eservice",
     {{"--port", 0, 65535, sim::EServiceSimulator::kPort}},
     "eService payment terminal on 127.0.0.1 (or A) port 3000 (or N) and on a pseudo-terminal",
     nullptr,
     {},
     {"--address"},
     RunEService},
    {"junomat-terminal",
     {},
     "multi-application payment terminal on a pseudo-terminal (COM1), --udp A: also on UDP at A, --tid T: its id",
     nullptr,
     {},
     {"--udp", "--tid"},
     RunJunomatTerminal},
    {"firstdata",
     {},
     "First Data payment terminal (type 903), serial 19200 8N1 or --tcp; it approves every sale and refund "
     "after a prompt, the host connection and the authorisation text",
     [](const OptionValues& v) {
         return Made{std::make_unique<FirstDataServed>(v.at("tcp") != 0), "firstdata"};
     }},
    {"paytel",
     {},
     "PayTel payment terminal (type 904; TCP port 5002, serial 19200 8N1); --itcard: ITCARD (type 905; TCP port "
     "5555, serial 115200 8N1); it approves every sale (and ITCARD refund) after a prompt and the host connection",
     [](const OptionValues& v) {
         const bool itcard = v.at("--itcard") != 0;
         return Made{std::make_unique<sim::PayTelSimulator>(itcard), itcard ? "paytel itcard" : "paytel"};
     },
     {"--itcard"}},
    {"posnet-combo",
     {},
     "Posnet Combo fiscal printer, reached through the stand-in library libposcmbth",
     [](const OptionValues&) {
         return Made{std::make_unique<Served<sim::ComboSimulator>>(), "posnet-combo"};
     }},
    {"elzab",
     {{"--model", 0, 8, 3, {0, 1, 3, 5, 6, 7, 8}}, {"--family", 2, 44, 17, {2, 17, 44}}},
     "Elzab fiscal printer: FP-600 model 0, 1 or 3 (default 3), Mera model 3, 5, 6, 8 (6 and 8 also on "
     "--tcp), family 2, 17 or 44 (default 17)",
     [](const OptionValues& v) {
         const int model = v.at("--model");
         const int family = v.at("--family");
         return Made{std::make_unique<Served<sim::ElzabSimulator>>(model, family),
                     "elzab model " + std::to_string(model) + " family " + std::to_string(family)};
     },
     {},
     {},
     nullptr,
     [](const OptionValues& v) { return sim::ElzabSimulator::ServesTcp(v.at("--model")); }},
    {"orhmet",
     {},
     "Orhmet fiscal printer (types 210-212)",
     [](const OptionValues&) {
         return Made{std::make_unique<Served<sim::OrhmetSimulator>>(), "orhmet"};
     }},
    {"spark",
     {},
     "Spark fiscal printer (type 236)",
     [](const OptionValues&) { return Made{std::make_unique<Served<sim::SparkSimulator>>(), "spark"}; }},
    {"tpline",
     {},
     "TP-Line fiscal printer (types 205, 217)",
     [](const OptionValues&) {
         return Made{std::make_unique<Served<sim::TpLineSimulator>>(), "tpline"};
     }},
    {"dravo",
     {{"--model", 1, 74, 69}},
     "Dravo receipt printer (libquorra), model 1-74 (default 69), --family F: its family code (default by model)",
     nullptr,
     {},
     {"--family"},
     nullptr,
     nullptr,
     [](const OptionValues& v, const TextValues& t, std::string&) -> std::optional<Made> {
         const int model = v.at("--model");
         const auto it = t.find("--family");
         auto printer = std::make_unique<sim::DravoSimulator>(model, it == t.end() ? std::string() : it->second);
         const std::string title = "dravo model " + std::to_string(model) + " family " + printer->Identity().family;
         return Made{std::move(printer), title};
     }},
    {"datecs-register",
     {},
     "Datecs cash register keyed by libvarnox (--fault F: what it does wrong; --keys FILE: the keys it got)",
     nullptr,
     {},
     {"--fault", "--keys"},
     nullptr,
     [](const OptionValues&) { return false; },  // a register keyed on its serial port only
     MakeDatecsRegister},
};

// Takes the row's options out of options (the rest then count as unknown); false with the reason in
// error when one has no acceptable value.
bool TakeDeviceOptions(const DeviceRow& row, std::map<std::string, std::string>& options, OptionValues& values,
                       std::string& error) {
    for (const DeviceOption& o : row.options) {
        int value = o.fallback;
        if (const auto it = options.find(o.flag); it != options.end()) {
            if (!ParseInt(it->second, o.low, o.high, value) ||
                (!o.only.empty() && std::find(o.only.begin(), o.only.end(), value) == o.only.end())) {
                error = std::string(o.flag) + " takes a number " + std::to_string(o.low) + "-" + std::to_string(o.high);
                if (!o.only.empty()) {
                    error = std::string(o.flag) + " takes one of";
                    for (const int n : o.only) error += " " + std::to_string(n);
                }
                return false;
            }
            options.erase(it);
        }
        values[o.flag] = value;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: devsim <device> [--com N] [--tcp PORT] [--verbose] [device options]\n");
    std::fprintf(stderr, "  --com N     the COM port number the printed hint names (default 1)\n");
    std::fprintf(stderr, "  --tcp PORT  serve on 127.0.0.1:PORT instead of a pseudo-terminal (0: any free port)\n");
    std::fprintf(stderr, "  --verbose   print the raw bytes in and out too\n");
    std::fprintf(stderr, "devices:\n");
    for (const DeviceRow& d : kDevices) {
        std::string line = std::string("  ") + d.name;
        for (const DeviceOption& o : d.options) line += std::string(" [") + o.flag + " N]";
        for (const char* flag : d.switches) line += std::string(" [") + flag + "]";
        for (const char* flag : d.texts) line += std::string(" [") + flag + " A]";
        std::fprintf(stderr, "%s  %s\n", line.c_str(), d.help);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string name = argv[1];
    const DeviceRow* row = nullptr;
    for (const DeviceRow& d : kDevices)
        if (name == d.name) row = &d;
    if (!row) return Usage();

    std::map<std::string, std::string> options;
    OptionValues values;
    for (const char* flag : row->switches) values[flag] = 0;
    bool verbose = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            verbose = true;
        } else if (values.count(arg)) {
            values[arg] = 1;
        } else if (arg.starts_with("--") && i + 1 < argc) {
            options[arg] = argv[++i];
        } else {
            std::fprintf(stderr, "devsim: unexpected argument %s\n", arg.c_str());
            return Usage();
        }
    }
    // A device that serves itself has its own ports.
    if (row->run && (options.count("--com") || options.count("--tcp"))) {
        std::fprintf(stderr, "devsim: %s listens on its own ports\n", row->name);
        return Usage();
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
    TextValues texts;
    for (const char* flag : row->texts)
        if (const auto it = options.find(flag); it != options.end()) {
            texts[flag] = it->second;
            options.erase(it);
        }
    std::string error;
    if (!TakeDeviceOptions(*row, options, values, error)) {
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

    if (row->run) return row->run(values, texts, stop.Get());
    if (tcpPort && row->tcp && !row->tcp(values)) {
        std::fprintf(stderr, "devsim: %s is not served on TCP with these options\n", row->name);
        return 2;
    }
    values["tcp"] = tcpPort ? 1 : 0;  // for a device whose framing depends on the line
    Made made;
    if (row->makeWithTexts) {
        auto withTexts = row->makeWithTexts(values, texts, error);
        if (!withTexts) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            return 2;
        }
        made = std::move(*withTexts);
    } else {
        made = row->make(values);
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
