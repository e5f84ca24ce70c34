#include "stream_frames.h"

namespace runner_test {

can::CanFrame StreamFrame(std::uint32_t id, bool extended, std::uint8_t sequence) {
  can::CanFrame frame;
  frame.id = id;
  frame.extended = extended;
  frame.length = 8;
  frame.data[0] = sequence;
  return frame;
}

std::vector<can::CanFrame> StreamFrames(std::uint32_t id, bool extended, const std::vector<int>& sequences) {
  std::vector<can::CanFrame> frames;
  for (int sequence : sequences) frames.push_back(StreamFrame(id, extended, static_cast<std::uint8_t>(sequence)));
  return frames;
}

}  // namespace runner_test
