// Remote frames against the PC peer: identifiers counting up from 0, each frame requesting its number
// modulo 8 data bytes.
#pragma once

#include <windows.h>

// The peer sends, the console checks that no identifier is skipped; ends on 3000 ms without a frame.
int TestRXRemoteFrames(HANDLE file, DWORD duration, BOOL extended);
// The console sends back to back for the duration; the peer checks the stream.
int TestTXRemoteFrames(HANDLE file, DWORD duration, BOOL extended);
