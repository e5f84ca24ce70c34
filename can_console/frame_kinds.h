// The two identifier types of the bus tests, as the flag `extended` selects them.
#pragma once

#include <windows.h>

inline DWORD IdLength(BOOL extended) {
  return extended ? 29 : 11;
}

inline DWORD LargestId(BOOL extended) {
  return extended ? 0x1FFFFFFF : 0x7FF;
}
