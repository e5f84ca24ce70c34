// A library that records how the loader calls its DllMain, for the loader tests to read.
#include <windows.h>

extern "C" {

// By reason: how many calls, and the module and thread of the last one.
int reasonCalls[4];
HANDLE reasonModule[4];
DWORD reasonThread[4];

// Set by a test to make the process attach fail.
int refuseAttach;

INT_PTR answer() {
  return 42;
}

BOOL DllMain(HANDLE module, DWORD reason, LPVOID) {
  ++reasonCalls[reason];
  reasonModule[reason] = module;
  reasonThread[reason] = GetCurrentThreadId();
  return !(reason == DLL_PROCESS_ATTACH && refuseAttach);
}
}
