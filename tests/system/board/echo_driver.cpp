// A stream driver for the board's own tests: a 256-byte store with a position per open file, an echo
// request, a request that fails with a known error, and one that blocks until the file is pre-closed.
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr DWORD kEcho = 1;
constexpr DWORD kFail = 2;   // fails with ERROR_NOT_READY
constexpr DWORD kBlock = 3;  // returns once the file is pre-closed

std::mutex lock;
std::condition_variable released;
BYTE store[256];
std::map<DWORD, DWORD> positions;  // by open context
std::map<DWORD, bool> preClosed;
DWORD nextOpen = 1;

}  // namespace

extern "C" {

DWORD ECH_Init(LPCWSTR, LPCVOID) {
  return 1;
}

BOOL ECH_Deinit(DWORD) {
  NKDbgPrintfW(u"ECH_Deinit\r\n");
  return TRUE;
}

DWORD ECH_Open(DWORD, DWORD, DWORD) {
  std::lock_guard guard(lock);
  positions[nextOpen] = 0;
  return nextOpen++;
}

BOOL ECH_PreClose(DWORD open) {
  std::lock_guard guard(lock);
  preClosed[open] = true;
  released.notify_all();
  return TRUE;
}

BOOL ECH_Close(DWORD open) {
  {
    std::lock_guard guard(lock);
    positions.erase(open);
  }
  NKDbgPrintfW(u"ECH_Close %u\r\n", open);
  return TRUE;
}

DWORD ECH_Read(DWORD open, LPVOID buffer, DWORD count) {
  std::lock_guard guard(lock);
  DWORD& position = positions[open];
  if (position >= sizeof store) return 0;
  DWORD n = count < sizeof store - position ? count : sizeof store - position;
  std::memcpy(buffer, store + position, n);
  position += n;
  return n;
}

DWORD ECH_Write(DWORD open, LPCVOID data, DWORD count) {
  std::lock_guard guard(lock);
  DWORD& position = positions[open];
  if (position + count > sizeof store) {
    SetLastError(ERROR_DISK_FULL);
    return (DWORD)-1;
  }
  std::memcpy(store + position, data, count);
  position += count;
  return count;
}

DWORD ECH_Seek(DWORD open, LONG amount, WORD origin) {
  std::lock_guard guard(lock);
  DWORD& position = positions[open];
  if (origin > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return (DWORD)-1;
  }
  DWORD base = origin == FILE_BEGIN ? 0 : origin == FILE_CURRENT ? position : sizeof store;
  position = base + (DWORD)amount;
  SetLastError(0);
  return position;
}

BOOL ECH_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned) {
  switch (code) {
    case kEcho: {
      DWORD n = inSize < outSize ? inSize : outSize;
      for (DWORD i = 0; i < n; ++i) out[i] = in[inSize - 1 - i];
      if (returned) *returned = n;
      return TRUE;
    }
    case kBlock: {
      std::unique_lock guard(lock);
      released.wait(guard, [open] { return preClosed[open]; });
      return TRUE;
    }
    case kFail:
    default:
      SetLastError(ERROR_NOT_READY);
      return FALSE;
  }
}

}  // extern "C"
