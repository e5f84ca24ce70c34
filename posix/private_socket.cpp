/*
 * Checks the surroundings of a Unix socket before using it. connectPrivate tests the directory,
 * connects, then asks the kernel for the server's uid, and returns the descriptor only after all
 * three steps. On the early returns UniqueFd closes the socket.
 */
#include "private_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "unique_fd.h"

namespace posix {

std::string whyNotPrivate(const std::filesystem::path& directory, const struct stat& info, uid_t uid) {
  if (!S_ISDIR(info.st_mode)) return directory.string() + " is not a directory";
  // Any group or other bit fails: 0700 & 077 is 0, but 0750 & 077 leaves 050. The owner's own bits
  // are not tested.
  if (info.st_uid == uid && (info.st_mode & 077) == 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return directory.string() + " must be yours with mode 0700; it is uid " + std::to_string(info.st_uid) +
         "'s with mode " + mode;
}

std::string whyNotPrivate(const std::filesystem::path& directory) {
  struct stat info {};
  if (lstat(directory.c_str(), &info) != 0) return {};
  return whyNotPrivate(directory, info, getuid());
}

bool trustedServer(uid_t server, uid_t own) {
  return server == own || server == 0;
}

int connectPrivate(const std::filesystem::path& socket, int type, std::string& problem) {
  // This assignment also clears an old message, so an empty problem beside -1 tells the caller to
  // read errno.
  problem = whyNotPrivate(socket.parent_path());
  if (!problem.empty()) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  ucred server{};
  socklen_t size = sizeof server;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &server, &size) != 0) return -1;
  // For a client with uid 1000, servers with uid 1000 or 0 pass and 1001 is refused.
  if (!trustedServer(server.uid, getuid())) {
    problem =
        "the server on " + path + " runs as uid " + std::to_string(server.uid) + ", not as you: not talking to it";
    return -1;
  }
  // Ownership passes to the caller, who must close the descriptor.
  return fd.release();
}

}  // namespace posix
