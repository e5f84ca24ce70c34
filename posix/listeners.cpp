/*
 * Builds listening sockets, waits on them and identifies peers. A listener from listenPrivate or
 * listenLoopback goes to acceptUnlessStopped, which polls it together with a StopEvent's
 * descriptor; a client accepted from a Unix listener can then be passed to peerProcess. Setup
 * failures throw, and the UniqueFd closes the half-made socket during unwinding, while the waiting
 * and peer calls report through an empty optional.
 */
#include "listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "throw_errno.h"

namespace posix {

StopEvent::StopEvent() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!event_) throwErrno("eventfd");
}

// The flag is set before the write, so a thread that poll wakes already finds raised() true.
// Nothing here reads the counter back, so the descriptor stays readable and later polls return at
// once too.
void StopEvent::raise() {
  raised_ = true;
  const std::uint64_t one = 1;
  (void)!::write(event_.get(), &one, sizeof one);
}

UniqueFd listenPrivate(const std::filesystem::path& path, int type, int backlog) {
  const std::string what = "cannot listen on " + path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must leave room for its terminator: with the 108-byte sun_path of Linux, 107 bytes
  // fit and 108 are refused.
  if (text.size() >= sizeof address.sun_path)
    throw std::system_error(std::make_error_code(std::errc::filename_too_long), what);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  UniqueFd listener(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!listener) throwErrno(what);
  struct stat existing {};
  // lstat looks at the name itself, so a symbolic link is not followed to a socket elsewhere.
  // Whatever is left in place makes bind fail.
  if (::lstat(text.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(text.c_str());
  // Bound under a closed umask, so that the socket is never, even for a moment, open to others.
  const mode_t previous = ::umask(0077);
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::chmod(text.c_str(), 0600) != 0 || ::listen(listener.get(), backlog) != 0) throwErrno(what);
  return listener;
}

UniqueFd listenLoopback(std::uint16_t port, int backlog) {
  const std::string what = "cannot listen on 127.0.0.1 port " + std::to_string(port);
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) throwErrno(what);
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), backlog) != 0)
    throwErrno(what);
  return listener;
}

// Needed after listenLoopback with port 0, when only the kernel knows its choice; the port comes
// back in network byte order and is converted.
std::uint16_t loopbackPort(const UniqueFd& listener) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) throwErrno("getsockname");
  return ntohs(address.sin_port);
}

std::optional<UniqueFd> acceptUnlessStopped(const UniqueFd& listener, const StopEvent& stop) {
  pollfd waits[] = {{listener.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  while (!stop.raised()) {
    if (::poll(waits, 2, -1) < 0) {
      // Back to the loop condition, so a signal whose handler raised the stop ends the wait here.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The stop is looked at before the listener, so it wins when a client is waiting as well.
    if (waits[1].revents) return std::nullopt;
    // A failed accept4 gives -1, which becomes an empty UniqueFd inside a filled optional; callers
    // must test both levels.
    return UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  return std::nullopt;
}

bool PeerProcess::ownUser() const {
  return uid == ::geteuid();
}

std::optional<PeerProcess> peerProcess(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return PeerProcess{credentials.pid, credentials.uid};
}

}  // namespace posix
