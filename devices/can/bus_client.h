// The client side of the board's CAN bus, for programs outside the board: the PC peer and bus monitors.
//
//   can::BusClient peer(boardDirectory, 500000);       // joins as a station, on the bus
//   peer.send(frame);                                  // queued; sent when it wins arbitration
//   if (auto heard = peer.receive(std::chrono::milliseconds(100))) use(heard->frame);
//
// A station acknowledges and receives the frames of stations whose bit timing works with its own
// (bit_timing.h), and sends its frames in the order queued. Its transmit queue on the bus holds enough
// frames to keep the bus busy back to back; send() blocks while it is full. A frame is sent once another station
// acknowledges it; until then it is retried. Off the bus (setOnBus(false)) a station is unplugged: it
// neither sends, acknowledges nor receives, and its queued frames wait for it to come back. A monitor
// (Role::monitor) hears every frame sent on the bus, at any bit rate, and neither acknowledges nor
// sends: a listen-only tap.
//
// Every call may be made from any thread. When the board goes away, receive() returns what it had
// heard and then nullopt, connected() turns false, waitSent() false, and send(), setBitrate() and
// setOnBus() throw std::system_error.
//
// A station lives by the board's time, which the welcome names. In real time that is the host's monotonic
// clock. In virtual time it is the board's virtual clock, which does not move while the station runs: every
// wait (receive, waitSent, send on a full queue, pause, waitUntil) is declared to the board, whose clock
// moves on only once every part of the system waits, and its time limits are virtual. A stop flag
// (stopWaitingWhen) is then looked at in host time, so that a request to stop ends a wait without making
// the clock move.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "board_clock.h"
#include "can_frame.h"
#include "station_protocol.h"
#include "unique_fd.h"

namespace can {

class BusClient {
 public:
  enum class Role { station, monitor };
  // Whether the client hears the bus's error frames too (Heard::error): a monitor every one, a station
  // those on the wire while it is (not unplugged, not bus-off) but for runs of ACK errors.
  enum class ErrorFrames { leftOut, heard };
  // The board's time (ce::clock::Clock): the host's monotonic time while the board keeps real time, its
  // virtual clock's while it does not. A station tells it (now); ce::clock::Clock::now() in the station's
  // own process does not, for a virtual board.
  using TimePoint = ce::clock::TimePoint;

  struct Heard {
    CanFrame frame;
    // When the frame ended on the bus.
    TimePoint end;
    // An error frame in SocketCAN's layout (error_frame.h), its identifier with the error flag.
    bool error = false;
  };

  // Joins the bus of the board in `directory` (its can.sock), with the default bit timing for the bit rate
  // sampled at `samplePointPermille` (0: the default's 87.5 %, bit_timing.h), which setBitrate keeps.
  // Throws std::system_error when no board answers or it refuses the bit rate (1000 to 10000000 bit/s) or
  // the sample point.
  BusClient(const std::filesystem::path& directory, std::uint32_t bitrate, Role role = Role::station,
            std::uint32_t samplePointPermille = 0, ErrorFrames errorFrames = ErrorFrames::leftOut);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool virtualTime() const { return virtual_; }
  // The board's time. In virtual time, that of the last message from the board: exact while the station
  // runs, since the clock cannot move meanwhile.
  TimePoint now() const;
  // While `stop` is set (it must outlive the client), waits in virtual time end at once, unfinished.
  void stopWaitingWhen(const std::atomic<bool>& stop);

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
  // Frames queued and not sent yet.
  std::uint32_t unsent() const;

  // The next frame heard, waiting up to `timeout`; nullopt on timeout or when the board has gone.
  std::optional<Heard> receive(std::chrono::milliseconds timeout);
  // The same until `deadline`, or without one (nullopt) until a frame comes or the board goes; in virtual
  // time also nullopt once stopped.
  std::optional<Heard> receiveUntil(std::optional<TimePoint> deadline);
  // Waits for the board's time to reach `deadline`: false when the board went first, or in virtual time
  // when stopped.
  bool waitUntil(TimePoint deadline);
  bool pause(ce::clock::Clock::duration time) { return waitUntil(now() + time); }
  // A board time as a log shows it: the wall time in real time (as the host's clocks stood when the
  // client joined, so that a log's times never run backwards), the virtual clock's own since its zero.
  std::chrono::system_clock::time_point shown(TimePoint at) const;
  // Drops the error frames heard and not read yet, keeping the other frames in their order.
  void dropErrorFrames();
  // Frames that arrived while the receive queue was full (it holds 65536) and were dropped. A monitor of a
  // virtual board drops none: while its queue is full the board's time waits for it.
  std::uint64_t dropped() const;
  bool connected() const;

 private:
  void post(const wire::Message& message);
  void request(const wire::Message& message);
  void readLoop();
  // Under mutex_: a frame heard joins the queue, or counts as dropped when it is full.
  void keep(std::unique_lock<std::mutex>& held, const Heard& heard);
  bool queue(const CanFrame& frame, std::optional<TimePoint> deadline);
  TimePoint deadlineAfter(std::chrono::milliseconds timeout) const { return now() + timeout; }
  bool stopped() const { return stop_ && stop_->load(); }
  // Under the mutex: waits until `done` or the deadline, and returns done(). `done` is met when the board
  // has gone if it says so.
  template <class Done>
  bool waitFor(std::unique_lock<std::mutex>& held, std::optional<TimePoint> deadline, std::uint16_t interests,
               Done done);
  // `interests`: what wakes the wait besides its deadline (wire::kWaitHeard, kWaitSent).
  void declareWait(std::optional<TimePoint> deadline, std::uint16_t interests);

  const Role role_;
  const std::uint32_t samplePointPermille_;
  bool virtual_ = false;
  const std::atomic<bool>* stop_ = nullptr;
  posix::UniqueFd socket_;
  std::mutex requesting_;  // keeps requests in the order of their answers
  std::uint32_t capacity_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = true;
  bool leaving_ = false;      // the destructor runs
  std::uint32_t queued_ = 0;  // frames sent to the board, wrapping like its count
  std::uint32_t sent_ = 0;
  std::uint64_t requests_ = 0;
  std::uint64_t answers_ = 0;
  std::deque<Heard> heard_;
  std::uint64_t dropped_ = 0;
  // Virtual time.
  std::int64_t now_ = 0;        // the board's, from its last message
  std::uint32_t received_ = 0;  // messages but woke, welcome included
  std::uint32_t waitsDeclared_ = 0;
  std::optional<std::uint32_t> declared_;  // the wait that the board has not answered yet
  std::optional<TimePoint> declaredDeadline_;
  std::uint16_t declaredInterests_ = 0;
  std::chrono::system_clock::duration wallOffset_{};  // in real time: wall time less monotonic time
  std::thread reader_;
};

}  // namespace can
