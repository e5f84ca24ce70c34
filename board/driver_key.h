// What a driver's registry key says about it: its library, the name of its device, the interfaces it
// offers and the hardware it drives.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

namespace board {

struct DriverKey {
  std::u16string dll;            // Dll: the library's file name
  std::u16string prefix;         // Prefix: three letters, the device's name and its entry points' prefix
  std::optional<DWORD> index;    // Index: 0..9, as the one-digit device names of the target allow
  std::vector<GUID> interfaces;  // IClass: one GUID (REG_SZ) or several (REG_MULTI_SZ), braces optional
  std::u16string bus;            // Bus: the part of the machine's hardware that Init gets; empty for none
};

// Reads the key at `path` (a full registry path). Null with `error`: ERROR_FILE_NOT_FOUND when the key
// does not exist, ERROR_INVALID_PARAMETER when Dll or Prefix is missing or a value has the wrong type
// or form.
std::optional<DriverKey> readDriverKey(const Registry& registry, std::u16string_view path, DWORD& error);

}  // namespace board
