/*
 * Implements events that threads wait on, and a table that finds them by name. modify changes the
 * state under the lock and wakes waiters, which test it again in wait. NamedEvents keeps weak
 * references, so the callers' handles decide how long an event lives.
 */
#include "events.h"

namespace board {

bool Event::modify(DWORD function) {
  std::lock_guard guard(lock_);
  switch (function) {
    case EVENT_SET:
      signalled_ = true;
      break;
    case EVENT_RESET:
      signalled_ = false;
      return true;
    case EVENT_PULSE:
      ++pulses_;
      signalled_ = false;
      break;
    default:
      return false;
  }
  if (manualReset_ || function == EVENT_PULSE)
    changed_.notify_all();
  else
    changed_.notify_one();
  return true;
}

DWORD Event::wait(DWORD milliseconds, const std::atomic<bool>& abandoned) {
  std::unique_lock guard(lock_);
  // A pulse leaves signalled_ false, so the changed count is all that a waiter sees of it; a
  // thread that starts waiting afterwards reads the new count and is not released by it.
  const unsigned long pulsesAtStart = pulses_;
  auto released = [&] { return signalled_ || pulses_ != pulsesAtStart || abandoned; };
  bool woke = milliseconds == INFINITE ? (changed_.wait(guard, released), true)
                                       : changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), released);
  if (abandoned) return WAIT_FAILED;
  if (!woke) return WAIT_TIMEOUT;
  if (!manualReset_ && signalled_) signalled_ = false;
  return WAIT_OBJECT_0;
}

void Event::wakeWaiters() {
  // The lock keeps the wake-up from falling between a waiter's test of `abandoned` and its sleep,
  // where it would be lost.
  std::lock_guard guard(lock_);
  changed_.notify_all();
}

std::shared_ptr<Event> NamedEvents::open(const std::u16string& name, bool manualReset, bool initialState,
                                         bool& existed) {
  existed = false;
  if (name.empty()) return std::make_shared<Event>(manualReset, initialState);
  std::lock_guard guard(lock_);
  std::weak_ptr<Event>& slot = byName_[name];
  if (auto event = slot.lock()) {
    existed = true;
    return event;
  }
  auto event = std::make_shared<Event>(manualReset, initialState);
  // Filled before the sweep, which would otherwise erase this slot as expired.
  slot = event;
  std::erase_if(byName_, [](const auto& entry) { return entry.second.expired(); });
  return event;
}

}  // namespace board
