#include "board_clock.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "client_port.h"

namespace ce::clock {
namespace {

std::atomic<VirtualClock*> inProcess{nullptr};

// A woken flag's wait and its wake. The wake only names the flag's address, as a mutex's unlock does: the
// waiter may return and end the flag as soon as it is set.
void waitUntilSet(std::atomic<std::uint32_t>& flag) {
  while (flag.load(std::memory_order_acquire) == 0)
    ::syscall(SYS_futex, &flag, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void set(std::atomic<std::uint32_t>& flag) {
  flag.store(1, std::memory_order_release);
  ::syscall(SYS_futex, &flag, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

Clock::time_point fromSteady(std::chrono::steady_clock::time_point at) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(at.time_since_epoch()));
}

std::chrono::steady_clock::time_point toSteady(TimePoint at) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(at.time_since_epoch()));
}

}  // namespace

Clock::time_point Clock::now() noexcept {
  if (VirtualClock* clock = inProcess.load(std::memory_order_acquire)) return clock->now();
  if (RemoteClock* remote = remoteClock()) return remote->now();
  return fromSteady(std::chrono::steady_clock::now());
}

bool VirtualClock::ByDeadline::operator()(const Waiter* a, const Waiter* b) const {
  return *a->deadline_ != *b->deadline_ ? *a->deadline_ < *b->deadline_ : a->seq_ < b->seq_;
}

VirtualClock::VirtualClock(Clock::duration start) : now_(start.count()) {}

TimePoint VirtualClock::now() const {
  return TimePoint(Clock::duration(now_.load(std::memory_order_acquire)));
}

void VirtualClock::hold() {
  std::lock_guard held(mutex_);
  ++running_;
}

void VirtualClock::release() {
  std::unique_lock held(mutex_);
  --running_;
  advance(held);
  unlock(held);
}

// A wait or a release without a token is a fault in the board, which would let time run away: it ends
// the board at once, where it happened.
void VirtualClock::checkCount() const {
  if (running_ >= 0) return;
  std::fputs("virtual clock: a thread gave up a token it did not hold\n", stderr);
  std::abort();
}

bool VirtualClock::park(Waiter& waiter) {
  std::unique_lock held(mutex_);
  const bool parked = parkLocked(waiter, held);
  unlock(held);
  if (parked) waitUntilSet(waiter.woken_);
  return !waiter.timedOut_;
}

void VirtualClock::parkDetached(Waiter& waiter) {
  std::unique_lock held(mutex_);
  if (!parkLocked(waiter, held)) finishWake(waiter);
  unlock(held);
}

// False when the waiter need not wait: woken already, or its deadline has come.
bool VirtualClock::parkLocked(Waiter& waiter, std::unique_lock<std::mutex>& held) {
  if (waiter.state_ == Waiter::State::woken) return false;
  if (waiter.deadline_ && *waiter.deadline_ <= now()) {
    waiter.state_ = Waiter::State::woken;
    waiter.timedOut_ = true;
    return false;
  }
  waiter.state_ = Waiter::State::parked;
  waiter.seq_ = nextSeq_++;
  ++parked_;
  if (waiter.deadline_) timed_.insert(&waiter);
  --running_;
  advance(held);
  return true;
}

// The last that the clock does with a waiter that it wakes: its flag waits for the lock's release.
void VirtualClock::finishWake(Waiter& waiter) {
  waiter.state_ = Waiter::State::woken;
  if (waiter.onWake_)
    waiter.onWake_(waiter.timedOut_);
  else
    toSet_ = &waiter.woken_;
}

// Set under the lock, a waiter's flag let the woken thread run first, only to wait for the lock.
void VirtualClock::unlock(std::unique_lock<std::mutex>& held) {
  std::atomic<std::uint32_t>* woken = std::exchange(toSet_, nullptr);
  held.unlock();
  if (woken) set(*woken);  // the waiter may be gone from here on
}

bool VirtualClock::wake(Waiter& waiter) {
  std::unique_lock held(mutex_);
  switch (waiter.state_) {
    case Waiter::State::woken:
      return false;
    case Waiter::State::armed:
      waiter.state_ = Waiter::State::woken;
      return true;
    case Waiter::State::parked:
      if (waiter.deadline_) timed_.erase(&waiter);
      --parked_;
      ++running_;
      finishWake(waiter);
      unlock(held);
      return true;
  }
  return false;
}

void VirtualClock::withdraw(Waiter& waiter) {
  std::lock_guard held(mutex_);
  if (waiter.state_ == Waiter::State::parked) {
    if (waiter.deadline_) timed_.erase(&waiter);
    --parked_;
  }
  waiter.state_ = Waiter::State::woken;
}

void VirtualClock::bringForward(Waiter& waiter, TimePoint at) {
  std::lock_guard held(mutex_);
  if (waiter.state_ == Waiter::State::woken || (waiter.deadline_ && *waiter.deadline_ <= at)) return;
  const bool parked = waiter.state_ == Waiter::State::parked;
  if (parked && waiter.deadline_) timed_.erase(&waiter);
  waiter.deadline_ = at;
  if (parked) timed_.insert(&waiter);
}

// One waiter at a time, the earliest deadline first and, among equal ones, the first to park: what runs
// at one instant runs in the same order every time.
void VirtualClock::advance(std::unique_lock<std::mutex>&) {
  checkCount();
  if (running_ > 0 || timed_.empty()) return;
  Waiter* next = *timed_.begin();
  timed_.erase(timed_.begin());
  if (*next->deadline_ > now()) now_.store(next->deadline_->time_since_epoch().count(), std::memory_order_release);
  --parked_;
  ++running_;
  next->timedOut_ = true;
  finishWake(*next);
}

VirtualClock::Report VirtualClock::report() const {
  std::lock_guard held(mutex_);
  return {now(), running_, parked_};
}

void useVirtualClock(VirtualClock* clock) {
  inProcess.store(clock, std::memory_order_release);
}

VirtualClock* virtualClock() {
  return inProcess.load(std::memory_order_acquire);
}

uint64_t newTicket() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

bool isVirtual() {
  return virtualClock() || remoteClock();
}

Participant::Participant() : clock_(virtualClock()) {
  if (clock_) clock_->hold();
}

Participant::~Participant() {
  if (clock_) clock_->release();
}

std::thread startParticipant(std::function<void()> body) {
  VirtualClock* clock = virtualClock();
  if (clock) clock->hold();
  try {
    return std::thread([clock, body = std::move(body)] {
      body();
      if (clock) clock->release();
    });
  } catch (...) {
    if (clock) clock->release();
    throw;
  }
}

Outside::Outside() : inProcess_(virtualClock()) {
  if (inProcess_) {
    inProcess_->release();
  } else if (RemoteClock* remote = remoteClock()) {
    remote->lend();
    lentRemote_ = true;
  }
}

// Back from outside, the thread runs again at whatever time the board has reached meanwhile.
Outside::~Outside() {
  if (inProcess_)
    inProcess_->hold();
  else if (lentRemote_)
    remoteClock()->takeBack();
}

void Condition::notify_one() {
  if (virtualClock()) wakeParked(false);
  real_.notify_one();
}

void Condition::notify_all() {
  if (virtualClock()) wakeParked(true);
  real_.notify_all();
}

void Condition::bringForward(TimePoint at) {
  if (VirtualClock* clock = virtualClock()) {
    std::lock_guard held(waitersMutex_);
    for (VirtualClock::Waiter* waiter : waiters_) clock->bringForward(*waiter, at);
  } else {
    real_.notify_all();
  }
}

// A waiter that this wakes leaves the list here, so that it need not wait for the list's lock once it runs.
void Condition::wakeParked(bool all) {
  VirtualClock* clock = virtualClock();
  std::lock_guard held(waitersMutex_);
  for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
    if (!clock->wake(**waiter)) {
      ++waiter;
      continue;
    }
    waiter = waiters_.erase(waiter);
    if (!all) break;
  }
}

void Condition::waitOnce(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> deadline) {
  VirtualClock* clock = virtualClock();
  if (!clock) {
    if (deadline)
      real_.wait_until(lock, toSteady(*deadline));
    else
      real_.wait(lock);
    return;
  }
  VirtualClock::Waiter waiter(deadline);
  {
    std::lock_guard held(waitersMutex_);
    waiters_.push_back(&waiter);
  }
  lock.unlock();
  // Woken before its deadline, it was woken by a notify, which took it off the list.
  if (!clock->park(waiter)) {
    std::lock_guard held(waitersMutex_);
    std::erase(waiters_, &waiter);
  }
  lock.lock();
}

void sleepUntil(TimePoint deadline) {
  if (VirtualClock* clock = virtualClock()) {
    VirtualClock::Waiter waiter(deadline);
    clock->park(waiter);
  } else if (RemoteClock* remote = remoteClock()) {
    remote->park(newTicket(), deadline);
  } else {
    std::this_thread::sleep_until(toSteady(deadline));
  }
}

namespace {

// Keeps every thread of the process to `cpus`; false when that failed for any, or the threads could not be
// listed.
bool keepEveryThreadTo(const cpu_set_t& cpus) {
  std::error_code failed;
  bool kept = true;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
    const pid_t thread = std::stoi(task.path().filename().string());
    kept = ::sched_setaffinity(thread, sizeof cpus, &cpus) == 0 && kept;
  }
  return kept && !failed;
}

}  // namespace

bool keepToCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return keepEveryThreadTo(set);
}

ThreadPlacement::ThreadPlacement() {
  CPU_ZERO(&cpus_);
  ::sched_getaffinity(0, sizeof cpus_, &cpus_);
}

void ThreadPlacement::restore() const {
  keepEveryThreadTo(cpus_);
}

}  // namespace ce::clock
