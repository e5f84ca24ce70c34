#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "file_writes.h"
#include "text.h"

namespace board {
namespace {

posix::UniqueFd openLog(const std::filesystem::path& file, int flags) {
  posix::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | flags, 0600));
  if (!fd) throw std::runtime_error("cannot open the debug log " + file.string());
  return fd;
}

}  // namespace

DebugLog::DebugLog(std::filesystem::path file, std::uint64_t maxBytes)
    : file_(std::move(file)), maxBytes_(maxBytes), fd_(openLog(file_, 0)) {
  struct stat status {};
  if (fstat(fd_.get(), &status) == 0) size_ = static_cast<std::uint64_t>(status.st_size);
}

DebugLog::~DebugLog() = default;

void DebugLog::append(std::u16string_view line) {
  std::string bytes = ce::utf16ToUtf8(line);
  if (bytes.empty() || bytes.back() != '\n') bytes.push_back('\n');
  std::lock_guard guard(lock_);
  if (size_ > 0 && size_ + bytes.size() > maxBytes_) rotate();
  // One write per line, so a reader following the file never sees half a line of one print.
  if (posix::writeAll(fd_.get(), bytes)) size_ += bytes.size();
}

void DebugLog::rotate() {
  std::filesystem::path previous = file_;
  previous += ".1";
  std::error_code none;
  const std::uintmax_t dropped = std::filesystem::file_size(previous, none);
  std::string note = "debug log: the lines before this one are in " + previous.filename().string();
  if (!none) note += "; the " + std::to_string(dropped) + " bytes of lines before those were dropped";
  std::error_code failed;
  std::filesystem::rename(file_, previous, failed);
  if (failed) {
    size_ = 0;  // the lines go on in this file; the next try comes after as much again
    return;
  }
  fd_ = openLog(file_, O_TRUNC);
  note += "\n";
  size_ = posix::writeAll(fd_.get(), note) ? note.size() : 0;
}

}  // namespace board
