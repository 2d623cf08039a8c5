/*
 * Runs the openssl command as a child process through posix_spawnp, with one pipe for its standard
 * input and another that carries its standard output and error together. RunOpenssl runs short
 * commands to completion, and MakeTestCertificates chains four of them to build keys and
 * certificates in a folder. OutsideTlsServer keeps a long-running s_server child. Start writes the
 * answer into the child's input, then polls its output until the server prints ACCEPT. Output and
 * Finish drain what it printed, and Finish or the destructor stops and reaps it.
 */
#include "tests/cardterm/outside_tls_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

// Used to pass the parent's environment on to the child.
extern char** environ;

namespace {

// Starts the openssl command in folder with its input and output on pipes.
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder, int& in, int& out) {
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps these ends out of other children. The dup2 actions make copies on 0, 1 and 2
    // that survive exec.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return -1;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return -1;
    }
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into `all`, which must outlive the posix_spawnp call.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // Standard output and error share one pipe, so the output mixes both in arrival order.
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return -1;
    }
    in = toChild[1];
    out = fromChild[0];
    return pid;
}

}  // namespace

bool RunOpenssl(const std::vector<std::string>& args, const std::string& folder, std::string& output) {
    int in = -1;
    int out = -1;
    const pid_t pid = Spawn(args, folder, in, out);
    if (pid < 0) {
        output = "cannot start openssl";
        return false;
    }
    ::close(in);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        // The output is read to its end before waitpid, so the child never blocks on a full pipe.
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only for a normal exit with code 0; a child killed by a signal counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeTestCertificates(const std::string& folder, std::string& error) {
    // Root and rogue are separate self-signed certificates with the same subject, so only their
    // keys differ. The PED request is signed by root with serial 2. Relative file names land in
    // folder through the chdir.
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "root.key",
         "-out", "root.pem", "-subj", "/CN=Test PED Root", "-days", "2"},
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "rogue.key",
         "-out", "rogue.pem", "-subj", "/CN=Test PED Root", "-days", "2"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ped.key", "-out",
         "ped.csr", "-subj", "/CN=Test PED"},
        {"x509", "-req", "-in", "ped.csr", "-CA", "root.pem", "-CAkey", "root.key", "-set_serial", "2", "-out",
         "ped.pem", "-days", "2"},
    };
    for (const auto& step : steps) {
        std::string output;
        if (!RunOpenssl(step, folder, output)) {
            error = "openssl " + step.front() + ": " + output;
            return false;
        }
    }
    return true;
}

// Stops a server that was never finished; Finish sets m_pid to -1, so it is not killed twice.
OutsideTlsServer::~OutsideTlsServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
}

bool OutsideTlsServer::Start(const std::string& address, unsigned port, const std::string& certificate,
                             const std::string& key, const std::string& answer, std::string& error) {
    // -naccept 1 ends the server after one connection. It runs in "/", so certificate and key
    // paths resolve from there.
    m_pid = Spawn({"s_server", "-accept", address + ":" + std::to_string(port), "-cert", certificate, "-key", key,
                   "-naccept", "1"},
                  "/", m_in, m_out);
    if (m_pid < 0) {
        error = "cannot start openssl s_server";
        return false;
    }
    // The answer waits in the pipe until a client is there; the input stays open, since its end
    // would end the server.
    for (std::size_t at = 0; at < answer.size();) {
        // Loops over partial writes and stops on an error.
        const ssize_t n = ::write(m_in, answer.data() + at, answer.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_output.find("ACCEPT\n") == std::string::npos) {
        // The time left is computed each round, so all polls share the one 30-second limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
        // m_out below zero means the server's output ended before it was listening.
        if (left <= 0 || m_out < 0) {
            error = "s_server did not start listening: " + m_output;
            return false;
        }
        ReadAvailable(static_cast<int>(left));
    }
    return true;
}

void OutsideTlsServer::ReadAvailable(int timeoutMs) {
    if (m_out < 0) return;
    pollfd p{m_out, POLLIN, 0};
    // Returns without reading on a timeout or a poll error. Each call reads at most one chunk.
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n > 0) {
        m_output.append(buffer, static_cast<std::size_t>(n));
    } else {
        ::close(m_out);
        m_out = -1;
    }
}

std::string OutsideTlsServer::Output() {
    // Polling with zero picks up at most one chunk that is already waiting.
    ReadAvailable(0);
    return m_output;
}

void OutsideTlsServer::Finish() {
    if (m_pid <= 0) return;
    // Reads until end of file or for one minute in one-second polls, then sends SIGTERM anyway,
    // which stops a server that is still running, and reaps it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (m_out >= 0 && std::chrono::steady_clock::now() < limit) ReadAvailable(1000);
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
