// The frame stream of the throughput tests, in both directions: 8-byte data frames with the test's
// identifier, byte 0 a sequence number from 0 modulo 256, bytes 1 to 7 zero.
#pragma once

#include <chrono>
#include <cstdint>

#include "can_frame.h"

namespace peer {

struct ThroughputStream {
  static constexpr std::uint8_t kLength = 8;

  std::uint32_t id;
  bool extended;

  can::CanFrame frame(std::uint8_t sequence) const;
  // The test's identifier and type, a data frame of 8 bytes; the sequence is checked apart.
  bool carries(const can::CanFrame& frame) const;
  // Averaged over the sequence numbers, whose stuff bits differ.
  std::chrono::duration<double> averageFrameTime(std::uint32_t bitrate) const;
  // The most the bus can carry of this stream at `bitrate`, in data bytes per second.
  std::uint32_t busLimit(std::uint32_t bitrate) const;
};

inline constexpr ThroughputStream kStandardStream{0x5B7, false};
inline constexpr ThroughputStream kExtendedStream{0x1DE6C47B, true};

}  // namespace peer
