/*
 * Chooses the lock file and takes a non-blocking exclusive flock on it when constructed; the lock
 * lasts while the descriptor stays open, until destruction or process exit.
 */
#include "remote/vexlo/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs.h"

namespace dl::vexlo {

std::string SingleInstance::LockPath() {
    if (const char* path = std::getenv("VEXLO_LOCK"); path && *path) return path;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/vexlo.lock";
    return platform::TempFolder() + "/vexlo.lock";
}

SingleInstance::SingleInstance() {
    m_fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) return;
    int rc;
    do rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // Only EWOULDBLOCK means another copy; other failures let this one run.
    if (rc != 0 && errno == EWOULDBLOCK) m_anotherRuns = true;
}

SingleInstance::~SingleInstance() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace dl::vexlo
