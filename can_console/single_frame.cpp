/*
 * Sends or reads one CAN frame per call, each call standing alone: it opens its own device handle,
 * makes its request, prints the outcome and closes the handle again. Both directions describe the
 * frame in a CAN_TRANSFER that points at a data buffer and in which the driver also leaves its
 * answer.
 */
#include "single_frame.h"

#include <stdio.h>
#include <string.h>

#include <talven.h>

#include "data_pattern.h"
#include "device_access.h"

// TRUE when the frame went out, or when it was only queued and no time limit was set:
// CAN_ERR_PENDING gives TRUE with timeout 0 but FALSE with timeout 500.
BOOL TestWrite(DWORD length, DWORD id, DWORD idLength, BYTE value, DWORD remote, DWORD timeout, DWORD abortOnTimeout) {
  BYTE* buffer = (BYTE*)LocalAlloc(LPTR, length);
  if (buffer == NULL) {
    wprintf(TEXT("Failed in LocalAlloc\r\n"));
    return FALSE;
  }
  if (remote) wprintf(TEXT("Sending a remote frame\r\n"));
  wprintf(TEXT("Sending %d bytes, ID %d (0x%x), data 0x%x\r\n"), length, id, id, value);
  FillDataPattern(buffer, length, value);

  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = buffer;
  transfer.length = length;  // handed on unchecked: the driver judges lengths above 8
  transfer.id = id;
  // Not derived from id, so a small one such as 0x33 can also go out as an extended frame, with 29
  // here.
  transfer.idLength = idLength;
  transfer.remote = remote;
  transfer.timeout = timeout;
  transfer.abortOnTimeout = abortOnTimeout;

  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("TestWrite: Failed in OpenTALVENFile, check that driver is activated\r\n"));
    LocalFree(buffer);
    return FALSE;
  }
  BOOL done = DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof(transfer), NULL, 0, NULL, NULL);
  // transfer.result counts only after a successful request; until the driver sets it, it holds the
  // 0 from memset, which would read as sent.
  if (!done) {
    wprintf(TEXT("TestWrite: Failed in DeviceIoControl\r\n"));
  } else {
    wprintf(TEXT("Xfer id is now %d\r\n"), transfer.id);
    wprintf(TEXT("Done iocontrol, result %d\r\n"), transfer.result);
  }
  LocalFree(buffer);
  CloseHandle(file);
  // A frame that was not sent is a failed command, though the request itself was carried out; without a
  // time limit, queued is what was asked for.
  return done && (transfer.result == 0 || (timeout == 0 && transfer.result == CAN_ERR_PENDING));
}

BOOL TestRead(DWORD timeout) {
  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("TestWrite: Failed in OpenTALVENFile, check that driver is activated\r\n"));
    return FALSE;
  }
  // All masks 0: every frame passes. The filter ends with the file.
  CAN_FILTER filter;
  memset(&filter, 0, sizeof(filter));
  DWORD filterHandle;
  if (!DeviceIoControl(file, TALVEN_IOCTL_ADD_FILTER, &filter, sizeof(filter), &filterHandle, sizeof(filterHandle),
                       NULL, NULL)) {
    NKDbgPrintfW(TEXT("%S: Failed in TALVEN_IOCTL_ADD_FILTER\r\n"), "TestRead");
    CloseHandle(file);
    return FALSE;
  }

  BYTE data[8];  // the most data bytes a CAN frame carries
  // A remote frame has a length but carries no data bytes, so the loop below may print bytes that
  // nothing filled; they then show as 0.
  memset(data, 0, sizeof(data));
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = data;
  transfer.length = sizeof(data);
  transfer.timeout = timeout;
  BOOL received = FALSE;
  if (!DeviceIoControl(file, TALVEN_IOCTL_READ, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
    wprintf(TEXT("TestWrite: Failed in DeviceIoControl\r\n"));
  } else if (transfer.result != 0) {
    wprintf(TEXT("Got transfer error %d\r\n"), transfer.result);
  } else {
    wprintf(TEXT("%S: Got message with id 0x%x, remote %d, id len %d, data length %d\r\n"), "TestRead", transfer.id,
            transfer.remote, transfer.idLength, transfer.length);
    // length is now the driver's answer; the second bound keeps the index within the 8 bytes
    // whatever it says.
    for (DWORD i = 0; i < transfer.length && i < sizeof(data); i++)
      wprintf(TEXT("%S: Got byte %d : 0x%x\r\n"), "TestRead", i, data[i]);
    received = TRUE;
  }
  CloseHandle(file);
  return received;
}
