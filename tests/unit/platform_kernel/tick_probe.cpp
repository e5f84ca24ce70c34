// Prints the tick count that this process sees.
#include <windows.h>

#include <cstdio>

int wmain(int, WCHAR**) {
  std::printf("%u\n", static_cast<unsigned>(GetTickCount()));
  return 0;
}
