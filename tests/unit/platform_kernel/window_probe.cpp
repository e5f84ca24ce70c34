// Shows what WinMain receives: the command line as UTF-16 words in hex, then the other parameters.
#include <windows.h>

#include <cstdio>

int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  for (const WCHAR* c = commandLine; *c; ++c) std::printf("%04x ", static_cast<unsigned>(*c));
  std::printf("\ninstance %s, previous %s, show %d\n", instance ? "set" : "null", previous ? "set" : "null", show);
  return 7;
}
