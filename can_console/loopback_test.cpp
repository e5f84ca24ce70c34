#include "loopback_test.h"

#include <stdio.h>
#include <string.h>

#include <talven.h>

#include "data_pattern.h"
#include "device_access.h"

// Shared by the test and its receive thread. The test may leave without waiting for the thread (a failed
// write, an abort), so the record is on the heap and the last of the two to let go of it frees it.
// passed and aborted are written by the thread and read by the test, always with atomic access.
typedef struct {
  DWORD duration;
  DWORD identifier;
  BYTE firstByte;
  DWORD dataLength;
  LONG passed;
  LONG aborted;
  LONG references;
} LoopbackContext;

// A frame is sent about once a second and read about once a second, so a second without one means it
// is lost; the read then ends in time for the thread to notice the end of its duration. It is not
// withdrawn on timeout: a read that times out ends the same either way.
#define RX_READ_TIMEOUT 1000
// A frame that has not left within a second is withdrawn rather than left to pile up behind the next.
#define TX_WRITE_TIMEOUT 1000

static LONG ReadFlag(LONG* flag) {
  return InterlockedCompareExchange(flag, 0, 0);
}

static void SetFlag(LONG* flag) {
  InterlockedExchange(flag, 1);
}

static void ReleaseContext(LoopbackContext* context) {
  if (InterlockedDecrement(&context->references) == 0) LocalFree(context);
}

// The thread's loop; TRUE when it ran out of time with every byte as expected and at least one frame
// compared. A read that brought no frame leaves the zeroed buffer, which must not pass for one.
static BOOL ReceiveFrames(HANDLE file, const LoopbackContext* context, BYTE* buffer) {
  CAN_TRANSFER transfer;
  DWORD compared = 0;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < context->duration) {
    memset(buffer, 0, context->dataLength);
    memset(&transfer, 0, sizeof(transfer));
    transfer.data = buffer;
    transfer.length = context->dataLength;
    transfer.timeout = RX_READ_TIMEOUT;
    if (!DeviceIoControl(file, TALVEN_IOCTL_READ, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("cbTestLoopbackRx: Failed in TALVEN_IOCTL_READ\r\n"));
      return FALSE;
    }
    if (transfer.result != 0) {
      wprintf(TEXT("cbTestLoopbackRx: No frame read, result %d\r\n"), transfer.result);
      return FALSE;
    }
    wprintf(TEXT("RX thread: success in read !\r\n"));
    for (DWORD i = 0; i < context->dataLength; i++) {
      if (buffer[i] != PatternByte(context->firstByte, i)) {
        wprintf(TEXT("Byte 0x%02x at index %d (NOK !!)\r\n"), buffer[i], i);
        return FALSE;
      }
      wprintf(TEXT("Byte 0x%02x at index %d (OK)\r\n"), buffer[i], i);
    }
    compared++;
    Sleep(1000);
  }
  if (compared == 0) {
    wprintf(TEXT("cbTestLoopbackRx: No frame compared\r\n"));
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI cbTestLoopback(LPVOID parameter) {
  LoopbackContext* context = (LoopbackContext*)parameter;
  HANDLE file = INVALID_HANDLE_VALUE;
  BOOL passed = FALSE;
  wprintf(TEXT("In cbTestLoopback\r\n"));
  BYTE* buffer = (BYTE*)LocalAlloc(LPTR, context->dataLength);
  if (buffer == NULL) {
    wprintf(TEXT("cbTestLoopback: failed in LocalAlloc\r\n"));
  } else {
    file = OpenTALVENFile(TEXT("tlv"));
    if (file == INVALID_HANDLE_VALUE)
      wprintf(TEXT("cbTestLoopback: failed in OpenTALVENFile\r\n"));
    else
      passed = ReceiveFrames(file, context, buffer);
  }
  SetFlag(passed ? &context->passed : &context->aborted);
  if (buffer != NULL) LocalFree(buffer);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  wprintf(TEXT("cbTestLoopbackRx: leaving loop\r\n"));
  ReleaseContext(context);
  return 0;
}

// Sends a frame about once a second for the duration, then waits for the thread, stopping it if it
// overruns; 1 when the sending loop ran to its end.
static int SendFrames(HANDLE file, LoopbackContext* context, HANDLE thread) {
  BYTE* buffer = (BYTE*)LocalAlloc(LPTR, context->dataLength);
  if (buffer == NULL) {
    wprintf(TEXT("Failed in LocalAlloc\r\n"));
    return 0;
  }
  FillDataPattern(buffer, context->dataLength, context->firstByte);
  // A data frame, extended only when the identifier does not fit in 11 bits.
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = buffer;
  transfer.length = context->dataLength;
  transfer.id = context->identifier;
  transfer.idLength = context->identifier > 0x7FF ? 29 : 11;
  transfer.timeout = TX_WRITE_TIMEOUT;
  transfer.abortOnTimeout = 1;

  int completed = 0;
  Sleep(500);
  wprintf(TEXT("Waiting for RX thread\r\n"));
  DWORD start = GetTickCount();
  while (GetTickCount() - start < context->duration) {
    if (!DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof(transfer), NULL, 0, NULL, NULL)) {
      wprintf(TEXT("Failed in TALVEN_IOCTL_WRITE\r\n"));
      goto done;
    }
    if (ReadFlag(&context->aborted)) {
      wprintf(TEXT("*** Test aborted by RX thread, leaving\r\n"));
      goto done;
    }
    Sleep(1000);
  }
  if (WaitForSingleObject(thread, context->duration + 5000) != WAIT_OBJECT_0) {
    wprintf(TEXT("Timeout waiting for RX thread\r\n"));
    // A stopped thread runs no more of its code, so it keeps its reference to the context for good.
    TerminateThread(thread, 0);
  }
  completed = 1;
done:
  LocalFree(buffer);
  return completed;
}

// Everything between opening the test's device file and closing it.
static int RunLoopback(LoopbackContext* context) {
  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("TestLoopback: Failed in OpenTALVENFile, check that driver is activated\r\n"));
    return 0;
  }
  wprintf(TEXT("TestLoopback: enabling loopback mode\r\n"));
  DeviceIoControl(file, TALVEN_IOCTL_ENABLE_LOOPBACK, NULL, 0, NULL, 0, NULL, NULL);
  int completed = 0;
  context->references++;  // the thread's, taken before it can run
  HANDLE thread = CreateThread(NULL, 0, cbTestLoopback, context, 0, NULL);
  if (thread == NULL) {
    context->references--;
    wprintf(TEXT("Failed creating RX thread\r\n"));
  } else {
    completed = SendFrames(file, context, thread);
  }
  wprintf(TEXT("TestLoopback: disabling loopback mode\r\n"));
  DeviceIoControl(file, TALVEN_IOCTL_DISABLE_LOOPBACK, NULL, 0, NULL, 0, NULL, NULL);
  CloseHandle(file);
  if (thread != NULL) CloseHandle(thread);
  return completed;
}

int TestLoopback(DWORD duration, DWORD dataLength, DWORD identifier, BYTE firstByte) {
  LoopbackContext* context = (LoopbackContext*)LocalAlloc(LPTR, sizeof(LoopbackContext));
  int completed = 0;
  LONG passed = 0;
  if (context == NULL) {
    wprintf(TEXT("Failed in LocalAlloc\r\n"));
  } else {
    context->duration = duration;
    context->identifier = identifier;
    context->firstByte = firstByte;
    context->dataLength = dataLength;
    context->references = 1;
    completed = RunLoopback(context);
    passed = ReadFlag(&context->passed);
    ReleaseContext(context);
  }
  wprintf(TEXT("*****\r\n"));
  wprintf(TEXT("End of test, test %s\r\n"), passed ? TEXT("succeeded") : TEXT("failed"));
  wprintf(TEXT("*****\r\n"));
  return completed && passed;
}
