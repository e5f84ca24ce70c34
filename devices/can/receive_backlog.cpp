/*
 * Keeps a full flag and the time of the last take, which together give the hold's deadline.
 */
#include "receive_backlog.h"

namespace can {

bool ReceiveBacklog::admit(std::size_t size) {
  // The frame that takes the last place still fits: with capacity 8, size 7 sets the flag.
  if (size + 1 >= capacity_) full_ = true;
  if (size < capacity_) return true;
  ++dropped_;
  return false;
}

bool ReceiveBacklog::taken(std::size_t size) {
  lastTaken_ = Clock::now();
  if (!full_ || size > capacity_ / 2) return false;
  full_ = false;
  return true;
}

std::optional<ReceiveBacklog::Clock::time_point> ReceiveBacklog::holdsUntil() const {
  if (!full_ || !lastTaken_) return std::nullopt;
  return *lastTaken_ + kReaderStall;
}

}  // namespace can
