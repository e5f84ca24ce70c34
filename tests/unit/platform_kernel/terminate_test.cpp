// TerminateThread: the stopped thread's handle is signalled with the exit code at once, and the thread
// never runs another line of the program, wherever in the platform it was blocked.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "blocked_thread.h"
#include "handles.h"
#include "thread_helpers.h"
#include "thread_state.h"

namespace {

using namespace std::chrono_literals;

constexpr DWORD kExitCode = 77;

// A thread that blocks in a platform wait and would note it if it ever came back.
struct Victim {
  std::function<void()> block;
  std::atomic<bool> blocking{false};
  std::atomic<bool> wentOn{false};
  std::atomic<pid_t> thread{0};

  DWORD operator()() {
    thread = testsupport::currentThreadId();
    blocking = true;
    blocking.notify_all();
    block();
    wentOn = true;
    return 0;
  }
};

// Stops the victim once it is in its wait and checks what TerminateThread promises; `release` then ends
// what the victim waited for, so that a victim that was not parked would go on.
void stopAndCheck(Victim& victim, const std::function<void()>& release) {
  HANDLE thread = startThread(victim);
  ASSERT_NE(thread, nullptr);
  DWORD waited = WAIT_FAILED;
  std::chrono::steady_clock::duration wokenAfter{};
  std::thread waiter([&] {
    auto start = std::chrono::steady_clock::now();
    waited = WaitForSingleObject(thread, kPatience);
    wokenAfter = std::chrono::steady_clock::now() - start;
  });
  victim.blocking.wait(false);
  ASSERT_TRUE(testsupport::waitUntilBlocked(victim.thread));  // into the waits themselves, which announce nothing

  EXPECT_TRUE(TerminateThread(thread, kExitCode));
  EXPECT_EQ(WaitForSingleObject(thread, 0), DWORD{WAIT_OBJECT_0});
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, kExitCode);
  waiter.join();
  EXPECT_EQ(waited, DWORD{WAIT_OBJECT_0});
  EXPECT_LT(wokenAfter, std::chrono::milliseconds(kPatience / 2)) << "the waiter was not woken";

  release();
  std::this_thread::sleep_for(kGraceTime);
  EXPECT_FALSE(victim.wentOn);
  CloseHandle(thread);
}

TEST(TerminateThread, StopsAThreadInSleep) {
  Victim victim{[] { Sleep(100); }};
  stopAndCheck(victim, [] { std::this_thread::sleep_for(100ms); });
}

TEST(TerminateThread, StopsAThreadWaitingForAnotherThread) {
  std::latch gate(1);
  auto other = [&]() -> DWORD {
    gate.wait();
    return 0;
  };
  HANDLE otherThread = startThread(other);
  Victim victim{[&] { WaitForSingleObject(otherThread, INFINITE); }};
  stopAndCheck(victim, [&] {
    gate.count_down();
    EXPECT_EQ(WaitForSingleObject(otherThread, kPatience), DWORD{WAIT_OBJECT_0});
  });
  CloseHandle(otherThread);
}

// A platform routine's blocking read that the wake releases by shutting the socket down.
TEST(TerminateThread, ReleasesABlockingReadInAnInterruptScopeAndParksTheThread) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  std::promise<void> released;
  Victim victim{[&] {
    {
      ce::InterruptScope interruptible([&] { shutdown(sockets[0], SHUT_RDWR); });
      char byte;
      (void)!read(sockets[0], &byte, 1);
    }
    released.set_value();
    ce::checkpoint();
  }};
  stopAndCheck(victim, [&] {
    EXPECT_EQ(released.get_future().wait_for(std::chrono::milliseconds(kPatience)), std::future_status::ready);
  });
  close(sockets[0]);
  close(sockets[1]);
}

TEST(TerminateThread, AThreadStoppedWaitingForACriticalSectionDoesNotTakeIt) {
  // Never deleted: the stopped thread lets go of it at a moment that the test does not see.
  static CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  Victim victim{[&] { EnterCriticalSection(&section); }};
  stopAndCheck(victim, [&] { LeaveCriticalSection(&section); });
  auto other = [&]() -> DWORD {
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    return 0;
  };
  HANDLE otherThread = startThread(other);
  EXPECT_EQ(WaitForSingleObject(otherThread, kPatience), DWORD{WAIT_OBJECT_0}) << "the section stayed taken";
  CloseHandle(otherThread);
}

TEST(TerminateThread, AThreadThatStopsItselfDoesNotReturn) {
  std::atomic<HANDLE> self{nullptr};
  std::atomic<bool> wentOn{false};
  auto body = [&]() -> DWORD {
    self.wait(nullptr);
    TerminateThread(self, kExitCode);
    wentOn = true;
    return 0;
  };
  HANDLE thread = startThread(body);
  self = thread;
  self.notify_all();
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), DWORD{WAIT_OBJECT_0});
  DWORD exitCode = 0;
  GetExitCodeThread(thread, &exitCode);
  EXPECT_EQ(exitCode, kExitCode);
  std::this_thread::sleep_for(kGraceTime);
  EXPECT_FALSE(wentOn);
  CloseHandle(thread);
}

TEST(TerminateThread, AThreadThatHasEndedKeepsItsExitCode) {
  auto body = []() -> DWORD { return 3; };
  HANDLE thread = startThread(body);
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), DWORD{WAIT_OBJECT_0});
  TerminateThread(thread, kExitCode);
  DWORD exitCode = 0;
  GetExitCodeThread(thread, &exitCode);
  EXPECT_EQ(exitCode, 3u);
  CloseHandle(thread);
}

TEST(TerminateThread, RefusesWhatIsNotAThread) {
  HANDLE notAThread = ce::insertHandle(std::make_shared<ce::KernelObject>());
  DWORD exitCode = 0;
  const HANDLE cases[] = {nullptr, notAThread};
  for (HANDLE handle : cases) {
    SCOPED_TRACE(handle);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(TerminateThread(handle, kExitCode));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetExitCodeThread(handle, &exitCode));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
  }
  CloseHandle(notAThread);
}

}  // namespace

namespace {

// Code that keeps books on the thread's calls (the in-process board) finishes its books before the
// stopped thread parks: the wait inside the scope is released, the rest of the scope runs, and nothing
// after the scope's next checkpoint does.
TEST(TerminateThread, ADeferredStopParksOnlyAfterTheScope) {
  std::atomic<bool> inScope{false}, booksDone{false}, wentOn{false};
  std::atomic<pid_t> inside{0};
  auto body = [&]() -> DWORD {
    {
      ce::DeferStop deferred;
      inside = testsupport::currentThreadId();
      inScope = true;
      inScope.notify_all();
      Sleep(kPatience);
      booksDone = true;
    }
    Sleep(0);
    wentOn = true;
    return 0;
  };
  HANDLE thread = startThread(body);
  ASSERT_NE(thread, nullptr);
  inScope.wait(false);
  ASSERT_TRUE(testsupport::waitUntilBlocked(inside));
  EXPECT_TRUE(TerminateThread(thread, kExitCode));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience / 2);
  while (!booksDone && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(booksDone) << "the wait inside the scope was not released";
  std::this_thread::sleep_for(kGraceTime);
  EXPECT_FALSE(wentOn);
  CloseHandle(thread);
}

}  // namespace
