// A small host program: prints one receipt through libnorrat the way an ERP does it (open the
// receipt with its lines, poll, end it with totals and footer, poll, read the result), showing the
// library's progress notices. Polish texts from the library are Windows-1250; they are shown as
// UTF-8.
//
// Without --port or --tcp it starts the Posnet printer simulator (devsim) on a pseudo-terminal,
// points COM port 1 at it and shows every frame the printer received.
//
//   demo [--type N] [--port N] [--tcp A.B.C.D:PORT]
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "examples/progress_line.h"
#include "norrat.h"

extern char** environ;

namespace {

std::mutex g_output;

// printf to stdout, one whole line at a time from any thread.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
    std::lock_guard lock(g_output);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

std::string Utf8(const char* cp1250) {
    std::string in(cp1250 ? cp1250 : "");
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out(in.size() * 3 + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

void OnProgress(int code, const char* text, int percent, int error) {
    Say("%s", demo::ProgressLine(code, Utf8(text), percent, error).c_str());
}

// The Posnet model the simulator plays for a device type of the older command set.
int SimulatorModel(int deviceType) {
    switch (deviceType) {
        case 201: return 2;
        case 215:
        case 216: return 3;
        case 219:
        case 254: return 4;
        case 207:
        case 208: return 5;
        case 209: return 6;
        case 220: return 7;
        case 221: return 9;
        case 206:
        case 218: return 12;
        default: return 1;
    }
}

// devsim as a child process: it tells where its pseudo-terminal is, then describes every frame the
// printer receives; a thread shows those lines as they come.
class Simulator {
public:
    bool Start(int model, int comPort) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const std::string modelText = std::to_string(model);
        const std::string comText = std::to_string(comPort);
        const char* argv[] = {DEVSIM_PATH, "posnet", "--model", modelText.c_str(), "--com", comText.c_str(), nullptr};
        const int spawned = posix_spawn(&m_pid, DEVSIM_PATH, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        m_lines = fdopen(out[0], "r");
        if (!m_lines) {
            close(out[0]);
            return false;
        }
        // "export FPRN_COM<n>=<path>" names the port; everything before it is shown as it is.
        const std::string variable = "FPRN_COM" + comText + "=";
        for (std::string line; ReadLine(line);) {
            Say("  simulator: %s\n", line.c_str());
            const auto at = line.find(variable);
            if (at == std::string::npos) continue;
            setenv(("FPRN_COM" + comText).c_str(), line.substr(at + variable.size()).c_str(), 1);
            m_reader = std::thread([this] {
                // Frames are described from their mnemonic on ("$h 0 ..."); the rest is the
                // simulator's own news.
                for (std::string said; ReadLine(said);) {
                    const bool frame = !said.empty() && (said[0] == '$' || said[0] == '#');
                    Say(frame ? "  printer got: %s\n" : "  simulator: %s\n", said.c_str());
                }
            });
            return true;
        }
        return false;
    }

    // Stops the simulator and shows what it still had to say.
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_lines) std::fclose(m_lines);
        m_lines = nullptr;
    }

    ~Simulator() { Stop(); }

private:
    bool ReadLine(std::string& line) {
        line.clear();
        for (int c; (c = std::fgetc(m_lines)) != EOF;) {
            if (c == '\n') return true;
            line += static_cast<char>(c);
        }
        return !line.empty();
    }

    pid_t m_pid = -1;
    FILE* m_lines = nullptr;
    std::thread m_reader;
};

bool WaitForJob() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!FPrnIsDone()) {
        if (std::chrono::steady_clock::now() > until) {
            FPrnBreakJob();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts a job, waits for it and shows its result; true when it ran and the printer accepted it.
template <class Job>
bool Step(const char* what, Job job) {
    Say("%s\n", what);
    const int started = job();
    if (started && !WaitForJob()) {
        Say("  the job did not end in time\n");
        return false;
    }
    const int error = FPrnError();
    if (error == 0) Say("  %s: error 0\n", started ? "done" : "not started");
    else Say("  %s: error %d \"%s\"\n", started ? "done" : "not started", error, Utf8(FPrnErrMsg()).c_str());
    return started && error == 0;
}

void Text(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

}  // namespace

int main(int argc, char** argv) {
    FPrnConfig config{};
    config.nDeviceType = 200;
    config.nPort = 1;
    config.nBaud = 9600;
    bool ownPrinter = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--type")) {
            config.nDeviceType = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--port")) {
            config.nPort = std::atoi(argv[i + 1]);
            ownPrinter = true;
        } else if (!std::strcmp(argv[i], "--tcp")) {
            unsigned a, b, c, d, port;
            if (std::sscanf(argv[i + 1], "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) != 5) return 2;
            config.nConnection = FPRN_CONNECTION_TCP;
            config.nPort = static_cast<int>(a << 24 | b << 16 | c << 8 | d);
            config.nTcpPort = static_cast<int>(port);
            ownPrinter = true;
        }
    }
    config.pfnProgress = &OnProgress;
    Say("libnorrat demo: device type %d, port %d\n", config.nDeviceType, config.nPort);

    Simulator simulator;
    if (!ownPrinter) {
        Say("Starting the Posnet printer simulator\n");
        if (!simulator.Start(SimulatorModel(config.nDeviceType), config.nPort)) {
            Say("The simulator did not start (%s).\n", DEVSIM_PATH);
            return 1;
        }
    }
    FPrnCreate(nullptr);

    FPrnItem lines[2]{};
    Text(lines[0].szName, sizeof lines[0].szName, "Chleb \xBFytni");  // Windows-1250, as hosts send it
    lines[0].dVatRate = 5.0;
    lines[0].dPrice = lines[0].dDiscPrice = 4.50;
    lines[0].dQuantity = 2;
    lines[0].dValue = lines[0].dDiscValue = 9.00;
    Text(lines[0].szUnit, sizeof lines[0].szUnit, "szt.");
    Text(lines[1].szName, sizeof lines[1].szName, "Mas\xB3o 200g");
    lines[1].dVatRate = 5.0;
    lines[1].dPrice = lines[1].dDiscPrice = 7.99;
    lines[1].dQuantity = 1;
    lines[1].dValue = lines[1].dDiscValue = 7.99;
    Text(lines[1].szUnit, sizeof lines[1].szUnit, "szt.");
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[1] = 16.99;
    totals.dAmount[2] = 20.00;
    FPrnBillFooter footer{};
    Text(footer.szLine[0], sizeof footer.szLine[0], "Kasa 1");

    bool printed = false;
    if (Step("Opening the receipt", [&] { return FPrnOpenBill(&config, lines, 2, &header); })) {
        printed = Step("Ending the receipt", [&] { return FPrnEndBill(&config, &totals, &footer); });
        if (!printed) Step("Cancelling the receipt", [&] { return FPrnCancelBill(&config); });
    }
    FPrnDelete();
    simulator.Stop();
    Say("%s\n", printed ? "The receipt was printed." : "The receipt was not printed.");
    return printed ? 0 : 1;
}
