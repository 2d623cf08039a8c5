// The PC's own I/O ports, for cash drawers wired to them on PC-based POS hardware: reached only through
// the outside library WinIo (libwinio.so), loaded by file name beside libquorra (then from the install
// folder) the first time the host selects such a drawer, and kept for the process. When the library or
// one of its three functions is missing, port I/O stays unavailable: every access does nothing and
// reads 0. Port I/O runs on the calling thread, outside the exchange lock.
#pragma once

#include <cstdint>

namespace quorra {

class QvPortIo {
public:
    static QvPortIo& Instance();

    // Loads and initialises the library once per process (later calls do nothing).
    void Bind();
    bool Available() const { return m_get != nullptr; }
    // size bytes (1, 2 or 4) at the port; 0 while unavailable.
    std::uint32_t Read(std::uint16_t port, int size);
    void Write(std::uint16_t port, std::uint32_t value, int size);

private:
    QvPortIo() = default;

    bool m_bound = false;
    int (*m_init)() = nullptr;
    int (*m_get)(std::uint16_t, std::uint32_t*, std::uint8_t) = nullptr;
    int (*m_set)(std::uint16_t, std::uint32_t, std::uint8_t) = nullptr;
};

}  // namespace quorra
