/*
 * Steps through the data lengths of a CAN frame, sending in one test and receiving in the other.
 * The loop counter is also the expected length, so the receiving test depends on the peer sending
 * its frames in ascending order, and on a second such series for its second loop. What was sent is
 * judged at the peer; what was received is compared here with the shared data pattern. Both tests
 * stop at the first failure and return 0.
 */
#include "frame_size_tests.h"

#include <stdio.h>
#include <string.h>

#include "data_pattern.h"
#include "talven.h"
#include "test_timing.h"

#define SIZE_ID 0x33
#define LONGEST_FRAME 8
#define TX_SIZE_TIMEOUT 1
#define RX_SIZE_TIMEOUT 1000
// Not in the pattern's first eight bytes: a byte that the driver did not write never passes as received.
#define UNWRITTEN_BYTE 0xFF

int TestTXSize(HANDLE file) {
  BYTE data[LONGEST_FRAME];
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = data;
  transfer.id = SIZE_ID;
  transfer.idLength = 11;
  transfer.timeout = TX_SIZE_TIMEOUT;
  transfer.abortOnTimeout = 1;
  Sleep(TX_START_PAUSE);
  // Filled once for all frames, because each one sends a prefix of the same bytes: length 3 sends
  // 00 01 02.
  FillDataPattern(data, sizeof(data), 0);

  for (DWORD n = 0; n <= LONGEST_FRAME; n++) {
    transfer.length = n;
    if (!DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("%S: Failed in DeviceIoControl\r\n"), "TestTXSize");
      return 0;
    }
    if (transfer.result != 0) {
      wprintf(TEXT("%S: Failed in TALVEN_IOCTL_WRITE, error %d, aborting test\r\n"), "TestTXSize", transfer.result);
      return 0;
    }
    wprintf(TEXT("%S: Transmitted message with size %d\r\n"), "TestTXSize", n);
  }
  wprintf(TEXT("%S: Done test, please check on PC app that messages with sizes from 0 to 8 were received\r\n"),
          "TestTXSize");
  return 1;
}

// One read offering `capacity` bytes; FALSE, reported, when the request itself fails.
static BOOL ReadWithCapacity(HANDLE file, CAN_TRANSFER* transfer, DWORD capacity) {
  // On a read the length is the room offered, and the structure is reused, so it is set before
  // every request.
  transfer->length = capacity;
  if (!DeviceIoControl(file, TALVEN_IOCTL_READ, transfer, sizeof(*transfer), NULL, 0, NULL, NULL)) {
    wprintf(TEXT("%S: Failed in DeviceIoControl\r\n"), "TestRXSize");
    return FALSE;
  }
  return TRUE;
}

static void PrintReadError(LONG result) {
  wprintf(TEXT("%S: Failed in TALVEN_IOCTL_READ, error %d, aborting test\r\n"), "TestRXSize", result);
}

// The accept-all filter stays installed on every path, until the runner closes the file.
int TestRXSize(HANDLE file) {
  BYTE data[LONGEST_FRAME];
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = data;
  transfer.length = sizeof(data);
  transfer.timeout = RX_SIZE_TIMEOUT;
  CAN_FILTER filter;
  // With every mask 0 the filter compares nothing and so admits every frame.
  memset(&filter, 0, sizeof(filter));
  DWORD filterHandle;
  if (!DeviceIoControl(file, TALVEN_IOCTL_ADD_FILTER, &filter, sizeof(filter), &filterHandle, sizeof(filterHandle),
                       NULL, NULL)) {
    NKDbgPrintfW(TEXT("%S: Failed in TALVEN_IOCTL_ADD_FILTER\r\n"), "TestRXSize");
    return 0;
  }
  for (DWORD n = 0; n <= LONGEST_FRAME; n++) {
    // Needed before each read: the previous frame left the same pattern in the buffer, and at
    // length 4 its first three bytes would pass as newly received.
    memset(data, UNWRITTEN_BYTE, sizeof(data));
    if (!ReadWithCapacity(file, &transfer, n)) return 0;
    if (transfer.result != 0) {
      PrintReadError(transfer.result);
      return 0;
    }
    // A frame that is too short is caught here: if only 4 bytes arrive when n is 5, data[4] is
    // still 0xFF instead of 4. For n = 0 there is nothing to compare.
    for (DWORD i = 0; i < n; i++) {
      if (data[i] != PatternByte(0, i)) {
        wprintf(TEXT("%S: Data at index %d:0x%x is not valid, aborting test\r\n"), "TestRXSize", i, data[i]);
        return 0;
      }
    }
    wprintf(TEXT("%S: Received message with size %d, data are conform\r\n"), "TestRXSize", n);
  }

  // No room at all: only the frame without data fits.
  for (DWORD k = 0; k <= LONGEST_FRAME; k++) {
    if (!ReadWithCapacity(file, &transfer, 0)) return 0;
    // Here k is the length expected of the arriving frame, not the room offered, which stays 0.
    // Length 0 must succeed, and lengths 1 to 8 must each be refused for lack of space; a read
    // that succeeds there fails the test.
    if (k == 0) {
      if (transfer.result != 0) {
        PrintReadError(transfer.result);
        return 0;
      }
      wprintf(TEXT("%S: Received message with size %d\r\n"), "TestRXSize", 0);
    } else if (transfer.result == CAN_ERR_INSUFFICIENT_SPACE) {
      wprintf(TEXT("%S: Failed in TALVEN_IOCTL_READ, error CAN_ERR_INSUFFICIENT_SPACE as expected\r\n"), "TestRXSize");
    } else {
      wprintf(TEXT("%S: Unexepected error %d in TALVEN_IOCTL_READ, aborting test\r\n"), "TestRXSize", transfer.result);
      return 0;
    }
  }
  return 1;
}
