// The loader: DllMain's process and thread notifications, reference counts, exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "text.h"
#include "thread_helpers.h"

namespace {

constexpr DWORD kDllInitFailed = 1114;

std::u16string libraryPath() {
  return ce::utf8ToUtf16(KERNEL_TEST_LIBRARY);
}

bool loaded() {
  void* library = dlopen(KERNEL_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

// The test library's records, read through a reference of the test's own, which keeps the library (and
// so its records) in memory while the loader loads and frees it. Each test starts on a fresh copy.
class Loader : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(loaded()) << "an earlier test left the library loaded";
    own_ = dlopen(KERNEL_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(own_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (own_) dropOwnReference();
  }

  // Leaves the loader's references alone in keeping the library.
  void dropOwnReference() {
    dlclose(own_);
    own_ = nullptr;
  }

  int calls(DWORD reason) { return record<int>("reasonCalls")[reason]; }
  HANDLE callModule(DWORD reason) { return record<HANDLE>("reasonModule")[reason]; }
  DWORD callThread(DWORD reason) { return record<DWORD>("reasonThread")[reason]; }
  void refuseAttach() { *record<int>("refuseAttach") = 1; }

 private:
  template <class T>
  T* record(const char* name) {
    return static_cast<T*>(dlsym(own_, name));
  }

  void* own_ = nullptr;
};

// Starts a thread that does nothing and waits for its end; its id.
DWORD runThread() {
  auto body = []() -> DWORD { return 0; };
  DWORD id = 0;
  HANDLE thread = startThread(body, &id);
  EXPECT_EQ(WaitForSingleObject(thread, kPatience), DWORD{WAIT_OBJECT_0});
  CloseHandle(thread);
  return id;
}

TEST_F(Loader, LoadsAttachOnceAndTheLastFreeDetachesAndUnloads) {
  HMODULE module = LoadLibraryW(libraryPath().c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(calls(DLL_PROCESS_ATTACH), 1);
  EXPECT_EQ(callModule(DLL_PROCESS_ATTACH), module);

  EXPECT_EQ(LoadLibraryW(libraryPath().c_str()), module);
  EXPECT_EQ(calls(DLL_PROCESS_ATTACH), 1);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(calls(DLL_PROCESS_DETACH), 0);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(calls(DLL_PROCESS_DETACH), 1);
  EXPECT_EQ(callModule(DLL_PROCESS_DETACH), module);

  dropOwnReference();
  EXPECT_FALSE(loaded()) << "the loader kept a reference";
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(Loader, AFailedAttachFailsTheLoadAndUnloads) {
  refuseAttach();
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadLibraryW(libraryPath().c_str()), nullptr);
  EXPECT_EQ(GetLastError(), kDllInitFailed);
  EXPECT_EQ(calls(DLL_PROCESS_ATTACH), 1);
  dropOwnReference();
  EXPECT_FALSE(loaded()) << "the failed load kept a reference";
}

TEST(LoaderErrors, AMissingFileIsNotFound) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadLibraryW(u"/nonexistent/missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_MOD_NOT_FOUND});
}

TEST_F(Loader, ExportsAreFoundByNameAmongTheLibrarysOwn) {
  HMODULE module = LoadLibraryW(libraryPath().c_str());
  ASSERT_NE(module, nullptr);
  FARPROC answer = GetProcAddressW(module, u"answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  const char16_t* missing[] = {u"noSuchExport", u"malloc" /* exported by the C library, which it uses */};
  for (const char16_t* name : missing) {
    SCOPED_TRACE(ce::utf16ToUtf8(name));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetProcAddressW(module, name), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PROC_NOT_FOUND});
  }
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Loader, ThreadsAttachAndDetachUntilTheLibraryTurnsThatOff) {
  HMODULE module = LoadLibraryW(libraryPath().c_str());
  ASSERT_NE(module, nullptr);
  DWORD id = runThread();
  EXPECT_EQ(calls(DLL_THREAD_ATTACH), 1);
  EXPECT_EQ(calls(DLL_THREAD_DETACH), 1);
  EXPECT_EQ(callThread(DLL_THREAD_ATTACH), id);  // on the new thread itself
  EXPECT_EQ(callThread(DLL_THREAD_DETACH), id);
  EXPECT_EQ(callModule(DLL_THREAD_ATTACH), module);

  EXPECT_TRUE(DisableThreadLibraryCalls(module));
  runThread();
  EXPECT_EQ(calls(DLL_THREAD_ATTACH), 1);
  EXPECT_EQ(calls(DLL_THREAD_DETACH), 1);
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
