// The .reg text format (REGEDIT4, UTF-8) as the board reads and writes it. Writing then reading gives back
// the same document, value bytes included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

namespace board {

struct RegValueLine {
  std::u16string name;         // empty for the default value (@)
  std::optional<Value> value;  // empty for "name"=-, which deletes the value
  bool operator==(const RegValueLine&) const = default;
};

struct RegSection {
  std::u16string key;   // the full path, root first
  bool remove = false;  // [-KEY]: delete the key with its subkeys
  std::vector<RegValueLine> values;
  bool operator==(const RegSection&) const = default;
};

using RegDocument = std::vector<RegSection>;

struct RegTextError {
  std::size_t line = 0;  // counted from 1
  std::string message;
};

struct RegTextParse {
  RegDocument document;  // empty when there is an error
  std::optional<RegTextError> error;
};

RegTextParse parseRegText(std::string_view text);
// Names must be writable.
std::string formatRegText(const RegDocument& document);

// Whether a key or value name can be carried by .reg text: valid UTF-16 without NUL, CR or LF.
bool isWritableName(std::u16string_view name);

}  // namespace board
