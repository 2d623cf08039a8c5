/*
 * Supplies the temporary and current folders, the local time through a replaceable source, and the
 * opening of owner-only output files. Every local-time reader goes through LocalTimeNowMs, so one
 * SetLocalTimeSource call redirects them all. OpenOwnFileForWriting does the checks on the file,
 * and CreatePrivateFile wraps its descriptor in a FILE that closes itself.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace dl::platform {

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir && *dir) ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string CurrentDirectory(std::size_t maxChars) {
    // One extra byte for the terminator; getcwd fails when the path needs more, and that gives "".
    std::vector<char> buf(maxChars + 1);
    if (!getcwd(buf.data(), buf.size())) return {};
    return buf.data();
}

namespace {
std::atomic<LocalTimeSource> g_localTimeSource{nullptr};
}  // namespace

LocalTimeMs LocalTimeNowMs() {
    // The source is read atomically, so it may be replaced while other threads read the time.
    if (const LocalTimeSource source = g_localTimeSource.load()) return source();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    LocalTimeMs local;
    localtime_r(&now.tv_sec, &local.tm);
    // tv_nsec is below one billion, so milliseconds lies in 0 to 999.
    local.milliseconds = static_cast<unsigned>(now.tv_nsec / 1000000);
    return local;
}

void SetLocalTimeSource(LocalTimeSource source) { g_localTimeSource = source; }

std::tm LocalTimeNow() { return LocalTimeNowMs().tm; }

std::string FormatLocalTime(const char* format) {
    const std::tm tm = LocalTimeNow();
    char buf[256];
    // strftime returns 0 when the text does not fit, which yields "".
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

int OpenOwnFileForWriting(const std::string& path, bool truncate) {
    // O_EXCL makes creation fail rather than reuse an existing name, and 0600 keeps a new file
    // owner-only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
    // Something has the name already: look before opening, so that no FIFO or device is even opened,
    // then make sure the opened file is the one looked at.
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return -1;
    // O_NONBLOCK keeps this open from hanging if a FIFO took the name after lstat; the fstat below
    // catches such a swap by comparing device and inode.
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == before.st_dev &&
                      st.st_ino == before.st_ino && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
                      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!ours || (truncate && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FilePtr CreatePrivateFile(const std::string& path) {
    const int fd = OpenOwnFileForWriting(path, true);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    // When fdopen fails nothing owns the descriptor, so it is closed here and the FilePtr holds
    // nullptr.
    if (!f) ::close(fd);
    return FilePtr(f);
}

}  // namespace dl::platform
