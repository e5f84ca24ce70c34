// The boundary between a driver of ours and the device manager that calls it: how an entry point fails,
// and that no exception crosses an entry point. Each entry point is a function-try-block whose handler
// calls failedAtBoundary and returns the entry point's failure value:
//
//   DWORD XYZ_Open(DWORD device, DWORD access, DWORD share) try {
//     ...
//   } catch (...) {
//     failedAtBoundary(u"XYZ");
//     return 0;
//   }
#pragma once

#include <windows.h>

#include <exception>
#include <new>

// An entry point's failure: `error` as the last error, FALSE as what it returns.
inline BOOL failWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Says what failed on the debug channel and leaves the matching last error. Only inside a handler.
inline void failedAtBoundary(const char16_t* driver) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    NKDbgPrintfW(u"%s: out of memory\r\n", driver);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::exception& error) {
    NKDbgPrintfW(u"%s: %S\r\n", driver, error.what());
    SetLastError(ERROR_GEN_FAILURE);
  } catch (...) {
    NKDbgPrintfW(u"%s: failed\r\n", driver);
    SetLastError(ERROR_GEN_FAILURE);
  }
}
