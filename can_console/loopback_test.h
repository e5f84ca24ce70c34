// The loopback self-test: the controller hears its own frames, checked by a receive thread.
#pragma once

#include <windows.h>

// 1 when the test succeeded: the sending loop ran to its end and the receive thread saw every frame as
// sent. A failed verdict is a failure for the caller too, not only a printed line.
int TestLoopback(DWORD duration, DWORD dataLength, DWORD identifier, BYTE firstByte);
DWORD WINAPI cbTestLoopback(LPVOID parameter);
