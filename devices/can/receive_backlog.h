// What a receiver does when it cannot keep up. A CAN controller whose receive buffer is full may answer
// with overload frames, which delay the next frame instead of losing it; a late host here is such a
// receiver. So while a backlog is full it holds the bus, for as long as its reader keeps taking frames
// (each take within kReaderStall of the last). A reader that stops for longer is gone: the bus goes on, and
// what does not fit is dropped and counted. A backlog whose reader never took a frame never holds the bus.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "board_clock.h"

namespace can {

class ReceiveBacklog {
 public:
  using Clock = ce::clock::Clock;
  static constexpr std::chrono::milliseconds kReaderStall{2000};

  explicit ReceiveBacklog(std::size_t capacity) : capacity_(capacity) {}

  // A frame arrives at a backlog of `size`: true when it fits, else it is counted as dropped.
  bool admit(std::size_t size);
  // The reader took frames and left `size`: true when that ends a hold (the bus should then look again).
  bool taken(std::size_t size);
  // Until when the bus should wait for this reader; nullopt when it need not.
  std::optional<Clock::time_point> holdsUntil() const;
  std::uint64_t dropped() const { return dropped_; }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  bool full_ = false;  // from reaching capacity until drained to half, so that a hold is not per frame
  std::optional<Clock::time_point> lastTaken_;
  std::uint64_t dropped_ = 0;
};

}  // namespace can
