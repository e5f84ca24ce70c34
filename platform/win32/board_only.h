// What the board's platform has and the desktop's Win32 headers lack, with the board's signatures: the
// debug output, the device manager and the event call beneath SetEvent. Only for the compile of the
// board's code against the desktop's headers; the host build takes all of it from platform/include.
#pragma once

#include <windows.h>

// The board's WinMain takes its command line in UTF-16: the desktop's wide entry.
#define WinMain wWinMain

#ifdef __cplusplus
extern "C" {
#endif

// Debug output: one whole line on the board's debug channel.
void NKDbgPrintfW(LPCWSTR format, ...);

#define EVENT_PULSE 1
#define EVENT_RESET 2
#define EVENT_SET 3
BOOL WINAPI EventModify(HANDLE event, DWORD function);

typedef struct _DEVMGR_DEVICE_INFORMATION {
  DWORD dwSize;
  HANDLE hDevice;
  HANDLE hParentDevice;
  WCHAR szLegacyName[6];
  WCHAR szDeviceKey[MAX_PATH];
  WCHAR szDeviceName[MAX_PATH];
  WCHAR szBusName[MAX_PATH];
} DEVMGR_DEVICE_INFORMATION, *PDEVMGR_DEVICE_INFORMATION;

typedef enum {
  DeviceSearchByLegacyName = 0,
  DeviceSearchByDeviceName = 1,
  DeviceSearchByBusName = 2,
  DeviceSearchByGuid = 3,
  DeviceSearchByParent = 4,
} DeviceSearchType;

typedef struct _REGINI {
  LPCWSTR lpszVal;
  LPBYTE pData;
  DWORD dwLen;
  DWORD dwType;
} REGINI;

HANDLE WINAPI ActivateDeviceEx(LPCWSTR deviceKey, const REGINI* registryEntries, DWORD entryCount, LPVOID parameter);
BOOL WINAPI DeactivateDevice(HANDLE device);
BOOL WINAPI GetDeviceInformationByFileHandle(HANDLE file, PDEVMGR_DEVICE_INFORMATION information);
HANDLE WINAPI FindFirstDevice(DeviceSearchType searchType, LPCVOID searchParameter,
                              PDEVMGR_DEVICE_INFORMATION information);
BOOL WINAPI FindNextDevice(HANDLE search, PDEVMGR_DEVICE_INFORMATION information);

#ifdef __cplusplus
}
#endif

static_assert(sizeof(DEVMGR_DEVICE_INFORMATION) == 1584, "the board's layout");
