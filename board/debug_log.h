// The debug channel: every NKDbgPrintfW line of every process, in arrival order, in one file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "unique_fd.h"

namespace board {

class DebugLog {
 public:
  // The most a log file grows to: a line that would take it further first moves it to FILE.1 (dropping
  // what was there) and begins a new one, whose first line says what went where.
  static constexpr std::uint64_t kMaxBytes = 8 << 20;

  explicit DebugLog(std::filesystem::path file, std::uint64_t maxBytes = kMaxBytes);
  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // One print is one line: a print without its own line end gets one, so prints never run together.
  void append(std::u16string_view line);

 private:
  void rotate();  // under lock_

  const std::filesystem::path file_;
  const std::uint64_t maxBytes_;
  std::mutex lock_;
  posix::UniqueFd fd_;
  std::uint64_t size_ = 0;  // of the open file
};

}  // namespace board
