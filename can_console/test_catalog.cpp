/*
 * Maps a test id to the routine that runs it. The id is the index into the table, and RunTest
 * sends that same number to the peer, so moving an entry changes which test both sides take it
 * for. Id 3, for example, runs TestTXThroughput with 0x1DE6C47B and extended TRUE.
 */
#include "test_catalog.h"

#include "abort_tests.h"
#include "filter_test.h"
#include "frame_size_tests.h"
#include "priority_tests.h"
#include "remote_frame_tests.h"
#include "throughput_tests.h"

// The throughput streams use 0x5B7 (standard) and 0x1DE6C47B (extended), on both stations.
const TEST_ENTRY TestCatalog[TEST_COUNT] = {
    {TEXT("RX Throughput (Standard ID)"), TEST_WITH_IDENTIFIER, {.withIdentifier = TestRXThroughput}, 0x5B7, FALSE},
    {TEXT("TX Throughput (Standard ID)"), TEST_WITH_IDENTIFIER, {.withIdentifier = TestTXThroughput}, 0x5B7, FALSE},
    {TEXT("RX Throughput (Extended ID)"), TEST_WITH_IDENTIFIER, {.withIdentifier = TestRXThroughput}, 0x1DE6C47B, TRUE},
    {TEXT("TX Throughput (Extended ID)"), TEST_WITH_IDENTIFIER, {.withIdentifier = TestTXThroughput}, 0x1DE6C47B, TRUE},
    {TEXT("RX Remote frames (Standard ID)"), TEST_WITH_EXTENDED, {.withExtended = TestRXRemoteFrames}, 0, FALSE},
    {TEXT("TX Remote frames (Standard ID)"), TEST_WITH_EXTENDED, {.withExtended = TestTXRemoteFrames}, 0, FALSE},
    {TEXT("RX Remote frames (Extended ID)"), TEST_WITH_EXTENDED, {.withExtended = TestRXRemoteFrames}, 0, TRUE},
    {TEXT("TX Remote frames (Extended ID)"), TEST_WITH_EXTENDED, {.withExtended = TestTXRemoteFrames}, 0, TRUE},
    {TEXT("TX Priority"), TEST_WITH_DURATION, {.withDuration = TestTXPriority}, 0, FALSE},
    {TEXT("TX Abort"), TEST_WITH_HANDLE, {.withHandle = TestTXAbort}, 0, FALSE},
    {TEXT("RX Abort"), TEST_WITH_DURATION, {.withDuration = TestRXAbort}, 0, FALSE},
    {TEXT("Filters"), TEST_WITH_DURATION, {.withDuration = TestFilters}, 0, FALSE},
    {TEXT("TX with various buffer sizes"), TEST_WITH_HANDLE, {.withHandle = TestTXSize}, 0, FALSE},
    {TEXT("RX with various buffer sizes"), TEST_WITH_HANDLE, {.withHandle = TestRXSize}, 0, FALSE},
    {TEXT("TX Test local priority"), TEST_WITH_DURATION, {.withDuration = TestTXLocalPriority}, 0, FALSE},
};

int CallTestRoutine(const TEST_ENTRY* entry, HANDLE file, DWORD duration) {
  // The shape decides which union member is called, so it must name the member that the entry
  // initialised; otherwise a routine is called with the wrong argument list.
  switch (entry->shape) {
    case TEST_WITH_IDENTIFIER:
      return entry->routine.withIdentifier(file, duration, entry->identifier, entry->extended);
    case TEST_WITH_EXTENDED:
      // The entry's identifier is not passed on here, which is why these entries hold 0.
      return entry->routine.withExtended(file, duration, entry->extended);
    case TEST_WITH_DURATION:
      return entry->routine.withDuration(file, duration);
    case TEST_WITH_HANDLE:
      // The run's duration is dropped: these routines set their own length.
      return entry->routine.withHandle(file);
  }
  // Reached only with a shape outside the four; RunTest's caller then sees a failed test.
  return 0;
}
