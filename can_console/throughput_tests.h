// Throughput against the PC peer: 8-byte data frames numbered by their first byte, modulo 256.
#pragma once

#include <windows.h>

// The peer sends, the console checks every frame; ends on 3000 ms without a frame.
int TestRXThroughput(HANDLE file, DWORD duration, DWORD identifier, BOOL extended);
// The console sends back to back for the duration; the peer checks the sequence.
int TestTXThroughput(HANDLE file, DWORD duration, DWORD identifier, BOOL extended);
