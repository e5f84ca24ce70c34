// Libraries: shared objects, whose dlopen handle is the module, with DllMain called as on the target.
#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>
#include <string>

#include "loader.h"
#include "text.h"
#include "thread_state.h"

namespace {

using DllMainRoutine = BOOL (*)(HANDLE module, DWORD reason, LPVOID reserved);

struct Module {
  DllMainRoutine main = nullptr;
  int references = 0;
  bool threadCalls = true;
};

// The loader lock is held across DllMain, which may itself load, free or disable thread calls.
struct Loader {
  std::recursive_mutex lock;
  std::map<void*, Module> modules;
};

Loader& loader() {
  static auto& instance = *new Loader;
  return instance;
}

// An export of the library itself: dlsym also finds those of the libraries it depends on.
void* ownSymbol(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  link_map* own = nullptr;
  link_map* holder = nullptr;
  Dl_info info;
  if (!symbol || dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 ||
      !dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own)
    return nullptr;
  return symbol;
}

// Runs `use` on the module under the loader lock; false, with nothing run, when it is not loaded. The
// caller sets the last error once the lock is let go, for SetLastError is a checkpoint.
template <class Use>
bool withModule(HMODULE module, Use use) {
  std::lock_guard lock(loader().lock);
  auto entry = loader().modules.find(module);
  if (entry == loader().modules.end()) return false;
  use(entry->second);
  return true;
}

HMODULE load(const std::string& path, DWORD& error) {
  std::lock_guard lock(loader().lock);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  auto [entry, first] = loader().modules.try_emplace(library);
  Module& module = entry->second;
  ++module.references;
  if (!first) return library;
  module.main = reinterpret_cast<DllMainRoutine>(ownSymbol(library, "DllMain"));
  if (module.main && !module.main(library, DLL_PROCESS_ATTACH, nullptr)) {
    loader().modules.erase(library);
    dlclose(library);
    error = ERROR_DLL_INIT_FAILED;
    return nullptr;
  }
  return library;
}

}  // namespace

void ce::notifyThreadLibraries(DWORD reason) {
  checkpoint();
  std::lock_guard lock(loader().lock);
  for (auto& [library, module] : loader().modules)
    if (module.main && module.threadCalls) module.main(library, reason, nullptr);
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  ce::checkpoint();
  DWORD error = ERROR_SUCCESS;
  HMODULE module = load(ce::utf16ToUtf8(fileName), error);
  if (!module) SetLastError(error);
  return module;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
  ce::checkpoint();
  std::string name = ce::utf16ToUtf8(procName);
  void* symbol = nullptr;
  if (!withModule(module, [&](Module&) { symbol = ownSymbol(module, name.c_str()); })) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  ce::checkpoint();
  auto release = [module](Module& entry) {
    if (--entry.references == 0) {
      if (entry.main) entry.main(module, DLL_PROCESS_DETACH, nullptr);
      loader().modules.erase(module);
    }
    dlclose(module);
  };
  if (withModule(module, release)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
  ce::checkpoint();
  if (withModule(module, [](Module& entry) { entry.threadCalls = false; })) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
