// Waiting to the microsecond. Timers wake tens of microseconds late, more with the default timer slack
// and far more on a busy host, while a CAN frame at 1 Mbit/s lasts about 120 us and an I2C page write at
// 400 kHz under a millisecond: a model thread that must act at such an end spins for the last stretch
// where a CPU is free for it, and sleeps before that.
#pragma once

#include "board_clock.h"

namespace ce::clock {

// Lets the calling thread's timed waits end as close to their deadline as the kernel can (once per thread).
void useFineTimers();

// Returns at `end` or soon after.
void waitPreciselyUntil(TimePoint end);

}  // namespace ce::clock
