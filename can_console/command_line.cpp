// The console's entry: one command word, then option pairs, then exactly one command routine.
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <stdlib.h>

#include "bus_config.h"
#include "device_access.h"
#include "loopback_test.h"
#include "single_frame.h"
#include "test_runner.h"
#include "usage.h"

// The options of all commands together. A command takes only the fields it needs, so an option
// that does not concern it is accepted and has no effect: --read uses the timeout alone.
typedef struct {
  DWORD id;
  DWORD length;
  DWORD idLength;
  DWORD remote;
  DWORD value;
  WORD prescaler;
  BYTE propagation;
  BYTE phaseSeg1;
  BYTE phaseSeg2;
  BYTE rjw;
  DWORD timeout;
  DWORD abortOnTimeout;
  DWORD duration;
  DWORD bitrate;
  signed char testId;
} CommandOptions;

// The memset gives remote, abortOnTimeout and the five timing fields their default of 0. For the
// timing fields 0 means that the driver's value is kept, so --settiming with only --ps 6 leaves
// the other four alone.
static void SetDefaultOptions(CommandOptions* options) {
  memset(options, 0, sizeof(*options));
  options->id = 0x2AA;
  options->length = 1;
  options->idLength = 11;
  options->value = 0xAA;
  options->timeout = 1000;
  options->duration = 10000;
  options->bitrate = 500000;
  options->testId = -1;
}

// Stores one option; FALSE, reported, for an unknown name or a refused value.
static BOOL StoreOption(CommandOptions* options, LPCWSTR name, LPCWSTR value) {
  if (!wcscmp(name, TEXT("--id"))) {
    // wcstoul sets errno on a value out of range but does not clear it on success, so an old error
    // would make a good ID look refused. Base 0 lets the prefix choose the notation: 0x33 and 51
    // are the same ID.
    errno = 0;
    options->id = wcstoul(value, NULL, 0);
    if (errno) {
      wprintf(TEXT("Invalid parameter %s for switch %s\r\n"), value, name);
      return FALSE;
    }
  } else if (!wcscmp(name, TEXT("--len"))) {
    // _wtol reads decimal digits only, unlike the wcstoul calls for --id, --val and --timeout: 8
    // gives 8, but 0x8 stops at the x and gives 0.
    options->length = _wtol(value);
  } else if (!wcscmp(name, TEXT("--idlen"))) {
    options->idLength = _wtol(value);
    if (options->idLength != 11 && options->idLength != 29) {
      wprintf(TEXT("Valid ID lengths are 11 and 29\r\n"));
      return FALSE;
    }
  } else if (!wcscmp(name, TEXT("--remote"))) {
    options->remote = _wtol(value);
    if (options->remote != 0 && options->remote != 1) {
      wprintf(TEXT("Valid values for remote are 0 and 1\r\n"));
      return FALSE;
    }
  } else if (!wcscmp(name, TEXT("--val"))) {
    // Kept at full width here and cut to its low byte when the command runs, so 0x1AA is used as
    // 0xAA.
    options->value = wcstoul(value, NULL, 0);
  } else if (!wcscmp(name, TEXT("--ps"))) {
    options->prescaler = (WORD)_wtol(value);
  } else if (!wcscmp(name, TEXT("--prop"))) {
    // The cast keeps the low 8 bits, so 256 becomes 0 and then counts as a field not given.
    options->propagation = (BYTE)_wtol(value);
  } else if (!wcscmp(name, TEXT("--p1"))) {
    options->phaseSeg1 = (BYTE)_wtol(value);
  } else if (!wcscmp(name, TEXT("--p2"))) {
    options->phaseSeg2 = (BYTE)_wtol(value);
  } else if (!wcscmp(name, TEXT("--rjw"))) {
    options->rjw = (BYTE)_wtol(value);
  } else if (!wcscmp(name, TEXT("--timeout"))) {
    options->timeout = wcstoul(value, NULL, 0);
  } else if (!wcscmp(name, TEXT("--abort"))) {
    options->abortOnTimeout = _wtol(value);
  } else if (!wcscmp(name, TEXT("--duration"))) {
    options->duration = _wtol(value);
  } else if (!wcscmp(name, TEXT("--bitrate"))) {
    options->bitrate = _wtol(value);
  } else if (!wcscmp(name, TEXT("--testId"))) {
    options->testId = (signed char)_wtol(value);
  } else {
    wprintf(TEXT("Invalid switch %s\r\n"), name);
    return FALSE;
  }
  return TRUE;
}

// Runs the routine of the command word; FALSE when it reports failure or the word is unknown.
static BOOL RunCommand(LPCWSTR command, const CommandOptions* options) {
  // Activation goes by the driver's registry key, deactivation by its device prefix, which
  // DeactivateDriver needs to open the device file tlv1: and find the device from it.
  if (!wcscmp(command, TEXT("--activate"))) return ActivateDriver(TEXT("\\Drivers\\BuiltIn\\talven"));
  if (!wcscmp(command, TEXT("--deactivate"))) return DeactivateDriver(TEXT("tlv"));
  if (!wcscmp(command, TEXT("--write")))
    return TestWrite(options->length, options->id, options->idLength, (BYTE)options->value, options->remote,
                     options->timeout, options->abortOnTimeout);
  if (!wcscmp(command, TEXT("--read"))) return TestRead(options->timeout);
  if (!wcscmp(command, TEXT("--enableloopback"))) return TestEnableLoopback(1);
  if (!wcscmp(command, TEXT("--disableloopback"))) return TestEnableLoopback(0);
  if (!wcscmp(command, TEXT("--testloopback")))
    return TestLoopback(options->duration, options->length, options->id, (BYTE)options->value);
  if (!wcscmp(command, TEXT("--settiming")))
    return TestSetTiming(options->prescaler, options->propagation, options->phaseSeg1, options->phaseSeg2,
                         options->rjw);
  if (!wcscmp(command, TEXT("--gettiming"))) return TestGetTiming();
  if (!wcscmp(command, TEXT("--setbitrate"))) return TestSetBitrate(options->bitrate);
  if (!wcscmp(command, TEXT("--getbitrate"))) return TestGetBitrate();
  if (!wcscmp(command, TEXT("--runtest"))) return RunTest(options->testId, options->duration, options->bitrate);
  // Reached only after the options were parsed, so a bad option is reported before an unknown
  // command word.
  wprintf(TEXT("Invalid command %s\r\n"), command);
  wprintf(TEXT("\r\n"));
  return FALSE;
}

int wmain(int argc, WCHAR** argv) {
  if (argc < 2) {
    PrintUsage();
    return -1;
  }
  CommandOptions options;
  SetDefaultOptions(&options);
  // Options come in pairs after the command word; a later one replaces an earlier one.
  for (int i = 2; i < argc; i += 2) {
    // A name without a value is caught before argv[i + 1] is read. With --write --id 5 --len, argc
    // is 5: the pair at 2 is stored, and at 4 the test 4 + 1 == 5 stops the program.
    if (i + 1 == argc) {
      wprintf(TEXT("Expecting parameter for switch %s\r\n"), argv[i]);
      return -1;
    }
    if (!StoreOption(&options, argv[i], argv[i + 1])) return -1;
  }
  // The command runs once every option has been accepted, so a refused option leaves the driver
  // untouched. A non-zero result becomes exit code 0, everything else -1.
  return RunCommand(argv[1], &options) ? 0 : -1;
}
