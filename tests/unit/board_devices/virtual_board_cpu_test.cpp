// A virtual board keeps the process's threads to its CPU while it lives, scheduled as they were (as batch
// work they would wait out a CPU-bound neighbour's time slice at every hand-over). A test's process goes on
// after its board: its threads run again where they did before.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <future>
#include <thread>

#include "blocked_thread.h"
#include "test_board.h"

namespace {

struct Placement {
  cpu_set_t cpus;
  int policy;
};

Placement PlacementOf(pid_t thread) {
  Placement placement{};
  EXPECT_EQ(sched_getaffinity(thread, sizeof placement.cpus, &placement.cpus), 0);
  placement.policy = sched_getscheduler(thread);
  return placement;
}

TEST(VirtualBoardCpu, TheProcessRunsWhereItDidOnceTheBoardHasGone) {
  // A thread of the process from before the board to after it.
  std::promise<void> finish;
  std::atomic<pid_t> bystander{0};
  std::thread thread([&, done = finish.get_future()] {
    bystander = testsupport::currentThreadId();
    done.wait();
  });
  while (bystander == 0) std::this_thread::yield();
  const Placement before = PlacementOf(0);
  {
    testsupport::TestBoard board;
    for (const pid_t each : {pid_t{0}, bystander.load()}) {
      const Placement during = PlacementOf(each);
      EXPECT_EQ(CPU_COUNT(&during.cpus), 1);
      EXPECT_EQ(during.policy, before.policy);
    }
  }
  for (const pid_t each : {pid_t{0}, bystander.load()}) {
    const Placement after = PlacementOf(each);
    EXPECT_TRUE(CPU_EQUAL(&after.cpus, &before.cpus)) << each;
    EXPECT_EQ(after.policy, before.policy) << each;
  }
  finish.set_value();
  thread.join();
}

}  // namespace
