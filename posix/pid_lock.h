// A lock that says one process runs something (a board in a directory, a peer on its bus): held for as
// long as the process lives, released with it however it ends, and the file names its holder.
#pragma once

#include <filesystem>

#include "unique_fd.h"

namespace posix {

class PidLock {
 public:
  // Opens (creating, mode 0600) the lock file; throws std::system_error ("cannot open PATH") when it cannot.
  explicit PidLock(std::filesystem::path file);

  // Takes the lock without waiting: false when another process holds it. Throws std::system_error when the
  // lock cannot be taken.
  bool take();
  // Once taken, writes this process's id into the file; throws std::system_error when it cannot.
  void nameHolder();
  // The process id that the holder wrote, 0 where none can be read.
  int holder() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  UniqueFd fd_;
};

}  // namespace posix
