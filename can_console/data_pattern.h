// The data bytes that the console sends and expects: byte i is (first + i) modulo 256.
#pragma once

#include <windows.h>

inline BYTE PatternByte(BYTE first, DWORD index) {
  return (BYTE)(first + index);
}

inline void FillDataPattern(BYTE* buffer, DWORD length, BYTE first) {
  for (DWORD i = 0; i < length; i++) buffer[i] = PatternByte(first, i);
}
