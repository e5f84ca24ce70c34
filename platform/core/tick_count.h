// The tick count's offset from the system's monotonic clock: CE_TICK_OFFSET at start, or set here, so
// that tests can bring the 32-bit wrap near.
#pragma once

#include <windows.h>

namespace ce {

void setTickOffset(DWORD offset);

}  // namespace ce
