// Servers' side of a socket: listening where only this machine or this user reaches, waiting for the
// next client until asked to stop, and asking the kernel who the client is.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "unique_fd.h"

namespace posix {

// A stop that a thread waits on with poll: an eventfd, and a flag for loops that look rather than wait.
// raise() is safe from any thread and from a signal handler.
class StopEvent {
 public:
  StopEvent();  // throws std::system_error when no eventfd can be made
  void raise();
  bool raised() const { return raised_; }
  const std::atomic<bool>& flag() const { return raised_; }
  int fd() const { return event_.get(); }

 private:
  UniqueFd event_;
  std::atomic<bool> raised_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
};

// A Unix socket of `type` listening at `path`, mode 0600 from the moment it exists. A socket left there by
// an earlier server is replaced; any other file is not. Throws std::system_error ("cannot listen on PATH").
UniqueFd listenPrivate(const std::filesystem::path& path, int type, int backlog);

// A TCP socket listening on 127.0.0.1 at `port` (0: any free one). Throws std::system_error
// ("cannot listen on 127.0.0.1 port N").
UniqueFd listenLoopback(std::uint16_t port, int backlog);
// The port a listening socket was given.
std::uint16_t loopbackPort(const UniqueFd& listener);

// Waits for the next client of `listener`: nullopt once `stop` is raised or the wait fails, else the
// client's descriptor, which is empty when that client could not be taken (the caller waits again).
std::optional<UniqueFd> acceptUnlessStopped(const UniqueFd& listener, const StopEvent& stop);

// The process at the other end of a Unix socket, from the kernel rather than from what it says.
struct PeerProcess {
  pid_t pid = 0;
  uid_t uid = 0;
  bool ownUser() const;  // run by this process's user
};
std::optional<PeerProcess> peerProcess(int socket);

}  // namespace posix
