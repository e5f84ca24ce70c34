// The millisecond tick count and Sleep.
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "board_clock.h"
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

// The board's clock (the host's monotonic clock, or the board's virtual one) is the same in every
// process, so ticks compare across the board's processes.
DWORD GetTickCount() {
  ce::checkpoint();
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(ce::clock::Clock::now().time_since_epoch());
  return static_cast<DWORD>(milliseconds.count()) + tickOffset().load(std::memory_order_relaxed);
}

void Sleep(DWORD milliseconds) {
  ce::checkpoint();
  {
    std::unique_lock lock(ce::kernelLock());
    ce::kernelWait(lock, milliseconds, [] { return false; });
  }
  ce::checkpoint();
}
