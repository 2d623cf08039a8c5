/*
 * Starts a program with posix_spawn, wiring pipes to its standard input and to its standard output
 * and error, and runs it to the end while collecting that output. SpawnWithPipes only starts the
 * child and returns the parent's pipe ends, which the caller must close, and the pid, which it
 * must reap with waitpid. RunChild does both: it writes all the input, closes the input pipe to
 * signal end of file, then reads until end of file or a two-minute deadline.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace rpctest {

SpawnedChild SpawnWithPipes(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    SpawnedChild child;
    int out[2];
    int in[2];
    // O_CLOEXEC keeps the parent's ends out of the child; the dup2 copies made at spawn onto 0, 1
    // and 2 do not carry the flag, so only those survive exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return child;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error shares the output pipe, so both streams interleave in one buffer.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value rather than errno, hence
    // strerror(spawned) below.
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(in[1]);
        child.error = "cannot start " + argv.at(0) + ": " + std::strerror(spawned);
        return child;
    }
    ::signal(SIGPIPE, SIG_IGN);
    child.pid = pid;
    child.in = in[1];
    child.out = out[0];
    return child;
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& extraEnv) {
    ChildResult result;
    const SpawnedChild child = SpawnWithPipes(argv, extraEnv);
    if (child.pid < 0) {
        result.output = child.error;
        return result;
    }
    for (std::size_t at = 0; at < input.size();) {
        const ssize_t n = ::write(child.in, input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::close(child.in);
    // One absolute deadline covers the whole read loop; each poll waits only for what is left of
    // it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buffer[4096];
    for (;;) {
        pollfd p{child.out, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        // A poll timeout or error kills the child; the waitpid below still reaps it.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(child.pid, SIGKILL);
            result.output += "\n(killed: still running after two minutes)";
            break;
        }
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        // Zero means every writer of the pipe has closed it, normally because the child exited.
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // A child ended by a signal, as after the deadline, gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace rpctest
