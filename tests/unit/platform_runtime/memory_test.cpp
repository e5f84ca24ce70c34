/*
 * Checks LocalAlloc and LocalFree around a limit of 32 MiB for one block: a larger request returns
 * null and sets the last error, a smaller or equal one gives writable memory. Blocks asked for
 * with zero-initialisation must come back cleared.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr SIZE_T kMiB = 1024 * 1024;

TEST(LocalHeap, RefusesWhatTheDeviceCouldNotGive) {
  // 32 MiB + 1 is the first size refused; SIZE_T(-1) would wrap around if anything were added to
  // it before the comparison.
  const SIZE_T sizes[] = {4294967295u, 32 * kMiB + 1, SIZE_T(-1)};
  for (SIZE_T size : sizes) {
    for (UINT flags : {UINT(LMEM_FIXED), UINT(LPTR)}) {
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(LocalAlloc(flags, size), nullptr) << size << " bytes, flags " << flags;
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    }
  }
}

TEST(LocalHeap, GivesBlocksUpToTheLimit) {
  const SIZE_T sizes[] = {0, 1, 4096, 32 * kMiB};
  for (SIZE_T size : sizes) {
    HLOCAL block = LocalAlloc(LMEM_FIXED, size);
    ASSERT_NE(block, nullptr) << size << " bytes";
    // Touching both ends shows that the full size is usable. A block of size 0 is not null either,
    // but has no byte to write.
    if (size > 0) {
      auto* bytes = static_cast<unsigned char*>(block);
      bytes[0] = 1;
      bytes[size - 1] = 2;
    }
    // LocalFree returns null on success and the handle on failure.
    EXPECT_EQ(LocalFree(block), nullptr);
  }
}

TEST(LocalHeap, ZeroInitClearsReusedMemory) {
  for (UINT flags : {UINT(LMEM_ZEROINIT), UINT(LPTR)}) {
    // Leave a dirty block of the size behind, so that a block that is not cleared shows it.
    HLOCAL dirty = LocalAlloc(LMEM_FIXED, 4096);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAA, 4096);
    LocalFree(dirty);
    auto* block = static_cast<unsigned char*>(LocalAlloc(flags, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 4096, [](unsigned char b) { return b == 0; })) << "flags " << flags;
    LocalFree(block);
  }
}

}  // namespace
