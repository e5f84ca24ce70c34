/*
 * Checks what the driver does with a transfer that runs out of time. TestTXAbort reuses one
 * structure for two writes that differ in ID and in abortOnTimeout, and leaves the final verdict
 * to the person watching the PC peer. TestRXAbort measures a single read with the tick counter and
 * judges the wait itself. Both print the reason for a failure and return 0, or return 1 when the
 * run is complete.
 */
#include "abort_tests.h"

#include <stdio.h>
#include <string.h>

#include "talven.h"
#include "test_timing.h"

#define ABORT_FRAME_LENGTH 8
#define TX_ABORT_TIMEOUT 1000
#define WITHDRAWN_ID 1
#define KEPT_ID 2
#define WAIT_TOLERANCE 500

// Both writes must time out: the peer keeps off the bus while they wait.
static BOOL WriteUntilTimeout(HANDLE file, CAN_TRANSFER* transfer) {
  // A FALSE return means that the request itself failed; the fate of the frame comes back
  // separately in transfer->result. Any result but the timeout ends the test, even a completed
  // write.
  if (!DeviceIoControl(file, TALVEN_IOCTL_WRITE, transfer, sizeof(*transfer), NULL, 0, NULL, NULL)) {
    wprintf(TEXT("TestWrite: Failed in DeviceIoControl\r\n"));
    return FALSE;
  }
  if (transfer->result != CAN_ERR_TIMEOUT) {
    wprintf(TEXT("%S : got result %d while expecting timeout (%d), aborting !\r\n"), "TestTXAbort", transfer->result,
            CAN_ERR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

int TestTXAbort(HANDLE file) {
  BYTE data[ABORT_FRAME_LENGTH];
  memset(data, 0, sizeof(data));
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = data;
  transfer.length = sizeof(data);
  transfer.idLength = 11;
  transfer.timeout = TX_ABORT_TIMEOUT;
  Sleep(TX_START_PAUSE);

  transfer.id = WITHDRAWN_ID;
  transfer.abortOnTimeout = 1;
  if (!WriteUntilTimeout(file, &transfer)) return 0;
  wprintf(TEXT("Aborted transfer with ID %d\r\n"), transfer.id);

  transfer.id = KEPT_ID;
  // Only the ID, the limit and the flag are set for the second write; data, length and idLength
  // still stand from the first.
  transfer.timeout = TX_ABORT_TIMEOUT;
  transfer.abortOnTimeout = 0;
  if (!WriteUntilTimeout(file, &transfer)) return 0;
  wprintf(TEXT("Not aborted transfer with ID %d\r\n"), transfer.id);

  wprintf(TEXT("Done test, please check on PC app that message with ID 1 was NOT received\r\n"));
  wprintf(TEXT("and that message with ID 2 WAS received\r\n"));
  return 1;
}

int TestRXAbort(HANDLE file, DWORD duration) {
  BYTE data[ABORT_FRAME_LENGTH];
  memset(data, 0, sizeof(data));
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = data;
  transfer.length = sizeof(data);
  transfer.timeout = duration;
  transfer.abortOnTimeout = 1;
  wprintf(TEXT("Reading data with timeout %d\r\n"), duration);

  DWORD start = GetTickCount();
  if (!DeviceIoControl(file, TALVEN_IOCTL_READ, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
    wprintf(TEXT("%S: TestWrite: Failed in DeviceIoControl\r\n"), "TestRXAbort");
    return 0;
  }
  if (transfer.result != CAN_ERR_TIMEOUT) {
    wprintf(TEXT("%S: got result %d while expecting timeout (%d), aborting !\r\n"), "TestRXAbort", transfer.result,
            CAN_ERR_TIMEOUT);
    return 0;
  }
  // Unsigned subtraction stays right when the tick counter wraps during the read: from 0xFFFFFF00
  // to 0x100 gives 0x200, or 512 ms.
  DWORD wait = GetTickCount() - start;
  wprintf(TEXT("Did wait %d ms\r\n"), wait);
  // Neither bound may wrap: below 500 ms the lower one is 0, near the top of the range the upper one is
  // the largest wait.
  DWORD lowest = duration > WAIT_TOLERANCE ? duration - WAIT_TOLERANCE : 0;
  DWORD highest = duration < 0xFFFFFFFF - WAIT_TOLERANCE ? duration + WAIT_TOLERANCE : 0xFFFFFFFF;
  // Both bounds are inclusive: a duration of 10000 accepts waits of 9500 to 10500 ms, and one of
  // 300 accepts 0 to 800.
  if (wait < lowest || wait > highest) {
    wprintf(TEXT("Wait value is too far from timeout !\r\n"));
    return 0;
  }
  wprintf(TEXT("Timeout reading data as expected, wait value (%d) is conform to expected time (%d)\r\n"), wait,
          duration);
  return 1;
}
