// A CAN 2.0A/B frame as it travels on the bus, and what its bits cost: its length on the wire and its
// place in arbitration.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace can {

inline constexpr std::uint32_t kStandardIdMask = 0x7FF;
inline constexpr std::uint32_t kExtendedIdMask = 0x1FFFFFFF;
inline constexpr std::uint8_t kMaxDataLength = 8;
// The recessive bits after EOF before the next frame may start: a frame is sent and received before them.
inline constexpr std::uint32_t kIntermissionBits = 3;
// The ACK delimiter and EOF: what follows the ACK slot before the intermission.
inline constexpr std::uint32_t kAckDelimiterAndEofBits = 1 + 7;

struct CanFrame {
  std::uint32_t id = 0;     // 11 or 29 significant bits
  bool extended = false;    // 29-bit identifier
  bool remote = false;      // remote frame: announces `length`, carries no data
  std::uint8_t length = 0;  // data length code, 0 to 8
  std::array<std::uint8_t, kMaxDataLength> data{};

  bool operator==(const CanFrame&) const = default;
};

// True when the identifier fits its format and the length is 0 to 8.
bool isValid(const CanFrame& frame);

// Bits the frame occupies the bus for: SOF to EOF with the stuff bits of SOF..CRC, plus the 3-bit
// intermission.
std::uint32_t frameBits(const CanFrame& frame);

// SOF to the end of the CRC as it is on the wire (false: dominant), with where each bit of the frame went
// (position[k]: bit k counted from SOF without stuff bits).
struct StuffedBits {
  std::vector<bool> wire;
  std::vector<std::uint32_t> position;
};
StuffedBits stuffedBits(const CanFrame& frame);
// Bit number (from SOF, without stuff bits) of the first bit after the control field: the data field's
// first, or the CRC's in a frame without data.
std::uint32_t firstDataBit(const CanFrame& frame);

// How long `bits` last at `bitrate`, to the nearest nanosecond.
std::chrono::nanoseconds bitsTime(std::uint64_t bits, std::uint32_t bitrate);
// How long the frame holds the bus at `bitrate`, its intermission included.
std::chrono::nanoseconds wireTime(const CanFrame& frame, std::uint32_t bitrate);

// The bits of the arbitration field as one number: the frame with the lower value wins arbitration.
std::uint32_t arbitrationKey(const CanFrame& frame);

}  // namespace can
