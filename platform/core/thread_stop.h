// The kernel's side of TerminateThread: the stop switch of a thread that CreateThread started, and the
// kernel's own waits (Sleep, thread handles), which a stop ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "thread_state.h"

namespace ce {

class ThreadStop {
 public:
  // Releases the thread from the kernel wait or InterruptScope it is in; it parks at its next checkpoint.
  void stop();

 private:
  friend class InterruptScope;
  friend bool stopRequested();

  std::atomic<bool> stopped_{false};
  std::mutex mutex_;  // a wake runs under it, so it runs once and its scope cannot end meanwhile
  const std::function<void()>* wake_ = nullptr;
};

// The switch that the calling thread obeys from now on; null for none. Threads that CreateThread did not
// start have none and cannot be stopped.
void setThreadStop(ThreadStop* stop);

// What kernel waits wait for changes under kernelLock; kernelNotify then wakes the waiters.
std::mutex& kernelLock();
void kernelNotify();
// With kernelLock held: waits until done() holds, the time runs out (never for INFINITE) or the calling
// thread is stopped. Returns done().
bool kernelWait(std::unique_lock<std::mutex>& lock, DWORD milliseconds, const std::function<bool()>& done);

}  // namespace ce
