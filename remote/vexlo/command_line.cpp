#include "remote/vexlo/command_line.h"

#include <cctype>

namespace dl::vexlo {
namespace {

// The decimal number at the start of text; conversion stops at the first non-digit, no digits give
// 0, and a number too long for any port stops growing instead of wrapping.
std::uint64_t LeadingNumber(std::string_view text) {
    constexpr std::uint64_t kCap = 1'000'000'000'000ULL;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        if (value < kCap) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

CommandLine ParseCommandLine(std::string_view line) {
    CommandLine result;
    std::string lower(line);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t e = lower.find("/e");
    const std::size_t s = lower.find("/s");
    if (e != 0 && s != 0) return result;
    if (s == std::string::npos) {
        if (line.size() > 3 && line[0] == '/' && lower[1] == 'e') result.port = LeadingNumber(line.substr(2));
        return result;
    }
    result.startAtOnce = true;
    if (e != std::string::npos) {
        const std::string_view cut = e < s ? line.substr(0, s) : line;
        result.port = LeadingNumber(cut.substr(e + 2));
    }
    return result;
}

std::string JoinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

}  // namespace dl::vexlo
