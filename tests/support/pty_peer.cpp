/*
 * Opens a pseudo-terminal pair, makes it raw, exports its path as FPRN_COM<n> and starts a reader
 * thread. That thread polls the master side in 5 ms rounds, hands each read to the PeerLog and
 * writes the responder's answer back. HangUp and the destructor stop and join that thread before
 * they close the descriptors. HoldFromAnotherProcess forks a child that opens and flocks the port
 * and then blocks on a pipe; Release closes the pipe and reaps the child.
 */
#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

PtyPeer::PtyPeer(int comPort) : m_comPort(comPort) {
    char name[256];
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    m_path = name;
    termios t{};
    tcgetattr(m_slave, &t);
    cfmakeraw(&t);
    tcsetattr(m_slave, TCSANOW, &t);
    // The master is non-blocking, so a write to a full buffer returns at once and Send retries it
    // after 1 ms.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    setenv(("FPRN_COM" + std::to_string(comPort)).c_str(), m_path.c_str(), 1);
    m_reader = std::thread(&PtyPeer::ReaderLoop, this);
}

PtyPeer::~PtyPeer() {
    // The reader is joined before any descriptor is closed, so it never polls or reads a closed
    // one.
    m_stop = true;
    if (m_reader.joinable()) m_reader.join();
    Release();
    unsetenv(("FPRN_COM" + std::to_string(m_comPort)).c_str());
    if (m_master >= 0) close(m_master);
    if (m_slave >= 0) close(m_slave);
}

void PtyPeer::Send(const Bytes& data) {
    std::size_t done = 0;
    // After HangUp m_master is -1, so Send writes nothing.
    while (done < data.size() && m_master >= 0) {
        const ssize_t n = write(m_master, data.data() + done, data.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PtyPeer::HangUp() {
    m_stop = true;
    if (m_reader.joinable()) m_reader.join();
    if (m_master >= 0) close(m_master);
    m_master = -1;
    if (m_slave >= 0) close(m_slave);
    m_slave = -1;
}

void PtyPeer::HoldFromAnotherProcess() {
    int fds[2];
    if (pipe(fds) != 0) return;
    int ready[2];
    if (pipe(ready) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        close(ready[0]);
        const int fd = open(m_path.c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0) flock(fd, LOCK_EX);
        char c = 1;
        if (write(ready[1], &c, 1) < 0) _exit(1);
        // This read blocks until Release closes the write end; it then sees end of file, and the
        // exit drops the lock.
        if (read(fds[0], &c, 1) < 0) _exit(1);  // held until the parent closes the pipe
        _exit(0);
    }
    close(fds[0]);
    close(ready[1]);
    char c;
    // The parent returns only once the child has taken the lock, or has failed to open the port.
    if (read(ready[0], &c, 1) < 0) c = 0;
    close(ready[0]);
    m_holder = pid;
    m_holderPipe = fds[1];
}

void PtyPeer::Release() {
    if (m_holder <= 0) return;
    close(m_holderPipe);
    waitpid(m_holder, nullptr, 0);
    m_holder = -1;
    m_holderPipe = -1;
}

void PtyPeer::ReaderLoop() {
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        // The 5 ms time-out bounds how long the loop takes to notice m_stop.
        if (poll(&p, 1, 5) <= 0) continue;
        std::uint8_t buf[4096];
        const ssize_t n = read(m_master, buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const Bytes answer = m_log.Arrived(Bytes(buf, buf + n));
        if (!answer.empty()) Send(answer);
    }
}
