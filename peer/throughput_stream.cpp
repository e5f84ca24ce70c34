/*
 * Builds and recognises the frames of a throughput stream, and derives the stream's bus limit from
 * the bit counts of those same frames.
 */
#include "throughput_stream.h"

#include <cmath>

namespace peer {

namespace {

constexpr int kSequences = 256;

}  // namespace

can::CanFrame ThroughputStream::frame(std::uint8_t sequence) const {
  can::CanFrame frame;
  frame.id = id;
  frame.extended = extended;
  frame.length = kLength;
  frame.data[0] = sequence;
  return frame;
}

bool ThroughputStream::carries(const can::CanFrame& heard) const {
  return heard.id == id && heard.extended == extended && !heard.remote && heard.length == kLength;
}

std::chrono::duration<double> ThroughputStream::averageFrameTime(std::uint32_t bitrate) const {
  double bits = 0;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int sequence = 0; sequence < kSequences; ++sequence) bits += can::frameBits(frame(sequence));
  return std::chrono::duration<double>(bits / kSequences / bitrate);
}

std::uint32_t ThroughputStream::busLimit(std::uint32_t bitrate) const {
  // For example, an average frame time of 250 us gives 8 / 0.00025 = 32000 bytes/s.
  return static_cast<std::uint32_t>(std::lround(kLength / averageFrameTime(bitrate).count()));
}

}  // namespace peer
