#include "debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "file_writes.h"
#include "text.h"

namespace board {

DebugLog::DebugLog(const std::filesystem::path& file)
    : fd_(open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
  if (!fd_) throw std::runtime_error("cannot open the debug log " + file.string());
}

DebugLog::~DebugLog() = default;

void DebugLog::append(std::u16string_view line) {
  std::string bytes = ce::utf16ToUtf8(line);
  if (bytes.empty() || bytes.back() != '\n') bytes.push_back('\n');
  std::lock_guard guard(lock_);
  // One write per line, so a reader following the file never sees half a line of one print.
  posix::writeAll(fd_.get(), bytes);
}

}  // namespace board
