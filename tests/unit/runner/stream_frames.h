// The frames of the console's throughput streams, as the tests' stations send and expect them.
#pragma once

#include <cstdint>
#include <vector>

#include "can_frame.h"

namespace runner_test {

// 8-byte frames of a throughput stream, byte 0 the sequence number.
can::CanFrame StreamFrame(std::uint32_t id, bool extended, std::uint8_t sequence);
std::vector<can::CanFrame> StreamFrames(std::uint32_t id, bool extended, const std::vector<int>& sequences);

}  // namespace runner_test
