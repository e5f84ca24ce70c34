/*
 * Changes the driver's set of acceptance filters step by step on one open file and watches the
 * traffic after each change. TestFilters adds an ID filter, a remote filter and an extended
 * filter, then removes the first, with a call to RunPass after each step. The PASS_RULE it passes
 * along is the program's own copy of what the driver should admit, so it must change together with
 * the filters and before the next pass. The first failure ends the whole test.
 */
#include "filter_test.h"

#include <stdio.h>
#include <string.h>

#include "talven.h"

// Must equal the number of RunPass calls in TestFilters, since each gets this share of the time.
#define FILTER_PASSES 4
// Taken off the duration before it is shared among the passes.
#define FILTER_RESERVE 1000
#define FILTER_READ_LENGTH 8
// Also the longest silence a pass tolerates: a read that times out has a non-zero result, which
// RunPass treats as a failure.
#define FILTER_READ_TIMEOUT 300
#define FILTER_ID 0x33

// Which filters are installed during a pass, as its acceptance rule sees them.
typedef struct {
  BOOL byId;
  BOOL remote;
  BOOL extended;
} PASS_RULE;

// A duration of at most the reserve leaves no time to the passes.
static DWORD PassTime(DWORD duration) {
  // A duration of 10000 gives each pass 2250 ms. Without the comparison, a duration of 500 would
  // wrap in the unsigned subtraction and make a pass last for days.
  return duration > FILTER_RESERVE ? (duration - FILTER_RESERVE) / FILTER_PASSES : 0;
}

// Each property has a value and a mask, and a mask of 0 leaves that property unchecked: the remote
// filter uses 1 and 1 for the remote flag and zeros for the rest, so it admits any ID. The handle
// received here is what the removal request takes.
static BOOL AddFilter(HANDLE file, DWORD idValue, DWORD idMask, DWORD extendedValue, DWORD extendedMask,
                      DWORD remoteValue, DWORD remoteMask, DWORD* handle) {
  CAN_FILTER filter;
  memset(&filter, 0, sizeof(filter));
  filter.idValue = idValue;
  filter.idMask = idMask;
  filter.extendedValue = extendedValue;
  filter.extendedMask = extendedMask;
  filter.remoteValue = remoteValue;
  filter.remoteMask = remoteMask;
  return DeviceIoControl(file, TALVEN_IOCTL_ADD_FILTER, &filter, sizeof(filter), handle, sizeof(*handle), NULL, NULL);
}

// The output grows with the filters: the remote flag matters from pass 2 on, the extended flag in
// passes 3 and 4.
static void PrintFrame(int pass, const CAN_TRANSFER* transfer, BOOL extended) {
  if (pass == 1)
    wprintf(TEXT("%S: Got message with ID 0x%x\r\n"), "TestFilters", transfer->id);
  else if (pass == 2)
    wprintf(TEXT("%S: Got message with ID 0x%x, remote flag %d\r\n"), "TestFilters", transfer->id, transfer->remote);
  else
    wprintf(TEXT("%S: Got message with ID 0x%x, remote flag %d, extended flag %d\r\n"), "TestFilters", transfer->id,
            transfer->remote, extended ? 1 : 0);
}

static void PrintUnexpected(int pass, DWORD id) {
  if (pass == 1)
    wprintf(TEXT("%S: Unexpected message ID 0x%x in pass %d\r\n"), "TestFilters", id, pass);
  else if (pass == 2)
    wprintf(TEXT("%S: Unexpected message ID 0x%x without remote flag in pass %d\r\n"), "TestFilters", id, pass);
  else
    wprintf(TEXT("%S: Unexpected message ID 0x%x without remote or extended flag in pass %d\r\n"), "TestFilters", id,
            pass);
}

// Reads for the pass time; every frame must fit the rule and at least one must come.
static BOOL RunPass(HANDLE file, int pass, DWORD passTime, PASS_RULE rule) {
  BYTE data[FILTER_READ_LENGTH];
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  DWORD accepted = 0;
  DWORD start = GetTickCount();
  wprintf(TEXT("%S: Entering pass %d\r\n"), "TestFilters", pass);
  // The time is checked only between reads, so a pass can run over by about one read timeout.
  while (GetTickCount() - start < passTime) {
    // The driver reports into the same structure, so the inputs are set again before each read and
    // nothing from the last frame carries over.
    transfer.data = data;
    transfer.length = sizeof(data);
    transfer.timeout = FILTER_READ_TIMEOUT;
    if (!DeviceIoControl(file, TALVEN_IOCTL_READ, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("%S: Failed in TALVEN_IOCTL_READ in pass %d, aborting test\r\n"), "TestFilters", pass);
      return FALSE;
    }
    if (transfer.result != 0) {
      wprintf(TEXT("%S: Got transfer error %d in pass %d, aborting test\r\n"), "TestFilters", transfer.result, pass);
      return FALSE;
    }
    BOOL extended = transfer.idLength == 29;
    PrintFrame(pass, &transfer, extended);
    // One matching filter is enough. In pass 2 a remote frame with ID 0x50 fits through the remote
    // flag, while a data frame with that ID fails the test.
    if (!((rule.byId && transfer.id == FILTER_ID) || (rule.remote && transfer.remote) || (rule.extended && extended))) {
      PrintUnexpected(pass, transfer.id);
      return FALSE;
    }
    accepted++;
  }
  // Each read either counts a frame or leaves the function, so the count is 0 only when the loop
  // never ran, as with a pass time of 0.
  if (accepted == 0) {
    wprintf(TEXT("%S: No message received after pass %d, aborting test\r\n"), "TestFilters", pass);
    return FALSE;
  }
  return TRUE;
}

// Filters 2 and 3, and on a failure whatever was added, stay installed until the runner closes the file.
int TestFilters(HANDLE file, DWORD duration) {
  DWORD passTime = PassTime(duration);
  DWORD byIdFilter, remoteFilter, extendedFilter;
  PASS_RULE rule = {TRUE, FALSE, FALSE};

  wprintf(TEXT("%S: Adding filter 1: accept all standard frames with id 0x33\r\n"), "TestFilters");
  if (!AddFilter(file, FILTER_ID, 0xFFFFFFFF, 0, 0, 0, 0, &byIdFilter)) {
    wprintf(TEXT("%S: Failed in TALVEN_IOCTL_ADD_FILTER for f1, aborting test\r\n"), "TestFilters");
    return 0;
  }
  wprintf(TEXT("%S: Added filter 1: accept all messages with ID 0x33\r\n"), "TestFilters");
  if (!RunPass(file, 1, passTime, rule)) return 0;

  wprintf(TEXT("%S: Adding filter 2: accept all messages with remote flag\r\n"), "TestFilters");
  if (!AddFilter(file, 0, 0, 0, 0, 1, 1, &remoteFilter)) {
    wprintf(TEXT("%S: Failed in TALVEN_IOCTL_ADD_FILTER for f2\r\n"), "TestFilters");
    return 0;
  }
  rule.remote = TRUE;
  if (!RunPass(file, 2, passTime, rule)) return 0;

  wprintf(TEXT("%S: Adding filter 3: accept all messages with extended flag\r\n"), "TestFilters");
  if (!AddFilter(file, 0, 0, 1, 1, 0, 0, &extendedFilter)) {
    wprintf(TEXT("%S: Failed in TALVEN_IOCTL_ADD_FILTER for f3\r\n"), "TestFilters");
    return 0;
  }
  rule.extended = TRUE;
  if (!RunPass(file, 3, passTime, rule)) return 0;

  wprintf(TEXT("%S: Removing filter 1: accept standard messages with ID 0x33\r\n"), "TestFilters");
  if (!DeviceIoControl(file, TALVEN_IOCTL_REMOVE_FILTER, &byIdFilter, sizeof(byIdFilter), NULL, 0, NULL, NULL)) {
    wprintf(TEXT("%S: Failed in TALVEN_IOCTL_REMOVE_FILTER for f1, aborting test\r\n"), "TestFilters");
    return 0;
  }
  // From here a standard data frame with ID 0x33 is an error, but a remote or extended one with
  // that ID still fits.
  rule.byId = FALSE;
  if (!RunPass(file, 4, passTime, rule)) return 0;
  return 1;
}
