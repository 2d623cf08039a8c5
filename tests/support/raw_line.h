// The host's side of a simulator's pseudo-terminal, opened as a serial port is: raw and without
// blocking. The descriptor, or -1 when the path cannot be opened; the caller closes it.
#pragma once

#include <fcntl.h>
#include <termios.h>

#include <string>

inline int OpenRawLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}
