// The line to one printer: a serial port (by COM number or by device path) or a TCP connection, all
// non-blocking and waited for in poll by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace combo {

class Link {
public:
    virtual ~Link() = default;
    virtual int Fd() const = 0;
    // Bytes read now (0: none there), or -1 when the line is lost.
    virtual long Read(std::uint8_t* buffer, std::size_t max) = 0;
    // Bytes taken now (0: none), or -1 when the line is lost.
    virtual long Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Opens the line of a device handle's kind (1 serial, 2 device path, 3 TCP) from its parameters
// (id -> text); nullptr with the failure's code in error.
std::unique_ptr<Link> OpenLink(int kind, const std::map<unsigned, std::string>& params, int& error);

}  // namespace combo
