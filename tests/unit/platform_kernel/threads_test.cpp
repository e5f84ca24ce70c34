// Threads: start, waits with a time limit, exit codes, ids, the last error per thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <latch>

#include "thread_helpers.h"

namespace {

using namespace std::chrono_literals;

// The latch holds the body back, so both waits below must time out however the host schedules the
// thread. The body refers to `gate` on this stack frame, so the test waits for the thread's end
// before it returns.
TEST(Threads, AWaitOnARunningThreadTimesOutAndTheEndSignalsItWithTheExitCode) {
  std::latch gate(1);
  auto body = [&]() -> DWORD {
    gate.wait();
    return 42;
  };
  HANDLE thread = startThread(body);
  ASSERT_NE(thread, nullptr);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(thread, 30), DWORD{WAIT_TIMEOUT});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  // A limit of 0 polls: it reports the state without blocking.
  EXPECT_EQ(WaitForSingleObject(thread, 0), DWORD{WAIT_TIMEOUT});
  DWORD exitCode = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, DWORD{STILL_ACTIVE});

  // Only from here can the body return, and its 42 then replaces STILL_ACTIVE as the exit code.
  gate.count_down();
  EXPECT_EQ(WaitForSingleObject(thread, kPatience), DWORD{WAIT_OBJECT_0});
  EXPECT_EQ(WaitForSingleObject(thread, 0), DWORD{WAIT_OBJECT_0});  // and stays signalled
  ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 42u);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Threads, TheIdGivenOutIsTheOneTheThreadSees) {
  DWORD seen[2] = {};
  DWORD given[2] = {};
  HANDLE threads[2];
  // Each body writes its own element, and the test reads `seen` only after waiting for both
  // threads, so no lock is needed.
  auto first = [&]() -> DWORD { return seen[0] = GetCurrentThreadId(); };
  auto second = [&]() -> DWORD { return seen[1] = GetCurrentThreadId(); };
  threads[0] = startThread(first, &given[0]);
  threads[1] = startThread(second, &given[1]);
  for (HANDLE thread : threads) {
    ASSERT_EQ(WaitForSingleObject(thread, kPatience), DWORD{WAIT_OBJECT_0});
    CloseHandle(thread);
  }
  EXPECT_EQ(seen[0], given[0]);
  EXPECT_EQ(seen[1], given[1]);
  // Both handles stay open until the second thread has started, so the two ids belong to thread
  // objects that exist together.
  EXPECT_NE(given[0], given[1]);
  EXPECT_NE(given[0], 0u);
  EXPECT_NE(given[0], GetCurrentThreadId());
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

TEST(Threads, FlagsAreRefused) {
  // Cleared first, so that the code read below can only come from the refused call.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(CreateThread(
                nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning) {
  std::latch gate(1);
  // With its handle closed the thread can no longer be waited on, so the promise reports that it
  // got to its end.
  std::promise<void> finished;
  auto body = [&]() -> DWORD {
    gate.wait();
    Sleep(1);  // a platform call, where a stopped thread would park
    finished.set_value();
    return 0;
  };
  HANDLE thread = startThread(body);
  ASSERT_TRUE(CloseHandle(thread));
  // Opened only after CloseHandle, so the thread is certain to be unfinished when its handle goes.
  gate.count_down();
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::milliseconds(kPatience)), std::future_status::ready);
}

TEST(Threads, TheLastErrorBelongsToEachThread) {
  // If the threads shared one value, the 7 set by the body would replace this 5. The exit code
  // carries the 7 out.
  SetLastError(5);
  auto body = []() -> DWORD {
    SetLastError(7);
    return GetLastError();
  };
  HANDLE thread = startThread(body);
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), DWORD{WAIT_OBJECT_0});
  DWORD exitCode = 0;
  GetExitCodeThread(thread, &exitCode);
  EXPECT_EQ(exitCode, 7u);
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(thread);
}

}  // namespace
