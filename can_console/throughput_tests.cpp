#include "throughput_tests.h"

#include <stdio.h>
#include <string.h>

#include <talven.h>

#include "frame_kinds.h"
#include "per_second.h"
#include "test_timing.h"

#define THROUGHPUT_FRAME_LENGTH 8
// Long enough for the peer to start sending after the command frame; without a frame for this long, the
// peer has stopped.
#define THROUGHPUT_TIMEOUT 3000
#define PROGRESS_INTERVAL 500

// The duration is not used: the peer's sending time came in the command frame.
int TestRXThroughput(HANDLE file, DWORD, DWORD identifier, BOOL extended) {
  CAN_FILTER filter;
  memset(&filter, 0, sizeof(filter));
  filter.idValue = identifier;
  filter.idMask = 0xFFFFFFFF;
  DWORD filterHandle;
  BOOL filtered = DeviceIoControl(file, TALVEN_IOCTL_ADD_FILTER, &filter, sizeof(filter), &filterHandle,
                                  sizeof(filterHandle), NULL, NULL);

  BYTE data[THROUGHPUT_FRAME_LENGTH];
  memset(data, 0, sizeof(data));
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = data;
  transfer.length = sizeof(data);
  transfer.timeout = THROUGHPUT_TIMEOUT;

  BOOL passed = TRUE;
  BOOL jumped = FALSE;
  DWORD received = 0;
  BYTE lastSequence = 255;  // so that the first frame is expected to carry 0
  DWORD firstTick = 0;
  DWORD latestTick = 0;
  DWORD progressTick = 0;
  for (;;) {
    // The driver leaves the received length here; a short frame must not shrink the next read's room.
    transfer.length = sizeof(data);
    if (!DeviceIoControl(file, TALVEN_IOCTL_READ, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("TestWrite: Failed in DeviceIoControl\r\n"));
      passed = FALSE;
      break;
    }
    if (transfer.result != 0) {
      wprintf(TEXT("Got result %d\r\n"), transfer.result);
      if (transfer.result == CAN_ERR_TIMEOUT) {
        wprintf(TEXT("Timeout, leaving test\r\n"));
        break;
      }
      continue;
    }
    if (transfer.id != identifier) {
      wprintf(TEXT("ID 0x%x differs from expected ID 0x%x, aborting\r\n"), transfer.id, identifier);
      passed = FALSE;
      break;
    }
    if (transfer.idLength != IdLength(extended)) {
      wprintf(TEXT("ID len %d differs from expected %d, aborting\r\n"), transfer.idLength, IdLength(extended));
      passed = FALSE;
      break;
    }
    DWORD now = GetTickCount();
    if (received == 0) firstTick = progressTick = now;
    if (data[0] != (BYTE)(lastSequence + 1)) {
      wprintf(TEXT("Seq jumped from %d to %d\r\n"), lastSequence, data[0]);
      jumped = TRUE;
    }
    lastSequence = data[0];
    latestTick = now;
    received++;
    if (latestTick - progressTick > PROGRESS_INTERVAL) {
      progressTick = latestTick;
      wprintf(TEXT("Received %d messages\r\n"), received);
    }
  }

  DWORD elapsed = latestTick - firstTick;
  if (elapsed == 0) {
    wprintf(TEXT("No data received\r\n"));
    passed = FALSE;
  } else {
    // Every frame counts as 8 bytes, whatever length it had.
    DWORD bytes = received * THROUGHPUT_FRAME_LENGTH;
    wprintf(TEXT("Read %d bytes in %d msecs (%d bytes/sec)\r\n"), bytes, elapsed, PerSecond(bytes, elapsed));
  }
  if (jumped) {
    wprintf(TEXT("%S"), "Some sequence jumps were detected, assuming data loss !\r\n");
    passed = FALSE;
  }
  if (filtered)
    DeviceIoControl(file, TALVEN_IOCTL_REMOVE_FILTER, &filterHandle, sizeof(filterHandle), NULL, 0, NULL, NULL);
  wprintf(TEXT("Done test\r\n"));
  return passed;
}

int TestTXThroughput(HANDLE file, DWORD duration, DWORD identifier, BOOL extended) {
  BYTE data[THROUGHPUT_FRAME_LENGTH];
  memset(data, 0, sizeof(data));
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = data;
  transfer.length = sizeof(data);
  transfer.id = identifier;
  transfer.idLength = IdLength(extended);
  transfer.timeout = THROUGHPUT_TIMEOUT;
  transfer.abortOnTimeout = 1;

  DWORD written = 0;
  DWORD start = GetTickCount();
  Sleep(TX_START_PAUSE);
  while (GetTickCount() - start < duration) {
    data[0] = (BYTE)written;
    written++;
    if (!DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("TestWrite: Failed in DeviceIoControl\r\n"));
      return 0;
    }
    // The clock runs from the end of the first write, as the receiving side's runs from its first frame,
    // so that the start pause does not count against the rate.
    if (written == 1) start = GetTickCount();
    if (transfer.result == CAN_ERR_TX_OVERFLOW) {
      wprintf(TEXT("TX Overflow\r\n"));
      continue;
    }
    if (transfer.result != 0) {
      wprintf(TEXT("TX error %d, aborting test\r\n"), transfer.result);
      return 0;
    }
  }
  // A duration within the start pause leaves no time for a frame; a test that sent nothing did not pass.
  if (written == 0) {
    wprintf(TEXT("%S: No frame written in %d msecs\r\n"), "TestTXThroughput", duration);
    return 0;
  }
  DWORD bytes = written * THROUGHPUT_FRAME_LENGTH;
  wprintf(TEXT("%S: Written %d bytes in %d msecs (%d bytes/sec)\r\n"), "TestTXThroughput", bytes, duration,
          PerSecond(bytes, duration));
  return 1;
}
