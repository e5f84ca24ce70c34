#include "remote_frame_tests.h"

#include <stdio.h>
#include <string.h>

#include "frame_kinds.h"
#include "per_second.h"
#include "talven.h"
#include "test_timing.h"

#define REMOTE_READ_LENGTH 8
// Long enough for the peer to start sending after the command frame; without a frame for this long, the
// peer has stopped.
#define REMOTE_TIMEOUT 3000
#define PROGRESS_INTERVAL 500
#define REQUESTED_LENGTHS 8

// The duration is not used: the peer's sending time came in the command frame.
int TestRXRemoteFrames(HANDLE file, DWORD, BOOL extended) {
  CAN_FILTER filter;
  memset(&filter, 0, sizeof(filter));
  filter.extendedValue = extended ? 1 : 0;
  filter.extendedMask = 1;
  filter.remoteValue = 1;
  filter.remoteMask = 1;
  DWORD filterHandle;
  BOOL filtered = DeviceIoControl(file, TALVEN_IOCTL_ADD_FILTER, &filter, sizeof(filter), &filterHandle,
                                  sizeof(filterHandle), NULL, NULL);

  BYTE data[REMOTE_READ_LENGTH];
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.timeout = REMOTE_TIMEOUT;

  const DWORD largest = LargestId(extended);
  BOOL passed = TRUE;
  BOOL jumped = FALSE;
  DWORD received = 0;
  DWORD lastId = largest;  // so that the first frame is expected to carry 0
  DWORD firstTick = 0;
  DWORD latestTick = 0;
  DWORD progressTick = 0;
  for (;;) {
    transfer.data = data;
    transfer.length = sizeof(data);
    if (!DeviceIoControl(file, TALVEN_IOCTL_READ, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("%S: Failed in TALVEN_IOCTL_READ\r\n"), "TestRXRemoteFrames");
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
    DWORD now = GetTickCount();
    if (received == 0) firstTick = progressTick = now;
    if (transfer.id != lastId + 1 && !(transfer.id == 0 && lastId == largest)) {
      wprintf(TEXT("ID jumped from %d to %d\r\n"), lastId, transfer.id);
      jumped = TRUE;
    }
    lastId = transfer.id;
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
    wprintf(TEXT("Read %d frames in %d msecs (%d frames/sec)\r\n"), received, elapsed, PerSecond(received, elapsed));
    if (jumped) {
      wprintf(TEXT("%S"), "Some sequence jumps were detected, assuming data loss !\r\n");
      passed = FALSE;
    }
  }
  if (filtered)
    DeviceIoControl(file, TALVEN_IOCTL_REMOVE_FILTER, &filterHandle, sizeof(filterHandle), NULL, 0, NULL, NULL);
  wprintf(TEXT("Done test\r\n"));
  return passed;
}

int TestTXRemoteFrames(HANDLE file, DWORD duration, BOOL extended) {
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.remote = 1;
  transfer.abortOnTimeout = 1;

  DWORD frames = 0;
  DWORD start = GetTickCount();
  Sleep(TX_START_PAUSE);
  while (GetTickCount() - start < duration) {
    // The identifier is the frame number itself: the driver keeps the bits its identifier type has.
    transfer.id = frames;
    transfer.idLength = IdLength(extended);
    transfer.data = NULL;
    transfer.length = frames % REQUESTED_LENGTHS;
    transfer.timeout = REMOTE_TIMEOUT;
    if (!DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("%S: Failed in DeviceIoControl\r\n"), "TestTXRemoteFrames");
      return 0;
    }
    if (transfer.result == CAN_ERR_TX_OVERFLOW) {
      // Not queued: the same frame again.
      wprintf(TEXT("TX Overflow\r\n"));
      continue;
    }
    if (transfer.result != 0) {
      wprintf(TEXT("TX error %d, aborting test\r\n"), transfer.result);
      return 0;
    }
    // The duration runs from the end of the second write.
    if (frames == 1) start = GetTickCount();
    frames++;
  }
  // A run that ended before its first write reached no peer.
  if (frames == 0) {
    wprintf(TEXT("%S: No frame written in %d msecs, aborting test\r\n"), "TestTXRemoteFrames", duration);
    return 0;
  }
  wprintf(TEXT("%S: Written %d frames in %d msecs (%d frames/sec)\r\n"), "TestTXRemoteFrames", frames, duration,
          PerSecond(frames, duration));
  wprintf(TEXT("Done test\r\n"));
  return 1;
}
