// Frames a test station heard, with their end times, for tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fifo_station.h"

namespace can::testing {

// end is the time the station reports for the frame, delivered the clock's reading when the
// callback ran.
struct HeardFrame {
  CanFrame frame;
  TimePoint end;
  TimePoint delivered;
};

class HeardFrames {
 public:
  // The callback keeps a pointer to this object, so declare it before the station that calls it;
  // it is then destroyed after the station.
  FifoStation::Receiver receiver() {
    return [this](const CanFrame& frame, TimePoint end) {
      std::lock_guard held(mutex_);
      frames_.push_back({frame, end, Clock::now()});
      changed_.notify_all();
    };
  }

  // The frames heard once there are `count` of them, or what there is after `timeout`.
  std::vector<HeardFrame> waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock held(mutex_);
    // Frames are never removed, so count is the total since construction, not the number of new
    // ones. The copy is made under the lock, as the callback may still be adding.
    changed_.wait_for(held, timeout, [&] { return frames_.size() >= count; });
    return frames_;
  }

  std::vector<HeardFrame> frames() {
    std::lock_guard held(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HeardFrame> frames_;
};

inline std::vector<CanFrame> framesOf(const std::vector<HeardFrame>& heard) {
  std::vector<CanFrame> frames;
  for (const auto& h : heard) frames.push_back(h.frame);
  return frames;
}

// Takes at most 8 bytes, the room in frame.data; the copy does not check.
inline CanFrame dataFrame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes, bool extended = false) {
  CanFrame frame;
  frame.id = id;
  frame.extended = extended;
  frame.length = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), frame.data.begin());
  return frame;
}

// length is set without any data bytes, since a remote frame carries none.
inline CanFrame remoteFrame(std::uint32_t id, std::uint8_t length, bool extended = false) {
  CanFrame frame;
  frame.id = id;
  frame.extended = extended;
  frame.remote = true;
  frame.length = length;
  return frame;
}

}  // namespace can::testing
