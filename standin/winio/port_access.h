// How libwinio reaches the PC's I/O ports: whether the process holds the I/O privilege, the kernel's
// grant of a range of ports to the calling thread (ioperm), and the port instructions. The library goes
// through PortAccess so that a test build can put a recording one in place of the real ports.
#pragma once

#include <cstdint>

namespace winio {

class PortAccess {
public:
    virtual ~PortAccess() = default;
    // Whether this process may be granted ports at all.
    virtual bool Privileged() = 0;
    // Grants the calling thread the count ports from `from` on: true when granted.
    virtual bool Grant(std::uint16_t from, unsigned count) = 0;
    // size is 1, 2 or 4.
    virtual std::uint32_t In(std::uint16_t port, std::uint8_t size) = 0;
    virtual void Out(std::uint16_t port, std::uint32_t value, std::uint8_t size) = 0;
};

// The real ports unless a test build installed others; nullptr restores the real ones. Installed once,
// before any port is touched.
PortAccess& Ports();
void SetPorts(PortAccess* ports);

}  // namespace winio
