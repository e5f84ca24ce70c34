// Transmit priority: frames queued in the controller's mailboxes without waiting, for the PC peer to
// check the order in which they leave (smaller first). The frames stay queued after the test.
#pragma once

#include <windows.h>

// Pseudo-random identifiers, standard and extended.
int TestTXPriority(HANDLE file, DWORD duration);
// One identifier; a pseudo-random local priority, also carried in data byte 0.
int TestTXLocalPriority(HANDLE file, DWORD duration);
