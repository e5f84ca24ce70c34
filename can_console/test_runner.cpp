// Stands in for the test runner until the numbered tests are built.
#include "test_runner.h"

int RunTest(signed char, DWORD, DWORD) {
  wprintf(TEXT("RunTest: numbered tests are not built yet\r\n"));
  return 0;
}
