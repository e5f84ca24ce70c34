// A station that sends its frames in the order they were queued, as a PC's CAN interface does: the model
// behind every external station (the PC peer, a bus monitor).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "can_bus.h"

namespace can {

class FifoStation final : private Station {
 public:
  // Both run with the bus lock held and must not block.
  using Receiver = std::function<void(const CanFrame& frame, TimePoint end)>;
  using SentHook = std::function<void(const CanFrame& frame, TimePoint end)>;
  // Until when a receiver that cannot keep up holds the bus (Station::holdsUntil).
  using Backlog = std::function<std::optional<TimePoint>()>;
  // A monitor's: an error frame on the wire, at its end. Runs with the bus lock held.
  using ErrorReceiver = std::function<void(const ErrorFrameReport& report, TimePoint end)>;

  FifoStation(CanBus& bus, const BitTiming& timing, Listening listening, std::size_t capacity, Receiver receiver,
              SentHook sentHook = {}, Backlog backlog = {}, ErrorReceiver errorReceiver = {});
  // With the default bit timing for the bit rate (bit_timing.h).
  FifoStation(CanBus& bus, std::uint32_t bitrate, Listening listening, std::size_t capacity, Receiver receiver,
              SentHook sentHook = {}, Backlog backlog = {}, ErrorReceiver errorReceiver = {});

  // Queues a frame; false when the queue is full.
  bool send(const CanFrame& frame);
  // False, changing nothing, when the sample point leaves no room for the phase segments.
  bool setBitrate(std::uint32_t bitrate, std::uint32_t samplePointPermille = kDefaultSamplePointPermille);
  void setListening(Listening listening);
  // How a status display describes it ("station" until named), and the names `boardsim fault` takes for it.
  void setName(std::string description, std::vector<std::string> names = {});
  std::size_t capacity() const { return capacity_; }

 private:
  struct Queued {
    CanFrame frame;
    TimePoint at;
  };

  std::optional<Offer> offer(TimePoint at) override;
  std::optional<TimePoint> firstQueued() override;
  bool sending(std::uint64_t, TimePoint) override { return false; }
  void sent(std::uint64_t tag, TimePoint end) override;
  void receive(const CanFrame& frame, TimePoint end) override;
  std::optional<TimePoint> holdsUntil() override;
  void errorFrame(const ErrorFrameReport& report, TimePoint end) override;
  bool hearsErrorFrames() const override { return static_cast<bool>(errorReceiver_); }
  std::string describe() const override;
  bool answersTo(std::string_view name) const override;

  const std::size_t capacity_;
  const Receiver receiver_;
  const SentHook sentHook_;
  const Backlog backlog_;
  const ErrorReceiver errorReceiver_;
  std::deque<Queued> queue_;
  std::string name_;                // under the bus lock
  std::vector<std::string> names_;  // under the bus lock
  CanBus::Port port_;
};

}  // namespace can
