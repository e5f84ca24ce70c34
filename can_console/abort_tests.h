// What the driver does when a transfer's time limit expires, with and without abortOnTimeout.
#pragma once

#include <windows.h>

// Two writes that cannot complete: the first withdrawn, the second left queued for later.
int TestTXAbort(HANDLE file);
// One read with the duration as its limit and nothing to receive: it must end near the limit.
int TestRXAbort(HANDLE file, DWORD duration);
