// The I2C bus driver's interface (device file I2C1:), as its callers and the bus driver share it: its
// I/O control codes, the transfer records and the status codes of a segment. The layouts are the target's; there, a
// segment is 16 bytes and a request 8. The records carry the caller's own pointers, so only callers inside the board
// can use them: the board refuses I2C_IOCTL_TRANSFER from a client process with ERROR_NOT_SUPPORTED.
#pragma once

#include <stddef.h>  // offsetof, which <windows.h> need not give
#include <windows.h>

#define I2C_IOCTL(function) CTL_CODE(FILE_DEVICE_BUS_EXTENDER, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)

#define I2C_IOCTL_SETUP_BUS I2C_IOCTL(3001)   // no input: makes the open connection ready for transfers
#define I2C_IOCTL_SET_SPEED I2C_IOCTL(3006)   // DWORD: bus clock in Hz
#define I2C_IOCTL_SETUP_BYTE I2C_IOCTL(3007)  // BYTE: the controller's mode byte
#define I2C_IOCTL_TRANSFER I2C_IOCTL(3009)    // I2C_TRANSFER_REQUEST

#define I2C_DIR_WRITE 1
#define I2C_DIR_READ 2

// Segment status words.
#define I2C_NO_ERROR 0
#define I2C_ERROR_NO_ACK 1    // the addressed device did not acknowledge
#define I2C_ERROR_BUS_BUSY 2  // the bus was carrying another transfer

#define I2C_MAX_SEGMENTS 8

// One direction of a transfer: a start, the address byte, then byteCount bytes sent from or received
// into buffer.
typedef struct {
  BYTE address;  // 7-bit
  BYTE direction;
  WORD reserved1;
  BYTE* buffer;
  WORD byteCount;
  WORD reserved2;
  LONG* status;
} I2C_SEGMENT;

// The segments of one transfer in bus order, closed by a single stop.
typedef struct {
  I2C_SEGMENT* segments;
  LONG segmentCount;
} I2C_TRANSFER_REQUEST;

// On the target pointers take 4 bytes; here the same fields sit at the same multiples of a pointer.
static_assert(offsetof(I2C_SEGMENT, direction) == 1 && offsetof(I2C_SEGMENT, buffer) == sizeof(void*) &&
                  offsetof(I2C_SEGMENT, byteCount) == 2 * sizeof(void*) &&
                  offsetof(I2C_SEGMENT, status) == 3 * sizeof(void*) && sizeof(I2C_SEGMENT) == 4 * sizeof(void*),
              "segment layout: 16 bytes with 32-bit pointers");
static_assert(offsetof(I2C_TRANSFER_REQUEST, segmentCount) == sizeof(void*) &&
                  sizeof(I2C_TRANSFER_REQUEST) == 2 * sizeof(void*),
              "request layout: 8 bytes with 32-bit pointers");
// A 32-bit build has the target's sizes exactly.
static_assert(sizeof(void*) != 4 || (sizeof(I2C_SEGMENT) == 16 && sizeof(I2C_TRANSFER_REQUEST) == 8),
              "16-byte segment and 8-byte request on a 32-bit build");
