// A script that serves a whole test program as its outside peer: started once, on the first case,
// instead of once per case (the interpreter and its libraries take longer to start than most cases
// take to run). Each case is one line on the script's standard input, its arguments separated by
// tabs; the script prints what the case printed and ends the case with the line "@@end <code>"
// (0 when the case passed). A script that dies or stops answering is killed and started afresh for
// the next case.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace rpctest {

class ScriptPeer {
public:
    // command: the program (a path) and its arguments that put the script in its serving mode.
    explicit ScriptPeer(std::vector<std::string> command) : m_command(std::move(command)) {}
    ~ScriptPeer() { Stop(false); }
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    // Runs one case; exitCode is the case's code, -1 when the script ended or did not answer
    // within two minutes (a safety net for a broken build, not a measurement).
    ChildResult Run(const std::vector<std::string>& args) {
        ChildResult result;
        if (m_pid < 0 && !Start(result.output)) return result;
        std::string line;
        for (const auto& a : args) line += (line.empty() ? "" : "\t") + a;
        line += '\n';
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t n = ::write(m_in, line.data() + at, line.size() - at);
            if (n <= 0) {
                result.output += "(the script no longer reads its cases)\n";
                Stop(true);
                return result;
            }
            at += static_cast<std::size_t>(n);
        }
        static constexpr char kEnd[] = "@@end ";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        char buffer[4096];
        for (;;) {
            const std::size_t end = EndLine(result.output, kEnd);
            if (end != std::string::npos) {
                const std::size_t eol = result.output.find('\n', end);
                if (eol != std::string::npos) {
                    result.exitCode = std::atoi(result.output.c_str() + end + sizeof kEnd - 1);
                    result.output.resize(end);
                    return result;
                }
            }
            pollfd p{m_out, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                result.output += "\n(killed: no end of the case within two minutes)";
                Stop(true);
                return result;
            }
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                result.output += "\n(the script ended)";
                Stop(false);
                return result;
            }
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    // Where a line starting with marker starts, or npos.
    static std::size_t EndLine(const std::string& text, const char* marker) {
        if (text.rfind(marker, 0) == 0) return 0;
        const std::size_t at = text.find(std::string("\n") + marker);
        return at == std::string::npos ? at : at + 1;
    }

    bool Start(std::string& error) {
        const SpawnedChild child = SpawnWithPipes(m_command);
        if (child.pid < 0) {
            error = child.error;
            return false;
        }
        m_pid = child.pid;
        m_in = child.in;
        m_out = child.out;
        return true;
    }

    // Closing its input ends the script after its current case; kill does not wait for that.
    void Stop(bool kill) {
        if (m_pid < 0) return;
        if (kill) ::kill(m_pid, SIGKILL);
        ::close(m_in);
        ::close(m_out);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = m_in = m_out = -1;
    }

    std::vector<std::string> m_command;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

}  // namespace rpctest
