// The client side of the board's CAN bus, for programs outside the board: the PC peer and bus monitors.
//
//   can::BusClient peer(boardDirectory, 500000);       // joins as a station, on the bus
//   peer.send(frame);                                  // queued; sent when it wins arbitration
//   if (auto heard = peer.receive(std::chrono::milliseconds(100))) use(heard->frame);
//
// A station acknowledges and receives the frames of stations whose bit rate is within 1 % of its own,
// and sends its frames in the order queued. Its transmit queue on the bus holds enough frames to keep
// the bus busy back to back; send() blocks while it is full. A frame is sent once another station
// acknowledges it; until then it is retried. Off the bus (setOnBus(false)) a station is unplugged: it
// neither sends, acknowledges nor receives, and its queued frames wait for it to come back. A monitor
// (Role::monitor) hears every frame sent on the bus, at any bit rate, and neither acknowledges nor
// sends: a listen-only tap.
//
// Every call may be made from any thread. When the board goes away, receive() returns what it had
// heard and then nullopt, connected() turns false, waitSent() false, and send(), setBitrate() and
// setOnBus() throw std::system_error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "can_frame.h"
#include "station_protocol.h"
#include "unique_fd.h"

namespace can {

class BusClient {
 public:
  enum class Role { station, monitor };

  struct Heard {
    CanFrame frame;
    std::chrono::system_clock::time_point end;  // when the frame ended on the bus
  };

  // Joins the bus of the board in `directory` (its can.sock). Throws std::system_error when no board
  // answers or it refuses the bit rate (1000 to 10000000 bit/s).
  BusClient(const std::filesystem::path& directory, std::uint32_t bitrate, Role role = Role::station);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // Both take effect on the bus before they return.
  void setBitrate(std::uint32_t bitrate);
  void setOnBus(bool onBus);  // a station only: a monitor throws std::logic_error

  // Queues a frame (the frame must satisfy isValid); blocks while the queue is full. A monitor throws
  // std::logic_error.
  void send(const CanFrame& frame);
  // The same, but gives up when the queue stays full for `timeout`: false, and nothing was queued.
  bool send(const CanFrame& frame, std::chrono::milliseconds timeout);
  // Waits until every frame queued so far has been sent; false when `timeout` passes first.
  bool waitSent(std::chrono::milliseconds timeout);

  // The next frame heard, waiting up to `timeout`; nullopt on timeout or when the board has gone.
  std::optional<Heard> receive(std::chrono::milliseconds timeout);
  // Frames that arrived while the receive queue was full (it holds 65536) and were dropped.
  std::uint64_t dropped() const;
  bool connected() const;

 private:
  void post(const wire::Message& message);
  void request(const wire::Message& message);
  void readLoop();

  const Role role_;
  posix::UniqueFd socket_;
  std::mutex requesting_;  // keeps requests in the order of their answers
  std::uint32_t capacity_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = true;
  std::uint32_t queued_ = 0;  // frames sent to the board, wrapping like its count
  std::uint32_t sent_ = 0;
  std::uint64_t requests_ = 0;
  std::uint64_t answers_ = 0;
  std::deque<Heard> heard_;
  std::uint64_t dropped_ = 0;
  std::thread reader_;
};

}  // namespace can
