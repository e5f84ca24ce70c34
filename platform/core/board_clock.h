// The board's time. By default it is the host's monotonic clock. With `boardsim start --clock virtual` the
// board owns a virtual clock for the whole simulated system, which moves only when nothing that takes part
// can run: then it jumps to the earliest deadline, and wakes that one waiter.
//
// Taking part is counted in tokens. A thread of the board that can run holds one (Participant); so does a
// client's thread, whose token travels with its request to the board's connection thread and back with
// the answer, and an outside station, whose token the station server keeps while the station declares no
// wait. A wait gives its token up and gets one back from whoever wakes it, before that one goes on: the
// count never drops to zero while something is about to run, so time never jumps past work in flight.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace ce::clock {

// The chrono clock that every model, driver and wait of the board uses. Its epoch is the host's monotonic
// epoch in real time, and the virtual clock's zero in virtual time.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};
using TimePoint = Clock::time_point;

// The latest time, in ms, a virtual clock may start at: 2^42 ms, about 139 years, which leaves it as long
// again before its nanoseconds overflow (and every deadline a program can set, 2^32 ms at most, with it).
inline constexpr std::uint64_t kLatestStartMs = std::uint64_t{1} << 42;

// The virtual clock, in the board's process.
class VirtualClock {
 public:
  class Waiter;

  explicit VirtualClock(Clock::duration start);
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  TimePoint now() const;
  // A token more, for a participant that can run from now (the caller holds one, so none is missed).
  void hold();
  // A participant stops taking part.
  void release();

  // Gives the caller's token up until `waiter` is woken or its deadline comes (then the clock moves
  // there if nothing else can run); the token is back on return. True when woken before the deadline.
  bool park(Waiter& waiter);
  // The same without blocking the caller, for a wait on behalf of another (an outside station): the
  // token is given up now, and the waiter's `onWake` runs when it is woken or its deadline comes.
  void parkDetached(Waiter& waiter);
  // Wakes a waiter that parks or is about to: it counts as running from here. False when it was woken
  // already.
  bool wake(Waiter& waiter);
  // Takes a parked waiter away without giving a token back (its participant has gone).
  void withdraw(Waiter& waiter);
  // Moves a waiter's deadline forward to `at`, without waking it; an earlier deadline stays.
  void bringForward(Waiter& waiter, TimePoint at);

  // For status: tokens held, waiters parked.
  struct Report {
    TimePoint now;
    int running;
    size_t parked;
  };
  Report report() const;

 private:
  struct ByDeadline {
    bool operator()(const Waiter* a, const Waiter* b) const;
  };
  bool parkLocked(Waiter& waiter, std::unique_lock<std::mutex>& held);
  void finishWake(Waiter& waiter);
  void advance(std::unique_lock<std::mutex>& held);
  void unlock(std::unique_lock<std::mutex>& held);
  void checkCount() const;

  mutable std::mutex mutex_;
  std::atomic<Clock::rep> now_;
  int running_ = 0;
  uint64_t nextSeq_ = 0;
  std::set<Waiter*, ByDeadline> timed_;  // parked with a deadline, the next one first
  size_t parked_ = 0;
  // The flag of the waiter woken under the lock (at most one each time it is held), set once it is released.
  std::atomic<std::uint32_t>* toSet_ = nullptr;
};

class VirtualClock::Waiter {
 public:
  explicit Waiter(std::optional<TimePoint> deadline, std::function<void(bool timedOut)> onWake = {})
      : deadline_(deadline), onWake_(std::move(onWake)) {}

 private:
  friend class VirtualClock;
  enum class State { armed, parked, woken };
  std::optional<TimePoint> deadline_;
  uint64_t seq_ = 0;
  State state_ = State::armed;
  bool timedOut_ = false;
  // Set, last, when a parked waiter is woken, after its waker has released the clock's lock; park waits on
  // it outside that lock, so that the woken thread does not run only to wait for the lock.
  std::atomic<std::uint32_t> woken_{0};
  // Runs under the clock's lock: it may only signal.
  std::function<void(bool timedOut)> onWake_;
};

// The virtual clock this process follows in-process (the board), or null. Set before any thread takes part.
void useVirtualClock(VirtualClock* clock);
VirtualClock* virtualClock();

// A client process of a board whose clock is virtual: what its platform calls need.
struct RemoteClock {
  // This thread's virtual time, from its last answer (exact: the clock cannot move while it runs).
  virtual TimePoint now() = 0;
  // Gives the thread's token up until `wake(ticket)` from a thread of this process, or the deadline.
  virtual void park(uint64_t ticket, std::optional<TimePoint> deadline) = 0;
  virtual void wake(uint64_t ticket) = 0;
  // A token for a thread about to start, which its first call to the board takes.
  virtual void reserveThread() = 0;
  // The thread leaves (for a wait outside the board) and comes back.
  virtual void lend() = 0;
  virtual void takeBack() = 0;

 protected:
  ~RemoteClock() = default;
};
// This process's remote clock, or null when its board keeps real time (or it has no board). A client
// learns it from a marker in the board's directory and its greeting, on its first use.
RemoteClock* remoteClock();
// A ticket for RemoteClock::park, unique in the process.
uint64_t newTicket();

bool isVirtual();

// A thread that takes part while this lives: the board's as it stops, a test's. A thread of the board's
// own is started with startParticipant instead.
class Participant {
 public:
  Participant();
  ~Participant();
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

 private:
  VirtualClock* clock_;
};

// Starts a board thread that takes part for its life (the bus's, a driver's). Its token is taken here,
// before it starts: taken by the thread itself, the clock could move on past what it is about to do.
std::thread startParticipant(std::function<void()> body);

// Around a wait outside the board (a terminal, a pipe, a lock another thread holds, a future): the
// thread's token is given up meanwhile, so that it cannot hold the clock for ever, and taken again after.
// In a client process the board lends it; in the board's own process (an in-process test) the thread
// must hold one, as a Participant or a test's own thread does. In real time it does nothing.
class Outside {
 public:
  Outside();
  ~Outside();
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;

 private:
  VirtualClock* inProcess_;
  bool lentRemote_ = false;
};

// A condition variable whose timed waits keep the process's clock. In real time it is
// std::condition_variable; in virtual time a wait parks on the clock, and a notify wakes the parked.
class Condition {
 public:
  void notify_one();
  void notify_all();
  // For waits that must end by `at`: in virtual time their deadlines move there and nobody wakes before
  // (a notify would cost the waiter a wake-up just to wait again); in real time they are woken, to look again.
  void bringForward(TimePoint at);

  void wait(std::unique_lock<std::mutex>& lock) { waitOnce(lock, std::nullopt); }
  template <class Predicate>
  void wait(std::unique_lock<std::mutex>& lock, Predicate done) {
    while (!done()) waitOnce(lock, std::nullopt);
  }
  // Returns done() as it stands when the wait ends.
  template <class Predicate>
  bool wait_until(std::unique_lock<std::mutex>& lock, TimePoint deadline, Predicate done) {
    while (!done()) {
      if (Clock::now() >= deadline) return done();
      waitOnce(lock, deadline);
    }
    return true;
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::duration<Rep, Period> time, Predicate done) {
    return wait_until(lock, Clock::now() + std::chrono::ceil<Clock::duration>(time), done);
  }
  // One wait, which may end early.
  void wait_until(std::unique_lock<std::mutex>& lock, TimePoint deadline) { waitOnce(lock, deadline); }

 private:
  void waitOnce(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> deadline);
  void wakeParked(bool all);

  std::condition_variable real_;
  std::mutex waitersMutex_;
  std::vector<VirtualClock::Waiter*> waiters_;
};

void sleepUntil(TimePoint deadline);
inline void sleepFor(Clock::duration time) {
  sleepUntil(Clock::now() + time);
}

// In virtual time one part of the system runs at a time, and a hand-over from one thread to another costs
// several times less on one CPU than across CPUs, where the other CPU must first come out of idle. So a
// virtual board keeps to the CPU it started on, and every process that follows its clock to the same one.
// Their scheduling stays as it was: as batch work a woken thread would wait out the time slice of any
// CPU-bound job on that CPU, at every hand-over (a numbered test ran 30 times slower beside a busy loop).
// Keeps every thread of this process, and those it starts later, to `cpu`; false when the host refused it
// for any of them.
bool keepToCpu(int cpu);

// Where the calling thread may run, taken before keepToCpu, to be given back to every thread of the
// process once its board has gone from a process that goes on (an in-process test's).
class ThreadPlacement {
 public:
  ThreadPlacement();
  void restore() const;

 private:
  cpu_set_t cpus_;
};

// A board time as outside stations are told it: the clock's nanoseconds (the host's monotonic clock, which
// the stations share, or the virtual clock's).
inline int64_t stationTime(TimePoint at) {
  return at.time_since_epoch().count();
}

}  // namespace ce::clock
