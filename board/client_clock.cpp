/*
 * Shares out a client's holds on the virtual clock: reserve() takes one ahead of a thread, join()
 * uses it up, and the destructor releases what is left. park() and wake() meet by ticket under
 * lock_, in either order.
 */
#include "client_clock.h"

namespace board {

ClientClock::~ClientClock() {
  for (; reserved_ > 0; --reserved_) clock_.release();
}

void ClientClock::join() {
  std::lock_guard held(lock_);
  if (reserved_ > 0)
    --reserved_;
  else
    clock_.hold();
}

void ClientClock::reserve() {
  std::lock_guard held(lock_);
  clock_.hold();
  ++reserved_;
}

void ClientClock::park(uint64_t ticket, std::optional<ce::clock::TimePoint> deadline) {
  ce::clock::VirtualClock::Waiter waiter(deadline);
  {
    std::lock_guard held(lock_);
    if (early_.erase(ticket)) return;
    // The map points at a Waiter on this thread's stack, so the entry must go before park()
    // returns: wake() erases it, or the deadline path below does.
    parked_[ticket] = &waiter;
  }
  // Woken before its deadline, it was woken by wake(), which took it off the list.
  if (clock_.park(waiter)) return;
  std::lock_guard held(lock_);
  parked_.erase(ticket);
}

void ClientClock::wake(uint64_t ticket) {
  std::lock_guard held(lock_);
  if (const auto it = parked_.find(ticket); it != parked_.end()) {
    if (clock_.wake(*it->second)) parked_.erase(it);
    return;
  }
  early_.insert(ticket);
  if (early_.size() > kEarlyWakes) early_.erase(early_.begin());
}

void ConnectionToken::lend() {
  if (!held) return;
  held = false;
  process.clock().release();
}

void ConnectionToken::takeBack() {
  if (held) return;
  held = true;
  process.clock().hold();
}

}  // namespace board
