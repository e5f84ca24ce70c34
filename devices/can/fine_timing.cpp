#include "fine_timing.h"

#include <sys/prctl.h>

namespace can {

void useFineTimers() {
  thread_local const bool done = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)done;
}

void spinUntil(std::chrono::steady_clock::time_point end) {
  // No yield: on a busy CPU a yielding thread may not run again for a whole time slice.
  while (std::chrono::steady_clock::now() < end) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace can
