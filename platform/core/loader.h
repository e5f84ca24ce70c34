// The loader's part in a thread's life: DLL_THREAD_ATTACH as a thread that CreateThread started begins,
// DLL_THREAD_DETACH as it returns, to each loaded library that has not turned them off.
#pragma once

#include <windows.h>

namespace ce {

void notifyThreadLibraries(DWORD reason);

}  // namespace ce
