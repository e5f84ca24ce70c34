// The process's clock is a test's virtual clock while this lives: made before the threads that read the
// clock start, gone after they stop.
#pragma once

#include "board_clock.h"

namespace testsupport {

struct UseVirtualClock {
  explicit UseVirtualClock(ce::clock::VirtualClock& clock) { ce::clock::useVirtualClock(&clock); }
  ~UseVirtualClock() { ce::clock::useVirtualClock(nullptr); }
  UseVirtualClock(const UseVirtualClock&) = delete;
  UseVirtualClock& operator=(const UseVirtualClock&) = delete;
};

}  // namespace testsupport
