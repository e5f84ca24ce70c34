// The board's platform API, as far as the board-support programs use it: types, constants and calls with
// the 32-bit target's semantics. Text is UTF-16 (WCHAR is char16_t) throughout. A resource script sees
// the styles and identifiers alone.
#pragma once

#include "ce/styles.h"

#ifndef RC_INVOKED
#include "ce/types.h"
#include "ce/errors.h"
#include "ce/runtime.h"
#include "ce/kernel.h"
#include "ce/files.h"
#include "ce/devmgr.h"
#include "ce/registry.h"
#include "ce/events.h"
#include "ce/resources.h"
#include "ce/windows_ui.h"
#endif
