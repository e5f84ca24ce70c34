// The USB function client switcher's two steps: find and open the bus driver, then select a client.
#pragma once

#include <windows.h>

// The open bus driver (read access), or INVALID_HANDLE_VALUE when it is not found or does not open.
HANDLE OpenUsbFnBus(void);
// Queries the bus driver, then asks it to switch to `clientName`. The selection's result (non-zero on
// success, 0 on failure), or ERROR_INVALID_PARAMETER, before anything is sent, for an invalid handle, a
// null name or a name that does not fit the request with its terminator.
DWORD SelectUsbFnClient(HANDLE bus, LPCWSTR clientName);
