// Stopping threads safely: a stopped thread is released from its wait and parks at its next checkpoint.
#include "thread_state.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>

#include "thread_stop.h"

namespace ce {

namespace {

constinit thread_local ThreadStop* current = nullptr;
constinit thread_local int deferred = 0;

// Parked threads outlive the process's static objects, so the kernel's own never get destroyed.
struct KernelWaits {
  std::mutex lock;
  std::condition_variable changed;
};

KernelWaits& kernelWaits() {
  static auto& waits = *new KernelWaits;
  return waits;
}

// Touches nothing, so it is safe up to the very end of the process.
[[noreturn]] void park() {
  for (;;) pause();
}

}  // namespace

bool stopRequested() {
  return current && current->stopped_.load(std::memory_order_acquire);
}

void checkpoint() {
  if (deferred == 0 && stopRequested()) park();
}

DeferStop::DeferStop() {
  ++deferred;
}

DeferStop::~DeferStop() {
  --deferred;
}

void setThreadStop(ThreadStop* stop) {
  current = stop;
}

void ThreadStop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_release);
    if (wake_) (*wake_)();
  }
  // A waiter that saw the flag still clear is asleep by the time the lock is free, so the notify reaches it.
  std::lock_guard lock(kernelLock());
  kernelNotify();
}

InterruptScope::InterruptScope(std::function<void()> wake) : wake_(std::move(wake)) {
  if (!current) return;
  std::lock_guard lock(current->mutex_);
  if (current->stopped_.load(std::memory_order_relaxed))
    wake_();
  else
    current->wake_ = &wake_;
}

InterruptScope::~InterruptScope() {
  if (!current) return;
  std::lock_guard lock(current->mutex_);
  current->wake_ = nullptr;
}

std::mutex& kernelLock() {
  return kernelWaits().lock;
}

void kernelNotify() {
  kernelWaits().changed.notify_all();
}

bool kernelWait(std::unique_lock<std::mutex>& lock, DWORD milliseconds, const std::function<bool()>& done) {
  auto over = [&] { return done() || stopRequested(); };
  if (milliseconds == INFINITE)
    kernelWaits().changed.wait(lock, over);
  else
    kernelWaits().changed.wait_for(lock, std::chrono::milliseconds(milliseconds), over);
  return done();
}

}  // namespace ce
