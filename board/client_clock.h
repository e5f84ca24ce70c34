// A client process's part in the board's virtual clock: the tokens of its threads, which their
// connections carry, and the kernel waits they park by ticket (board_clock.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "board_clock.h"

namespace board {

class ClientClock {
 public:
  explicit ClientClock(ce::clock::VirtualClock& clock) : clock_(clock) {}
  // Gives back the tokens reserved for threads that never joined.
  ~ClientClock();
  ClientClock(const ClientClock&) = delete;
  ClientClock& operator=(const ClientClock&) = delete;

  ce::clock::VirtualClock& clock() const { return clock_; }

  // A thread's connection joins: it takes a token reserved for it or a new one.
  void join();
  // A token for a thread that is about to start (the caller holds one, so none is missed).
  void reserve();
  // Parks the calling connection's token until wake(ticket) or the deadline; a wake that came first
  // counts.
  void park(uint64_t ticket, std::optional<ce::clock::TimePoint> deadline);
  void wake(uint64_t ticket);

 private:
  // Wakes for tickets whose park has not arrived; a ticket is never used twice, so old ones can go.
  static constexpr size_t kEarlyWakes = 1024;

  ce::clock::VirtualClock& clock_;
  std::mutex lock_;
  size_t reserved_ = 0;
  std::map<uint64_t, ce::clock::VirtualClock::Waiter*> parked_;
  std::set<uint64_t> early_;
};

// One connection's token: held while its client's thread can run or its request is served.
struct ConnectionToken {
  ConnectionToken(ClientClock& owner, bool holding) : process(owner), held(holding) {}
  ClientClock& process;
  bool held;
  // Given up for a wait outside the board, and taken back.
  void lend();
  void takeBack();
};

}  // namespace board
