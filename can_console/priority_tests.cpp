#include "priority_tests.h"

#include <stdio.h>
#include <string.h>
#include <stdlib.h>

#include "talven.h"
#include "test_timing.h"

#define QUEUED_FRAME_LENGTH 8
// The queueing phase ends this long before the test duration.
#define QUEUEING_MARGIN 500
#define LOCAL_PRIORITY_ID 0x33
#define LOCAL_PRIORITY_LEVELS 8
// The target runtime's rand: 0 to 0x7FFF (not the host library's RAND_MAX).
#define RANDOM_LARGEST 0x7FFF

// A duration of at most the margin has no queueing phase.
static DWORD QueueingTime(DWORD duration) {
  return duration > QUEUEING_MARGIN ? duration - QUEUEING_MARGIN : 0;
}

// Time limit 0: the write returns once the frame is in a mailbox, and nothing withdraws it.
static void PrepareQueuedFrame(CAN_TRANSFER* transfer, BYTE* data) {
  memset(data, 0, QUEUED_FRAME_LENGTH);
  memset(transfer, 0, sizeof(*transfer));
  transfer->data = data;
  transfer->length = QUEUED_FRAME_LENGTH;
}

static BOOL IsQueued(LONG result) {
  return result == 0 || result == CAN_ERR_TIMEOUT || result == CAN_ERR_PENDING;
}

int TestTXPriority(HANDLE file, DWORD duration) {
  BYTE data[QUEUED_FRAME_LENGTH];
  CAN_TRANSFER transfer;
  PrepareQueuedFrame(&transfer, data);

  Sleep(TX_START_PAUSE);  // not counted in the duration
  DWORD start = GetTickCount();
  for (DWORD n = 0; GetTickCount() - start < QueueingTime(duration); n++) {
    DWORD r1 = (DWORD)rand();
    DWORD v = r1 * (DWORD)rand();
    switch (n % 3) {
      case 0:
        transfer.idLength = 11;
        transfer.id = v & 0x7FF;
        break;
      case 1:
        transfer.idLength = 29;
        transfer.id = v & 0x1FFFFFFF;
        break;
      default:
        // Extended, in the standard range: it meets the standard frames in arbitration.
        transfer.idLength = 29;
        transfer.id = v & 0x7FF;
        break;
    }
    if (!DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("TestWrite: Failed in DeviceIoControl\r\n"));
      return 0;
    }
    if (transfer.result == CAN_ERR_TX_OVERFLOW) {
      wprintf(TEXT("All mailboxes are full, stopping queueing\r\n"));
      break;
    }
    if (!IsQueued(transfer.result)) {
      wprintf(TEXT("TX error %d, aborting test\r\n"), transfer.result);
      return 0;
    }
    wprintf(TEXT("Queued message with id 0x%x\r\n"), transfer.id);
  }
  wprintf(TEXT("Done test, please check on PC app that IDs are received in the right order\r\n"));
  wprintf(TEXT("(Smaller first, bigger last)\r\n"));
  return 1;
}

int TestTXLocalPriority(HANDLE file, DWORD duration) {
  if (!DeviceIoControl(file, TALVEN_IOCTL_ENABLE_LOCAL_PRIO, NULL, 0, NULL, 0, NULL, NULL)) {
    NKDbgPrintfW(TEXT("%S: Failed in TALVEN_IOCTL_ENABLE_LOCAL_PRIO, aborting test\r\n"), "TestTXLocalPriority");
    return 0;
  }
  BYTE data[QUEUED_FRAME_LENGTH];
  CAN_TRANSFER transfer;
  PrepareQueuedFrame(&transfer, data);
  transfer.id = LOCAL_PRIORITY_ID;
  transfer.idLength = 11;

  Sleep(TX_START_PAUSE);  // not counted in the duration
  DWORD start = GetTickCount();
  while (GetTickCount() - start < QueueingTime(duration)) {
    // 0 to 8; 8 only for the largest number.
    BYTE priority = (BYTE)(rand() * LOCAL_PRIORITY_LEVELS / RANDOM_LARGEST);
    transfer.localPriority = priority;
    data[0] = priority;  // for the peer, which cannot see the local priority
    if (!DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("%S: Failed in DeviceIoControl\r\n"), "TestTXLocalPriority");
      return 0;
    }
    if (transfer.result == CAN_ERR_TX_OVERFLOW) {
      wprintf(TEXT("All mailboxes are full, stopping queueing\r\n"));
      break;
    }
    if (!IsQueued(transfer.result)) {
      wprintf(TEXT("%S: TX error %d, aborting test\r\n"), "TestTXLocalPriority", transfer.result);
      return 0;
    }
    wprintf(TEXT("%S: Queued message with local priority 0x%x\r\n"), "TestTXLocalPriority", priority);
  }
  wprintf(TEXT("%S: Done test, please check on PC app that IDs are received in the right order\r\n"),
          "TestTXLocalPriority");
  wprintf(TEXT("%S: (Smaller first, bigger last)\r\n"), "TestTXLocalPriority");
  return 1;
}
