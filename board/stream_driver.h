// A stream driver as the device manager sees it: the entry points that its library exports as
// PREFIX_Init, PREFIX_Open, ... (contexts and handles are 32-bit, as on the target).
#pragma once

#include <windows.h>

namespace board {

struct StreamEntryPoints {
  DWORD (*init)(LPCWSTR activeKey, LPCVOID busContext) = nullptr;
  BOOL (*deinit)(DWORD device) = nullptr;
  DWORD (*open)(DWORD device, DWORD access, DWORD share) = nullptr;
  BOOL (*close)(DWORD open) = nullptr;
  DWORD (*read)(DWORD open, LPVOID buffer, DWORD count) = nullptr;
  DWORD (*write)(DWORD open, LPCVOID data, DWORD count) = nullptr;
  DWORD (*seek)(DWORD open, LONG amount, WORD origin) = nullptr;
  BOOL(*ioControl)
  (DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned) = nullptr;
  void (*powerUp)(DWORD device) = nullptr;
  void (*powerDown)(DWORD device) = nullptr;
  BOOL (*preClose)(DWORD open) = nullptr;
  BOOL (*preDeinit)(DWORD device) = nullptr;
};

}  // namespace board
