// One copy of the program at a time: the first copy holds an exclusive lock on a lock file for as long
// as it runs; a second copy finds the lock taken. The file is VEXLO_LOCK, else vexlo.lock in
// $XDG_RUNTIME_DIR, else in the temporary folder.
#pragma once

#include <string>

namespace dl::vexlo {

class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another copy holds the lock. A lock file that cannot be opened at all does not keep
    // the program from running.
    bool AnotherRuns() const { return m_anotherRuns; }

    static std::string LockPath();

private:
    int m_fd = -1;
    bool m_anotherRuns = false;
};

}  // namespace dl::vexlo
