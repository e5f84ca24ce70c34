/*
 * Checks or produces one frame per data length, with sizedFrame giving both the expected frame and
 * the one sent. The receiver takes a frame's arrival number as the length it must have, so order
 * matters as much as content. The sender goes one frame at a time and stops at the first that is
 * not acknowledged.
 */
#include "frame_size_halves.h"

#include <vector>

#include "half_steps.h"
#include "half_timing.h"

namespace peer {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSizeId = 0x33;
constexpr int kSeries = 2;
constexpr auto kGap = 50ms;

can::CanFrame sizedFrame(std::uint8_t length) {
  can::CanFrame frame;
  frame.id = kSizeId;
  frame.length = length;
  for (std::uint8_t i = 0; i < length; ++i) frame.data[i] = i;
  return frame;
}

}  // namespace

Verdict receiveEverySize(const HalfContext& context) {
  PeerStation& station = context.station;
  std::uint64_t received = 0, wrong = 0;
  hearUntilSilent(
      station, station.now() + context.command.duration + kReceiveGrace, kSilence,
      [&](const can::BusClient::Heard& heard) {
        const std::uint64_t number = received++;
        // The range test comes before the narrowing cast, where frame 256 would turn into length
        // 0. A lost frame shifts the rest: without length 3, frames 3 to 7 mismatch, giving 8
        // received and 5 wrong.
        if (number <= can::kMaxDataLength && heard.frame == sizedFrame(std::uint8_t(number))) return;
        ++wrong;
        context.output.event("frame " + std::to_string(number) + " is not as expected: " + describe(heard.frame));
      });
  const std::uint64_t expected = can::kMaxDataLength + 1;
  std::string summary = std::to_string(received) + " frames";
  if (wrong) summary += ", " + std::to_string(wrong) + " not as expected";
  if (received != expected) summary += ", expected " + std::to_string(expected);
  if (!wrong && received == expected) summary += " of 0 to 8 bytes, as expected";
  return {received == expected && wrong == 0 && !station.stopping(), summary};
}

Verdict sendEverySize(const HalfContext& context) {
  PeerStation& station = context.station;
  if (!station.idleUntil(station.now() + kStartPause)) return {false, "interrupted before the first frame"};
  std::vector<can::CanFrame> frames;
  for (int series = 0; series < kSeries; ++series) {
    for (std::uint8_t length = 0; length <= can::kMaxDataLength; ++length) frames.push_back(sizedFrame(length));
  }
  const SendOutcome sent = sendOneByOne(station, frames, kGap);
  // A command frame that arrives during the sending fails this half too.
  return {sent.allSent && !station.interrupted(), sentText(sent, "frames")};
}

}  // namespace peer
