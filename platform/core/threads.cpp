// Threads: started at once, waitable through their handle, stopped safely by TerminateThread.
#include <atomic>
#include <system_error>
#include <thread>

#include "board_clock.h"
#include "handles.h"
#include "loader.h"
#include "thread_stop.h"

namespace {

class Thread final : public ce::KernelObject {
 public:
  ce::ThreadStop stop;

  DWORD wait(DWORD milliseconds) override {
    std::unique_lock lock(ce::kernelLock());
    return ce::kernelWait(lock, milliseconds, [this] { return ended_; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  // The first end counts: a thread stopped as it returns keeps the code that TerminateThread gave it.
  void end(DWORD exitCode) {
    std::lock_guard lock(ce::kernelLock());
    if (ended_) return;
    ended_ = true;
    exitCode_ = exitCode;
    ce::kernelNotify();
  }

  DWORD exitCode() {
    std::lock_guard lock(ce::kernelLock());
    return exitCode_;
  }

 private:
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
};

constinit thread_local DWORD currentId = 0;
std::atomic<DWORD> lastId{0};

// In virtual time a thread takes part from its start, with the token its creator reserved for it: in
// the board's process directly, in a client by its first call to the board, made here.
void run(std::shared_ptr<Thread> thread, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD id) {
  if (ce::clock::RemoteClock* remote = ce::clock::remoteClock()) remote->now();
  ce::setThreadStop(&thread->stop);
  currentId = id;
  ce::notifyThreadLibraries(DLL_THREAD_ATTACH);
  DWORD exitCode = start(parameter);
  ce::notifyThreadLibraries(DLL_THREAD_DETACH);
  ce::checkpoint();
  thread->end(exitCode);
  // Whatever runs as the thread goes away must not reach the switch, which may go with the handle.
  ce::setThreadStop(nullptr);
  if (ce::clock::VirtualClock* clock = ce::clock::virtualClock()) clock->release();
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  ce::checkpoint();
  if (flags != 0 || !start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>();
  DWORD id = ++lastId;
  // Before the start, so that the new thread can already find its id where the caller asked for it.
  if (threadId) *threadId = id;
  ce::clock::VirtualClock* clock = ce::clock::virtualClock();
  if (clock)
    clock->hold();
  else if (ce::clock::RemoteClock* remote = ce::clock::remoteClock())
    remote->reserveThread();
  try {
    std::thread(run, thread, start, parameter, id).detach();
  } catch (const std::system_error&) {
    if (clock) clock->release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ce::insertHandle(std::move(thread));
}

BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
  ce::checkpoint();
  auto thread = ce::lookupHandleAs<Thread>(handle);
  if (!thread) return FALSE;
  thread->stop.stop();
  thread->end(exitCode);
  // A thread that stops itself ends here.
  ce::checkpoint();
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  ce::checkpoint();
  auto thread = ce::lookupHandleAs<Thread>(handle);
  if (!thread) return FALSE;
  *exitCode = thread->exitCode();
  return TRUE;
}

DWORD GetCurrentThreadId() {
  ce::checkpoint();
  if (!currentId) currentId = ++lastId;
  return currentId;
}
