// The program's command line: "/e<port>" names the TCP port of the server and "/s" starts it at once
// without showing the console's prompt. The line counts only when one of the two stands at its very
// start; letters are compared in either case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dl::vexlo {

struct CommandLine {
    static constexpr std::uint64_t kDefaultPort = 6789;
    // The number after "/e" as written (0 when no digits follow; large numbers are kept, not wrapped),
    // or the default port.
    std::uint64_t port = kDefaultPort;
    bool startAtOnce = false;
};

// The line after the program's name.
CommandLine ParseCommandLine(std::string_view line);

// The arguments after the program's name joined by blanks, as one line.
std::string JoinArguments(int argc, const char* const* argv);

}  // namespace dl::vexlo
