// The controller's configuration: loopback mode, bit timing and bit rate.
#pragma once

#include <windows.h>

#include <talven.h>

BOOL TestEnableLoopback(DWORD enable);
// A field given as 0 keeps the driver's value.
BOOL TestSetTiming(WORD prescaler, BYTE propagation, BYTE phaseSeg1, BYTE phaseSeg2, BYTE rjw);
BOOL TestGetTiming();
BOOL TestSetBitrate(DWORD bitrate);
BOOL TestGetBitrate();

// Shows the timing and the bit rate and sample point that follow from it; FALSE when the bit rate cannot
// be computed.
BOOL PrintTiming(const CAN_TIMING* timing);
