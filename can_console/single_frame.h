// Sending and receiving one CAN frame by hand.
#pragma once

#include <windows.h>

BOOL TestWrite(DWORD length, DWORD id, DWORD idLength, BYTE value, DWORD remote, DWORD timeout, DWORD abortOnTimeout);
BOOL TestRead(DWORD timeout);
