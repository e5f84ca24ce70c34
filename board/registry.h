// The board's registry: keys with typed values under three roots, behind one lock. Given a file, it saves
// itself whole after every change, so that a board killed at any moment comes back with every change it
// confirmed and nothing torn.
#pragma once

#include <ce/errors.h>
#include <ce/registry.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// The board speaks the platform's error vocabulary: a Win32 error code (ce/errors.h), handed to the
// platform's callers unchanged. ERROR_REGISTRY_IO_FAILED: the registry file could not be written, and the
// change was not made; ERROR_DISK_FULL: the change would take the registry past kMaxRegistryText.
using Win32Error = std::uint32_t;

// Values are typed by the platform's REG_ numbers; any other number is kept too, as raw bytes.

// The longest key or value name, as the platform has it, and the most bytes one value holds: every value
// then travels whole, with its name, in one answer of the board's socket.
inline constexpr std::size_t kMaxNameLength = 255;
inline constexpr std::size_t kMaxValueSize = 960 * 1024;
// The longest key path, root included: room for a few names of the longest, and a bound on what each
// open key keeps.
inline constexpr std::size_t kMaxKeyPathLength = 1024;
// The registry's whole text, as it is saved and as `reg export` writes it, at most: what one import carries
// (ce::wire::kMaxTransfer), so that every export is imported again. A change past it fails with
// ERROR_DISK_FULL and changes nothing; it also bounds what every change costs to save.
inline constexpr std::size_t kMaxRegistryText = 1044480;

// A value as the Win32 calls see it: its type and its bytes (text as UTF-16LE with terminators).
struct Value {
  std::uint32_t type = REG_NONE;
  std::string data;
  bool operator==(const Value&) const = default;
};

struct NamedValue {
  std::u16string name;  // empty for the default value
  Value value;
  bool operator==(const NamedValue&) const = default;
};

Value dwordValue(std::uint32_t number);
Value stringValue(std::u16string_view text);
// Each string must be non-empty: an empty one would end the list.
Value multiStringValue(const std::vector<std::u16string>& strings);
Value binaryValue(std::string bytes);

// The contents of a value of the matching type, read as a C reader would (text up to its first NUL).
std::optional<std::uint32_t> asDword(const Value& value);
std::optional<std::u16string> asString(const Value& value);
std::optional<std::vector<std::u16string>> asMultiString(const Value& value);

enum class Root { localMachine, currentUser, classesRoot };
std::u16string_view rootName(Root root);  // "HKEY_LOCAL_MACHINE", ...

// A key path: "HKEY_LOCAL_MACHINE\Drivers\BuiltIn" (or "HKLM\..."; roots in any case; a leading backslash
// and empty names between doubled backslashes are skipped). The names view the parsed text.
struct KeyPath {
  Root root;
  std::vector<std::u16string_view> names;
};
std::optional<KeyPath> parseKeyPath(std::u16string_view path);

struct ImportResult {
  Win32Error status = ERROR_SUCCESS;
  std::size_t line = 0;  // of the first error in the text, counted from 1
  std::string message;
};

class Registry {
 public:
  Registry();  // empty and in memory only
  // Loads `file`, or, when it does not exist, `defaultsText` (.reg text), which it then writes to `file`.
  // Throws std::runtime_error when the text is not valid or the file cannot be read or written.
  Registry(std::filesystem::path file, std::string_view defaultsText);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  struct Created {
    Win32Error status;
    bool isNew;
  };
  // Creates the key and every missing parent.
  Created createKey(std::u16string_view key);
  bool keyExists(std::u16string_view key) const;
  // Deletes the key with its subkeys; a root cannot be deleted.
  Win32Error deleteKey(std::u16string_view key);

  // Value names, like key names, are compared without ASCII case and keep the case they were created with.
  // A name longer than kMaxNameLength, or data of more than kMaxValueSize bytes, is refused.
  Win32Error setValue(std::u16string_view key, std::u16string_view name, Value value);
  std::optional<Value> getValue(std::u16string_view key, std::u16string_view name) const;
  Win32Error deleteValue(std::u16string_view key, std::u16string_view name);

  // Enumeration in the order of creation; empty past the end or when the key does not exist.
  std::optional<std::u16string> subkeyName(std::u16string_view key, std::size_t index) const;
  std::optional<NamedValue> valueAt(std::u16string_view key, std::size_t index) const;

  // The key with its subkeys, or for an empty path the whole registry, as .reg text; empty when the key
  // does not exist.
  std::optional<std::string> exportText(std::u16string_view key = {}) const;
  // Applies .reg text whole or, when it has an error (a name or a value past the limits too), not at all.
  ImportResult importText(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace board
