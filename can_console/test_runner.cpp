#include "test_runner.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <talven.h>

#include "device_access.h"
#include "test_catalog.h"

// The peer listens for its command at this bitrate, whatever the test's.
#define COMMAND_BITRATE 500000
#define COMMAND_ID 0x2AA
#define COMMAND_TIMEOUT 2000
#define BANNER_SIZE 512

static void ListAvailableTests() {
  wprintf(TEXT("Available tests:\r\n"));
  for (int id = 0; id < TEST_COUNT; id++) wprintf(TEXT("  - %02d: %s\r\n"), id, TestCatalog[id].name);
}

// The banner between two lines of asterisks as wide as its text.
static void PrintStartBanner(int testId, LPCWSTR name, DWORD bitrate, DWORD duration) {
  WCHAR banner[BANNER_SIZE];
  WCHAR frame[BANNER_SIZE];
  _snwprintf(banner, BANNER_SIZE, TEXT("*** Starting test %03d \"%s\", bitrate %d, duration %d ms ***\r\n"), testId,
             name, bitrate, duration);
  int width = (int)wcslen(banner) - 2;
  for (int i = 0; i < width; i++) frame[i] = '*';
  wcscpy(frame + width, TEXT("\r\n"));
  wprintf(TEXT("%s%s%s"), frame, banner, frame);
}

static BOOL SetBitrate(HANDLE file, DWORD bitrate) {
  DWORD reached;
  if (!DeviceIoControl(file, TALVEN_IOCTL_SET_BITRATE, &bitrate, sizeof(bitrate), &reached, sizeof(reached), NULL,
                       NULL)) {
    wprintf(TEXT("%S: Failed in TALVEN_IOCTL_SET_BITRATE\r\n"), "RunTest");
    return FALSE;
  }
  return TRUE;
}

// Test id, bit time in microseconds and duration in seconds, each in one byte.
static BOOL SendCommandFrame(HANDLE file, int testId, DWORD duration, DWORD bitrate) {
  BYTE command[3];
  command[0] = (BYTE)testId;
  command[1] = (BYTE)(1000000 / bitrate);
  command[2] = (BYTE)(duration / 1000);
  CAN_TRANSFER transfer;
  memset(&transfer, 0, sizeof(transfer));
  transfer.data = command;
  transfer.length = sizeof(command);
  transfer.id = COMMAND_ID;
  transfer.idLength = 11;
  transfer.timeout = COMMAND_TIMEOUT;
  transfer.abortOnTimeout = 1;
  // A command that no peer acknowledged is not sent: without the peer there is no test to run.
  if (!DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof(transfer), NULL, 0, NULL, NULL) ||
      transfer.result != 0) {
    wprintf(TEXT("%S: Failed sending command frame, error %d\r\n"), "RunTest", transfer.result);
    return FALSE;
  }
  return TRUE;
}

static void PrintResultBanner(int testId, int passed) {
  wprintf(TEXT("**********************\r\n"));
  wprintf(TEXT("*** TEST RESULT ******\r\n"));
  wprintf(TEXT("*** TEST ID %03d ******\r\n"), testId);
  wprintf(passed ? TEXT("*** SUCCESS **********\r\n") : TEXT("*** FAILURE !!! ******\r\n"));
  wprintf(TEXT("**********************\r\n"));
}

// Everything between opening the device file and closing it. The bus stays at the test bitrate.
static int RunOnDevice(HANDLE file, int testId, DWORD duration, DWORD bitrate) {
  const TEST_ENTRY* entry = &TestCatalog[testId];
  PrintStartBanner(testId, entry->name, bitrate, duration);
  if (!SetBitrate(file, COMMAND_BITRATE)) return 0;
  wprintf(TEXT("%S: Set bitrate %d bps to transmit command\r\n"), "RunTest", COMMAND_BITRATE);
  if (!SendCommandFrame(file, testId, duration, bitrate)) return 0;
  wprintf(TEXT("%S: Sent command frame, will set test bitrate %d\r\n"), "RunTest", bitrate);
  if (!SetBitrate(file, bitrate)) return 0;
  wprintf(TEXT("%S: Set bitrate %d bps for test\r\n"), "RunTest", bitrate);
  int passed = CallTestRoutine(entry, file, duration);
  PrintResultBanner(testId, passed);
  return passed;
}

int RunTest(signed char testId, DWORD duration, DWORD bitrate) {
  if (testId < 0 || testId > MAX_TEST_ID) {
    if (testId > 0) wprintf(TEXT("Test ID %d is not valid (max %d) !\r\n"), testId, MAX_TEST_ID);
    ListAvailableTests();
    return 0;
  }
  // The command frame carries 1000000 / bitrate, and the transmitting tests divide by the duration.
  if (bitrate == 0) {
    wprintf(TEXT("%S: Bitrate 0 is not valid for a test\r\n"), "RunTest");
    return 0;
  }
  if (duration == 0) {
    wprintf(TEXT("%S: Duration 0 ms is not valid for a test\r\n"), "RunTest");
    return 0;
  }
  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("%S: Failed in OpenTALVENFile, check that driver is activated\r\n"), "RunTest");
    return 0;
  }
  int passed = RunOnDevice(file, testId, duration, bitrate);
  CloseHandle(file);
  return passed;
}
