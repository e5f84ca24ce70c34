// A stand-in for the USB function bus driver that writes every call to the debug channel, so that tests
// see exactly what a switcher sends: "URC Open access 80000000 share 00000001", "URC IOControl 0022000C in
// 0 out 756" and, for a selection, the name at the start of the input: "URC IOControl 00220010 in 256
// out 0: RNDIS" (": no terminator" when the input holds none). It advertises the bus driver's class.
// Its key's Refuse value: kRefuseOpen fails every open, kFailQuery fails USBFN_IOCTL_QUERY_CLIENT.
#include "recording_bus.h"

#include <string>

#include "usbfn.h"

namespace {

DWORD refused = 0;  // of the one device

DWORD readRefuse(LPCWSTR activeKey) {
  HKEY active = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, activeKey, 0, KEY_READ, &active) != ERROR_SUCCESS) return 0;
  WCHAR driverKey[MAX_PATH] = {};
  DWORD size = sizeof driverKey - sizeof(WCHAR), type = 0;
  const LONG found = RegQueryValueExW(active, u"Key", nullptr, &type, reinterpret_cast<BYTE*>(driverKey), &size);
  RegCloseKey(active);
  HKEY driver = nullptr;
  if (found != ERROR_SUCCESS || RegOpenKeyExW(HKEY_LOCAL_MACHINE, driverKey, 0, KEY_READ, &driver) != ERROR_SUCCESS)
    return 0;
  DWORD value = 0;
  size = sizeof value;
  if (RegQueryValueExW(driver, u"Refuse", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    value = 0;
  RegCloseKey(driver);
  return value;
}

std::u16string nameIn(const BYTE* in, DWORD inSize) {
  std::u16string name;
  for (DWORD i = 0; in && i + 1 < inSize; i += 2) {
    const char16_t c = static_cast<char16_t>(in[i] | in[i + 1] << 8);
    if (c == 0) return u": " + name;
    name += c;
  }
  return u": no terminator";
}

}  // namespace

extern "C" {

DWORD URC_Init(LPCWSTR activeKey, LPCVOID) {
  refused = readRefuse(activeKey);
  return 1;
}

BOOL URC_Deinit(DWORD) {
  return TRUE;
}

DWORD URC_Open(DWORD, DWORD access, DWORD share) {
  NKDbgPrintfW(u"URC Open access %08X share %08X\r\n", access, share);
  if (refused & usbfn_test::kRefuseOpen) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return 1;
}

BOOL URC_Close(DWORD) {
  NKDbgPrintfW(u"URC Close\r\n");
  return TRUE;
}

BOOL URC_IOControl(DWORD, DWORD code, PBYTE in, DWORD inSize, PBYTE, DWORD outSize, PDWORD) {
  const std::u16string name = code == USBFN_IOCTL_SELECT_CLIENT ? nameIn(in, inSize) : u"";
  NKDbgPrintfW(u"URC IOControl %08X in %u out %u%s\r\n", code, inSize, outSize, name.c_str());
  if (code == USBFN_IOCTL_QUERY_CLIENT && (refused & usbfn_test::kFailQuery)) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
