// The test's own requests to the held TALVEN stand-in (held_talven.dll).
#pragma once

#include <windows.h>

namespace held_talven {

inline constexpr DWORD kFailWrites = 0x100;    // every write from now on fails
inline constexpr DWORD kReleaseReads = 0x101;  // blocked reads return, as timed out, and later ones at once

}  // namespace held_talven
