// The numbered bus tests, run with the PC peer.
#pragma once

#include <windows.h>

// Tells the peer which test to run in a command frame at 500000 bit/s, switches to the test bitrate and
// runs the console's half of test testId for duration ms; non-zero when it passed.
int RunTest(signed char testId, DWORD duration, DWORD bitrate);
