// The driver's acceptance filters against the PC peer's mixed traffic: four timed passes, each with the
// filters installed so far, in which every frame delivered must be one of them admits.
#pragma once

#include <windows.h>

int TestFilters(HANDLE file, DWORD duration);
