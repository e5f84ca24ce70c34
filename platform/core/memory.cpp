// The local heap. Requests are refused past what the 32-bit device could give this process.
#include <windows.h>

#include <cstdlib>

#include "thread_state.h"

namespace {

// A process on the device lives in a 32 MiB slot of the address space, so no larger block can exist.
constexpr SIZE_T kLargestBlock = 32 * 1024 * 1024;

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  ce::checkpoint();
  void* block = nullptr;
  if (bytes <= kLargestBlock) {
    // A 0-byte request still gets a block of its own, which LocalFree accepts.
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    block = flags & LMEM_ZEROINIT ? std::calloc(1, size) : std::malloc(size);
  }
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL LocalFree(HLOCAL memory) {
  ce::checkpoint();
  std::free(memory);
  return nullptr;
}
