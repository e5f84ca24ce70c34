// A registry key opened through the platform, closed when it goes, and the typed reads our drivers need.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace drivers {

class RegistryKey {
 public:
  // Opens `path` under `parent`; check with isOpen().
  RegistryKey(HKEY parent, const std::u16string& path, DWORD access = KEY_READ);
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool isOpen() const { return key_ != nullptr; }
  HKEY get() const { return key_; }
  LONG openError() const { return openError_; }

  // A REG_SZ value, or nothing when it is missing or of another type.
  std::optional<std::u16string> text(const char16_t* name) const;
  // A REG_DWORD value, or nothing when it is missing or of another type.
  std::optional<DWORD> number(const char16_t* name) const;
  // The names of the subkeys, in the registry's order.
  std::vector<std::u16string> subkeys() const;
  LONG setText(const char16_t* name, const std::u16string& value) const;

 private:
  HKEY key_ = nullptr;
  LONG openError_ = ERROR_SUCCESS;
};

// The driver key that the device manager activated a driver from, as its active key names it.
std::optional<std::u16string> driverKeyOf(LPCWSTR activeKey);

}  // namespace drivers
