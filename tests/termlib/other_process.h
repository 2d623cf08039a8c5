// Other processes beside a test: a child with its standard input and output on pipes, python3's
// sqlite3 module on the journal file, as another program reading or writing it, and another holder of
// the flock of a folder or a file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

// Another process, with its standard input and output on pipes: each line it prints is read in turn,
// and its standard input ends when the test says so.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = fdopen(out[0], "r");
    }
    ~ChildProcess() { End(); }
    // The next line the process printed (blocks until it does; empty when it ended).
    std::string Line() {
        char buffer[256];
        if (!m_out || !std::fgets(buffer, sizeof buffer, m_out)) return "";
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    bool Write(const std::string& text) {
        return m_in >= 0 && write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Ends the process's input and waits for it to end; its last line.
    std::string End() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
        std::string last = Line();
        if (m_out) fclose(m_out);
        m_out = nullptr;
        if (m_pid > 0) waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return last;
    }
    // The wait status, once ended.
    int Status() const { return m_status; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
    int m_status = -1;
};

// Another process that holds the flock of a folder or a file until its input ends: the kept file's lock
// is its db folder's, the daily log's is the day's file's.
class FlockProcess : public ChildProcess {
public:
    explicit FlockProcess(const std::string& path)
        : ChildProcess({"python3", "-c",
                        "import fcntl, os, sys\n"
                        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                        "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                        "print('held', flush=True)\n"
                        "sys.stdin.read()\n"
                        "print('done', flush=True)\n",
                        path}) {}
};

// Another process on the journal: python3's sqlite3 module runs the script with the file's name as
// its argument.
class SqliteProcess : public ChildProcess {
public:
    SqliteProcess(const std::string& file, const char* script) : ChildProcess({"python3", "-c", script, file}) {}
};

// A writer in another process that holds the journal's write lock until its input ends.
constexpr const char* kHoldWriteLock =
    "import sqlite3, sys\n"
    "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
    "c.execute('BEGIN IMMEDIATE')\n"
    "print('held', flush=True)\n"
    "sys.stdin.read()\n"
    "c.execute('COMMIT')\n"
    "print('done', flush=True)\n";
