// Time source of every wait in the device layer. A wait blocks in Poll on the descriptors it waits
// for (a device, a break event) until they are ready or its time is up; tests replace the clock with
// a virtual one so that waits of several seconds pass at once.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dl::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t NowMs() = 0;      // monotonic milliseconds
    virtual void SleepMs(unsigned ms) = 0;  // give up the processor for about ms
    // Waits until one of the descriptors is ready or timeoutMs has passed on this clock (negative:
    // no limit), as poll(2) does; the count of ready descriptors, 0 when the time is up first. A
    // clock may return early with 0 (callers loop to their deadline). This one looks without
    // blocking and otherwise sleeps 1 ms, which lets a virtual clock run waits at once; the steady
    // clock blocks in poll.
    virtual int Poll(pollfd* fds, std::size_t count, int timeoutMs);
    // True for a clock whose Poll blocks for the time asked (the steady clock); a test clock that
    // counts sleeps keeps pauses in 10 ms rounds instead.
    virtual bool BlocksInPoll() const { return false; }
};

// The clock in use (a steady clock unless a test installed another).
Clock& CurrentClock();
// Installs a clock; nullptr restores the steady clock. Not for use while waits run.
void SetClock(Clock* clock);

// Gives up the rest of the time slice.
void YieldSlice();

// Waits seconds (fractions allowed) in rounds of 10 ms; after each round a set flag ends the wait.
// Returns false when the flag ended it, true when the time passed.
bool SleepUnlessBroken(double seconds, const std::atomic<bool>& breakFlag);
// The same, blocked in one poll on wakeFd (an event a break signals) instead of rounds.
bool SleepUnlessBroken(double seconds, const std::atomic<bool>& breakFlag, int wakeFd);

}  // namespace dl::platform
