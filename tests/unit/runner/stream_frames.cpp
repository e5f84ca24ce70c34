/*
 * Builds the CAN frames that the stations send and that received frames are compared with.
 * Counting supplies sequence numbers, which StreamFrames cuts to a byte and StreamFrame puts in
 * byte 0.
 */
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

std::vector<int> Counting(int from, int to) {
  std::vector<int> sequences;
  // Both ends are included: Counting(0, 257) gives 0 to 255, then 0 and 1.
  for (int i = from; i <= to; ++i) sequences.push_back(i % 256);
  return sequences;
}

can::CanFrame RemoteFrame(std::uint32_t id, bool extended, std::uint8_t length) {
  can::CanFrame frame;
  frame.id = id;
  frame.extended = extended;
  frame.remote = true;
  frame.length = length;
  return frame;
}

can::CanFrame SizedFrame(std::uint8_t length, std::vector<std::uint8_t> data) {
  can::CanFrame frame;
  frame.id = 0x33;
  frame.length = length;
  // A byte that `data` does not give holds its own index: SizedFrame(3, {9}) carries 9, 1, 2.
  for (std::uint8_t i = 0; i < length; ++i) frame.data[i] = i < data.size() ? data[i] : i;
  return frame;
}

std::vector<can::CanFrame> SizeSeries(int wrongAt, int end) {
  std::vector<can::CanFrame> frames;
  // With wrongAt 3 the lengths run 0, 1, 2, 4, 4; the default -1 matches no frame.
  for (int n = 0; n < end; ++n) frames.push_back(SizedFrame(std::uint8_t(n == wrongAt ? n + 1 : n)));
  return frames;
}

}  // namespace runner_test
