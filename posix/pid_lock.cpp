/*
 * Keeps one descriptor open for the object's life and puts an flock on it. The order is construct,
 * take, then nameHolder; the lock, not the file's existence or contents, shows that a holder is
 * alive.
 */
#include "pid_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "throw_errno.h"

namespace posix {

PidLock::PidLock(std::filesystem::path file)
    : file_(std::move(file)), fd_(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (!fd_) throwErrno("cannot open " + file_.string());
}

bool PidLock::take() {
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    throwErrno("cannot lock " + file_.string());
  }
  return true;
}

void PidLock::nameHolder() {
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first keeps a shorter id from leaving digits of a longer one behind.
  if (::ftruncate(fd_.get(), 0) != 0 || ::pwrite(fd_.get(), pid.data(), pid.size(), 0) != ssize_t(pid.size()))
    throwErrno("cannot write " + file_.string());
}

int PidLock::holder() const {
  // A missing, empty or unreadable file leaves 0.
  std::ifstream file(file_);
  int pid = 0;
  file >> pid;
  return pid;
}

}  // namespace posix
