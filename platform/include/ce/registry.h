// The registry, kept by the board.
#pragma once

#include "types.h"

// The cast to LONG makes the value negative, so widening it to a 64-bit pointer sign-extends it to
// 0xFFFFFFFF80000000. Code that builds or compares these keys must widen them the same way.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
// Includes KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS (0x1 + 0x8), but neither of the rights to
// change a key.
#define KEY_READ 0x20019
// Its low bits are KEY_SET_VALUE and KEY_CREATE_SUB_KEY: 0x2 + 0x4 = 0x6.
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

// These calls return an error code, not a BOOL: zero is success, so a bare truth test reads the
// wrong way round.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, DWORD access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
// By the Win32 convention size goes in as the buffer's capacity and comes out as the data's
// length, both in bytes.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR keyClass,
                   LPDWORD classLength, void* lastWriteTime);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize);
LONG RegCloseKey(HKEY key);

inline constexpr auto& RegOpenKeyEx = RegOpenKeyExW;
inline constexpr auto& RegSetValueEx = RegSetValueExW;
inline constexpr auto& RegQueryValueEx = RegQueryValueExW;
