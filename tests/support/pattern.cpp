/*
 * Keeps std::regex behind a pointer to a struct defined only here; match and search run it on a
 * text and copy what they found into strings, so results do not depend on the text's lifetime.
 */
#include "pattern.h"

#include <regex>

namespace testsupport {

struct Pattern::Compiled {
  std::regex regex;
};

namespace {

// A group that took no part gives an empty string, so positions hold: (a)|(b) on "b" gives "b",
// "", "b".
std::vector<std::string> groups(const std::smatch& found) {
  return {found.begin(), found.end()};
}

}  // namespace

Pattern::Pattern(const std::string& expression) : compiled_(new Compiled{std::regex(expression)}) {}

// Defined here because the unique_ptr needs the complete Compiled to delete it.
Pattern::~Pattern() = default;

std::optional<std::vector<std::string>> Pattern::match(const std::string& text) const {
  std::smatch found;
  if (!std::regex_match(text, found, compiled_->regex)) return std::nullopt;
  return groups(found);
}

std::optional<std::vector<std::string>> Pattern::search(const std::string& text) const {
  std::smatch found;
  if (!std::regex_search(text, found, compiled_->regex)) return std::nullopt;
  return groups(found);
}

std::string Pattern::replaceAll(const std::string& text, const std::string& replacement) const {
  return std::regex_replace(text, compiled_->regex, replacement);
}

}  // namespace testsupport
