/*
 * Turns fields into length-prefixed messages and back, and moves those messages over a stream
 * socket. A sender appends fields to a Writer, whose message() puts the body's size in front, and
 * hands the result to send(). At the other end receive() or receiveBefore() strips the prefix and
 * yields the body, which a Reader takes apart field by field. The bytes carry no field types, so
 * both ends must agree on the sequence.
 */
#include "wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "cpu_share.h"

namespace ce::wire {
namespace {

// Writes the low byte first whatever the host's byte order: 0x0102 with size 2 appends 02 01.
// Higher bytes of the value are dropped.
void putLittleEndian(std::string& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t getLittleEndian(std::string_view in) {
  uint64_t value = 0;
  // Going through uint8_t keeps a byte such as 0xFF from sign-extending where char is signed,
  // which would set every higher bit of the result.
  for (size_t i = 0; i < in.size(); ++i) value |= uint64_t(static_cast<uint8_t>(in[i])) << (8 * i);
  return value;
}

bool readFully(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the stream, which is a failure here even after part of the data
    // has come.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The same, the last byte by `deadline`.
bool readFullyBefore(int fd, char* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    // Worked out anew each round, so trickling bytes cannot stretch the deadline. Rounding up
    // makes 0.4 ms left a wait of 1 ms instead of an early failure.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) return false;
    // An interrupted poll also gets here with nothing to read; a blocking recv could then sleep
    // past the deadline.
    const ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Writer& Writer::u32(uint32_t value) {
  putLittleEndian(body_, value, 4);
  return *this;
}

Writer& Writer::u64(uint64_t value) {
  putLittleEndian(body_, value, 8);
  return *this;
}

Writer& Writer::bytes(std::string_view data) {
  u32(static_cast<uint32_t>(data.size()));
  body_.append(data);
  return *this;
}

Writer& Writer::text(std::u16string_view text) {
  // Counts 16-bit units, not bytes: "AB" becomes 02 00 00 00 41 00 42 00.
  u32(static_cast<uint32_t>(text.size()));
  for (char16_t c : text) putLittleEndian(body_, c, 2);
  return *this;
}

std::string Writer::message() const {
  std::string out;
  // The prefix leaves out its own four bytes: a body of one u32 gives a prefix of 4 and a message
  // of 8 bytes.
  putLittleEndian(out, body_.size(), 4);
  return out + body_;
}

bool Reader::take(size_t size, std::string_view& out) {
  if (!ok_ || size > rest_.size()) {
    ok_ = false;
    return false;
  }
  // The view points into the body given to the Reader, so that body must outlive it.
  out = rest_.substr(0, size);
  rest_.remove_prefix(size);
  return true;
}

uint32_t Reader::u32() {
  std::string_view field;
  return take(4, field) ? static_cast<uint32_t>(getLittleEndian(field)) : 0;
}

uint64_t Reader::u64() {
  std::string_view field;
  return take(8, field) ? getLittleEndian(field) : 0;
}

std::string_view Reader::bytes() {
  std::string_view field;
  uint32_t size = u32();
  return take(size, field) ? field : std::string_view{};
}

std::u16string Reader::text() {
  std::string_view field;
  uint32_t length = u32();
  // Halving the rest avoids multiplying an unchecked length: 3 units with 5 bytes left fail, as 3
  // > 2.
  if (length > rest_.size() / 2 || !take(size_t(length) * 2, field)) {
    ok_ = false;
    return {};
  }
  std::u16string out(length, u'\0');
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<char16_t>(getLittleEndian(field.substr(i * 2, 2)));
  return out;
}

bool send(int fd, const std::string& message) {
  const char* data = message.data();
  size_t size = message.size();
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
    // the process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool receive(int fd, std::string& body, std::chrono::microseconds spin) {
  body.clear();
  char prefix[4];
  size_t got = 0;
  if (spin.count() > 0 && spinPays()) {
    // Watching by trying to read: the first try that finds the message has read its prefix too.
    const auto deadline = std::chrono::steady_clock::now() + spin;
    for (;;) {
      const ssize_t n = recv(fd, prefix, sizeof prefix, MSG_DONTWAIT);
      if (n > 0) {
        // May be fewer than four bytes; the blocking read below fetches the remainder.
        got = static_cast<size_t>(n);
        break;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  if (!readFully(fd, prefix + got, sizeof prefix - got)) return false;
  uint32_t size = static_cast<uint32_t>(getLittleEndian({prefix, 4}));
  // Tested before the resize, so a wild prefix allocates nothing. The body stays unread, so the
  // stream no longer stands at a message boundary.
  if (size > kMaxMessage) return false;
  body.resize(size);
  if (!readFully(fd, body.data(), size)) {
    body.clear();
    return false;
  }
  return true;
}

bool receiveBefore(int fd, std::string& body, size_t most, std::chrono::steady_clock::time_point deadline) {
  body.clear();
  char prefix[4];
  if (!readFullyBefore(fd, prefix, sizeof prefix, deadline)) return false;
  const auto size = static_cast<size_t>(getLittleEndian({prefix, 4}));
  if (size > most) return false;
  body.resize(size);
  if (!readFullyBefore(fd, body.data(), size, deadline)) {
    body.clear();
    return false;
  }
  return true;
}

}  // namespace ce::wire
