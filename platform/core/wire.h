// The board's request protocol: length-prefixed little-endian messages over a Unix stream socket.
// A request is an operation code and its fields; an answer is the call's Reply and its fields
// (requests.h describes each one).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ce::wire {

// Requests larger than this are refused unread: nothing the platform sends comes near it.
constexpr uint32_t kMaxMessage = 1u << 20;
// The most bytes one read or write carries (a request's buffer or an answer's), with room for its fields.
constexpr uint32_t kMaxTransfer = kMaxMessage - 4096;

class Writer {
 public:
  Writer& u32(uint32_t value);
  Writer& u64(uint64_t value);
  Writer& bytes(std::string_view data);  // length, then the bytes
  Writer& text(std::u16string_view text);
  // The message with its length prefix.
  std::string message() const;
  const std::string& body() const { return body_; }

 private:
  std::string body_;
};

// Reads fields in order; any read past the end, or a length that does not fit, marks it failed and
// every later read fails too, so a caller checks ok() once after taking all its fields.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}
  uint32_t u32();
  uint64_t u64();
  std::string_view bytes();
  std::u16string text();
  bool ok() const { return ok_; }
  bool done() const { return ok_ && rest_.empty(); }

 private:
  bool take(size_t size, std::string_view& out);
  std::string_view rest_;
  bool ok_ = true;
};

// Blocking message transfer on a socket. receive() fails on end of stream, an error, or an oversize
// length prefix; the body is then empty. With `spin`, it first watches the socket that long before it
// sleeps, where a CPU is free for that (spinPays): waking a sleeping thread on another CPU costs tens of microseconds,
// as much as a CAN frame's gap, and an answer or the next request often comes sooner than that.
bool send(int fd, const std::string& message);
bool receive(int fd, std::string& body, std::chrono::microseconds spin = {});
// One message of at most `most` bytes, whole by `deadline` however slowly its bytes come; false otherwise.
bool receiveBefore(int fd, std::string& body, size_t most, std::chrono::steady_clock::time_point deadline);

// How long each side of a request watches for the other before sleeping.
constexpr std::chrono::microseconds kSpin{300};

}  // namespace ce::wire
