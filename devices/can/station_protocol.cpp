/*
 * Moves Message records over the socket as raw memory, builds each type of message, and translates
 * frames between CanFrame and the wire's Frame. toWire writes only what fromWire accepts in flags
 * and reserved bytes; fromWire checks a record before its data is used.
 */
#include "station_protocol.h"

#include <sys/socket.h>

#include <cerrno>

#include <algorithm>

namespace can::wire {

bool sendMessage(int fd, const Message& message, int flags) {
  for (;;) {
    // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends the
    // process.
    const ssize_t sent = ::send(fd, &message, sizeof message, MSG_NOSIGNAL | flags);
    if (sent < 0 && errno == EINTR) continue;
    // After a failure errno is still send's: StationOutbox::sendNow reads it to tell a full socket
    // from a broken one.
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

// The initializers go by position, in the order of Message's fields. Fields a type does not use
// stay zero, as the server refuses a stray samplePoint, flags or interests.
Message Message::hello(std::uint32_t bitrate, Role role, std::uint16_t samplePoint, std::uint16_t flags) {
  return {Type::hello, bitrate, role, samplePoint, flags, 0, 0, {}};
}
Message Message::setBitrate(std::uint32_t bitrate, std::uint16_t samplePoint) {
  return {Type::setBitrate, bitrate, {}, samplePoint, 0, 0, 0, {}};
}
Message Message::setOnBus(bool onBus) {
  return {Type::setOnBus, onBus ? 1u : 0u, {}, 0, 0, 0, 0, {}};
}
Message Message::send(const Frame& frame) {
  return {Type::send, 0, {}, 0, 0, 0, 0, frame};
}
Message Message::wait(std::uint32_t received, std::int64_t deadline, std::uint16_t interests) {
  return {Type::wait, received, {}, 0, 0, interests, deadline, {}};
}
Message Message::welcome(std::uint32_t capacity, std::uint16_t flags, std::int64_t time) {
  return {Type::welcome, capacity, {}, 0, flags, 0, time, {}};
}
Message Message::done(std::int64_t time) {
  return {Type::done, 0, {}, 0, 0, 0, time, {}};
}
Message Message::sent(std::uint32_t count, std::int64_t time) {
  return {Type::sent, count, {}, 0, 0, 0, time, {}};
}
Message Message::heard(const Frame& frame, std::int64_t time) {
  return {Type::heard, 0, {}, 0, 0, 0, time, frame};
}
Message Message::errorHeard(const Frame& frame, std::int64_t time) {
  return {Type::errorHeard, 0, {}, 0, 0, 0, time, frame};
}
Message Message::woke(std::uint32_t wait, std::int64_t time) {
  return {Type::woke, wait, {}, 0, 0, 0, time, {}};
}

Frame toWire(const CanFrame& frame) {
  Frame out{frame.id, 0, frame.length, {}, {}};
  if (frame.extended) out.flags |= kExtended;
  if (frame.remote) out.flags |= kRemote;
  // A remote frame keeps its length but carries no data, so its bytes stay zero.
  if (!frame.remote) std::copy_n(frame.data.begin(), std::min(frame.length, kMaxDataLength), out.data);
  return out;
}

std::optional<CanFrame> fromWire(const Frame& frame) {
  // Unknown flag bits or nonzero reserved bytes refuse the record instead of being ignored.
  if ((frame.flags & ~(kExtended | kRemote)) != 0 || frame.reserved[0] != 0 || frame.reserved[1] != 0) {
    return std::nullopt;
  }
  CanFrame out;
  out.id = frame.id;
  out.extended = frame.flags & kExtended;
  out.remote = frame.flags & kRemote;
  out.length = frame.length;
  // Must come before the copy, which takes its count from the received length.
  if (!isValid(out)) return std::nullopt;
  if (!out.remote) std::copy_n(frame.data, out.length, out.data.begin());
  return out;
}

}  // namespace can::wire
