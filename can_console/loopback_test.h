// The loopback self-test: the controller hears its own frames, checked by a receive thread.
#pragma once

#include <windows.h>

// 1 when the sending loop ran to its end, 0 when the test ended early; the printed verdict is the outcome.
int TestLoopback(DWORD duration, DWORD dataLength, DWORD identifier, BYTE firstByte);
DWORD cbTestLoopback(LPVOID parameter);
