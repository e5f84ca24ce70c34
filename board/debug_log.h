// The debug channel: every NKDbgPrintfW line of every process, in arrival order, in one file.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "unique_fd.h"

namespace board {

class DebugLog {
 public:
  explicit DebugLog(const std::filesystem::path& file);
  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // One print is one line: a print without its own line end gets one, so prints never run together.
  void append(std::u16string_view line);

 private:
  std::mutex lock_;
  posix::UniqueFd fd_;
};

}  // namespace board
