// Stopping threads safely: a stopped thread is released from its wait and parks at its next checkpoint.
#include "thread_state.h"

#include <unistd.h>

#include <chrono>
#include <set>

#include "board_clock.h"
#include "client_port.h"
#include "thread_stop.h"

namespace ce {

namespace {

constinit thread_local ThreadStop* current = nullptr;
constinit thread_local int deferred = 0;

// Parked threads outlive the process's static objects, so the kernel's own never get destroyed.
struct KernelWaits {
  std::mutex lock;
  clock::Condition changed;
  // Following a board's virtual clock: the tickets of the waits parked there, which a change wakes.
  std::set<uint64_t> parked;
};

KernelWaits& kernelWaits() {
  static auto& waits = *new KernelWaits;
  return waits;
}

// Touches nothing but the thread's connection, which it closes so that the board knows it has gone; safe
// up to the very end of the process.
[[noreturn]] void park() {
  leaveBoard();
  if (clock::VirtualClock* clock = clock::virtualClock()) clock->release();
  for (;;) pause();
}

// A kernel wait of a process that follows the board's virtual clock: parked on the board by ticket.
void remoteWait(clock::RemoteClock& remote, std::unique_lock<std::mutex>& lock, DWORD milliseconds,
                const std::function<bool()>& over) {
  std::optional<clock::TimePoint> deadline;
  if (milliseconds != INFINITE) deadline = remote.now() + std::chrono::milliseconds(milliseconds);
  while (!over() && !(deadline && remote.now() >= *deadline)) {
    const uint64_t ticket = clock::newTicket();
    kernelWaits().parked.insert(ticket);
    lock.unlock();
    remote.park(ticket, deadline);
    lock.lock();
    kernelWaits().parked.erase(ticket);
  }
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
  KernelWaits& waits = kernelWaits();
  if (clock::RemoteClock* remote = clock::remoteClock()) {
    // Woken before this thread goes on, so that the clock cannot move past them meanwhile.
    for (uint64_t ticket : waits.parked) remote->wake(ticket);
    waits.parked.clear();
  }
  waits.changed.notify_all();
}

bool kernelWait(std::unique_lock<std::mutex>& lock, DWORD milliseconds, const std::function<bool()>& done) {
  auto over = [&] { return done() || stopRequested(); };
  if (clock::RemoteClock* remote = clock::remoteClock())
    remoteWait(*remote, lock, milliseconds, over);
  else if (milliseconds == INFINITE)
    kernelWaits().changed.wait(lock, over);
  else
    kernelWaits().changed.wait_for(lock, std::chrono::milliseconds(milliseconds), over);
  return done();
}

}  // namespace ce
