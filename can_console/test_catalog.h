// The numbered bus tests: one entry per test id, its name and the routine that runs the console's half.
#pragma once

#include <windows.h>

#define TEST_COUNT 15
#define MAX_TEST_ID (TEST_COUNT - 1)

// The argument lists of the test routines, after the open device handle. Every routine returns non-zero
// for a pass.
typedef enum {
  TEST_WITH_IDENTIFIER,  // duration, identifier, extended
  TEST_WITH_EXTENDED,    // duration, extended
  TEST_WITH_DURATION,    // duration
  TEST_WITH_HANDLE,      // the handle alone
} TEST_SHAPE;

typedef int (*TEST_WITH_IDENTIFIER_ROUTINE)(HANDLE file, DWORD duration, DWORD identifier, BOOL extended);
typedef int (*TEST_WITH_EXTENDED_ROUTINE)(HANDLE file, DWORD duration, BOOL extended);
typedef int (*TEST_WITH_DURATION_ROUTINE)(HANDLE file, DWORD duration);
typedef int (*TEST_WITH_HANDLE_ROUTINE)(HANDLE file);

typedef struct {
  LPCWSTR name;
  TEST_SHAPE shape;
  union {
    TEST_WITH_IDENTIFIER_ROUTINE withIdentifier;
    TEST_WITH_EXTENDED_ROUTINE withExtended;
    TEST_WITH_DURATION_ROUTINE withDuration;
    TEST_WITH_HANDLE_ROUTINE withHandle;
  } routine;
  DWORD identifier;
  BOOL extended;
} TEST_ENTRY;

extern const TEST_ENTRY TestCatalog[TEST_COUNT];

// Calls the entry's routine with its fixed arguments and the run's duration; its result.
int CallTestRoutine(const TEST_ENTRY* entry, HANDLE file, DWORD duration);
