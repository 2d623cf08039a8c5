#include "platform/fs.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace dl::platform {

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir && *dir) ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string CurrentDirectory(std::size_t maxChars) {
    std::vector<char> buf(maxChars + 1);
    if (!getcwd(buf.data(), buf.size())) return {};
    return buf.data();
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

std::string FormatLocalTime(const char* format) {
    const std::tm tm = LocalTimeNow();
    char buf[256];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace dl::platform
