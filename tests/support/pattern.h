#pragma once
// Regular expressions for the tests, compiled here once: a file that uses std::regex itself takes about
// 3 s longer to compile, in every tree.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// An ECMAScript regular expression.
class Pattern {
 public:
  explicit Pattern(const std::string& expression);
  ~Pattern();

  // When the whole text matches: the match, then each group.
  std::optional<std::vector<std::string>> match(const std::string& text) const;
  // The first match in the text: the match, then each group.
  std::optional<std::vector<std::string>> search(const std::string& text) const;
  // The text with every match replaced (where $1 and the like stand for the match's groups).
  std::string replaceAll(const std::string& text, const std::string& replacement) const;

 private:
  struct Compiled;
  std::unique_ptr<const Compiled> compiled_;
};

}  // namespace testsupport
