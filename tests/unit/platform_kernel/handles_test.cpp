// The handle table, CloseHandle and WaitForSingleObject on what is not a thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <thread>
#include <vector>

#include "handles.h"

namespace {

// Overrides nothing, so it shows how the table treats an object with only the base class's
// behaviour.
struct Plain : ce::KernelObject {};

// An object whose owner refuses to let it go.
struct Refusing : ce::KernelObject {
  BOOL close() override {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
};

TEST(HandleTable, HandlesAreSmallDistinctAndKeepTheirValueInA32BitRecord) {
  std::vector<HANDLE> handles;
  std::set<HANDLE> distinct;
  for (int i = 0; i < 100; ++i) {
    HANDLE handle = ce::insertHandle(std::make_shared<Plain>());
    HANDLE32 stored;
    // Goes through the 32-bit record and back; a handle value that needed more than 32 bits would
    // come back changed.
    stored = handle;
    EXPECT_EQ(static_cast<HANDLE>(stored), handle);
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    distinct.insert(handle);
    // The handles stay open until the loop ends, since a closed one could be handed out again and
    // spoil the count of distinct values.
    handles.push_back(handle);
  }
  EXPECT_EQ(distinct.size(), handles.size());
  for (HANDLE handle : handles) EXPECT_TRUE(CloseHandle(handle));
}

TEST(HandleTable, ConcurrentInsertsGetDistinctHandlesForTheirOwnObjects) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  struct Inserted {
    std::vector<std::shared_ptr<ce::KernelObject>> objects;
    std::vector<HANDLE> handles;
  };
  // Sized before the threads start, so the elements never move and each thread fills its own
  // without a lock.
  std::vector<Inserted> inserted(kThreads);
  std::vector<std::thread> threads;
  for (auto& mine : inserted)
    threads.emplace_back([&mine] {
      for (int i = 0; i < kPerThread; ++i) {
        mine.objects.push_back(std::make_shared<Plain>());
        mine.handles.push_back(ce::insertHandle(mine.objects.back()));
        // Churn: a handle that comes and goes while the others insert.
        CloseHandle(ce::insertHandle(std::make_shared<Plain>()));
      }
    });
  for (auto& thread : threads) thread.join();

  std::set<HANDLE> distinct;
  for (const auto& mine : inserted)
    for (int i = 0; i < kPerThread; ++i) {
      distinct.insert(mine.handles[i]);
      // Compares the pointers, so a handle that leads to another thread's object fails even though
      // it is valid.
      EXPECT_EQ(ce::lookupHandle(mine.handles[i]), mine.objects[i]);
      CloseHandle(mine.handles[i]);
    }
  // 4 * 500 = 2000 handles were open together; a value given out twice would make the set smaller.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kPerThread});
}

TEST(HandleTable, LookupByTypeRefusesAnObjectOfAnotherType) {
  HANDLE handle = ce::insertHandle(std::make_shared<Plain>());
  // Clears the last error, so that the code checked below can only come from the lookup.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(ce::lookupHandleAs<Refusing>(handle), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_NE(ce::lookupHandleAs<Plain>(handle), nullptr);
  CloseHandle(handle);
}

TEST(HandleTable, CloseHandleRemovesTheHandleEvenWhenTheOwnerRefuses) {
  HANDLE handle = ce::insertHandle(std::make_shared<Refusing>());
  // The result and the error are those of the object's close(), yet the lookup below finds the
  // handle gone, so a refused close cannot be tried again.
  EXPECT_FALSE(CloseHandle(handle));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_BUSY});
  EXPECT_EQ(ce::lookupHandle(handle), nullptr);
}

TEST(HandleTable, HandlesThatAreNotOpenAreRefused) {
  HANDLE open = ce::insertHandle(std::make_shared<Plain>());
  HANDLE closed = ce::insertHandle(std::make_shared<Plain>());
  CloseHandle(closed);
  // Nothing is inserted after `closed` was closed, so its value cannot have been given to a new
  // object by the time it is tried.
  const HANDLE cases[] = {
      nullptr,
      INVALID_HANDLE_VALUE,
      closed,
      reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(open) + 1),  // not on a handle boundary
      reinterpret_cast<HANDLE>(uintptr_t{0x7FFFFFFC}),                  // never handed out
  };
  for (HANDLE handle : cases) {
    SCOPED_TRACE(handle);
    SetLastError(ERROR_SUCCESS);
    // Both calls must refuse the handle, and the error is reset before each so that one cannot
    // pass on the other's code.
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
  }
  CloseHandle(open);
}

TEST(HandleTable, AnObjectThatCannotBeWaitedOnFailsTheWait) {
  HANDLE handle = ce::insertHandle(std::make_shared<Plain>());
  SetLastError(ERROR_SUCCESS);
  // With INFINITE, a wait that did start would hang the test; the call has to fail at once because
  // the object offers nothing to wait for.
  EXPECT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
  CloseHandle(handle);
}

}  // namespace
