// The stream interface: one device context with one position for every open handle, and writes split
// so that no page write crosses a page boundary.
#include "eprix.h"

typedef struct {
  CRITICAL_SECTION lock;
  DWORD position;
} EEP_CONTEXT;

// The one context is static. A 32-bit handle cannot carry its address here, so the device context and
// every open handle are this number, which stands for it.
#define EEP_CONTEXT_HANDLE 1

static EEP_CONTEXT g_context;
static BOOL g_initialised = FALSE;

// The one place that knows where pages end: how many of count bytes from offset come before the next
// page boundary (none when offset is on one). A page write past a boundary would wrap onto the start of
// its own page.
static DWORD bytesBeforePageBoundary(DWORD offset, DWORD count) {
  DWORD room = (EEPROM_PAGE_SIZE - offset % EEPROM_PAGE_SIZE) % EEPROM_PAGE_SIZE;
  return count < room ? count : room;
}

// What is left of the device from position, for a request of count bytes.
static DWORD clampToDevice(DWORD position, DWORD count) {
  DWORD left = EEPROM_SIZE - position;
  return count > left ? left : count;
}

BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls((HMODULE)module);
  return TRUE;
}

DWORD EEP_Init(LPCWSTR, LPCVOID) {
  // One static context serves one device instance.
  if (g_initialised) return 0;
  InitializeCriticalSection(&g_context.lock);
  g_context.position = 0;
  g_initialised = TRUE;
  return EEP_CONTEXT_HANDLE;
}

BOOL EEP_Deinit(DWORD) {
  // Not while a caller is still inside.
  EnterCriticalSection(&g_context.lock);
  LeaveCriticalSection(&g_context.lock);
  DeleteCriticalSection(&g_context.lock);
  g_initialised = FALSE;
  return TRUE;
}

DWORD EEP_Open(DWORD, DWORD, DWORD) {
  EnterCriticalSection(&g_context.lock);
  g_context.position = 0;
  LeaveCriticalSection(&g_context.lock);
  return EEP_CONTEXT_HANDLE;
}

BOOL EEP_Close(DWORD) {
  EnterCriticalSection(&g_context.lock);
  g_context.position = 0;
  LeaveCriticalSection(&g_context.lock);
  return TRUE;
}

BOOL EEP_PreClose(DWORD) {
  return TRUE;
}

BOOL EEP_PreDeinit(DWORD) {
  return TRUE;
}

DWORD EEP_Read(DWORD, LPVOID buffer, DWORD count) {
  DWORD n;
  DWORD bytesRead = 0;
  DWORD result = 0;

  EnterCriticalSection(&g_context.lock);
  if (g_context.position < EEPROM_SIZE) {
    n = clampToDevice(g_context.position, count);
    if (readBlock(g_context.position, (BYTE*)buffer, n, &bytesRead)) {
      g_context.position += n;
      result = n;
    }
  }
  LeaveCriticalSection(&g_context.lock);
  return result;
}

// Single bytes up to the first page boundary, whole pages from there on.
static DWORD writeAt(DWORD position, const BYTE* data, DWORD n) {
  DWORD i;
  DWORD head = bytesBeforePageBoundary(position, n);

  for (i = 0; i < head; i++)
    if (!writeByte(position + i, data[i])) return 0;
  if (i < n && writeBlock(position + i, data + i, n - i) == -1) return 0;
  return n;
}

DWORD EEP_Write(DWORD, LPCVOID data, DWORD count) {
  DWORD result = 0;

  EnterCriticalSection(&g_context.lock);
  if (g_context.position < EEPROM_SIZE) {
    result = writeAt(g_context.position, (const BYTE*)data, clampToDevice(g_context.position, count));
    g_context.position += result;
  }
  LeaveCriticalSection(&g_context.lock);
  return result;
}

DWORD EEP_Seek(DWORD, LONG amount, WORD origin) {
  DWORD position;

  EnterCriticalSection(&g_context.lock);
  switch (origin) {
    case FILE_BEGIN:
      position = (DWORD)amount;
      break;
    case FILE_CURRENT:
      position = g_context.position + (DWORD)amount;
      break;
    case FILE_END:
      // Relative to the last byte, not to the size.
      position = (DWORD)amount + (EEPROM_SIZE - 1);
      break;
    default:
      LeaveCriticalSection(&g_context.lock);
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0xFFFFFFFF;
  }
  g_context.position = position;
  LeaveCriticalSection(&g_context.lock);
  SetLastError(0);
  return position;
}

BOOL EEP_IOControl(DWORD, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD) {
  return FALSE;
}

void EEP_PowerUp(DWORD) {}

void EEP_PowerDown(DWORD) {}
