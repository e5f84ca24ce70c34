// The numbered bus tests, run with the PC peer.
#pragma once

#include <windows.h>

// Runs test testId for duration ms at bitrate bit/s; non-zero when it passed.
int RunTest(signed char testId, DWORD duration, DWORD bitrate);
