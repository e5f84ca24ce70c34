// A driver's library, loaded from the board's driver folder, with the stream entry points it exports.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "stream_driver.h"

namespace board {

class DriverLibrary {
 public:
  // Loads `dll` from `folder` (the loader calls its DllMain) and finds PREFIX_Init and the others. Null
  // with `error`: ERROR_ACCESS_DENIED for a name that could reach outside the folder (one with / or \ or
  // ".."), the loader's error (ERROR_MOD_NOT_FOUND, ...), or ERROR_PROC_NOT_FOUND when Init, Deinit, Open
  // or Close is missing.
  static std::unique_ptr<DriverLibrary> load(const std::filesystem::path& folder, std::u16string_view dll,
                                             std::u16string_view prefix, DWORD& error);
  ~DriverLibrary();  // frees the library; the loader detaches it when no one else holds it
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  // The optional entry points that the library lacks are null.
  const StreamEntryPoints& entries() const { return entries_; }

 private:
  explicit DriverLibrary(HMODULE module) : module_(module) {}

  const HMODULE module_;
  StreamEntryPoints entries_;
};

}  // namespace board
