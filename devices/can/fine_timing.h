// Waiting to the microsecond. Timers wake tens of microseconds late, more with the default timer slack,
// while a frame at 1 Mbit/s lasts about 120 us: threads that must act at a frame's end sleep most of the
// way and spin the rest.
#pragma once

#include <chrono>

namespace can {

// Lets the calling thread's timed waits end as close to their deadline as the kernel can (once per thread).
void useFineTimers();

// How early a precise wait stops sleeping and starts spinning.
inline constexpr std::chrono::microseconds kSpinMargin{60};

// Spins until `end`.
void spinUntil(std::chrono::steady_clock::time_point end);

}  // namespace can
