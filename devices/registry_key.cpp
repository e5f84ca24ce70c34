/*
 * Holds one registry key open for the lifetime of an object and reads strings, numbers and subkey
 * names through it. The constructor keeps either a handle or the error code. Each read turns a
 * failure into an empty result, so a caller may read first and ask isOpen() later.
 */
#include "registry_key.h"

namespace drivers {

RegistryKey::RegistryKey(HKEY parent, const std::u16string& path, DWORD access) {
  HKEY opened = nullptr;
  openError_ = RegOpenKeyExW(parent, path.c_str(), 0, access, &opened);
  // On failure key_ stays null, which isOpen() and the destructor both rely on.
  if (openError_ == ERROR_SUCCESS) key_ = opened;
}

RegistryKey::~RegistryKey() {
  if (key_) RegCloseKey(key_);
}

std::optional<std::u16string> RegistryKey::text(const char16_t* name) const {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return std::nullopt;
  // One unit more than the stored size: "COM1" with its terminator is 10 bytes, so 6 units.
  std::u16string value(size / sizeof(WCHAR) + 1, u'\0');
  size = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  // The value may have changed since the first call, so its type is checked again; one that
  // outgrew the buffer gives nothing.
  if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  // Drops the terminator and the spare unit.
  if (const auto end = value.find(u'\0'); end != std::u16string::npos) value.resize(end);
  return value;
}

std::optional<DWORD> RegistryKey::number(const char16_t* name) const {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

std::vector<std::u16string> RegistryKey::subkeys() const {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[MAX_PATH];
    // Reset on each pass, because the call replaces the capacity with the name's length.
    DWORD length = MAX_PATH;
    if (RegEnumKeyExW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

LONG RegistryKey::setText(const char16_t* name, const std::u16string& value) const {
  // The size is in bytes and counts the terminator: "abc" is 8.
  return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

std::optional<std::u16string> driverKeyOf(LPCWSTR activeKey) {
  if (!activeKey) return std::nullopt;
  const RegistryKey active(HKEY_LOCAL_MACHINE, activeKey);
  return active.text(u"Key");
}

}  // namespace drivers
