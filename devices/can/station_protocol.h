// The messages between external stations and the board's station server, over a SOCK_SEQPACKET socket
// in the board's directory. Every message is one Message record; the server checks each one.
#pragma once

#include <cstdint>
#include <optional>

#include "can_frame.h"

namespace can::wire {

inline constexpr std::uint32_t kMinBitrate = 1'000;
inline constexpr std::uint32_t kMaxBitrate = 10'000'000;

enum class Type : std::uint32_t {
  // client to server
  // samplePoint: the sample point of the station's default bit timing in tenths of a percent, 0 for the default
  hello = 1,   // value: bit rate, role: Role, samplePoint, flags: kHearErrorFrames; answered by welcome
  setBitrate,  // value: bit rate, samplePoint; answered by done
  setOnBus,    // value: 1 on the bus, 0 off; answered by done
  send,        // frame: queued for sending
  // server to client
  welcome,  // value: frames the station's transmit queue holds; flags: kVirtualTime
  done,
  sent,   // value: frames sent so far (a running count, wrapping)
  heard,  // frame, time: a frame on the bus, at its end
  // Virtual time only. The client waits (value: the messages other than woke that it has received,
  // welcome included; time: its deadline or kNoDeadline; interests: what it waits for, kWaitHeard and
  // kWaitSent), answered by woke (value: the number of the wait it ends, counting from 1) once the server
  // sends it what it waits for, the client sends anything, or the deadline comes; at once when the server
  // has sent more than the client had received. Other messages go to a waiting client without waking it.
  wait,
  woke,
  // To a client whose hello asked for them: frame, time: an error frame on the bus, at its end, in
  // SocketCAN's layout (error_frame.h); a station hears those while it is on the wire, but for runs of ACK
  // errors. A wait for kWaitHeard is woken by them too.
  errorHeard,
};

// Message::flags
inline constexpr std::uint16_t kVirtualTime = 1;
inline constexpr std::uint16_t kHearErrorFrames = 1;
// Message::interests
inline constexpr std::uint16_t kWaitHeard = 1;  // frames heard
inline constexpr std::uint16_t kWaitSent = 2;   // the count of frames sent
inline constexpr std::int64_t kNoDeadline = INT64_MAX;

enum class Role : std::uint16_t { station = 0, monitor = 1 };

inline constexpr std::uint8_t kExtended = 1;
inline constexpr std::uint8_t kRemote = 2;

struct Frame {
  std::uint32_t id;
  std::uint8_t flags;
  std::uint8_t length;
  std::uint8_t reserved[2];
  std::uint8_t data[8];
};

struct Message {
  Type type;
  std::uint32_t value;
  Role role;
  std::uint16_t samplePoint;  // hello's and setBitrate's, else 0
  std::uint16_t flags;        // as its type says, else 0
  std::uint16_t interests;    // a wait's, else 0
  // From the server, its time; from the client, a wait's deadline: nanoseconds of the board's clock (the
  // host's monotonic clock, which its stations share, or the virtual clock).
  std::int64_t time;
  Frame frame;

  static Message hello(std::uint32_t bitrate, Role role, std::uint16_t samplePoint = 0, std::uint16_t flags = 0);
  static Message setBitrate(std::uint32_t bitrate, std::uint16_t samplePoint = 0);
  static Message setOnBus(bool onBus);
  static Message send(const Frame& frame);
  static Message wait(std::uint32_t received, std::int64_t deadline, std::uint16_t interests);
  static Message welcome(std::uint32_t capacity, std::uint16_t flags, std::int64_t time);
  static Message done(std::int64_t time);
  static Message sent(std::uint32_t count, std::int64_t time);
  static Message heard(const Frame& frame, std::int64_t time);
  static Message errorHeard(const Frame& frame, std::int64_t time);
  static Message woke(std::uint32_t wait, std::int64_t time);
};
static_assert(sizeof(Message) == 40);

// One message over the socket, retried when a signal interrupts the call. sendMessage: true when the whole
// record went. receiveMessage: the record's size as it arrived (with MSG_TRUNC in `flags`, also when it was
// larger than a Message), 0 at the end of the stream, -1 on an error.
bool sendMessage(int fd, const Message& message, int flags = 0);
long receiveMessage(int fd, Message& message, int flags = 0);

Frame toWire(const CanFrame& frame);
// Nullopt when the record is not a valid frame.
std::optional<CanFrame> fromWire(const Frame& frame);

}  // namespace can::wire
