// A stand-in for the I2C bus driver with no bus behind it: it accepts the set-up requests up to the one
// it is told to refuse, refuses every transfer, and reports each call on the debug channel, so that
// tests see how Eprix handles failed requests and that it closes what it opened.
#include <windows.h>

#include <atomic>

#include <i2c_requests.h>

namespace {

std::atomic<DWORD> refused{I2C_IOCTL_SET_SPEED};

}  // namespace

extern "C" {

// The request that fails from now on; transfers always fail.
void refuseI2cRequest(DWORD code) {
  refused = code;
}

DWORD I2C_Init(LPCWSTR, LPCVOID) {
  return 1;
}
BOOL I2C_Deinit(DWORD) {
  return TRUE;
}

DWORD I2C_Open(DWORD, DWORD, DWORD) {
  NKDbgPrintfW(u"test i2c: open\r\n");
  return 1;
}

BOOL I2C_Close(DWORD) {
  NKDbgPrintfW(u"test i2c: close\r\n");
  return TRUE;
}

BOOL I2C_IOControl(DWORD, DWORD code, PBYTE, DWORD, PBYTE, DWORD, PDWORD) {
  const BOOL accepted = code != refused && code != I2C_IOCTL_TRANSFER;
  NKDbgPrintfW(accepted ? u"test i2c: 0x%X accepted\r\n" : u"test i2c: 0x%X refused\r\n", code);
  if (!accepted) SetLastError(ERROR_IO_DEVICE);
  return accepted;
}

}  // extern "C"
