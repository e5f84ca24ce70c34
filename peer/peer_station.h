// The peer's station on the board's CAN bus (a client of the bus client library), as the halves of the
// tests use it. A half ends early when the peer is asked to stop, or when a command frame arrives: the
// console has moved on to its next test, which the peer takes up at once.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "bus_client.h"
#include "command_frame.h"

namespace peer {

using Clock = std::chrono::steady_clock;

class PeerStation {
 public:
  // Joins the bus at the command bit rate. Throws std::system_error when no board answers.
  PeerStation(const std::filesystem::path& directory, const std::atomic<bool>& stop);

  void setBitrate(std::uint32_t bitrate);
  std::uint32_t bitrate() const { return bitrate_; }

  // The next frame heard before `deadline` other than a command frame; nullopt at the deadline and once
  // interrupted. Throws std::runtime_error when the board has gone.
  std::optional<can::BusClient::Heard> receive(Clock::time_point deadline);
  // Hears and ignores frames until `deadline`; false when interrupted first.
  bool idleUntil(Clock::time_point deadline);

  // Off the bus the station neither sends, acknowledges nor hears: the console's frames wait in its
  // controller.
  void setOnBus(bool onBus);

  void send(const can::CanFrame& frame);
  bool waitSent(std::chrono::milliseconds timeout);
  // Leaves the bus and joins it again at the same bit rate, which drops the frames still queued: a frame
  // that no station acknowledges would otherwise be retried for ever, later at the command bit rate too.
  void rejoin();

  // Frames that arrived while the station's receive queue was full, since it last joined.
  std::uint64_t dropped() const { return client_->dropped(); }

  bool stopping() const { return stop_; }
  bool interrupted() const { return stop_ || command_.has_value(); }
  // The command frame that interrupted, taken once.
  std::optional<TestCommand> takeCommand();

 private:
  std::filesystem::path directory_;
  const std::atomic<bool>& stop_;
  std::uint32_t bitrate_ = kCommandBitrate;
  std::unique_ptr<can::BusClient> client_;
  std::optional<TestCommand> command_;
};

}  // namespace peer
