// The device manager: activation of stream drivers and the search for devices.
#pragma once

#include "types.h"

#pragma pack(push, 4)
// The target's record: 1584 bytes, with 32-bit handles.
typedef struct _DEVMGR_DEVICE_INFORMATION {
  DWORD dwSize;
  HANDLE32 hDevice;
  HANDLE32 hParentDevice;
  // Room for five characters and a terminator, as in "COM1:".
  WCHAR szLegacyName[6];
  WCHAR szDeviceKey[MAX_PATH];
  WCHAR szDeviceName[MAX_PATH];
  WCHAR szBusName[MAX_PATH];
} DEVMGR_DEVICE_INFORMATION, *PDEVMGR_DEVICE_INFORMATION;
#pragma pack(pop)
// Three 4-byte fields, 12 bytes of legacy name and three 520-byte strings: 12 + 12 + 1560 = 1584.
static_assert(sizeof(DEVMGR_DEVICE_INFORMATION) == 1584, "the target's layout");

typedef enum {
  DeviceSearchByLegacyName = 0,
  DeviceSearchByDeviceName = 1,
  DeviceSearchByBusName = 2,
  DeviceSearchByGuid = 3,
  DeviceSearchByParent = 4,
} DeviceSearchType;

// Holds native pointers outside the packed region, so its size follows the host's pointer width,
// unlike the record above.
typedef struct _REGINI {
  LPCWSTR lpszVal;
  LPBYTE pData;
  DWORD dwLen;
  DWORD dwType;
} REGINI;

HANDLE ActivateDeviceEx(LPCWSTR deviceKey, const REGINI* registryEntries, DWORD entryCount, LPVOID parameter);
BOOL DeactivateDevice(HANDLE device);
BOOL GetDeviceInformationByFileHandle(HANDLE file, PDEVMGR_DEVICE_INFORMATION information);
// The parameter is untyped because its meaning depends on searchType. The handle returned is what
// FindNextDevice takes to continue the search.
HANDLE FindFirstDevice(DeviceSearchType searchType, LPCVOID searchParameter, PDEVMGR_DEVICE_INFORMATION information);
BOOL FindNextDevice(HANDLE search, PDEVMGR_DEVICE_INFORMATION information);
