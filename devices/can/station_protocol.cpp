#include "station_protocol.h"

#include <sys/socket.h>

#include <cerrno>

#include <algorithm>

namespace can::wire {

bool sendMessage(int fd, const Message& message, int flags) {
  for (;;) {
    const ssize_t sent = ::send(fd, &message, sizeof message, MSG_NOSIGNAL | flags);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(sizeof message);
  }
}

long receiveMessage(int fd, Message& message, int flags) {
  for (;;) {
    const ssize_t size = ::recv(fd, &message, sizeof message, flags);
    if (size < 0 && errno == EINTR) continue;
    return size;
  }
}

Frame toWire(const CanFrame& frame) {
  Frame out{frame.id, 0, frame.length, {}, {}};
  if (frame.extended) out.flags |= kExtended;
  if (frame.remote) out.flags |= kRemote;
  if (!frame.remote) std::copy_n(frame.data.begin(), std::min(frame.length, kMaxDataLength), out.data);
  return out;
}

std::optional<CanFrame> fromWire(const Frame& frame) {
  if ((frame.flags & ~(kExtended | kRemote)) != 0 || frame.reserved[0] != 0 || frame.reserved[1] != 0) {
    return std::nullopt;
  }
  CanFrame out;
  out.id = frame.id;
  out.extended = frame.flags & kExtended;
  out.remote = frame.flags & kRemote;
  out.length = frame.length;
  if (!isValid(out)) return std::nullopt;
  if (!out.remote) std::copy_n(frame.data, out.length, out.data.begin());
  return out;
}

}  // namespace can::wire
