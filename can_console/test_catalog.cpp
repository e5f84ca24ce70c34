#include "test_catalog.h"

#include "throughput_tests.h"

// The throughput streams use 0x5B7 (standard) and 0x1DE6C47B (extended), on both stations.
// Entries 4 to 14 get their routines as the tests are built: TestRXRemoteFrames, TestTXRemoteFrames,
// TestTXPriority, TestTXAbort, TestRXAbort, TestFilters, TestTXSize, TestRXSize, TestTXLocalPriority.
const TEST_ENTRY TestCatalog[TEST_COUNT] = {
    {TEXT("RX Throughput (Standard ID)"), TEST_WITH_IDENTIFIER, {.withIdentifier = TestRXThroughput}, 0x5B7, FALSE},
    {TEXT("TX Throughput (Standard ID)"), TEST_WITH_IDENTIFIER, {.withIdentifier = TestTXThroughput}, 0x5B7, FALSE},
    {TEXT("RX Throughput (Extended ID)"), TEST_WITH_IDENTIFIER, {.withIdentifier = TestRXThroughput}, 0x1DE6C47B, TRUE},
    {TEXT("TX Throughput (Extended ID)"), TEST_WITH_IDENTIFIER, {.withIdentifier = TestTXThroughput}, 0x1DE6C47B, TRUE},
    {TEXT("RX Remote frames (Standard ID)"), TEST_WITH_EXTENDED, {.withExtended = NULL}, 0, FALSE},
    {TEXT("TX Remote frames (Standard ID)"), TEST_WITH_EXTENDED, {.withExtended = NULL}, 0, FALSE},
    {TEXT("RX Remote frames (Extended ID)"), TEST_WITH_EXTENDED, {.withExtended = NULL}, 0, TRUE},
    {TEXT("TX Remote frames (Extended ID)"), TEST_WITH_EXTENDED, {.withExtended = NULL}, 0, TRUE},
    {TEXT("TX Priority"), TEST_WITH_DURATION, {.withDuration = NULL}, 0, FALSE},
    {TEXT("TX Abort"), TEST_WITH_HANDLE, {.withHandle = NULL}, 0, FALSE},
    {TEXT("RX Abort"), TEST_WITH_DURATION, {.withDuration = NULL}, 0, FALSE},
    {TEXT("Filters"), TEST_WITH_DURATION, {.withDuration = NULL}, 0, FALSE},
    {TEXT("TX with various buffer sizes"), TEST_WITH_HANDLE, {.withHandle = NULL}, 0, FALSE},
    {TEXT("RX with various buffer sizes"), TEST_WITH_HANDLE, {.withHandle = NULL}, 0, FALSE},
    {TEXT("TX Test local priority"), TEST_WITH_DURATION, {.withDuration = NULL}, 0, FALSE},
};

BOOL IsTestBuilt(const TEST_ENTRY* entry) {
  switch (entry->shape) {
    case TEST_WITH_IDENTIFIER:
      return entry->routine.withIdentifier != NULL;
    case TEST_WITH_EXTENDED:
      return entry->routine.withExtended != NULL;
    case TEST_WITH_DURATION:
      return entry->routine.withDuration != NULL;
    case TEST_WITH_HANDLE:
      return entry->routine.withHandle != NULL;
  }
  return FALSE;
}

int CallTestRoutine(const TEST_ENTRY* entry, HANDLE file, DWORD duration) {
  switch (entry->shape) {
    case TEST_WITH_IDENTIFIER:
      return entry->routine.withIdentifier(file, duration, entry->identifier, entry->extended);
    case TEST_WITH_EXTENDED:
      return entry->routine.withExtended(file, duration, entry->extended);
    case TEST_WITH_DURATION:
      return entry->routine.withDuration(file, duration);
    case TEST_WITH_HANDLE:
      return entry->routine.withHandle(file);
  }
  return 0;
}
