// The board's platform API, as far as the board-support programs use it: types, constants and calls with
// the 32-bit target's semantics. Text is UTF-16 (WCHAR is char16_t) throughout.
#pragma once

#include "ce/types.h"
#include "ce/errors.h"
#include "ce/runtime.h"
#include "ce/kernel.h"
#include "ce/files.h"
#include "ce/devmgr.h"
#include "ce/registry.h"
#include "ce/events.h"
