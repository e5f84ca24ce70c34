// Rates of the bus tests. The product amount x 1000 is formed in 64 bits: in 32 it overflows after some
// four million bytes, a few minutes at 1 Mbit/s.
#pragma once

#include <windows.h>

inline DWORD PerSecond(DWORD amount, DWORD milliseconds) {
  return (DWORD)((ULONGLONG)amount * 1000 / milliseconds);
}
