#include "device_access.h"

#include <stdio.h>
#include <string.h>

HANDLE OpenTALVENFile(LPCWSTR prefix) {
  WCHAR name[MAX_PATH];
  wsprintfW(name, TEXT("%s%d:"), prefix, 1);
  HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) wprintf(TEXT("Failed in CreateFile (filename %s)\r\n"), name);
  return file;
}

BOOL ActivateDriver(LPCWSTR registryKey) {
  // The device handle is not kept: the driver stays loaded, and --deactivate finds it by its device file.
  if (ActivateDeviceEx(registryKey, NULL, 0, NULL) == NULL) {
    wprintf(TEXT("Failed in ActivateDeviceEx\r\n"));
    return FALSE;
  }
  return TRUE;
}

BOOL DeactivateDriver(LPCWSTR prefix) {
  HANDLE file = OpenTALVENFile(prefix);
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("Failed in OpenTALVENFile\r\n"));
    return FALSE;
  }
  DEVMGR_DEVICE_INFORMATION information;
  memset(&information, 0, sizeof(information));
  information.dwSize = sizeof(information);
  BOOL found = GetDeviceInformationByFileHandle(file, &information);
  // Closed before the deactivation, so that the driver unloads with no file of ours open on it.
  CloseHandle(file);
  if (!found) {
    wprintf(TEXT("Failed in GetDeviceInformationByFileHandle\r\n"));
    return FALSE;
  }
  HANDLE device = information.hDevice;
  if (device == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("Invalid device handle\r\n"));
    return FALSE;
  }
  if (!DeactivateDevice(device)) {
    wprintf(TEXT("Failed in DeactivateDevice, error %d\r\n"), GetLastError());
    return FALSE;
  }
  return TRUE;
}
