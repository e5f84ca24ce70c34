// Eprix: the board's 4096-byte I2C serial EEPROM as one seekable stream of bytes (device prefix EEP).
// The geometry of the part, the I2C bus driver's requests as that driver defines them, the transfer
// routines, and the stream entry points.
#pragma once

#include <windows.h>

// Geometry.
#define EEPROM_SIZE 4096
#define EEPROM_PAGE_SIZE 32
#define EEPROM_BUS_ADDRESS 0x50
#define EEPROM_WRITE_DELAY_MS 10  // the write cycle that follows every write transfer

// The I2C bus driver I2C1: and its requests.
#define I2C_DEVICE_NAME TEXT("I2C1:")
#define I2C_IOCTL(function) CTL_CODE(FILE_DEVICE_BUS_EXTENDER, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define I2C_IOCTL_SETUP_BUS I2C_IOCTL(3001)
#define I2C_IOCTL_SET_SPEED I2C_IOCTL(3006)
#define I2C_IOCTL_SETUP_BYTE I2C_IOCTL(3007)
#define I2C_IOCTL_TRANSFER I2C_IOCTL(3009)
#define I2C_BUS_SPEED 400000
#define I2C_SETUP_BYTE 0x20

#define I2C_DIR_WRITE 1
#define I2C_DIR_READ 2
#define I2C_NO_ERROR 0

typedef struct {
  BYTE address;
  BYTE direction;
  WORD reserved1;
  BYTE* buffer;
  WORD byteCount;
  WORD reserved2;
  LONG* status;
} I2C_SEGMENT;

typedef struct {
  I2C_SEGMENT* segments;
  LONG segmentCount;
} I2C_TRANSFER_REQUEST;

// 16 and 8 bytes with the target's 32-bit pointers: each field sits at the same multiple of a pointer.
static_assert(offsetof(I2C_SEGMENT, direction) == 1 && offsetof(I2C_SEGMENT, buffer) == sizeof(void*) &&
                  offsetof(I2C_SEGMENT, byteCount) == 2 * sizeof(void*) &&
                  offsetof(I2C_SEGMENT, status) == 3 * sizeof(void*) && sizeof(I2C_SEGMENT) == 4 * sizeof(void*),
              "segment layout");
static_assert(offsetof(I2C_TRANSFER_REQUEST, segmentCount) == sizeof(void*) &&
                  sizeof(I2C_TRANSFER_REQUEST) == 2 * sizeof(void*),
              "request layout");

// Transfers: each opens the bus connection, does its work and closes the connection again.
BOOL i2c_openDevice();
BOOL i2c_closeDevice();
BOOL writeByte(DWORD offset, BYTE value);
BOOL readBlock(DWORD offset, BYTE* buffer, DWORD count, DWORD* bytesRead);
int writeBlock(DWORD offset, const BYTE* data, DWORD count);  // count >= 1; 1, or -1 on failure

// The stream interface.
extern "C" {
DWORD EEP_Init(LPCWSTR activeKey, LPCVOID busContext);
BOOL EEP_Deinit(DWORD device);
DWORD EEP_Open(DWORD device, DWORD access, DWORD share);
BOOL EEP_Close(DWORD open);
BOOL EEP_PreClose(DWORD open);
BOOL EEP_PreDeinit(DWORD device);
DWORD EEP_Read(DWORD open, LPVOID buffer, DWORD count);
DWORD EEP_Write(DWORD open, LPCVOID data, DWORD count);
DWORD EEP_Seek(DWORD open, LONG amount, WORD origin);
BOOL EEP_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned);
void EEP_PowerUp(DWORD device);
void EEP_PowerDown(DWORD device);
}
