// Loading and unloading the TALVEN driver, and opening its device file.
#pragma once

#include <windows.h>

// Opens the device file prefix + "1:"; the invalid-handle value, reported, when it cannot.
HANDLE OpenTALVENFile(LPCWSTR prefix);
BOOL ActivateDriver(LPCWSTR registryKey);
BOOL DeactivateDriver(LPCWSTR prefix);
