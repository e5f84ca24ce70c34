// What posix_spawn needs to start a test's program: its environment and its words as C strings.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// The test's own environment with `changes`: NAME=value entries replace or add, NAME entries remove.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string name = nameOf(*entry);
    if (std::ranges::none_of(changes, [&](const std::string& change) { return nameOf(change) == name; }))
      merged.emplace_back(*entry);
  }
  std::ranges::copy_if(changes, std::back_inserter(merged),
                       [](const std::string& change) { return change.find('=') != std::string::npos; });
  return merged;
}

// The strings' characters, null-terminated, as argv and envp want them; valid while the strings are.
inline std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace testsupport
