#include "tests/support/tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

int Listen(std::uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

}  // namespace

TcpPeer::TcpPeer() {
    m_listener = Listen(&m_port);
    m_thread = std::thread(&TcpPeer::AcceptLoop, this);
}

TcpPeer::~TcpPeer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_conn >= 0) close(m_conn);
    close(m_listener);
}

std::uint16_t TcpPeer::FreeLoopbackPort() {
    std::uint16_t port = 0;
    close(Listen(&port));
    return port;
}

bool TcpPeer::WaitConnected() const {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_conn >= 0 && !m_ending; });
}

void TcpPeer::Send(const Bytes& data) {
    if (!WaitConnected()) return;
    std::lock_guard lock(m_mutex);
    SendLocked(m_conn, data);
}

void TcpPeer::SendLocked(int conn, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size() && m_conn == conn && conn >= 0 && !m_ending) {
        const ssize_t n = send(conn, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void TcpPeer::Reset() { EndConnection(true); }

void TcpPeer::CloseConnection() { EndConnection(false); }

void TcpPeer::EndConnection(bool reset) {
    std::unique_lock lock(m_mutex);
    if (m_conn < 0 || m_ending) return;
    if (reset) {
        // Closed with no lingering, the socket goes with a reset rather than an orderly end.
        linger lg{1, 0};
        setsockopt(m_conn, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
        // The FIN goes now, and the accept thread's poll wakes to close the socket.
        shutdown(m_conn, SHUT_RDWR);
    }
    if (m_acceptThread == std::this_thread::get_id()) {
        CloseLocked();
        return;
    }
    // Only the accept thread closes: it polls and reads the socket, and a number closed under it could
    // be given to another socket of the process before its next read.
    m_ending = true;
    m_cv.wait(lock, [&] { return !m_ending; });
}

void TcpPeer::CloseLocked() {
    close(m_conn);
    m_conn = -1;
    m_ending = false;
    m_cv.notify_all();
}

void TcpPeer::AcceptLoop() {
    {
        std::lock_guard lock(m_mutex);
        m_acceptThread = std::this_thread::get_id();
    }
    while (!m_stop) {
        int conn;
        {
            std::lock_guard lock(m_mutex);
            if (m_ending) CloseLocked();
            conn = m_conn;
        }
        pollfd p{conn >= 0 ? conn : m_listener, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) continue;
        if (conn < 0) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(m_mutex);
                m_conn = fd;
            }
            m_cv.notify_all();
            continue;
        }
        {
            // Ended while polling: what arrived since is not the device's to read.
            std::lock_guard lock(m_mutex);
            if (m_ending) continue;
        }
        std::uint8_t buf[4096];
        const ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            std::lock_guard lock(m_mutex);
            if (m_conn == conn) CloseLocked();
            continue;
        }
        const Bytes answer = m_log.Arrived(Bytes(buf, buf + n));
        if (answer.empty()) continue;
        // The answer goes on the connection it answers, if that is still open.
        std::lock_guard lock(m_mutex);
        SendLocked(conn, answer);
    }
}
