// Waiting to the microsecond. Timers wake tens of microseconds late, more with the default timer slack,
// while a frame at 1 Mbit/s lasts about 120 us: a thread that must act at a frame's end spins for the last
// stretch (all of such a frame) where a CPU is free for it, and sleeps before that.
#pragma once

#include "board_clock.h"

namespace can {

// Lets the calling thread's timed waits end as close to their deadline as the kernel can (once per thread).
void useFineTimers();

// Returns at `end` or soon after.
void waitUntil(ce::clock::TimePoint end);

}  // namespace can
