// Critical sections: a recursive mutex in the section's opaque storage.
#include <windows.h>

#include <mutex>
#include <new>

#include "thread_state.h"

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

std::recursive_mutex& mutexOf(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  ce::checkpoint();
  new (section->opaque) std::recursive_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  ce::checkpoint();
  mutexOf(section).lock();
  // A thread stopped while it waited must not keep the section from the others.
  if (ce::stopRequested()) {
    mutexOf(section).unlock();
    ce::checkpoint();
  }
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  ce::checkpoint();
  mutexOf(section).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  ce::checkpoint();
  mutexOf(section).~recursive_mutex();
}
