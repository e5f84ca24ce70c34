// What TerminateThread needs from every platform routine: a place where a stopped thread parks for good.
#pragma once

#include <functional>

namespace ce {

// Every platform routine calls this on entry, and blocking ones again before they return. A thread that
// TerminateThread has stopped never returns from it.
void checkpoint();

// Whether TerminateThread has stopped the calling thread: a blocking operation that wakes up finds out
// here that it should give up rather than wait again.
bool stopRequested();

// Holds off parking while the thread runs code that keeps books of its own on the thread's calls (the
// board's device manager, hosted in-process): a thread stopped in there is released from its waits, leaves,
// and parks at the next checkpoint after the scope. Scopes nest.
class DeferStop {
 public:
  DeferStop();
  ~DeferStop();
  DeferStop(const DeferStop&) = delete;
  DeferStop& operator=(const DeferStop&) = delete;
};

// A blocking operation that does not wait through the kernel (a socket read, say) says for its duration
// how to wake the thread, so that TerminateThread can release it. The wake runs once, on the terminating
// thread, or at once in the constructor when the thread is already stopped; its effect must therefore
// last (shut a socket down, do not just signal). Open the scope before taking any lock that the wake
// takes. Scopes do not nest. The thread parks at the routine's next checkpoint, not here, so that the
// routine can first let go of what it holds.
class InterruptScope {
 public:
  explicit InterruptScope(std::function<void()> wake);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  const std::function<void()> wake_;
};

}  // namespace ce
