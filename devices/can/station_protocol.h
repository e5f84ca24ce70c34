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
  // reserved: the sample point of the station's default bit timing in tenths of a percent, 0 for the default
  hello = 1,   // value: bit rate, role: Role, reserved: sample point; the first message, answered by welcome
  setBitrate,  // value: bit rate, reserved: sample point; answered by done
  setOnBus,    // value: 1 on the bus, 0 off; answered by done
  send,        // frame: queued for sending
  // server to client
  welcome,  // value: frames the station's transmit queue holds; reserved: kVirtualTime or 0
  done,
  sent,   // value: frames sent so far (a running count, wrapping)
  heard,  // frame, time: a frame on the bus, at its end
  // Virtual time only. The client waits (value: the messages other than woke that it has received,
  // welcome included; time: its deadline or kNoDeadline; frame.id: what it waits for, kWaitHeard and
  // kWaitSent), answered by woke (value: the number of the wait it ends, counting from 1) once the server
  // sends it what it waits for, the client sends anything, or the deadline comes; at once when the server
  // has sent more than the client had received. Other messages go to a waiting client without waking it.
  wait,
  woke,
};

inline constexpr std::uint32_t kVirtualTime = 1;
inline constexpr std::uint32_t kWaitHeard = 1;  // frames heard
inline constexpr std::uint32_t kWaitSent = 2;   // the count of frames sent
inline constexpr std::int64_t kNoDeadline = INT64_MAX;

enum class Role : std::uint32_t { station = 0, monitor = 1 };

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
  std::uint32_t reserved;
  // From the server, its time: nanoseconds since the Unix epoch, or in virtual time the board's virtual
  // nanoseconds. From the client, a wait's deadline on the board's clock.
  std::int64_t time;
  Frame frame;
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
