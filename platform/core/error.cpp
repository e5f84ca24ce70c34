// The last error, one per thread as on the target.
#include <windows.h>

#include "thread_state.h"

namespace {

constinit thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() {
  ce::checkpoint();
  return lastError;
}

void SetLastError(DWORD error) {
  ce::checkpoint();
  lastError = error;
}
