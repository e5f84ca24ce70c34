/*
 * Loads a driver library and looks up its stream entry points by name. load checks the file name,
 * loads the module, hands it to a DriverLibrary and fills that object's table through find, one
 * symbol at a time. The destructor gives the module back, so the addresses in the table must not
 * be used after the object is gone.
 */
#include "driver_library.h"

#include <bit>
#include <string>

namespace board {
namespace {

bool leavesFolder(std::u16string_view name) {
  return name.find_first_of(u"/\\") != name.npos || name.find(u"..") != name.npos;
}

template <class Entry>
void find(HMODULE module, std::u16string_view prefix, std::u16string_view name, Entry& entry) {
  // Prefix "I2C" and name "Init" give the symbol "I2C_Init".
  const std::u16string symbol = std::u16string(prefix) + u"_" + std::u16string(name);
  entry = std::bit_cast<Entry>(GetProcAddressW(module, symbol.c_str()));
}

}  // namespace

std::unique_ptr<DriverLibrary> DriverLibrary::load(const std::filesystem::path& folder, std::u16string_view dll,
                                                   std::u16string_view prefix, DWORD& error) {
  // Checked before loading, since LoadLibraryW already runs the library's DllMain.
  if (leavesFolder(dll)) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  HMODULE module = LoadLibraryW((folder / dll).u16string().c_str());
  if (!module) {
    error = GetLastError();
    return nullptr;
  }
  // From here the object owns the module, so the return for a missing entry point below also frees
  // the library.
  std::unique_ptr<DriverLibrary> library(new DriverLibrary(module));
  StreamEntryPoints& entries = library->entries_;
  find(module, prefix, u"Init", entries.init);
  find(module, prefix, u"Deinit", entries.deinit);
  find(module, prefix, u"Open", entries.open);
  find(module, prefix, u"Close", entries.close);
  find(module, prefix, u"Read", entries.read);
  find(module, prefix, u"Write", entries.write);
  find(module, prefix, u"Seek", entries.seek);
  find(module, prefix, u"IOControl", entries.ioControl);
  find(module, prefix, u"PowerUp", entries.powerUp);
  find(module, prefix, u"PowerDown", entries.powerDown);
  find(module, prefix, u"PreClose", entries.preClose);
  find(module, prefix, u"PreDeinit", entries.preDeinit);
  if (!entries.init || !entries.deinit || !entries.open || !entries.close) {
    error = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  return library;
}

DriverLibrary::~DriverLibrary() {
  FreeLibrary(module_);
}

}  // namespace board
