// The TALVEN CAN driver's interface: I/O control codes, the records they carry and the result codes.
// The layouts are the driver's, field for field; on the 32-bit target CAN_TRANSFER is 36 bytes.
#pragma once

#include <stddef.h>  // offsetof, which <windows.h> need not give
#include <windows.h>

#define TALVEN_IOCTL(function) CTL_CODE(FILE_DEVICE_BUS_EXTENDER, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)

#define TALVEN_IOCTL_WRITE TALVEN_IOCTL(0xEDC)
#define TALVEN_IOCTL_READ TALVEN_IOCTL(0xEDD)
#define TALVEN_IOCTL_ENABLE_LOOPBACK TALVEN_IOCTL(0xEDE)
#define TALVEN_IOCTL_DISABLE_LOOPBACK TALVEN_IOCTL(0xEDF)
#define TALVEN_IOCTL_GET_TIMING TALVEN_IOCTL(0xEE2)
#define TALVEN_IOCTL_SET_TIMING TALVEN_IOCTL(0xEE3)
#define TALVEN_IOCTL_ADD_FILTER TALVEN_IOCTL(0xEE4)
#define TALVEN_IOCTL_REMOVE_FILTER TALVEN_IOCTL(0xEE5)
#define TALVEN_IOCTL_GET_BITRATE TALVEN_IOCTL(0xEE6)
#define TALVEN_IOCTL_SET_BITRATE TALVEN_IOCTL(0xEE7)
#define TALVEN_IOCTL_ENABLE_LOCAL_PRIO TALVEN_IOCTL(0xEE8)

// Results in CAN_TRANSFER.result.
#define CAN_ERR_PENDING (-7)
#define CAN_ERR_TIMEOUT (-12)
#define CAN_ERR_INSUFFICIENT_SPACE (-21)
#define CAN_ERR_TX_OVERFLOW (-22)

// One frame to or from the driver, with its time limit, abort flag and result.
typedef struct {
  BYTE* data;            // caller's buffer: bytes to send, or room for the bytes received
  DWORD length;          // data bytes; for a read, in: capacity, out: bytes received
  DWORD id;              // identifier
  DWORD idLength;        // 11 (standard) or 29 (extended)
  DWORD remote;          // 1: remote frame
  DWORD timeout;         // milliseconds the request may wait
  DWORD abortOnTimeout;  // 1: withdraw the transfer when the time limit expires
  LONG result;           // 0 or a CAN_ERR_ code
  WORD reserved1;
  BYTE localPriority;  // transmit order while local priority is on, smaller first
  BYTE reserved2;
} CAN_TRANSFER;

// Acceptance filter: a frame passes when, for each pair, the masked bits equal.
typedef struct {
  DWORD reserved1;
  DWORD reserved2;
  DWORD idValue;
  DWORD idMask;
  DWORD extendedValue;
  DWORD extendedMask;
  DWORD remoteValue;
  DWORD remoteMask;
} CAN_FILTER;

// Bit timing: a bit lasts 1 + propagation + phaseSeg1 + phaseSeg2 quanta of prescaler clock periods.
typedef struct {
  DWORD baseClock;
  WORD prescaler;
  BYTE propagation;
  BYTE phaseSeg1;
  BYTE phaseSeg2;
  BYTE rjw;
  WORD reserved;
} CAN_TIMING;

// Offsets on the target, where the data pointer takes 4 bytes; here it may take more.
#define CAN_TARGET_OFFSET(field) (offsetof(CAN_TRANSFER, field) - sizeof(BYTE*) + 4)
static_assert(CAN_TARGET_OFFSET(length) == 0x04 && CAN_TARGET_OFFSET(id) == 0x08 &&
                  CAN_TARGET_OFFSET(idLength) == 0x0C && CAN_TARGET_OFFSET(remote) == 0x10 &&
                  CAN_TARGET_OFFSET(timeout) == 0x14 && CAN_TARGET_OFFSET(abortOnTimeout) == 0x18 &&
                  CAN_TARGET_OFFSET(result) == 0x1C && CAN_TARGET_OFFSET(reserved1) == 0x20 &&
                  CAN_TARGET_OFFSET(localPriority) == 0x22 && CAN_TARGET_OFFSET(reserved2) == 0x23,
              "transfer layout");
static_assert(sizeof(CAN_TRANSFER) == sizeof(BYTE*) + 32, "36 bytes with a 32-bit pointer");
// A 32-bit build has the target's sizes exactly.
static_assert(sizeof(void*) != 4 || sizeof(CAN_TRANSFER) == 36, "36 bytes on a 32-bit build");
static_assert(sizeof(CAN_FILTER) == 32, "32 bytes");
static_assert(offsetof(CAN_FILTER, idValue) == 0x08 && offsetof(CAN_FILTER, remoteMask) == 0x1C, "filter layout");
static_assert(sizeof(CAN_TIMING) == 12, "12 bytes");
static_assert(offsetof(CAN_TIMING, prescaler) == 0x04 && offsetof(CAN_TIMING, propagation) == 0x06 &&
                  offsetof(CAN_TIMING, phaseSeg1) == 0x07 && offsetof(CAN_TIMING, phaseSeg2) == 0x08 &&
                  offsetof(CAN_TIMING, rjw) == 0x09 && offsetof(CAN_TIMING, reserved) == 0x0A,
              "timing layout");
