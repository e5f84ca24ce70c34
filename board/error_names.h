// Win32 error codes as words, for the board's status and boardsim's messages.
#pragma once

#include <windows.h>

#include <string>

namespace board {

// "not found", "access denied"; "error N" for one without a name here.
std::string win32ErrorName(DWORD error);

}  // namespace board
