// The command frame with which the console starts a numbered test: identifier 0x2AA, standard, data, three
// bytes (test id, bit time in microseconds, duration in seconds), always at 500000 bit/s.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "can_frame.h"

namespace peer {

inline constexpr std::uint32_t kCommandBitrate = 500000;

struct TestCommand {
  int testId = 0;
  std::uint8_t bitTime = 0;  // 0: the test bit rate is above 1000000 bit/s, which one byte cannot tell
  std::chrono::seconds duration{0};

  // 1000000 / bitTime; bitTime must not be 0.
  std::uint32_t bitrate() const { return 1000000 / bitTime; }
};

// The command that the frame carries; nullopt when it is not a command frame.
std::optional<TestCommand> commandIn(const can::CanFrame& frame);

}  // namespace peer
