// The virtual clock in one process: it moves only when every participant waits, to the earliest deadline.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <thread>

#include "board_clock.h"

namespace {

using namespace std::chrono_literals;
using ce::clock::Clock;
using ce::clock::TimePoint;

TimePoint at(Clock::duration time) {
  return TimePoint(time);
}

// The test's thread takes part from the start, as a board thread does.
class VirtualClockTest : public ::testing::Test {
 protected:
  VirtualClockTest() : clock_(0s) {
    ce::clock::useVirtualClock(&clock_);
    clock_.hold();
  }
  ~VirtualClockTest() override {
    clock_.release();
    ce::clock::useVirtualClock(nullptr);
  }

  ce::clock::VirtualClock clock_;
};

TEST_F(VirtualClockTest, TimeMovesOnlyWhenEveryParticipantWaitsAndThenToTheEarliestDeadline) {
  std::atomic<bool> slept = false;
  TimePoint woke{};
  std::thread sleeper = ce::clock::startParticipant([&] {
    ce::clock::sleepFor(500ms);
    woke = Clock::now();
    slept = true;
  });
  // This thread still runs, so the sleeper's deadline cannot come however long the host takes.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(slept);
  EXPECT_EQ(Clock::now(), at(0s));

  ce::clock::sleepFor(2s);
  EXPECT_EQ(woke, at(500ms));
  EXPECT_EQ(Clock::now(), at(2s));
  sleeper.join();
}

TEST_F(VirtualClockTest, ANotifiedWaiterRunsBeforeTimeMoves) {
  std::mutex lock;
  ce::clock::Condition changed;
  bool ready = false;
  bool seen = false;
  TimePoint seenAt{};
  std::thread waiter = ce::clock::startParticipant([&] {
    std::unique_lock held(lock);
    seen = changed.wait_for(held, 10s, [&] { return ready; });
    seenAt = Clock::now();
  });
  {
    std::lock_guard held(lock);
    ready = true;
  }
  changed.notify_all();
  // Whether the waiter parked already or not, it counts as running from the notify: this sleep cannot
  // let time reach the waiter's limit first.
  ce::clock::sleepFor(20s);
  waiter.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(seenAt, at(0s));
}

TEST_F(VirtualClockTest, EqualDeadlinesWakeOneAtATimeInTheOrderTheyParked) {
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 4; ++i) {
    sleepers.push_back(ce::clock::startParticipant([&, i] {
      ce::clock::sleepUntil(at(1s));
      std::lock_guard held(lock);
      order.push_back(i);
    }));
    // The next one starts once this one has parked (the clock's report counts it).
    while (clock_.report().parked < size_t(i + 1)) std::this_thread::yield();
  }
  ce::clock::sleepFor(5s);
  for (std::thread& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(VirtualClockTest, AWaitBroughtForwardEndsThenWithoutWakingBefore) {
  std::mutex lock;
  ce::clock::Condition changed;
  TimePoint ended{};
  std::thread waiter = ce::clock::startParticipant([&] {
    std::unique_lock held(lock);
    changed.wait_until(held, at(10s));
    ended = Clock::now();
  });
  while (clock_.report().parked < 1) std::this_thread::yield();
  changed.bringForward(at(1s));
  // A later time leaves the earlier deadline.
  changed.bringForward(at(3s));
  // Still parked: a notify would have counted it as running.
  EXPECT_EQ(clock_.report().parked, 1u);
  ce::clock::sleepFor(5s);
  waiter.join();
  EXPECT_EQ(ended, at(1s));
}

TEST_F(VirtualClockTest, AThreadWaitingOutsideTheBoardLetsTimeMoveAndTakesPartAgainAfter) {
  std::promise<TimePoint> woke;
  std::future<TimePoint> woken = woke.get_future();
  std::thread sleeper = ce::clock::startParticipant([&] {
    ce::clock::sleepFor(500ms);
    woke.set_value(Clock::now());
  });
  {
    const ce::clock::Outside waiting;
    // Had this thread kept its token, the sleeper's deadline could not come.
    EXPECT_EQ(woken.wait_for(10s), std::future_status::ready);
  }
  // Back at 500 ms, and taking part again: its own sleep starts there.
  ce::clock::sleepFor(1s);
  sleeper.join();
  EXPECT_EQ(woken.get(), at(500ms));
  EXPECT_EQ(Clock::now(), at(1500ms));
}

// This thread on one CPU as batch work, for its life: a thread it starts runs only once it waits.
class OneCpu {
 public:
  OneCpu() {
    ::sched_getaffinity(0, sizeof cpus_, &cpus_);
    policy_ = ::sched_getscheduler(0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    const sched_param batch{0};
    EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(::sched_setscheduler(0, SCHED_BATCH, &batch), 0);
  }
  ~OneCpu() {
    const sched_param normal{0};
    ::sched_setscheduler(0, policy_, &normal);
    ::sched_setaffinity(0, sizeof cpus_, &cpus_);
  }

 private:
  cpu_set_t cpus_;
  int policy_;
};

// A board thread takes part from its start, however late the host runs it: time cannot move on past what
// it is about to do. Here it runs only once this thread waits.
TEST_F(VirtualClockTest, AThreadStartedAsAParticipantTakesPartBeforeItRuns) {
  TimePoint ran{};
  std::thread late;
  {
    const OneCpu oneCpu;
    late = ce::clock::startParticipant([&] { ran = Clock::now(); });
    ce::clock::sleepFor(1s);
  }
  EXPECT_EQ(ran, at(0s));
  EXPECT_EQ(Clock::now(), at(1s));
  late.join();
}

TEST_F(VirtualClockTest, AnHourTakesNoHostTime) {
  const auto host = std::chrono::steady_clock::now();
  ce::clock::sleepFor(1h);
  EXPECT_EQ(Clock::now(), at(1h));
  // A generous bound: the point is that the hour is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - host, 30s);
}

TEST(VirtualClockDeathTest, GivingUpATokenNobodyHeldEndsTheBoard) {
  EXPECT_DEATH(
      {
        ce::clock::VirtualClock clock(0s);
        clock.release();
      },
      "a thread gave up a token it did not hold");
}

}  // namespace
