#include "fine_timing.h"

#include <sys/prctl.h>

#include <thread>

#include "cpu_share.h"

namespace ce::clock {
namespace {

// How early a precise wait stops sleeping and starts spinning. Timers here wake 40 us late at the median
// and far later on a busy host, and a sleeping thread's CPU wakes slowly: a frame at 1 Mbit/s (up to about
// 160 us) is waited for by spinning throughout, longer waits sleep their first part.
constexpr std::chrono::microseconds kSpinMargin{160};

}  // namespace

void useFineTimers() {
  thread_local const bool done = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)done;
}

void waitPreciselyUntil(TimePoint end) {
  useFineTimers();
  // In virtual time a wait takes no host time: nothing to spin for.
  if (isVirtual() || !spinPays()) {
    sleepUntil(end);
    return;
  }
  sleepUntil(end - kSpinMargin);
  // No yield: on a busy CPU a yielding thread may not run again for a whole time slice.
  while (Clock::now() < end) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace ce::clock
