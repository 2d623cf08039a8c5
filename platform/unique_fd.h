// Owns a file descriptor (a port, a socket, a pipe end, a pseudo-terminal side) and closes it. One
// type for every layer: it lives in the root namespace so that the platform code, the RPC server, the
// simulators and the tests all name it the same way.
#pragma once

#include <unistd.h>

#include <utility>

namespace dl {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it; the object is left empty.
    int Release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held (if any) and takes fd instead.
    void Reset(int fd = -1) {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0 && old != fd) ::close(old);
    }

private:
    int m_fd = -1;
};

}  // namespace dl
