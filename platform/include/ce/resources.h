// Resources of a module: the compiled resource file (.res) that a library carries, found by type, name
// and language; the string table.
#pragma once

#include "types.h"

typedef struct ResourceInfo* HRSRC;
typedef HANDLE HGLOBAL;

#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_DIALOG MAKEINTRESOURCEW(5)

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

// Prefers the user's language (US English on this board), then a neutral one, then any.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Copies string `id` into `buffer` (cut to fit, always terminated) and returns its length; with a size
// of 0, stores a pointer to the read-only string (not terminated) in *buffer instead.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

inline constexpr auto& FindResource = FindResourceW;
inline constexpr auto& LoadString = LoadStringW;
