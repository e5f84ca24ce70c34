// The target runtime's generator. Defined with C linkage so that it replaces the C library's rand and
// srand for the whole process: unseeded runs then repeat the target's sequence.
#include <cstdint>
#include <cstdlib>

#include "thread_state.h"

namespace {

// Per thread, as the target's multithreaded runtime keeps it; every thread starts as if seeded with 1.
thread_local uint32_t state = 1;

}  // namespace

extern "C" int rand() noexcept {
  ce::checkpoint();
  state = state * 214013u + 2531011u;
  return int((state >> 16) & 0x7FFF);
}

extern "C" void srand(unsigned seed) noexcept {
  ce::checkpoint();
  state = seed;
}
