// FUNCNET, FUNCDISK and FUNCPORT: one source, built with the client name in USBFN_CLIENT. Each switches
// the USB function controller to its client and exits with 1, whatever happened; it prints nothing.
#include "usb_client_switch.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <windows.h>

#include "usbfn.h"

#define CLIENT_TEXT(name) TEXT(#name)
#define CLIENT_NAME(name) CLIENT_TEXT(name)

static const WCHAR kGuidFormat[] = TEXT("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");

// The GUID text into a record: each field into a full-width value first, then into its part. Fields
// that a short scan leaves are zero.
static int scanGuid(LPCWSTR text, GUID* guid) {
  DWORD part1 = 0;
  DWORD part2 = 0;
  DWORD part3 = 0;
  DWORD bytes[8];
  int scanned;
  int i;

  memset(bytes, 0, sizeof bytes);
  scanned = swscanf(text, kGuidFormat, &part1, &part2, &part3, &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                    &bytes[5], &bytes[6], &bytes[7]);
  guid->Data1 = part1;
  guid->Data2 = (WORD)part2;
  guid->Data3 = (WORD)part3;
  for (i = 0; i < 8; i++) guid->Data4[i] = (BYTE)bytes[i];
  return scanned;
}

HANDLE OpenUsbFnBus(void) {
  GUID busClass;
  DEVMGR_DEVICE_INFORMATION device;
  HANDLE search;
  HANDLE bus;
  int scanned;

  scanned = scanGuid(USBFN_BUS_CLASS_TEXT, &busClass);
  if (scanned == 0 || scanned == EOF) return INVALID_HANDLE_VALUE;

  memset(&device, 0, sizeof device);
  device.dwSize = sizeof device;
  search = FindFirstDevice(DeviceSearchByGuid, &busClass, &device);
  if (search == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;

  bus = CreateFile(device.szBusName, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  CloseHandle(search);
  return bus;
}

DWORD SelectUsbFnClient(HANDLE bus, LPCWSTR clientName) {
  BYTE query[USBFN_QUERY_BYTES];
  WCHAR name[USBFN_CLIENT_NAME_BYTES / sizeof(WCHAR)];

  if (bus == INVALID_HANDLE_VALUE || clientName == NULL) return ERROR_INVALID_PARAMETER;
  // The name and its terminator must fit the request's buffer.
  if (wcslen(clientName) >= sizeof name / sizeof name[0]) return ERROR_INVALID_PARAMETER;

  // The query's answer is not needed; the selection goes out whatever it returns.
  DeviceIoControl(bus, USBFN_IOCTL_QUERY_CLIENT, NULL, 0, query, sizeof query, NULL, NULL);

  memset(name, 0, sizeof name);
  wcscpy(name, clientName);
  return DeviceIoControl(bus, USBFN_IOCTL_SELECT_CLIENT, name, sizeof name, NULL, 0, NULL, NULL);
}

// The bus handle stays open: ending the process releases it.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  SelectUsbFnClient(OpenUsbFnBus(), CLIENT_NAME(USBFN_CLIENT));
  return 1;
}
