// What goes from the station server to one outside station: its answers, the frames it hears and the
// count of frames it sent, in order on its socket. In real time they go in batches from a writer thread;
// in virtual time at once from whichever thread has them, the writer taking over only what the socket has
// no room for. A slow client's station holds the bus while it reads (ReceiveBacklog); a monitor's outbox
// takes all it is given and, in virtual time, holds the board's time while it is behind.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "can_bus.h"
#include "receive_backlog.h"
#include "station_protocol.h"

namespace can {

class StationOutbox {
 public:
  // Runs under the outbox's lock, which also keeps the station's part in virtual time (StationTurn): a
  // message posted and the wait it wakes looked up, or the count posted checked and a wait parked, are
  // each one step, or a wait declared in between parks with its wake already gone by, and is never woken.
  using UnderLock = std::function<void()>;

  // The socket is the caller's and outlives the outbox. Starts the writer.
  StationOutbox(CanBus& bus, ce::clock::VirtualClock* clock, int socket);
  // Joins the writer: the reader must have closed the outbox first.
  ~StationOutbox();
  StationOutbox(const StationOutbox&) = delete;
  StationOutbox& operator=(const StationOutbox&) = delete;

  // The welcome goes first, and only once the station is on the bus, so that a client that has it hears
  // every frame from then on: the outbox is held from the welcome until welcomed(), as while a batch is
  // written, and the frames the station hears queue behind it.
  void welcome(const wire::Message& welcome, bool monitor);
  void welcomed();

  // An answer to the station's request, sent at once.
  void answer(const wire::Message& message);
  // A frame heard (or an error frame): false when it was dropped. `posted` runs under the lock once it is
  // in the outbox. From the bus, under its lock; the caller sends it (sendNow).
  bool deliver(const wire::Message& message, const UnderLock& posted);
  // A frame of the station's was sent, reported with the next batch. From the bus, under its lock.
  void countSent(const UnderLock& counted);
  // A station's outbox too full for an error report, which is then left out (a monitor's never is).
  bool full();
  // Until when the station holds the bus for its client (Station::holdsUntil).
  std::optional<TimePoint> holdsUntil();

  // Messages other than woke that the station will have had once the outbox is out. Under the lock.
  std::uint32_t messagesFor() const { return posted_ + (sent_ != sentReported_ ? 1 : 0); }
  // The woke of a wait answered at once, which the caller sends (sendNow). Under the lock.
  void postWoke(const wire::Message& woke) { outbox_.push_back(woke); }
  // The woke of a wait that its deadline or a message ended, under the clock's lock, which must not wait
  // for the socket: whoever woke the wait sends it once it lets go, and the writer does when it timed out.
  // `marked` runs under the lock.
  void woke(const wire::Message& woke, bool timedOut, const UnderLock& marked);
  void underLock(const UnderLock& action);

  // In virtual time: sends what is due without waiting for room, possibly under the bus's lock.
  void sendNow();

  // The server ends the connection: what is on its way to the client still goes, unless the client stops
  // reading.
  void stop();
  // The reader has ended: the writer sends what is left if the server stopped it, which close() then
  // returns, and gives up otherwise.
  bool close();

 private:
  // Nothing for the writer to do: the next report must wake it. Under the lock.
  bool idle() const { return outbox_.empty() && sent_ == sentReported_; }
  void queueAnswer(const wire::Message& message);
  std::deque<wire::Message> takeBatch();
  void endHoldOnceCaughtUp(std::unique_lock<std::mutex>& held);
  void writeLoop();
  void writeUntilClosed();
  void sendTheRest(std::unique_lock<std::mutex>& held);

  CanBus& bus_;
  ce::clock::VirtualClock* const clock_;  // null in real time
  const int socket_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool monitor_ = false;
  std::deque<wire::Message> outbox_;
  bool answering_ = false;     // the outbox holds an answer to a request
  bool writing_ = false;       // a thread sends a batch: the others leave the outbox to it
  bool drained_ = false;       // a hold on the bus ended, which the writer tells the bus
  bool holdingClock_ = false;  // a monitor's token, while it is behind in virtual time
  ReceiveBacklog backlog_;
  std::uint32_t sent_ = 0;
  std::uint32_t sentReported_ = 0;
  std::uint32_t posted_ = 0;  // messages other than woke put in the outbox
  bool closing_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace can
