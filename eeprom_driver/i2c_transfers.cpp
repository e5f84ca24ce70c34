// The transfers to the EEPROM through the I2C bus driver. Every transfer opens its own connection and
// closes it again; the connection slot is shared, so the stream layer keeps transfers apart.
#include "eprix.h"

#include <string.h>

// Zero means no connection. The slot has no lock of its own, so two transfers must not overlap.
static HANDLE g_i2cDevice = 0;

static BOOL i2c_request(DWORD code, LPVOID in, DWORD inSize) {
  return DeviceIoControl(g_i2cDevice, code, in, inSize, NULL, 0, NULL, NULL);
}

// TRUE only says that the bus driver took the request. The outcome on the bus arrives through the
// segments' status pointer, so callers check both.
static BOOL i2c_transfer(I2C_SEGMENT* segments, LONG segmentCount) {
  I2C_TRANSFER_REQUEST request;
  request.segments = segments;
  request.segmentCount = segmentCount;
  return i2c_request(I2C_IOCTL_TRANSFER, &request, sizeof(request));
}

// The segment keeps the buffer and status pointers, not copies, so both must stay alive until the
// transfer returns. Clearing it first leaves no stack garbage in fields that are not set here.
static void setSegment(I2C_SEGMENT* segment, BYTE direction, BYTE* buffer, WORD byteCount, LONG* status) {
  memset(segment, 0, sizeof(*segment));
  segment->address = EEPROM_BUS_ADDRESS;
  segment->direction = direction;
  segment->buffer = buffer;
  segment->byteCount = byteCount;
  segment->status = status;
}

// The word address that leads every access: bits 11 to 8, then bits 7 to 0.
static void setWordAddress(BYTE* buffer, DWORD offset) {
  // Offset 0x0123 becomes the bytes 0x01, 0x23; 12 bits cover the 4096 bytes of the part.
  buffer[0] = (BYTE)((offset >> 8) & 0x0F);
  buffer[1] = (BYTE)(offset & 0xFF);
}

BOOL i2c_openDevice() {
  DWORD speed = I2C_BUS_SPEED;
  BYTE setupByte = I2C_SETUP_BYTE;

  g_i2cDevice = CreateFileW(I2C_DEVICE_NAME, 0, 0, NULL, OPEN_EXISTING, 0, NULL);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so it is turned into the
  // slot's zero, the only value i2c_closeDevice tests for.
  if (g_i2cDevice == INVALID_HANDLE_VALUE) {
    NKDbgPrintfW(TEXT("eprix: error opening i2c devivce!!!\r\n"));
    g_i2cDevice = 0;
    return FALSE;
  }
  // A failure from here on leaves the handle in the slot, so callers call i2c_closeDevice even
  // after a failed open.
  if (!i2c_request(I2C_IOCTL_SET_SPEED, &speed, sizeof(speed))) return FALSE;
  if (!i2c_request(I2C_IOCTL_SETUP_BUS, NULL, 0)) return FALSE;
  if (!i2c_request(I2C_IOCTL_SETUP_BYTE, &setupByte, sizeof(setupByte))) return FALSE;
  return TRUE;
}

BOOL i2c_closeDevice() {
  // Makes closing harmless when the open itself failed.
  if (g_i2cDevice == 0) return FALSE;
  CloseHandle(g_i2cDevice);
  g_i2cDevice = 0;
  return TRUE;
}

BOOL writeByte(DWORD offset, BYTE value) {
  BYTE buffer[3];
  I2C_SEGMENT segment;
  LONG status = I2C_NO_ERROR;

  if (!i2c_openDevice()) {
    NKDbgPrintfW(TEXT("i2c_openDevice (writeByte) failed\r\n"));
    goto failed;
  }
  setWordAddress(buffer, offset);
  buffer[2] = value;
  // Address and value go out as one three-byte message.
  setSegment(&segment, I2C_DIR_WRITE, buffer, sizeof(buffer), &status);
  if (!i2c_transfer(&segment, 1)) goto failed;
  if (status != I2C_NO_ERROR) {
    NKDbgPrintfW(TEXT("iResult was != I2C_NO_ERROR!\r\n"));
    goto failed;
  }
  // Waits out the write cycle before returning, so the next transfer can start at once.
  Sleep(EEPROM_WRITE_DELAY_MS);
  i2c_closeDevice();
  return TRUE;

failed:
  NKDbgPrintfW(TEXT("writebyte returning error\r\n"));
  i2c_closeDevice();
  return FALSE;
}

BOOL readBlock(DWORD offset, BYTE* buffer, DWORD count, DWORD* bytesRead) {
  BYTE address[2];
  I2C_SEGMENT segments[2];
  LONG status = I2C_NO_ERROR;

  // Only the start is checked here. EEP_Read clamps the count to what is left of the device, which
  // also keeps it within the WORD below.
  if (offset > EEPROM_SIZE - 1) {
    i2c_closeDevice();
    return FALSE;
  }
  if (!i2c_openDevice()) {
    NKDbgPrintfW(TEXT("i2c_openDevice (readBlock) failed\r\n"));
    i2c_closeDevice();
    return FALSE;
  }
  setWordAddress(address, offset);
  // The write segment sets the word address that the read segment then starts from; both go in one
  // transfer.
  setSegment(&segments[0], I2C_DIR_WRITE, address, sizeof(address), &status);
  setSegment(&segments[1], I2C_DIR_READ, buffer, (WORD)count, &status);
  if (!i2c_transfer(segments, 2)) {
    NKDbgPrintfW(TEXT("i2c read failed\r\n"));
    i2c_closeDevice();
    return FALSE;
  }
  if (status != I2C_NO_ERROR) {
    NKDbgPrintfW(TEXT("Error receiving Data from EEPROM\r\n"));
    i2c_closeDevice();
    return FALSE;
  }
  *bytesRead = count;
  i2c_closeDevice();
  return TRUE;
}

int writeBlock(DWORD offset, const BYTE* data, DWORD count) {
  // Room for the two address bytes and one full page.
  BYTE buffer[2 + EEPROM_PAGE_SIZE];
  I2C_SEGMENT segment;
  LONG status;
  DWORD chunks;
  DWORD k;

  if (!i2c_openDevice()) {
    NKDbgPrintfW(TEXT("i2c_openDevice writeBlock failed\r\n"));
    i2c_closeDevice();
    return -1;
  }
  // A chunk is one page write; the stream layer starts the block on a page, so no chunk crosses one.
  chunks = ((count - 1) / EEPROM_PAGE_SIZE) + 1;
  // With offset 64 and count 70 there are 69 / 32 + 1 = 3 chunks: 32 bytes at 64, 32 at 96 and 6
  // at 128.
  for (k = 0; k < chunks; k++) {
    DWORD chunkOffset = offset + EEPROM_PAGE_SIZE * k;
    DWORD left = count - EEPROM_PAGE_SIZE * k;
    DWORD n = left < EEPROM_PAGE_SIZE ? left : EEPROM_PAGE_SIZE;

    setWordAddress(buffer, chunkOffset);
    memcpy(buffer + 2, data + EEPROM_PAGE_SIZE * k, n);
    // Reset for each chunk, so that the check below sees this transfer's result.
    status = I2C_NO_ERROR;
    setSegment(&segment, I2C_DIR_WRITE, buffer, (WORD)(n + 2), &status);
    // Chunks sent before a failure stay in the EEPROM; -1 does not tell how many there were.
    if (!i2c_transfer(&segment, 1)) {
      NKDbgPrintfW(TEXT("I2C_IOCTL_TRANSFER failed!\r\n"));
      i2c_closeDevice();
      return -1;
    }
    if (status != I2C_NO_ERROR) {
      i2c_closeDevice();
      return -1;
    }
    // Needed after every chunk, the last one included: the next page write or a later call must
    // find the write cycle over.
    Sleep(EEPROM_WRITE_DELAY_MS);
  }
  i2c_closeDevice();
  return 1;
}
