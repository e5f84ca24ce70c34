// The target's C runtime: wide strings, Microsoft formatting, 32-bit number conversions, memory.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>   // EOF, which swscanf returns for input that ends before the first conversion
#include <cstdlib>  // rand and srand: the platform's library defines them with the target's generator
#include <cstring>  // memset, memcpy
// Before the overloads below: std::wcstol and its kin must name the C library's routines alone, or the
// standard library's own uses of them (std::stol on a wstring) become ambiguous.
#include <cwchar>

#include "types.h"

size_t wcslen(const WCHAR* s);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n);
WCHAR* wcscat(WCHAR* dst, const WCHAR* src);
WCHAR* wcschr(const WCHAR* s, WCHAR c);

// Formatting, Microsoft rules: in a wide format %s is a wide string and %S a narrow one; l is 32-bit.
int wprintf(const WCHAR* format, ...);
int vwprintf(const WCHAR* format, va_list args);
int swprintf(WCHAR* buffer, const WCHAR* format, ...);  // no count, as the target's runtime has it
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);  // at most 1024 characters, terminator included
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
int swscanf(const WCHAR* input, const WCHAR* format, ...);

// Number conversions with 32-bit results. errno is ERANGE after wcstoul/wcstol overflow.
LONG _wtol(const WCHAR* s);
int _wtoi(const WCHAR* s);
ULONG wcstoul(const WCHAR* s, WCHAR** end, int base);
LONG wcstol(const WCHAR* s, WCHAR** end, int base);

// Local heap.
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

// Debug output: one whole line on the board's debug channel.
void NKDbgPrintfW(LPCWSTR format, ...);
