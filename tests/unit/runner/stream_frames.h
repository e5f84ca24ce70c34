// The frames of the console's numbered tests, as the tests' stations send and expect them.
#pragma once

#include <cstdint>
#include <vector>

#include "can_frame.h"

namespace runner_test {

// The identifiers of the throughput streams.
inline constexpr std::uint32_t kStandardStream = 0x5B7;
inline constexpr std::uint32_t kExtendedStream = 0x1DE6C47B;

// 8-byte frames of a throughput stream, byte 0 the sequence number.
can::CanFrame StreamFrame(std::uint32_t id, bool extended, std::uint8_t sequence);
std::vector<can::CanFrame> StreamFrames(std::uint32_t id, bool extended, const std::vector<int>& sequences);

// The sequence numbers of a stream's frames `from` to `to`: they count modulo 256.
std::vector<int> Counting(int from, int to);

// A remote frame that asks for `length` bytes.
can::CanFrame RemoteFrame(std::uint32_t id, bool extended, std::uint8_t length = 0);

// A frame of the buffer-size tests: id 0x33, `length` bytes 0, 1, 2..., the first ones as `data` gives them.
can::CanFrame SizedFrame(std::uint8_t length, std::vector<std::uint8_t> data = {});

// Lengths 0 to 8; the frame at `wrongAt` one byte longer, and the series up to `end`.
std::vector<can::CanFrame> SizeSeries(int wrongAt = -1, int end = 9);

}  // namespace runner_test
