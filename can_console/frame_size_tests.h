// Every data length of a CAN frame, 0 to 8 bytes, with the counting pattern 00 01 02 ...
#pragma once

#include <windows.h>

// Nine frames of lengths 0 to 8; the peer checks them.
int TestTXSize(HANDLE file);
// Nine frames of lengths 0 to 8, data checked; then nine read with no room, refused when they carry data.
int TestRXSize(HANDLE file);
