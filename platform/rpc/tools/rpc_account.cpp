// rpc_account: adds an account to the RPC server's credential store, or gives an account a new password.
//
//   rpc_account --store FILE [--domain DOMAIN] USER
//
// The password is read from the terminal without echo (twice, to catch a typing error), or as the first
// line of standard input when that is not a terminal. Run it as the service account: the store must be
// owned by that account; it is rewritten with mode 0600.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/rpc/credential_store.h"
#include "platform/rpc/crypto.h"

namespace {

constexpr std::size_t kMaxLine = 1024;
constexpr const char* kUsage =
    "usage: rpc_account --store FILE [--domain DOMAIN] USER\n"
    "Adds USER of DOMAIN (empty by default) to the RPC credential store FILE, or sets its new password.\n"
    "The password is read from the terminal without echo, or as the first line of standard input.\n";

// A password as typed, wiped when it ends.
class Password {
public:
    ~Password() { Clear(); }
    void Clear() {
        dl::rpc::crypto::Cleanse(m_bytes.data(), m_bytes.size());
        m_length = 0;
    }
    std::string_view View() const { return {m_bytes.data(), m_length}; }
    // Reads one line from fd (without its line end). False on end of input before any byte, a read
    // error or a line longer than the buffer.
    bool ReadLine(int fd) {
        Clear();
        bool any = false;
        for (;;) {
            char c = 0;
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return any;
            any = true;
            if (c == '\n') break;
            if (m_length == m_bytes.size()) return false;
            m_bytes[m_length++] = c;
        }
        if (m_length > 0 && m_bytes[m_length - 1] == '\r') --m_length;
        return true;
    }

private:
    std::array<char, kMaxLine> m_bytes{};
    std::size_t m_length = 0;
};

// The terminal's settings while echo is off, put back on the way out (a signal included).
termios g_saved{};
volatile sig_atomic_t g_echoOff = 0;

void RestoreEcho() {
    if (g_echoOff) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_echoOff = 0;
    }
}

extern "C" void OnSignal(int signal) {
    RestoreEcho();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) ::signal(s, OnSignal);
        termios quiet = g_saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        g_echoOff = 1;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echoOff = 0;
        m_ok = g_echoOff != 0;
    }
    ~EchoOff() { RestoreEcho(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

int Fail(const std::string& text) {
    std::fprintf(stderr, "rpc_account: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string store;
    std::string domain;
    std::string user;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--store" || arg == "--domain") && i + 1 < argc) {
            (arg == "--store" ? store : domain) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && user.empty()) {
            user = std::string(arg);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (store.empty() || user.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    Password password;
    if (::isatty(STDIN_FILENO)) {
        Password again;
        {
            EchoOff quiet;
            if (!quiet.Ok()) return Fail("cannot turn off the terminal's echo");
            std::fprintf(stderr, "Password for %s%s%s: ", domain.c_str(), domain.empty() ? "" : "\\", user.c_str());
            std::fflush(stderr);
            if (!password.ReadLine(STDIN_FILENO)) return Fail("no password read");
            std::fputs("Repeat the password: ", stderr);
            std::fflush(stderr);
            if (!again.ReadLine(STDIN_FILENO)) return Fail("no password read");
        }
        if (password.View() != again.View()) return Fail("the two passwords differ; nothing was changed");
    } else if (!password.ReadLine(STDIN_FILENO)) {
        return Fail("no password on standard input (one line, at most 1024 bytes)");
    }

    try {
        dl::rpc::CredentialStore::SetAccount(store, user, domain, password.View());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::fprintf(stderr, "rpc_account: account %s%s%s written to %s\n", domain.c_str(), domain.empty() ? "" : "\\",
                 user.c_str(), store.c_str());
    return 0;
}
