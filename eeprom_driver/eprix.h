// Eprix: the board's 4096-byte I2C serial EEPROM as one seekable stream of bytes (device prefix EEP).
// The geometry of the part, the transfer routines on the I2C bus driver, and the stream entry points.
#pragma once

#include <windows.h>

#include <i2c_requests.h>

// Geometry.
#define EEPROM_SIZE 4096
#define EEPROM_PAGE_SIZE 32
#define EEPROM_BUS_ADDRESS 0x50
#define EEPROM_WRITE_DELAY_MS 10  // the write cycle that follows every write transfer

// The I2C bus driver I2C1: and what this driver sends it.
#define I2C_DEVICE_NAME TEXT("I2C1:")
#define I2C_BUS_SPEED 400000
#define I2C_SETUP_BYTE 0x20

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
