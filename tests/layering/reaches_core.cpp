// A deliverable that reaches past the platform's public headers into its internals.
#include <windows.h>

#include "wire.h"

int wmain(int, wchar_t**) {
  return static_cast<int>(ce::wire::kMaxMessage != 0);
}
