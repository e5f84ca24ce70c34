// The millisecond tick count and Sleep.
#include <time.h>

#include <atomic>
#include <cstdlib>

#include "thread_stop.h"
#include "tick_count.h"

namespace {

// Decimal, taken modulo 2^32 (so "-5" is five before the wrap); read once.
DWORD offsetFromEnvironment() {
  const char* text = std::getenv("CE_TICK_OFFSET");
  return text ? static_cast<DWORD>(std::strtoull(text, nullptr, 10)) : 0;
}

std::atomic<DWORD>& tickOffset() {
  static std::atomic<DWORD> offset{offsetFromEnvironment()};
  return offset;
}

}  // namespace

void ce::setTickOffset(DWORD offset) {
  tickOffset().store(offset, std::memory_order_relaxed);
}

// The monotonic clock is the same in every process, so ticks compare across the board's processes.
DWORD GetTickCount() {
  ce::checkpoint();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  auto milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<DWORD>(milliseconds) + tickOffset().load(std::memory_order_relaxed);
}

void Sleep(DWORD milliseconds) {
  ce::checkpoint();
  {
    std::unique_lock lock(ce::kernelLock());
    ce::kernelWait(lock, milliseconds, [] { return false; });
  }
  ce::checkpoint();
}
