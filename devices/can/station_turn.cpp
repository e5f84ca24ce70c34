#include "station_turn.h"

#include <utility>

namespace can {

void StationTurn::join() {
  if (!clock_) return;
  clock_->hold();
  takingPart_ = true;
}

void StationTurn::running() {
  std::shared_ptr<Wait> wait;
  outbox_.underLock([&] { wait = std::exchange(wait_, nullptr); });
  // Also when it is woken already: the clock is then done with it before it goes.
  wakeStation(wait);
  outbox_.sendNow();
}

// Something is on its way to the station, or was when it decided to wait: then it is not waiting. Whether
// it is, and the wait becoming the parked one, are one step under the outbox's lock, so that a message
// posted meanwhile finds the wait to wake.
void StationTurn::wait(const wire::Message& message) {
  const std::uint32_t number = ++waits_;
  std::optional<TimePoint> deadline;
  if (message.time != wire::kNoDeadline) deadline = TimePoint(std::chrono::nanoseconds(message.time));
  auto wait = std::make_shared<Wait>(*this, number, deadline, message.interests);
  bool waiting;
  outbox_.underLock([&] {
    waiting = outbox_.messagesFor() == message.value;
    if (waiting)
      wait_ = wait;
    else
      outbox_.postWoke(wire::Message::woke(number, ce::clock::stationTime(Clock::now())));
  });
  if (waiting) clock_->parkDetached(wait->waiter);
  outbox_.sendNow();
}

void StationTurn::leave() {
  if (!takingPart_) return;
  std::shared_ptr<Wait> wait;
  outbox_.underLock([&] { wait = std::exchange(wait_, nullptr); });
  if (wait) clock_->withdraw(wait->waiter);
  bool tokenOut = true;
  if (wait) outbox_.underLock([&] { tokenOut = wait->woken; });
  if (tokenOut) clock_->release();
  takingPart_ = false;
}

// The frame posted and the wait it wakes looked up in one step (StationOutbox::UnderLock).
void StationTurn::heard(const wire::Message& message) {
  std::shared_ptr<Wait> waiting;
  if (!outbox_.deliver(message, [&] { waiting = parkedWait(wire::kWaitHeard); })) return;
  wakeStation(waiting);
  outbox_.sendNow();
}

void StationTurn::countSent() {
  std::shared_ptr<Wait> waiting;
  outbox_.countSent([&] { waiting = parkedWait(wire::kWaitSent); });
  wakeStation(waiting);
  outbox_.sendNow();
}

// Under the clock's lock (StationOutbox::woke).
void StationTurn::woken(Wait& wait, bool timedOut) {
  outbox_.woke(wire::Message::woke(wait.number, ce::clock::stationTime(Clock::now())), timedOut,
               [&] { wait.woken = true; });
}

// The wait to wake before a message of that kind goes to the station, if one that waits for it is parked
// or about to be. Under the outbox's lock; the caller wakes it after letting go, since the clock calls
// woken() under its own lock. A message the wait is not for goes without waking it: the station reads it,
// and acts on it only once woken, after every message before its woke.
std::shared_ptr<StationTurn::Wait> StationTurn::parkedWait(std::uint16_t kind) const {
  return wait_ && !wait_->woken && (wait_->interests & kind) ? wait_ : nullptr;
}

void StationTurn::wakeStation(const std::shared_ptr<Wait>& wait) {
  if (wait) clock_->wake(wait->waiter);
}

}  // namespace can
