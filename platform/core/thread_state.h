// What TerminateThread needs from every platform routine: a place where a stopped thread parks for good.
#pragma once

#include <functional>

namespace ce {

// Every platform routine calls this on entry, and blocking ones again before they return. A thread that
// TerminateThread has stopped never returns from it.
void checkpoint();

// A blocking operation that does not wait through the kernel (a socket read, say) says for its duration
// how to wake the thread, so that TerminateThread can release it.
class InterruptScope {
 public:
  explicit InterruptScope(std::function<void()> wake);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace ce
