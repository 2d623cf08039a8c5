// Seconds on the thread's CPU clock and on the monotonic clock, for benchmarks that report the
// CPU time of a wait against its wall time.
#pragma once

#include <ctime>

inline double ClockSeconds(clockid_t which) {
    timespec ts{};
    clock_gettime(which, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
inline double ThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }
inline double WallSeconds() { return ClockSeconds(CLOCK_MONOTONIC); }
