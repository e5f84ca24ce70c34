#include "fine_timing.h"

#include <sys/prctl.h>

#include <thread>

namespace can {

void useFineTimers() {
  thread_local const bool done = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)done;
}

void spinUntil(std::chrono::steady_clock::time_point end) {
  while (std::chrono::steady_clock::now() < end) std::this_thread::yield();
}

}  // namespace can
