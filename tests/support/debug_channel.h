// The debug channel of a board in a directory, read as a test follows it: what came since the last look.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

class DebugChannel {
 public:
  explicit DebugChannel(std::filesystem::path boardDirectory) : file_(std::move(boardDirectory) / "debug.log") {}

  // The text written since the last call (or since this reader was made, once skip() has run).
  std::string take() {
    std::ifstream in(file_, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text = log.substr(std::min(read_, log.size()));
    read_ = log.size();
    return text;
  }
  void skip() { take(); }

 private:
  std::filesystem::path file_;
  std::size_t read_ = 0;
};

}  // namespace testsupport
