#include "debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "text.h"

namespace board {

DebugLog::DebugLog(const std::filesystem::path& file)
    : fd_(open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
  if (fd_ < 0) throw std::runtime_error("cannot open the debug log " + file.string());
}

DebugLog::~DebugLog() {
  close(fd_);
}

void DebugLog::append(std::u16string_view line) {
  std::string bytes = ce::utf16ToUtf8(line);
  if (bytes.empty() || bytes.back() != '\n') bytes.push_back('\n');
  std::lock_guard guard(lock_);
  // One write per line, so a reader following the file never sees half a line of one print.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace board
