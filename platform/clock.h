// Time source of every wait in the device layer. Waits are written as "sleep a little, look at the
// clock and the break flag, repeat"; tests replace the clock with a virtual one so that waits of
// several seconds pass at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace dl::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t NowMs() = 0;           // monotonic milliseconds
    virtual void SleepMs(unsigned ms) = 0;       // give up the processor for about ms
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

}  // namespace dl::platform
