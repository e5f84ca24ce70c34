// The USB function bus driver's interface (device file UFN1:), as the client switchers and the bus driver
// share it: the interface class it is found by, its two I/O control codes and the record of the query.
// Both requests carry flat buffers, so they travel to the board like any buffered request.
#pragma once

#include <stddef.h>  // offsetof, which <windows.h> need not give
#include <windows.h>

// The interface class that the bus driver advertises (its IClass), as text and as a record.
#define USBFN_BUS_CLASS_TEXT TEXT("E2BDC372-598F-4619-BC50-54B3F7848D35")
#define USBFN_BUS_CLASS_INIT                         \
  {                                                  \
    0xE2BDC372, 0x598F, 0x4619, {                    \
      0xBC, 0x50, 0x54, 0xB3, 0xF7, 0x84, 0x8D, 0x35 \
    }                                                \
  }

// No input; output: a USBFN_QUERY record (at least USBFN_QUERY_BYTES), the bytes returned are its size.
#define USBFN_IOCTL_QUERY_CLIENT CTL_CODE(FILE_DEVICE_UNKNOWN, 3, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input: exactly USBFN_CLIENT_NAME_BYTES, the client's name zero-terminated at its start (the bytes after
// the terminator carry no meaning); no output. Fails with ERROR_INVALID_PARAMETER for another size or a
// name without a terminator, ERROR_NOT_FOUND for a client the driver does not know; a failed selection
// changes nothing. The selected client stays active across a restart of the board.
#define USBFN_IOCTL_SELECT_CLIENT CTL_CODE(FILE_DEVICE_UNKNOWN, 4, METHOD_BUFFERED, FILE_ANY_ACCESS)

#define USBFN_CLIENT_NAME_BYTES 256
#define USBFN_QUERY_BYTES 756
#define USBFN_MAX_CLIENTS 4
#define USBFN_NAME_CHARS 32         // a client's name, terminator included
#define USBFN_DESCRIPTION_CHARS 56  // the product text the PC shows, terminator included
#define USBFN_NO_CLIENT 0xFFFFFFFF  // activeClient when none is active

// One client driver, and what the PC sees of the device while it is active. Texts are zero-terminated
// and zero-filled to their end. 184 bytes.
typedef struct {
  WCHAR name[USBFN_NAME_CHARS];                // "RNDIS", "Mass_Storage_Class", "Serial_Class"
  WCHAR description[USBFN_DESCRIPTION_CHARS];  // the device's product string
  WORD vendorId;                               // the device descriptor's idVendor
  WORD productId;                              // and idProduct
  BYTE interfaceClass;                         // the function's interface: class, subclass, protocol
  BYTE interfaceSubClass;
  BYTE interfaceProtocol;
  BYTE reserved;  // 0
} USBFN_CLIENT_INFO;

// The answer to USBFN_IOCTL_QUERY_CLIENT. 756 bytes, little-endian, no padding.
//   offset   0  size                 USBFN_QUERY_BYTES
//   offset   4  clientCount          entries used in clients[], in the order of the driver's client keys
//   offset   8  activeClient         index into clients[], or USBFN_NO_CLIENT
//   offset  12  switchCount          clients switched since the driver started
//   offset  16  lastSelectError      the error of the last USBFN_IOCTL_SELECT_CLIENT, 0 when it succeeded
//                                    (or none came yet)
//   offset  20  clients[4]           USBFN_CLIENT_INFO, 184 bytes each; unused entries are zero
typedef struct {
  DWORD size;
  DWORD clientCount;
  DWORD activeClient;
  DWORD switchCount;
  DWORD lastSelectError;
  USBFN_CLIENT_INFO clients[USBFN_MAX_CLIENTS];
} USBFN_QUERY;

static_assert(sizeof(USBFN_CLIENT_INFO) == 184, "client entry: 184 bytes");
static_assert(offsetof(USBFN_QUERY, clients) == 20 && sizeof(USBFN_QUERY) == USBFN_QUERY_BYTES,
              "query record: 756 bytes");
static_assert(USBFN_IOCTL_QUERY_CLIENT == 0x22000C && USBFN_IOCTL_SELECT_CLIENT == 0x220010, "request codes");
