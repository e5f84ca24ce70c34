// Critical sections: recursive for their owner, exclusive between threads.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "thread_helpers.h"

namespace {

class CriticalSection : public testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&section_); }
  void TearDown() override { DeleteCriticalSection(&section_); }
  CRITICAL_SECTION section_;
};

TEST_F(CriticalSection, TheOwnerEntersAgainAndOthersWaitForItsLastLeave) {
  EnterCriticalSection(&section_);
  EnterCriticalSection(&section_);
  std::atomic<bool> entered{false};
  auto other = [&]() -> DWORD {
    EnterCriticalSection(&section_);
    entered = true;
    LeaveCriticalSection(&section_);
    return 0;
  };
  HANDLE thread = startThread(other);

  LeaveCriticalSection(&section_);
  EXPECT_EQ(WaitForSingleObject(thread, kGraceTime.count()), DWORD{WAIT_TIMEOUT});
  EXPECT_FALSE(entered);

  LeaveCriticalSection(&section_);
  EXPECT_EQ(WaitForSingleObject(thread, kPatience), DWORD{WAIT_OBJECT_0});
  EXPECT_TRUE(entered);
  CloseHandle(thread);
}

TEST_F(CriticalSection, ThreadsTakeTurns) {
  constexpr int kRounds = 20000;
  int count = 0;  // plain on purpose: the section alone guards it
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto body = [&]() -> DWORD {
    for (int i = 0; i < kRounds; ++i) {
      EnterCriticalSection(&section_);
      if (inside.fetch_add(1) != 0) overlapped = true;
      ++count;
      // Widen the window in which a second thread could get in. Not by yielding: on a busy machine every
      // yield can hand the CPU to another program for a whole time slice.
      for (std::atomic<int> spin{0}; spin.fetch_add(1, std::memory_order_relaxed) < 200;) {
      }
      inside.fetch_sub(1);
      LeaveCriticalSection(&section_);
    }
    return 0;
  };
  HANDLE threads[] = {startThread(body), startThread(body)};
  for (HANDLE thread : threads) {
    EXPECT_EQ(WaitForSingleObject(thread, kPatience * 4), DWORD{WAIT_OBJECT_0});
    CloseHandle(thread);
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(count, 2 * kRounds);
}

}  // namespace
