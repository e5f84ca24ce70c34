// Ctrl-C and SIGTERM as a request to stop: a long-running command ends its work in order rather than die.
#pragma once

#include "listeners.h"

namespace posix {

// While it lives, SIGINT and SIGTERM raise `stop` (one at a time in a process). With `secondEnds`, the
// second signal ends the process at once, as it would without the guard. Afterwards they are ignored:
// the command is finishing already.
class StopOnSignals {
 public:
  explicit StopOnSignals(StopEvent& stop, bool secondEnds = false);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
};

}  // namespace posix
