// A program that takes part in the board's clock (it asks the time) and then writes more than a pipe
// holds, so that it blocks outside the board until its reader reads; then it says it is done.
#include <windows.h>

int wmain(int, WCHAR**) {
  const DWORD start = GetTickCount();
  static WCHAR line[4096];
  for (int i = 0; i < 4095; ++i) line[i] = TEXT('x');
  for (int i = 0; i < 64; ++i) wprintf(TEXT("%s\n"), line);
  wprintf(TEXT("done after %u ms\n"), static_cast<unsigned>(GetTickCount() - start));
  return 0;
}
