// An outside station's part in virtual time. Its connection holds one token for it from its hello to its
// end, except while the station's declared wait is parked. What the wait is for (a frame heard, the sent
// count) wakes it before it goes, so the station holds its token again before it can act on it; anything
// else goes without waking it, to be read before the wait's own answer. A station holds its token while
// it runs, so what it sends (in order on the one socket, before its next wait) is on the bus before the
// clock can move. Sending needs no token. In real time, or for a monitor, it takes no part: nothing waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "station_outbox.h"

namespace can {

class StationTurn {
 public:
  // The wait's state is kept under the outbox's lock (StationOutbox::UnderLock).
  StationTurn(ce::clock::VirtualClock* clock, StationOutbox& outbox) : clock_(clock), outbox_(outbox) {}

  // The station joins the board's time, before it is on the bus.
  void join();
  bool takesPart() const { return takingPart_; }
  // A message from the station: it is running, so its wait (if any) has ended.
  void running();
  // The station waits, for what message.interests names, until message.time at the latest.
  void wait(const wire::Message& message);
  // The station has gone: its token goes too, unless its wait holds it parked.
  void leave();

  // What goes to the station from the bus, under its lock, and wakes a wait that is for it.
  void heard(const wire::Message& message);
  void countSent();

 private:
  // A declared wait, parked on the clock for the station.
  struct Wait {
    Wait(StationTurn& turn, std::uint32_t number, std::optional<TimePoint> deadline, std::uint16_t interests)
        : number(number),
          interests(interests),
          waiter(deadline, [&turn, this](bool timedOut) { turn.woken(*this, timedOut); }) {}
    const std::uint32_t number;
    const std::uint16_t interests;  // wire::kWaitHeard, kWaitSent
    ce::clock::VirtualClock::Waiter waiter;
    bool woken = false;  // under the outbox's lock: its token is back
  };

  void woken(Wait& wait, bool timedOut);
  std::shared_ptr<Wait> parkedWait(std::uint16_t kind) const;
  void wakeStation(const std::shared_ptr<Wait>& wait);

  ce::clock::VirtualClock* const clock_;  // null in real time
  StationOutbox& outbox_;
  bool takingPart_ = false;     // the reader's: the station holds a token, or its wait has it parked
  std::uint32_t waits_ = 0;     // the reader's: waits declared so far
  std::shared_ptr<Wait> wait_;  // under the outbox's lock: the station's last wait, until it runs again
};

}  // namespace can
