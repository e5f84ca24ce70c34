/*
 * Reads and changes the controller's settings through short-lived files on the driver's device.
 * Each Test routine opens its own file, issues its requests, prints the outcome and closes the
 * file again, so the routines share no handle or state. TestSetTiming ends by calling
 * TestGetTiming, which hands what it reads to PrintTiming. A failed open or request is printed and
 * returned as FALSE.
 */
#include "bus_config.h"

#include <stdio.h>

#include "device_access.h"

BOOL TestEnableLoopback(DWORD enable) {
  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("TestEnableLoopback: Failed in OpenTALVENFile, check that driver is activated\r\n"));
    return FALSE;
  }
  // Any non-zero value enables. The result of the request is kept in a variable so that the file
  // is closed on success and failure alike.
  DWORD code = enable ? TALVEN_IOCTL_ENABLE_LOOPBACK : TALVEN_IOCTL_DISABLE_LOOPBACK;
  BOOL done = DeviceIoControl(file, code, NULL, 0, NULL, 0, NULL, NULL);
  if (!done) wprintf(TEXT("TestEnableLoopback: Failed in DeviceIoControl\r\n"));
  CloseHandle(file);
  return done;
}

BOOL TestSetTiming(WORD prescaler, BYTE propagation, BYTE phaseSeg1, BYTE phaseSeg2, BYTE rjw) {
  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("%S: Failed in OpenTALVENFile, check that driver is activated\r\n"), "TestSetTiming");
    return FALSE;
  }
  CAN_TIMING timing;
  // The read must come first: the later request sends the whole structure, and a field that the
  // caller left at 0 would otherwise go out uninitialised. With prescaler 6 and zeros elsewhere,
  // only the prescaler changes.
  if (!DeviceIoControl(file, TALVEN_IOCTL_GET_TIMING, NULL, 0, &timing, sizeof(timing), NULL, NULL)) {
    wprintf(TEXT("%S: Failed in TALVEN_IOCTL_GET_TIMING\r\n"), "TestSetTiming");
    CloseHandle(file);
    return FALSE;
  }
  // Unchecked: the driver judges the values. The base clock and the reserved bytes go back as read.
  if (prescaler) timing.prescaler = prescaler;
  if (phaseSeg1) timing.phaseSeg1 = phaseSeg1;
  if (phaseSeg2) timing.phaseSeg2 = phaseSeg2;
  if (propagation) timing.propagation = propagation;
  if (rjw) timing.rjw = rjw;
  if (!DeviceIoControl(file, TALVEN_IOCTL_SET_TIMING, &timing, sizeof(timing), NULL, 0, NULL, NULL)) {
    wprintf(TEXT("%S: Failed in TALVEN_IOCTL_SET_TIMING\r\n"), "TestSetTiming");
    CloseHandle(file);
    return FALSE;
  }
  // What the driver made of the request, read on a second file while this one is open.
  TestGetTiming();
  CloseHandle(file);
  // The result of the display is ignored, so TRUE says only that the set request succeeded.
  return TRUE;
}

BOOL TestGetTiming() {
  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("%S: Failed in OpenTALVENFile, check that driver is activated\r\n"), "TestGetTiming");
    return FALSE;
  }
  CAN_TIMING timing;
  // Stays FALSE when the request fails, and takes PrintTiming's answer otherwise; a prescaler of 0
  // therefore makes this routine fail although the timing was read and printed.
  BOOL shown = FALSE;
  if (!DeviceIoControl(file, TALVEN_IOCTL_GET_TIMING, NULL, 0, &timing, sizeof(timing), NULL, NULL))
    wprintf(TEXT("%S: Failed in DeviceIoControl\r\n"), "TestGetTiming");
  else
    shown = PrintTiming(&timing);
  CloseHandle(file);
  return shown;
}

BOOL PrintTiming(const CAN_TIMING* timing) {
  wprintf(TEXT("*****\r\n"));
  wprintf(TEXT("Current timing parameters are:\r\n"));
  wprintf(TEXT(" - Base clock  : %d Hz\r\n"), timing->baseClock);
  wprintf(TEXT(" - Prescaler   : %d\r\n"), timing->prescaler);
  wprintf(TEXT(" - Propagation : %d quanta\r\n"), timing->propagation);
  wprintf(TEXT(" - Phase seg 1 : %d quanta\r\n"), timing->phaseSeg1);
  wprintf(TEXT(" - Phase seg 2 : %d quanta\r\n"), timing->phaseSeg2);
  wprintf(TEXT(" - RJW         : %d quanta\r\n"), timing->rjw);
  // The 1 is the synchronisation segment, so a bit never has 0 quanta; the prescaler can be 0.
  DWORD quanta = 1 + timing->propagation + timing->phaseSeg1 + timing->phaseSeg2;
  if (timing->prescaler == 0) {
    wprintf(TEXT("Bitrate : cannot be computed with prescaler 0\r\n"));
    return FALSE;
  }
  // Integer division drops fractions. A 60000000 Hz clock with prescaler 6, propagation 7 and both
  // phase segments 6 has 20 quanta per bit: 60000000 / 6 / 20 = 500000 bps.
  DWORD bitrate = timing->baseClock / timing->prescaler / quanta;
  // The sample point lies at the end of phase segment 1. Multiplying by 100 before dividing keeps
  // the percentage from becoming 0: in the same example, 100 * 14 / 20 = 70.
  DWORD samplePoint = 100 * (1 + timing->propagation + timing->phaseSeg1) / quanta;
  wprintf(TEXT("Bitrate : %d bps, sample point is at %d %%\r\n"), bitrate, samplePoint);
  return TRUE;
}

BOOL TestSetBitrate(DWORD bitrate) {
  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("%S: Failed in OpenTALVENFile, check that driver is activated\r\n"), "TestSetBitrate");
    return FALSE;
  }
  DWORD actual;
  // The driver reports the rate it really set in a separate output, which has no initial value and
  // is therefore printed only on success.
  BOOL done =
      DeviceIoControl(file, TALVEN_IOCTL_SET_BITRATE, &bitrate, sizeof(bitrate), &actual, sizeof(actual), NULL, NULL);
  if (!done)
    wprintf(TEXT("%S: Failed in DeviceIoControl\r\n"), "TestSetBitrate");
  else
    wprintf(TEXT("Requested bitrate %d bps, actual %d bps\r\n"), bitrate, actual);
  CloseHandle(file);
  return done;
}

BOOL TestGetBitrate() {
  HANDLE file = OpenTALVENFile(TEXT("tlv"));
  if (file == INVALID_HANDLE_VALUE) {
    wprintf(TEXT("%S: Failed in OpenTALVENFile, check that driver is activated\r\n"), "TestGetBitrate");
    return FALSE;
  }
  DWORD bitrate;
  // As above, the output variable holds a value only once the request has succeeded.
  BOOL done = DeviceIoControl(file, TALVEN_IOCTL_GET_BITRATE, NULL, 0, &bitrate, sizeof(bitrate), NULL, NULL);
  if (!done)
    wprintf(TEXT("%S: Failed in DeviceIoControl\r\n"), "TestGetBitrate");
  else
    wprintf(TEXT("Current bitrate is %d bps\r\n"), bitrate);
  CloseHandle(file);
  return done;
}
