// The peer's station on the board's CAN bus (a client of the bus client library), as the halves of the
// tests use it. A half ends early when the peer is asked to stop, or when a command frame arrives: the
// console has moved on to its next test, which the peer takes up at once. Every time the peer sees is its
// station's (now, pause): in virtual time the board's, so that a run repeats exactly.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "bus_client.h"
#include "can_bus.h"
#include "command_frame.h"

namespace peer {

// The board's time. The present is the station's (PeerStation::now): in the peer's process
// Clock::now() is not the time of a virtual board.
using Clock = ce::clock::Clock;

class PeerStation {
 public:
  // Joins the bus at the command bit rate, with the default bit timing sampled at `samplePointPermille`
  // (0: the default's) at every bit rate. Throws std::system_error when no board answers.
  PeerStation(const std::filesystem::path& directory, const std::atomic<bool>& stop,
              std::uint32_t samplePointPermille = 0);

  Clock::time_point now() const { return client_->now(); }
  // False when interrupted by the stop request (in virtual time) or the board has gone.
  bool pause(Clock::duration time) { return client_->pause(time); }

  void setBitrate(std::uint32_t bitrate);
  std::uint32_t bitrate() const { return bitrate_; }

  // The next frame heard before `deadline` (without one: ever) other than a command frame or an error
  // frame, which it counts (errorFrames); nullopt at the deadline and once interrupted. Throws
  // std::runtime_error when the board has gone.
  std::optional<can::BusClient::Heard> receive(std::optional<Clock::time_point> deadline);
  // Hears and ignores frames until `deadline`; false when interrupted first.
  bool idleUntil(Clock::time_point deadline);

  // Off the bus the station neither sends, acknowledges nor hears: the console's frames wait in its
  // controller.
  void setOnBus(bool onBus);

  void send(const can::CanFrame& frame);
  bool waitSent(std::chrono::milliseconds timeout);
  // Leaves the bus and joins it again at the same bit rate, which drops the frames still queued: a frame
  // that no station acknowledges would otherwise be retried for ever, later at the command bit rate too.
  // The error frames it saw still count.
  // The new station joins before the old one leaves, so that the peer never stops taking part.
  void rejoin();

  // The error frames its station saw on the wire, by kind, since the last call or forgetErrorFrames: those
  // it read, and those queued up to a command frame (the frames among them the peer would pass over).
  std::array<std::uint64_t, can::kProtocolErrors> takeErrorFrames();
  // Those it read and those it has heard so far, which its next read would count: after a switch of bit
  // rate, the errors of frames at the old one.
  void forgetErrorFrames();

  // Frames that arrived while the station's receive queue was full, since it last joined.
  std::uint64_t dropped() const { return client_->dropped(); }

  bool stopping() const { return stop_; }
  bool interrupted() const { return stop_ || command_.has_value(); }
  // The command frame that interrupted, taken once.
  std::optional<TestCommand> takeCommand();

 private:
  // True when `heard` is a frame for the half: not an error frame (counted) nor a command frame (taken).
  bool forTheHalf(const can::BusClient::Heard& heard);
  // Takes what the station has queued, up to a command frame: the error frames count.
  void passOverQueued();

  std::filesystem::path directory_;
  const std::atomic<bool>& stop_;
  std::uint32_t bitrate_ = kCommandBitrate;
  std::uint32_t samplePointPermille_;
  std::unique_ptr<can::BusClient> client_;
  std::optional<TestCommand> command_;
  std::array<std::uint64_t, can::kProtocolErrors> errorFrames_{};
};

}  // namespace peer
