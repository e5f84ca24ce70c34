/*
 * Both functions report failure through errno and a false result. replaceFile feeds writeAll a
 * temporary beside the target, so the rename stays within one file system, then opens the folder
 * to sync the new entry.
 */
#include "file_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace posix {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    // A zero count sets no errno, so EIO gives callers a reason and the loop cannot spin.
    if (count == 0) {
      errno = EIO;
      return false;
    }
    // If 4 of 10 bytes went out, the next pass offers the remaining 6.
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

bool replaceFile(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  // A failure leaves no temporary behind, and errno as the failure set it.
  const auto removeTemporary = [&] {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  };
  {
    const UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return false;
    if (!writeAll(out.get(), bytes) || ::fsync(out.get()) != 0) return removeTemporary();
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) return removeTemporary();
  // A bare name such as a.txt has an empty parent, so the current directory is synced.
  const std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : ".";
  const UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && ::fsync(folder.get()) == 0;
}

}  // namespace posix
