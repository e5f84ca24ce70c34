#include "can_frame.h"

#include <array>
#include <utility>
#include <vector>

namespace can {

namespace {

// CRC delimiter, ACK slot, ACK delimiter and the seven bits of EOF: fixed form, never stuffed.
constexpr std::uint32_t kTrailerBits = 1 + 1 + 1 + 7;

class BitWriter {
 public:
  void put(std::uint32_t value, int width) {
    for (int bit = width - 1; bit >= 0; --bit) bits_.push_back((value >> bit) & 1);
  }
  const std::vector<bool>& bits() const { return bits_; }

 private:
  std::vector<bool> bits_;
};

// CRC-15 of CAN (x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1) over SOF..data.
std::uint32_t crc15(const std::vector<bool>& bits) {
  std::uint32_t crc = 0;
  for (bool bit : bits) {
    const bool feedback = bit != ((crc >> 14) & 1);
    crc = (crc << 1) & 0x7FFF;
    if (feedback) crc ^= 0x4599;
  }
  return crc;
}

}  // namespace

bool isValid(const CanFrame& frame) {
  const std::uint32_t mask = frame.extended ? kExtendedIdMask : kStandardIdMask;
  return (frame.id & ~mask) == 0 && frame.length <= kMaxDataLength;
}

namespace {

// SOF to the end of the CRC, before stuffing.
std::vector<bool> unstuffedBits(const CanFrame& frame) {
  BitWriter out;
  out.put(0, 1);  // SOF
  if (frame.extended) {
    out.put(frame.id >> 18, 11);
    out.put(1, 1);  // SRR
    out.put(1, 1);  // IDE
    out.put(frame.id & 0x3FFFF, 18);
    out.put(frame.remote, 1);
    out.put(0, 2);  // r1, r0
  } else {
    out.put(frame.id, 11);
    out.put(frame.remote, 1);
    out.put(0, 2);  // IDE, r0
  }
  out.put(frame.length, 4);
  if (!frame.remote) {
    for (int i = 0; i < frame.length; ++i) out.put(frame.data[i], 8);
  }
  BitWriter withCrc = out;
  withCrc.put(crc15(out.bits()), 15);
  return withCrc.bits();
}

}  // namespace

std::uint32_t frameBits(const CanFrame& frame) {
  return static_cast<std::uint32_t>(stuffedBits(frame).wire.size()) + kTrailerBits + kIntermissionBits;
}

namespace {

// A stuff bit follows every five equal bits; it takes part in the next run.
StuffedBits stuff(const CanFrame& frame) {
  const auto bits = unstuffedBits(frame);
  StuffedBits out;
  int run = 0;
  bool last = false;
  for (bool bit : bits) {
    out.position.push_back(static_cast<std::uint32_t>(out.wire.size()));
    out.wire.push_back(bit);
    run = (run > 0 && bit == last) ? run + 1 : 1;
    last = bit;
    if (run == 5) {
      out.wire.push_back(!bit);
      last = !bit;
      run = 1;
    }
  }
  return out;
}

}  // namespace

StuffedBits stuffedBits(const CanFrame& frame) {
  // The bus asks for every attempt of a frame, and a frame that fails is retried for ever.
  thread_local std::array<std::pair<CanFrame, StuffedBits>, 8> recent;
  thread_local std::size_t oldest = 0;
  for (const auto& [known, bits] : recent) {
    if (known == frame && !bits.wire.empty()) return bits;
  }
  auto& entry = recent[oldest];
  oldest = (oldest + 1) % recent.size();
  entry = {frame, stuff(frame)};
  return entry.second;
}

std::uint32_t firstDataBit(const CanFrame& frame) {
  return frame.extended ? 39 : 19;
}

std::chrono::nanoseconds bitsTime(std::uint64_t bits, std::uint32_t bitrate) {
  return std::chrono::nanoseconds((bits * 1'000'000'000 + bitrate / 2) / bitrate);
}

std::chrono::nanoseconds wireTime(const CanFrame& frame, std::uint32_t bitrate) {
  return bitsTime(frameBits(frame), bitrate);
}

std::uint32_t arbitrationKey(const CanFrame& frame) {
  // Base identifier, RTR or SRR, IDE, identifier extension, RTR of an extended frame: 32 bits.
  if (frame.extended) {
    return (frame.id >> 18) << 21 | 1u << 20 | 1u << 19 | (frame.id & 0x3FFFF) << 1 | frame.remote;
  }
  return frame.id << 21 | static_cast<std::uint32_t>(frame.remote) << 20;
}

}  // namespace can
