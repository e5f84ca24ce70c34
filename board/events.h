// Named events shared by every process of the board.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "board_clock.h"

namespace board {

class Event {
 public:
  Event(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}
  // EVENT_SET, EVENT_RESET or EVENT_PULSE; false for any other function.
  bool modify(DWORD function);
  // WAIT_OBJECT_0, or WAIT_TIMEOUT when the time limit passes first, or WAIT_FAILED once `abandoned` is
  // set (the waiter's process has gone) and wakeWaiters() called. An auto-reset event releases one
  // waiter per set.
  DWORD wait(DWORD milliseconds, const std::atomic<bool>& abandoned);
  void wakeWaiters();

 private:
  const bool manualReset_;
  std::mutex lock_;
  ce::clock::Condition changed_;
  bool signalled_;
  unsigned long pulses_ = 0;  // a pulse releases the waiters present at that moment
};

class NamedEvents {
 public:
  // Opens the event of that name, or creates it with the given state; `existed` tells which. An empty
  // name always creates a private event. An event lives while a handle holds it.
  std::shared_ptr<Event> open(const std::u16string& name, bool manualReset, bool initialState, bool& existed);

 private:
  std::mutex lock_;
  std::map<std::u16string, std::weak_ptr<Event>> byName_;
};

}  // namespace board
