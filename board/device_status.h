// The status parts of the devices whose drivers know their state: each asks its driver through the
// platform's calls, as a program would.
#pragma once

#include <windows.h>

#include "board.h"

namespace board {

StatusLines backlightStatus();
StatusLines usbFunctionStatus();

}  // namespace board
